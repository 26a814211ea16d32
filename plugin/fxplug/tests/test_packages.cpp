#include "test_packages.h"

#include <spng.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>

#include "velm/package/writer.h"

namespace velm::fxplug::testing {
namespace {

double mapX(double longitude) { return (longitude + 180) / 360 * 268435456.0; }
double mapY(double latitude) {
  const double angle = latitude * std::numbers::pi / 180;
  return (1 - std::log(std::tan(angle) + 1 / std::cos(angle)) / std::numbers::pi) * 0.5 *
         268435456.0;
}

MapBackground mapCovering(const std::vector<RoutePoint>& points, std::size_t first,
                          std::size_t last, int width, int height, const std::string& name) {
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
  for (std::size_t i = first; i <= last; ++i) {
    minX = std::min(minX, mapX(points[i].longitude));
    maxX = std::max(maxX, mapX(points[i].longitude));
    minY = std::min(minY, mapY(points[i].latitude));
    maxY = std::max(maxY, mapY(points[i].latitude));
  }
  const double span = std::max({maxX - minX, maxY - minY, 100.0}) * 1.3;
  MapBackground map;
  map.filename = name + ".png";
  map.pixelWidth = width;
  map.pixelHeight = height;
  map.scale = 1;
  map.mapRectWidth = span * width / std::max(width, height);
  map.mapRectHeight = span * height / std::max(width, height);
  map.mapRectOriginX = (minX + maxX) / 2 - map.mapRectWidth / 2;
  map.mapRectOriginY = (minY + maxY) / 2 - map.mapRectHeight / 2;
  return map;
}

}  // namespace

TempFolder::TempFolder() {
  static std::atomic<int> counter{0};
  path_ = std::filesystem::temp_directory_path() /
          ("velm-fxplug-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

Bytes patternPNG(int width, int height, std::uint8_t seed) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 255 / std::max(width - 1, 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / std::max(height - 1, 1));
      p[2] = static_cast<std::uint8_t>(seed + (x ^ y));
      p[3] = 255;
    }
  }
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr header{};
  header.width = static_cast<std::uint32_t>(width);
  header.height = static_cast<std::uint32_t>(height);
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  int rc = spng_set_ihdr(ctx, &header);
  if (!rc) {
    rc = spng_encode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  }
  if (rc) {
    std::fprintf(stderr, "PNG encoding failed: %s\n", spng_strerror(rc));
    std::abort();
  }
  std::size_t size = 0;
  int error = 0;
  auto* buffer = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx, &size, &error));
  spng_ctx_free(ctx);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

VelmRoutePackage samplePackage(const SamplePackageOptions& options) {
  VelmRoutePackage package;
  Manifest& m = package.manifest;
  m.packageIdentifier = Uuid::random();
  m.title = options.title;
  m.createdAt = kRouteStart;
  m.routeStartedAt = kRouteStart;
  std::mt19937 random(7);
  std::uniform_real_distribution<double> wobble(-0.00005, 0.00005);
  for (int i = 0; i < options.pointCount; ++i) {
    RoutePoint p;
    p.timestamp = addingSeconds(kRouteStart, i * options.secondsBetweenPoints);
    const double a = i * 0.15;
    p.latitude = 52.52 + 0.002 * std::sin(a) + i * 0.00004 + wobble(random);
    p.longitude = 13.405 + 0.003 * std::cos(a * 0.7) + i * 0.00006 + wobble(random);
    p.horizontalAccuracy = 5;
    package.routePoints.push_back(p);
  }
  const double span = options.pointCount > 0 ? (options.pointCount - 1) * options.secondsBetweenPoints : 0;
  m.durationSeconds = options.durationSeconds >= 0 ? options.durationSeconds : span;
  m.routeEndedAt = addingSeconds(kRouteStart, span);
  m.routePointCount = options.pointCount;
  m.videoReferences = options.videoReferences;
  m.primaryVideoReferenceIndex = options.primaryVideoReferenceIndex;
  if (options.mapSize && options.pointCount > 0) {
    auto [w, h] = *options.mapSize;
    MapBackground map = mapCovering(package.routePoints, 0, package.routePoints.size() - 1, w, h,
                                    "map-background");
    package.mapBackgroundDataByFilename[map.filename] = patternPNG(w, h, 10);
    package.mapBackgroundData = package.mapBackgroundDataByFilename[map.filename];
    if (options.darkMap) {
      map.darkFilename = "map-background-dark.png";
      package.mapBackgroundDataByFilename[*map.darkFilename] = patternPNG(w, h, 200);
    }
    m.mapBackground = map;
  }
  if (options.segmentCount > 0 && options.pointCount > 0) {
    std::vector<MapBackground> segments;
    const int w = options.mapSize ? options.mapSize->first : 64;
    const int h = options.mapSize ? options.mapSize->second : 48;
    for (int s = 0; s < options.segmentCount; ++s) {
      const std::size_t first = std::min<std::size_t>(s * options.pointsPerSegment,
                                                      package.routePoints.size() - 1);
      const std::size_t last = std::min<std::size_t>(first + options.pointsPerSegment,
                                                     package.routePoints.size() - 1);
      MapBackground seg = mapCovering(package.routePoints, first, last, w, h,
                                      "map-segment-" + std::to_string(s + 1));
      seg.firstRoutePointIndex = static_cast<std::int64_t>(first);
      seg.lastRoutePointIndex = static_cast<std::int64_t>(last);
      seg.startTimestamp = package.routePoints[first].timestamp;
      seg.endTimestamp = package.routePoints[last].timestamp;
      seg.darkFilename = "map-segment-" + std::to_string(s + 1) + "-dark.png";
      package.mapBackgroundDataByFilename[seg.filename] =
          patternPNG(w, h, static_cast<std::uint8_t>(30 * s));
      package.mapBackgroundDataByFilename[*seg.darkFilename] =
          patternPNG(w, h, static_cast<std::uint8_t>(30 * s + 100));
      segments.push_back(seg);
    }
    m.mapBackgrounds = segments;
  }
  return package;
}

std::filesystem::path writeSamplePackage(const std::filesystem::path& folder,
                                         const std::string& name,
                                         const SamplePackageOptions& options) {
  const auto location = folder / (name + ".velmroute");
  auto written = writeRoutePackage(location, samplePackage(options));
  if (!written) {
    std::fprintf(stderr, "writing the test package failed: %s\n", written.error().message.c_str());
    std::abort();
  }
  return location;
}

}  // namespace velm::fxplug::testing
