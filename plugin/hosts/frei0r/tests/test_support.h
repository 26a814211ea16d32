#pragma once
// What the frei0r tests share: a route package written into a temporary
// folder, the generator's own frame through the memory host (the reference
// every host must match), the frei0r texts of the same settings, and (from
// velm::testing) running the real host programs.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "velm/testing/files.h"
#include "velm/testing/programs.h"
#include "velm/testing/temp_folder.h"

namespace velm::frei0r::testing {

using velm::testing::findProgram;
using velm::testing::readFile;
using velm::testing::run;
using velm::testing::RunResult;
using velm::testing::TempFolder;
using velm::testing::underCI;

enum class MapKind { none, single, segmented };

// A walk of 40 points 15 s apart (585 s), one video reference 4 s into the
// route, with maps of the given kind (Light and Dark); written as
// "{name}.velmroute" inside `folder`.
std::filesystem::path writeTestPackage(const std::filesystem::path& folder,
                                       const std::string& name, MapKind maps);

// The generator's settings a test renders with, in the generator's units.
struct OverlaySettings {
  std::string selection;
  bool gpxTimestamps = false;
  double timingOffset = 0;
  double clipStart = 0;
  double clipDuration = 0;  // 0: none
  bool showsCurrentPosition = true;
  bool showsMarkers = true;
  bool showsMap = true;
  bool darkMap = false;
  int mapPosition = 1;
  int mapSize = 1;
  int mapCorners = 1;
  int mapOpacity = 2;
};

// The frei0r parameter values of `settings`, in index order, as text; bools
// as `yes` / `no`.
std::vector<std::string> frei0rTexts(const OverlaySettings& settings, const std::string& timeUnit,
                                     const std::string& yes, const std::string& no);

using Frame = std::vector<std::uint8_t>;

// The frame the generator draws at host time `seconds` through the memory
// host, RGBA in straight alpha, rows top to bottom.
Frame referenceFrame(const OverlaySettings& settings, double seconds, int width, int height);

// A frame of the expected size with at least one visible pixel, so a
// comparison of two empty frames cannot pass for a real one.
bool hasVisiblePixels(const Frame& frame);
// Where two frames first differ, for failure messages.
std::string firstDifference(const Frame& actual, const Frame& expected, int width);

std::vector<Frame> splitFrames(const std::string& bytes, int width, int height);

}  // namespace velm::frei0r::testing
