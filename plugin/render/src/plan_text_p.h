#pragma once
// The plan's compact text written and read without a value tree, for the
// state blob of every frame.

#include <optional>
#include <string_view>
#include <vector>

#include "velm/package/json.h"
#include "velm/render/plan.h"

namespace velm::plan_text {

using Point = VelmRouteOverlayRenderPlan::Point;

// {"x":…,"y":…}.
void writePoint(json::Writer& writer, const Point& p);

// Writes `points` as an array of writePoint objects. In the compact layout
// each thread keeps the text of the last list it formatted afresh, and a
// list that begins mostly with the same points (the route of the next frame,
// the walked part of it) reuses that text for them instead of formatting
// their numbers again.
void writePoints(json::Writer& writer, const std::vector<Point>& points);

// The plan of a text read straight from the parser's document, when the
// text is one the slow path (parse into a value tree, then
// renderPlanFromJSON) accepts with the same result; nothing otherwise (an
// error, a map image, a key it does not know, a key twice), and the caller
// takes the slow path, which gives its errors.
std::optional<VelmRouteOverlayRenderPlan> decodeDirectly(std::string_view text);

// decodeRenderPlanMember.
using ScalarMember = RenderPlanScalarMember;
std::optional<VelmRouteOverlayRenderPlan> decodeMemberDirectly(std::string_view text, std::string_view key,
                                                               const ScalarMember& other);
// The same reading over the whole text at once, without the kept point lists.
std::optional<VelmRouteOverlayRenderPlan> decodeMemberWhole(std::string_view text, std::string_view key,
                                                            const ScalarMember& other);

}  // namespace velm::plan_text
