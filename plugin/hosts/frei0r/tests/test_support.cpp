/*
 * Provides the packages, parameter texts and reference frames against which the module is tested.
 * One OverlaySettings value can take two ways: frei0rTexts turns it into the texts a host would
 * set, and referenceFrame puts the same values into a memory host and lets the plugin draw without
 * frei0r. The frames from both ways can then be compared byte by byte, with firstDifference to
 * describe a mismatch.
 */
#include "test_support.h"

#include <algorithm>
#include <locale>
#include <memory>
#include <sstream>

#include "test_packages.h"
#include "velm/memory/memory_host.h"
#include "velm/fxplug/plugin.h"
#include "velm/render/surface.h"

namespace velm::frei0r::testing {
namespace {

using namespace velm::fxplug;

}  // namespace

// Writes a package of 40 points, 15 seconds apart, so 585 seconds lie between the first and the
// last. The segmented kind divides the same 40 points into two segments of 20. For MapKind::none
// the map options keep their defaults.
std::filesystem::path writeTestPackage(const std::filesystem::path& folder,
                                       const std::string& name, MapKind maps) {
  fxplug::testing::SamplePackageOptions options;
  options.title = name;
  options.pointCount = 40;
  options.secondsBetweenPoints = 15;
  options.translucentMaps = true;
  if (maps == MapKind::single) {
    options.mapSize = std::pair{96, 72};
    options.darkMap = true;
  } else if (maps == MapKind::segmented) {
    options.segmentCount = 2;
    options.pointsPerSegment = 20;
  }
  VideoReference video;
  video.kind = "localVideo";
  video.displayName = "walk.mov";
  video.offsetSeconds = 4;
  options.videoReferences = {video};
  return fxplug::testing::writeSamplePackage(folder, name, options);
}

// The order of the returned texts is the module's parameter order, as setAll uses the position as
// the index. The popup fields index the arrays directly, so mapPosition must be 0 to 4, mapSize
// and mapCorners 0 to 2, and mapOpacity 0 to 3.
std::vector<std::string> frei0rTexts(const OverlaySettings& s, const std::string& timeUnit,
                                     const std::string& yes, const std::string& no) {
  static const char* const kPositions[] = {"Top Left", "Top Right", "Bottom Left",
                                           "Bottom Right", "Center"};
  static const char* const kSizes[] = {"Small", "Medium", "Large"};
  static const char* const kCorners[] = {"Square", "Rounded", "Very Rounded"};
  static const char* const kOpacities[] = {"50%", "75%", "90%", "100%"};
  auto number = [](double value) {
    std::ostringstream out;
    // The classic locale keeps the point as decimal sign whatever the global locale is, and 17
    // digits are enough to read back the same double.
    out.imbue(std::locale::classic());
    out.precision(17);
    out << value;
    return out.str();
  };
  return {s.selection,
          timeUnit,
          s.gpxTimestamps ? "GPX Timestamps" : "Clip Duration",
          number(s.timingOffset),
          number(s.clipStart),
          number(s.clipDuration),
          s.showsCurrentPosition ? yes : no,
          s.showsMarkers ? yes : no,
          s.showsMap ? yes : no,
          s.darkMap ? "Dark" : "Light",
          kPositions[s.mapPosition],
          kSizes[s.mapSize],
          kCorners[s.mapCorners],
          kOpacities[s.mapOpacity]};
}

// Any step that fails returns an empty frame, which cannot equal a full one, so a failure shows up
// in the comparison.
Frame referenceFrame(const OverlaySettings& s, double seconds, int width, int height) {
  auto host = std::make_shared<MemoryHost>();
  auto plugin = VelmWalkRouteOverlayPlugin::create(host);
  (void)plugin->addParameters();  // always succeeds
  const bool set = host->setText(kSavedRoutePackageSelection, s.selection) &&
                   host->setPopup(kRouteTiming, s.gpxTimestamps ? 1 : 0) &&
                   host->setFloat(kTimingOffset, s.timingOffset) &&
                   host->setToggle(kShowCurrentPosition, s.showsCurrentPosition) &&
                   host->setToggle(kShowStartAndEndMarkers, s.showsMarkers) &&
                   host->setToggle(kMapBackground, s.showsMap) &&
                   host->setPopup(kMapAppearance, s.darkMap ? 1 : 0) &&
                   host->setPopup(kMapPosition, s.mapPosition) && host->setPopup(kMapSize, s.mapSize) &&
                   host->setPopup(kMapCorners, s.mapCorners) && host->setPopup(kMapOpacity, s.mapOpacity);
  if (!set) return {};
  // Clip start and duration belong to the host's clip here, while the module receives them as
  // parameters.
  host->setClip(s.clipStart, s.clipDuration);

  // The fill differs from the 0xCD of the module's buffer, so a pixel that neither side writes
  // still counts as a difference.
  Frame frame(static_cast<std::size_t>(width) * height * 4, 0xAB);
  std::string state;
  // The state is taken for this time first, then handed to the render call with the same time.
  if (!plugin->pluginState(&state, HostTime{seconds}, 0)) return {};
  // The surface draws straight into the frame's memory, with rows of width * 4 bytes and no
  // padding.
  MemorySurface surface(frame.data(), width, height, static_cast<std::size_t>(width) * 4,
                        kSurfaceCodeRGBA);
  RenderImage image;
  image.ioSurface = &surface;
  image.imageOrigin = ImageOrigin::topLeft;
  image.imagePixelBounds = {0, 0, width, height};
  image.alpha = SurfaceAlpha::straight;
  if (!plugin->renderDestinationImage(image, &state, HostTime{seconds})) return {};
  return frame;
}

bool hasVisiblePixels(const Frame& frame) {
  // Looks at alpha only, the bytes 3, 7, 11 and so on; colour under zero alpha does not count.
  for (std::size_t i = 3; i < frame.size(); i += 4) {
    if (frame[i] != 0) return true;
  }
  return false;
}

std::string firstDifference(const Frame& actual, const Frame& expected, int width) {
  if (actual.size() != expected.size()) {
    return "sizes differ: " + std::to_string(actual.size()) + " bytes against " +
           std::to_string(expected.size());
  }
  std::size_t count = 0;
  std::size_t first = actual.size();
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (actual[i] != expected[i]) {
      ++count;
      first = std::min(first, i);
    }
  }
  if (count == 0) return "equal";
  // Four bytes make a pixel: with width 160, byte 1286 lies in pixel 321, which is (1, 2), channel
  // 2.
  const std::size_t pixel = first / 4;
  return std::to_string(count) + " bytes differ; first at pixel (" +
         std::to_string(pixel % width) + ", " + std::to_string(pixel / width) + ") channel " +
         std::to_string(first % 4) + ": " + std::to_string(actual[first]) + " against " +
         std::to_string(expected[first]);
}

std::vector<Frame> splitFrames(const std::string& bytes, int width, int height) {
  const std::size_t size = static_cast<std::size_t>(width) * height * 4;
  std::vector<Frame> frames;
  // Bytes after the last whole frame are dropped: 20 bytes at 2 by 1 pixels give two frames of 8.
  // Width and height must be above zero, as the loop advances by the frame size.
  for (std::size_t at = 0; at + size <= bytes.size(); at += size) {
    frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
  }
  return frames;
}

}  // namespace velm::frei0r::testing
