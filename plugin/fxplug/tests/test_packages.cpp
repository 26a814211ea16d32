/*
 * Builds sample route packages in memory and writes them to disk. samplePackage generates a
 * winding track, fills in the manifest and, when asked, adds one overall map and a row of map
 * segments. Each map gets its rectangle from mapCovering, which projects route points onto a flat
 * square world, and its pixels from patternPNG. The images are stored by file name and the
 * manifest's map entries refer to them by the same names, so both must be changed together.
 */
#include "test_packages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>

#include "velm/package/writer.h"
#include "velm/testing/png.h"

namespace velm::fxplug::testing {
namespace {

// Longitude -180 gives 0, 0 gives the middle at 134217728, and 180 gives the full width.
double mapX(double longitude) { return (longitude + 180) / 360 * 268435456.0; }
double mapY(double latitude) {
  // Mercator projection with y growing southwards: latitude 0 gives 134217728 and northern
  // latitudes give less. The formula diverges at the poles, so latitudes must stay short of 90
  // degrees.
  const double angle = latitude * std::numbers::pi / 180;
  return (1 - std::log(std::tan(angle) + 1 / std::cos(angle)) / std::numbers::pi) * 0.5 *
         268435456.0;
}

// Both indices are inclusive and must lie within `points`, with `first` not above `last`.
MapBackground mapCovering(const std::vector<RoutePoint>& points, std::size_t first,
                          std::size_t last, int width, int height, const std::string& name) {
  // Starting values beyond any projected coordinate, so the first point replaces all four.
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
  for (std::size_t i = first; i <= last; ++i) {
    minX = std::min(minX, mapX(points[i].longitude));
    maxX = std::max(maxX, mapX(points[i].longitude));
    minY = std::min(minY, mapY(points[i].latitude));
    maxY = std::max(maxY, mapY(points[i].latitude));
  }
  // The floor of 100 units keeps the rectangle from collapsing when the range holds a single
  // point; the result is then 130.
  const double span = std::max({maxX - minX, maxY - minY, 100.0}) * 1.3;
  MapBackground map;
  map.filename = name + ".png";
  map.pixelWidth = width;
  map.pixelHeight = height;
  map.scale = 1;
  // The rectangle keeps the image's proportions, with the span on its longer side: 64 x 48 pixels
  // and a span of 130 give 130 x 97.5 units.
  map.mapRectWidth = span * width / std::max(width, height);
  map.mapRectHeight = span * height / std::max(width, height);
  map.mapRectOriginX = (minX + maxX) / 2 - map.mapRectWidth / 2;
  map.mapRectOriginY = (minY + maxY) / 2 - map.mapRectHeight / 2;
  return map;
}

}  // namespace

Bytes patternPNG(int width, int height, std::uint8_t seed, bool translucent) {
  velm::testing::PngImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  // PNG colour type 6 is RGB with alpha, hence the four samples per pixel below.
  image.colorType = 6;
  image.samples.resize(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &image.samples[(static_cast<std::size_t>(y) * width + x) * 4];
      // Runs from 0 to 255 across the image; the lower bound of 1 avoids dividing by zero when it
      // is one pixel wide.
      p[0] = static_cast<std::uint8_t>(x * 255 / std::max(width - 1, 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / std::max(height - 1, 1));
      // Wraps at 256, so seed 200 with x ^ y = 100 gives 44. Different seeds make images of equal
      // size distinguishable.
      p[2] = static_cast<std::uint8_t>(seed + (x ^ y));
      // Translucent alpha runs from 160 to 255, so no pixel is fully transparent.
      p[3] = translucent ? static_cast<std::uint8_t>(160 + (x + y) % 96) : 255;
    }
  }
  return velm::testing::encodePng(image);
}

VelmRoutePackage samplePackage(const SamplePackageOptions& options) {
  VelmRoutePackage package;
  Manifest& m = package.manifest;
  // New on each call, so packages made from equal options still differ here.
  m.packageIdentifier = Uuid::random();
  m.title = options.title;
  m.createdAt = kRouteStart;
  m.routeStartedAt = kRouteStart;
  // The fixed seed repeats the same track on each call. Latitude draws before longitude, so
  // reordering those draws would move the points.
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
  // There is one gap fewer than points: 40 points 15 s apart span 39 x 15 = 585 s.
  const double span = options.pointCount > 0 ? (options.pointCount - 1) * options.secondsBetweenPoints : 0;
  m.durationSeconds = options.durationSeconds >= 0 ? options.durationSeconds : span;
  // Follows the points even when durationSeconds is overridden, so a test can make the two
  // disagree.
  m.routeEndedAt = addingSeconds(kRouteStart, span);
  m.routePointCount = options.pointCount;
  m.videoReferences = options.videoReferences;
  m.primaryVideoReferenceIndex = options.primaryVideoReferenceIndex;
  // Without points, size() - 1 would wrap round to a huge index.
  if (options.mapSize && options.pointCount > 0) {
    auto [w, h] = *options.mapSize;
    MapBackground map = mapCovering(package.routePoints, 0, package.routePoints.size() - 1, w, h,
                                    "map-background");
    package.mapBackgroundDataByFilename[map.filename] =
        patternPNG(w, h, 10, options.translucentMaps);
    package.mapBackgroundData = package.mapBackgroundDataByFilename[map.filename];
    // The dark image shares the light one's rectangle and size; only its pixels differ.
    if (options.darkMap) {
      map.darkFilename = "map-background-dark.png";
      package.mapBackgroundDataByFilename[*map.darkFilename] =
          patternPNG(w, h, 200, options.translucentMaps);
    }
    // Stored only after darkFilename is set, because the manifest receives a copy.
    m.mapBackground = map;
  }
  if (options.segmentCount > 0 && options.pointCount > 0) {
    std::vector<MapBackground> segments;
    const int w = options.mapSize ? options.mapSize->first : 64;
    const int h = options.mapSize ? options.mapSize->second : 48;
    for (int s = 0; s < options.segmentCount; ++s) {
      // Neighbouring segments share their boundary point. With 40 points and 20 per segment they
      // cover 0 to 20 and 20 to 39; a third would be clamped to point 39 alone.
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
      // Segments get a dark image whatever darkMap says.
      seg.darkFilename = "map-segment-" + std::to_string(s + 1) + "-dark.png";
      package.mapBackgroundDataByFilename[seg.filename] =
          patternPNG(w, h, static_cast<std::uint8_t>(30 * s), options.translucentMaps);
      package.mapBackgroundDataByFilename[*seg.darkFilename] =
          patternPNG(w, h, static_cast<std::uint8_t>(30 * s + 100),
                     options.translucentMaps);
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
