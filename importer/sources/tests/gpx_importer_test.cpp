/*
 * Feeds small GPX documents, put together as text, through VelmGPXRouteImporter and checks the
 * package or error that comes back. The string helpers nest: points go into a track, tracks into a
 * document body, and the body into a root element, all without escaping, so a test can also pass
 * broken markup. Most tests run a table of cases in a loop, with SCOPED_TRACE naming the failing
 * row; a failed ASSERT leaves the whole test, so later rows do not run. The tests share only
 * constants and helpers, so their order does not matter.
 */
#include "velm/sources/gpx_importer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace velm {
namespace {

using namespace std::chrono_literals;
using ImportError = VelmGPXRouteImporter::ImportError;
using Case = ImportError::Case;

constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<gpx version=\"1.1\" creator=\"test\" xmlns=\"http://www.topografix.com/GPX/1/1\""
    " xmlns:velm=\"https://example.org/velm-walk/gpx/1\">\n";

// The body is inserted as it stands. A literal ampersand or angle bracket in a text value must
// already be escaped by the caller, unless the document is meant to be malformed.
std::string gpx(std::string_view body) { return std::string(kHeader) + std::string(body) + "</gpx>"; }

// Coordinates and time are taken as text, not as numbers, so that cases can pass "north" or "
// 47.1" and reach the importer's own parsing.
std::string trkpt(std::string_view lat, std::string_view lon, std::string_view time,
                  std::string_view extra = {}) {
  std::string point = "<trkpt lat=\"" + std::string(lat) + "\" lon=\"" + std::string(lon) + "\">";
  // An empty time leaves the element out altogether, which is how the cases for points without a
  // time are made. It does not produce an empty time element.
  if (!time.empty()) point += "<time>" + std::string(time) + "</time>";
  return point + std::string(extra) + "</trkpt>\n";
}

// The points text may close and reopen the segment: passing "</trkseg><trkseg>" between two points
// gives one track with two segments.
std::string track(std::string_view points, std::string_view name = {}) {
  std::string t = "<trk>";
  if (!name.empty()) t += "<name>" + std::string(name) + "</name>";
  return t + "<trkseg>" + std::string(points) + "</trkseg></trk>\n";
}

// ASCII text as UTF-16 little-endian bytes.
std::string utf16(std::string_view ascii) {
  std::string bytes;
  // The braces append two characters, one of them zero. Appending a C string instead would stop at
  // the zero byte and lose it. Putting zero after each byte is right for ASCII only.
  for (const char c : ascii) bytes += {c, '\0'};
  return bytes;
}

// One ordinary point, so that a document imports.
std::string onePoint() { return track(trkpt("47.1", "8.5", "2024-05-01T10:00:00Z")); }

// Builds the expected instants in UTC, so the results do not depend on the time zone of the
// machine that runs the tests.
Date at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  using namespace std::chrono;
  // The calendar day becomes midnight UTC and the clock time is added to it. Nothing checks the
  // ranges, so an hour of 25 would simply run into the next day.
  return Date(sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s});
}

// The time of the point in onePoint(). It is also the creation time expected wherever a document
// with that single point has no usable metadata time.
const Date kTen = at(2024, 5, 1, 10, 0, 0);

// Each call uses a new importer, so nothing can carry over from one imported document to the next.
// Leaving out the file name lets a test reach the fixed fallback title.
Expected<VelmRoutePackage, ImportError> import(
    const std::string& text, std::optional<std::string_view> fileName = std::nullopt) {
  return VelmGPXRouteImporter{}.importPackage(text, fileName);
}

TEST(GPXImportErrorTest, MessagesAreTheFixedSentences) {
  EXPECT_EQ(ImportError::invalidGPX("Why.").message(),
            "The selected file could not be parsed as GPX. Why.");
  EXPECT_EQ(ImportError::invalidTextEncoding().message(),
            "The selected GPX file is not valid UTF-8 text.");
  EXPECT_EQ(ImportError::missingRoutePoints().message(),
            "The selected GPX file does not contain any route points.");
  // The conversion to the general Error type must keep the sentence and add the import domain, so
  // that a caller holding only an Error can still tell where it came from.
  const Error error = ImportError::missingRoutePoints();
  EXPECT_EQ(error.message, "The selected GPX file does not contain any route points.");
  EXPECT_EQ(error.domain, kImportErrorDomain);
}

// Documents that the reader refuses, with the error they give. An empty
// `reasonStart` only checks the case.
struct RefusedCase {
  std::string label;
  std::string text;
  Case kind;
  // Compared as a prefix for invalidGPX, but as the complete reason for missingRoutePoints. There
  // an empty text demands that the importer gives no explanation at all.
  std::string reasonStart;
};

TEST(GPXImportTest, RefusedDocuments) {
  // Expected both for a foreign root and for a gpx element that sits below another root: only the
  // outermost element decides.
  const std::string notGPX = "The XML document does not have a GPX root element.";
  // Some inputs depend on exact bytes. Wrapping gpx in another root cuts off the XML declaration,
  // which may stand only at the start of a document. The truncated text ends after 150 bytes,
  // inside the opening gpx tag. The binary text has an explicit length because a C string would
  // end at its first zero byte. In UTF-16 without a mark, "<" is column 1 and its zero byte column
  // 2, where the error is reported. When unusable track points and waypoints occur together, the
  // explanation speaks of the track points.
  const std::vector<RefusedCase> cases = {
      {"kml root",
       "<?xml version=\"1.0\"?><kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>" +
           onePoint() + "</Document></kml>",
       Case::invalidGPX, notGPX},
      {"gpx below another root", "<root>" + gpx(onePoint()).substr(kHeader.find("<gpx")) + "</root>",
       Case::invalidGPX, notGPX},
      {"mismatched tag", gpx("<trk><trkseg></trk>"), Case::invalidGPX, "Mismatched tag at line 3"},
      {"truncated", gpx(onePoint()).substr(0, 150), Case::invalidGPX, "Unclosed token"},
      {"empty file", "", Case::invalidGPX, "No element found at line 1, column 1."},
      {"text only", "just some words", Case::invalidGPX, "Syntax error"},
      {"binary garbage", std::string("\x00\x01\xff\xfe<gpx>", 8), Case::invalidGPX, ""},
      {"invalid UTF-8 inside", gpx("<metadata><name>\xff</name></metadata>" + onePoint()),
       Case::invalidGPX, "Not well-formed (invalid token) at line 3"},
      // The text is read as UTF-8 only; zero bytes never switch the parser to UTF-16.
      {"UTF-16 with byte order mark", "\xff\xfe" + utf16("<gpx>" + onePoint() + "</gpx>"),
       Case::invalidGPX, "Not well-formed (invalid token) at line 1, column 1."},
      {"UTF-16 without byte order mark", utf16("<gpx>" + onePoint() + "</gpx>"), Case::invalidGPX,
       "Not well-formed (invalid token) at line 1, column 2."},
      {"prefix not bound to a namespace",
       "<gpx:gpx><gpx:trk><gpx:trkseg>" + trkpt("1", "2", "2024-05-01T10:00:00Z") +
           "</gpx:trkseg></gpx:trk></gpx:gpx>",
       Case::invalidGPX, "Unbound prefix"},
      {"only waypoints",
       gpx("<wpt lat=\"1\" lon=\"2\"><time>2024-05-01T10:00:00Z</time><name>W</name></wpt>"),
       Case::missingRoutePoints, "It holds 1 waypoint but no recorded track."},
      {"only route points",
       gpx("<rte><rtept lat=\"1\" lon=\"2\"><time>2024-05-01T10:00:00Z</time></rtept></rte>"),
       Case::missingRoutePoints, "It holds a planned route (1 route point) but no recorded track."},
      {"a route and waypoints",
       gpx("<wpt lat=\"1\" lon=\"2\"/><rte><rtept lat=\"1\" lon=\"2\"/><rtept lat=\"3\" lon=\"4\"/></rte>"),
       Case::missingRoutePoints, "It holds a planned route (2 route points) and 1 waypoint but no recorded track."},
      {"track points without time",
       gpx(track(trkpt("1", "2", "") + trkpt("3", "4", "", "<ele>5</ele>"))),
       Case::missingRoutePoints, "2 track points have no readable time."},
      {"a track point with an unreadable time beside waypoints",
       gpx("<wpt lat=\"1\" lon=\"2\"/>" + track(trkpt("1", "2", "22.01.2017 11:11:59"))),
       Case::missingRoutePoints, "1 track point has no readable time."},
      {"track points with unreadable coordinates",
       gpx(track(trkpt("north", "2", "2024-05-01T10:00:00Z") +
                 trkpt("1", "12,5", "2024-05-01T10:00:00Z") +
                 "<trkpt lon=\"2\"><time>2024-05-01T10:00:00Z</time></trkpt>")),
       Case::missingRoutePoints, "3 track points have no readable position."},
      {"track points lacking one or the other",
       gpx(track(trkpt("1", "2", "") + trkpt("north", "2", "2024-05-01T10:00:00Z"))),
       Case::missingRoutePoints, "2 track points have no readable time or position."},
      {"empty gpx", gpx(""), Case::missingRoutePoints, ""},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.label);
    const auto result = import(c.text);
    // The checks below call error(), which needs a failed result, so the test has to stop here if
    // the import succeeded.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), c.kind);
    if (c.kind == Case::invalidGPX) {
      EXPECT_FALSE(result.error().reason().empty());
      // rfind with position 0 can match only at the very start, so a result of 0 means "begins
      // with". An empty reasonStart matches every reason.
      EXPECT_EQ(result.error().reason().rfind(c.reasonStart, 0), 0u) << result.error().reason();
      EXPECT_EQ(result.error().message(),
                "The selected file could not be parsed as GPX. " + result.error().reason());
    } else {
      // The fixed sentence, then the explanation, when there is one.
      EXPECT_EQ(result.error().reason(), c.reasonStart);
      // The separating space belongs to the explanation. For an empty gpx there is none, and the
      // message must end with the full stop.
      EXPECT_EQ(result.error().message(),
                "The selected GPX file does not contain any route points." +
                    (c.reasonStart.empty() ? "" : " " + c.reasonStart));
    }
  }
}

TEST(GPXImportTest, RootElementIsFoundByItsLocalName) {
  // The four roots are in the GPX namespace, in no namespace, under a declared prefix, and in a
  // foreign namespace. The last one has children without a namespace, so the track elements are
  // matched by local name as well.
  const std::vector<std::string> accepted = {
      gpx(onePoint()),
      "<gpx>" + onePoint() + "</gpx>",
      "<g:gpx xmlns:g=\"http://www.topografix.com/GPX/1/1\"><g:trk><g:trkseg>"
      "<g:trkpt lat=\"47.1\" lon=\"8.5\"><g:time>2024-05-01T10:00:00Z</g:time></g:trkpt>"
      "</g:trkseg></g:trk></g:gpx>",
      "<any:gpx xmlns:any=\"urn:other\">" + onePoint() + "</any:gpx>",
  };
  for (const std::string& text : accepted) {
    SCOPED_TRACE(text);
    const auto result = import(text);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    ASSERT_EQ(result->routePoints.size(), 1u);
    // Exact comparison is intended: the text must parse to the same double as the literal 47.1.
    EXPECT_EQ(result->routePoints[0].latitude, 47.1);
  }
}

// Altitude and speed stay empty when the document lacks them, but horizontal accuracy is a plain
// number and falls back to 0. A reader of the package cannot tell that 0 from a recorded one.
TEST(GPXImportTest, PointWithoutOptionalValues) {
  const auto result = import(gpx(onePoint()));
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->routePoints.size(), 1u);
  const RoutePoint& p = result->routePoints[0];
  EXPECT_EQ(p.timestamp, kTen);
  EXPECT_EQ(p.latitude, 47.1);
  EXPECT_EQ(p.longitude, 8.5);
  EXPECT_FALSE(p.altitude.has_value());
  EXPECT_FALSE(p.speed.has_value());
  EXPECT_EQ(p.horizontalAccuracy, 0);
}

TEST(GPXImportTest, ExtensionValuesAtAnyDepthAndUnderAnyNamespace) {
  // The accuracy sits one level deeper than the speed, and the speed uses an unrelated namespace.
  // Both must still reach the point, because only the local name counts.
  const std::string point = trkpt(
      "-33.5", "151.25", "2024-05-01T10:00:00Z",
      "<ele>12.5</ele><name>ignored</name><desc>ignored</desc>"
      "<extensions><velm:walk><velm:horizontalAccuracyMeters>4.5</velm:horizontalAccuracyMeters>"
      "</velm:walk><other:speedMetersPerSecond xmlns:other=\"urn:x\">1.25"
      "</other:speedMetersPerSecond></extensions>");
  const auto result = import(gpx(track(point)), "walk.gpx");
  ASSERT_TRUE(result.has_value());
  const RoutePoint& p = result->routePoints.at(0);
  // Comparing an optional with a number also fails when the optional is empty, so no separate
  // presence check is needed. All three values are exact in binary.
  EXPECT_EQ(p.altitude, 12.5);
  EXPECT_EQ(p.horizontalAccuracy, 4.5);
  EXPECT_EQ(p.speed, 1.25);
  // name and desc inside a track point are not the route's.
  EXPECT_EQ(result->manifest.title, "walk");
  EXPECT_FALSE(result->manifest.walkDescription.has_value());
}

TEST(GPXImportTest, PointsOfAllTracksAndSegmentsInStableTimeOrder) {
  // Latitudes serve as labels in document order, 1 to 7. Points 1, 3 and 6 share the time 10:00:05
  // but lie in different segments and tracks, so they show whether equal times keep their document
  // order.
  const std::string text = gpx(
      track(trkpt("1", "0", "2024-05-01T10:00:05Z") + "</trkseg><trkseg>" +
            trkpt("2", "0", "2024-05-01T10:00:01Z") + trkpt("3", "0", "2024-05-01T10:00:05Z")) +
      track(trkpt("4", "0", "2024-05-01T10:00:03Z") + trkpt("5", "0", "2024-05-01T09:59:00+00:00") +
            trkpt("6", "0", "2024-05-01T10:00:05Z") + trkpt("7", "0", "2024-05-01T10:00:04Z", "")));
  const auto result = import(text);
  ASSERT_TRUE(result.has_value());
  std::vector<double> order;
  for (const RoutePoint& p : result->routePoints) order.push_back(p.latitude);
  // By time: 5 at 09:59:00, 2 at 10:00:01, 4 at 10:00:03, 7 at 10:00:04, then 1, 3 and 6 together
  // at 10:00:05. An unstable sort could swap the last three.
  EXPECT_EQ(order, (std::vector<double>{5, 2, 4, 7, 1, 3, 6}));
  EXPECT_EQ(result->manifest.routePointCount, 7);
  // Without route times or a duration: first to last point.
  EXPECT_EQ(result->manifest.routeStartedAt, at(2024, 5, 1, 9, 59, 0));
  EXPECT_EQ(result->manifest.routeEndedAt, at(2024, 5, 1, 10, 0, 5));
  // From 09:59:00 to 10:00:05 is 65 seconds. Taking the first and last points in document order,
  // both at 10:00:05, would give 0.
  EXPECT_EQ(result->manifest.durationSeconds, 65.0);
  EXPECT_EQ(result->manifest.createdAt, at(2024, 5, 1, 9, 59, 0));
}

// A track name replaces whatever title is there, and a later track replaces an earlier one.
// Metadata and waypoint names only fill an empty title, so of those two the first in the document
// stays. After them come the file name without its last extension and the fixed title.
TEST(GPXImportTest, TitlePrecedence) {
  struct TitleCase {
    std::string label;
    std::string body;
    std::optional<std::string_view> fileName;
    std::string title;
  };
  const std::string metadataA = "<metadata><name>A</name></metadata>";
  // The position of metadataA in a body is part of the case: behind the waypoint, its name comes
  // too late and the title stays "W". Text gathered before a child element is dropped, so
  // "First<b>bold</b>Last" yields "Last". A name made only of CDATA counts as empty, and the file
  // name "x" is used.
  const std::vector<TitleCase> cases = {
      {"track name wins over metadata", metadataA + track(trkpt("1", "2", "2024-05-01T10:00:00Z"), "B"),
       "Morning Walk.gpx", "B"},
      {"metadata name alone", metadataA + onePoint(), "Morning Walk.gpx", "A"},
      {"file name without extension", onePoint(), "Morning Walk.gpx", "Morning Walk"},
      {"only the last extension goes", onePoint(), "walk.backup.gpx", "walk.backup"},
      {"a file name that is all extension", onePoint(), ".gpx", ".gpx"},
      {"no file name", onePoint(), std::nullopt, "Velm Walk Route"},
      {"last of several track names", track(trkpt("1", "2", "2024-05-01T10:00:00Z"), "B") +
                                          track(trkpt("1", "2", "2024-05-01T10:00:01Z"), "C"),
       std::nullopt, "C"},
      {"a waypoint name fills an empty title only",
       "<wpt lat=\"1\" lon=\"2\"><name>W</name></wpt>" + metadataA + onePoint(), std::nullopt, "W"},
      {"a later waypoint name does not replace the track name",
       track(trkpt("1", "2", "2024-05-01T10:00:00Z"), "B") + "<wpt lat=\"1\" lon=\"2\"><name>W</name></wpt>",
       std::nullopt, "B"},
      {"trimmed, and a blank name changes nothing",
       "<metadata><name>\n  Hill  Loop \t</name></metadata>" +
           track(trkpt("1", "2", "2024-05-01T10:00:00Z"), "  \n "),
       std::nullopt, "Hill  Loop"},
      {"entities and character references", "<metadata><name>Fish &amp; Chips &#x2192; Pier</name></metadata>" + onePoint(),
       std::nullopt, "Fish & Chips \u2192 Pier"},
      {"CDATA contributes no text", "<metadata><name><![CDATA[Hidden]]></name></metadata>" + onePoint(),
       "x.gpx", "x"},
      {"only the text after the last child element",
       "<metadata><name>First<b>bold</b>Last</name></metadata>" + onePoint(), std::nullopt, "Last"},
  };
  for (const TitleCase& c : cases) {
    SCOPED_TRACE(c.label);
    const auto result = import(gpx(c.body), c.fileName);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->manifest.title, c.title);
  }
}

// A time counts at any depth below metadata, even inside author, but not directly under gpx or
// trk. Without a readable one, the creation time is that of the first point.
TEST(GPXImportTest, CreationTimeOnlyFromMetadata) {
  // Two hours after the only point, so a time taken from the wrong place shows up as 12:00 instead
  // of 10:00.
  const std::string later = "<time>2024-05-01T12:00:00Z</time>";
  struct TimeCase {
    std::string body;
    Date createdAt;
  };
  const std::vector<TimeCase> cases = {
      {"<metadata>" + later + "</metadata>" + onePoint(), at(2024, 5, 1, 12, 0, 0)},
      {"<metadata><author><name>x</name>" + later + "</author></metadata>" + onePoint(),
       at(2024, 5, 1, 12, 0, 0)},
      {later + onePoint(), kTen},
      {"<trk>" + later + "<trkseg>" + trkpt("1", "2", "2024-05-01T10:00:00Z") + "</trkseg></trk>", kTen},
      {"<metadata><time>yesterday</time></metadata>" + onePoint(), kTen},
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(c.body);
    const auto result = import(gpx(c.body));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->manifest.createdAt, c.createdAt);
  }
}

// The text is trimmed and then compared with its exact case. Anything unknown gives the defaults,
// "walk" and "iPhone", without failing the import.
TEST(GPXImportTest, RecordingModeAndSourceAreExactCaseNames) {
  struct EnumCase {
    std::string body;
    std::string mode;
    std::string source;
  };
  // The last row shows that the later element decides even when it is unknown: "bike" does not
  // leave the earlier videoWalk in place but brings back "walk".
  const std::vector<EnumCase> cases = {
      {"", "walk", "iPhone"},
      {"<velm:recordingMode>Walk</velm:recordingMode>", "walk", "iPhone"},
      {"<velm:recordingMode>videoWalk</velm:recordingMode>", "videoWalk", "iPhone"},
      {"<velm:recordingMode>\n videoWalk \n</velm:recordingMode>", "videoWalk", "iPhone"},
      {"<velm:recordingMode>videowalk</velm:recordingMode>", "walk", "iPhone"},
      {"<velm:recordingSource>appleWatch</velm:recordingSource>", "walk", "appleWatch"},
      {"<velm:recordingSource>AppleWatch</velm:recordingSource>", "walk", "iPhone"},
      {"<velm:recordingMode>videoWalk</velm:recordingMode><velm:recordingMode>bike</velm:recordingMode>",
       "walk", "iPhone"},
  };
  for (const EnumCase& c : cases) {
    SCOPED_TRACE(c.body);
    const auto result = import(gpx("<metadata><extensions>" + c.body + "</extensions></metadata>" + onePoint()));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->manifest.mode, c.mode);
    EXPECT_EQ(result->manifest.recordingSource, c.source);
  }
}

// Runs through the altitude element, where an unreadable number leaves the altitude empty and
// keeps the point. The same text in a coordinate would drop the point.
TEST(GPXImportTest, NumberTexts) {
  struct NumberCase {
    std::string text;
    std::optional<double> value;
  };
  // Surrounding white space is trimmed, including the no-break space and the em space. One sign is
  // allowed, and digits on one side of the decimal point are enough. Overflow such as 1e999 is
  // refused, while underflow such as 1e-999 becomes 0. Names for infinity or not-a-number,
  // hexadecimal forms, decimal commas and trailing units are refused.
  const std::vector<NumberCase> cases = {
      {"12.5", 12.5},
      {" \n\t12.5 \r\n ", 12.5},
      {"\u00a012.5\u2003", 12.5},
      {"12,5", std::nullopt},
      {"+12.5", 12.5},
      {"-3", -3.0},
      {"-0", -0.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"1e3", 1000.0},
      {"2.5E-1", 0.25},
      {"1e+2", 100.0},
      {"1e999", std::nullopt},
      {"-1e999", std::nullopt},
      {"1e-999", 0.0},
      {"nan", std::nullopt},
      {"NaN", std::nullopt},
      {"inf", std::nullopt},
      {"-infinity", std::nullopt},
      {"0x1p3", std::nullopt},
      {"12.5m", std::nullopt},
      {"1 000", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {"+", std::nullopt},
      {".", std::nullopt},
      {"1e", std::nullopt},
      {"e5", std::nullopt},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.text);
    const auto result =
        import(gpx(track(trkpt("1", "2", "2024-05-01T10:00:00Z", "<ele>" + c.text + "</ele>"))));
    ASSERT_TRUE(result.has_value());
    const auto& altitude = result->routePoints.at(0).altitude;
    // Must be an ASSERT: once both sides agree on presence, the check of c.value below also guards
    // the access to the altitude.
    ASSERT_EQ(altitude.has_value(), c.value.has_value());
    if (c.value) {
      EXPECT_EQ(*altitude, *c.value);
      // -0.0 and 0.0 compare equal, so only the sign bit shows that "-0" kept its sign.
      EXPECT_EQ(std::signbit(*altitude), std::signbit(*c.value));
    }
  }
}

// An unreadable text is not the same as a blank one: "high" clears the altitude 5 read before it,
// while a blank speed leaves the 2 alone.
TEST(GPXImportTest, AnUnreadableValueReplacesAnEarlierOne) {
  const auto result = import(gpx(track(trkpt(
      "1", "2", "2024-05-01T10:00:00Z",
      "<ele>5</ele><ele>high</ele><speedMetersPerSecond>2</speedMetersPerSecond>"
      "<speedMetersPerSecond> </speedMetersPerSecond>"))));
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->routePoints.at(0).altitude.has_value());
  EXPECT_EQ(result->routePoints.at(0).speed, 2.0);  // a blank text changes nothing
}

TEST(GPXImportTest, CoordinatesThatAreNoNumbersDropThePoint) {
  // A latitude beyond a pole is no position either.
  for (const std::string lat : {"nan", "inf", "1e999", " 47.1", "47.1 ", "", "90.000001", "-91", "1e3"}) {
    SCOPED_TRACE(lat);
    // The second point keeps the document importable. With latitude 1 as the only point left, it
    // proves that the first was dropped and the import went on. Unlike element text, attributes
    // are not trimmed, so " 47.1" is refused too.
    const auto result =
        import(gpx(track(trkpt(lat, "8.5", "2024-05-01T10:00:00Z") + trkpt("1", "2", "2024-05-01T10:00:01Z"))));
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->routePoints.size(), 1u);
    EXPECT_EQ(result->routePoints[0].latitude, 1.0);
  }
}

// The limit of 90 degrees is inclusive. Longitudes have no such limit and are not wrapped: 181
// stays 181 and does not become -179. The times ascend, so the indexes below follow document
// order.
TEST(GPXImportTest, PolesAndLongitudesBeyondTheDateLineStay) {
  const auto result = import(gpx(track(trkpt("90", "8.5", "2024-05-01T10:00:00Z") +
                                       trkpt("-90", "181", "2024-05-01T10:00:01Z") +
                                       trkpt("1", "-540", "2024-05-01T10:00:02Z"))));
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->routePoints.size(), 3u);
  EXPECT_EQ(result->routePoints[0].latitude, 90.0);
  EXPECT_EQ(result->routePoints[1].longitude, 181.0);
  EXPECT_EQ(result->routePoints[2].longitude, -540.0);
}

TEST(GPXImportTest, DateTexts) {
  struct DateCase {
    std::string text;
    std::optional<Date> date;
  };
  // The offset is subtracted to reach UTC: 10:00 at -01:30 is 11:30, and 10:00 at +05 is 05:00. A
  // zone is required. Offset hours of 24 and offset minutes of 60 are refused, as are days that do
  // not exist, such as 30 February. The years 1 and 9999 are refused although the texts are well
  // formed.
  const std::vector<DateCase> cases = {
      {"2024-05-01T10:00:00Z", kTen},
      {"2024-05-01T10:00:00.250+02:00", at(2024, 5, 1, 8, 0, 0) + 250ms},
      {"\n  2024-05-01T10:00:00-01:30  ", at(2024, 5, 1, 11, 30, 0)},
      {"2024-05-01T10:00:00.5Z", kTen + 500ms},
      // The forms that exporters and loggers write besides the strict one.
      {"2017-01-22T11:11:59+0100", at(2017, 1, 22, 10, 11, 59)},
      {"2024-05-01T10:00:00-0130", at(2024, 5, 1, 11, 30, 0)},
      {"2024-05-01T10:00:00+02", at(2024, 5, 1, 8, 0, 0)},
      {"2024-05-01T10:00:00.250+05", at(2024, 5, 1, 5, 0, 0) + 250ms},
      {"2024-05-01t10:00:00z", kTen},
      {"2024-05-01T10:00:00z", kTen},
      {"2024-05-01 10:00:00Z", kTen},
      {"2024-05-01 10:00:00.5+0200", at(2024, 5, 1, 8, 0, 0) + 500ms},
      {"2024-05-01T10:00:00+2400", std::nullopt},
      {"2024-05-01T10:00:00+0160", std::nullopt},
      {"2024-05-01T10:00:00+1", std::nullopt},
      {"2024-05-01T10:00:00+012", std::nullopt},
      {"2024-05-01T10:00:00+01000", std::nullopt},
      {"2024-05-01T10:00:00+01:0", std::nullopt},
      {"2024-05-01T10:00:00ZZ", std::nullopt},
      {"2024-05-01T10:00:00 Z", std::nullopt},
      {"2024-05-01  10:00:00Z", std::nullopt},
      {"2024-05-01_10:00:00Z", std::nullopt},
      {"2024-05-01T10:00:00.z", std::nullopt},
      {"2024-05-01T10:00:00.5", std::nullopt},
      {"2024-05-01 10:00:00", std::nullopt},
      {"2024-05-01T10:00:00", std::nullopt},
      {"2024-05-01", std::nullopt},
      {"2024-05-01T10:00:00.Z", std::nullopt},
      {"2024-02-30T10:00:00Z", std::nullopt},
      {"9999-12-31T23:59:59Z", std::nullopt},
      {"0001-01-01T00:00:00Z", std::nullopt},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.text);
    // The second point, at 12:00 with latitude 3, makes the import succeed when the first time is
    // unreadable. A readable date in the table must lie before 12:00 on that day, otherwise the
    // sort moves its point away from index 0.
    const auto result = import(
        gpx(track(trkpt("1", "2", c.text) + trkpt("3", "4", "2024-05-01T12:00:00Z"))));
    ASSERT_TRUE(result.has_value());
    if (c.date) {
      ASSERT_EQ(result->routePoints.size(), 2u);
      EXPECT_EQ(result->routePoints[0].timestamp, *c.date);
    } else {
      ASSERT_EQ(result->routePoints.size(), 1u);
      EXPECT_EQ(result->routePoints[0].latitude, 3.0);
    }
  }
}

TEST(GPXImportTest, ManifestFromRecordingMetadata) {
  // The sources disagree on purpose. The points span 600 seconds and the recorded route times
  // 2100, while the stored duration is 1800.5. There is also both a desc and a velm:description.
  // Each expected value below therefore shows which source was used.
  const std::string text = gpx(
      "<metadata><name>Morning Walk</name><desc>first</desc><time>2024-05-01T09:00:00Z</time>"
      "<extensions>"
      "<velm:recordingID>0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d</velm:recordingID>"
      "<velm:description>by the lake</velm:description>"
      "<velm:durationSeconds>1800.5</velm:durationSeconds>"
      "<velm:recordingSource>appleWatch</velm:recordingSource>"
      "<velm:captureDeviceName>Watch</velm:captureDeviceName>"
      "<velm:routeStartedAt>2024-05-01T09:55:00Z</velm:routeStartedAt>"
      "<velm:routeEndedAt>2024-05-01T10:30:00Z</velm:routeEndedAt>"
      "</extensions></metadata>" +
      track(trkpt("1", "2", "2024-05-01T10:00:00Z") + trkpt("3", "4", "2024-05-01T10:10:00Z")));
  const auto result = import(text, "ignored.gpx");
  ASSERT_TRUE(result.has_value());
  const Manifest& m = result->manifest;
  EXPECT_EQ(m.schemaVersion, 3);
  // The identifier is written in lower case in the document and comes back in upper case, so
  // comparing it as text with the source would fail.
  EXPECT_EQ(m.packageIdentifier.string(), "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
  EXPECT_EQ(m.title, "Morning Walk");
  // The velm:description that follows takes the place of the desc text "first".
  EXPECT_EQ(m.walkDescription, "by the lake");
  EXPECT_EQ(m.createdAt, at(2024, 5, 1, 9, 0, 0));
  // The stored duration is used as it is, although the route times 09:55 and 10:30 would give 2100
  // seconds.
  EXPECT_EQ(m.durationSeconds, 1800.5);
  EXPECT_FALSE(m.distanceMeters.has_value());
  EXPECT_EQ(m.mode, "walk");
  EXPECT_EQ(m.recordingSource, "appleWatch");
  EXPECT_EQ(m.captureDeviceName, "Watch");
  // The recorded route times win over the points, which run only from 10:00 to 10:10.
  EXPECT_EQ(m.routeStartedAt, at(2024, 5, 1, 9, 55, 0));
  EXPECT_EQ(m.routeEndedAt, at(2024, 5, 1, 10, 30, 0));
  EXPECT_EQ(m.routePointCount, 2);
  EXPECT_EQ(m.routePointsFile, "route-points.json");
  EXPECT_EQ(m.sourceGPXFile, "source.gpx");
  EXPECT_TRUE(m.videoReferences.empty());
  EXPECT_FALSE(m.primaryVideoReferenceIndex.has_value());
  EXPECT_FALSE(m.mapBackground.has_value());
  EXPECT_FALSE(m.mapBackgrounds.has_value());
  EXPECT_EQ(m.createdBy, "Velm Walk");
  // The package carries the complete input text unchanged, including elements the importer does
  // not use.
  EXPECT_EQ(result->sourceGPX, text);
  EXPECT_FALSE(result->mapBackgroundData.has_value());
  EXPECT_TRUE(result->mapBackgroundDataByFilename.empty());
}

// An identifier that cannot be parsed is treated like an absent one: the import succeeds and makes
// up a new identifier, so two imports of the same text differ.
TEST(GPXImportTest, WithoutRecordingIDEachImportGetsANewIdentifier) {
  const std::string text = gpx(
      "<metadata><extensions><velm:recordingID>not-a-uuid</velm:recordingID></extensions></metadata>" +
      onePoint());
  const auto first = import(text);
  const auto second = import(text);
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_NE(first->manifest.packageIdentifier, second->manifest.packageIdentifier);
  // Two different identifiers could still include the default one, so that value is ruled out
  // separately.
  EXPECT_NE(first->manifest.packageIdentifier, Uuid{});
}

TEST(GPXImportTest, ExternalVideoReference) {
  struct VideoCase {
    std::string label;
    std::string extensions;
    // An empty optional here means that the field must be absent from the imported reference, not
    // that it goes unchecked.
    std::optional<Date> startsAt;
    std::optional<double> offsetSeconds;
  };
  const std::string reference = "<velm:externalVideoReference>GX010042.MP4</velm:externalVideoReference>";
  // The route starts with the first point at 10:00:00, so a video started at 10:01:30 has the
  // offset 90, and one at 09:59:59.5 has -0.5. A stored offset replaces the computed one but
  // leaves the start time as it is.
  const std::vector<VideoCase> cases = {
      {"offset from the start time",
       reference + "<velm:externalVideoStartedAt>2024-05-01T10:01:30Z</velm:externalVideoStartedAt>",
       at(2024, 5, 1, 10, 1, 30), 90.0},
      {"an earlier start gives a negative offset",
       reference + "<velm:externalVideoStartedAt>2024-05-01T09:59:59.5Z</velm:externalVideoStartedAt>",
       at(2024, 5, 1, 9, 59, 59) + 500ms, -0.5},
      {"the stored offset wins",
       reference + "<velm:externalVideoStartedAt>2024-05-01T10:01:30Z</velm:externalVideoStartedAt>"
                   "<velm:externalVideoOffsetSeconds>12.25</velm:externalVideoOffsetSeconds>",
       at(2024, 5, 1, 10, 1, 30), 12.25},
      {"no start time, no offset", reference, std::nullopt, std::nullopt},
  };
  for (const VideoCase& c : cases) {
    SCOPED_TRACE(c.label);
    const auto result = import(gpx("<metadata><extensions>" + c.extensions + "</extensions></metadata>" +
                                   track(trkpt("1", "2", "2024-05-01T10:00:00Z") +
                                         trkpt("1", "2", "2024-05-01T10:05:00Z"))));
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->manifest.videoReferences.size(), 1u);
    const VideoReference& video = result->manifest.videoReferences[0];
    EXPECT_EQ(video.kind, "externalCamera");
    EXPECT_EQ(video.displayName, "GX010042.MP4");
    // The one reference text fills both the display name and the source identifier.
    EXPECT_EQ(video.sourceIdentifier, "GX010042.MP4");
    EXPECT_EQ(video.startsAt, c.startsAt);
    EXPECT_EQ(video.offsetSeconds, c.offsetSeconds);
    EXPECT_FALSE(video.isEmbedded);
    // Even a single external video is not made the primary one; the index stays empty.
    EXPECT_FALSE(result->manifest.primaryVideoReferenceIndex.has_value());
  }
}

TEST(GPXImportTest, VideoOffsetCountsFromTheRecordedRouteStart) {
  // The recorded start is 09:00, an hour before the only point. Counting from that point instead
  // would give an offset of 0.
  const auto result = import(gpx(
      "<metadata><extensions><velm:routeStartedAt>2024-05-01T09:00:00Z</velm:routeStartedAt>"
      "<velm:externalVideoReference>cam</velm:externalVideoReference>"
      "<velm:externalVideoStartedAt>2024-05-01T10:00:00Z</velm:externalVideoStartedAt>"
      "</extensions></metadata>" + onePoint()));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->manifest.videoReferences.at(0).offsetSeconds, 3600.0);
  // No end time is recorded, so the last point at 10:00 ends the route: 3600 seconds after the
  // recorded start.
  EXPECT_EQ(result->manifest.durationSeconds, 3600.0);
}

// The text is UTF-8 whatever the document declares.
TEST(GPXImportTest, EncodingDeclarationDoesNotChangeTheText) {
  // The escape stands for one character that takes two bytes in UTF-8. Following the declared
  // ISO-8859-1 would turn those bytes into two characters and change the title.
  const std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><gpx><metadata><name>Z\u00fcrich"
                           "</name></metadata>" + onePoint() + "</gpx>";
  const auto result = import(text);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->manifest.title, "Z\u00fcrich");
}

TEST(GPXImportTest, LongTextsAndDeepNesting) {
  // Larger than the parser's chunk, so the text arrives in many pieces.
  const std::string longName(3'000'000, 'n');
  // Wraps the track in 50,000 unknown elements. The point must still be found at that depth, and a
  // reader that used a stack frame for each level could run out of stack.
  std::string nested;
  for (int i = 0; i < 50'000; ++i) nested += "<x>";
  nested += onePoint();
  for (int i = 0; i < 50'000; ++i) nested += "</x>";
  const auto result = import(gpx("<metadata><name>" + longName + "</name></metadata><extensions>" +
                                 nested + "</extensions>"));
  ASSERT_TRUE(result.has_value()) << result.error().message();
  // The title is cut to its first 64 KiB, never inside a character.
  EXPECT_EQ(result->manifest.title, longName.substr(0, 65536));
  EXPECT_EQ(result->routePoints.size(), 1u);
  // With the leading "x" the name has 65538 bytes, two over the limit. The three-byte arrow sits
  // at the front, so the cut falls among the plain letters and exactly 65536 bytes remain.
  const std::string wide = "\xE2\x86\x92" + std::string(65534, 'w');  // 3 + 65534 bytes
  const auto cut = import(gpx("<metadata><name>x" + wide + "</name></metadata>" + onePoint()));
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->manifest.title, "x" + wide.substr(0, 65535));
  // Here the arrow begins at the last byte that fits. Since one byte of three would be broken
  // UTF-8, the whole character goes and 65535 bytes remain.
  const auto split = import(gpx("<metadata><name>" + std::string(65535, 'w') + "\xE2\x86\x92</name></metadata>" +
                                onePoint()));
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(split->manifest.title, std::string(65535, 'w'));
}

TEST(GPXImportSecurityTest, ExternalEntitiesAreNeverLoaded) {
  // Covers an external entity used in text, an external DTD, and an external parameter entity. All
  // three documents must import, with the external content simply missing.
  const std::vector<std::string> documents = {
      "<?xml version=\"1.0\"?><!DOCTYPE gpx [<!ENTITY secret SYSTEM \"file:///etc/passwd\">]>"
      "<gpx><metadata><name>&secret;</name><desc>x&secret;</desc></metadata>" + onePoint() + "</gpx>",
      "<?xml version=\"1.0\"?><!DOCTYPE gpx SYSTEM \"file:///etc/passwd\">"
      "<gpx><metadata><desc>x</desc></metadata>" + onePoint() + "</gpx>",
      "<?xml version=\"1.0\"?><!DOCTYPE gpx [<!ENTITY % p SYSTEM \"file:///etc/passwd\"> %p;]>"
      "<gpx><metadata><desc>x</desc></metadata>" + onePoint() + "</gpx>",
  };
  for (const std::string& text : documents) {
    SCOPED_TRACE(text);
    const auto result = import(text, "walk.gpx");
    ASSERT_TRUE(result.has_value()) << result.error().message();
    // The name in the first document consists only of the entity reference. It contributes
    // nothing, so the title falls back to the file name.
    EXPECT_EQ(result->manifest.title, "walk");
    // Text before the entity reference stays: "x&secret;" becomes "x".
    EXPECT_EQ(result->manifest.walkDescription, "x");
    EXPECT_EQ(result->manifest.title.find("root"), std::string::npos);
  }
}

// Entities defined in the document itself are still expanded, and their text joins the characters
// that follow: "&place; Walk" becomes "Lake Walk".
TEST(GPXImportSecurityTest, InternalEntitiesExpandWithinLimits) {
  const auto result = import("<?xml version=\"1.0\"?><!DOCTYPE gpx [<!ENTITY place \"Lake\">]>"
                             "<gpx><metadata><name>&place; Walk</name></metadata>" + onePoint() + "</gpx>");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->manifest.title, "Lake Walk");
}

TEST(GPXImportSecurityTest, EntityExpansionBombsFailFast) {
  // Each of the 12 levels refers ten times to the one below. With 15 characters at the bottom, the
  // name would expand to 15 times 10 to the power of 12 characters, from a document of little more
  // than a thousand bytes.
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE gpx [<!ENTITY l0 \"lollollollollol\">";
  for (int i = 1; i <= 12; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><gpx><metadata><name>&l12;</name></metadata>" + onePoint() + "</gpx>";

  // One large entity used many times: no nesting, still 1 GB of text.
  std::string quadratic = "<?xml version=\"1.0\"?><!DOCTYPE gpx [<!ENTITY big \"" +
                          std::string(100'000, 'a') + "\">]><gpx><metadata><name>";
  for (int i = 0; i < 10'000; ++i) quadratic += "&big;";
  quadratic += "</name></metadata>" + onePoint() + "</gpx>";

  // Pointers avoid copying the documents; both strings outlive the loop.
  for (const std::string* text : {&laughs, &quadratic}) {
    const auto result = import(*text);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), Case::invalidGPX);
    // Looking for this word makes sure that the expansion limit stopped the document, and not some
    // syntax error in the generated text that would also give invalidGPX.
    EXPECT_NE(result.error().reason().find("amplification"), std::string::npos)
        << result.error().reason();
  }
}

}  // namespace
}  // namespace velm
