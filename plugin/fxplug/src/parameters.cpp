/*
 * Holds the table of host parameters and turns the host's answers into the values a frame uses.
 * The table serves both creation and lookup by identifier, and the map popups' entries pair by
 * index with numeric tables of positions, sizes, radii and opacities. readFrameParameters() asks
 * for each value and sends the map popups through mapStyleForPopups(). Defaults are written in the
 * table, in the read fallbacks and in the style lookup, so a changed default has to be changed in
 * all the places that repeat it.
 */
#include "velm/fxplug/parameters.h"

#include "velm/fxplug/selection.h"

namespace velm::fxplug {
namespace {

// The order carries meaning: readFrameParameters() compares the popup value with 1, so "GPX
// Timestamps" here and "Dark" below have to stay second.
constexpr std::array<std::string_view, 2> kRouteTimingEntries{"Clip Duration", "GPX Timestamps"};
constexpr std::array<std::string_view, 2> kMapAppearanceEntries{"Light", "Dark"};
// This list and the three for size, corners and opacity run parallel to kPositions, kSizes,
// kCornerRadii and kOpacities; moving or inserting an entry needs the same change there.
constexpr std::array<std::string_view, 5> kMapPositionEntries{
    "Top Left", "Top Right", "Bottom Left", "Bottom Right", "Center"};
constexpr std::array<std::string_view, 3> kMapSizeEntries{"Small", "Medium", "Large"};
constexpr std::array<std::string_view, 3> kMapCornersEntries{"Square", "Rounded", "Very Rounded"};
constexpr std::array<std::string_view, 4> kMapOpacityEntries{"50%", "75%", "90%", "100%"};

ParameterDefinition definition(ParameterID id, std::string_view name, ParameterKind kind,
                               int flags) {
  ParameterDefinition d;
  d.id = id;
  d.name = name;
  d.kind = kind;
  d.flags = flags;
  return d;
}

ParameterDefinition text(ParameterID id, std::string_view name, std::string_view defaultText,
                         int flags) {
  ParameterDefinition d = definition(id, name, ParameterKind::text, flags);
  d.defaultText = defaultText;
  return d;
}

ParameterDefinition button(ParameterID id, std::string_view name, int flags) {
  return definition(id, name, ParameterKind::pushButton, flags);
}

ParameterDefinition popup(ParameterID id, std::string_view name, int defaultIndex,
                          std::span<const std::string_view> entries, int flags) {
  ParameterDefinition d = definition(id, name, ParameterKind::popup, flags);
  d.defaultIndex = defaultIndex;
  d.entries = entries;
  return d;
}

ParameterDefinition toggle(ParameterID id, std::string_view name, bool on, int flags) {
  ParameterDefinition d = definition(id, name, ParameterKind::toggle, flags);
  d.defaultOn = on;
  return d;
}

// The value may reach a day either way (24 * 3600 = 86400 seconds), while the slider covers just
// 30 seconds on each side of zero.
ParameterDefinition timingOffset() {
  ParameterDefinition d = definition(kTimingOffset, "Timing Offset (seconds)",
                                     ParameterKind::floatSlider, kParameterFlagNone);
  d.defaultValue = 0;
  d.minimum = -86400;
  d.maximum = 86400;
  d.sliderMinimum = -30;
  d.sliderMaximum = 30;
  d.delta = 0.1;
  return d;
}

constexpr int kNotAnimatable = kParameterFlagNotAnimatable;
constexpr int kHiddenText = kParameterFlagNotAnimatable | kParameterFlagHidden;
constexpr int kStatusText = kParameterFlagNotAnimatable | kParameterFlagDisabled;

// Built once on first use and kept until the process ends, so pointers and spans into it stay
// valid. The array size is fixed: with a row too few it still compiles and ends in a blank
// definition with identifier 0.
const std::array<ParameterDefinition, 16>& definitions() {
  static const std::array<ParameterDefinition, 16> table{
      text(kSavedRoutePackageSelection, "Saved Route Package Selection", "", kHiddenText),
      button(kChooseRoutePackage, "Choose or Replace Route Package\u2026", kNotAnimatable),
      button(kClearRoutePackage, "Clear Route Package", kNotAnimatable),
      text(kRoutePackageStatus, "Route Package", kNoPackageSelectedText, kStatusText),
      popup(kRouteTiming, "Route Timing", 0, kRouteTimingEntries, kNotAnimatable),
      timingOffset(),
      text(kTimingStatus, "Timing Status", kNoPackageVideoTimingText, kStatusText),
      toggle(kShowCurrentPosition, "Show Current Position", true, kParameterFlagNone),
      toggle(kShowStartAndEndMarkers, "Show Start and End Markers", true, kParameterFlagNone),
      toggle(kMapBackground, "Map Background", true, kNotAnimatable),
      popup(kMapAppearance, "Map Appearance", 0, kMapAppearanceEntries, kNotAnimatable),
      popup(kMapPosition, "Map Position", 1, kMapPositionEntries, kParameterFlagNone),
      popup(kMapSize, "Map Size", 1, kMapSizeEntries, kParameterFlagNone),
      popup(kMapCorners, "Map Corners", 1, kMapCornersEntries, kParameterFlagNone),
      popup(kMapOpacity, "Map Opacity", 2, kMapOpacityEntries, kParameterFlagNone),
      text(kMapStatus, "Map Status", kInitialMapStatusText, kStatusText),
  };
  return table;
}

struct Centre {
  double x, y;
};
// Centres in the order of kMapPositionEntries. The second number grows downwards: "Top Left" has
// 0.25 and "Bottom Left" 0.75.
constexpr std::array<Centre, 5> kPositions{{{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75},
                                            {0.75, 0.75}, {0.5, 0.5}}};
constexpr std::array<double, 3> kSizes{0.28, 0.42, 0.62};
constexpr std::array<double, 3> kCornerRadii{0, 0.06, 0.16};
constexpr std::array<double, 4> kOpacities{0.5, 0.75, 0.9, 1.0};

template <class T, std::size_t N>
const T& entryOrDefault(const std::array<T, N>& table, int index, int defaultIndex) {
  // For the five positions, -1 and 5 both give the default entry 1, "Top Right". The default index
  // itself is not checked and has to lie inside the table.
  if (index < 0 || static_cast<std::size_t>(index) >= N) return table[defaultIndex];
  return table[static_cast<std::size_t>(index)];
}

}  // namespace

std::span<const ParameterDefinition> parameterDefinitions() { return definitions(); }

// The pointer leads into the static table, so the caller neither frees it nor has to copy the
// definition.
const ParameterDefinition* parameterDefinition(ParameterID id) {
  for (const auto& d : definitions()) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

std::vector<Property> pluginProperties() {
  auto boolean = [](bool b) { return PropertyValue{PropertyValue::Kind::boolean, b, 0}; };
  return {
      {"ChangesOutputSize", boolean(false)},
      {"MayRemapTime", boolean(false)},
      {"NeedsFullBuffer", boolean(true)},
      {"PixelTransformSupport", PropertyValue{PropertyValue::Kind::integer, false, 6}},
      {"VariesWhenParamsAreStatic", boolean(false)},
  };
}

VelmRouteOverlayMapStyle mapStyleForPopups(int position, int size, int corners, int opacity) {
  const Centre centre = entryOrDefault(kPositions, position, 1);
  const double fraction = entryOrDefault(kSizes, size, 1);
  VelmRouteOverlayMapStyle style;
  style.centerX = centre.x;
  style.centerY = centre.y;
  // One popup sets both fractions: "Large" (index 2) gives 0.62 for the width and 0.62 for the
  // height.
  style.widthFraction = fraction;
  style.heightFraction = fraction;
  style.cornerRadiusFraction = entryOrDefault(kCornerRadii, corners, 1);
  style.opacity = entryOrDefault(kOpacities, opacity, 2);
  return style;
}

// Each value falls back on its own, so one failed read does not disturb the others. The fallbacks
// repeat the defaults of the parameter table.
FrameParameters readFrameParameters(APIManager* manager, HostTime time) {
  ParameterRetrievalAPI* retrieval =
      manager ? manager->api<ParameterRetrievalAPI>() : nullptr;
  auto boolean = [&](ParameterID id, bool fallback) {
    if (!retrieval) return fallback;
    return retrieval->getBoolValue(id, time).value_or(fallback);
  };
  auto integer = [&](ParameterID id, int fallback) {
    if (!retrieval) return fallback;
    return retrieval->getIntValue(id, time).value_or(fallback);
  };
  FrameParameters p;
  if (retrieval) {
    // Unlike the other reads this one takes no time, so the selection does not depend on the
    // frame. A failed read leaves the text empty, which means no package.
    if (auto text = retrieval->getStringParameterValue(kSavedRoutePackageSelection)) {
      p.packageSelection = trimmedSelectionText(*text);
    }
  }
  p.showsCurrentPosition = boolean(kShowCurrentPosition, true);
  p.showsMarkers = boolean(kShowStartAndEndMarkers, true);
  // An index other than 1, even one outside the popup, means clip duration.
  p.usesGPXTimestamps = integer(kRouteTiming, 0) == 1;
  // The number is passed on as the host gives it; the limits in the table are not applied here.
  p.timingOffsetSeconds =
      retrieval ? retrieval->getFloatValue(kTimingOffset, time).value_or(0.0) : 0.0;
  p.showsMapBackground = boolean(kMapBackground, true);
  p.mapStyle = mapStyleForPopups(integer(kMapPosition, 1), integer(kMapSize, 1),
                                 integer(kMapCorners, 1), integer(kMapOpacity, 2));
  p.prefersDarkMap = integer(kMapAppearance, 0) == 1;
  return p;
}

}  // namespace velm::fxplug
