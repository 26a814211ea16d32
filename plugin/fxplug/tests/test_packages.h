#pragma once
// Route packages for the tests of the generator and its hosts, written into
// temporary folders.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "velm/package/records.h"
#include "velm/testing/temp_folder.h"

namespace velm::fxplug::testing {

using velm::testing::TempFolder;

struct SamplePackageOptions {
  std::string title = "Morning Walk";
  int pointCount = 40;
  double secondsBetweenPoints = 15;
  // A single map of this pixel size (Light, and Dark when darkMap).
  std::optional<std::pair<int, int>> mapSize;
  bool darkMap = false;
  // Map pixels partly transparent instead of opaque.
  bool translucentMaps = false;
  // Map segments of this pixel size, each covering `pointsPerSegment` points.
  int segmentCount = 0;
  int pointsPerSegment = 20;
  std::vector<VideoReference> videoReferences;
  std::optional<std::int64_t> primaryVideoReferenceIndex;
  double durationSeconds = -1;  // < 0: from the points
};

VelmRoutePackage samplePackage(const SamplePackageOptions& options);

// Writes the package as "{name}.velmroute" inside `folder`; aborts the test
// program when writing fails.
std::filesystem::path writeSamplePackage(const std::filesystem::path& folder,
                                         const std::string& name,
                                         const SamplePackageOptions& options);

// An 8-bit RGBA PNG of a smooth pattern, opaque unless `translucent`.
Bytes patternPNG(int width, int height, std::uint8_t seed, bool translucent = false);

inline const Date kRouteStart = Date(std::chrono::seconds(1714552200));  // 2024-05-01T08:30:00Z

}  // namespace velm::fxplug::testing
