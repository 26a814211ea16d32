#include "plan_text_p.h"

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace velm::plan_text {

void writePoint(json::Writer& writer, const Point& p) {
  writer.beginObject();
  writer.key("x");
  writer.number(p.x);
  writer.key("y");
  writer.number(p.y);
  writer.endObject();
}

namespace {

void writeEachPoint(json::Writer& writer, const std::vector<Point>& points) {
  writer.beginArray();
  for (const Point& p : points) writePoint(writer, p);
  writer.endArray();
}

bool samePoint(const Point& a, const Point& b) {
  // By their bits: -0 and +0 are written differently.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The compact text of one list of points, and where each point's text ends.
struct PointsText {
  std::vector<Point> points;
  std::string text;               // "[{...},{...}]"
  std::vector<std::size_t> ends;  // ends[i]: just after point i's '}'
};

// Formats `points` from index `first` on as the compact writer would, or
// fails for a number that is not finite.
bool formatPoints(const std::vector<Point>& points, std::size_t first, std::string& text,
                  std::vector<std::size_t>* ends) {
  for (std::size_t i = first; i < points.size(); ++i) {
    json::Writer writer(json::Layout::compact, 64);
    writePoint(writer, points[i]);
    Expected<std::string> point = std::move(writer).finish();
    if (!point) return false;
    if (text.size() > 1) text += ',';
    text += *point;
    if (ends) ends->push_back(text.size());
  }
  return true;
}

PointsText& lastPoints() {
  thread_local PointsText kept;
  return kept;
}

}  // namespace

void writePoints(json::Writer& writer, const std::vector<Point>& points) {
  if (writer.layout() != json::Layout::compact || points.empty()) {
    writeEachPoint(writer, points);
    return;
  }
  PointsText& kept = lastPoints();
  const std::size_t limit = std::min(points.size(), kept.points.size());
  std::size_t shared = 0;
  // Points are two doubles without padding: the same bits throughout are
  // one comparison.
  static_assert(sizeof(Point) == 2 * sizeof(double));
  if (limit > 0 && std::memcmp(points.data(), kept.points.data(), limit * sizeof(Point)) == 0) {
    shared = limit;
  }
  while (shared < limit && samePoint(points[shared], kept.points[shared])) ++shared;
  if (shared == points.size() && shared == kept.points.size()) {
    writer.raw(kept.text);
    return;
  }
  if (shared * 2 >= points.size()) {
    // Mostly known: the kept text of the shared points, then the rest.
    std::string text(kept.text, 0, kept.ends[shared - 1]);
    if (!formatPoints(points, shared, text, nullptr)) {
      writeEachPoint(writer, points);  // the writer records the failure
      return;
    }
    text += ']';
    writer.raw(text);
    return;
  }
  PointsText fresh;
  fresh.text = "[";
  fresh.ends.reserve(points.size());
  if (!formatPoints(points, 0, fresh.text, &fresh.ends)) {
    writeEachPoint(writer, points);
    return;
  }
  fresh.text += ']';
  fresh.points = points;
  writer.raw(fresh.text);
  kept = std::move(fresh);
}

namespace {

namespace dom = simdjson::dom;

// A number as the value tree reads it: a 64-bit signed or unsigned integer
// turned into a double, or a double.
bool number(dom::element value, double& out) {
  switch (value.type()) {
    case dom::element_type::INT64: out = static_cast<double>(value.get_int64().value_unsafe()); return true;
    case dom::element_type::UINT64: out = static_cast<double>(value.get_uint64().value_unsafe()); return true;
    case dom::element_type::DOUBLE: out = value.get_double().value_unsafe(); return true;
    default: return false;
  }
}

// Reads the members of an object whose keys must all be known (`read`
// returns the key's index, or -1 for an unknown key or a bad value) and
// appear once each; `seen` gets a bit per index.
template <class Read>
bool members(dom::element value, Read read, unsigned& seen) {
  dom::object object;
  if (value.get_object().get(object)) return false;
  for (const dom::key_value_pair field : object) {
    const int index = read(field.key, field.value);
    if (index < 0 || (seen & (1u << index))) return false;
    seen |= 1u << index;
  }
  return true;
}

bool point(dom::element value, Point& p) {
  unsigned seen = 0;
  const bool ok = members(
      value,
      [&](std::string_view key, dom::element member) {
        if (key == "x") return number(member, p.x) ? 0 : -1;
        if (key == "y") return number(member, p.y) ? 1 : -1;
        return -1;
      },
      seen);
  return ok && seen == 3;
}

bool optionalPoint(dom::element value, std::optional<Point>& p) {
  if (value.is_null()) {
    p.reset();
    return true;
  }
  Point read;
  if (!point(value, read)) return false;
  p = read;
  return true;
}

bool channel(dom::element value, std::uint8_t& out) {
  if (value.type() != dom::element_type::INT64) return false;
  const std::int64_t v = value.get_int64().value_unsafe();
  if (v < 0 || v > 255) return false;
  out = static_cast<std::uint8_t>(v);
  return true;
}

bool color(dom::element value, VelmRouteOverlayColor& c) {
  unsigned seen = 0;
  const bool ok = members(
      value,
      [&](std::string_view key, dom::element member) {
        if (key == "red") return channel(member, c.red) ? 0 : -1;
        if (key == "green") return channel(member, c.green) ? 1 : -1;
        if (key == "blue") return channel(member, c.blue) ? 2 : -1;
        if (key == "alpha") return channel(member, c.alpha) ? 3 : -1;
        return -1;
      },
      seen);
  return ok && seen == 0xF;
}

bool style(dom::element value, VelmRouteOverlayStyle& s) {
  unsigned seen = 0;
  const bool ok = members(
      value,
      [&](std::string_view key, dom::element member) {
        if (key == "routeColor") return color(member, s.routeColor) ? 0 : -1;
        if (key == "currentPositionColor") return color(member, s.currentPositionColor) ? 1 : -1;
        if (key == "markerColor") return color(member, s.markerColor) ? 2 : -1;
        if (key == "paddingFraction") return number(member, s.paddingFraction) ? 3 : -1;
        if (key == "lineWidthFraction") return number(member, s.lineWidthFraction) ? 4 : -1;
        if (key == "currentDotRadiusFraction") return number(member, s.currentDotRadiusFraction) ? 5 : -1;
        if (key == "markerRadiusFraction") return number(member, s.markerRadiusFraction) ? 6 : -1;
        return -1;
      },
      seen);
  return ok && seen == 0x7F;
}

bool mapStyle(dom::element value, VelmRouteOverlayMapStyle& s) {
  unsigned seen = 0;
  const bool ok = members(
      value,
      [&](std::string_view key, dom::element member) {
        if (key == "centerX") return number(member, s.centerX) ? 0 : -1;
        if (key == "centerY") return number(member, s.centerY) ? 1 : -1;
        if (key == "widthFraction") return number(member, s.widthFraction) ? 2 : -1;
        if (key == "heightFraction") return number(member, s.heightFraction) ? 3 : -1;
        if (key == "cornerRadiusFraction") return number(member, s.cornerRadiusFraction) ? 4 : -1;
        if (key == "opacity") return number(member, s.opacity) ? 5 : -1;
        return -1;
      },
      seen);
  return ok && seen == 0x3F;
}

bool points(dom::element value, std::vector<Point>& out) {
  dom::array array;
  if (value.get_array().get(array)) return false;
  out.clear();
  out.reserve(array.size());
  for (const dom::element element : array) {
    Point p;
    if (!point(element, p)) return false;
    out.push_back(p);
  }
  return true;
}

// Documents up to this size are read with the thread's own parser, which
// keeps its buffers (about fifteen times the largest text it has read).
constexpr std::size_t kReusedParserBytes = std::size_t{512} << 10;

}  // namespace

namespace {

bool plan(dom::element value, VelmRouteOverlayRenderPlan& plan) {
  unsigned seen = 0;
  const bool ok = members(
      value,
      [&](std::string_view key, dom::element member) {
        if (key == "routePoints") return points(member, plan.routePoints) ? 0 : -1;
        if (key == "visibleRoutePoints") return points(member, plan.visibleRoutePoints) ? 1 : -1;
        if (key == "style") return style(member, plan.style) ? 2 : -1;
        if (key == "mapStyle") return mapStyle(member, plan.mapStyle) ? 3 : -1;
        if (key == "currentPosition") return optionalPoint(member, plan.currentPosition) ? 4 : -1;
        if (key == "startPosition") return optionalPoint(member, plan.startPosition) ? 5 : -1;
        if (key == "endPosition") return optionalPoint(member, plan.endPosition) ? 6 : -1;
        if (key == "mapBackgroundFilename") {
          if (member.is_null()) return 7;
          std::string_view name;
          if (member.get_string().get(name)) return -1;
          plan.mapBackgroundFilename = std::string(name);
          return 7;
        }
        // A map image (never in the state blob) and keys of other writers
        // are the slow path's.
        return -1;
      },
      seen);
  return ok && (seen & 0xF) == 0xF;
}

// A scalar member as the value tree holds it; false for arrays and objects.
bool scalar(dom::element value, json::Value& out) {
  switch (value.type()) {
    case dom::element_type::INT64: out = json::Value(value.get_int64().value_unsafe()); return true;
    case dom::element_type::UINT64: out = json::Value(static_cast<double>(value.get_uint64().value_unsafe())); return true;
    case dom::element_type::DOUBLE: out = json::Value(value.get_double().value_unsafe()); return true;
    case dom::element_type::STRING: out = json::Value(std::string(value.get_string().value_unsafe())); return true;
    case dom::element_type::BOOL: out = json::Value(value.get_bool().value_unsafe()); return true;
    case dom::element_type::NULL_VALUE: out = json::Value(nullptr); return true;
    default: return false;
  }
}

// The thread's parser's document of `text`, or null.
bool parsed(std::string_view text, dom::element& root) {
  thread_local dom::parser reused;
  if (text.size() > kReusedParserBytes) return false;
  return !reused.parse(text.empty() ? "" : text.data(), text.size(), true).get(root);
}

}  // namespace

std::optional<VelmRouteOverlayRenderPlan> decodeDirectly(std::string_view text) {
  dom::element root;
  VelmRouteOverlayRenderPlan read;
  if (!parsed(text, root) || !plan(root, read)) return std::nullopt;
  return read;
}

namespace {

namespace od = simdjson::ondemand;

// Where one point list of the plan member lies in the text.
struct Span {
  std::size_t begin = 0;
  std::size_t size = 0;
  bool found = false;
};

// The texts of the plan member's two point lists, found with the on-demand
// parser, which steps over values without reading their numbers. False for
// anything but one plan object with each list once (the whole reader then
// decides).
bool pointLists(std::string_view text, std::string_view key, Span& route, Span& visible) {
  thread_local od::parser parser;
  thread_local std::string padded;
  padded.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  padded.assign(text);
  od::document document;
  if (parser.iterate(padded.data(), padded.size(), padded.capacity()).get(document)) return false;
  od::object object;
  if (document.get_object().get(object)) return false;
  bool planFound = false;
  for (auto result : object) {
    od::field field;
    std::string_view name;
    if (std::move(result).get(field) || field.unescaped_key().get(name)) return false;
    if (name != key) continue;
    if (planFound) return false;
    planFound = true;
    od::object plan;
    if (field.value().get_object().get(plan)) return false;
    for (auto memberResult : plan) {
      od::field member;
      std::string_view memberName;
      if (std::move(memberResult).get(member) || member.unescaped_key().get(memberName)) return false;
      Span* span = memberName == "routePoints"          ? &route
                   : memberName == "visibleRoutePoints" ? &visible
                                                        : nullptr;
      if (!span) continue;
      od::array array;
      std::string_view raw;
      if (span->found || member.value().get_array().get(array) || array.raw_json().get(raw)) {
        return false;
      }
      *span = {static_cast<std::size_t>(raw.data() - padded.data()), raw.size(), true};
    }
  }
  return planFound && route.found && visible.found;
}

// The points of a list's text. Each thread keeps the last text of each list
// with its points: the route of a clip is the same text frame after frame.
struct KeptList {
  std::string text;
  std::vector<Point> points;
  // ends[i]: just after point i's '}' in `text`. In a text that read as a
  // list of points every '}' closes a point (keys are "x" and "y", values
  // numbers), so these are all the '}' in it.
  std::vector<std::size_t> ends;
};

// Where `a` and `b` first differ, or the shorter one's size.
std::size_t firstDifference(std::string_view a, std::string_view b) {
  const std::size_t size = std::min(a.size(), b.size());
  constexpr std::size_t kBlock = 1024;
  std::size_t at = 0;
  while (at + kBlock <= size && std::memcmp(a.data() + at, b.data() + at, kBlock) == 0) at += kBlock;
  while (at < size && a[at] == b[at]) ++at;
  return at;
}

// The points of a list's text that starts like `known`'s text up to the end
// of one of its points and goes on with ",{": those points from `known`,
// then the rest read as the list "[{...". Such a text reads exactly when that
// rest does, to those points followed by the rest's. False when the text is
// not of that form or the rest does not read (the whole reader decides then).
// The visible part of a route is its start and one more point.
bool pointsAfterKnownStart(std::string_view text, const KeptList& known, std::vector<Point>& out) {
  if (known.ends.empty()) return false;
  const std::size_t same = firstDifference(text, known.text);
  // The last point of `known` whose text ends within the shared start.
  const auto after = std::upper_bound(known.ends.begin(), known.ends.end(), same);
  if (after == known.ends.begin()) return false;
  const std::size_t count = static_cast<std::size_t>(after - known.ends.begin());
  const std::size_t end = known.ends[count - 1];
  if (end + 1 >= text.size() || text[end] != ',' || text[end + 1] != '{') return false;
  thread_local std::string rest;
  rest.assign("[");
  rest += text.substr(end + 1);
  thread_local std::vector<Point> tail;
  dom::element root;
  if (!parsed(rest, root) || !points(root, tail)) return false;
  out.assign(known.points.begin(), known.points.begin() + static_cast<std::ptrdiff_t>(count));
  out.insert(out.end(), tail.begin(), tail.end());
  return true;
}

// The points of a list's text: the kept ones when it is the kept text, else
// with the start of `known` when that fits (see pointsAfterKnownStart), else
// read and kept.
bool pointsOfText(std::string_view text, KeptList& kept, std::vector<Point>& out,
                  const KeptList* known = nullptr) {
  if (text == kept.text) {
    out = kept.points;
    return true;
  }
  if (known && pointsAfterKnownStart(text, *known, out)) return true;
  dom::element root;
  if (!parsed(text, root) || !points(root, out)) return false;
  kept.text.assign(text);
  kept.points = out;
  kept.ends.clear();
  for (std::size_t at = text.find('}'); at != std::string_view::npos; at = text.find('}', at + 1)) {
    kept.ends.push_back(at + 1);
  }
  return true;
}

}  // namespace

namespace {

// The plan member's point lists of `text` read apart into `routePoints` and
// `visiblePoints`, and `rest` made of the text with each list as "[]". With
// `routeAt` the route list must be the "[]" that stands there, and its points
// are the kept ones. False when the text is not of that shape.
bool listsApart(std::string_view text, std::string_view key, std::size_t routeAt,
                KeptList& keptRoute, KeptList& keptVisible, std::vector<Point>& routePoints,
                std::vector<Point>& visiblePoints, std::string& rest) {
  Span route, visible;
  if (!pointLists(text, key, route, visible)) return false;
  if (routeAt != std::string_view::npos) {
    if (route.begin != routeAt || route.size != 2) return false;
    routePoints = keptRoute.points;
  } else if (!pointsOfText(text.substr(route.begin, route.size), keptRoute, routePoints)) {
    return false;
  }
  if (!pointsOfText(text.substr(visible.begin, visible.size), keptVisible, visiblePoints, &keptRoute)) {
    return false;
  }
  const Span& first = route.begin < visible.begin ? route : visible;
  const Span& second = route.begin < visible.begin ? visible : route;
  const std::size_t firstEnd = first.begin + first.size;
  rest.assign(text.substr(0, first.begin));
  rest += "[]";
  rest += text.substr(firstEnd, second.begin - firstEnd);
  rest += "[]";
  rest += text.substr(second.begin + second.size);
  return true;
}

}  // namespace

std::optional<VelmRouteOverlayRenderPlan> decodeMemberDirectly(std::string_view text, std::string_view key,
                                                               const ScalarMember& other) {
  // The lists apart: the rest of the text with each list as "[]", and each
  // list from the thread's kept one when its text is the same. The rest reads
  // exactly when the whole text does, so its answer is the answer.
  thread_local KeptList keptRoute, keptVisible;
  thread_local std::string shortened, rest;
  std::vector<Point> routePoints, visiblePoints;
  bool apart = false;
  // First with the kept route's text taken out where it first stands, so
  // that the on-demand parser steps over a short text; this counts only when
  // the parser finds the plan's route list exactly in its place.
  if (keptRoute.text.size() > 2) {
    const std::size_t at = text.find(keptRoute.text);
    if (at != std::string_view::npos) {
      shortened.assign(text.substr(0, at));
      shortened += "[]";
      shortened += text.substr(at + keptRoute.text.size());
      apart = listsApart(shortened, key, at, keptRoute, keptVisible, routePoints, visiblePoints, rest);
    }
  }
  if (!apart && !listsApart(text, key, std::string_view::npos, keptRoute, keptVisible, routePoints,
                            visiblePoints, rest)) {
    return decodeMemberWhole(text, key, other);
  }
  auto read = decodeMemberWhole(rest, key, other);
  if (!read) return std::nullopt;
  read->routePoints = std::move(routePoints);
  read->visibleRoutePoints = std::move(visiblePoints);
  return read;
}

std::optional<VelmRouteOverlayRenderPlan> decodeMemberWhole(std::string_view text, std::string_view key,
                                                            const ScalarMember& other) {
  dom::element root;
  dom::object object;
  if (!parsed(text, root) || root.get_object().get(object)) return std::nullopt;
  std::optional<VelmRouteOverlayRenderPlan> read;
  std::vector<std::string_view> keys;
  for (const dom::key_value_pair field : object) {
    if (std::find(keys.begin(), keys.end(), field.key) != keys.end()) return std::nullopt;
    keys.push_back(field.key);
    if (field.key == key) {
      read.emplace();
      if (!plan(field.value, *read)) return std::nullopt;
      continue;
    }
    json::Value value;
    if (!scalar(field.value, value) || !other(field.key, value)) return std::nullopt;
  }
  return read;
}

}  // namespace velm::plan_text
