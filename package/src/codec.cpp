#include "velm/package/codec.h"

#include <simdjson.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "date_p.h"
#include "files_p.h"
#include "velm/package/files.h"
#include "json_p.h"

namespace velm {

namespace {

template <class T, class F>
void optionalField(json::Writer& writer, std::string_view key, const std::optional<T>& value, F write) {
  if (!value) return;
  writer.key(key);
  write(*value);
}

void writeVideoReference(json::Writer& w, const VideoReference& video) {
  w.beginObject();
  w.key("displayName");
  w.string(video.displayName);
  w.key("isEmbedded");
  w.boolean(video.isEmbedded);
  w.key("kind");
  w.string(video.kind);
  optionalField(w, "offsetSeconds", video.offsetSeconds, [&](double v) { w.number(v); });
  optionalField(w, "sourceIdentifier", video.sourceIdentifier, [&](const std::string& v) { w.string(v); });
  optionalField(w, "startsAt", video.startsAt, [&](Date v) { w.date(v); });
  w.endObject();
}

Expected<VideoReference> readVideoReference(const json::ObjectView& o) {
  VideoReference video;
  VELM_TRY(video.kind, o.string("kind"));
  VELM_TRY(video.displayName, o.string("displayName"));
  VELM_TRY(video.sourceIdentifier, o.optionalString("sourceIdentifier"));
  VELM_TRY(video.startsAt, o.optionalDate("startsAt"));
  VELM_TRY(video.offsetSeconds, o.optionalNumber("offsetSeconds"));
  VELM_TRY(video.isEmbedded, o.boolean("isEmbedded"));
  return video;
}

// Every object read with `read`, stopping at the first failure.
template <class T>
Expected<std::vector<T>> readEach(const std::vector<json::ObjectView>& objects,
                                  Expected<T> (*read)(const json::ObjectView&)) {
  std::vector<T> records;
  records.reserve(objects.size());
  for (const json::ObjectView& object : objects) {
    VELM_TRY(auto record, read(object));
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace

void writeMapBackground(json::Writer& w, const MapBackground& map) {
  w.beginObject();
  optionalField(w, "darkFilename", map.darkFilename, [&](const std::string& v) { w.string(v); });
  optionalField(w, "endTimestamp", map.endTimestamp, [&](Date v) { w.date(v); });
  w.key("filename");
  w.string(map.filename);
  optionalField(w, "firstRoutePointIndex", map.firstRoutePointIndex, [&](std::int64_t v) { w.integer(v); });
  optionalField(w, "lastRoutePointIndex", map.lastRoutePointIndex, [&](std::int64_t v) { w.integer(v); });
  w.key("mapRectHeight");
  w.number(map.mapRectHeight);
  w.key("mapRectOriginX");
  w.number(map.mapRectOriginX);
  w.key("mapRectOriginY");
  w.number(map.mapRectOriginY);
  w.key("mapRectWidth");
  w.number(map.mapRectWidth);
  w.key("pixelHeight");
  w.integer(map.pixelHeight);
  w.key("pixelWidth");
  w.integer(map.pixelWidth);
  w.key("scale");
  w.number(map.scale);
  optionalField(w, "startTimestamp", map.startTimestamp, [&](Date v) { w.date(v); });
  w.endObject();
}

Expected<MapBackground> readMapBackground(const json::ObjectView& o) {
  MapBackground map;
  VELM_TRY(map.filename, o.string("filename"));
  VELM_TRY(map.pixelWidth, o.integer("pixelWidth"));
  VELM_TRY(map.pixelHeight, o.integer("pixelHeight"));
  VELM_TRY(map.scale, o.number("scale"));
  VELM_TRY(map.mapRectOriginX, o.number("mapRectOriginX"));
  VELM_TRY(map.mapRectOriginY, o.number("mapRectOriginY"));
  VELM_TRY(map.mapRectWidth, o.number("mapRectWidth"));
  VELM_TRY(map.mapRectHeight, o.number("mapRectHeight"));
  VELM_TRY(map.firstRoutePointIndex, o.optionalInteger("firstRoutePointIndex"));
  VELM_TRY(map.lastRoutePointIndex, o.optionalInteger("lastRoutePointIndex"));
  VELM_TRY(map.startTimestamp, o.optionalDate("startTimestamp"));
  VELM_TRY(map.endTimestamp, o.optionalDate("endTimestamp"));
  VELM_TRY(map.darkFilename, o.optionalString("darkFilename"));
  return map;
}

Expected<std::string> encodeManifest(const Manifest& m) {
  json::Writer w(json::Layout::pretty);
  w.beginObject();
  optionalField(w, "captureDeviceName", m.captureDeviceName, [&](const std::string& v) { w.string(v); });
  w.key("createdAt");
  w.date(m.createdAt);
  w.key("createdBy");
  w.string(m.createdBy);
  optionalField(w, "distanceMeters", m.distanceMeters, [&](double v) { w.number(v); });
  w.key("durationSeconds");
  w.number(m.durationSeconds);
  optionalField(w, "mapBackground", m.mapBackground, [&](const MapBackground& v) { writeMapBackground(w, v); });
  optionalField(w, "mapBackgrounds", m.mapBackgrounds, [&](const std::vector<MapBackground>& v) {
    w.beginArray();
    for (const MapBackground& map : v) writeMapBackground(w, map);
    w.endArray();
  });
  w.key("mode");
  w.string(m.mode);
  w.key("packageIdentifier");
  w.string(m.packageIdentifier.string());
  optionalField(w, "primaryVideoReferenceIndex", m.primaryVideoReferenceIndex,
                [&](std::int64_t v) { w.integer(v); });
  w.key("recordingSource");
  w.string(m.recordingSource);
  w.key("routeEndedAt");
  w.date(m.routeEndedAt);
  w.key("routePointCount");
  w.integer(m.routePointCount);
  w.key("routePointsFile");
  w.string(m.routePointsFile);
  w.key("routeStartedAt");
  w.date(m.routeStartedAt);
  w.key("schemaVersion");
  w.integer(m.schemaVersion);
  optionalField(w, "sourceGPXFile", m.sourceGPXFile, [&](const std::string& v) { w.string(v); });
  w.key("title");
  w.string(m.title);
  w.key("videoReferences");
  w.beginArray();
  for (const VideoReference& video : m.videoReferences) writeVideoReference(w, video);
  w.endArray();
  optionalField(w, "walkDescription", m.walkDescription, [&](const std::string& v) { w.string(v); });
  w.endObject();
  return std::move(w).finish();
}

namespace {

// One route point in the pretty layout at nesting level 1 (sorted keys, absent
// optionals left out), written straight into a buffer rather than through
// json::Writer: the route points file can hold hundreds of thousands of them.
class RoutePointText {
 public:
  // Room for the longest point: six keys, five numbers and a date.
  static constexpr std::size_t kMaximumLength = 256;

  // Writes `point` at `out` and returns the end, or nullptr when a number is
  // not finite (`nonFinite` then holds it).
  static char* write(const RoutePoint& point, char* out, double& nonFinite) {
    // Every member starts with ",\n"; the first comma becomes the brace.
    char* p = literal(out, "  ");
    if (point.altitude && !(p = member(p, ",\n    \"altitude\" : ", *point.altitude, nonFinite))) {
      return nullptr;
    }
    if (!(p = member(p, ",\n    \"horizontalAccuracy\" : ", point.horizontalAccuracy, nonFinite)) ||
        !(p = member(p, ",\n    \"latitude\" : ", point.latitude, nonFinite)) ||
        !(p = member(p, ",\n    \"longitude\" : ", point.longitude, nonFinite))) {
      return nullptr;
    }
    if (point.speed && !(p = member(p, ",\n    \"speed\" : ", *point.speed, nonFinite))) return nullptr;
    p = literal(p, ",\n    \"timestamp\" : \"");
    writeInternetDate(point.timestamp, p);
    p = literal(p + kInternetDateLength, "\"\n  }");
    out[2] = '{';
    return p;
  }

 private:
  template <std::size_t N>
  static char* literal(char* out, const char (&text)[N]) {
    std::memcpy(out, text, N - 1);
    return out + N - 1;
  }

  template <std::size_t N>
  static char* member(char* out, const char (&key)[N], double value, double& nonFinite) {
    if (!std::isfinite(value)) {
      nonFinite = value;
      return nullptr;
    }
    return json::formatNumber(value, literal(out, key));
  }
};

}  // namespace

namespace {

template <class PointAt>
Expected<void> encodePoints(std::size_t count, const PointAt& pointAt,
                            const std::function<Expected<void>(std::string_view)>& write, std::size_t pieceBytes) {
  if (count == 0) return write("[]");
  std::string piece;
  piece.reserve(pieceBytes + RoutePointText::kMaximumLength + 4);
  piece.append("[\n");
  char buffer[RoutePointText::kMaximumLength + 2];
  for (std::size_t i = 0; i < count; ++i) {
    char* start = buffer;
    if (i > 0) {
      buffer[0] = ',';
      buffer[1] = '\n';
      start += 2;
    }
    double nonFinite = 0;
    char* end = RoutePointText::write(pointAt(i), start, nonFinite);
    if (end == nullptr) {
      return Unexpected(Error{json::nonFiniteNumberMessage(nonFinite), std::string(json::kErrorDomain),
                              static_cast<int>(json::ErrorCode::nonFiniteNumber)});
    }
    piece.append(buffer, end);
    if (piece.size() >= pieceBytes) {
      VELM_TRY_VOID(write(piece));
      piece.clear();
    }
  }
  piece.append("\n]");
  return write(piece);
}

}  // namespace

Expected<void> encodeRoutePoints(std::span<const RoutePoint> points,
                                 const std::function<Expected<void>(std::string_view)>& write,
                                 std::size_t pieceBytes) {
  return encodePoints(
      points.size(), [points](std::size_t i) -> const RoutePoint& { return points[i]; }, write, pieceBytes);
}

Expected<void> encodeRoutePoints(const RoutePointSequence& points,
                                 const std::function<Expected<void>(std::string_view)>& write,
                                 std::size_t pieceBytes) {
  return encodePoints(points.count, points.at, write, pieceBytes);
}

Expected<std::string> encodeRoutePoints(std::span<const RoutePoint> points) {
  std::string text;
  // About 190 bytes per point in the pretty layout.
  text.reserve(points.size() * 200 + 16);
  VELM_TRY_VOID(encodeRoutePoints(points, [&text](std::string_view piece) -> Expected<void> {
    text.append(piece);
    return {};
  }));
  return text;
}

Expected<Manifest> decodeManifest(std::string_view text) {
  VELM_TRY(const json::Value root, json::parse(text));
  VELM_TRY(const json::ObjectView o, json::asObjectView(root));
  Manifest m;
  VELM_TRY(m.schemaVersion, o.integer("schemaVersion"));
  VELM_TRY(const std::string identifier, o.string("packageIdentifier"));
  const auto uuid = Uuid::parse(identifier);
  if (!uuid) return Unexpected(json::wrongTypeError(o.keyPath("packageIdentifier"), "a UUID"));
  m.packageIdentifier = *uuid;
  VELM_TRY(m.title, o.string("title"));
  VELM_TRY(m.walkDescription, o.optionalString("walkDescription"));
  VELM_TRY(m.createdAt, o.date("createdAt"));
  VELM_TRY(m.durationSeconds, o.number("durationSeconds"));
  VELM_TRY(m.distanceMeters, o.optionalNumber("distanceMeters"));
  VELM_TRY(m.mode, o.string("mode"));
  VELM_TRY(m.recordingSource, o.string("recordingSource"));
  VELM_TRY(m.captureDeviceName, o.optionalString("captureDeviceName"));
  VELM_TRY(m.routeStartedAt, o.date("routeStartedAt"));
  VELM_TRY(m.routeEndedAt, o.date("routeEndedAt"));
  VELM_TRY(m.routePointCount, o.integer("routePointCount"));
  VELM_TRY(m.routePointsFile, o.string("routePointsFile"));
  VELM_TRY(m.sourceGPXFile, o.optionalString("sourceGPXFile"));
  VELM_TRY(const auto videos, o.objectArray("videoReferences"));
  VELM_TRY(m.videoReferences, readEach(videos, readVideoReference));
  VELM_TRY(m.primaryVideoReferenceIndex, o.optionalInteger("primaryVideoReferenceIndex"));
  VELM_TRY(const auto single, o.optionalObject("mapBackground"));
  if (single) {
    VELM_TRY(m.mapBackground, readMapBackground(*single));
  }
  VELM_TRY(const auto segments, o.optionalObjectArray("mapBackgrounds"));
  if (segments) {
    VELM_TRY(m.mapBackgrounds, readEach(*segments, readMapBackground));
  }
  VELM_TRY(m.createdBy, o.string("createdBy"));
  return m;
}

namespace {

Error invalidJSON(simdjson::error_code error) {
  return Error{std::string("The data is not valid JSON: ") + simdjson::error_message(error),
               std::string(json::kErrorDomain), static_cast<int>(json::ErrorCode::invalidJSON)};
}

// One member of a point as read: absent (missing or null), a value, or of the
// wrong type. A repeated key replaces what an earlier one gave.
template <class T>
struct Member {
  std::optional<T> value;
  bool wrongType = false;
  void set(std::optional<T> read) {
    wrongType = !read;
    value = read;
  }
  void clear() {
    wrongType = false;
    value.reset();
  }
};

std::string memberPath(std::size_t index, std::string_view key) {
  return "[" + std::to_string(index) + "]." + std::string(key);
}

template <class T>
Expected<std::optional<T>> optionalMember(const Member<T>& member, std::size_t index,
                                          std::string_view key, std::string_view expected) {
  if (member.wrongType) return Unexpected(json::wrongTypeError(memberPath(index, key), expected));
  return member.value;
}

template <class T>
Expected<T> requiredMember(const Member<T>& member, std::size_t index, std::string_view key,
                           std::string_view expected) {
  VELM_TRY(std::optional<T> value, optionalMember(member, index, key, expected));
  if (!value) return Unexpected(json::missingKeyError(memberPath(index, key)));
  return *value;
}

constexpr std::string_view kNumber = "a number";
constexpr std::string_view kDate = "a date in the form 2024-05-01T08:30:00Z";

// A number member: a JSON number of any kind read as a double.
simdjson::error_code readNumber(simdjson::ondemand::value value, Member<double>& member) {
  simdjson::ondemand::json_type type;
  if (auto error = value.type().get(type)) return error;
  if (type == simdjson::ondemand::json_type::null) {
    member.clear();
    return simdjson::SUCCESS;
  }
  if (type != simdjson::ondemand::json_type::number) {
    member.set(std::nullopt);
    return simdjson::SUCCESS;
  }
  double number = 0;
  if (auto error = value.get_double().get(number)) return error;
  member.set(number);
  return simdjson::SUCCESS;
}

// The text of a string whose raw form (after its opening quote) holds no
// escape; a null view when it holds one.
std::string_view inPlaceText(const char* raw) {
  for (const char* c = raw;; ++c) {
    if (*c == '"') return std::string_view(raw, static_cast<std::size_t>(c - raw));
    if (*c == '\\') return {};
  }
}

simdjson::error_code readDate(simdjson::ondemand::value value, Member<Date>& member) {
  simdjson::ondemand::json_type type;
  if (auto error = value.type().get(type)) return error;
  if (type == simdjson::ondemand::json_type::null) {
    member.clear();
    return simdjson::SUCCESS;
  }
  if (type != simdjson::ondemand::json_type::string) {
    member.set(std::nullopt);
    return simdjson::SUCCESS;
  }
  // Read in place when it holds no escape (a date never needs one), so that
  // no copy of it is made in the parser's string buffer.
  const std::string_view token = value.raw_json_token();
  if (const std::size_t end = token.find_first_of("\"\\", 1);
      end != std::string_view::npos && token[end] == '"') {
    member.set(parseInternetDate(token.substr(1, end - 1), DateFraction::refused));
    return simdjson::SUCCESS;
  }
  std::string_view text;
  if (auto error = value.get_string().get(text)) return error;
  member.set(parseInternetDate(text, DateFraction::refused));
  return simdjson::SUCCESS;
}

// Appends the points of the array `text` to `points`, the first of them
// counted as `firstIndex` in error messages.
Expected<void> appendRoutePoints(simdjson::ondemand::parser& parser, simdjson::padded_string_view text,
                                 std::size_t firstIndex, std::vector<RoutePoint>& points) {
  simdjson::ondemand::document document;
  if (auto error = parser.iterate(text).get(document)) return Unexpected(invalidJSON(error));
  simdjson::ondemand::array array;
  if (auto error = document.get_array().get(array)) {
    if (error == simdjson::INCORRECT_TYPE) {
      return Unexpected(json::wrongTypeError("(top level)", "an array"));
    }
    return Unexpected(invalidJSON(error));
  }
  std::size_t index = firstIndex;
  for (auto element : array) {
    simdjson::ondemand::object object;
    if (auto error = element.get_object().get(object)) {
      if (error == simdjson::INCORRECT_TYPE) {
        return Unexpected(json::wrongTypeError("[" + std::to_string(index) + "]", "an object"));
      }
      return Unexpected(invalidJSON(error));
    }
    Member<Date> timestamp;
    Member<double> latitude, longitude, altitude, horizontalAccuracy, speed;
    for (auto member : object) {
      // A member that does not parse fails here rather than throwing below.
      simdjson::ondemand::field field;
      if (auto error = std::move(member).get(field)) return Unexpected(invalidJSON(error));
      // A key without escapes is compared in place; only one with escapes is
      // copied out unescaped.
      std::string_view key = inPlaceText(field.key().raw());
      if (key.data() == nullptr) {
        if (auto error = field.unescaped_key().get(key)) return Unexpected(invalidJSON(error));
      }
      simdjson::error_code error = simdjson::SUCCESS;
      if (key == "timestamp") {
        error = readDate(field.value(), timestamp);
      } else if (key == "latitude") {
        error = readNumber(field.value(), latitude);
      } else if (key == "longitude") {
        error = readNumber(field.value(), longitude);
      } else if (key == "altitude") {
        error = readNumber(field.value(), altitude);
      } else if (key == "horizontalAccuracy") {
        error = readNumber(field.value(), horizontalAccuracy);
      } else if (key == "speed") {
        error = readNumber(field.value(), speed);
      }
      // Other keys are skipped unread.
      if (error) return Unexpected(invalidJSON(error));
    }
    RoutePoint point;
    VELM_TRY(point.timestamp, requiredMember(timestamp, index, "timestamp", kDate));
    VELM_TRY(point.latitude, requiredMember(latitude, index, "latitude", kNumber));
    VELM_TRY(point.longitude, requiredMember(longitude, index, "longitude", kNumber));
    VELM_TRY(point.altitude, optionalMember(altitude, index, "altitude", kNumber));
    VELM_TRY(point.horizontalAccuracy,
             requiredMember(horizontalAccuracy, index, "horizontalAccuracy", kNumber));
    VELM_TRY(point.speed, optionalMember(speed, index, "speed", kNumber));
    points.push_back(point);
    ++index;
  }
  // A location inside the text is left only when something follows the array.
  const char* rest = nullptr;
  if (document.current_location().get(rest) == simdjson::SUCCESS) {
    return Unexpected(invalidJSON(simdjson::TRAILING_CONTENT));
  }
  return {};
}

std::vector<RoutePoint> pointsWithRoom(std::size_t textSize, std::size_t expectedCount) {
  std::vector<RoutePoint> points;
  // No point of a well-formed text is shorter than 80 bytes.
  points.reserve(std::min(expectedCount, textSize / 80 + 1));
  return points;
}

Expected<std::vector<RoutePoint>> decodeRoutePointsPadded(simdjson::padded_string_view text,
                                                          std::size_t expectedCount) {
  simdjson::ondemand::parser parser;
  std::vector<RoutePoint> points = pointsWithRoom(text.size(), expectedCount);
  VELM_TRY_VOID(appendRoutePoints(parser, text, 0, points));
  return points;
}

bool isJSONSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The first comma at or after `from` that stands between a closing and an
// opening brace (white space aside), as between two points; npos when there
// is none. Such a comma may also lie inside a string or a nested value: the
// parser tells, when the piece that ends there does not parse.
std::size_t nextPointSeparator(std::string_view text, std::size_t from) {
  while (from < text.size()) {
    const void* found = std::memchr(text.data() + from, ',', text.size() - from);
    if (found == nullptr) return std::string_view::npos;
    const std::size_t comma = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    std::size_t before = comma;
    while (before > 0 && isJSONSpace(text[before - 1])) --before;
    std::size_t after = comma + 1;
    while (after < text.size() && isJSONSpace(text[after])) ++after;
    if (before > 0 && text[before - 1] == '}' && after < text.size() && text[after] == '{') return comma;
    from = comma + 1;
  }
  return std::string_view::npos;
}

// Appends the points of `piece`, copied once when its buffer has no room for
// the parser's padding.
Expected<void> appendRoutePoints(simdjson::ondemand::parser& parser, const char* piece, std::size_t size,
                                 std::size_t room, std::vector<RoutePoint>& points) {
  if (room >= size + simdjson::SIMDJSON_PADDING) {
    return appendRoutePoints(parser, simdjson::padded_string_view(piece, size, room), points.size(), points);
  }
  const simdjson::padded_string padded(piece, size);
  return appendRoutePoints(parser, padded, points.size(), points);
}

// Appends the points of `text` read piece by piece, and tells whether every
// piece parsed as an array of whole points. Each piece is the text between
// two separators found by nextPointSeparator, made an array of its own by
// writing brackets over those separators while it is read: the first piece
// keeps the text's own opening bracket, the last its closing one and what
// follows it. The text is as it was when this returns.
//
// A piece that starts where a point starts parses only when it also ends
// where a point ends: a separator inside a string leaves that string open at
// the end of the piece, and one inside a nested value leaves the piece's
// array unclosed. So when every piece parses, every separator stood between
// two points, and the pieces give exactly the points of one pass over the
// whole text.
bool appendRoutePointsInPieces(simdjson::ondemand::parser& parser, std::string& text, std::size_t pieceBytes,
                               std::vector<RoutePoint>& points) {
  constexpr std::size_t npos = std::string::npos;
  std::size_t start = 0;  // the text's start, or the separator before the piece
  for (;;) {
    const std::size_t separator = nextPointSeparator(text, start + pieceBytes);
    const std::size_t end = separator == npos ? text.size() : separator + 1;
    const char first = text[start];
    if (start > 0) text[start] = '[';
    if (separator != npos) text[separator] = ']';
    const bool read =
        appendRoutePoints(parser, text.data() + start, end - start, text.capacity() - start, points).has_value();
    text[start] = first;
    if (separator != npos) text[separator] = ',';
    if (!read) return false;
    if (separator == npos) return true;
    start = separator;
  }
}

// The route points file read in pieces as it is decoded (see
// appendRoutePointsInPieces). Only the piece being parsed and a little read
// past it are held: the buffer starts at the piece, which is the file's
// start or the separator before it.
class RoutePointsFileReader {
 public:
  enum class Outcome { read, piecesFailed };

  RoutePointsFileReader(const OpenedFile& file, const std::filesystem::path& path,
                        std::uint64_t maximumSize, std::size_t pieceBytes)
      : file_(file), path_(path), maximumSize_(maximumSize), pieceBytes_(pieceBytes) {}

  // Appends every point to `points`. Fails when the file cannot be read, and
  // with the parser's error when the file was one piece, whose parse was then
  // the one pass over the whole text; piecesFailed otherwise.
  Expected<Outcome> read(simdjson::ondemand::parser& parser, std::vector<RoutePoint>& points) {
    for (bool first = true;; first = false) {
      std::size_t separator = std::string::npos;
      for (std::size_t wanted = pieceBytes_ + pieceBytes_ / 8 + 4096;; wanted *= 2) {
        VELM_TRY_VOID(fill(wanted));
        separator = nextPointSeparator(buffer_, pieceBytes_);
        if (separator != std::string::npos || ended_) break;
      }
      const bool last = separator == std::string::npos;
      const std::size_t end = last ? buffer_.size() : separator + 1;
      if (!first) buffer_[0] = '[';
      if (!last) buffer_[separator] = ']';
      Expected<void> piece = appendRoutePoints(parser, buffer_.data(), end, buffer_.capacity(), points);
      if (!piece) {
        if (first && last) return Unexpected(std::move(piece).error());
        return Outcome::piecesFailed;
      }
      if (last) return Outcome::read;
      buffer_.erase(0, separator);
    }
  }

 private:
  // Reads until the buffer holds `wanted` bytes or the file ends.
  Expected<void> fill(std::size_t wanted) {
    if (buffer_.capacity() < wanted + simdjson::SIMDJSON_PADDING) {
      buffer_.reserve(wanted + simdjson::SIMDJSON_PADDING);
    }
    while (!ended_ && buffer_.size() < wanted) {
      const std::size_t filled = buffer_.size();
      buffer_.resize(wanted);
      const ssize_t n = ::read(file_.descriptor.get(), buffer_.data() + filled, wanted - filled);
      const int error = errno;
      buffer_.resize(filled + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
      if (n < 0 && error == EINTR) continue;
      if (n < 0) return Unexpected(detail::fileReadError(path_, error));
      if (n == 0) ended_ = true;
      total_ += static_cast<std::uint64_t>(n);
      if (total_ > maximumSize_) return Unexpected(detail::fileTooLargeError(path_, maximumSize_));
    }
    return {};
  }

  const OpenedFile& file_;
  const std::filesystem::path& path_;
  std::uint64_t maximumSize_;
  std::size_t pieceBytes_;
  std::string buffer_;
  std::uint64_t total_ = 0;
  bool ended_ = false;
};

}  // namespace

Expected<std::vector<RoutePoint>> decodeRoutePoints(std::string_view text) {
  const simdjson::padded_string padded(text.data() ? text.data() : "", text.size());
  return decodeRoutePointsPadded(padded, 0);
}

Expected<std::vector<RoutePoint>> decodeRoutePointsText(std::string& text, std::size_t expectedCount,
                                                        std::size_t pieceBytes) {
  simdjson::ondemand::parser parser;
  std::vector<RoutePoint> points = pointsWithRoom(text.size(), expectedCount);
  pieceBytes = std::max<std::size_t>(pieceBytes, 1);
  if (nextPointSeparator(text, pieceBytes) != std::string::npos) {
    if (appendRoutePointsInPieces(parser, text, pieceBytes, points)) return points;
    // One pass over the whole text names the fault as it always does.
    points.clear();
  }
  VELM_TRY_VOID(appendRoutePoints(parser, text.data(), text.size(), text.capacity(), points));
  return points;
}

Expected<std::vector<RoutePoint>> readRoutePointsFile(const std::filesystem::path& path, std::uint64_t maximumSize,
                                                      std::size_t expectedCount, std::size_t pieceBytes) {
  std::uint64_t size = 0;
  std::vector<RoutePoint> points;
  {
    VELM_TRY(const OpenedFile file, detail::openFileForReading(path, maximumSize));
    size = file.size;
    simdjson::ondemand::parser parser;
    points = pointsWithRoom(static_cast<std::size_t>(size), expectedCount);
    RoutePointsFileReader reader(file, path, maximumSize, std::max<std::size_t>(pieceBytes, 1));
    VELM_TRY(const RoutePointsFileReader::Outcome outcome, reader.read(parser, points));
    if (outcome == RoutePointsFileReader::Outcome::read) return points;
  }
  // One pass over the whole text names the fault as it always does.
  std::vector<RoutePoint>().swap(points);
  VELM_TRY(std::string text, readFileText(path, maximumSize));
  return decodeRoutePointsText(text, expectedCount, std::numeric_limits<std::size_t>::max());
}

}  // namespace velm
