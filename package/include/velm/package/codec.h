#pragma once
// The package records in their JSON form: "manifest.json" (one object) and the
// route points file (one array), in the writer's pretty layout, and the reading
// rules of the plug-in. Decoding fails as a whole with an error that names the
// key.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velm/package/expected.h"
#include "velm/package/json.h"
#include "velm/package/records.h"

namespace velm {

Expected<std::string> encodeManifest(const Manifest& manifest);
Expected<std::string> encodeRoutePoints(std::span<const RoutePoint> points);
// The same text handed to `write` in consecutive pieces of about `pieceBytes`,
// so a large route never sits in memory as one text. Stops at the first
// failure, of `write` or of a number that is not finite.
Expected<void> encodeRoutePoints(std::span<const RoutePoint> points,
                                 const std::function<Expected<void>(std::string_view)>& write,
                                 std::size_t pieceBytes = std::size_t{1} << 20);

// Route points that are not one array of their own (the importer's edited
// points, each inside a record of its own): `count` of them, the i-th as
// `at(i)` gives it, encoded in that order.
struct RoutePointSequence {
  std::size_t count = 0;
  std::function<const RoutePoint&(std::size_t)> at;
};
Expected<void> encodeRoutePoints(const RoutePointSequence& points,
                                 const std::function<Expected<void>(std::string_view)>& write,
                                 std::size_t pieceBytes = std::size_t{1} << 20);

Expected<Manifest> decodeManifest(std::string_view json);
// Read in one streaming pass straight into the points, without a document
// tree: the text, the parser's index of it and the points are all a decode
// holds. `json` is copied once to give the parser its padding.
Expected<std::vector<RoutePoint>> decodeRoutePoints(std::string_view json);
// The same without the copy, for text whose buffer has room for the parser's
// padding (kReadPadding spare bytes, as readFileText leaves them). Room for
// `expectedCount` points is made at once; the count only saves growing.
// A long text is read in pieces of about `pieceBytes` between two points, so
// that the parser's index of the text covers one piece at a time; the text
// is written to while a piece is read, and left as it was.
inline constexpr std::size_t kRoutePointsPieceBytes = std::size_t{4} << 20;
Expected<std::vector<RoutePoint>> decodeRoutePointsText(std::string& json, std::size_t expectedCount = 0,
                                                        std::size_t pieceBytes = kRoutePointsPieceBytes);
// The route points file at `path` read and decoded in such pieces straight
// from the file, so that neither its whole text nor the parser's index of it
// is held: the same points, or the same error, as readFileText(path,
// maximumSize) followed by decodeRoutePointsText.
Expected<std::vector<RoutePoint>> readRoutePointsFile(const std::filesystem::path& path, std::uint64_t maximumSize,
                                                      std::size_t expectedCount = 0,
                                                      std::size_t pieceBytes = kRoutePointsPieceBytes);

// Record-level pieces for other JSON records that embed these.
void writeMapBackground(json::Writer& writer, const MapBackground& map);
Expected<MapBackground> readMapBackground(const json::ObjectView& object);

}  // namespace velm
