/*
 * Turns render plans into JSON and back, with a fast and a general way in each direction. Encoding
 * streams the text straight from the plan, while renderPlanJSON builds a value tree for callers
 * that need one. Decoding first tries the direct text reader and, if that gives no plan, parses a
 * tree and reads it member by member, which yields errors that name the key. The member names are
 * repeated in the tree builders, the tree readers and the stream writers, so a new member must be
 * added to each of them and to the plan's equality.
 */
#include "velm/render/plan.h"

#include "plan_text_p.h"

#include <limits>
#include <memory>
#include <string>
#include <utility>

namespace velm {

namespace {

using Point = VelmRouteOverlayRenderPlan::Point;

json::Value pointJSON(const Point& p) { return json::Object{{"x", p.x}, {"y", p.y}}; }

json::Value pointsJSON(const std::vector<Point>& points) {
  json::Array array;
  array.reserve(points.size());
  for (const Point& p : points) array.push_back(pointJSON(p));
  return array;
}

// x is read first, so it is the one reported when both are bad.
Expected<Point> pointFromJSON(const json::ObjectView& object) {
  VELM_TRY(const double x, object.number("x"));
  VELM_TRY(const double y, object.number("y"));
  return Point{x, y};
}

// Reads the points element by element through views that name their key
// paths; the error of the first bad element comes from here.
Expected<std::vector<Point>> pointsFromJSONNamingErrors(const json::ObjectView& object,
                                                        std::string_view key) {
  // Fetches the whole list as object views before any point is read, so a list of the wrong shape
  // fails here and a bad coordinate fails in the loop.
  VELM_TRY(const auto elements, object.objectArray(key));
  std::vector<Point> points;
  points.reserve(elements.size());
  for (const auto& element : elements) {
    VELM_TRY(const Point p, pointFromJSON(element));
    points.push_back(p);
  }
  return points;
}

// A coordinate member as a double (integers included), or false when it is
// missing, null or not a number.
bool coordinate(const json::Object& object, std::string_view key, double& value) {
  // The tree holds integers and doubles as different kinds, so 3 and 3.5 arrive by different
  // accessors and both must be tried.
  const auto found = object.find(key);
  if (found == object.end()) return false;
  if (const double* d = found->second.asDouble()) {
    value = *d;
    return true;
  }
  if (const std::int64_t* i = found->second.asInteger()) {
    // Integers beyond 2^53 in size may be rounded to a neighbouring double.
    value = static_cast<double>(*i);
    return true;
  }
  return false;
}

// The point lists are the bulk of every plan: read them without building a
// key path for each element, and only name the failing key when one fails.
Expected<std::vector<Point>> pointsFromJSON(const json::ObjectView& object, std::string_view key) {
  // A missing key and a value that is not an array both end as a null array here; the slower
  // reader then works out which error to report.
  const json::Value* value = object.find(key);
  const json::Array* array = value ? value->asArray() : nullptr;
  if (!array) return pointsFromJSONNamingErrors(object, key);
  std::vector<Point> points;
  points.reserve(array->size());
  for (const json::Value& element : *array) {
    const json::Object* members = element.asObject();
    Point p;
    if (!members || !coordinate(*members, "x", p.x) || !coordinate(*members, "y", p.y)) {
      // Starts the list again from its first element and drops the points read so far. Only
      // failing input pays for this second pass.
      return pointsFromJSONNamingErrors(object, key);
    }
    points.push_back(p);
  }
  return points;
}

// Has three outcomes: an error for a bad member, an empty optional for one that is absent, or the
// point. The spelled-out optional type keeps "absent" a success, not an error.
Expected<std::optional<Point>> optionalPointFromJSON(const json::ObjectView& object,
                                                     std::string_view key) {
  VELM_TRY(const auto element, object.optionalObject(key));
  if (!element) return std::optional<Point>();
  VELM_TRY(const Point p, pointFromJSON(*element));
  return std::optional<Point>(p);
}

Expected<std::uint8_t> channelFromJSON(const json::ObjectView& object, std::string_view key) {
  VELM_TRY(const std::int64_t value, object.integer(key));
  // Tested while still 64 bits wide, because the cast keeps only the low eight bits: 256 would
  // turn into 0 and -1 into 255.
  if (value < 0 || value > 255) {
    return Unexpected(json::wrongTypeError(object.keyPath(key), "an integer from 0 to 255"));
  }
  return static_cast<std::uint8_t>(value);
}

using plan_text::writePoint;


// Writes the members of colorJSON, but in alphabetical order. That order is kept by hand here and
// in the writers below, so a new key has to go in its sorted place.
void writeColor(json::Writer& writer, const VelmRouteOverlayColor& color) {
  writer.beginObject();
  writer.key("alpha");
  writer.integer(color.alpha);
  writer.key("blue");
  writer.integer(color.blue);
  writer.key("green");
  writer.integer(color.green);
  writer.key("red");
  writer.integer(color.red);
  writer.endObject();
}

// The text counterpart of styleJSON: the same names, sorted, with the three colours as nested
// objects among the numbers.
void writeStyle(json::Writer& writer, const VelmRouteOverlayStyle& style) {
  writer.beginObject();
  writer.key("currentDotRadiusFraction");
  writer.number(style.currentDotRadiusFraction);
  writer.key("currentPositionColor");
  writeColor(writer, style.currentPositionColor);
  writer.key("lineWidthFraction");
  writer.number(style.lineWidthFraction);
  writer.key("markerColor");
  writeColor(writer, style.markerColor);
  writer.key("markerRadiusFraction");
  writer.number(style.markerRadiusFraction);
  writer.key("paddingFraction");
  writer.number(style.paddingFraction);
  writer.key("routeColor");
  writeColor(writer, style.routeColor);
  writer.endObject();
}

// The text counterpart of mapStyleJSON; mapStyleFromJSON requires all six of these names.
void writeMapStyle(json::Writer& writer, const VelmRouteOverlayMapStyle& style) {
  writer.beginObject();
  writer.key("centerX");
  writer.number(style.centerX);
  writer.key("centerY");
  writer.number(style.centerY);
  writer.key("cornerRadiusFraction");
  writer.number(style.cornerRadiusFraction);
  writer.key("heightFraction");
  writer.number(style.heightFraction);
  writer.key("opacity");
  writer.number(style.opacity);
  writer.key("widthFraction");
  writer.number(style.widthFraction);
  writer.endObject();
}

// Keys in sorted order, as the streaming writer expects.
void writeValue(json::Writer& writer, const json::Value& value) {
  // Each accessor gives null unless the value is of its kind, so exactly one branch fits. Arrays
  // and objects call this function again for their members, so the recursion goes as deep as the
  // value is nested.
  if (value.isNull()) {
    writer.null();
  } else if (const bool* b = value.asBool()) {
    writer.boolean(*b);
  } else if (const std::int64_t* i = value.asInteger()) {
    writer.integer(*i);
  } else if (const double* d = value.asDouble()) {
    writer.number(*d);
  } else if (const std::string* s = value.asString()) {
    writer.string(*s);
  } else if (const json::Array* a = value.asArray()) {
    writer.beginArray();
    for (const auto& element : *a) writeValue(writer, element);
    writer.endArray();
  } else if (const json::Object* o = value.asObject()) {
    writer.beginObject();
    // Members go out in the object's own iteration order; nothing is sorted here.
    for (const auto& [key, member] : *o) {
      writer.key(key);
      writeValue(writer, member);
    }
    writer.endObject();
  }
}

}  // namespace

// Maps are equal when both plans share one bitmap or have none, which needs no look at the pixels.
// Otherwise both must exist and their contents are compared, so plans decoded separately from the
// same text can still be equal.
bool VelmRouteOverlayRenderPlan::operator==(const VelmRouteOverlayRenderPlan& other) const {
  const bool sameMap = mapBackground == other.mapBackground ||
                       (mapBackground && other.mapBackground && *mapBackground == *other.mapBackground);
  return routePoints == other.routePoints && visibleRoutePoints == other.visibleRoutePoints &&
         currentPosition == other.currentPosition && startPosition == other.startPosition &&
         endPosition == other.endPosition && style == other.style && sameMap &&
         mapBackgroundFilename == other.mapBackgroundFilename && mapStyle == other.mapStyle;
}

json::Value colorJSON(const VelmRouteOverlayColor& color) {
  // The bytes are widened to int so that they become JSON numbers; channelFromJSON narrows them
  // again after its range test.
  return json::Object{{"red", int{color.red}},
                      {"green", int{color.green}},
                      {"blue", int{color.blue}},
                      {"alpha", int{color.alpha}}};
}

Expected<VelmRouteOverlayColor> colorFromJSON(const json::ObjectView& object) {
  VELM_TRY(const std::uint8_t red, channelFromJSON(object, "red"));
  VELM_TRY(const std::uint8_t green, channelFromJSON(object, "green"));
  VELM_TRY(const std::uint8_t blue, channelFromJSON(object, "blue"));
  VELM_TRY(const std::uint8_t alpha, channelFromJSON(object, "alpha"));
  // The values are placed by position, so this order must match the order in which the struct
  // declares its members.
  return VelmRouteOverlayColor{red, green, blue, alpha};
}

json::Value styleJSON(const VelmRouteOverlayStyle& style) {
  return json::Object{{"routeColor", colorJSON(style.routeColor)},
                      {"currentPositionColor", colorJSON(style.currentPositionColor)},
                      {"markerColor", colorJSON(style.markerColor)},
                      {"paddingFraction", style.paddingFraction},
                      {"lineWidthFraction", style.lineWidthFraction},
                      {"currentDotRadiusFraction", style.currentDotRadiusFraction},
                      {"markerRadiusFraction", style.markerRadiusFraction}};
}

// Every member is required, so no default of a fresh style survives a successful read. Members are
// read one after another, and the first bad one ends the read with its error.
Expected<VelmRouteOverlayStyle> styleFromJSON(const json::ObjectView& object) {
  VelmRouteOverlayStyle style;
  VELM_TRY(const auto route, object.object("routeColor"));
  VELM_TRY(style.routeColor, colorFromJSON(route));
  VELM_TRY(const auto current, object.object("currentPositionColor"));
  VELM_TRY(style.currentPositionColor, colorFromJSON(current));
  VELM_TRY(const auto marker, object.object("markerColor"));
  VELM_TRY(style.markerColor, colorFromJSON(marker));
  VELM_TRY(style.paddingFraction, object.number("paddingFraction"));
  VELM_TRY(style.lineWidthFraction, object.number("lineWidthFraction"));
  VELM_TRY(style.currentDotRadiusFraction, object.number("currentDotRadiusFraction"));
  VELM_TRY(style.markerRadiusFraction, object.number("markerRadiusFraction"));
  return style;
}

json::Value mapStyleJSON(const VelmRouteOverlayMapStyle& style) {
  return json::Object{{"centerX", style.centerX},
                      {"centerY", style.centerY},
                      {"widthFraction", style.widthFraction},
                      {"heightFraction", style.heightFraction},
                      {"cornerRadiusFraction", style.cornerRadiusFraction},
                      {"opacity", style.opacity}};
}

// Reads the members in the order mapStyleJSON lists them, all required, so the map style is
// complete even for a plan without a map image.
Expected<VelmRouteOverlayMapStyle> mapStyleFromJSON(const json::ObjectView& object) {
  VelmRouteOverlayMapStyle style;
  VELM_TRY(style.centerX, object.number("centerX"));
  VELM_TRY(style.centerY, object.number("centerY"));
  VELM_TRY(style.widthFraction, object.number("widthFraction"));
  VELM_TRY(style.heightFraction, object.number("heightFraction"));
  VELM_TRY(style.cornerRadiusFraction, object.number("cornerRadiusFraction"));
  VELM_TRY(style.opacity, object.number("opacity"));
  return style;
}

// Writes one JSON number per byte, four for each pixel: a full image of 2 by 1 pixels gives eight
// numbers.
json::Value bitmapJSON(const VelmRouteOverlayBitmap& bitmap) {
  json::Array pixels;
  pixels.reserve(bitmap.rgbaPixels.size());
  for (const std::uint8_t byte : bitmap.rgbaPixels) pixels.emplace_back(int{byte});
  return json::Object{{"width", bitmap.width}, {"height", bitmap.height}, {"rgbaPixels", std::move(pixels)}};
}

Expected<VelmRouteOverlayBitmap> bitmapFromJSON(const json::ObjectView& object) {
  VelmRouteOverlayBitmap bitmap;
  VELM_TRY(const std::int64_t width, object.integer("width"));
  VELM_TRY(const std::int64_t height, object.integer("height"));
  // The limit is that of int, checked before the cast below so that a large count cannot wrap.
  // Zero is allowed.
  if (width < 0 || width > std::numeric_limits<int>::max()) {
    return Unexpected(json::wrongTypeError(object.keyPath("width"), "a pixel count"));
  }
  if (height < 0 || height > std::numeric_limits<int>::max()) {
    return Unexpected(json::wrongTypeError(object.keyPath("height"), "a pixel count"));
  }
  bitmap.width = static_cast<int>(width);
  bitmap.height = static_cast<int>(height);
  const json::Value* pixels = object.find("rgbaPixels");
  // An absent key and a value of the wrong type get different errors, each with the full key path.
  if (!pixels) return Unexpected(json::missingKeyError(object.keyPath("rgbaPixels")));
  const json::Array* array = pixels->asArray();
  if (!array) return Unexpected(json::wrongTypeError(object.keyPath("rgbaPixels"), "an array"));
  bitmap.rgbaPixels.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    const std::int64_t* byte = (*array)[i].asInteger();
    // Integers only: a fraction, a string or null gives no integer pointer and fails like a number
    // out of range. The index goes into the error, so a bad third byte is reported at
    // rgbaPixels[2]; that text is built only on failure.
    if (!byte || *byte < 0 || *byte > 255) {
      return Unexpected(json::wrongTypeError(
          object.keyPath("rgbaPixels") + "[" + std::to_string(i) + "]", "an integer from 0 to 255"));
    }
    bitmap.rgbaPixels.push_back(static_cast<std::uint8_t>(*byte));
  }
  // The number of bytes is not compared with width × height × 4. mapSample has its `complete` flag
  // for this: without it, taps beyond the bytes are skipped.
  return bitmap;
}

json::Value renderPlanJSON(const VelmRouteOverlayRenderPlan& plan) {
  json::Object object{{"routePoints", pointsJSON(plan.routePoints)},
                      {"visibleRoutePoints", pointsJSON(plan.visibleRoutePoints)},
                      {"style", styleJSON(plan.style)},
                      {"mapStyle", mapStyleJSON(plan.mapStyle)}};
  // Optional members are left out when empty, not written as null; the point lists and both styles
  // are always present, even if a list is empty.
  if (plan.currentPosition) object.emplace("currentPosition", pointJSON(*plan.currentPosition));
  if (plan.startPosition) object.emplace("startPosition", pointJSON(*plan.startPosition));
  if (plan.endPosition) object.emplace("endPosition", pointJSON(*plan.endPosition));
  if (plan.mapBackground) object.emplace("mapBackground", bitmapJSON(*plan.mapBackground));
  if (plan.mapBackgroundFilename) object.emplace("mapBackgroundFilename", *plan.mapBackgroundFilename);
  return object;
}

// `path` is handed to the object view, which names the keys in errors. The order of the reads
// below decides which error is reported when several members are bad.
Expected<VelmRouteOverlayRenderPlan> renderPlanFromJSON(const json::Value& value,
                                                        std::string_view path) {
  VELM_TRY(const json::ObjectView object, json::asObjectView(value, path));
  VelmRouteOverlayRenderPlan plan;
  VELM_TRY(plan.routePoints, pointsFromJSON(object, "routePoints"));
  VELM_TRY(plan.visibleRoutePoints, pointsFromJSON(object, "visibleRoutePoints"));
  VELM_TRY(plan.currentPosition, optionalPointFromJSON(object, "currentPosition"));
  VELM_TRY(plan.startPosition, optionalPointFromJSON(object, "startPosition"));
  VELM_TRY(plan.endPosition, optionalPointFromJSON(object, "endPosition"));
  VELM_TRY(const auto style, object.object("style"));
  VELM_TRY(plan.style, styleFromJSON(style));
  VELM_TRY(const auto map, object.optionalObject("mapBackground"));
  // No map is a valid plan, but a map that is present and malformed fails the whole read.
  if (map) {
    VELM_TRY(auto bitmap, bitmapFromJSON(*map));
    // The bitmap is moved, not copied, into a shared constant object, so copies of the plan share
    // one set of pixels.
    plan.mapBackground = std::make_shared<const VelmRouteOverlayBitmap>(std::move(bitmap));
  }
  VELM_TRY(plan.mapBackgroundFilename, object.optionalString("mapBackgroundFilename"));
  VELM_TRY(const auto mapStyle, object.object("mapStyle"));
  VELM_TRY(plan.mapStyle, mapStyleFromJSON(mapStyle));
  return plan;
}

// The optional members are tested at their alphabetical places, not gathered at the end as in
// renderPlanJSON, since a streamed key cannot be moved later. startPosition, for example, has to
// come between routePoints and style.
void writeRenderPlan(json::Writer& writer, const VelmRouteOverlayRenderPlan& plan) {
  writer.beginObject();
  if (plan.currentPosition) {
    writer.key("currentPosition");
    writePoint(writer, *plan.currentPosition);
  }
  if (plan.endPosition) {
    writer.key("endPosition");
    writePoint(writer, *plan.endPosition);
  }
  if (plan.mapBackground) {
    writer.key("mapBackground");
    // The one member written by way of a tree: the bitmap becomes a JSON value first, with an
    // element per byte, and is then walked.
    writeValue(writer, bitmapJSON(*plan.mapBackground));
  }
  if (plan.mapBackgroundFilename) {
    writer.key("mapBackgroundFilename");
    writer.string(*plan.mapBackgroundFilename);
  }
  writer.key("mapStyle");
  writeMapStyle(writer, plan.mapStyle);
  writer.key("routePoints");
  plan_text::writePoints(writer, plan.routePoints);
  if (plan.startPosition) {
    writer.key("startPosition");
    writePoint(writer, *plan.startPosition);
  }
  writer.key("style");
  writeStyle(writer, plan.style);
  writer.key("visibleRoutePoints");
  plan_text::writePoints(writer, plan.visibleRoutePoints);
  writer.endObject();
}

Expected<std::string> encodeRenderPlan(const VelmRouteOverlayRenderPlan& plan) {
  // The second argument grows with both lists: 100 points in each give 64 + 40 × 200 = 8064.
  json::Writer writer(json::Layout::compact,
                      64 + 40 * (plan.routePoints.size() + plan.visibleRoutePoints.size()));
  writeRenderPlan(writer, plan);
  // Finishing consumes the writer, so it has to be the last use of it.
  return std::move(writer).finish();
}

// Has no fallback to the tree, unlike decodeRenderPlan: an empty result carries no error, and the
// caller must decide what to do next.
std::optional<VelmRouteOverlayRenderPlan> decodeRenderPlanMember(std::string_view text,
                                                                 std::string_view key,
                                                                 const RenderPlanScalarMember& member) {
  return plan_text::decodeMemberDirectly(text, key, member);
}

Expected<VelmRouteOverlayRenderPlan> decodeRenderPlan(std::string_view text) {
  // An empty result here does not yet mean bad input, only that the direct reader gave no plan.
  // The general path below then settles whether the text is valid and supplies the error if it is
  // not.
  if (auto plan = plan_text::decodeDirectly(text)) return std::move(*plan);
  VELM_TRY(const json::Value value, json::parse(text));
  return renderPlanFromJSON(value);
}

}  // namespace velm
