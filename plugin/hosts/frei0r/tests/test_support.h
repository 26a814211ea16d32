#pragma once
// What the frei0r tests share: a route package written into a temporary
// folder, the generator's own frame through the memory host (the reference
// every host must match), the frei0r texts of the same settings, and running
// the real host programs.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velm::frei0r::testing {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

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

struct RunResult {
  int exitCode = -1;
  std::string standardOutput;
  std::string standardError;
};

// Runs `argv` (no shell) with `environment` added to the test's own.
RunResult run(const std::vector<std::string>& argv,
              const std::map<std::string, std::string>& environment = {});

// The program's path in PATH, or nothing.
std::optional<std::filesystem::path> findProgram(const std::string& name);
// Under CI (CI=true) a missing host program fails the test; elsewhere it is
// skipped.
bool underCI();

std::vector<Frame> splitFrames(const std::string& bytes, int width, int height);
std::string readFile(const std::filesystem::path& path);

}  // namespace velm::frei0r::testing

// Skips the test, or fails it under CI, when `program` is not installed;
// otherwise stores its path in `variable`.
#define VELM_REQUIRE_PROGRAM(variable, program)                                   \
  std::filesystem::path variable;                                                 \
  do {                                                                            \
    auto found = ::velm::frei0r::testing::findProgram(program);                   \
    if (!found) {                                                                 \
      if (::velm::frei0r::testing::underCI()) FAIL() << program " is not installed"; \
      GTEST_SKIP() << program " is not installed";                                \
    }                                                                             \
    variable = *found;                                                            \
  } while (false)
