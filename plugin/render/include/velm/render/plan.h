#pragma once
// The per-frame render plan: a small, drawable description of one overlay
// frame, and its JSON form (carried in the plug-in state between the state and
// render calls of a frame).
//
// Plan coordinates are unit coordinates: with a map background, (0, 0) is the
// north-west corner of the map's rectangle and (1, 1) its south-east corner;
// without one, the route's own bounding square spans 0 ... 1 along its longer
// side, centred on (0.5, 0.5). x grows east, y grows south. Points may lie
// outside 0 ... 1.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velm/input/bitmap.h"
#include "velm/package/expected.h"
#include "velm/package/json.h"

namespace velm {

// 8-bit straight-alpha colour.
struct VelmRouteOverlayColor {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 0;

  // Red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.
  constexpr std::uint32_t packed() const {
    return std::uint32_t{red} | (std::uint32_t{green} << 8) | (std::uint32_t{blue} << 16) |
           (std::uint32_t{alpha} << 24);
  }
  static constexpr VelmRouteOverlayColor unpacked(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  }

  bool operator==(const VelmRouteOverlayColor&) const = default;
};

// Colours and sizes of the drawing; the fractions are fractions of the
// shorter side of the output frame.
struct VelmRouteOverlayStyle {
  VelmRouteOverlayColor routeColor;
  VelmRouteOverlayColor currentPositionColor;
  VelmRouteOverlayColor markerColor;
  double paddingFraction = 0;
  double lineWidthFraction = 0;
  double currentDotRadiusFraction = 0;
  double markerRadiusFraction = 0;

  // The one style every plan carries.
  static constexpr VelmRouteOverlayStyle defaultStyle() {
    return {{33, 151, 243, 230}, {255, 255, 255, 255}, {255, 193, 7, 245}, 0.12, 0.012, 0.022, 0.017};
  }

  bool operator==(const VelmRouteOverlayStyle&) const = default;
};

// Where the map panel sits in the frame and how it looks.
struct VelmRouteOverlayMapStyle {
  double centerX = 0;               // fraction of the frame width
  double centerY = 0;               // fraction of the frame height, 0 = top
  double widthFraction = 0;         // panel box width, fraction of the frame width
  double heightFraction = 0;        // panel box height, fraction of the frame height
  double cornerRadiusFraction = 0;  // fraction of the panel's shorter side
  double opacity = 0;               // multiplier of the map's alpha

  // Top Right, Medium, Rounded, 90 %.
  static constexpr VelmRouteOverlayMapStyle defaultMapStyle() {
    return {0.75, 0.25, 0.42, 0.42, 0.06, 0.9};
  }

  bool operator==(const VelmRouteOverlayMapStyle&) const = default;
};

struct VelmRouteOverlayRenderPlan {
  struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
  };

  // The whole route after the point cap; an empty list draws nothing.
  std::vector<Point> routePoints;
  // The walked part at the plan's route time, ending at the interpolated
  // position.
  std::vector<Point> visibleRoutePoints;
  std::optional<Point> currentPosition;  // absent: dot switched off
  std::optional<Point> startPosition;    // absent: markers switched off
  std::optional<Point> endPosition;      // absent: markers switched off
  VelmRouteOverlayStyle style = VelmRouteOverlayStyle::defaultStyle();
  // The map image under the route when it travels with the plan (null: none).
  // Shared, never copied; the serialised plan of the plug-in state leaves it
  // out and the render step fetches it again by `mapBackgroundFilename`.
  SharedBitmap mapBackground;
  std::optional<std::string> mapBackgroundFilename;
  VelmRouteOverlayMapStyle mapStyle = VelmRouteOverlayMapStyle::defaultMapStyle();

  // A frame with nothing drawn.
  static VelmRouteOverlayRenderPlan emptyPlan() { return {}; }

  // Field by field; the map images by their pixels.
  bool operator==(const VelmRouteOverlayRenderPlan& other) const;
};

// JSON form: keys are the field names; absent optionals are left out on
// writing and may be absent or null on reading; every other key is required.
// Colour channels and bitmap sizes are integers, `rgbaPixels` an array of
// integers 0 ... 255. Writing fails only for a number that is not finite.
json::Value renderPlanJSON(const VelmRouteOverlayRenderPlan& plan);
Expected<VelmRouteOverlayRenderPlan> renderPlanFromJSON(const json::Value& value,
                                                        std::string_view path = {});

// The same written straight into a streaming writer (keys in sorted order),
// for the per-frame state blob: no intermediate tree.
void writeRenderPlan(json::Writer& writer, const VelmRouteOverlayRenderPlan& plan);

// Compact text and back.
Expected<std::string> encodeRenderPlan(const VelmRouteOverlayRenderPlan& plan);
Expected<VelmRouteOverlayRenderPlan> decodeRenderPlan(std::string_view text);

// For a record that carries a plan among scalar members (the plug-in's state
// blob): the plan under `key` of the JSON object `text`, read straight from
// the text as decodeRenderPlan reads one, each other member handed to
// `member` (false refuses it). Absent when `key` is missing or the text is
// not one this fast reader takes exactly as the value tree would (an error,
// a key twice, an array or object among the other members, a plan with a
// map image, a refused member): read the text through json::parse then,
// which gives the errors.
using RenderPlanScalarMember = std::function<bool(std::string_view key, const json::Value& value)>;
std::optional<VelmRouteOverlayRenderPlan> decodeRenderPlanMember(std::string_view text,
                                                                 std::string_view key,
                                                                 const RenderPlanScalarMember& member);

// The records one by one (used by the plan and by whoever embeds them).
json::Value colorJSON(const VelmRouteOverlayColor& color);
Expected<VelmRouteOverlayColor> colorFromJSON(const json::ObjectView& object);
json::Value styleJSON(const VelmRouteOverlayStyle& style);
Expected<VelmRouteOverlayStyle> styleFromJSON(const json::ObjectView& object);
json::Value mapStyleJSON(const VelmRouteOverlayMapStyle& style);
Expected<VelmRouteOverlayMapStyle> mapStyleFromJSON(const json::ObjectView& object);
json::Value bitmapJSON(const VelmRouteOverlayBitmap& bitmap);
Expected<VelmRouteOverlayBitmap> bitmapFromJSON(const json::ObjectView& object);

}  // namespace velm
