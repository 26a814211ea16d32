// Segmented map backgrounds of a 2,000-point walk (21 segments, 42 snapshots)
// drawn from a local MBTiles file, measured against the floor of the same
// work's unavoidable parts: decoding each distinct tile the preparation read
// once, and encoding as many PNG images of the same size.
//
//   velm_maps_bench [--repetitions N]
//
// Prints the times (best of N runs each) and then
//   ratio  segmented maps / floor: 1.23x (goal: at most 1.50x)

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "velm/editing/route_preview.h"
#include "velm/maps/map_background_preparer.h"
#include "velm/maps/tile_map_snapshotter.h"
#include "velm/maps/tile_source.h"
#include "velm/package/date.h"
#include "velm/testing/temp_folder.h"
#include "velm/tools/sample_tiles.h"
#include "velm/testing/bench_ratio.h"

namespace {

namespace fs = std::filesystem;
using namespace velm;
using namespace velm::maps;
using Clock = std::chrono::steady_clock;

// With segments of at most 100 points that share 5, each further segment adds 95: 100 + 20 * 95 =
// 2000, hence 21 segments.
constexpr int kRoutePoints = 2000;
constexpr double kGoal = 1.5;

// Builds the route as a random walk with one point per second. The turns add up in the heading, so
// the path bends gradually instead of jumping about.
std::vector<RoutePoint> wanderingWalk() {
  std::vector<RoutePoint> points;
  const Date start = *parseInternetDate("2024-05-01T08:30:00Z");
  // The fixed seed gives the same route on each run with the same standard library, which keeps
  // timings comparable.
  std::mt19937 random(7);
  std::normal_distribution<double> turn(0, 1);
  double latitude = 52.37, longitude = 4.89, heading = 0;
  for (int i = 0; i < kRoutePoints; ++i) {
    heading += turn(random) * 0.3;
    latitude += std::cos(heading) * 1.2e-5;
    // The longitude step is larger because a degree of longitude at 52 degrees north spans only
    // about 0.61 of a degree of latitude: 2.0e-5 * 0.61 is about 1.2e-5, so steps are similar in
    // length in every direction.
    longitude += std::sin(heading) * 2.0e-5;
    RoutePoint point;
    point.timestamp = addingSeconds(start, i);
    point.latitude = latitude;
    point.longitude = longitude;
    points.push_back(point);
  }
  return points;
}

// Passes tiles through and remembers every distinct one it handed out.
class RecordingSource final : public TileSource {
 public:
  explicit RecordingSource(std::shared_ptr<TileSource> inner) : inner_(std::move(inner)) {}
  std::string description() const override { return inner_->description(); }
  std::string attribution() const override { return inner_->attribution(); }
  int minimumZoom() const override { return inner_->minimumZoom(); }
  int maximumZoom() const override { return inner_->maximumZoom(); }
  Expected<std::vector<Bytes>> fetchTiles(std::span<const TileKey> keys, std::stop_token stop) override {
    // The inner fetch runs before the lock is taken, so concurrent fetches wait for each other
    // only while recording. A failed fetch records nothing and is returned as it came.
    auto tiles = inner_->fetchTiles(keys, stop);
    if (tiles) {
      std::lock_guard guard(lock_);
      for (std::size_t i = 0; i < keys.size(); ++i) {
        // Pairs tiles with keys by position, so the inner source must return one entry per key in
        // the same order. A repeated key replaces its entry but still counts as a request: keys A,
        // B, A leave two entries and three requests.
        fetched_[keys[i]] = (*tiles)[i];
        ++requests_;
      }
    }
    return tiles;
  }
  // Returns a copy made under the lock, so the caller can go through it without holding the lock.
  std::map<TileKey, Bytes> fetched() const {
    std::lock_guard guard(lock_);
    return fetched_;
  }
  std::size_t requests() const {
    std::lock_guard guard(lock_);
    return requests_;
  }

 private:
  std::shared_ptr<TileSource> inner_;
  // Guards fetched_ and requests_; mutable so that the const getters can lock it.
  mutable std::mutex lock_;
  std::map<TileKey, Bytes> fetched_;
  std::size_t requests_ = 0;
};

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Does not return, which is why callers can use the result straight after their error check.
[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "velm_maps_bench: %s\n", message.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  int repetitions = 3;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--repetitions" && i + 1 < argc) {
      // atoi yields 0 for text that is not a number, and max raises that to 1. At least one run is
      // required, because recorded is dereferenced after the loop.
      repetitions = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "Usage: velm_maps_bench [--repetitions N]\n");
      return 2;
    }
  }

  std::vector<RoutePoint> points = wanderingWalk();
  RoutePreview preview = [&] {
    // The points are copied into the package, since they are needed again below to choose the
    // tiles.
    VelmRoutePackage package;
    package.manifest.title = "Bench Walk";
    package.routePoints = points;
    return RoutePreview::create(std::move(package), "bench");
  }();

  const velm::testing::TempFolder folder;
  fs::path mbtiles = folder.path() / "walk.mbtiles";
  velm::tools::SampleTilesOptions tiles;
  // The tile file is built from the keys of this same route. The bounds must be set from the keys
  // before writing, as the writer receives them in the options.
  std::vector<TileKey> keys = velm::tools::tileKeysForRouteMaps(points, tiles.minimumZoom, tiles.maximumZoom);
  setBoundsFromTiles(tiles, keys);
  if (auto written = writeSampleMbtiles(mbtiles, tiles, keys); !written) fail(written.error().message);

  // The preparation, best of the repetitions, each with a fresh snapshotter.
  double preparation = 1e300;
  // Replaced in each run, so after the loop it holds the tiles of the last run only, not a sum
  // over the repetitions.
  std::shared_ptr<RecordingSource> recorded;
  std::vector<PreparedMapBackground> segments;
  for (int run = 0; run < repetitions; ++run) {
    auto opened = openMbtilesTileSource(mbtiles);
    if (!opened) fail(opened.error().message);
    recorded = std::make_shared<RecordingSource>(*opened);
    MapBackgroundPreparer preparer(std::make_shared<TileMapSnapshotter>(TileMapSnapshotterOptions{recorded}));
    // The clock starts once the file is open and the preparer is built, so neither is part of the
    // measured time.
    auto start = Clock::now();
    auto result = preparer.mapSegments(preview);
    preparation = std::min(preparation, secondsSince(start));
    if (!result) fail(result.error().message);
    segments = std::move(*result);
  }
  const std::map<TileKey, Bytes> fetched = recorded->fetched();

  // The floor: each distinct tile decoded once, and as many PNGs encoded as
  // the preparation wrote (its own images, so the content is the same).
  std::vector<RgbaImage> images;
  for (const PreparedMapBackground& segment : segments) {
    // Each segment contributes its Light and its Dark image, so 21 segments give 42. The dark data
    // is dereferenced directly, which relies on mapSegments filling it in for each segment.
    for (const Bytes* png : {&segment.imageData, &*segment.darkImageData}) {
      // This decoding is not timed; it only recovers the pixels that the floor encodes again.
      auto image = decodePng(*png);
      if (!image) fail(image.error().message);
      images.push_back(std::move(*image));
    }
  }
  double decoding = 1e300, encoding = 1e300;
  // Collects a value from each decoded tile and encoded PNG, and is read in the final output, so
  // the compiler cannot drop the timed work as unused.
  std::size_t sink = 0;
  for (int run = 0; run < repetitions; ++run) {
    auto start = Clock::now();
    for (const auto& [key, bytes] : fetched) {
      auto tile = decodePng(bytes);
      if (!tile) fail(tile.error().message);
      sink += tile->pixels[0];
    }
    // Decoding and encoding keep separate minima, so the floor may join two different runs:
    // decoding in 10 and 12 ms with encoding in 30 and 28 ms gives 38 ms, although the better
    // single run took 40.
    decoding = std::min(decoding, secondsSince(start));
    start = Clock::now();
    for (const RgbaImage& image : images) {
      auto png = encodePng(image);
      if (!png) fail(png.error().message);
      sink += png->size();
    }
    encoding = std::min(encoding, secondsSince(start));
  }

  const double floor = decoding + encoding;
  std::printf("route points: %d, segments: %zu, snapshots: %zu\n", kRoutePoints, segments.size(), images.size());
  // More requests than distinct tiles means that some tile was asked for more than once; the floor
  // counts it once.
  std::printf("distinct tiles read: %zu (requests: %zu), image %d x %d pixels\n", fetched.size(),
              recorded->requests(), images.empty() ? 0 : images.front().width,
              images.empty() ? 0 : images.front().height);
  std::printf("segmented maps: %.1f ms\n", preparation * 1e3);
  std::printf("floor: %.1f ms (decode tiles %.1f ms, encode PNGs %.1f ms)%s\n", floor * 1e3, decoding * 1e3,
              encoding * 1e3, sink ? "" : " ");
  // A preparation of 60 ms over a floor of 40 ms gives 1.5, exactly the goal.
  velm::bench::printRatio("segmented maps / floor", preparation / floor, kGoal);
  return 0;
}
