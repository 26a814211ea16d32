/*
 * Checks how the importer model pairs a route with a video, either a file or a Photos library
 * item. The fixture gives the model loaders that answer from maps and an executor that holds each
 * job until the test finishes it, so a test can look at the state before a result arrives or let
 * results arrive out of order. Expected offsets are the video's creation time minus the time of
 * the first route point. The last test runs real movies through a model with its default
 * collaborators.
 */
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "movie_files.h"
#include "velm/app/importer_view_model.h"
#include "velm/testing/files.h"
#include "velm/testing/gpx.h"
#include "velm/testing/programs.h"
#include "velm/testing/temp_folder.h"

namespace velm {
namespace {

namespace fs = std::filesystem;
using Field = MacImporterViewModel::Field;
using Status = MacImporterViewModel::Status;
using PhotosVideoReference = MacImporterViewModel::PhotosVideoReference;
using testing::at;

// Points are one second apart, so five of them run from start to start + 4 seconds, and the
// manifest's end time matches the last point. The count must be at least 1, because 0 would put
// the end one second before the start.
VelmRoutePackage packageWithPoints(int count, Date start = at(0)) {
  VelmRoutePackage package;
  package.manifest.packageIdentifier = Uuid::random();
  package.manifest.title = "Evening Walk";
  for (int i = 0; i < count; ++i) {
    package.routePoints.push_back({addingSeconds(start, i), 52.5 + i * 0.0001, 13.4, std::nullopt, 5, std::nullopt});
  }
  package.manifest.routePointCount = count;
  package.manifest.routeStartedAt = start;
  package.manifest.routeEndedAt = addingSeconds(start, count - 1);
  return package;
}

// Work and completions run only when the test says so, in the order it
// chooses.
class ManualExecutor final : public Executor {
 public:
  // Nothing runs here, so a call on the model returns while its result is still pending.
  void execute(std::function<void()> work, std::function<void()> completion) override {
    jobs.push_back({std::move(work), std::move(completion)});
  }
  // Runs the work and the completion of the job started `index`-th among
  // those still pending.
  void finish(std::size_t index) {
    // A failed ASSERT returns from finish alone; the calling test goes on, with the failure
    // recorded.
    ASSERT_LT(index, jobs.size());
    // The job leaves the queue before it runs, so callbacks that start another job find only
    // pending ones in it. Erasing also shifts later jobs down: after finish(0), the former job 1
    // is job 0.
    Job job = std::move(jobs[index]);
    jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(index));
    job.work();
    job.completion();
  }

  struct Job {
    std::function<void()> work;
    std::function<void()> completion;
  };
  std::deque<Job> jobs;
};

// Answers from results by path. A path that was not registered fails as inaccessible, which is how
// a test gets a failing file without any setup.
class FakeFileLoader final : public FileVideoReferenceLoading {
 public:
  Expected<FileVideoReference, FileVideoError> loadReference(const fs::path& location) const override {
    const auto found = results.find(location);
    if (found == results.end()) return Unexpected(FileVideoError(FileVideoError::Case::inaccessible));
    return found->second;
  }
  std::map<fs::path, Expected<FileVideoReference, FileVideoError>> results;
};

class FakePhotosLoader final : public PhotosVideoMetadataLoading {
 public:
  // The map is keyed by std::string and its default comparison takes no string_view, hence the
  // temporary string for the lookup. An unregistered identifier reports assetNotFound.
  Expected<PhotoLibraryVideoMetadata, MetadataError> loadMetadata(std::string_view identifier) const override {
    const auto found = results.find(std::string(identifier));
    if (found == results.end()) return Unexpected(MetadataError(MetadataError::Case::assetNotFound));
    return found->second;
  }
  std::map<std::string, Expected<PhotoLibraryVideoMetadata, MetadataError>> results;
};

// Three map segments, ready at once.
class InstantPreparer final : public MapBackgroundPreparing {
 public:
  // The completion runs before this returns, so map preparation adds no job to the ManualExecutor
  // and the indexes passed to finish count pairing jobs alone.
  void prepareMapBackground(const RoutePreview&, SingleCompletion completion) override {
    completion(PreparedMapBackground{});
  }
  void prepareMapSegments(const RoutePreview&, SegmentsCompletion completion) override {
    completion(std::vector<PreparedMapBackground>(3));
  }
};

// The default of 65 seconds appears in messages as "Duration: 0:01:05."; passing nullopt for the
// duration drops that sentence.
FileVideoReference fileReference(std::string name, std::optional<Date> created, std::optional<double> duration = 65) {
  return FileVideoReference{std::move(name), "security-scoped-bookmark:e30=", created, duration};
}

// Holds the model together with the fakes it shares, so a test can register results after the
// model was built. Statuses and changed fields are recorded in the order they are reported.
class VideoPairingTest : public ::testing::Test {
 protected:
  // collaborators() reads files_, photos_ and executor_, which must therefore be declared before
  // model_. The handlers are set in the body, when the vectors they append to, declared after
  // model_, already exist.
  VideoPairingTest() : model_(collaborators()) {
    model_.setStatusHandler([this](const Status& status) { statuses_.push_back(status); });
    model_.setChangeHandler([this](Field field) { changes_.push_back(field); });
  }

  MacImporterViewModel::Collaborators collaborators() {
    MacImporterViewModel::Collaborators c;
    c.mapBackgroundPreparer = std::make_shared<InstantPreparer>();
    c.fileVideoReferenceLoader = files_;
    c.photosMetadataLoader = photos_;
    c.executor = executor_;
    // Covers three answers: a usable description, an empty one and none. The last two must both
    // lead to the plain name "Photos video".
    c.describeType = [](std::string_view type) -> std::optional<std::string> {
      if (type == "video/mp4") return "MPEG-4 video";
      if (type == "video/x-empty") return "";
      return std::nullopt;
    };
    return c;
  }

  // Finishes the oldest job, so it pairs this path only when no other job is pending.
  void pairFile(const fs::path& path) {
    model_.pairVideoFile(path);
    executor_->finish(0);
  }

  std::shared_ptr<FakeFileLoader> files_ = std::make_shared<FakeFileLoader>();
  std::shared_ptr<FakePhotosLoader> photos_ = std::make_shared<FakePhotosLoader>();
  std::shared_ptr<ManualExecutor> executor_ = std::make_shared<ManualExecutor>();
  MacImporterViewModel model_;
  std::vector<Status> statuses_;
  std::vector<Field> changes_;
};

TEST_F(VideoPairingTest, FileMessagesFollowTheRouteAndTheMaps) {
  files_->results.emplace("/v/walk.mov", fileReference("walk.mov", at(12)));
  files_->results.emplace("/v/undated.mov", fileReference("undated.mov", std::nullopt));
  files_->results.emplace("/v/early.mov", fileReference("early.mov", at(-90), std::nullopt));

  // Without a route there is nothing to measure an offset from, so the message asks for a route
  // although the file has a creation time.
  pairFile("/v/walk.mov");
  EXPECT_EQ(model_.status(), (Status{"Video File Paired",
                                     "walk.mov is selected. Duration: 0:01:05. Load a route before creating an "
                                     ".velmroute package.",
                                     "film"}));
  model_.loadRoute(packageWithPoints(5), "GPX file: walk.gpx");
  // The creation time is at(12) and the route starts at at(0), which gives 00:12.
  pairFile("/v/walk.mov");
  EXPECT_EQ(model_.status(), (Status{"Video File Paired",
                                     "walk.mov will remain external to the package. Duration: 0:01:05. Embedded "
                                     "creation time gives a route offset of 00:12.",
                                     "film"}));
  pairFile("/v/undated.mov");
  EXPECT_EQ(*model_.statusMessage(),
            "undated.mov will remain external to the package. Duration: 0:01:05. No embedded creation time was "
            "available for automatic alignment.");
  // Created 90 seconds before the route starts, so the offset is negative: -90 is written as
  // -01:30. This reference has no duration, so that sentence is missing too.
  pairFile("/v/early.mov");
  EXPECT_EQ(*model_.statusMessage(),
            "early.mov will remain external to the package. Embedded creation time gives a route offset of -01:30.");
  EXPECT_EQ(model_.selectedVideoReference()->offsetSeconds, -90.0);

  // The three segments are ready when this returns, so the next pairing already mentions them.
  model_.prepareSegmentedMaps();
  pairFile("/v/walk.mov");
  const std::string sentence =
      "walk.mov will remain external to the package. Duration: 0:01:05. Embedded creation time gives a route "
      "offset of 00:12.";
  // The status carries the extra sentence about maps, while videoPairingMessage() gives the
  // pairing text alone.
  EXPECT_EQ(*model_.statusMessage(), sentence + " All 3 prepared map segments will also be included.");
  EXPECT_EQ(model_.videoPairingMessage(), sentence);
  // Preparing a single map after the segments changes the added sentence from the segments to the
  // one background.
  model_.prepareMap();
  EXPECT_EQ(model_.mapInclusionMessage("Text."), "Text. The prepared map background will also be included.");

  // The offset follows the route's first remaining point.
  model_.selectRoutePoint(model_.routePreview()->routePoints.front().id);
  // Removing the point at at(0) makes at(1) the first, so the offset is recomputed as 12 - 1 = 11
  // without pairing again. The exported manifest must carry that updated reference, not the one
  // from the time of pairing.
  model_.deleteSelectedRoutePoint();
  EXPECT_EQ(model_.selectedVideoReference()->offsetSeconds, 11.0);
  EXPECT_EQ(model_.makeExportPackage()->manifest.videoReferences.back(), model_.selectedVideoReference());
}

// The file is paired before the route is loaded, so the final checks show that the pairing
// survives both the route load and a later failed attempt.
TEST_F(VideoPairingTest, FileFailuresKeepThePreviousPairing) {
  files_->results.emplace("/v/walk.mov", fileReference("walk.mov", at(12)));
  files_->results.emplace("/v/notes.mov", Unexpected(FileVideoError(FileVideoError::Case::unreadable)));
  pairFile("/v/walk.mov");
  model_.loadRoute(packageWithPoints(5), "GPX file: walk.gpx");

  pairFile("/v/notes.mov");
  EXPECT_EQ(model_.status(), (Status{"Import Failed", "The selected video file could not be read as a playable movie.",
                                     "exclamationmark.triangle.fill"}));
  ASSERT_TRUE(model_.selectedFileVideoReference());
  EXPECT_EQ(model_.selectedFileVideoReference()->displayName, "walk.mov");
}

TEST_F(VideoPairingTest, ChooserOutcomes) {
  const Status before = model_.status();
  // A cancelled chooser and an empty selection count as no choice: no job starts, and neither
  // handler is called.
  model_.importVideoFile(Unexpected(MacImporterViewModel::chooserCancelledError()));
  model_.importVideoFile(std::vector<fs::path>{});
  EXPECT_TRUE(executor_->jobs.empty());
  EXPECT_EQ(model_.status(), before);
  EXPECT_TRUE(statuses_.empty());
  EXPECT_TRUE(changes_.empty());

  // Any other chooser error is reported with its own message, unlike the cancellation above.
  model_.importVideoFile(Unexpected(Error{"The disk is not there.", "Disk", 5}));
  EXPECT_EQ(model_.status(), (Status{"Import Failed", "The disk is not there.", "exclamationmark.triangle.fill"}));

  files_->results.emplace("/v/a.mov", fileReference("a.mov", at(1)));
  // Of several chosen files only the first is paired, so a single job is queued and b.mov, which
  // has no registered result, is not loaded.
  model_.importVideoFile(std::vector<fs::path>{"/v/a.mov", "/v/b.mov"});
  ASSERT_EQ(executor_->jobs.size(), 1u);
  executor_->finish(0);
  EXPECT_EQ(model_.selectedFileVideoReference()->displayName, "a.mov");
}

TEST_F(VideoPairingTest, PhotosPairingWithAndWithoutMetadata) {
  // A missing identifier and an empty one fail alike, each with its own status, and neither leaves
  // a video selected.
  model_.selectPhotosVideo(std::nullopt, {});
  model_.selectPhotosVideo("", {"video/mp4"});
  EXPECT_EQ(statuses_.size(), 2u);
  EXPECT_EQ(model_.status(), (Status{"Import Failed", "The selected Photos video could not be referenced.",
                                     "exclamationmark.triangle.fill"}));
  EXPECT_FALSE(model_.hasSelectedVideo());

  model_.loadRoute(packageWithPoints(5), "GPX file: walk.gpx");
  photos_->results.emplace("2024/walk.mp4", PhotoLibraryVideoMetadata{at(30), 65, 48.1, 11.5});
  photos_->results.emplace("denied.mp4", Unexpected(MetadataError(MetadataError::Case::authorizationDenied)));
  photos_->results.emplace("nokey.mp4", Unexpected(MetadataError(MetadataError::Case::usageDescriptionMissing)));
  photos_->results.emplace("undated.mp4", PhotoLibraryVideoMetadata{std::nullopt, 65, std::nullopt, std::nullopt});

  model_.selectPhotosVideo("2024/walk.mp4", {"video/mp4", "video/quicktime"});
  // Paired at once, without metadata and before any status.
  ASSERT_TRUE(model_.selectedPhotosVideoReference());
  EXPECT_EQ(model_.selectedPhotosVideoReference()->metadata, std::nullopt);
  // The title still comes from loading the route, because the pairing status waits for the
  // metadata job.
  EXPECT_EQ(model_.status().title, "Route Loaded");
  // The metadata arrives here: at(30) against a route start of at(0) gives 00:30. The fixture
  // describes video/mp4 but not video/quicktime, so the name uses the former.
  executor_->finish(0);
  EXPECT_EQ(model_.status(), (Status{"Photos Video Paired",
                                     "Photos video (MPEG-4 video) will be referenced in the next .velmroute package. "
                                     "Estimated route offset: 00:30.",
                                     "photo.on.rectangle"}));
  VideoReference reference = *model_.selectedVideoReference();
  EXPECT_EQ(reference.kind, "photosAsset");
  EXPECT_EQ(reference.displayName, "Photos video (MPEG-4 video)");
  EXPECT_EQ(reference.sourceIdentifier, "2024/walk.mp4");
  EXPECT_EQ(reference.startsAt, at(30));
  EXPECT_EQ(reference.offsetSeconds, 30.0);

  struct Case {
    std::string identifier;
    std::vector<std::string> types;
    std::string message;
  };
  // Failing to load metadata does not undo the pairing; the title stays "Photos Video Paired" and
  // the message gives the reason. A missing usage description has its own wording. In the last row
  // the metadata loads but has no date, and the empty type description leaves no brackets in the
  // name.
  for (const Case& c : std::vector<Case>{
           {"denied.mp4", {"video/mp4"},
            "The Photos video is selected, but its timestamp, duration, and location metadata could not be loaded: "
            "Photos library access was not granted."},
           {"gone.mp4", {"video/mp4"},
            "The Photos video is selected, but its timestamp, duration, and location metadata could not be loaded: "
            "The selected Photos video could not be found in the library."},
           {"nokey.mp4", {"video/mp4"},
            "The Photos video is selected. Add the Mac target Photos usage description in Xcode before timestamp, "
            "duration, and location matching can run."},
           {"undated.mp4", {"video/x-empty"},
            "Photos video will be referenced in the next .velmroute package. The video file will not be copied into "
            "the package."},
       }) {
    // The rows share one model, so the nullopt offset also shows that the 30 seconds of the
    // earlier video do not carry over.
    model_.selectPhotosVideo(c.identifier, c.types);
    executor_->finish(0);
    EXPECT_EQ(model_.status(), (Status{"Photos Video Paired", c.message, "photo.on.rectangle"})) << c.identifier;
    ASSERT_TRUE(model_.selectedPhotosVideoReference());
    EXPECT_EQ(model_.selectedPhotosVideoReference()->itemIdentifier, c.identifier);
    EXPECT_EQ(model_.selectedVideoReference()->offsetSeconds, std::nullopt) << c.identifier;
  }

  const PhotosVideoReference untyped{"x.mp4", {}, std::nullopt};
  EXPECT_EQ(model_.photosDisplayName(untyped), "Photos video");
  EXPECT_EQ(model_.photosDisplayName({"x.mp4", {"video/x-unknown"}, std::nullopt}), "Photos video");
}

// The start time comes from the metadata alone and is set without a route; the offset needs the
// route's first point and stays empty.
TEST_F(VideoPairingTest, PhotosMessagesWithoutARoute) {
  EXPECT_EQ(model_.videoPairingMessage(), "Select a Photos video to pair it with the loaded route.");
  photos_->results.emplace("walk.mp4", PhotoLibraryVideoMetadata{at(30), 65, std::nullopt, std::nullopt});
  model_.selectPhotosVideo("walk.mp4", {"video/mp4"});
  executor_->finish(0);
  EXPECT_EQ(*model_.statusMessage(),
            "Photos video (MPEG-4 video) is selected. Load a route before creating an .velmroute package.");
  EXPECT_EQ(model_.selectedVideoReference()->offsetSeconds, std::nullopt);
  EXPECT_EQ(model_.selectedVideoReference()->startsAt, at(30));
}

TEST_F(VideoPairingTest, OverlappingPairingsEachWriteTheirOwnResult) {
  model_.loadRoute(packageWithPoints(5), "GPX file: walk.gpx");
  files_->results.emplace("/v/a.mov", fileReference("a.mov", at(12)));
  files_->results.emplace("/v/b.mov", fileReference("b.mov", at(20)));
  photos_->results.emplace("walk.mp4", PhotoLibraryVideoMetadata{at(30), 65, std::nullopt, std::nullopt});

  // A library video chosen, then a file paired before the library answers:
  // both references are present and the file wins.
  model_.selectPhotosVideo("walk.mp4", {"video/mp4"});
  // Job 0 is now the library metadata and job 1 the file. Finishing 1 first makes the file's
  // completion drop the library reference.
  model_.pairVideoFile("/v/a.mov");
  executor_->finish(1);  // the file
  EXPECT_FALSE(model_.selectedPhotosVideoReference());
  // The late library completion writes its reference back and leaves the file's in place. It also
  // sets the last status, so the status speaks of the library video while videoPairingMessage()
  // describes the file.
  executor_->finish(0);  // the library metadata
  ASSERT_TRUE(model_.selectedFileVideoReference());
  ASSERT_TRUE(model_.selectedPhotosVideoReference());
  EXPECT_EQ(model_.status().title, "Photos Video Paired");
  EXPECT_EQ(*model_.statusMessage(),
            "Photos video (MPEG-4 video) will be referenced in the next .velmroute package. Estimated route offset: "
            "00:30.");
  EXPECT_EQ(model_.videoPairingMessage(),
            "a.mov will remain external to the package. Duration: 0:01:05. Embedded creation time gives a route "
            "offset of 00:12.");
  EXPECT_EQ(model_.selectedVideoReference()->kind, "localVideo");
  // With both references present, the export still holds one video.
  EXPECT_EQ(model_.makeExportPackage()->manifest.videoReferences.size(), 1u);

  model_.clearVideo();
  EXPECT_FALSE(model_.hasSelectedVideo());
  EXPECT_EQ(model_.status(), (Status{"Video Removed", "The pending route package will not include a video reference.",
                                     "photo.on.rectangle.angled"}));
  // Clearing when nothing is selected must not report a second removal, so the count is taken
  // after the first.
  const std::size_t statusCount = statuses_.size();
  model_.clearVideo();
  EXPECT_EQ(statuses_.size(), statusCount);

  // Two files: the last to complete wins, whichever was chosen first.
  model_.pairVideoFile("/v/a.mov");
  model_.pairVideoFile("/v/b.mov");
  // b.mov completes first and a.mov then replaces it, though a.mov was chosen earlier.
  executor_->finish(1);
  executor_->finish(0);
  EXPECT_EQ(model_.selectedFileVideoReference()->displayName, "a.mov");

  // A file pairing that fails after a library video was chosen leaves the
  // library video paired.
  model_.selectPhotosVideo("walk.mp4", {"video/mp4"});
  // This path has no registered result, so job 1 fails while the library metadata is still pending
  // as job 0. The a.mov reference from the previous step is gone at the end, since choosing a
  // library video drops the paired file.
  model_.pairVideoFile("/v/missing.mov");
  executor_->finish(1);
  EXPECT_EQ(model_.status().title, "Import Failed");
  executor_->finish(0);
  EXPECT_FALSE(model_.selectedFileVideoReference());
  EXPECT_EQ(model_.selectedVideoReference()->kind, "photosAsset");
}

// References are compared by value: the first pairing reports the field as changed, while loading
// an equal reference again does not.
TEST_F(VideoPairingTest, PairingDiscardsTheWrittenPackageAndNotifiesItsFields) {
  files_->results.emplace("/v/a.mov", fileReference("a.mov", at(12)));
  pairFile("/v/a.mov");
  EXPECT_NE(std::find(changes_.begin(), changes_.end(), Field::selectedFileVideoReference), changes_.end());
  changes_.clear();
  pairFile("/v/a.mov");  // the same reference again: nothing changes but the status
  EXPECT_EQ(std::find(changes_.begin(), changes_.end(), Field::selectedFileVideoReference), changes_.end());
}

// The executor is owned outside the inner block, so both jobs outlive the model that queued them.
// Their completions must then do nothing instead of reaching into the destroyed model.
TEST(VideoPairingLifetime, ACompletionAfterTheModelIsGoneDoesNothing) {
  auto executor = std::make_shared<ManualExecutor>();
  auto files = std::make_shared<FakeFileLoader>();
  files->results.emplace("/v/a.mov", fileReference("a.mov", at(12)));
  {
    MacImporterViewModel::Collaborators c;
    c.fileVideoReferenceLoader = files;
    c.photosMetadataLoader = std::make_shared<FakePhotosLoader>();
    c.executor = executor;
    MacImporterViewModel model(std::move(c));
    model.pairVideoFile("/v/a.mov");
    model.selectPhotosVideo("walk.mp4", {});
  }
  executor->finish(0);
  // Index 0 again, because the first call removed its job. The bounds check in finish also
  // confirms that the model had queued two jobs.
  executor->finish(0);
}

// The workflow over movies made with ffmpeg and the real loader.
TEST(RealMoviePairing, PairsMoviesAndReportsTheOnesThatAreNot) {
  VELM_REQUIRE_PROGRAM(ffmpeg, "ffmpeg");
  testing::TempFolder folder;
  const fs::path& dir = folder.path();
  testing::MovieOptions options;
  options.seconds = 65;
  // Twelve seconds after at(0), which gives the 00:12 expected below.
  options.creationTime = "2024-05-01T10:00:12Z";
  testing::makeMovie(ffmpeg, dir / "walk.mov", options);
  options.creationTime.reset();
  // The same file name in a subfolder, so the message can differ only in the sentence about the
  // creation time.
  testing::makeMovie(ffmpeg, dir / "undated/walk.mov", options);
  options.seconds = 2;
  // Writes the video stream under the tag "abcd". The result is a movie file, unlike the text in
  // notes.mov, yet it must be refused with the same message.
  options.outputOptions = {"-strict", "unofficial", "-tag:v", "abcd"};
  testing::makeMovie(ffmpeg, dir / "undecodable.mov", options);
  testing::writeFile(dir / "notes.mov", "not a movie\n");

  MacImporterViewModel model;
  model.loadRoute(packageWithPoints(5), "GPX file: walk.gpx");
  // No executor is passed in, and the result is read right after the call, so this model must
  // finish the pairing before returning.
  model.pairVideoFile(dir / "walk.mov");
  EXPECT_EQ(model.status(), (Status{"Video File Paired",
                                     "walk.mov will remain external to the package. Duration: 0:01:05. Embedded "
                                     "creation time gives a route offset of 00:12.",
                                     "film"}));
  model.pairVideoFile(dir / "undated/walk.mov");
  EXPECT_EQ(*model.statusMessage(),
            "walk.mov will remain external to the package. Duration: 0:01:05. No embedded creation time was "
            "available for automatic alignment.");
  for (const char* name : {"notes.mov", "undecodable.mov"}) {
    model.pairVideoFile(dir / name);
    EXPECT_EQ(model.status(), (Status{"Import Failed",
                                       "The selected video file could not be read as a playable movie.",
                                       "exclamationmark.triangle.fill"}))
        << name;
  }
  // The movie without a creation time was the last to pair successfully. An empty date here shows
  // that it is still selected after both failures, and not the first movie, which has one.
  EXPECT_EQ(model.selectedFileVideoReference()->creationDate, std::nullopt);
}

}  // namespace
}  // namespace velm
