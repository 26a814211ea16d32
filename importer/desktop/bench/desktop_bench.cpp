// The importer window's speed.
//
// Painting: one full paint of the route map at 980 x 680 with a route of
// 13,131 points (the size of a real long recording), markers included, over
// tiles already in memory, against a paint that only fills the same widget
// with those tiles. Goal: at most 3x, and under 16 ms a paint (60 frames a
// second while panning).
//
// Start-up: from process start to the main window's first paint with a store
// of 1,000 recordings, against an empty QMainWindow's first paint in the same
// run. Goal: at most 2x. Each iteration starts velm-desktop-startup-probe.
//
//   velm_desktop_bench [benchmark options]

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>

#include "velm/testing/bench_ratio.h"
#include "velm/app/importer_view_model.h"
#include "velm/desktop/map_tile_loader.h"
#include "velm/desktop/route_map_view.h"
#include "velm/desktop/symbols.h"
#include "velm/maps/raster.h"
#include "velm/maps/tile_source.h"
#include "velm/package/date.h"
#include "velm/store_testing/store_writer.h"
#include "velm/testing/programs.h"
#include "velm/testing/temp_folder.h"
#include "velm/tools/sample_tiles.h"

namespace {

namespace fs = std::filesystem;
using namespace velm;

constexpr int kRoutePoints = 13131;
constexpr int kRecordings = 1000;

// Sample tiles drawn on request, so any area has a map.
class DrawnTiles final : public maps::TileSource {
 public:
  std::string description() const override { return "drawn sample tiles"; }
  std::string attribution() const override { return "Velm Walk sample map"; }
  int minimumZoom() const override { return 10; }
  int maximumZoom() const override { return 18; }
  Expected<std::vector<Bytes>> fetchTiles(std::span<const maps::TileKey> keys, std::stop_token) override {
    std::vector<Bytes> tiles;
    for (maps::TileKey key : keys) {
      VELM_TRY(maps::RgbaImage image, tools::drawSampleTile(key, options_));
      VELM_TRY(Bytes png, maps::encodePng(image));
      tiles.push_back(std::move(png));
    }
    return tiles;
  }

 private:
  tools::SampleTilesOptions options_;
};

// A long walk wandering about 52.37, 4.89, one point a second.
VelmRoutePackage longWalk() {
  VelmRoutePackage package;
  package.manifest.packageIdentifier = Uuid::random();
  package.manifest.title = "Long Walk";
  const Date start = *parseInternetDate("2024-05-01T08:30:00Z");
  std::mt19937 random(7);
  std::normal_distribution<double> turn(0, 1);
  double latitude = 52.37, longitude = 4.89, heading = 0;
  for (int i = 0; i < kRoutePoints; ++i) {
    heading += turn(random) * 0.3;
    latitude += std::cos(heading) * 1.2e-5;
    longitude += std::sin(heading) * 2.0e-5;
    package.routePoints.push_back({addingSeconds(start, i), latitude, longitude, std::nullopt, 5, std::nullopt});
  }
  package.manifest.routePointCount = kRoutePoints;
  package.manifest.routeStartedAt = start;
  package.manifest.routeEndedAt = addingSeconds(start, kRoutePoints - 1);
  return package;
}

struct PaintFixture {
  PaintFixture() : loader(std::make_shared<DrawnTiles>()), view(&loader) {
    view.resize(980, 680);
    model.loadRoute(longWalk(), "bench");
    view.setRoute(model.routePreview());
    // A selected point, as while editing.
    view.setSelectedPointID(model.routePreview()->routePoints[kRoutePoints / 2].id);
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    QElapsedTimer timer;
    timer.start();
    do {
      QPainter painter(&image);
      view.paintMap(painter, true);
      painter.end();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(2);
    } while (loader.pendingCount() > 0 && timer.elapsed() < 120000);
  }

  MacImporterViewModel model;
  desktop::MapTileLoader loader;
  RoutePreviewMapView view;
};

PaintFixture& paintFixture() {
  static PaintFixture* fixture = new PaintFixture;
  return *fixture;
}

void paint(benchmark::State& state, bool withRoute) {
  PaintFixture& f = paintFixture();
  QImage image(f.view.size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QPainter painter(&image);
    f.view.paintMap(painter, withRoute);
    painter.end();
    benchmark::DoNotOptimize(image.constBits());
  }
}

void BM_RouteMapPaint(benchmark::State& state) { paint(state, true); }
void BM_TilesOnlyPaint(benchmark::State& state) { paint(state, false); }

// ---------------------------------------------------------------------------

struct StartupFixture {
  StartupFixture() {
    store = folder.path() / "walk-store.sqlite";
    store_testing::StoreWriter writer(store);
    writer.begin();
    for (int i = 0; i < kRecordings; ++i) {
      const double createdAt = 1700000000.0 + 86400.0 * i;
      WalkRecording recording = store_testing::recordingAt(createdAt, "Walk " + std::to_string(i + 1));
      recording.duration = 1800;
      recording.distanceMeters = 2500 + i;
      writer.add(recording, store_testing::pointLine(200, createdAt));
    }
    writer.commit();
  }
  velm::testing::TempFolder folder;
  fs::path store;
};

StartupFixture& startupFixture() {
  static StartupFixture* fixture = new StartupFixture;
  return *fixture;
}

void startup(benchmark::State& state, const char* mode) {
  StartupFixture& f = startupFixture();
  velm::testing::RunOptions options;
  options.environment = {{"QT_QPA_PLATFORM", "offscreen"},
                         {"VELM_MAP_TILES", "http://127.0.0.1:9/{z}/{x}/{y}.png"},
                         {"XDG_CACHE_HOME", (f.folder.path() / "cache").string()},
                         {"XDG_DATA_HOME", f.folder.path().string()}};
  for (auto _ : state) {
    const auto result = velm::testing::run({VELM_STARTUP_PROBE, mode, f.store.string()}, options);
    if (result.status != 0) {
      state.SkipWithError(("the probe failed: " + result.err).c_str());
      break;
    }
  }
}

void BM_ImporterStartup(benchmark::State& state) { startup(state, "importer"); }
void BM_EmptyWindowStartup(benchmark::State& state) { startup(state, "empty"); }

// The offscreen platform with a fixed font, created before the first
// benchmark runs.
[[maybe_unused]] const bool gApplication = [] {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "velm_desktop_bench";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
  QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
  desktop::setDrawnIconsOnly(true);
  return true;
}();

}  // namespace

BENCHMARK(BM_RouteMapPaint)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TilesOnlyPaint)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ImporterStartup)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_EmptyWindowStartup)->Unit(benchmark::kMillisecond)->Iterations(10);

VELM_BENCH_RATIO("route map paint / tiles-only paint", "BM_RouteMapPaint", "BM_TilesOnlyPaint", 3.0);
VELM_BENCH_RATIO("importer start-up with 1,000 recordings / empty window", "BM_ImporterStartup",
                 "BM_EmptyWindowStartup", 2.0);
