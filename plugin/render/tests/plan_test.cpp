/*
 * Checks how a recorded route becomes a drawable plan: points are projected into a unit frame,
 * thinned to a cap, cached, cut off at a route time, joined with a map image and finally written
 * to and read from JSON. Helpers at the top build routes and maps from one fixed start time, so
 * expected values can be worked out by hand. Later groups lean on functions tested earlier: plan
 * tests compare against computeTimedPoints, visiblePointsAtTime and positionAtTime. The JSON tests
 * hold two implementations against each other, a streaming one and one that goes through a
 * json::Value tree. State kept between calls is also exercised, through a TimedPointsCache passed
 * in by the caller and through records read one after the other.
 */
#include "velm/render/plan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "velm/render/plan_builder.h"
#include "velm/testing/files.h"
#include "velm/testing/png.h"

namespace velm {
namespace {

using Point = VelmRouteOverlayRenderPlan::Point;
using std::chrono::seconds;

// The parse result is dereferenced unchecked, which holds because the text is a constant. Helpers
// add their offsets to this moment, so a timestamp of start() + 5 s is route time 5.
Date start() { return *parseInternetDate("2024-05-01T08:30:00Z"); }

// The offset may be negative, which gives a point recorded before the route start.
RoutePoint routePoint(double offsetSeconds, double latitude, double longitude) {
  RoutePoint p;
  p.timestamp = addingSeconds(start(), offsetSeconds);
  p.latitude = latitude;
  p.longitude = longitude;
  return p;
}

// `count` points one second apart walking north-east.
VelmRoutePackageInput package(int count, std::int64_t fingerprint = 1) {
  VelmRoutePackageInput input;
  // A fresh identifier per call makes two packages with the same points and fingerprint count as
  // different routes in the cache. Tests that need the same route must copy a package instead of
  // building it again.
  input.manifest.packageIdentifier = Uuid::random();
  input.manifest.routeStartedAt = start();
  // Point i lies i seconds after the start, so a point's seconds equal its index. The cap tests
  // read the chosen indices back from the seconds.
  for (int i = 0; i < count; ++i) input.routePoints.push_back(routePoint(i, 52.37 + i * 1e-4, 4.89 + i * 2e-4));
  input.manifest.routePointCount = count;
  input.routeFingerprint = fingerprint;
  return input;
}

// Leaves both timestamps unset; timedEntry and segmentAround fill them in where a test needs an
// interval.
MapBackground mapEntry(std::string name, double originX, double originY, double width, double height) {
  MapBackground m;
  m.filename = std::move(name);
  m.pixelWidth = 4;
  m.pixelHeight = 2;
  m.scale = 1;
  m.mapRectOriginX = originX;
  m.mapRectOriginY = originY;
  m.mapRectWidth = width;
  m.mapRectHeight = height;
  return m;
}

// An absent bound stays unset on the entry, which is how the selection test gets open intervals.
MapBackground timedEntry(std::string name, std::optional<double> from, std::optional<double> to) {
  MapBackground m = mapEntry(std::move(name), 0, 0, 1, 1);
  if (from) m.startTimestamp = addingSeconds(start(), *from);
  if (to) m.endTimestamp = addingSeconds(start(), *to);
  return m;
}

// Two opaque grey pixels. The first byte equals the shade, so a test can tell from rgbaPixels[0]
// which image a plan picked.
SharedBitmap bitmap(std::uint8_t shade) {
  auto b = std::make_shared<VelmRouteOverlayBitmap>();
  b->width = 2;
  b->height = 1;
  b->rgbaPixels = {shade, shade, shade, 255, shade, shade, shade, 255};
  return b;
}

// y is ten times x, so a check of both coordinates shows that they were interpolated by the same
// fraction.
std::vector<TimedPoint> timed(std::initializer_list<std::pair<double, double>> secondsAndX) {
  std::vector<TimedPoint> points;
  for (const auto& [s, x] : secondsAndX) points.push_back({s, {x, x * 10}});
  return points;
}

// ---- Map points and projection

TEST(MapPointTest, WebMercatorWithLatitudeClamp) {
  // The world is 268435456 units (2 to the 28th) wide, and latitude 0, longitude 0 is its centre
  // at 134217728. y grows southwards. Latitude 90 must give the same y as 85.05112878, since the
  // Mercator formula runs to infinity at the poles; the clamped value still lies about 0.0017
  // outside the square.
  const struct {
    double latitude;
    double longitude;
    double x;
    double y;
  } table[] = {
      {0, 0, 134217728, 134217728},
      {45, 4.89, 137863976.27733332, 96562954.31894988},
      {85.05112878, -180, 0, -0.0016717314720153809},
      {90, 180, 268435456, -0.0016717314720153809},
      {-85.05112878, 0, 134217728, 268435456.0016718},
      {-90, 0, 134217728, 268435456.0016718},
  };
  for (const auto& row : table) {
    const MapPoint p = mapPoint(row.latitude, row.longitude);
    // Doubles of this size are up to about 3e-8 apart, so 1e-6 leaves room for rounding in the
    // trigonometry yet would show a real change of formula.
    EXPECT_NEAR(p.x, row.x, 1e-6) << row.latitude;
    EXPECT_NEAR(p.y, row.y, 1e-6) << row.latitude;
  }
}

TEST(TimedPointsTest, BoundingSquareProjection) {
  // Three points along one parallel: x spans 0 ... 1, y sits on the centre.
  VelmRoutePackageInput input = package(0);
  // Equal latitudes give the route no height, so its width of two degrees sets the side of the
  // square and the middle longitude lands at 0.5.
  input.routePoints = {routePoint(0, 10, 1), routePoint(1, 10, 2), routePoint(2, 10, 3)};
  const TimedPoints points = computeTimedPoints(input, nullptr, 2048);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_DOUBLE_EQ(points[0].point.x, 0.0);
  EXPECT_DOUBLE_EQ(points[1].point.x, 0.5);
  EXPECT_DOUBLE_EQ(points[2].point.x, 1.0);
  for (const TimedPoint& p : points) EXPECT_DOUBLE_EQ(p.point.y, 0.5);

  // One point, or all points equal: every point at the centre.
  for (int count : {1, 3}) {
    // A route without extent has a square of side 0, and scaling by it would divide by zero. The
    // centre is the agreed answer instead.
    VelmRoutePackageInput same = package(0);
    for (int i = 0; i < count; ++i) same.routePoints.push_back(routePoint(i, 48.1, 11.5));
    for (const TimedPoint& p : computeTimedPoints(same, nullptr, 2048)) {
      EXPECT_EQ(p.point, (Point{0.5, 0.5}));
    }
  }
  EXPECT_TRUE(computeTimedPoints(package(0), nullptr, 2048).empty());
}

TEST(TimedPointsTest, MapRectangleProjectionAndNonPositiveRectangles) {
  const VelmRoutePackageInput input = package(3);
  const MapPoint first = mapPoint(input.routePoints[0].latitude, input.routePoints[0].longitude);
  const MapPoint last = mapPoint(input.routePoints[2].latitude, input.routePoints[2].longitude);
  // The rectangle's corner takes x from the first point and y from the last, the northernmost one,
  // as y grows southwards. It is twice as wide and four times as high as the route, so the first
  // point lands at (0, 1/4) and the last at (1/2, 0).
  const MapBackground map = mapEntry("m.png", first.x, last.y, (last.x - first.x) * 2, (first.y - last.y) * 4);
  const TimedPoints points = computeTimedPoints(input, &map, 2048);
  EXPECT_NEAR(points[0].point.x, 0.0, 1e-12);
  EXPECT_NEAR(points[0].point.y, 0.25, 1e-9);
  EXPECT_NEAR(points[2].point.x, 0.5, 1e-9);
  EXPECT_NEAR(points[2].point.y, 0.0, 1e-12);
  // The projection is part of the cache key, so the same route on another map rectangle does not
  // get a list made for this one.
  EXPECT_TRUE(timedPointsKey(input, &map, 2048).projection.has_value());

  // A rectangle without area counts as no map at all.
  const TimedPoints square = computeTimedPoints(input, nullptr, 2048);
  // One entry has width 0, the other height -1. Both the points and the key must take the form
  // without a map; if just one of them did, a cached list could disagree with its key.
  for (const MapBackground& flat : {mapEntry("z", 1, 2, 0, 5), mapEntry("z", 1, 2, 5, -1)}) {
    EXPECT_EQ(computeTimedPoints(input, &flat, 2048), square);
    EXPECT_FALSE(timedPointsKey(input, &flat, 2048).projection.has_value());
  }
}

TEST(TimedPointsTest, SecondsNeverNegative) {
  VelmRoutePackageInput input = package(0);
  // Offsets -30 and -1 are raised to 0, while 2.5 stays as it is.
  input.routePoints = {routePoint(-30, 1, 1), routePoint(-1, 1, 2), routePoint(2.5, 1, 3)};
  const TimedPoints points = computeTimedPoints(input, nullptr, 2048);
  EXPECT_EQ(points[0].seconds, 0);
  EXPECT_EQ(points[1].seconds, 0);
  EXPECT_EQ(points[2].seconds, 2.5);
  // Both early points are visible from route time 0.
  EXPECT_EQ(visiblePointsAtTime(points, 0).size(), 2u);
}

TEST(TimedPointsTest, PointCapPicksNearestIndicesHalvesAwayFromZero) {
  // A capped list takes index round(i * (count - 1) / (cap - 1)) for i from 0 to cap - 1, so the
  // first and last points are kept. For 7 points capped at 4 the step is 6 / 3 = 2, giving 0, 2,
  // 4, 6. Caps of 1 and 0 leave the list whole, as does a cap at or above the count; a cap of 1
  // would otherwise divide by zero.
  const struct {
    int count;
    int cap;
    std::vector<double> seconds;  // the points are one second apart: seconds = index
  } table[] = {
      {4, 3, {0, 2, 3}},  // 1 × 3 / 2 = 1.5 goes to 2
      {5, 3, {0, 2, 4}},
      {4, 4, {0, 1, 2, 3}},
      {4, 9, {0, 1, 2, 3}},
      {4, 1, {0, 1, 2, 3}},
      {4, 0, {0, 1, 2, 3}},
      {7, 4, {0, 2, 4, 6}},
  };
  for (const auto& row : table) {
    std::vector<double> got;
    for (const TimedPoint& p : computeTimedPoints(package(row.count), nullptr, row.cap)) got.push_back(p.seconds);
    EXPECT_EQ(got, row.seconds) << row.count << " capped at " << row.cap;
  }

  const VelmRoutePackageInput input = package(5000);
  const TimedPoints all = computeTimedPoints(input, nullptr, 5000);
  const TimedPoints capped = computeTimedPoints(input, nullptr, 2048);
  ASSERT_EQ(capped.size(), 2048u);
  EXPECT_EQ(capped.front(), all.front());
  EXPECT_EQ(capped.back(), all.back());
  for (int i = 0; i < 2048; ++i) {
    // The step is 4999 / 2047, about 2.442, so i = 1 gives index 2, i = 2 gives 5 (from 4.884) and
    // i = 2047 gives exactly 4999. Comparing seconds compares indices, as the points are a second
    // apart.
    ASSERT_EQ(capped[i].seconds, std::round(i * 4999.0 / 2047.0)) << i;
  }
  // A route of exactly the cap's length is not thinned.
  EXPECT_EQ(computeTimedPoints(package(2048), nullptr, 2048).size(), 2048u);
}

// ---- The timed-points cache

TEST(TimedPointsCacheTest, HitsReturnTheStoredListAndKeysDiffer) {
  TimedPointsCache cache;
  const VelmRoutePackageInput input = package(10);
  const SharedTimedPoints first = timedPoints(input, nullptr, 2048, cache);
  // This compares the shared pointers, so equality means the stored list itself came back and not
  // an equal copy. The next check compares contents.
  EXPECT_EQ(timedPoints(input, nullptr, 2048, cache), first);
  EXPECT_EQ(*first, computeTimedPoints(input, nullptr, 2048));

  VelmRoutePackageInput changed = input;
  changed.routeFingerprint = 2;
  // Fingerprint and map rectangle each make a new key for the same package, which with the first
  // one gives the three entries counted below.
  EXPECT_NE(timedPoints(changed, nullptr, 2048, cache), first);
  const MapBackground map = mapEntry("m.png", 0, 0, 1e8, 1e8);
  EXPECT_NE(timedPoints(input, &map, 2048, cache), first);
  EXPECT_EQ(cache.keys().size(), 3u);

  // Storing a key again replaces its list without a second entry.
  cache.insert(timedPointsKey(input, nullptr, 2048), std::make_shared<const TimedPoints>());
  EXPECT_EQ(cache.keys().size(), 3u);
  // The empty list just stored comes back although the route has ten points, so a hit is returned
  // as it is and not computed again.
  EXPECT_TRUE(timedPoints(input, nullptr, 2048, cache)->empty());
}

// The cache holds 12 lists and drops the oldest insertion, whatever was looked up since. The
// thirteenth insert removes packages[0] and leaves packages[1] at the front; asking for
// packages[0] again inserts it anew and in turn pushes out packages[1].
TEST(TimedPointsCacheTest, ThirteenPackagesEvictTheFirstInFirstOut) {
  TimedPointsCache cache;
  std::vector<VelmRoutePackageInput> packages;
  // Holding the lists here keeps the evicted one alive, so a recomputed list cannot land at the
  // same address and the pointer comparison further down means something.
  std::vector<SharedTimedPoints> lists;
  for (int i = 0; i < 13; ++i) {
    packages.push_back(package(3));
    lists.push_back(timedPoints(packages.back(), nullptr, 2048, cache));
    // Lookups of the second package do not keep it from ageing out.
    if (i > 1) {
      EXPECT_EQ(timedPoints(packages[1], nullptr, 2048, cache), lists[1]);
    }
  }
  EXPECT_EQ(cache.keys().size(), 12u);
  EXPECT_EQ(cache.keys().front(), timedPointsKey(packages[1], nullptr, 2048));
  EXPECT_FALSE(cache.lookup(timedPointsKey(packages[0], nullptr, 2048)));
  const SharedTimedPoints again = timedPoints(packages[0], nullptr, 2048, cache);
  EXPECT_NE(again, lists[0]);  // computed again
  EXPECT_EQ(*again, *lists[0]);
  EXPECT_FALSE(cache.lookup(timedPointsKey(packages[1], nullptr, 2048)));
}

TEST(TimedPointsCacheTest, ConcurrentLookupsAndInsertsAgree) {
  TimedPointsCache cache;
  std::vector<VelmRoutePackageInput> packages;
  // Sixteen routes compete for twelve places, so threads keep evicting each other's lists. The
  // lengths run from 50 to 65, so a list returned for the wrong route cannot compare equal.
  for (int i = 0; i < 16; ++i) packages.push_back(package(50 + i));
  std::vector<TimedPoints> expected;
  for (const auto& p : packages) expected.push_back(computeTimedPoints(p, nullptr, 2048));
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  // The threads read packages and expected but do not change them; the cache and the atomic
  // counter are what they share for writing. Mismatches are counted there and checked once, after
  // the joins.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // 7 and 16 share no factor, so a thread visits each of the 16 packages once in any 16
        // steps. Adding t starts the threads at different packages, which mixes hits with inserts.
        const std::size_t k = static_cast<std::size_t>((i * 7 + t) % 16);
        if (*timedPoints(packages[k], nullptr, 2048, cache) != expected[k]) ++mismatches;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_LE(cache.keys().size(), 12u);
}

// ---- Interpolation and the walked part

TEST(PositionAtTimeTest, Table) {
  // Two points share time 10. Interpolating between them would divide by zero, and at t = 10 the
  // later one, x = 2, is the answer. Times before the first point or after the last are held at
  // that end.
  const auto route = timed({{0, 0}, {10, 1}, {10, 2}, {20, 3}});
  const struct {
    double t;
    std::optional<double> x;
  } table[] = {
      {-5, 0}, {0, 0}, {5, 0.5}, {10, 2},  // the zero-length segment is stepped over
      {15, 2.5}, {20, 3}, {99, 3},
  };
  for (const auto& row : table) {
    const auto p = positionAtTime(route, row.t);
    ASSERT_TRUE(p.has_value());
    EXPECT_DOUBLE_EQ(p->x, *row.x) << row.t;
    EXPECT_DOUBLE_EQ(p->y, *row.x * 10) << row.t;
  }
  EXPECT_FALSE(positionAtTime({}, 3).has_value());
  // A single point is the position at every time, here even 7 seconds before its own.
  EXPECT_EQ(positionAtTime(timed({{7, 4}}), 0), (Point{4, 40}));
  // A later point with an earlier time is stepped over too.
  EXPECT_EQ(positionAtTime(timed({{0, 0}, {10, 1}, {5, 2}, {20, 3}}), 12)->x, 2 + 7.0 / 15);
  // Ordered comparisons with NaN are false, so no segment can be found by them; the last point is
  // the expected result.
  EXPECT_EQ(positionAtTime(route, std::numeric_limits<double>::quiet_NaN()), (Point{3, 30}));
}

TEST(VisiblePointsAtTimeTest, Table) {
  // The walked part is the points with a time up to t, followed by the interpolated position if it
  // differs from the last of them. At 15 that adds 2.5. At 10 the position is the point x = 2
  // itself and is not repeated, and at -1 no point has been reached, so the held first position
  // stands alone.
  const auto route = timed({{0, 0}, {10, 1}, {10, 2}, {20, 3}});
  const struct {
    double t;
    std::vector<double> xs;
  } table[] = {
      {-1, {0}},
      {0, {0}},
      {5, {0, 0.5}},
      {10, {0, 1, 2}},
      {15, {0, 1, 2, 2.5}},
      {20, {0, 1, 2, 3}},
      {50, {0, 1, 2, 3}},  // every point once
  };
  for (const auto& row : table) {
    std::vector<double> xs;
    for (const Point& p : visiblePointsAtTime(route, row.t)) xs.push_back(p.x);
    EXPECT_EQ(xs, row.xs) << row.t;
  }
  EXPECT_TRUE(visiblePointsAtTime({}, 1).empty());
  // A filter over the whole list, not a prefix.
  std::vector<double> xs;
  // At time 4 the points at 0 and 3 s pass and the one at 10 s does not, giving x 0 and 2. The
  // position is then found on the first segment, 4 / 10 of the way from 0 to 1, and 0.4 is
  // appended.
  for (const Point& p : visiblePointsAtTime(timed({{0, 0}, {10, 1}, {3, 2}}), 4)) xs.push_back(p.x);
  EXPECT_EQ(xs, (std::vector<double>{0, 2, 0.4}));
}

// ---- Choosing the map of a moment

TEST(SelectMapBackgroundMetadataTest, Table) {
  // An entry whose interval holds the moment wins, both ends included, and the earlier of several
  // is taken. If none does, the nearest start decides: at 250 the starts 0, 50, 400 and 900 are
  // 250, 200, 150 and 650 away, so c is chosen. At 850 e is chosen, as its start still counts
  // though its interval is empty.
  const std::vector<MapBackground> segments = {
      timedEntry("a", 0, 100), timedEntry("b", 50, 200), timedEntry("c", 400, 500),
      timedEntry("d", std::nullopt, 10),     // counts as starting at the route start
      timedEntry("e", 900, 800),             // start after end: holds no moment
  };
  const struct {
    double t;
    const char* expected;
  } table[] = {
      {0, "a"},    {75, "a"},  // inside two intervals: the earlier entry
      {100, "a"},  {150, "b"}, {200, "b"},
      {250, "c"},  // outside every interval: 400 is the nearest start
      {450, "c"},  {850, "e"},
      {-20, "a"},  // a and d both start at 0: the earlier entry wins
  };
  for (const auto& row : table) {
    const MapBackground* chosen = selectMapBackgroundMetadata(segments, start(), row.t);
    ASSERT_NE(chosen, nullptr) << row.t;
    EXPECT_EQ(chosen->filename, row.expected) << row.t;
  }
  // Null is returned for an empty list and not in the other cases here, so a caller with at least
  // one entry gets a map even far from its interval.
  EXPECT_EQ(selectMapBackgroundMetadata({}, start(), 5), nullptr);
  const std::vector<MapBackground> one = {timedEntry("only", 1000, 2000)};
  EXPECT_EQ(selectMapBackgroundMetadata(one, start(), 0)->filename, "only");
  const std::vector<MapBackground> ties = {timedEntry("x", 100, 110), timedEntry("y", 140, 150)};
  // 120 is 20 seconds from both starts, 100 and 140, and the tie goes to the earlier entry.
  EXPECT_EQ(selectMapBackgroundMetadata(ties, start(), 120)->filename, "x");
  const std::vector<MapBackground> open = {timedEntry("later", 30, 40), timedEntry("open", std::nullopt, std::nullopt)};
  // Without bounds the entry counts from the route start, 5 seconds away, against 25 for the other
  // one. List order does not help it here, as it comes second.
  EXPECT_EQ(selectMapBackgroundMetadata(open, start(), 5)->filename, "open");
  // In doubles 1e300 - 100 and 1e300 - 140 are the same number, so plain distances would tie and
  // give x. The later start is expected for a moment this far out.
  EXPECT_EQ(selectMapBackgroundMetadata(ties, start(), 1e300)->filename, "y");
  EXPECT_EQ(selectMapBackgroundMetadata(ties, start(), std::numeric_limits<double>::quiet_NaN())->filename,
            "x");
}

// ---- Assembling a plan

DecodedMapBackground decoded(MapBackground metadata, std::uint8_t shade, bool dark = false) {
  DecodedMapBackground d;
  d.metadata = std::move(metadata);
  d.bitmap = bitmap(shade);
  // The Dark image is one shade above the Light one, for example 21 against 20, so the first byte
  // also tells the two variants of a map apart.
  if (dark) {
    d.metadata.darkFilename = d.metadata.filename + "-dark";
    d.darkBitmap = bitmap(static_cast<std::uint8_t>(shade + 1));
  }
  return d;
}

// Has no map of any kind; tests add held segments, a single map or a segment store to it.
PreparedPackage prepared(int count) {
  PreparedPackage p;
  p.routePackage = package(count);
  return p;
}

// The rectangle starts 100 units west and 1000 north of the first route point and is 2000 on a
// side, so that point projects to (0.05, 0.5). The route must not be empty, as its front is read.
MapBackground segmentAround(const VelmRoutePackageInput& input, std::string name, double from, double to) {
  MapBackground m = mapEntry(std::move(name), 0, 0, 0, 0);
  const MapPoint a = mapPoint(input.routePoints.front().latitude, input.routePoints.front().longitude);
  m.mapRectOriginX = a.x - 100;
  m.mapRectOriginY = a.y - 1000;
  m.mapRectWidth = 2000;
  m.mapRectHeight = 2000;
  m.startTimestamp = addingSeconds(start(), from);
  m.endTimestamp = addingSeconds(start(), to);
  return m;
}

TEST(MakeRenderPlanTest, PointsPositionsAndOptions) {
  TimedPointsCache cache;
  // Eleven points cover route times 0 to 10. At 4.5 the walked part is points 0 to 4 plus a
  // position halfway to point 5.
  const PreparedPackage p = prepared(11);
  RenderPlanOptions options;
  options.mapStyle.opacity = 0.5;
  const VelmRouteOverlayRenderPlan plan = makeRenderPlan(p, 4.5, options, cache);
  const TimedPoints points = computeTimedPoints(p.routePackage, nullptr, 2048);
  ASSERT_EQ(plan.routePoints.size(), 11u);
  EXPECT_EQ(plan.routePoints.back(), points.back().point);
  EXPECT_EQ(plan.visibleRoutePoints, visiblePointsAtTime(points, 4.5));
  EXPECT_EQ(plan.currentPosition, positionAtTime(points, 4.5));
  EXPECT_EQ(plan.startPosition, points.front().point);
  EXPECT_EQ(plan.endPosition, points.back().point);
  EXPECT_EQ(plan.style, VelmRouteOverlayStyle::defaultStyle());
  EXPECT_EQ(plan.mapStyle.opacity, 0.5);
  EXPECT_FALSE(plan.mapBackground);
  EXPECT_FALSE(plan.mapBackgroundFilename);

  options.showsCurrentPosition = false;
  options.showsMarkers = false;
  const VelmRouteOverlayRenderPlan bare = makeRenderPlan(p, 4.5, options, cache);
  EXPECT_FALSE(bare.currentPosition || bare.startPosition || bare.endPosition);
  // Hiding the position and the markers clears those fields but leaves the walked line as it was,
  // including its interpolated end.
  EXPECT_EQ(bare.visibleRoutePoints, plan.visibleRoutePoints);

  // A route without points gives the empty plan, so there is no first or last point to read.
  EXPECT_EQ(makeRenderPlan(prepared(0), 0, {}, cache), VelmRouteOverlayRenderPlan::emptyPlan());
}

TEST(MakeRenderPlanTest, HeldSegmentsChoiceProjectionImageAndFileName) {
  TimedPointsCache cache;
  PreparedPackage p = prepared(11);
  const MapBackground early = segmentAround(p.routePackage, "early.png", 0, 5);
  MapBackground late = segmentAround(p.routePackage, "late.png", 5, 10);
  // Shifting the corner by 500 moves the first point from x 0.05 to 600 / 2000 = 0.3. Without this
  // both segments would project alike and the route points could not show which one was used.
  late.mapRectOriginX -= 500;
  // The early segment has no Dark image, so a request for one can be seen falling back to the
  // Light bitmap and name.
  p.mapBackgrounds = {decoded(early, 10), decoded(late, 20, true)};
  DecodedMapBackground fallbackLight = decoded(mapEntry("fallback.png", 0, 0, 0, 0), 30, true);
  fallbackLight.lightUsesDarkFallback = true;

  const struct {
    double t;
    bool shows;
    bool dark;
    const char* filename;
    int shade;                  // 0: no image
    const MapBackground* projection;
  } table[] = {
      {2, true, false, "early.png", 10, &early},
      {8, true, false, "late.png", 20, &late},
      {8, true, true, "late.png-dark", 21, &late},
      {2, true, true, "early.png", 10, &early},  // no dark image: the light one
      {8, false, true, "late.png-dark", 0, nullptr},  // the name stays, the image goes
  };
  for (const auto& row : table) {
    RenderPlanOptions options;
    options.showsMapBackground = row.shows;
    options.prefersDarkMap = row.dark;
    const VelmRouteOverlayRenderPlan plan = makeRenderPlan(p, row.t, options, cache);
    SCOPED_TRACE(row.filename);
    EXPECT_EQ(plan.mapBackgroundFilename, std::string(row.filename));
    if (row.shade == 0) {
      EXPECT_FALSE(plan.mapBackground);
    } else {
      ASSERT_TRUE(plan.mapBackground);
      EXPECT_EQ(plan.mapBackground->rgbaPixels[0], row.shade);
    }
    std::vector<Point> expected;
    // The expected points come from the row's own rectangle; a null projection stands for the
    // bounding square, used when the map is switched off.
    for (const TimedPoint& tp : computeTimedPoints(p.routePackage, row.projection, 2048)) expected.push_back(tp.point);
    EXPECT_EQ(plan.routePoints, expected);
  }

  // Without held segments the single map is used, its Dark name when the Light
  // image fell back to it; its zero rectangle projects on the bounding square.
  PreparedPackage single = prepared(11);
  // The metadata and the bitmap are set separately on the package, and the plan takes its name
  // from the first and its image from the second.
  single.singleMapBackground = fallbackLight;
  single.mapBackground = fallbackLight.bitmap;
  const VelmRouteOverlayRenderPlan plan = makeRenderPlan(single, 1, {}, cache);
  EXPECT_EQ(plan.mapBackgroundFilename, std::string("fallback.png-dark"));
  EXPECT_EQ(plan.mapBackground, fallbackLight.bitmap);
  EXPECT_EQ(plan.routePoints.front(), computeTimedPoints(single.routePackage, nullptr, 2048).front().point);

  // A package whose single map has no metadata: its own bitmap, no name.
  PreparedPackage bare = prepared(3);
  bare.mapBackground = bitmap(40);
  const VelmRouteOverlayRenderPlan bareMap = makeRenderPlan(bare, 1, {}, cache);
  EXPECT_EQ(bareMap.mapBackground, bare.mapBackground);
  EXPECT_FALSE(bareMap.mapBackgroundFilename);
  // Switching the map off also drops a bitmap that has no metadata.
  RenderPlanOptions off;
  off.showsMapBackground = false;
  EXPECT_FALSE(makeRenderPlan(bare, 1, off, cache).mapBackground);
}

// A real segment store over PNG files in a temporary folder.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velm-render-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer,
    // and pattern holds the real name only after the call. On failure the constructor throws, the
    // destructor does not run and there is no folder to remove.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // The overload with an error code reports a failed removal through it instead of throwing,
    // since an exception leaving a destructor would end the test program.
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void writePng(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height, std::uint8_t shade) {
  testing::PngImage image;
  image.width = width;
  image.height = height;
  // Three samples per pixel, all of one shade, so the first byte of the decoded image is the
  // shade. Widening before the multiplication keeps the size from wrapping at 32 bits.
  image.samples.assign(static_cast<std::size_t>(width) * height * 3, shade);
  testing::writeFile(path, testing::encodePng(image));
}

TEST(MakeRenderPlanTest, SegmentStoreChoiceAndSwitchedOffMap) {
  // Declared first and therefore destroyed last, so the folder outlives the package and the
  // segment store that reads from it.
  TempDir dir;
  TimedPointsCache cache;
  PreparedPackage p = prepared(11);
  const MapBackground first = segmentAround(p.routePackage, "s1.png", 0, 5);
  const MapBackground second = segmentAround(p.routePackage, "s2.png", 5, 10);
  MapBackground broken = segmentAround(p.routePackage, "s3.png", 10, 20);
  writePng(dir.path() / "s1.png", 4, 2, 60);
  writePng(dir.path() / "s2.png", 4, 2, 70);
  // The stream is a temporary, closed and flushed at the end of this statement, so the bytes are
  // on disk before the store is built.
  std::ofstream(dir.path() / "s3.png") << "not a png";
  p.segmentStore = std::make_shared<VelmRouteMapSegmentStore>(
      dir.path(), std::vector<MapBackground>{first, second, broken}, 4);

  RenderPlanOptions options;
  const VelmRouteOverlayRenderPlan plan = makeRenderPlan(p, 7, options, cache);
  // Route time 7 lies in the second segment, 5 to 10. For time 15 below, with the third segment
  // out, the usable starts 0 and 5 are 15 and 10 away, so s2.png is chosen again.
  EXPECT_EQ(plan.mapBackgroundFilename, std::string("s2.png"));
  ASSERT_TRUE(plan.mapBackground);
  EXPECT_EQ(plan.mapBackground->rgbaPixels[0], 70);
  // Route time 15 lies in the broken segment, which is not usable: the
  // nearest usable start wins.
  EXPECT_EQ(makeRenderPlan(p, 15, options, cache).mapBackgroundFilename, std::string("s2.png"));

  // With a segment store a switched-off map loses its file name as well as its image, unlike held
  // segments, whose name stays in the plan. The route goes back to the bounding square.
  options.showsMapBackground = false;
  const VelmRouteOverlayRenderPlan off = makeRenderPlan(p, 7, options, cache);
  EXPECT_FALSE(off.mapBackground);
  EXPECT_FALSE(off.mapBackgroundFilename);
  EXPECT_EQ(off.routePoints.front(), computeTimedPoints(p.routePackage, nullptr, 2048).front().point);
}

// ---- JSON form

VelmRouteOverlayRenderPlan fullPlan() {
  VelmRouteOverlayRenderPlan plan;
  // Points outside 0 to 1 are legal, as a route may run past the edge of its map; the JSON form
  // must carry them unclamped.
  plan.routePoints = {{0.25, 0.5}, {1.5, -0.125}};
  plan.visibleRoutePoints = {{0.25, 0.5}};
  // 0.3 and 0.1 have no exact binary form, so they compare equal after a round trip only if enough
  // digits are written.
  plan.currentPosition = Point{0.3, 0.1};
  plan.startPosition = Point{0.25, 0.5};
  plan.endPosition = Point{1.5, -0.125};
  plan.mapBackground = bitmap(9);
  plan.mapBackgroundFilename = "map-background-001.png";
  // The last value is the opacity. It is written as "opacity":1, a piece of text that the reading
  // tests search for and replace, so changing it here breaks them.
  plan.mapStyle = {0.25, 0.75, 0.3, 0.3, 0.16, 1};
  return plan;
}

// fullPlan without its map, over a route of `count` points starting at
// (0.1, 0.7) and moving by (stepX, −stepY) a point.
VelmRouteOverlayRenderPlan planOverARoute(int count, double stepX, double stepY) {
  VelmRouteOverlayRenderPlan plan = fullPlan();
  // The walked points still come from fullPlan and do not belong to the new route; callers assign
  // their own.
  plan.mapBackground = nullptr;
  plan.routePoints.clear();
  for (int i = 0; i < count; ++i) plan.routePoints.push_back({i * stepX + 0.1, 0.7 - i * stepY});
  return plan;
}

TEST(RenderPlanJSONTest, RoundTripsEveryField) {
  for (const VelmRouteOverlayRenderPlan& plan : {fullPlan(), VelmRouteOverlayRenderPlan::emptyPlan()}) {
    const Expected<std::string> text = encodeRenderPlan(plan);
    ASSERT_TRUE(text.has_value());
    const auto decodedPlan = decodeRenderPlan(*text);
    ASSERT_TRUE(decodedPlan.has_value()) << decodedPlan.error().message;
    // The decoded plan owns a new bitmap, so plan equality has to go by the image's contents and
    // not by its pointer.
    EXPECT_EQ(*decodedPlan, plan);
    // The tree form writes the same text as the streaming form.
    EXPECT_EQ(json::write(renderPlanJSON(plan), json::Layout::compact).value(), *text);
    const auto fromTree = renderPlanFromJSON(renderPlanJSON(plan));
    ASSERT_TRUE(fromTree.has_value());
    EXPECT_EQ(*fromTree, plan);
  }
}

// The text of the frames of a clip (one route, more of it walked each time),
// of another route and of awkward numbers: the streaming form writes what the
// tree form writes, and reads back what the tree form reads.
TEST(RenderPlanJSONTest, FramesOfAClipWriteAndReadAsTheTreeDoes) {
  const VelmRouteOverlayRenderPlan clip = planOverARoute(300, 0.003, 0.001);
  std::vector<VelmRouteOverlayRenderPlan> plans;
  // The walked part grows from one point to the whole route. Up to 299 points it ends in a point
  // of its own, as a position between two route points would; at 300 it is the route exactly.
  for (const std::size_t walked : {std::size_t{1}, std::size_t{2}, std::size_t{150}, std::size_t{299}, std::size_t{300}}) {
    VelmRouteOverlayRenderPlan plan = clip;
    plan.visibleRoutePoints.assign(plan.routePoints.begin(), plan.routePoints.begin() + static_cast<std::ptrdiff_t>(walked));
    if (walked < 300) plan.visibleRoutePoints.push_back({0.4444, 0.5555});
    plans.push_back(plan);
  }
  VelmRouteOverlayRenderPlan other = fullPlan();
  other.mapBackground = nullptr;
  plans.push_back(other);
  // Coming back to the clip after another route checks that text remembered for one route is not
  // written for the other.
  plans.push_back(plans[2]);
  VelmRouteOverlayRenderPlan odd = plans[3];
  // Awkward values for a number writer: negative zero, a huge exponent, the smallest positive
  // double and a whole number. As -0.0 == 0.0, a comparison of values cannot show a lost sign, but
  // the comparison of texts can. The file name needs its quotes escaped.
  odd.visibleRoutePoints[5] = {-0.0, 1e300};
  odd.visibleRoutePoints.back() = {5e-324, -1234567.0};
  odd.mapBackgroundFilename = "a \"quoted\"/name.png";
  plans.push_back(odd);
  plans.push_back(VelmRouteOverlayRenderPlan::emptyPlan());
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const std::string text = encodeRenderPlan(plans[i]).value();
    ASSERT_EQ(text, json::write(renderPlanJSON(plans[i]), json::Layout::compact).value()) << i;
    const auto decoded = decodeRenderPlan(text);
    const auto fromTree = renderPlanFromJSON(json::parse(text).value());
    ASSERT_TRUE(decoded.has_value() && fromTree.has_value()) << i;
    ASSERT_EQ(*decoded, *fromTree) << i;
  }
  // A number that cannot be written fails the text, known points or not.
  VelmRouteOverlayRenderPlan infinite = plans[2];
  // JSON has no form for infinity. It sits in the last walked point, after a long stretch equal to
  // the route, so the failure must be noticed there too.
  infinite.visibleRoutePoints.back().x = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(encodeRenderPlan(infinite).has_value());
}

// Texts another writer could have made: the direct reader must agree with
// the tree on every one, taking the same values or failing alike.
TEST(RenderPlanJSONTest, DirectReadingAgreesWithTheTree) {
  VelmRouteOverlayRenderPlan plan = fullPlan();
  plan.mapBackground = nullptr;
  const std::string text = encodeRenderPlan(plan).value();
  // Changes the first match. A missing pattern is recorded as a failure and the text returned
  // unchanged, since passing npos to replace would throw.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string changed = text;
    const std::size_t at = changed.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? changed : changed.replace(at, from.size(), to);
  };
  const std::string pretty = json::write(json::parse(text).value(), json::Layout::pretty).value();
  const std::vector<std::string> texts = {
      text,
      pretty,
      " \n" + text + " \t",
      replaced(R"("opacity":1)", R"("opacity":-0)"),                     // an integer -0 reads as +0
      replaced(R"("opacity":1)", R"("opacity":-0.0)"),
      replaced(R"("opacity":1)", R"("opacity":18446744073709551615)"),
      replaced(R"("opacity":1)", R"("opacity":184467440737095516150)"),  // beyond 64 bits
      replaced(R"("opacity":1)", R"("opacity":1e400)"),
      replaced(R"("opacity":1)", R"("opacity":"1")"),
      replaced(R"("alpha":230)", R"("alpha":230.0)"),
      replaced(R"("alpha":230)", R"("alpha":256)"),
      replaced(R"("alpha":230)", R"("alpha":2e2)"),
      replaced(R"("mapStyle":{)", R"("extra":[1,{"a":2}],"mapStyle":{)"),
      replaced(R"("mapStyle":{)", R"("mapStyle":{"centerX":9,)"),     // a duplicate key
      replaced(R"("mapBackgroundFilename":"map-background-001.png")", R"("mapBackgroundFilename":null)"),
      replaced(R"("mapBackgroundFilename":"map-background-001.png")",
               R"("mapBackground":{"height":1,"rgbaPixels":[1,2,3,4],"width":1},"mapBackgroundFilename":"x")"),
      replaced(R"("currentPosition":{)", R"("currentPosition":null,"x":{)"),
      replaced(R"("routePoints":[{)", R"("routePoints":[{"z":1,)"),
      replaced(R"("routePoints":[{)", R"("routePoints":[7,{)"),
      replaced(R"("routePoints":[)", R"("routePoints":[],"r":[)"),
      replaced(R"("style":{)", R"("style":[],"s":{)"),
      text + "x",
      text.substr(0, text.size() - 1),
      R"({"routePoints":[]})",
      "[]",
      "",
  };
  // The table does not say which texts are valid. For each one both readers must succeed with
  // equal plans or fail with the same message, so a rule changed in one reader has to be changed
  // in the other.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto direct = decodeRenderPlan(texts[i]);
    const auto tree = json::parse(texts[i]);
    // A parse error is turned into the type of a failed read, so both kinds of failure can be
    // compared with the direct reader in one way.
    const auto fromTree = tree ? renderPlanFromJSON(*tree) : Expected<VelmRouteOverlayRenderPlan>(Unexpected(tree.error()));
    ASSERT_EQ(direct.has_value(), fromTree.has_value()) << i << ": " << texts[i];
    if (direct) {
      EXPECT_EQ(*direct, *fromTree) << i;
      // Plan equality treats -0.0 and 0.0 as equal, so the sign is compared on its own. This is
      // what tells the integer -0 from the real -0.0 in the table.
      EXPECT_EQ(std::signbit(direct->mapStyle.opacity), std::signbit(fromTree->mapStyle.opacity)) << i;
    } else {
      EXPECT_EQ(direct.error().message, fromTree.error().message) << i;
    }
  }
}

TEST(RenderPlanJSONTest, PlanMemberOfARecordIsReadStraightOrLeftToTheTree) {
  VelmRouteOverlayRenderPlan plan = fullPlan();
  plan.mapBackground = nullptr;
  const std::string planText = encodeRenderPlan(plan).value();
  std::vector<std::pair<std::string, json::Value>> seen;
  // Receives the members around the plan, in the order of the text. Returning false makes the
  // whole read fail.
  const auto collect = [&](std::string_view key, const json::Value& value) {
    seen.emplace_back(std::string(key), value);
    return key != "refused";
  };
  const auto read = decodeRenderPlanMember(R"({"a":"text","n":-0,"plan":)" + planText + R"(,"t":1.5,"y":true,"z":null})",
                                           "plan", collect);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, plan);
  // Five members besides the plan are reported; the plan itself comes back as the result and not
  // through the callback.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0], (std::pair<std::string, json::Value>{"a", json::Value("text")}));
  EXPECT_EQ(seen[1].second, json::Value(std::int64_t{0}));  // an integer, as the tree has it
  EXPECT_EQ(seen[2].second, json::Value(1.5));
  EXPECT_EQ(seen[3].second, json::Value(true));
  EXPECT_TRUE(seen[4].second.isNull());
  // Each text must be refused: no plan, a list beside the plan, a member the callback turns down,
  // two plans, a plan lacking required keys, an array at the top and an unfinished object. In the
  // list case the plan itself is fine, so a refusal does not mean that the tree would fail as
  // well.
  for (const std::string& text : std::vector<std::string>{R"({"a":1})", R"({"plan":)" + planText + R"(,"list":[1]})",
                                  R"({"plan":)" + planText + R"(,"refused":1})",
                                  R"({"plan":)" + planText + R"(,"plan":)" + planText + "}",
                                  R"({"plan":{"routePoints":[]}})", std::string("[1]"), std::string("{")}) {
    EXPECT_FALSE(decodeRenderPlanMember(text, "plan", collect).has_value()) << text;
  }
}

// The plan member of records read one after the other on one thread, with
// the same, a changed and a shortened route, agrees with the plan written
// each time, and a text whose point lists are kept reads like the rest
// around them (a bad value there fails it, a bad point in a kept-size list
// too).
TEST(RenderPlanJSONTest, PlanMembersOfSuccessiveRecordsReadAsWritten) {
  const VelmRouteOverlayRenderPlan base = planOverARoute(200, 0.004, 0.002);
  std::vector<VelmRouteOverlayRenderPlan> plans;
  // The first two records are identical, and the next two walk further along the same route.
  for (const std::size_t walked : {std::size_t{3}, std::size_t{3}, std::size_t{120}, std::size_t{200}}) {
    VelmRouteOverlayRenderPlan plan = base;
    plan.visibleRoutePoints.assign(plan.routePoints.begin(), plan.routePoints.begin() + static_cast<std::ptrdiff_t>(walked));
    plans.push_back(plan);
  }
  VelmRouteOverlayRenderPlan changed = plans[2];
  // The walked points were copied before the swap, so from index 7 on they no longer match the
  // route. Comparing lengths alone would not notice the changed route.
  std::swap(changed.routePoints[7], changed.routePoints[8]);  // a text of the same length
  plans.push_back(changed);
  VelmRouteOverlayRenderPlan shorter = plans[2];
  // 150 route points still cover the 120 walked ones, so the record stays consistent while its
  // route text becomes shorter.
  shorter.routePoints.resize(150);
  plans.push_back(shorter);
  plans.push_back(plans[0]);
  plans.push_back(VelmRouteOverlayRenderPlan::emptyPlan());
  const auto any = [](std::string_view, const json::Value&) { return true; };
  for (std::size_t i = 0; i < plans.size(); ++i) {
    // The last member is a string made of brackets, so a reader looking for the end of a list must
    // not count characters inside strings.
    const std::string text = R"({"a":1,"plan":)" + encodeRenderPlan(plans[i]).value() + R"(,"z":"[]"})";
    const auto read = decodeRenderPlanMember(text, "plan", any);
    ASSERT_TRUE(read.has_value()) << i;
    EXPECT_EQ(*read, plans[i]) << i;
  }
  const std::string kept = encodeRenderPlan(plans[0]).value();
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = kept;
    // If the pattern were missing, find would give npos and replace would throw std::out_of_range,
    // so a case cannot pass on an unchanged text.
    return text.replace(text.find(from), from.size(), to);
  };
  for (const std::string& plan :
       {replaced(R"("opacity":1)", R"("opacity":"1")"), replaced(R"("routePoints":[{)", R"("routePoints":[{"z":1,)"),
        replaced(R"("visibleRoutePoints":[)", R"("visibleRoutePoints":[],"visibleRoutePoints":[)"),
        replaced(R"("style":{)", R"("style":[],"s":{)")}) {
    EXPECT_FALSE(decodeRenderPlanMember(R"({"plan":)" + plan + "}", "plan", any).has_value()) << plan;
  }
  // Nothing but the record may stand in the text, and below a second plan member is refused even
  // when it equals the first.
  EXPECT_FALSE(decodeRenderPlanMember(R"({"plan":)" + kept + "}x", "plan", any).has_value());
  EXPECT_FALSE(decodeRenderPlanMember(R"({"plan":)" + kept + R"(,"plan":)" + kept + "}", "plan", any).has_value());

  // Visible lists that start like the route and go on with points of their
  // own (one whose text starts like the route's next point's), and such
  // lists that do not read, agree with the tree; the route is the same in
  // every record, so it is the one kept.
  const auto visibleOf = [&](std::size_t walked, std::vector<VelmRouteOverlayRenderPlan::Point> more) {
    VelmRouteOverlayRenderPlan plan = base;
    plan.visibleRoutePoints.assign(plan.routePoints.begin(),
                                   plan.routePoints.begin() + static_cast<std::ptrdiff_t>(walked));
    plan.visibleRoutePoints.insert(plan.visibleRoutePoints.end(), more.begin(), more.end());
    return encodeRenderPlan(plan).value();
  };
  // Index 50 is the first route point after 50 walked ones. Lists that go on with its x but
  // another y, or with the double just above its x, part from the route in the middle of a point's
  // text and not at its start.
  const VelmRouteOverlayRenderPlan::Point next = base.routePoints[50];
  const std::string own = visibleOf(50, {{0.25, 0.875}});
  // By default this replaces the comma, the extra point and the closing bracket of the walked
  // list. The two cases that pass their own pattern start one character earlier and overwrite the
  // closing brace of the last walked point, so the damage lies inside the stretch shared with the
  // route.
  const auto ownReplaced = [&](const std::string& to, const std::string& from = R"(,{"x":0.25,"y":0.875}])") {
    std::string text = own;
    return text.replace(text.find(from), from.size(), to);
  };
  // Written ones read; hand-made ones read as the tree does, or are left to it.
  const std::vector<std::pair<std::string, bool>> records = {
      {visibleOf(50, {}), true},
      {own, true},
      {visibleOf(50, {{std::nextafter(next.x, 1.0), next.y}}), true},
      {visibleOf(50, {{next.x, 0.125}, {0.25, 0.875}}), true},
      {visibleOf(200, {{0.25, 0.875}}), true},
      {visibleOf(1, {{0.25, 0.875}}), true},
      {visibleOf(0, {{0.25, 0.875}}), true},
      {own, true},
      {ownReplaced(",]"), false},
      {ownReplaced(R"(,{"x":1}])"), false},
      {ownReplaced(R"(,{"x":1,"y":2},7])"), false},
      {ownReplaced(R"(,{"x":1,"y":2}],1)"), false},
      {ownReplaced(R"(, {"x":0.25,"y":0.875}])"), false},
      {ownReplaced(R"(,{"y":0.875,"x":0.25} ])"), false},
      {ownReplaced(R"(,{"x":0.25,"y":0.875,"x":1}])"), false},
      {ownReplaced(R"( ,{"x":0.25,"y":0.875}])", R"(},{"x":0.25,"y":0.875}])"), false},
      {ownReplaced(R"(],{"x":0.25,"y":0.875}])", R"(},{"x":0.25,"y":0.875}])"), false},
      {own, true},
  };
  for (const auto& [plan, written] : records) {
    const auto read = decodeRenderPlanMember(R"({"a":1,"plan":)" + plan + R"(,"z":"[]"})", "plan", any);
    const auto tree = json::parse(plan);
    const auto fromTree = tree ? renderPlanFromJSON(*tree) : Expected<VelmRouteOverlayRenderPlan>(Unexpected(tree.error()));
    // False in the table does not mean that the read must fail. It may be refused, but if a plan
    // comes back it must be the one the tree gives.
    if (written) {
      EXPECT_TRUE(read.has_value()) << plan;
    }
    if (read) {
      ASSERT_TRUE(fromTree.has_value()) << plan;
      EXPECT_EQ(*read, *fromTree) << plan;
    }
  }
}

TEST(RenderPlanJSONTest, AbsentOptionalsAreLeftOutAndNullReadsAsAbsent) {
  const std::string text = encodeRenderPlan(VelmRouteOverlayRenderPlan::emptyPlan()).value();
  for (const char* key : {"currentPosition", "startPosition", "endPosition", "mapBackground",
                          "mapBackgroundFilename"}) {
    // The closing quote in the pattern keeps "mapBackground" from matching inside
    // "mapBackgroundFilename".
    EXPECT_EQ(text.find('"' + std::string(key) + '"'), std::string::npos) << key;
  }
  EXPECT_NE(text.find(R"("routeColor":{"alpha":230,"blue":243,"green":151,"red":33})"), std::string::npos);

  // Starts from a plan with every optional set, so an absent value afterwards is due to the null.
  // The members stay in the object, which makes this a different case from a missing key.
  json::Value value = renderPlanJSON(fullPlan());
  for (const char* key : {"currentPosition", "startPosition", "endPosition", "mapBackground",
                          "mapBackgroundFilename"}) {
    (*value.asObject())[key] = nullptr;
  }
  const auto plan = renderPlanFromJSON(value);
  ASSERT_TRUE(plan.has_value());
  EXPECT_FALSE(plan->currentPosition || plan->startPosition || plan->endPosition || plan->mapBackground ||
               plan->mapBackgroundFilename);
  EXPECT_EQ(plan->routePoints, fullPlan().routePoints);
}

TEST(RenderPlanJSONTest, RequiredKeysAndTypes) {
  const struct {
    const char* path;  // member to drop, "/"-separated
    // A null replacement, written {} in the table, means the member is removed; another value
    // takes its place. 256 and -1 lie just outside the range of a colour byte.
    json::Value replacement;
    const char* fragment;  // expected in the message
  } table[] = {
      {"routePoints", {}, "routePoints"},
      {"visibleRoutePoints", {}, "visibleRoutePoints"},
      {"style", {}, "style"},
      {"mapStyle", {}, "mapStyle"},
      {"style/routeColor", {}, "routeColor"},
      {"style/routeColor/alpha", 256, "alpha"},
      {"style/markerColor/red", -1, "red"},
      {"style/lineWidthFraction", "wide", "lineWidthFraction"},
      {"mapStyle/opacity", {}, "opacity"},
      {"mapBackground/width", {}, "width"},
      {"mapBackground/rgbaPixels", json::Array{300}, "rgbaPixels[0]"},
      {"currentPosition/x", {}, "x"},
      {"routePoints", json::Array{json::Object{{"x", 1}}}, "routePoints[0].y"},
      {"visibleRoutePoints", json::Array{json::Object{{"x", 1}, {"y", 2.5}}, 5}, "visibleRoutePoints[1]"},
      {"routePoints", json::Array{json::Object{{"x", 1}, {"y", "north"}}}, "routePoints[0].y"},
      {"routePoints", json::Object{}, "routePoints"},
      {"mapBackgroundFilename", 3, "mapBackgroundFilename"},
  };
  for (const auto& row : table) {
    json::Value value = renderPlanJSON(fullPlan());
    json::Object* object = value.asObject();
    std::string path = row.path;
    // Walks down to the object that holds the last key. For "style/routeColor/alpha" it enters
    // style, then routeColor, and leaves path as "alpha". The pointer leads into value, so the
    // change below alters the tree that is read.
    for (std::size_t slash; (slash = path.find('/')) != std::string::npos; path = path.substr(slash + 1)) {
      object = (*object)[path.substr(0, slash)].asObject();
    }
    if (row.replacement.isNull()) {
      object->erase(path);
    } else {
      (*object)[path] = row.replacement;
    }
    const auto plan = renderPlanFromJSON(value);
    ASSERT_FALSE(plan.has_value()) << row.path;
    // The message must name the faulty member, with its index in a list: a second walked point
    // that is the number 5 is reported as visibleRoutePoints[1].
    EXPECT_NE(plan.error().message.find(row.fragment), std::string::npos) << plan.error().message;
  }
  // A well-formed text whose top level is not an object fails just as a truncated one does.
  EXPECT_FALSE(decodeRenderPlan("[1,2]").has_value());
  EXPECT_FALSE(decodeRenderPlan("{").has_value());
}

}  // namespace
}  // namespace velm
