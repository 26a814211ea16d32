// Renders the importer's windows in their typical states to PNG files, on the
// offscreen platform with a fixed font and the drawn icons, so the pictures
// are the same on every machine.
//
//   velm-importer-screenshots OUTPUT_FOLDER --gpx WALK.gpx --map-tiles AREA.mbtiles --video WALK.mov
//
// The states: empty, a GPX route with a point selected, segmented maps
// prepared, a video paired, the synced list with three recordings (written
// into the store while the window is open), and the installation window.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "velm/desktop/importer_app.h"
#include "velm/desktop/map_tile_loader.h"
#include "velm/desktop/route_map_view.h"
#include "velm/desktop/symbols.h"
#include "velm/package/date.h"
#include "velm/desktop/synced_list.h"
#include "velm/store_testing/store_writer.h"
#include "velm/testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace velm;

constexpr const char* kUsage =
    "Usage: velm-importer-screenshots OUTPUT_FOLDER --gpx WALK.gpx --map-tiles AREA.mbtiles --video WALK.mov\n"
    "Renders the importer's windows in their states to OUTPUT_FOLDER/importer-*.png.\n";

bool waitUntil(const std::function<bool()>& done, int milliseconds = 60000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > milliseconds) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

// Paints until every tile the window shows is in memory.
void settle(QWidget& window, desktop::MapTileLoader* tiles) {
  waitUntil([&] {
    (void)window.grab();
    return !tiles || tiles->pendingCount() == 0;
  });
}

// Three recordings in the sample walk's area, newest first: the walk itself
// from the watch, the same streets with a camera a day earlier, and one
// without points yet.
void writeSyncedStore(const fs::path& path, const VelmRoutePackage& walk) {
  store_testing::StoreWriter writer(path);
  auto add = [&](double createdAt, const char* title, RecordingMode mode, const char* source, double shift,
                 std::size_t points) {
    WalkRecording recording = store_testing::recordingAt(createdAt, title);
    recording.duration = walk.manifest.durationSeconds;
    recording.distanceMeters = 3480;
    recording.mode = mode;
    recording.recordingSource = source;
    std::vector<LocationPoint> line;
    for (std::size_t i = 0; i < points && i < walk.routePoints.size(); ++i) {
      const RoutePoint& p = walk.routePoints[i];
      line.push_back({addingSeconds(p.timestamp, createdAt - secondsSinceEpoch(walk.manifest.routeStartedAt)),
                      p.latitude + shift, p.longitude, p.altitude, p.horizontalAccuracy, p.speed});
    }
    writer.add(recording, line);
  };
  const double start = secondsSinceEpoch(walk.manifest.routeStartedAt);
  add(start, "Riverside Loop", RecordingMode::walk, "appleWatch", 0, walk.routePoints.size());
  add(start - 86400, "Old Town with Camera", RecordingMode::videoWalk, "iPhone", 0.0004, walk.routePoints.size() / 2);
  add(start - 2 * 86400, "", RecordingMode::walk, "iPhone", 0, 0);
}

// Scrolls the window's left pane to its end, where the status is.
void showStatus(QWidget& window) {
  if (auto* pane = window.findChild<QScrollArea*>()) {
    pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum());
  }
}

bool save(QWidget& window, desktop::MapTileLoader* tiles, const fs::path& folder, const char* name) {
  settle(window, tiles);
  const fs::path path = folder / (std::string("importer-") + name + ".png");
  if (!window.grab().save(QString::fromStdString(path.string()))) {
    std::cerr << "velm-importer-screenshots: cannot write " << path << "\n";
    return false;
  }
  std::cout << path.string() << "\n";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string output, gpx, tiles, video;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "-h" || argument == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (argument == "--gpx" && i + 1 < argc) {
      gpx = argv[++i];
    } else if (argument == "--video" && i + 1 < argc) {
      video = argv[++i];
    } else if (argument == "--map-tiles" && i + 1 < argc) {
      tiles = argv[++i];
    } else if (output.empty() && !argument.starts_with("-")) {
      output = argument;
    } else {
      std::cerr << "velm-importer-screenshots: unexpected argument " << argument << "\n" << kUsage;
      return 2;
    }
  }
  if (output.empty() || gpx.empty() || tiles.empty() || video.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  const fs::path folder = fs::absolute(output);
  fs::create_directories(folder);

  velm::testing::TempFolder home;
  const fs::path store = home.path() / "walk-store.sqlite";
  qputenv("QT_QPA_PLATFORM", "offscreen");
  setenv("VELM_MAP_TILES", fs::absolute(tiles).c_str(), 1);
  setenv("LC_ALL", "C", 1);
  setenv("TZ", "UTC", 1);
  // Nothing of the user's: an empty store, no editor data, no media library.
  setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  setenv("VELM_MEDIA_LIBRARY", (home.path() / "Videos").c_str(), 1);
  QApplication application(argc, argv);
  QApplication::setStyle(QStringLiteral("Fusion"));
  QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
  desktop::setDrawnIconsOnly(true);

  ImporterArguments arguments;
  arguments.store = store;
  VelmWalkMacImporterApp app(arguments);
  if (auto opened = app.openStore(); !opened) {
    std::cerr << "velm-importer-screenshots: " << opened.error() << "\n";
    return 1;
  }
  desktop::MapTileLoader* loader = app.windowServices().tiles;
  ImporterMainWindow* window = app.newWindow();
  window->show();
  MacImporterView& view = *window->importerView();
  MacImporterViewModel& model = view.viewModel();
  bool ok = save(*window, loader, folder, "empty");

  view.importGPX(gpx);
  if (!model.routePreview()) {
    std::cerr << "velm-importer-screenshots: " << model.statusMessage().value_or("") << "\n";
    return 1;
  }
  const auto& points = model.routePreview()->routePoints;
  model.selectRoutePoint(points[points.size() / 3].id);
  ok = save(*window, loader, folder, "route") && ok;

  model.prepareSegmentedMaps();
  waitUntil([&] { return !model.isPreparingMapBackground(); }, 300000);
  showStatus(*window);
  ok = save(*window, loader, folder, "segmented-maps") && ok;

  model.pairVideoFile(fs::absolute(video));
  waitUntil([&] { return model.statusTitle() != "Segmented Maps Ready"; });
  showStatus(*window);
  ok = save(*window, loader, folder, "video") && ok;
  if (auto* pane = window->findChild<QScrollArea*>()) pane->verticalScrollBar()->setValue(0);

  // Another program writes the store: the list follows.
  const fs::path next = home.path() / "next.sqlite";
  writeSyncedStore(next, model.routePreview()->originalPackage);
  fs::rename(next, store);
  waitUntil([&] { return view.syncedList()->model()->rowCount() == 3; });
  view.syncedList()->preview(0);
  ok = save(*window, loader, folder, "synced") && ok;

  app.showInstallationWindow();
  ok = save(*app.installationWindow(), nullptr, folder, "installation") && ok;
  return ok ? 0 : 1;
}
