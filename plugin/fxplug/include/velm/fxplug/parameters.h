#pragma once
// The generator's face towards the host: its properties, its sixteen
// parameters (identifiers fixed by saved projects), how a frame reads them
// back with a fallback for every value the host cannot deliver, and how the
// map popups become a map style.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velm/fxplug/host.h"
#include "velm/render/plan.h"

namespace velm::fxplug {

enum ParameterIdentifier : ParameterID {
  kSavedRoutePackageSelection = 1,
  kShowCurrentPosition = 2,
  kShowStartAndEndMarkers = 3,
  kRouteTiming = 4,
  kMapBackground = 5,
  kMapPosition = 6,
  kMapSize = 7,
  kMapCorners = 8,
  kMapOpacity = 9,
  kMapStatus = 10,
  kChooseRoutePackage = 11,
  kClearRoutePackage = 12,
  kRoutePackageStatus = 13,
  kTimingOffset = 14,
  kTimingStatus = 15,
  kMapAppearance = 16,
};

enum class ParameterKind { text, pushButton, popup, floatSlider, toggle };

struct ParameterDefinition {
  ParameterID id = 0;
  std::string_view name;
  ParameterKind kind = ParameterKind::text;
  int flags = 0;
  std::string_view defaultText;  // text
  int defaultIndex = 0;          // popup
  bool defaultOn = false;        // toggle
  double defaultValue = 0;       // float slider
  double minimum = 0;
  double maximum = 0;
  double sliderMinimum = 0;
  double sliderMaximum = 0;
  double delta = 0;
  std::span<const std::string_view> entries;  // popup
};

// The sixteen parameters in creation order, which is inspector order.
std::span<const ParameterDefinition> parameterDefinitions();
// The definition with that identifier, or nullptr.
const ParameterDefinition* parameterDefinition(ParameterID id);

inline constexpr std::string_view kNoPackageSelectedText = "No route package selected";
inline constexpr std::string_view kNoPackageVideoTimingText = "No package video timing";
inline constexpr std::string_view kInitialMapStatusText = "Select an Velm route package";

// The properties declared to the host, in this order.
std::vector<Property> pluginProperties();

// What a frame reads.
struct FrameParameters {
  std::string packageSelection;
  bool showsCurrentPosition = true;
  bool showsMarkers = true;
  bool usesGPXTimestamps = false;
  double timingOffsetSeconds = 0;
  bool showsMapBackground = true;
  VelmRouteOverlayMapStyle mapStyle = VelmRouteOverlayMapStyle::defaultMapStyle();
  bool prefersDarkMap = false;

  bool operator==(const FrameParameters&) const = default;
};

// The parameters at `time`, each read falling back to its default when the
// manager is gone, the retrieval service is missing or the read fails. The
// selection text comes back trimmed of white space and line breaks.
FrameParameters readFrameParameters(APIManager* manager, HostTime time);

// The map popups (Position, Size, Corners, Opacity) as a map style; a value
// outside a popup's entries takes the value of that popup's default entry.
VelmRouteOverlayMapStyle mapStyleForPopups(int position, int size, int corners, int opacity);

}  // namespace velm::fxplug
