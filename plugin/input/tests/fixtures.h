#pragma once
// Small route packages and PNG images built in temporary folders (the
// folders, files and PNG encoding come from velm::testing).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "velm/package/records.h"
#include "velm/testing/files.h"
#include "velm/testing/png.h"
#include "velm/testing/temp_folder.h"

namespace velm::testing {

// An opaque RGB image of one colour.
Bytes solidPng(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
               std::uint8_t b);
// An opaque RGB image whose pixels differ (so different images differ).
Bytes patternPng(std::uint32_t width, std::uint32_t height, std::uint8_t seed);

// A tiny JPEG image (8 × 8 pixels).
Bytes jpegBytes();

// `count` points one second apart from 2024-05-01T08:30:00Z.
std::vector<RoutePoint> makePoints(int count, double latitudeOffset = 0);
Date routeStart();

MapBackground mapEntry(std::string filename, std::int64_t width, std::int64_t height,
                       std::optional<std::string> darkFilename = std::nullopt);

// A valid manifest for `points` without maps.
Manifest makeManifest(const std::vector<RoutePoint>& points, std::string title = "Morning Walk");

// Writes "manifest.json" and the route points file (whatever the manifest's
// count says; the route points file name is written only when safe).
void writePackage(const std::filesystem::path& directory, const Manifest& manifest,
                  const std::vector<RoutePoint>& points);

// A package with `segments` map segments of width × height pixels, each with
// its Light and Dark image ("map-background-%03d.png", "...-dark.png"); the
// segments whose number (1-based) is in `broken` get files that do not
// decode. Returns the manifest written.
Manifest writeSegmentedPackage(const std::filesystem::path& directory, int segments,
                               std::uint32_t width, std::uint32_t height,
                               const std::vector<int>& broken = {}, int points = 20);

std::string segmentName(int k);
std::string segmentDarkName(int k);

// Counts opens and reads of the files directly inside one folder, as the
// kernel reports them (inotify), whoever does them and whatever the
// permissions.
class FileAccessWatcher {
 public:
  explicit FileAccessWatcher(const std::filesystem::path& directory);
  ~FileAccessWatcher();
  FileAccessWatcher(const FileAccessWatcher&) = delete;
  FileAccessWatcher& operator=(const FileAccessWatcher&) = delete;
  // The names of the files opened or read since the last call, one per
  // event ("" for the folder itself).
  std::vector<std::string> takeAccessedNames();

 private:
  int fd_ = -1;
};

}  // namespace velm::testing
