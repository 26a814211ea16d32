// Writes the route packages that the peak memory measurements of
// scripts/bench load with `velm-overlay check`.
//
// Usage: velm-bench-make-package points COUNT OUTPUT
//        velm-bench-make-package segment-bomb SEGMENTS OUTPUT

#include <cstdio>
#include <cstdlib>
#include <string>

#include "velm/package/writer.h"
#include "velm/testing/png.h"

namespace {

using namespace velm;

// Used for the PNG's sides and for the pixel size the manifest states, so the two agree.
constexpr std::int64_t kBombSide = 8192;

// `count` points one second apart with altitude, accuracy and speed, as a
// long recording gives them.
VelmRoutePackage pointsPackage(std::size_t count) {
  // The count must be at least 1: back() below needs a point, and count - 1 would wrap round at
  // zero. main() refuses 0 and segmentBomb() asks for ten.
  VelmRoutePackage package;
  Manifest& manifest = package.manifest;
  manifest.packageIdentifier = Uuid::random();
  manifest.title = "Long Walk";
  manifest.routeStartedAt = Date(std::chrono::seconds(1714552200));
  manifest.createdAt = manifest.routeStartedAt;
  package.routePoints.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    RoutePoint point;
    point.timestamp = manifest.routeStartedAt + std::chrono::seconds(static_cast<std::int64_t>(i));
    // The first term climbs for 100,000 points and starts again; the second keeps drifting, so
    // later rounds do not repeat the same latitudes. Point 0 is at 47.3 and point 100,000 at
    // 47.3001.
    point.latitude = 47.3 + 1e-6 * static_cast<double>(i % 100000) + 1e-9 * static_cast<double>(i);
    // 7 and 100,000 share no factor, so the longitude takes 100,000 different steps before it
    // repeats. Point 14,286 gives 100,002, which wraps to step 2.
    point.longitude = 8.5 + 1e-6 * static_cast<double>((i * 7) % 100000);
    point.altitude = 400.0 + static_cast<double>(i % 1000) * 0.125;
    point.horizontalAccuracy = 4.5;
    point.speed = 1.25 + static_cast<double>(i % 10) * 0.01;
    package.routePoints.push_back(point);
  }
  // Count, end and duration are derived from the points so that the manifest matches them. Ten
  // points one second apart span 9 seconds, not 10.
  manifest.routePointCount = static_cast<std::int64_t>(count);
  manifest.routeEndedAt = package.routePoints.back().timestamp;
  manifest.durationSeconds = static_cast<double>(count - 1);
  return package;
}

// Ten points, and `segments` map segments that all name one small PNG which
// decodes to 8192 × 8192 pixels (256 MiB).
VelmRoutePackage segmentBomb(std::size_t segments) {
  // The route is kept tiny so that the images, not the points, dominate the memory measured.
  VelmRoutePackage package = pointsPackage(10);
  testing::PngImage bomb;
  bomb.width = bomb.height = kBombSide;
  // Colour type 0 is greyscale in PNG: one sample per pixel, 67,108,864 in all. They are all
  // equal, which is why the encoded file stays small.
  bomb.colorType = 0;
  bomb.samples.assign(static_cast<std::size_t>(kBombSide * kBombSide), 0x80);
  package.mapBackgroundDataByFilename["map.png"] = testing::encodePng(bomb);
  std::vector<MapBackground> maps;
  for (std::size_t k = 0; k < segments; ++k) {
    MapBackground map;
    map.filename = "map.png";
    // The dark variant names the same file, so every segment refers to the image twice.
    map.darkFilename = "map.png";
    map.pixelWidth = map.pixelHeight = kBombSide;
    map.scale = 1;
    // Each segment starts 100 further along than the one before but is 20,000 wide, so neighbours
    // overlap and no two rectangles are equal. Segment 3 starts at 142,000,300.
    map.mapRectOriginX = 142000000.0 + 100.0 * static_cast<double>(k);
    map.mapRectOriginY = 94000000.0;
    map.mapRectWidth = map.mapRectHeight = 20000;
    maps.push_back(map);
  }
  package.manifest.mapBackgrounds = std::move(maps);
  return package;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc > 1 ? argv[1] : "";
  // kind is empty when there are no arguments, so this falls through to the usage text. A lone
  // --help also lands here, as its argc is 2, and is told apart below by stream and exit status.
  if (argc != 4 || (kind != "points" && kind != "segment-bomb")) {
    const bool help = argc == 2 && (kind == "--help" || kind == "-h");
    std::fprintf(help ? stdout : stderr,
                 "Usage: velm-bench-make-package points COUNT OUTPUT\n"
                 "       velm-bench-make-package segment-bomb SEGMENTS OUTPUT\n"
                 "Writes a route package of COUNT route points, or one whose SEGMENTS map\n"
                 "segments all name one PNG that decodes to 8192 x 8192 pixels.\n");
    return help ? 0 : 2;
  }
  char* end = nullptr;
  const unsigned long long count = std::strtoull(argv[2], &end, 10);
  if (*argv[2] == '\0' || *end != '\0' || count == 0) {
    std::fprintf(stderr, "velm-bench-make-package: the count must be a positive number, not '%s'.\n",
                 argv[2]);
    return 2;
  }
  // The same number means route points for one kind and map segments for the other.
  const VelmRoutePackage package =
      kind == "points" ? pointsPackage(count) : segmentBomb(count);
  if (auto written = writeRoutePackage(argv[3], package); !written) {
    std::fprintf(stderr, "velm-bench-make-package: %s\n", written.error().message.c_str());
    return 1;
  }
  return 0;
}
