// Package input costs against their floors, measured in one run:
//   - the per-frame check (cachedPackage) of a package with 100 segments
//     against the same number of plain stat calls on the same files;
//   - decoding a 2560 × 1440 map PNG against the PNG reader's bare decode of
//     the same bytes into RGBA;
//   - creating a segment store of 100 segments (each Light and Dark image
//     decoded once), per segment, against decoding the same segments one
//     after another;
//   - loading a package of 2,000,000 route points against reading and
//     parsing its route points file with simdjson's document parser.
// The usual table comes first, then one line per ratio.

#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <spng.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "velm/input/loader.h"
#include "velm/input/map_background.h"
#include "velm/input/package_cache.h"
#include "velm/input/segment_store.h"
#include "velm/package/codec.h"
#include "velm/package/writer.h"
#include "velm/testing/bench_ratio.h"

namespace {

namespace fs = std::filesystem;
using velm::Bytes;
using velm::MapBackground;

constexpr int kSegments = 100;
constexpr std::uint32_t kMapWidth = 2560;
constexpr std::uint32_t kMapHeight = 1440;

// A scratch folder that lives as long as the program.
const fs::path& scratchFolder() {
  static const velm::testing::TempFolder folder;
  return folder.path();
}

// An opaque RGB image drawn like a street map: land, parks, water, a grid of
// streets of several widths with darker casings, and small label blocks, so
// that it compresses like a real map snapshot rather than like a flat colour.
Bytes mapLikePng(std::uint32_t width, std::uint32_t height, bool dark) {
  velm::testing::PngImage image;
  image.width = width;
  image.height = height;
  image.samples.resize(std::size_t{width} * height * 3);
  auto put = [&](std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    if (x >= width || y >= height) return;
    std::uint8_t* p = &image.samples[(std::size_t{y} * width + x) * 3];
    p[0] = dark ? static_cast<std::uint8_t>(255 - r) : r;
    p[1] = dark ? static_cast<std::uint8_t>(255 - g) : g;
    p[2] = dark ? static_cast<std::uint8_t>(255 - b) : b;
  };
  std::uint32_t noise = 12345;
  auto next = [&noise] {
    noise = noise * 1664525u + 1013904223u;
    return noise >> 8;
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const bool park = ((x / 310) + (y / 230)) % 5 == 0;
      const long dx = static_cast<long>(x) - 1800, dy = static_cast<long>(y) - 900;
      const bool water = dx * dx / 4 + dy * dy < 90000;
      const std::uint8_t grain = static_cast<std::uint8_t>(next() % 3);
      if (water) put(x, y, 170, 205, 240 - grain);
      else if (park) put(x, y, 200, 230 - grain, 190);
      else put(x, y, 244 - grain, 240, 232);
    }
  }
  for (std::uint32_t k = 0; k < 40; ++k) {
    const std::uint32_t along = 17 + k * 67 + next() % 23;
    const std::uint32_t half = 2 + (k % 4) * 2;
    for (std::uint32_t d = 0; d < 2 * half + 2; ++d) {
      const bool casing = d == 0 || d == 2 * half + 1;
      const std::uint8_t r = casing ? 200 : 255, g = casing ? 195 : (k % 4 == 3 ? 220 : 255),
                         b = casing ? 190 : (k % 4 == 3 ? 150 : 255);
      for (std::uint32_t t = 0; t < width; ++t) put(t, along + d - half, r, g, b);
      for (std::uint32_t t = 0; t < height; ++t) put(along * 2 + d - half, t, r, g, b);
    }
  }
  for (int label = 0; label < 400; ++label) {
    const std::uint32_t x0 = next() % width, y0 = next() % height, w = 20 + next() % 60;
    for (std::uint32_t y = y0; y < y0 + 9; ++y) {
      for (std::uint32_t x = x0; x < x0 + w; ++x) {
        if ((x * 7 + y * 3) % 5 < 2) put(x, y, 90, 90, 100);
      }
    }
  }
  return velm::testing::encodePng(image);
}

const Bytes& mapPng() {
  static const Bytes bytes = mapLikePng(kMapWidth, kMapHeight, false);
  return bytes;
}

MapBackground mapMetadata() { return velm::testing::mapEntry("map.png", kMapWidth, kMapHeight); }

// ---- per-frame check ------------------------------------------------------

struct CheckedPackage {
  fs::path location;
  velm::VelmRouteOverlayPackageCache cache;
  std::vector<std::string> statPaths;  // every file the check looks at
};

CheckedPackage& checkedPackage() {
  static CheckedPackage* const package = [] {
    auto* p = new CheckedPackage;
    p->location = scratchFolder() / "frames.velmroute";
    const velm::Manifest manifest =
        velm::testing::writeSegmentedPackage(p->location, kSegments, 16, 9, {}, 2000);
    velm::VelmRouteOverlayPackageCache::Hold held(p->cache.lock());
    if (!p->cache.preparePackage(held, p->location)) std::abort();
    p->statPaths.push_back((p->location / "manifest.json").string());
    p->statPaths.push_back((p->location / manifest.routePointsFile).string());
    for (const std::string& name : velm::manifestMapFilenames(manifest)) {
      p->statPaths.push_back((p->location / name).string());
    }
    return p;
  }();
  return *package;
}

void BM_CachedPackage(benchmark::State& state) {
  CheckedPackage& package = checkedPackage();
  for (auto _ : state) {
    velm::VelmRouteOverlayPackageCache::Hold held(package.cache.lock());
    velm::SharedPreparedPackage found = package.cache.cachedPackage(held, package.location);
    if (!found) {
      state.SkipWithError("the package counts as changed");
      break;
    }
    benchmark::DoNotOptimize(found);
  }
  state.counters["stat_calls"] = static_cast<double>(package.statPaths.size());
}
BENCHMARK(BM_CachedPackage)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PlainStat(benchmark::State& state) {
  const CheckedPackage& package = checkedPackage();
  for (auto _ : state) {
    for (const std::string& path : package.statPaths) {
      struct stat st {};
      benchmark::DoNotOptimize(::stat(path.c_str(), &st));
      benchmark::DoNotOptimize(st.st_mtim);
    }
  }
  state.counters["stat_calls"] = static_cast<double>(package.statPaths.size());
}
BENCHMARK(BM_PlainStat)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- map decoding ---------------------------------------------------------

void BM_DecodeMapBitmap(benchmark::State& state) {
  const Bytes& bytes = mapPng();
  const MapBackground metadata = mapMetadata();
  for (auto _ : state) {
    velm::SharedBitmap bitmap = velm::decodeMapBitmap(bytes, metadata);
    if (!bitmap) {
      state.SkipWithError("the map did not decode");
      break;
    }
    benchmark::DoNotOptimize(bitmap->rgbaPixels.data());
  }
  state.counters["png_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_DecodeMapBitmap)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the reader's decode into a fresh, uninitialised RGBA buffer.
void BM_BareDecode(benchmark::State& state) {
  const Bytes& bytes = mapPng();
  for (auto _ : state) {
    spng_ctx* ctx = spng_ctx_new(0);
    std::size_t size = 0;
    int rc = spng_set_png_buffer(ctx, bytes.data(), bytes.size());
    rc = rc ? rc : spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
    std::unique_ptr<std::uint8_t[]> pixels(rc ? nullptr : new std::uint8_t[size]);
    rc = rc ? rc : spng_decode_image(ctx, pixels.get(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    spng_ctx_free(ctx);
    if (rc != 0) {
      state.SkipWithError(spng_strerror(rc));
      break;
    }
    benchmark::DoNotOptimize(pixels.get());
  }
}
BENCHMARK(BM_BareDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- segment store creation ------------------------------------------------

// 100 segments of map size, each with a Light and a Dark image. The files
// are hard links to one Light and one Dark image: real files to open and
// read, without writing 200 full-size images.
struct StorePackage {
  fs::path location;
  std::vector<MapBackground> segments;
};

const StorePackage& storePackage() {
  static const StorePackage package = [] {
    StorePackage p;
    p.location = scratchFolder() / "segments.velmroute";
    fs::create_directories(p.location);
    const fs::path light = p.location / "light.png";
    const fs::path dark = p.location / "dark.png";
    velm::testing::writeFile(light, mapPng());
    velm::testing::writeFile(dark, mapLikePng(kMapWidth, kMapHeight, true));
    for (int k = 1; k <= kSegments; ++k) {
      fs::create_hard_link(light, p.location / velm::testing::segmentName(k));
      fs::create_hard_link(dark, p.location / velm::testing::segmentDarkName(k));
      p.segments.push_back(velm::testing::mapEntry(velm::testing::segmentName(k), kMapWidth,
                                                   kMapHeight, velm::testing::segmentDarkName(k)));
    }
    return p;
  }();
  return package;
}

void BM_CreateSegmentStore(benchmark::State& state) {
  const StorePackage& package = storePackage();
  for (auto _ : state) {
    velm::VelmRouteMapSegmentStore store(package.location, package.segments, 2);
    if (store.usableMetadata().size() != package.segments.size()) {
      state.SkipWithError("a segment did not decode");
      break;
    }
  }
}
BENCHMARK(BM_CreateSegmentStore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same decodes one after another on this thread.
void BM_DecodeSegmentsInTurn(benchmark::State& state) {
  const StorePackage& package = storePackage();
  for (auto _ : state) {
    for (const MapBackground& segment : package.segments) {
      if (!velm::decodeMapBackground(segment, package.location)) {
        state.SkipWithError("a segment did not decode");
        return;
      }
    }
  }
}
BENCHMARK(BM_DecodeSegmentsInTurn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ---- route points ------------------------------------------------------------

constexpr std::size_t kLongRoutePoints = 2'000'000;

// A package of 2,000,000 points as the writer writes them, made once.
const fs::path& longRoutePackage() {
  static const fs::path location = [] {
    const fs::path path = scratchFolder() / "Long.velmroute";
    velm::VelmRoutePackage package;
    velm::Manifest& manifest = package.manifest;
    manifest.packageIdentifier = velm::Uuid::random();
    manifest.title = "Long Walk";
    manifest.routeStartedAt = velm::testing::routeStart();
    package.routePoints.reserve(kLongRoutePoints);
    for (std::size_t i = 0; i < kLongRoutePoints; ++i) {
      velm::RoutePoint point;
      point.timestamp = manifest.routeStartedAt + std::chrono::seconds(static_cast<std::int64_t>(i));
      point.latitude = 47.3 + 1e-9 * static_cast<double>(i);
      point.longitude = 8.5 + 1e-6 * static_cast<double>((i * 7) % 100000);
      point.altitude = 400.0 + static_cast<double>(i % 1000) * 0.125;
      point.horizontalAccuracy = 4.5;
      point.speed = 1.25;
      package.routePoints.push_back(point);
    }
    manifest.routePointCount = static_cast<std::int64_t>(kLongRoutePoints);
    manifest.routeEndedAt = package.routePoints.back().timestamp;
    if (!velm::writeRoutePackage(path, package)) std::abort();
    return path;
  }();
  return location;
}

// The loader on that package: both JSON files read and decoded, the points
// checked, ordered and fingerprinted.
void BM_LoadLongRoute(benchmark::State& state) {
  const fs::path& location = longRoutePackage();
  for (auto _ : state) {
    auto package = velm::loadRoutePackage(location);
    if (!package || package->routePoints.size() != kLongRoutePoints) {
      state.SkipWithError("the package did not load");
      return;
    }
    benchmark::DoNotOptimize(package->routeFingerprint);
  }
}
BENCHMARK(BM_LoadLongRoute)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The floor: reading the same route points file and parsing it with
// simdjson's own document parser, nothing read out of it.
void BM_BareSimdjsonParse(benchmark::State& state) {
  const fs::path points = longRoutePackage() / "route-points.json";
  for (auto _ : state) {
    simdjson::dom::parser parser;
    simdjson::padded_string text;
    if (simdjson::padded_string::load(points.string()).get(text)) std::abort();
    simdjson::dom::element root;
    if (parser.parse(text).get(root)) std::abort();
    benchmark::DoNotOptimize(root);
  }
}
BENCHMARK(BM_BareSimdjsonParse)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---- ratios ----------------------------------------------------------------


VELM_BENCH_RATIO("cachedPackage (100 segments) / same number of plain stat calls", "BM_CachedPackage",
                 "BM_PlainStat", 1.5);
VELM_BENCH_RATIO("decodeMapBitmap 2560x1440 / bare PNG decode into RGBA", "BM_DecodeMapBitmap", "BM_BareDecode",
                 1.3);
VELM_BENCH_RATIO("load of 2,000,000 route points / bare simdjson parse of their file", "BM_LoadLongRoute",
                 "BM_BareSimdjsonParse", 1.5);
VELM_BENCH_RATIO("segment store creation / the same decodes one after another", "BM_CreateSegmentStore",
                 "BM_DecodeSegmentsInTurn", velm::bench::Goal::none());

}  // namespace

int main(int argc, char** argv) {
  return velm::bench::runBenchmarks(argc, argv, [](const velm::testing::RecordingReporter& reporter) {
    if (const double store = reporter.seconds("BM_CreateSegmentStore"); store > 0) {
      std::printf("time   segment store creation: %.2f ms per segment (%d segments, Light and Dark %ux%u)\n",
                  store * 1e3 / kSegments, kSegments, kMapWidth, kMapHeight);
    }
  });
}
