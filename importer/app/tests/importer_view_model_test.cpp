/*
 * Drives MacImporterViewModel through loading, editing, map preparation and package writing, and
 * checks the state, statuses and change notifications that result. The fixture gives each test a
 * new model, a temporary folder and handlers that record what the model reports. Map results do
 * not arrive by themselves: a test first asks the model to prepare a map, then calls the
 * completion that the preparer stored, and can change or destroy the model in between. Tests that
 * write a package set the chosen folder first, because the model asks for it while creating.
 */
#include "velm/app/importer_view_model.h"

#include <gtest/gtest.h>

#include "velm/package/codec.h"
#include "velm/package/files.h"
#include "velm/testing/files.h"
#include "velm/testing/gpx.h"
#include "velm/testing/temp_folder.h"

namespace velm {
namespace {

namespace fs = std::filesystem;
using Field = MacImporterViewModel::Field;
using Status = MacImporterViewModel::Status;
using testing::at;
using testing::gpxWithPoints;
using testing::TempFolder;
using testing::writeFile;

// Compared as a whole, so a change to the title, message or symbol of the initial status fails the
// tests that use it.
const Status kReady{"Ready", "Select a synced recording or import a GPX file to preview a route.",
                    "point.topleft.down.curvedto.point.bottomright.up"};

// Builds a route already in time order, with the manifest's count and dates matching its points. A
// count of 3 gives times at(0), at(1) and at(2), latitudes 52.5, 52.5001 and 52.5002, and an end
// of at(2).
VelmRoutePackage packageWithPoints(int count, std::string title = "Evening Walk") {
  VelmRoutePackage package;
  package.manifest.packageIdentifier = Uuid::random();
  package.manifest.title = std::move(title);
  for (int i = 0; i < count; ++i) {
    package.routePoints.push_back({at(i), 52.5 + i * 0.0001, 13.4, std::nullopt, 5, std::nullopt});
  }
  package.manifest.routePointCount = count;
  package.manifest.routeStartedAt = at(0);
  package.manifest.routeEndedAt = at(count > 0 ? count - 1 : 0);
  // With a count of 0 the end date falls back to at(0), so start and end agree instead of the end
  // lying before the start.
  return package;
}

// The filename has to end in a four-character extension such as ".png", because the last four
// characters are cut off to build the dark name: "map-background.png" gives
// "map-background-dark.png".
PreparedMapBackground preparedMap(std::string filename) {
  PreparedMapBackground map;
  map.metadata.filename = filename;
  map.metadata.darkFilename = filename.substr(0, filename.size() - 4) + "-dark.png";
  map.metadata.pixelWidth = 1280;
  map.metadata.pixelHeight = 720;
  map.metadata.scale = 1;
  map.metadata.mapRectWidth = 1000;
  map.metadata.mapRectHeight = 1000;
  map.imageData = {1, 2, 3};
  map.darkImageData = Bytes{4, 5, 6};
  return map;
}

// A preparer whose results arrive when the test says so.
class DeferredPreparer : public MapBackgroundPreparing {
 public:
  // Stores the request and returns at once, which leaves the model in its preparing state until
  // the test calls the stored completion. A second request replaces the completion but adds to the
  // list of previews.
  void prepareMapBackground(const RoutePreview& preview, SingleCompletion completion) override {
    // Copied, so the test can still see the route as it was requested after the model has moved on
    // to an edited one.
    singlePreviews.push_back(preview);
    single = std::move(completion);
  }
  void prepareMapSegments(const RoutePreview& preview, SegmentsCompletion completion) override {
    segmentPreviews.push_back(preview);
    segments = std::move(completion);
  }

  // Empty until the matching prepare method has run, so a test must start a preparation before
  // calling it. It stays set after a call, which lets a test deliver a second result.
  SingleCompletion single;
  SegmentsCompletion segments;
  std::vector<RoutePreview> singlePreviews;
  std::vector<RoutePreview> segmentPreviews;
};

// A view model with a temp output folder and recorded statuses and changes.
class ImporterViewModelTest : public ::testing::Test {
 protected:
  // The handlers are attached after construction, so the recorded lists start with the first
  // change that a test causes. The constructor body runs once every member exists, so the lists
  // are ready when the handlers append to them.
  ImporterViewModelTest() : model_(collaborators()) {
    model_.setStatusHandler([this](const Status& status) { statuses_.push_back(status); });
    model_.setChangeHandler([this](Field field) { changes_.push_back(field); });
  }

  MacImporterViewModel::Collaborators collaborators() {
    MacImporterViewModel::Collaborators c;
    // Reads the member when the model asks, not when the model is built, so a test can set the
    // folder at any time before it creates a package.
    c.chooseOutputFolder = [this] { return chosenFolder_; };
    c.mapBackgroundPreparer = preparer_;
    return c;
  }

  // The file name matters as well as the contents: the tests expect the route's title and source
  // description to follow from it.
  fs::path gpxFile(std::string_view name, std::string_view contents) {
    fs::path path = temp_.path() / name;
    writeFile(path, contents);
    return path;
  }

  // Wraps one path in the form a file chooser delivers, a list that may also be an error, so the
  // import takes the same way in as a real choice.
  void importFile(const fs::path& path) {
    model_.importGPX(Expected<std::vector<fs::path>>(std::vector<fs::path>{path}));
  }

  // Takes a position among the points still present, not the number a point had when loaded. A
  // route must be loaded, since the preview is dereferenced unchecked; a position past the end
  // throws from at() instead of picking a wrong point.
  void selectAndDelete(std::size_t position) {
    model_.selectRoutePoint(model_.routePreview()->routePoints.at(position).id);
    model_.deleteSelectedRoutePoint();
  }

  // createPackage hands its error back to the caller, and reportFailure turns that error into a
  // status. This joins the two, so a failure also ends up in the recorded statuses.
  void createPackageOrReport() {
    auto created = model_.createPackage();
    if (!created) model_.reportFailure(created.error());
  }

  TempFolder temp_;
  // Left empty, this acts like a user who cancels the folder chooser.
  std::optional<fs::path> chosenFolder_;
  // Has to stay above model_: members are initialized in declaration order, and collaborators()
  // copies this pointer while model_ is being constructed.
  std::shared_ptr<DeferredPreparer> preparer_ = std::make_shared<DeferredPreparer>();
  MacImporterViewModel model_;
  std::vector<Status> statuses_;
  std::vector<Field> changes_;
};

TEST_F(ImporterViewModelTest, StartsReady) {
  EXPECT_EQ(model_.status(), kReady);
  EXPECT_FALSE(model_.routePreview());
  EXPECT_FALSE(model_.packageURL());
  // The number starts at 0 and reaches 1 with the first load.
  EXPECT_EQ(model_.routeGeneration(), 0);
  EXPECT_FALSE(model_.canCreatePackage());
  EXPECT_FALSE(model_.canPrepareMap());
  EXPECT_FALSE(model_.canDeletePoint());
  EXPECT_FALSE(model_.canResetRoute());
}

TEST_F(ImporterViewModelTest, ImportsAGpxFile) {
  importFile(gpxFile("walk.gpx", gpxWithPoints(250)));
  EXPECT_EQ(model_.status(), (Status{"Route Loaded", "250 route points are ready to preview.", "map.fill"}));
  ASSERT_TRUE(model_.routePreview());
  EXPECT_EQ(model_.routePreview()->sourceDescription, "GPX file: walk.gpx");
  EXPECT_EQ(model_.routePreview()->title, "walk");
  EXPECT_EQ(model_.routePreview()->routePoints.size(), 250u);
  EXPECT_EQ(model_.routeGeneration(), 1);
  EXPECT_TRUE(model_.canCreatePackage());
  // 250 points are well past the limit of 100 that SegmentedMapsButtonNeedsMoreThan100Points
  // checks.
  EXPECT_TRUE(model_.showsPrepareSegmentedMaps());
}

// Every case starts from a loaded route with a written package, then imports something unusable.
// The route has to survive unchanged, while the link to the written package is cleared.
TEST_F(ImporterViewModelTest, FailedImportsKeepThePreviousRoute) {
  struct Case {
    const char* name;
    std::optional<std::string> contents;  // nothing: the file does not exist
    std::string expectedMessage;          // empty: any message
  };
  // The byte E9 followed by '<' is not a valid UTF-8 sequence. The hex escape ends there only
  // because '<' is not a hex digit; a letter from a to f in that place would be read as part of
  // it.
  const Case cases[] = {
      {"NotUtf8", std::string("<gpx><trk><name>Caf\xE9</name></trk></gpx>"),
       "The selected GPX file is not valid UTF-8 text."},
      {"NoPoints", std::string("<gpx><wpt lat=\"1\" lon=\"2\"/></gpx>"),
       "The selected GPX file does not contain any route points. It holds 1 waypoint but no recorded track."},
      {"NotGpx", std::string("<kml/>"),
       "The selected file could not be parsed as GPX. The XML document does not have a GPX root element."},
      {"Missing", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Loaded anew in every round, because the failed import of the round before has cleared the
    // package URL that this round needs to see cleared again.
    model_.loadRoute(packageWithPoints(3), "previous");
    // The test does not create this folder itself, so the first round also depends on package
    // creation making it.
    chosenFolder_ = temp_.path() / "out";
    ASSERT_TRUE(model_.createPackage());
    ASSERT_TRUE(model_.packageURL());
    // A copy, not a reference, so that a change made in place by the import would show up in the
    // comparison below.
    const RoutePreview previous = *model_.routePreview();

    const fs::path path = temp_.path() / (std::string(c.name) + ".gpx");
    // For the missing file nothing is written, and the import gets a path that leads nowhere.
    if (c.contents) writeFile(path, *c.contents);
    importFile(path);

    EXPECT_EQ(model_.statusTitle(), "Import Failed");
    EXPECT_EQ(model_.statusSystemImage(), "exclamationmark.triangle.fill");
    ASSERT_TRUE(model_.statusMessage());
    if (!c.expectedMessage.empty()) {
      EXPECT_EQ(*model_.statusMessage(), c.expectedMessage);
    } else {
      EXPECT_FALSE(model_.statusMessage()->empty());
    }
    EXPECT_EQ(model_.routePreview(), previous);
    EXPECT_FALSE(model_.packageURL());
  }
}

// An empty choice counts as a cancelled chooser and leaves no trace, whereas an error from the
// chooser is shown as a failed import with the error's own message.
TEST_F(ImporterViewModelTest, ChooserOutcomes) {
  model_.importGPX(Expected<std::vector<fs::path>>(std::vector<fs::path>{}));
  EXPECT_EQ(model_.status(), kReady);
  EXPECT_TRUE(statuses_.empty());

  model_.importGPX(Unexpected(Error{"The file chooser failed.", "Test", 1}));
  EXPECT_EQ(model_.status(), (Status{"Import Failed", "The file chooser failed.", "exclamationmark.triangle.fill"}));

  // Only the first chosen file is read.
  const fs::path first = gpxFile("first.gpx", gpxWithPoints(2));
  // This is not XML, so an attempt to parse it as well would surface as a failed import.
  const fs::path second = gpxFile("second.gpx", "not xml");
  model_.importGPX(Expected<std::vector<fs::path>>(std::vector<fs::path>{first, second}));
  EXPECT_EQ(model_.statusTitle(), "Route Loaded");
  EXPECT_EQ(model_.routePreview()->sourceDescription, "GPX file: first.gpx");
}

TEST_F(ImporterViewModelTest, LoadingARouteDiscardsWhatCameFromTheOldOne) {
  model_.loadRoute(packageWithPoints(5), "first");
  model_.selectRoutePoint(model_.routePreview()->routePoints[2].id);
  model_.prepareMap();
  // Delivered before the second load, so there is a finished map for that load to discard.
  preparer_->single(preparedMap("map-background.png"));
  ASSERT_TRUE(model_.preparedMapBackground());

  model_.loadRoute(packageWithPoints(7), "second");
  // Two loads give 2, which also shows that selecting a point and receiving a map leave the number
  // alone.
  EXPECT_EQ(model_.routeGeneration(), 2);
  EXPECT_FALSE(model_.preparedMapBackground());
  EXPECT_TRUE(model_.preparedMapBackgrounds().empty());
  EXPECT_FALSE(model_.selectedRoutePointID());
  EXPECT_EQ(model_.status(), (Status{"Route Loaded", "7 route points are ready to preview.", "map.fill"}));
}

TEST_F(ImporterViewModelTest, DeletingTheSelectedPoint) {
  model_.loadRoute(packageWithPoints(3), "test");
  selectAndDelete(0);
  EXPECT_EQ(model_.status(),
            (Status{"Route Point Removed",
                    "Point 1 was removed from the pending export. The source route was not changed.",
                    "point.topleft.down.curvedto.point.bottomright.up"}));
  EXPECT_FALSE(model_.selectedRoutePointID());
  EXPECT_EQ(model_.routePreview()->routePoints.size(), 2u);
  // The load made it 1 and the deletion made it 2, so an edit counts as a new route state just as
  // a load does.
  EXPECT_EQ(model_.routeGeneration(), 2);
  EXPECT_TRUE(model_.canResetRoute());

  // Source numbers, not positions: the point now first was point 2.
  selectAndDelete(1);
  // Points 2 and 3 were left after the first deletion, so position 1 held point 3.
  EXPECT_EQ(*model_.statusMessage(),
            "Point 3 was removed from the pending export. The source route was not changed.");

  // One point left: the action is disabled and does nothing.
  model_.selectRoutePoint(model_.routePreview()->routePoints[0].id);
  EXPECT_FALSE(model_.canDeletePoint());
  // Both numbers are noted before the refused deletion, since an unchanged point count alone would
  // not reveal a needless status or generation step.
  const auto statusCount = statuses_.size();
  const std::int64_t generation = model_.routeGeneration();
  model_.deleteSelectedRoutePoint();
  EXPECT_EQ(model_.routePreview()->routePoints.size(), 1u);
  EXPECT_EQ(statuses_.size(), statusCount);
  EXPECT_EQ(model_.routeGeneration(), generation);
}

// An identifier is accepted only if it belongs to a point of the loaded route. Without a route
// nothing can be selected, and an unknown identifier does not clear an existing selection.
TEST_F(ImporterViewModelTest, SelectionNeedsAPointOfTheRoute) {
  model_.selectRoutePoint(Uuid::random());
  EXPECT_FALSE(model_.selectedRoutePointID());

  model_.loadRoute(packageWithPoints(3), "test");
  const Uuid first = model_.routePreview()->routePoints[0].id;
  model_.selectRoutePoint(first);
  // Drops the notifications from the load and the first selection, so the check below sees just
  // the repeated one.
  changes_.clear();
  model_.selectRoutePoint(first);  // the same value again notifies nobody
  EXPECT_TRUE(changes_.empty());
  model_.selectRoutePoint(Uuid::random());  // unknown: the selection stays
  EXPECT_EQ(model_.selectedRoutePointID(), first);
  // The single status comes from loadRoute.
  EXPECT_TRUE(statuses_.size() == 1);  // selecting never sets the status
}

TEST_F(ImporterViewModelTest, ResetRoute) {
  model_.resetRoute();
  EXPECT_TRUE(statuses_.empty());

  model_.loadRoute(packageWithPoints(4), "test");
  model_.resetRoute();  // unedited: nothing happens
  EXPECT_EQ(statuses_.size(), 1u);
  EXPECT_EQ(model_.routeGeneration(), 1);

  // Deleting position 1 twice removes points 2 and 3, because point 3 moves up after the first
  // deletion. Points 1 and 4 remain, and the reset has to bring back all 4 in their old order.
  selectAndDelete(1);
  selectAndDelete(1);
  model_.resetRoute();
  EXPECT_EQ(model_.status(), (Status{"Route Restored", "4 route points are ready to preview.", "arrow.counterclockwise"}));
  EXPECT_EQ(model_.routePreview()->routePoints, model_.routePreview()->originalPoints);
  EXPECT_FALSE(model_.canResetRoute());
}

// Follows one model through a chain of results, where each step relies on the map state left by
// the one before: a single map, a failed segmented attempt, two segments, a failed single attempt,
// an export and finally the removal.
TEST_F(ImporterViewModelTest, MapPreparationOutcomes) {
  model_.loadRoute(packageWithPoints(150), "test");

  model_.prepareMap();
  // Visible only because the preparer holds back its result; one that answered at once would have
  // cleared the flag already.
  EXPECT_TRUE(model_.isPreparingMapBackground());
  EXPECT_FALSE(model_.canPrepareMap());
  preparer_->single(preparedMap("map-background.png"));
  EXPECT_FALSE(model_.isPreparingMapBackground());
  EXPECT_EQ(model_.status(), (Status{"Map Background Ready",
                                     "The next package will include Light and Dark maps. Choose Map Appearance in "
                                     "Kdenlive or Shotcut.",
                                     "map.fill"}));
  ASSERT_TRUE(model_.preparedMapBackground());

  // A failed segmented preparation keeps the single map.
  model_.prepareSegmentedMaps();
  preparer_->segments(Unexpected(Error{"MapKit did not return a map image. Route-only export is still available.",
                                       "MapBackgroundPreparer", 2}));
  EXPECT_EQ(model_.status(), (Status{"Segmented Maps Unavailable",
                                     "MapKit did not return a map image. Route-only export is still available. "
                                     "Retry, prepare one map, or export the route only.",
                                     "map"}));
  EXPECT_TRUE(model_.preparedMapBackground());
  EXPECT_FALSE(model_.isPreparingMapBackground());

  model_.prepareSegmentedMaps();
  preparer_->segments(std::vector<PreparedMapBackground>{preparedMap("map-background-001.png"),
                                                         preparedMap("map-background-002.png")});
  EXPECT_EQ(model_.status(),
            (Status{"Segmented Maps Ready",
                    "2 map segments, each with Light and Dark images, will be included for offline rendering.",
                    "map.fill"}));
  // Segments that arrive replace the single map, so the model does not hold both kinds.
  EXPECT_FALSE(model_.preparedMapBackground());
  EXPECT_EQ(model_.preparedMapBackgrounds().size(), 2u);

  // A failed single map keeps the segments.
  model_.prepareMap();
  preparer_->single(Unexpected(Error{"Boom.", "Test", 1}));
  EXPECT_EQ(model_.status(), (Status{"Map Background Unavailable",
                                     "Boom. You can still export the route-only package.", "map"}));
  EXPECT_EQ(model_.preparedMapBackgrounds().size(), 2u);

  // The export takes up the two segments, which proves that the failed single attempt did not
  // damage them.
  const auto exported = model_.makeExportPackage();
  ASSERT_TRUE(exported);
  ASSERT_TRUE(exported->manifest.mapBackgrounds);
  EXPECT_EQ(exported->manifest.mapBackgrounds->size(), 2u);

  EXPECT_TRUE(model_.canUseRouteOnly());
  model_.removePreparedMapBackgrounds();
  EXPECT_EQ(model_.status(), (Status{"Route-Only Export",
                                     "The prepared map was removed. The next package will keep a transparent route "
                                     "overlay.",
                                     "point.topleft.down.curvedto.point.bottomright.up"}));
  EXPECT_TRUE(model_.preparedMapBackgrounds().empty());
  // Taken after the removal has posted its own status, so any growth from here on comes from the
  // second call.
  const auto statusCount = statuses_.size();
  model_.removePreparedMapBackgrounds();  // nothing left: nothing happens
  EXPECT_EQ(statuses_.size(), statusCount);
}

// A point keeps the number it had at loading, whatever is removed before it. The cases share one
// model and their order matters, since each outcome depends on the earlier removals.
TEST_F(ImporterViewModelTest, RemovesRoutePointsByTheirNumberAsLoaded) {
  using PointRemovalError = MacImporterViewModel::PointRemovalError;
  using Refusal = PointRemovalError::Case;
  EXPECT_EQ(model_.removeRoutePoint(1).error(), Error(MacImporterViewModel::ImportError::noRouteLoaded()));

  model_.loadRoute(packageWithPoints(4), "test");
  struct Case {
    std::int64_t number;
    std::optional<Refusal> refusal;  // nothing: removed
    std::string message;             // the refusal's, or the status after the removal
  };
  // Of points 1 to 4, the first two cases remove 3 and 4, so asking for 3 again is refused. 5 and
  // 0 lie outside the range, which still counts the 4 loaded points and not the 2 left. Removing 1
  // leaves point 2 alone, and it cannot go.
  const Case cases[] = {
      {3, {}, "Point 3 was removed from the pending export. The source route was not changed."},
      // Numbers keep naming the points as loaded.
      {4, {}, "Point 4 was removed from the pending export. The source route was not changed."},
      {3, Refusal::alreadyRemoved, "Point 3 was already removed."},
      {5, Refusal::noSuchPoint, "Point 5 does not exist: the route has 4 points, numbered 1 to 4."},
      {0, Refusal::noSuchPoint, "Point 0 does not exist: the route has 4 points, numbered 1 to 4."},
      {1, {}, "Point 1 was removed from the pending export. The source route was not changed."},
      {2, Refusal::lastPoint, "Point 2 cannot be removed: a route keeps at least one point."},
  };
  for (const Case& c : cases) {
    // Noted before each call, because a removal must lower the point count by exactly one and a
    // refusal must leave both counts as they are.
    const std::size_t statusCount = statuses_.size();
    const std::size_t pointCount = model_.routePreview()->routePoints.size();
    auto removed = model_.removeRoutePoint(c.number);
    if (!c.refusal) {
      ASSERT_TRUE(removed) << c.number << ": " << removed.error().message;
      EXPECT_EQ(model_.routePreview()->routePoints.size(), pointCount - 1);
      EXPECT_EQ(model_.statusMessage(), c.message);
      continue;
    }
    ASSERT_FALSE(removed) << c.number;
    EXPECT_EQ(removed.error(), Error(PointRemovalError(*c.refusal, c.message)));
    EXPECT_EQ(removed.error().domain, kPointRemovalErrorDomain);
    // The refusal travels as a general Error, and from() has to recover its kind, so a caller can
    // tell the cases apart without reading the message.
    EXPECT_EQ(PointRemovalError::from(removed.error())->kind(), *c.refusal);
    // A refusal changes nothing and leaves the status to the caller.
    EXPECT_EQ(model_.routePreview()->routePoints.size(), pointCount);
    EXPECT_EQ(statuses_.size(), statusCount);
  }
  ASSERT_EQ(model_.routePreview()->routePoints.size(), 1u);
  // sourceIndex counts from 0, so the surviving point 2 has index 1.
  EXPECT_EQ(model_.routePreview()->routePoints[0].sourceIndex, 1);
}

TEST_F(ImporterViewModelTest, MapResultForAnOlderRouteIsDropped) {
  model_.loadRoute(packageWithPoints(5), "test");
  model_.prepareMap();
  // The edit falls between request and result, so the map that arrives next was drawn for a route
  // of 5 points while the model now holds 4.
  selectAndDelete(2);
  preparer_->single(preparedMap("map-background.png"));
  EXPECT_FALSE(model_.preparedMapBackground());
  EXPECT_EQ(model_.statusTitle(), "Route Point Removed");
  // The flag has to drop even though the map is refused, because canPrepareMap is false while a
  // preparation is running.
  EXPECT_FALSE(model_.isPreparingMapBackground());
  // The preparer worked on the route as it was when the preparation began.
  ASSERT_EQ(preparer_->singlePreviews.size(), 1u);
  EXPECT_EQ(preparer_->singlePreviews[0].routePoints.size(), 5u);
}

TEST_F(ImporterViewModelTest, MapActionsNeedARoute) {
  model_.prepareMap();
  EXPECT_EQ(model_.status(), (Status{"Import Failed", "Load a route before creating an .velmroute package.",
                                     "exclamationmark.triangle.fill"}));
  EXPECT_FALSE(model_.isPreparingMapBackground());
  // Still empty, so the refusal came before the preparer was asked for anything.
  EXPECT_FALSE(preparer_->single);
}

// The preparer and the two lists live outside the inner block, while the model ends with it. The
// stored completion therefore outlives the model it was made for, and calling it must neither
// touch that model nor reach its handlers.
TEST_F(ImporterViewModelTest, CompletionAfterTheViewModelIsGoneDoesNothing) {
  auto preparer = std::make_shared<DeferredPreparer>();
  std::vector<Status> heard;
  std::vector<Field> changed;
  {
    MacImporterViewModel::Collaborators c;
    c.mapBackgroundPreparer = preparer;
    auto model = std::make_unique<MacImporterViewModel>(c);
    model->setStatusHandler([&heard](const Status& status) { heard.push_back(status); });
    model->setChangeHandler([&changed](Field field) { changed.push_back(field); });
    model->loadRoute(packageWithPoints(3), "test");
    model->prepareMap();
    EXPECT_TRUE(model->isPreparingMapBackground());
  }
  ASSERT_TRUE(preparer->single);
  // Counted after the model is gone, so the comparison covers just the late calls.
  const std::size_t statusesBefore = heard.size();
  const std::size_t changesBefore = changed.size();
  preparer->single(preparedMap("map-background.png"));
  // The same completion is called with an error too, since success and failure may take different
  // paths through it.
  preparer->single(Unexpected(Error{"late failure", "test", 1}));
  EXPECT_EQ(heard.size(), statusesBefore);
  EXPECT_EQ(changed.size(), changesBefore);
}

// Checks both sides of the limit: 100 points are not enough, 101 are.
TEST_F(ImporterViewModelTest, SegmentedMapsButtonNeedsMoreThan100Points) {
  model_.loadRoute(packageWithPoints(100), "test");
  EXPECT_FALSE(model_.showsPrepareSegmentedMaps());
  model_.loadRoute(packageWithPoints(101), "test");
  EXPECT_TRUE(model_.showsPrepareSegmentedMaps());
}

TEST_F(ImporterViewModelTest, CreatesAndReplacesThePackage) {
  model_.loadRoute(packageWithPoints(42, "Evening Walk"), "test");
  chosenFolder_ = temp_.path();
  const fs::path expected = temp_.path() / "Evening-Walk.velmroute";
  // A neighbour of the package directory, there to show that replacing the package leaves the rest
  // of the chosen folder alone.
  writeFile(temp_.path() / "unrelated.txt", "keep");

  ASSERT_TRUE(model_.createPackage());
  EXPECT_EQ(model_.status(), (Status{"Package Created", "42 route points were written to Evening-Walk.velmroute.",
                                     "checkmark.circle.fill"}));
  EXPECT_EQ(model_.packageURL(), expected);
  EXPECT_TRUE(model_.canRevealPackage());
  auto manifest = decodeManifest(*readFileText(expected / "manifest.json"));
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->routePointCount, 42);

  // A second creation after an edit replaces the directory.
  writeFile(expected / "stale.txt", "old");
  selectAndDelete(0);
  // After the edit the package on disk no longer matches the route, so the model stops pointing to
  // it until a new one is written.
  EXPECT_FALSE(model_.packageURL());
  ASSERT_TRUE(model_.createPackage());
  EXPECT_EQ(*model_.statusMessage(), "41 route points were written to Evening-Walk.velmroute.");
  // Had the new files merely been written over the old ones, this extra file would still be there.
  EXPECT_FALSE(fs::exists(expected / "stale.txt"));
  EXPECT_TRUE(fs::exists(temp_.path() / "unrelated.txt"));
  manifest = decodeManifest(*readFileText(expected / "manifest.json"));
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->routePointCount, 41);
}

// The package is written from the preview's points, not from a copy made for
// it: what is written is still exactly what makeExportPackage gives, sorted
// by time, with equal times in their order, before and after an edit.
TEST_F(ImporterViewModelTest, WritesWhatTheExportPackageHolds) {
  VelmRoutePackage inOrder = packageWithPoints(6);
  // The times become 4, 4, 2, 3, 4, 0 for points 1 to 6. Sorted by time with ties kept in order,
  // that gives points 6, 3, 4, 1, 2, 5; an unstable sort could shuffle the last three.
  VelmRoutePackage outOfOrder = inOrder;
  outOfOrder.routePoints[0].timestamp = at(4);
  outOfOrder.routePoints[1].timestamp = at(4);
  outOfOrder.routePoints[5].timestamp = at(0);
  for (const VelmRoutePackage* package : {&inOrder, &outOfOrder}) {
    SCOPED_TRACE(package == &inOrder ? "in order" : "out of order");
    model_.loadRoute(*package, "test");
    chosenFolder_ = temp_.path();
    // The first pass writes the route as loaded, the second writes it again with one point
    // removed, into the same directory because the title is unchanged.
    for (int edit = 0; edit < 2; ++edit) {
      if (edit == 1) selectAndDelete(2);
      ASSERT_TRUE(model_.createPackage());
      const auto exported = model_.makeExportPackage();
      ASSERT_TRUE(exported);
      const fs::path written = *model_.packageURL();
      // Compares the file's text with the encoded form, so a difference in order or formatting
      // counts as much as one in the values.
      EXPECT_EQ(*readFileText(written / "manifest.json"), *encodeManifest(exported->manifest));
      EXPECT_EQ(*readFileText(written / "route-points.json"), *encodeRoutePoints(exported->routePoints));
      EXPECT_EQ(exported->routePoints.size(), model_.routePreview()->routePoints.size());
    }
  }
}

TEST_F(ImporterViewModelTest, PunctuationTitleGivesTheDefaultName) {
  // Neither character is a letter, mark or digit, so nothing of the title remains to build a name
  // from.
  model_.loadRoute(packageWithPoints(2, "?!"), "test");
  chosenFolder_ = temp_.path();
  ASSERT_TRUE(model_.createPackage());
  EXPECT_EQ(model_.packageURL(), temp_.path() / "Velm-Walk.velmroute");
  EXPECT_TRUE(fs::is_directory(temp_.path() / "Velm-Walk.velmroute"));
}

// Each case builds its own model with its own chooser, so a route loaded in one case cannot hide
// the missing route in another.
TEST_F(ImporterViewModelTest, CreatePackageFailures) {
  struct Case {
    const char* name;
    bool loadRoute;
    std::function<std::optional<fs::path>(const fs::path&)> folder;
    std::string expectedMessage;  // empty: the writer's own message
  };
  const Case cases[] = {
      {"NoRoute", false, [](const fs::path& t) { return t; },
       "Load a route before creating an .velmroute package."},
      {"ChooserCancelled", true, [](const fs::path&) { return std::nullopt; }, "No output folder was selected."},
      {"FolderIsAFile", true,
       [](const fs::path& t) {
         // A regular file stands where a folder is expected, so no package directory can be
         // created beneath it and the writer has to fail.
         writeFile(t / "plain-file", "x");
         return t / "plain-file";
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MacImporterViewModel::Collaborators collaborators;
    const fs::path base = temp_.path();
    // Captures the case and the base path by reference, which holds because both outlive the model
    // created after them in this round.
    collaborators.chooseOutputFolder = [&] { return c.folder(base); };
    MacImporterViewModel model(collaborators);
    if (c.loadRoute) {
      model.loadRoute(packageWithPoints(3), "test");
    }
    auto created = model.createPackage();
    ASSERT_FALSE(created);
    if (!c.expectedMessage.empty()) {
      EXPECT_EQ(created.error().message, c.expectedMessage);
    } else {
      EXPECT_FALSE(created.error().message.empty());
    }
    // Failures of package creation are also titled "Import Failed" once they are reported this
    // way.
    model.reportFailure(created.error());
    EXPECT_EQ(model.status(), (Status{"Import Failed", created.error().message, "exclamationmark.triangle.fill"}));
    EXPECT_FALSE(model.packageURL());
  }
}

// Runs the usual path from import through an edit to a written package and expects exactly one
// status per step, with no extra ones in between.
TEST_F(ImporterViewModelTest, StatusesAreReportedInOrder) {
  importFile(gpxFile("Morning Walk.gpx", gpxWithPoints(5)));
  selectAndDelete(2);
  chosenFolder_ = temp_.path();
  createPackageOrReport();
  std::vector<std::string> titles;
  for (const auto& status : statuses_) titles.push_back(status.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Route Loaded", "Route Point Removed", "Package Created"}));
  EXPECT_EQ(*model_.statusMessage(), "4 route points were written to Morning-Walk.velmroute.");
  // A route imported from a GPX file brings a source.gpx into its package, even when a point was
  // deleted before writing.
  EXPECT_TRUE(fs::exists(temp_.path() / "Morning-Walk.velmroute" / "source.gpx"));
}

// Comparing whole lists fixes the order of the notifications and rules out repeats, as well as
// naming the fields that changed.
TEST_F(ImporterViewModelTest, ChangesAreNotifiedOnlyForChangedFields) {
  model_.loadRoute(packageWithPoints(3), "test");
  // Loading changes the preview and the status (title, message and symbol);
  // the other fields were already empty.
  EXPECT_EQ(changes_, (std::vector<Field>{Field::routePreview, Field::statusTitle, Field::statusMessage,
                                          Field::statusSystemImage}));
  changes_.clear();
  // The status symbol stays "map.fill" from one load to the next.
  model_.loadRoute(packageWithPoints(4), "test");
  // The title stays "Route Loaded" as well, while the message changes because its count goes from
  // 3 to 4.
  EXPECT_EQ(changes_, (std::vector<Field>{Field::routePreview, Field::statusMessage}));
}

}  // namespace
}  // namespace velm
