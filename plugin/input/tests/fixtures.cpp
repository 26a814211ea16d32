/*
 * Builds the inputs of package tests: generated images, route points, manifests and whole package
 * folders, plus a watcher that reports which files were touched. The data is fixed by the
 * arguments, with no clock or random source, so repeated runs build equal values. Points give the
 * manifest its dates and count, map entries are added to it, and the finished manifest is then
 * written beside the files it names.
 */
#include "fixtures.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "velm/package/codec.h"
#include "velm/package/paths.h"

namespace velm::testing {

Bytes solidPng(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
               std::uint8_t b) {
  PngImage image;
  image.width = width;
  image.height = height;
  // Three samples per pixel; widening `width` first keeps the product out of 32-bit arithmetic.
  image.samples.resize(std::size_t{width} * height * 3);
  for (std::size_t i = 0; i < image.samples.size(); i += 3) {
    image.samples[i] = r;
    image.samples[i + 1] = g;
    image.samples[i + 2] = b;
  }
  return encodePng(image);
}

// Each channel is a sum cut to eight bits, so it wraps at 256. The red sample of the top left
// pixel equals `seed`, so different seeds give different images. With seed 3, the pixel at x = 1,
// y = 2 is (10, 19, 36).
Bytes patternPng(std::uint32_t width, std::uint32_t height, std::uint8_t seed) {
  PngImage image;
  image.width = width;
  image.height = height;
  image.samples.resize(std::size_t{width} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &image.samples[(std::size_t{y} * width + x) * 3];
      p[0] = static_cast<std::uint8_t>(x * 7 + seed);
      p[1] = static_cast<std::uint8_t>(y * 5 + seed * 3);
      p[2] = static_cast<std::uint8_t>((x ^ y) + seed * 11);
    }
  }
  return encodePng(image);
}

Bytes jpegBytes() {
  static const std::uint8_t bytes[] = {
    0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01,
    0x02, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xff, 0xdb, 0x00, 0x43,
    0x00, 0x08, 0x3e, 0x3e, 0x49, 0x3e, 0x49, 0x55, 0x55, 0x55, 0x55, 0x55,
    0x55, 0x64, 0x5d, 0x64, 0x68, 0x68, 0x68, 0x64, 0x64, 0x64, 0x64, 0x68,
    0x68, 0x68, 0x70, 0x70, 0x70, 0x83, 0x83, 0x83, 0x70, 0x70, 0x70, 0x68,
    0x68, 0x70, 0x70, 0x7c, 0x7c, 0x83, 0x83, 0x8f, 0x93, 0x8f, 0x87, 0x87,
    0x83, 0x87, 0x93, 0x93, 0x9b, 0x9b, 0x9b, 0xba, 0xba, 0xb2, 0xb2, 0xd9,
    0xd9, 0xe0, 0xff, 0xff, 0xff, 0xff, 0xc4, 0x00, 0x4c, 0x00, 0x01, 0x01,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x06, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x07, 0x10,
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x11, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff,
    0xc0, 0x00, 0x11, 0x08, 0x00, 0x08, 0x00, 0x08, 0x03, 0x01, 0x22, 0x00,
    0x02, 0x11, 0x00, 0x03, 0x11, 0x00, 0xff, 0xda, 0x00, 0x0c, 0x03, 0x01,
    0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3f, 0x00, 0x8b, 0x00, 0x51, 0x7f,
    0x7f, 0xff, 0xd9,
  };
  return Bytes(std::begin(bytes), std::end(bytes));
}

Date routeStart() {
  return *parseInternetDate("2024-05-01T08:30:00Z");
}

// Twenty points run from 08:30:00 to 08:30:19, and the altitude climbs from 3 to 22. The offset
// moves latitude only, which gives routes of the same timing in another place. A count of zero or
// less gives no points.
std::vector<RoutePoint> makePoints(int count, double latitudeOffset) {
  std::vector<RoutePoint> points;
  for (int i = 0; i < count; ++i) {
    RoutePoint p;
    p.timestamp = routeStart() + std::chrono::seconds(i);
    p.latitude = 52.37 + latitudeOffset + i * 0.0001;
    p.longitude = 4.89 + i * 0.0001;
    p.altitude = 3.0 + i;
    p.horizontalAccuracy = 5;
    points.push_back(p);
  }
  return points;
}

// The map rectangle is the same for every entry and has the ratio 16:9, whatever pixel size is
// passed. The scale is relative to a width of 1280, so 640 pixels give 0.5.
MapBackground mapEntry(std::string filename, std::int64_t width, std::int64_t height,
                       std::optional<std::string> darkFilename) {
  MapBackground m;
  m.filename = std::move(filename);
  m.pixelWidth = width;
  m.pixelHeight = height;
  m.scale = static_cast<double>(width) / 1280.0;
  m.mapRectOriginX = 137000000;
  m.mapRectOriginY = 89000000;
  m.mapRectWidth = 40000;
  m.mapRectHeight = 22500;
  m.darkFilename = std::move(darkFilename);
  return m;
}

Manifest makeManifest(const std::vector<RoutePoint>& points, std::string title) {
  Manifest m;
  m.packageIdentifier = *Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
  m.title = std::move(title);
  m.createdAt = routeStart();
  m.routeStartedAt = routeStart();
  // Without points the route ends where it starts. Twenty points one second apart end 19 seconds
  // after the start, one less than their count.
  m.routeEndedAt = points.empty() ? routeStart() : points.back().timestamp;
  m.durationSeconds = secondsBetween(m.routeStartedAt, m.routeEndedAt);
  m.routePointCount = static_cast<std::int64_t>(points.size());
  return m;
}

void writePackage(const std::filesystem::path& directory, const Manifest& manifest,
                  const std::vector<RoutePoint>& points) {
  std::filesystem::create_directories(directory);
  Expected<std::string> manifestText = encodeManifest(manifest);
  // A failed encoding throws, so a test stops here instead of running on an incomplete package.
  if (!manifestText) throw std::runtime_error(manifestText.error().message);
  writeFile(directory / "manifest.json", *manifestText);
  // An unsafe name is left unwritten so that nothing lands outside `directory`; the manifest still
  // carries the name.
  if (isSafeRelativePath(manifest.routePointsFile)) {
    Expected<std::string> pointsText = encodeRoutePoints(points);
    if (!pointsText) throw std::runtime_error(pointsText.error().message);
    writeFile(directory / manifest.routePointsFile, *pointsText);
  }
}

// Numbers are padded to three digits: 7 gives "map-background-007.png".
std::string segmentName(int k) {
  char name[64];
  std::snprintf(name, sizeof name, "map-background-%03d.png", k);
  return name;
}

std::string segmentDarkName(int k) {
  std::string name = segmentName(k);
  // Cuts the four characters of ".png" before adding the ending, so 7 gives
  // "map-background-007-dark.png".
  return name.substr(0, name.size() - 4) + "-dark.png";
}

// Segment k spans second k - 1 to second k of the route, so neighbours share a boundary. The
// default 20 points cover 19 seconds; further segments lie past the last point. Numbers in
// `broken` outside 1 to `segments` have no effect.
Manifest writeSegmentedPackage(const std::filesystem::path& directory, int segments,
                               std::uint32_t width, std::uint32_t height,
                               const std::vector<int>& broken, int points) {
  const std::vector<RoutePoint> route = makePoints(points);
  Manifest manifest = makeManifest(route);
  std::vector<MapBackground> maps;
  for (int k = 1; k <= segments; ++k) {
    MapBackground m = mapEntry(segmentName(k), width, height, segmentDarkName(k));
    m.startTimestamp = routeStart() + std::chrono::seconds(k - 1);
    m.endTimestamp = routeStart() + std::chrono::seconds(k);
    maps.push_back(m);
    const bool isBroken = std::find(broken.begin(), broken.end(), k) != broken.end();
    // Both images are spoiled, because a segment counts as usable when either its Light or its
    // Dark image decodes. One file holds JPEG data under a PNG name, the other just three bytes.
    if (isBroken) {
      writeFile(directory / m.filename, jpegBytes());
      writeFile(directory / *m.darkFilename, Bytes{1, 2, 3});
    } else {
      writeFile(directory / m.filename, patternPng(width, height, static_cast<std::uint8_t>(k)));
      // The seed is shifted by 100 so that the Dark image differs from the Light one of the same
      // segment.
      writeFile(directory / *m.darkFilename,
                 patternPng(width, height, static_cast<std::uint8_t>(100 + k)));
    }
  }
  // Set before writePackage, which encodes the manifest as it stands. With zero segments the list
  // is present but empty.
  manifest.mapBackgrounds = maps;
  writePackage(directory, manifest, route);
  return manifest;
}

// Events queue up in the kernel from here on, so create the watcher before the accesses to
// observe, and after `directory` exists. The descriptor is non-blocking so that takeAccessedNames
// can drain the queue without waiting.
FileAccessWatcher::FileAccessWatcher(const std::filesystem::path& directory) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("inotify_init1 failed");
  if (::inotify_add_watch(fd_, directory.c_str(), IN_OPEN | IN_ACCESS) < 0) {
    throw std::runtime_error("inotify_add_watch failed");
  }
}

FileAccessWatcher::~FileAccessWatcher() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<std::string> FileAccessWatcher::takeAccessedNames() {
  std::vector<std::string> names;
  // Aligned because the event headers are read in place from this buffer.
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    // An empty queue makes the non-blocking read fail, which is the normal way out of the loop.
    if (n <= 0) break;
    for (ssize_t offset = 0; offset < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      names.emplace_back(event->len ? event->name : "");
      // Records vary in length: `len` counts the name with its zero padding, and is 0 when there
      // is no name. A 16-byte header with `len` 16 moves the offset by 32, to the next header.
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return names;
}

}  // namespace velm::testing
