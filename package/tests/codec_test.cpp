/*
 * Checks how manifests and route points are written and read. Golden texts fix the exact layout,
 * and the route points encoder is also compared with the general JSON writer. Reading is checked
 * by changing one manifest key at a time, and by requiring that route points read in pieces give
 * the same points or the same error as one pass over the whole text. The last tests cover the
 * stable sort by time and the text shared between package copies. The tests build their dates with
 * at() and start from sampleManifest() for manifests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

#include "velm/package/codec.h"
#include "velm/package/files.h"
#include "velm/testing/files.h"
#include "velm/testing/temp_folder.h"

namespace velm {
namespace {

using namespace std::chrono;

// All times fall on 1 May 2024. `ms` exists for the tests that need a fraction of a second.
Date at(int h, int mi, int s, int ms = 0) {
  return Date(sys_days{year{2024} / 5 / 1} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms});
}

// Fields not set here keep their defaults, and some of those, such as "mode" and "schemaVersion",
// show up in the golden text. createdAt alone carries a fraction, which the written form drops.
Manifest sampleManifest() {
  Manifest m;
  m.packageIdentifier = *Uuid::parse("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
  m.title = "Park / Lake";
  m.createdAt = at(8, 30, 0, 700);
  m.durationSeconds = 1800;
  m.distanceMeters = 2401.5;
  m.routeStartedAt = at(8, 30, 0);
  m.routeEndedAt = at(9, 0, 0);
  m.routePointCount = 2;
  m.sourceGPXFile = "source.gpx";
  VideoReference video;
  video.kind = "externalCamera";
  video.displayName = "GoPro";
  video.sourceIdentifier = "GoPro";
  video.offsetSeconds = 42;
  m.videoReferences.push_back(video);
  m.primaryVideoReferenceIndex = 0;
  MapBackground map;
  map.filename = "map-background-001.png";
  map.darkFilename = "map-background-001-dark.png";
  map.pixelWidth = 2560;
  map.pixelHeight = 1440;
  map.scale = 2;
  map.mapRectOriginX = 134217728.5;
  map.mapRectOriginY = 89478485.25;
  map.mapRectWidth = 4096;
  map.mapRectHeight = 2304;
  map.firstRoutePointIndex = 0;
  map.lastRoutePointIndex = 1;
  map.startTimestamp = at(8, 30, 0);
  map.endTimestamp = at(9, 0, 0);
  m.mapBackgrounds = std::vector<MapBackground>{map};
  return m;
}

TEST(ManifestCodec, WritesTheGoldenLayout) {
  const auto text = encodeManifest(sampleManifest());
  ASSERT_TRUE(text);
  // The layout is fixed to the character: keys in alphabetical order, a space on both sides of the
  // colon, "/" not escaped, the UUID in upper case although it was parsed from lower case.
  // Optional members without a value, such as "mapBackground", leave no key behind.
  EXPECT_EQ(*text, R"({
  "createdAt" : "2024-05-01T08:30:00Z",
  "createdBy" : "Velm Walk",
  "distanceMeters" : 2401.5,
  "durationSeconds" : 1800,
  "mapBackgrounds" : [
    {
      "darkFilename" : "map-background-001-dark.png",
      "endTimestamp" : "2024-05-01T09:00:00Z",
      "filename" : "map-background-001.png",
      "firstRoutePointIndex" : 0,
      "lastRoutePointIndex" : 1,
      "mapRectHeight" : 2304,
      "mapRectOriginX" : 134217728.5,
      "mapRectOriginY" : 89478485.25,
      "mapRectWidth" : 4096,
      "pixelHeight" : 1440,
      "pixelWidth" : 2560,
      "scale" : 2,
      "startTimestamp" : "2024-05-01T08:30:00Z"
    }
  ],
  "mode" : "walk",
  "packageIdentifier" : "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B",
  "primaryVideoReferenceIndex" : 0,
  "recordingSource" : "iPhone",
  "routeEndedAt" : "2024-05-01T09:00:00Z",
  "routePointCount" : 2,
  "routePointsFile" : "route-points.json",
  "routeStartedAt" : "2024-05-01T08:30:00Z",
  "schemaVersion" : 3,
  "sourceGPXFile" : "source.gpx",
  "title" : "Park / Lake",
  "videoReferences" : [
    {
      "displayName" : "GoPro",
      "isEmbedded" : false,
      "kind" : "externalCamera",
      "offsetSeconds" : 42,
      "sourceIdentifier" : "GoPro"
    }
  ]
})");
  // Round trip, apart from the dropped fraction of createdAt.
  Manifest expected = sampleManifest();
  // 08:30:00.700 is cut to 08:30:00, not rounded to 08:30:01, so the decoded manifest can only
  // equal a sample with the fraction taken off.
  expected.createdAt = at(8, 30, 0);
  EXPECT_EQ(*decodeManifest(*text), expected);
}

TEST(RoutePointsCodec, WritesTheGoldenLayoutAndRefusesNonFinite) {
  // The times end in .400 and .800, and both must be written as 08:30:00Z; rounding would move the
  // second. The second point also lacks altitude and speed, so their keys must be missing.
  RoutePoint a{at(8, 30, 0, 400), 51.5, -0.125, 12.5, 5, 1.25};
  RoutePoint b{at(8, 30, 0, 800), 51.5001, -0.1251, std::nullopt, 0, std::nullopt};
  const std::vector<RoutePoint> points{a, b};
  const auto text = encodeRoutePoints(points);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"([
  {
    "altitude" : 12.5,
    "horizontalAccuracy" : 5,
    "latitude" : 51.5,
    "longitude" : -0.125,
    "speed" : 1.25,
    "timestamp" : "2024-05-01T08:30:00Z"
  },
  {
    "horizontalAccuracy" : 0,
    "latitude" : 51.5001,
    "longitude" : -0.1251,
    "timestamp" : "2024-05-01T08:30:00Z"
  }
])");
  // A NaN in an optional member is refused, not dropped as if the member were absent.
  b.speed = std::nan("");
  EXPECT_FALSE(encodeRoutePoints(std::vector<RoutePoint>{a, b}));
  EXPECT_EQ(*encodeRoutePoints({}), "[]");
}

// The route points file is written without the general JSON writer; both must
// give the same text, whichever optionals are present and whatever the numbers.
TEST(RoutePointsCodec, MatchesTheGeneralWriter) {
  // The points cover the four combinations of altitude and speed being present or absent. Their
  // numbers include those where writers tend to differ: negative zero, whole numbers beyond 64-bit
  // integers (0x1p64, 1e21), the smallest subnormal double (5e-324) and fractions that need many
  // digits.
  const std::vector<RoutePoint> points{
      {at(8, 30, 0), 51.5, -0.125, 12.5, 5, 1.25},
      {at(8, 30, 1), -89.99999999999999, 179.99999999999997, std::nullopt, 0, 0.1},
      {at(8, 30, 2), 0x1p64, -1e-300, -0.0, 1e21, std::nullopt},
      {at(8, 30, 3), 5e-324, 1.0 / 3.0, -412.75, 0.5, -3.0},
  };
  json::Array array;
  for (const RoutePoint& p : points) {
    json::Object o;
    if (p.altitude) o["altitude"] = *p.altitude;
    o["horizontalAccuracy"] = p.horizontalAccuracy;
    o["latitude"] = p.latitude;
    o["longitude"] = p.longitude;
    if (p.speed) o["speed"] = *p.speed;
    o["timestamp"] = formatInternetDate(p.timestamp);
    array.emplace_back(std::move(o));
  }
  const auto expected = json::write(json::Value(std::move(array)), json::Layout::pretty);
  ASSERT_TRUE(expected);
  EXPECT_EQ(*encodeRoutePoints(points), *expected);
  const std::pair<double, const char*> refusals[] = {
      {std::nan(""), "The number nan cannot be written as JSON."},
      {-std::numeric_limits<double>::infinity(), "The number -inf cannot be written as JSON."},
  };
  for (const auto& [bad, message] : refusals) {
    std::vector<RoutePoint> withBad = points;
    // The bad number sits in the third point, after two good ones, yet the message names only the
    // number and not its position.
    withBad[2].altitude = bad;
    const auto refused = encodeRoutePoints(withBad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, message);
  }
}

TEST(RoutePointsCodec, WritesInPiecesAndStopsAtAFailedPiece) {
  std::vector<RoutePoint> points;
  for (int i = 0; i < 50; ++i) points.push_back({at(8, 30, i), 51.5 + i * 1e-4, -0.125, 12.5, 5, 1.25});
  const std::string whole = *encodeRoutePoints(points);
  std::string joined;
  std::size_t pieces = 0;
  // The encoder hands its text to the callback as it goes. The last argument, 1000, is the piece
  // size, kept small so that a short list already needs several pieces.
  ASSERT_TRUE(encodeRoutePoints(
      points, [&](std::string_view piece) -> Expected<void> {
        joined.append(piece);
        ++pieces;
        return {};
      },
      1000));
  EXPECT_EQ(joined, whole);
  // Each point takes about 175 bytes, so 50 of them make nearly 9000, well over five pieces of
  // 1000.
  EXPECT_GT(pieces, 5u);

  pieces = 0;
  const auto failed = encodeRoutePoints(
      points, [&](std::string_view) -> Expected<void> {
        ++pieces;
        return Unexpected(Error{"disk full", "test", 1});
      },
      1000);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "disk full");
  // One call shows that the encoder stopped at the first failure, and the error has to come back
  // as the callback gave it.
  EXPECT_EQ(pieces, 1u);
}

// Manifest text with one key replaced (or removed when `value` is empty).
std::string manifestWith(const std::string& key, const std::string& value) {
  json::Value root = *json::parse(*encodeManifest(sampleManifest()));
  json::Object& o = *root.asObject();
  if (value.empty()) {
    o.erase(key);
  } else {
    // `value` has to be valid JSON, with quotes around a string, because the parse result is
    // dereferenced directly.
    o[key] = *json::parse(value);
  }
  return *json::write(root, json::Layout::compact);
}

TEST(ManifestCodec, ReadingRules) {
  struct Case {
    std::string key;
    std::string value;  // JSON text, or "" to remove the key
    bool accepted;
    std::string namedInError;
  };
  // Each case changes one key of a manifest that is otherwise accepted, so a refusal can come only
  // from that key. Unknown keys and null for an optional member pass. A missing required key, a
  // wrong type, a count that is not whole and a time with a fraction do not.
  const Case cases[] = {
      {"futureKey", R"({"anything": [1, 2]})", true, ""},
      {"walkDescription", "null", true, ""},
      {"mapBackground", "null", true, ""},
      {"mode", R"("Walk")", true, ""},
      {"schemaVersion", "4", true, ""},  // validated by the loader, not the decoder
      {"createdBy", "", false, "createdBy"},
      {"videoReferences", "", false, "videoReferences"},
      {"routePointCount", R"("2")", false, "routePointCount"},
      {"routePointCount", "2.5", false, "routePointCount"},
      {"routeStartedAt", R"("2024-05-01T08:30:00.250Z")", false, "routeStartedAt"},
      {"createdAt", R"("yesterday")", false, "createdAt"},
      {"packageIdentifier", R"("not-a-uuid")", false, "packageIdentifier"},
      {"packageIdentifier", R"("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b")", true, ""},
      {"title", "7", false, "title"},
      {"mapBackgrounds", R"([{"filename": "a.png"}])", false, "mapBackgrounds[0].pixelWidth"},
      {"videoReferences", R"([{"kind": "x", "displayName": "d", "isEmbedded": "no"}])", false,
       "videoReferences[0].isEmbedded"},
  };
  for (const Case& c : cases) {
    const auto decoded = decodeManifest(manifestWith(c.key, c.value));
    EXPECT_EQ(decoded.has_value(), c.accepted) << c.key << " = " << c.value;
    if (!decoded) {
      // The quotes are part of the search, so a nested fault must be named by its full path:
      // "mapBackgrounds[0].pixelWidth" and not just "pixelWidth". In accepted cases namedInError
      // stays empty and is not looked at.
      EXPECT_NE(decoded.error().message.find("\"" + c.namedInError + "\""), std::string::npos)
          << decoded.error().message;
    }
  }
  // An array is valid JSON but no manifest, and the second text lacks its closing brace.
  EXPECT_FALSE(decodeManifest("[]"));
  EXPECT_FALSE(decodeManifest("{\"schemaVersion\": 3"));
}

TEST(RoutePointsCodec, ReadingRules) {
  // A null speed counts as absent and the unknown "extra" is ignored, so the point is read.
  EXPECT_EQ(decodeRoutePoints(R"([{"timestamp": "2024-05-01T08:30:00Z", "latitude": 1, "longitude": 2,
                                  "horizontalAccuracy": 0, "speed": null, "extra": true}])")
                ->size(),
            1u);
  const auto missing = decodeRoutePoints(R"([{"timestamp": "2024-05-01T08:30:00Z", "latitude": 1,
                                             "horizontalAccuracy": 0}])");
  ASSERT_FALSE(missing);
  // The index of the point counts from zero and comes before the name of the missing member.
  EXPECT_NE(missing.error().message.find("[0].longitude"), std::string::npos);
  EXPECT_FALSE(decodeRoutePoints(R"({"timestamp": 1})"));
  // A member that does not parse is a fault of the text, not an exception.
  for (const char* text : {R"([{"timestamp" 1}])", R"([{"latitude": 1 "longitude": 2}])"}) {
    const auto malformed = decodeRoutePoints(text);
    ASSERT_FALSE(malformed) << text;
    EXPECT_EQ(malformed.error().code, static_cast<int>(json::ErrorCode::invalidJSON)) << text;
  }
  // Fractions are refused in route points as in the manifest. The encoder drops them, so its own
  // output can be read back.
  EXPECT_FALSE(decodeRoutePoints(R"([{"timestamp": "2024-05-01T08:30:00.5Z", "latitude": 1, "longitude": 2,
                                     "horizontalAccuracy": 0}])"));
}

// A long text is read in pieces cut at commas between braces. A comma that
// only looks like one between points (in a string, in a nested value, after
// the array) must not change what is read, nor which fault is named.
TEST(RoutePointsCodec, ReadingInPiecesGivesWhatOnePassGives) {
  // `p` has just the required members and `q` also the optional ones. q.substr(1) below drops the
  // opening brace, so that extra members can be put in front of the rest of `q`.
  const std::string p = R"({"timestamp": "2024-05-01T08:30:00Z", "latitude": 1, "longitude": 2, "horizontalAccuracy": 0})";
  const std::string q = R"({"timestamp": "2024-05-01T08:30:01Z", "latitude": 3, "longitude": 4, "horizontalAccuracy": 1,)"
                        R"( "altitude": 5, "speed": 6})";
  std::vector<RoutePoint> many;
  for (int i = 0; i < 40; ++i) many.push_back({at(8, 30, i), 47 + i * 1e-3, 8.5, 400.5, 4.5, std::nullopt});
  // The order matters: the checks at the end of the test pick entries 0, 3, 4 and 5 by index, so a
  // new text belongs at the end.
  const std::string texts[] = {
      *encodeRoutePoints(many),
      "[" + p + "," + q + "," + p + "]",
      "[\n" + p + " ,\r\n\t" + q + "]  ",
      // Separators inside a nested value and inside strings.
      "[" + p + R"(, {"extra": [{"a": 1}, {"b": [2]}], )" + q.substr(1) + ", " + p + "]",
      "[" + p + R"(, {"note": "}, {", "n\u006fte": "x}\"  ,  {", )" + q.substr(1) + "]",
      // Faults in a later point, after the array and outside an array.
      "[" + p + ", " + q + ", " + R"({"timestamp": "2024-05-01T08:30:02Z", "latitude": 1, "horizontalAccuracy": 0})" + "]",
      "[" + p + ", " + q + ", " + R"({"timestamp": "2024-05-01T08:30:02Z", "latitude": "1", "longitude": 2, "horizontalAccuracy": 0})" + "]",
      "[" + p + ", " + q + "] {}, " + p,
      "[" + p + ", " + q + "], [" + p + "]",
      R"({"points": [)" + p + ", " + q + "]}",
      "[" + p + ", " + q + ", " + p,
      "[" + p + ", " + q + R"(, {"note": "\xff"}, )" + p + "]",
      "[" + p + ", " + q + R"(, {"note": "}, {)" + p + "]",
      "[" + p + ", " + q + R"(, {"note" 1}, )" + p + "]",
  };
  testing::TempFolder folder;
  const auto file = folder.path() / "route-points.json";
  const auto expectSame = [](const Expected<std::vector<RoutePoint>>& read,
                             const Expected<std::vector<RoutePoint>>& whole, const std::string& what) {
    // ASSERT_EQ leaves only this lambda, so after a mismatch the loop still tries the other sizes
    // and texts. It also guards the lines below, which read a value or an error from both results
    // alike.
    ASSERT_EQ(read.has_value(), whole.has_value()) << what;
    if (read) {
      EXPECT_EQ(*read, *whole) << what;
    } else {
      EXPECT_EQ(read.error(), whole.error()) << what;
    }
  };
  for (const std::string& text : texts) {
    const auto whole = decodeRoutePoints(text);
    testing::writeFile(file, text);
    // A size of 1 asks for the smallest pieces. 50 is less than one `p`, which has 93 characters,
    // and 200 holds about two, so cuts are tried at different places; the last size is the
    // library's own constant.
    for (std::size_t pieceBytes : {std::size_t{1}, std::size_t{50}, std::size_t{200}, kRoutePointsPieceBytes}) {
      const std::string what = text + " in pieces of " + std::to_string(pieceBytes);
      // The decoder works on a copy, so that the check below can compare it with the original text
      // after both successful and failed reads.
      std::string buffer = text;
      expectSame(decodeRoutePointsText(buffer, 0, pieceBytes), whole, what);
      EXPECT_EQ(buffer, text) << "the text is left as it was";
      expectSame(readRoutePointsFile(file, kMaximumRoutePointsFileSize, 0, pieceBytes), whole, "file " + what);
    }
  }
  // The file's own faults are readFileText's.
  testing::writeFile(file, texts[0]);
  // Three faults are compared: a file over the limit, as 40 points take far more than 1000 bytes,
  // a folder in place of a file, and a missing file.
  EXPECT_EQ(readRoutePointsFile(file, 1000, 0, 50).error(), readFileText(file, 1000).error());
  EXPECT_EQ(readRoutePointsFile(folder.path(), 1000).error(), readFileText(folder.path(), 1000).error());
  EXPECT_EQ(readRoutePointsFile(folder.path() / "missing.json", 1000).error(),
            readFileText(folder.path() / "missing.json", 1000).error());
  // The comparisons above would also hold if both ways failed alike. These lines pin the results
  // themselves, including that separators inside nested values and strings add no points.
  EXPECT_EQ(decodeRoutePoints(texts[0])->size(), many.size());
  EXPECT_EQ(decodeRoutePoints(texts[3])->size(), 3u);
  EXPECT_EQ(decodeRoutePoints(texts[4])->size(), 2u);
  EXPECT_NE(decodeRoutePoints(texts[5]).error().message.find("[2].longitude"), std::string::npos);
}

TEST(SortedByTimestamp, IsStable) {
  // The latitudes 1 to 4 serve as labels for the input order. Points 2 and 4 share the earlier
  // time and 1 and 3 the later one, so a stable sort must give 2, 4, 1, 3.
  std::vector<RoutePoint> points{{at(10, 0, 1), 1, 0, {}, 0, {}},
                                 {at(10, 0, 0), 2, 0, {}, 0, {}},
                                 {at(10, 0, 1), 3, 0, {}, 0, {}},
                                 {at(10, 0, 0), 4, 0, {}, 0, {}}};
  const auto sorted = sortedByTimestamp(points);
  std::vector<double> order;
  for (const auto& p : sorted) order.push_back(p.latitude);
  EXPECT_EQ(order, (std::vector<double>{2, 4, 1, 3}));
}

TEST(SharedText, CopiesShareTheTextAndCompareByContent) {
  VelmRoutePackage a;
  a.sourceGPX = std::string(1000, 'g');
  const VelmRoutePackage b = a;
  // Equal data pointers show that copying the package did not copy the text.
  EXPECT_EQ(b.sourceGPX->data(), a.sourceGPX->data());
  EXPECT_EQ(a, b);
  VelmRoutePackage c;
  // `c` gets its text from a separate assignment, so its equality with `a` has to come from the
  // content and not from a shared pointer.
  c.sourceGPX = std::string(1000, 'g');
  EXPECT_EQ(a, c);
  c.sourceGPX = "other";
  EXPECT_NE(a, c);
  EXPECT_EQ(*c.sourceGPX, "other");
  EXPECT_EQ(SharedText().size(), 0u);
}

}  // namespace
}  // namespace velm
