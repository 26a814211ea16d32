/*
 * Clicks through an importer window and checks the texts, buttons and map markers that result.
 * WindowFixture answers the file and folder choosers with whatever nextGPX or nextFolder holds at
 * the time of the click. Importing, editing and packaging are checked straight after the click.
 * Map preparation runs on another thread and blocks on a shared Gate, so a test waits for the
 * worker to start, then releases the gate or closes the window while it is still shut.
 */
#include "velm/desktop/importer_view.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "qt_support.h"
#include "velm/desktop/route_map_view.h"
#include "velm/testing/files.h"
#include "velm/testing/gpx.h"
#include "velm/testing/temp_folder.h"

namespace velm {
namespace {

namespace fs = std::filesystem;
using desktop::testing::grabbed;
using desktop::testing::isRed;
using desktop::testing::visibleTexts;
using desktop::testing::waitUntil;

// Hidden widgets are found as well, so a hit says nothing about visibility; shows() answers that.
template <class T = QAbstractButton>
T* button(QWidget& root, const QString& text) {
  for (T* candidate : root.findChildren<T*>()) {
    if (candidate->text() == text) return candidate;
  }
  ADD_FAILURE() << "no button " << text.toStdString();
  return nullptr;
}

// Matches a label or button text as a whole, not as a part: "1 removed" is not found in "11
// removed".
bool shows(QWidget& root, const QString& text) { return visibleTexts(root).contains(text); }

Bytes pngOf(QColor colour) {
  QImage image(64, 36, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return Bytes(bytes.begin(), bytes.end());
}

PreparedMapBackground preparedMap(std::string filename) {
  PreparedMapBackground map;
  map.metadata.filename = std::move(filename);
  // Light and Dark get different colours so that a test can tell which of the two the window
  // previews.
  map.imageData = pngOf(QColor(30, 120, 200));
  map.darkImageData = pngOf(QColor(10, 20, 40));
  return map;
}

// A synchronous preparer that waits until released (or stopped), as a tile
// download would, then answers with maps.
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  bool open = false;
  std::atomic<int> started = 0;
  std::atomic<int> stopped = 0;

  // The gate stays open from here on: a preparation started later passes straight through.
  void release() {
    std::lock_guard guard(lock);
    open = true;
    changed.notify_all();
  }
};

// Blocks the calling thread in wait() and completes before returning, with maps once the gate is
// open or with an error when stopped.
class GatedPreparer final : public MapBackgroundPreparing {
 public:
  GatedPreparer(std::shared_ptr<Gate> gate, std::stop_token stop) : gate_(std::move(gate)), stop_(stop) {}
  void prepareMapBackground(const RoutePreview&, SingleCompletion completion) override {
    if (!wait()) return completion(Unexpected(Error{"Cancelled.", "test", 1}));
    completion(preparedMap("map-background.png"));
  }
  void prepareMapSegments(const RoutePreview& preview, SegmentsCompletion completion) override {
    if (!wait()) return completion(Unexpected(Error{"Cancelled.", "test", 1}));
    std::vector<PreparedMapBackground> maps;
    // Makes one map per started 95 points: 200 points give 294 / 95 = 3, and 95 points give 189 /
    // 95 = 1. Counting from 1 makes the first file map-background-001.png.
    for (std::size_t i = 1; i <= (preview.routePoints.size() + 94) / 95; ++i) {
      maps.push_back(preparedMap("map-background-00" + std::to_string(i) + ".png"));
    }
    completion(std::move(maps));
  }

 private:
  bool wait() {
    // Counted before the gate is looked at, so started == 1 tells the test that the worker is here
    // even while the gate is shut.
    ++gate_->started;
    std::unique_lock guard(gate_->lock);
    while (!gate_->open) {
      if (stop_.stop_requested()) {
        ++gate_->stopped;
        return false;
      }
      // A stop request does not notify the condition variable, so the wait is cut into 5 ms slices
      // to notice it. The lock is free meanwhile, which lets release() in.
      gate_->changed.wait_for(guard, std::chrono::milliseconds(5));
    }
    return true;
  }

  std::shared_ptr<Gate> gate_;
  std::stop_token stop_;
};

struct WindowFixture {
  WindowFixture() {
    ImporterWindowServices services;
    // The choosers capture the fixture itself and read its members at each click, so an empty
    // optional acts as a cancelled dialog.
    services.chooseGPXFile = [this](QWidget*) { return nextGPX; };
    services.chooseOutputFolder = [this](QWidget*) { return nextFolder; };
    services.revealPackage = [this](const fs::path& path) { revealed = path; };
    services.makeMapPreparer = [gate = gate](std::stop_token stop) {
      return std::make_shared<GatedPreparer>(gate, stop);
    };
    view = std::make_unique<MacImporterView>(std::move(services));
    view->show();
  }

  // Importing again under the same name overwrites the earlier file.
  void importGPX(int points, const std::string& name = "walk.gpx") {
    const fs::path file = folder.path() / name;
    velm::testing::writeFile(file, velm::testing::gpxWithPoints(points));
    nextGPX = file;
    button(*view, "Import GPX")->click();
  }
  MacImporterViewModel& model() { return view->viewModel(); }
  // The index is zero-based, while the window counts from one: clickPoint(9) selects Point 10.
  void clickPoint(std::size_t index) {
    RoutePreviewMapView* map = view->routeMap();
    QTest::mouseClick(map, Qt::LeftButton, {}, map->markerCenter(index).toPoint());
  }

  velm::testing::TempFolder folder;
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::optional<fs::path> nextGPX;
  std::optional<fs::path> nextFolder;
  std::optional<fs::path> revealed;
  // Declared last so that it is destroyed first: its callbacks use the members above, and a worker
  // may still be waiting on the gate.
  std::unique_ptr<MacImporterView> view;
};

// Two kinds of absence are told apart: the package and map buttons exist but are disabled, while
// the point and segment controls are not shown at all.
TEST(ImporterViewTest, BeforeAnyRouteTheRightPaneShowsTheEmptyState) {
  WindowFixture f;
  QWidget& v = *f.view;
  EXPECT_TRUE(shows(v, "Velm Walk Importer"));
  EXPECT_TRUE(shows(v, "Route Preview"));
  EXPECT_TRUE(shows(v, "Load a GPX file or synced recording."));
  EXPECT_TRUE(shows(v, "No Route Loaded"));
  EXPECT_TRUE(shows(v, "No Synced Walks Loaded"));
  EXPECT_TRUE(shows(v, "Ready"));
  EXPECT_TRUE(shows(v, "Select a synced recording or import a GPX file to preview a route."));
  EXPECT_TRUE(shows(v, "Prepare Light and Dark maps for the plugin, or export the transparent route-only overlay."));
  EXPECT_FALSE(shows(v, "No Point Selected"));
  EXPECT_FALSE(shows(v, "Distance unavailable"));
  EXPECT_FALSE(shows(v, "Delete Point"));
  EXPECT_FALSE(shows(v, "Prepare Segmented Maps"));
  EXPECT_FALSE(button(v, "Create Package")->isEnabled());
  EXPECT_FALSE(button(v, "Reveal Package")->isEnabled());
  EXPECT_FALSE(button(v, "Prepare Map")->isEnabled());
  EXPECT_FALSE(button(v, "Use Route Only")->isEnabled());
  EXPECT_TRUE(button(v, "Import GPX")->isEnabled());
  EXPECT_EQ(f.view->size(), QSize(980, 680));
}

TEST(ImporterViewTest, ImportedGPXRouteFillsTheRightPane) {
  WindowFixture f;
  f.importGPX(250);
  QWidget& v = *f.view;
  EXPECT_TRUE(shows(v, "Route Loaded"));
  EXPECT_TRUE(shows(v, "250 route points are ready to preview."));
  EXPECT_TRUE(shows(v, "GPX file: walk.gpx"));
  EXPECT_TRUE(shows(v, "walk"));
  EXPECT_TRUE(shows(v, "250 pts"));
  // 250 points one second apart span 249 seconds, which is 4 minutes and 9 seconds.
  EXPECT_TRUE(shows(v, "0:04:09"));
  EXPECT_TRUE(shows(v, "Distance unavailable"));
  EXPECT_TRUE(shows(v, "iPhone"));
  EXPECT_TRUE(shows(v, "Walk"));
  EXPECT_TRUE(shows(v, "No Point Selected"));
  EXPECT_TRUE(shows(v, "Select a point marker on the map to remove it from the pending export."));
  EXPECT_FALSE(shows(v, "No Route Loaded"));
  EXPECT_TRUE(button(v, "Create Package")->isEnabled());
  EXPECT_FALSE(button(v, "Delete Point")->isEnabled());
  EXPECT_FALSE(button(v, "Reset Route")->isEnabled());
  EXPECT_EQ(f.view->routeMap()->markerCount(), 250u);

  // A cancelled chooser changes nothing; a file that is not UTF-8 keeps the
  // route and reports the failure.
  f.nextGPX.reset();
  button(v, "Import GPX")->click();
  EXPECT_TRUE(shows(v, "Route Loaded"));
  // The bytes 0xff and 0xfe occur nowhere in valid UTF-8.
  velm::testing::writeFile(f.folder.path() / "bad.gpx", std::string("<gpx>\xff\xfe</gpx>"));
  f.nextGPX = f.folder.path() / "bad.gpx";
  button(v, "Import GPX")->click();
  EXPECT_TRUE(shows(v, "Import Failed"));
  EXPECT_TRUE(shows(v, "The selected GPX file is not valid UTF-8 text."));
  EXPECT_TRUE(shows(v, "GPX file: walk.gpx"));
}

TEST(ImporterViewTest, ClickedMarkerIsSelectedRedAndDeletePointRemovesIt) {
  WindowFixture f;
  f.importGPX(10);
  QWidget& v = *f.view;
  RoutePreviewMapView* map = f.view->routeMap();
  const maps::MapRect fitted = *map->position();
  f.clickPoint(9);
  EXPECT_TRUE(shows(v, "Point 10"));
  EXPECT_TRUE(shows(v, "52.50090, 13.40000"));
  EXPECT_TRUE(isRed(grabbed(*map).pixelColor(map->markerCenter(9).toPoint())));
  ASSERT_TRUE(button(v, "Delete Point")->isEnabled());

  button(v, "Delete Point")->click();
  EXPECT_TRUE(shows(v, "Route Point Removed"));
  EXPECT_TRUE(shows(v, "Point 10 was removed from the pending export. The source route was not changed."));
  EXPECT_TRUE(shows(v, "9 pts"));
  EXPECT_TRUE(shows(v, "1 removed"));
  EXPECT_TRUE(shows(v, "No Point Selected"));
  EXPECT_EQ(map->markerCount(), 9u);
  EXPECT_LT(map->position()->height, fitted.height);  // re-fitted to the rest

  // Deleting clears the selection and shifts the marker indexes, so the loop has to click again,
  // and index 0 is then the next remaining point. With the first deletion this makes three.
  for (int i = 0; i < 2; ++i) {
    f.clickPoint(0);
    button(v, "Delete Point")->click();
  }
  EXPECT_TRUE(shows(v, "3 removed"));
  EXPECT_FALSE(shows(v, "1 removed"));
  button(v, "Reset Route")->click();
  EXPECT_TRUE(shows(v, "Route Restored"));
  EXPECT_FALSE(shows(v, "3 removed"));
  EXPECT_TRUE(shows(v, "10 pts"));
}

TEST(ImporterViewTest, OnePointCannotBeDeleted) {
  WindowFixture f;
  f.importGPX(1);
  f.clickPoint(0);
  EXPECT_TRUE(shows(*f.view, "Point 1"));
  EXPECT_FALSE(button(*f.view, "Delete Point")->isEnabled());
  // A single point has no extent to fit, so the camera takes a width of 1000 map points.
  EXPECT_NEAR(f.view->routeMap()->position()->width, 1000, 1e-6);
}

TEST(ImporterViewTest, SegmentedMapsButtonFrom101Points) {
  WindowFixture f;
  f.importGPX(100);
  EXPECT_FALSE(shows(*f.view, "Prepare Segmented Maps"));
  // The threshold lies between 100 and 101, and the deletion below crosses it the other way. Which
  // point goes does not matter.
  f.importGPX(101);
  EXPECT_TRUE(shows(*f.view, "Prepare Segmented Maps"));
  f.clickPoint(50);
  button(*f.view, "Delete Point")->click();
  EXPECT_FALSE(shows(*f.view, "Prepare Segmented Maps"));
}

TEST(ImporterViewTest, PackagePathShowsOnlyAfterCreation) {
  WindowFixture f;
  f.importGPX(42);
  QWidget& v = *f.view;
  // Cancelling here is reported as a failure, unlike cancelling the GPX chooser, which leaves the
  // window as it was.
  f.nextFolder.reset();
  button(v, "Create Package")->click();
  EXPECT_TRUE(shows(v, "Import Failed"));
  EXPECT_TRUE(shows(v, "No output folder was selected."));

  f.nextFolder = f.folder.path();
  button(v, "Create Package")->click();
  const fs::path package = f.folder.path() / "walk.velmroute";
  EXPECT_TRUE(shows(v, "Package Created"));
  EXPECT_TRUE(shows(v, "42 route points were written to walk.velmroute."));
  EXPECT_TRUE(shows(v, QString::fromStdString(package.string())));
  EXPECT_TRUE(fs::is_directory(package));
  ASSERT_TRUE(button(v, "Reveal Package")->isEnabled());
  button(v, "Reveal Package")->click();
  EXPECT_EQ(f.revealed, package);

  // An edit after packaging makes the written package differ from the route, so the window drops
  // its path and disables Reveal Package.
  f.clickPoint(3);
  button(v, "Delete Point")->click();
  EXPECT_FALSE(shows(v, QString::fromStdString(package.string())));
  EXPECT_FALSE(button(v, "Reveal Package")->isEnabled());
}

TEST(ImporterViewTest, MapsArePreparedOffTheWindowThreadAndShown) {
  WindowFixture f;
  f.importGPX(200);
  QWidget& v = *f.view;
  button(v, "Prepare Segmented Maps")->click();
  ASSERT_TRUE(waitUntil([&] { return f.gate->started == 1; }));
  // The window is responsive meanwhile and shows it is busy.
  auto* busy = f.view->findChild<QProgressBar*>();
  ASSERT_NE(busy, nullptr);
  EXPECT_TRUE(busy->isVisibleTo(&v));
  EXPECT_FALSE(button(v, "Prepare Map")->isEnabled());
  EXPECT_FALSE(button(v, "Prepare Segmented Maps")->isEnabled());

  f.gate->release();
  // release() just lets the worker go on; waitUntil processes events so that its answer can reach
  // the model on this thread.
  ASSERT_TRUE(waitUntil([&] { return !f.model().isPreparingMapBackground(); }));
  EXPECT_FALSE(busy->isVisibleTo(&v));
  EXPECT_TRUE(shows(v, "Segmented Maps Ready"));
  EXPECT_TRUE(shows(v, "3 map segments will be stored with both Light and Dark images."));
  EXPECT_TRUE(shows(v, "map-background-001.png"));
  EXPECT_TRUE(button(v, "Use Route Only")->isEnabled());
  EXPECT_EQ(f.view->runningMapPreparations(), 0u);

  button(v, "Prepare Map")->click();
  ASSERT_TRUE(waitUntil([&] { return !f.model().isPreparingMapBackground(); }));
  EXPECT_TRUE(shows(v, "Map Background Ready"));
  EXPECT_TRUE(shows(v, "Light and Dark maps will be stored in the package. Choose Map Appearance in Kdenlive or "
                       "Shotcut."));
  bool preview = false;
  for (QLabel* label : f.view->findChildren<QLabel*>()) {
    if (label->accessibleName() == "Prepared map background preview" && label->isVisibleTo(&v)) {
      // The expected colour is that of the Light image. The position is arbitrary, since the
      // picture is one flat colour.
      preview = !label->pixmap().isNull() && label->pixmap().toImage().pixelColor(10, 10) == QColor(30, 120, 200);
    }
  }
  EXPECT_TRUE(preview);

  button(v, "Use Route Only")->click();
  EXPECT_TRUE(shows(v, "Route-Only Export"));
  EXPECT_TRUE(shows(v, "Prepare Light and Dark maps for the plugin, or export the transparent route-only overlay."));
}

TEST(ImporterViewTest, MapsOfAnEarlierRouteAreDropped) {
  WindowFixture f;
  f.importGPX(20);
  button(*f.view, "Prepare Map")->click();
  ASSERT_TRUE(waitUntil([&] { return f.gate->started == 1; }));
  // The edit has to come before the release, so that the maps belong to the 20-point route while
  // the window already holds 19 points. They must neither be kept nor replace the status text of
  // the deletion.
  f.clickPoint(4);
  button(*f.view, "Delete Point")->click();
  f.gate->release();
  ASSERT_TRUE(waitUntil([&] { return !f.model().isPreparingMapBackground(); }));
  EXPECT_TRUE(shows(*f.view, "Route Point Removed"));
  EXPECT_FALSE(f.model().preparedMapBackground());
}

TEST(ImporterViewTest, ClosingDuringMapPreparationStopsIt) {
  WindowFixture f;
  f.importGPX(150);
  button(*f.view, "Prepare Segmented Maps")->click();
  button(*f.view, "Prepare Map")->click();  // disabled while busy: starts nothing
  // Without this wait the window could close before the worker reached the gate, and stopped would
  // stay 0.
  ASSERT_TRUE(waitUntil([&] { return f.gate->started == 1; }));
  // The gate is never opened here, so the stop request is the one way out of wait(). Reading
  // stopped right after reset() also requires that destroying the window waits for the worker.
  f.view.reset();
  EXPECT_EQ(f.gate->stopped, 1);
  // Nothing arrives for the closed window.
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace velm
