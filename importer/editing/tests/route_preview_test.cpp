/*
 * Checks how a preview numbers, finds, removes, restores and shares its points, and how it
 * measures the route through them. Removals and lengths run as tables of cases, the rest as single
 * tests on small packages built in memory. Where nothing may change, the preview is compared with
 * a copy taken beforehand, which covers all its fields. Sharing is checked by the address of the
 * points, since equal contents would not show whether they had been copied.
 */
#include "velm/editing/route_preview.h"

#include <gtest/gtest.h>

#include <set>

#include "velm/testing/gpx.h"

namespace velm {
namespace {

using testing::at;

// Times are ten seconds apart and latitudes 0.001 degrees, so no two points are alike and a mix-up
// is noticed.
VelmRoutePackage packageWithPoints(int count) {
  VelmRoutePackage package;
  package.manifest.packageIdentifier = Uuid::random();
  package.manifest.title = "Morning Walk";
  for (int i = 0; i < count; ++i) {
    package.routePoints.push_back({at(i * 10), 52.0 + i * 0.001, 13.0, std::nullopt, 5, std::nullopt});
  }
  package.manifest.routePointCount = count;
  return package;
}

// A SharedList can be passed too, as it converts to a vector without a copy. Source indexes are
// known in advance, unlike the random ids, so expected lists can be written out.
std::vector<std::int64_t> sourceIndexes(const std::vector<RoutePreview::RoutePoint>& points) {
  std::vector<std::int64_t> indexes;
  for (const auto& point : points) indexes.push_back(point.sourceIndex);
  return indexes;
}

TEST(RoutePreviewCreation, NumbersPointsAndGivesFreshIds) {
  const VelmRoutePackage package = packageWithPoints(3);
  const RoutePreview preview = RoutePreview::create(package, "GPX file: walk.gpx");

  EXPECT_EQ(preview.id, package.manifest.packageIdentifier);
  EXPECT_EQ(preview.title, "Morning Walk");
  EXPECT_EQ(preview.sourceDescription, "GPX file: walk.gpx");
  EXPECT_EQ(preview.originalPackage, package);
  EXPECT_EQ(sourceIndexes(preview.originalPoints), (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(preview.routePoints, preview.originalPoints);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(preview.routePoints[i].packagePoint, package.routePoints[i]);

  std::set<Uuid> ids;
  // A set drops duplicates, so three entries mean three different ids.
  for (const auto& point : preview.routePoints) ids.insert(point.id);
  EXPECT_EQ(ids.size(), 3u);

  const RoutePreview again = RoutePreview::create(package, "GPX file: walk.gpx");
  for (const auto& point : again.routePoints) EXPECT_EQ(ids.count(point.id), 0u);
  // Everything but the ids comes from the same package and text, so the ids alone make the two
  // unequal.
  EXPECT_NE(again, preview);
}

// Each step removes the point that had a given source index in the original
// list; the step says whether the removal must succeed.
struct RemovalCase {
  // Becomes part of the GoogleTest name, so it must be unique in its table and hold only letters,
  // digits or underscores.
  const char* name;
  int pointCount;
  std::vector<std::pair<std::size_t, bool>> removals;
  // Source indexes left in routePoints after all the steps, in list order.
  std::vector<std::int64_t> remaining;
};

class RoutePreviewRemoval : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(RoutePreviewRemoval, KeepsOrderAndAtLeastOnePoint) {
  const RemovalCase& c = GetParam();
  RoutePreview preview = RoutePreview::create(packageWithPoints(c.pointCount), "test");
  for (const auto& [sourceIndex, succeeds] : c.removals) {
    // Taken from the original list, where the position still equals the source index after earlier
    // steps; in routePoints it would have shifted.
    const RoutePreview::RoutePoint target = preview.originalPoints[sourceIndex];
    // This copy shares the points, so each successful removal in this test has to give the preview
    // a new list.
    const RoutePreview before = preview;
    const auto removed = preview.removeRoutePoint(target.id);
    if (succeeds) {
      // Must stop the test on failure, because the next line reads the returned point.
      ASSERT_TRUE(removed) << "removing point " << sourceIndex;
      EXPECT_EQ(*removed, target);
    } else {
      EXPECT_FALSE(removed) << "removing point " << sourceIndex;
      EXPECT_EQ(preview, before);
    }
  }
  EXPECT_EQ(sourceIndexes(preview.routePoints), c.remaining);
  EXPECT_EQ(preview.originalPoints.size(), static_cast<std::size_t>(c.pointCount));
}

// The refusals have different causes. In TwoLeftThenOneLeft the second removal would take the last
// point. In AlreadyRemoved two points are still there, so it is refused because the id is no
// longer found.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoutePreviewRemoval,
    ::testing::Values(
        RemovalCase{"MiddleOfThree", 3, {{1, true}}, {0, 2}},
        RemovalCase{"FirstThenLast", 4, {{0, true}, {3, true}}, {1, 2}},
        RemovalCase{"TwoLeftThenOneLeft", 2, {{0, true}, {1, false}}, {1}},
        RemovalCase{"SinglePoint", 1, {{0, false}}, {0}},
        RemovalCase{"AlreadyRemoved", 3, {{2, true}, {2, false}}, {0, 1}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// A plain test can use this suite name, as the parameterised one is registered with the prefix
// Cases.
TEST(RoutePreviewRemoval, UnknownIdChangesNothing) {
  RoutePreview preview = RoutePreview::create(packageWithPoints(3), "test");
  const RoutePreview before = preview;
  // Three points remain, so the unknown id is the only reason to refuse.
  EXPECT_FALSE(preview.removeRoutePoint(Uuid::random()));
  EXPECT_EQ(preview, before);
}

TEST(RoutePreviewFind, FindsOnlyRemainingPoints) {
  RoutePreview preview = RoutePreview::create(packageWithPoints(3), "test");
  const auto second = preview.routePoints[1];
  EXPECT_FALSE(preview.findRoutePoint(std::nullopt));
  EXPECT_FALSE(preview.findRoutePoint(Uuid::random()));
  EXPECT_EQ(preview.findRoutePoint(second.id), second);
  ASSERT_TRUE(preview.removeRoutePoint(second.id));
  // The point is still in originalPoints, but the search looks only at routePoints.
  EXPECT_FALSE(preview.findRoutePoint(second.id));
}

TEST(RoutePreviewRestore, BringsBackTheSamePoints) {
  RoutePreview preview = RoutePreview::create(packageWithPoints(4), "test");
  const auto original = preview.originalPoints;
  ASSERT_TRUE(preview.removeRoutePoint(preview.routePoints[0].id));
  // The first removal gave the preview a list of its own, so this one erases in place. Position 1
  // now holds the point with source index 2.
  ASSERT_TRUE(preview.removeRoutePoint(preview.routePoints[1].id));
  preview.restore();
  EXPECT_EQ(preview.routePoints, original);
  EXPECT_EQ(preview.originalPoints, original);
}

// The points are held once: by the original and working lists, and by copies
// of the preview, until a removal gives the edited preview its own list. The
// other copy and the original list are left as they were.
TEST(RoutePreviewSharing, PointsAreCopiedOnlyByTheFirstRemoval) {
  RoutePreview preview = RoutePreview::create(packageWithPoints(4), "test");
  EXPECT_EQ(preview.routePoints.data(), preview.originalPoints.data());
  const RoutePreview before = preview;
  EXPECT_EQ(before.routePoints.data(), preview.routePoints.data());

  ASSERT_TRUE(preview.removeRoutePoint(preview.routePoints[1].id));
  EXPECT_NE(preview.routePoints.data(), preview.originalPoints.data());
  EXPECT_EQ(preview.originalPoints.data(), before.originalPoints.data());
  EXPECT_EQ(sourceIndexes(preview.routePoints), (std::vector<std::int64_t>{0, 2, 3}));
  EXPECT_EQ(sourceIndexes(before.routePoints), (std::vector<std::int64_t>{0, 1, 2, 3}));
  EXPECT_EQ(sourceIndexes(preview.originalPoints), (std::vector<std::int64_t>{0, 1, 2, 3}));

  // Of two copies that share an edited list, a removal changes only its own.
  const RoutePreview edited = preview;
  RoutePreview own = preview;
  // Gives up one of three holds on the edited list, leaving edited and own. Two holders must still
  // force a copy when own removes a point.
  preview = RoutePreview{};
  ASSERT_TRUE(own.removeRoutePoint(own.routePoints[0].id));
  EXPECT_EQ(sourceIndexes(own.routePoints), (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(sourceIndexes(edited.routePoints), (std::vector<std::int64_t>{0, 2, 3}));

  own.restore();
  // The same address shows that restore goes back to sharing the original points and does not copy
  // them.
  EXPECT_EQ(own.routePoints.data(), own.originalPoints.data());
  EXPECT_EQ(own, before);
}

struct DistanceCase {
  const char* name;
  std::vector<std::pair<double, double>> coordinates;  // latitude, longitude
  double expectedMeters;
  // A tolerance of 0 accepts only the exact value, which suits routes without a leg.
  double toleranceMeters;
};

class RoutePreviewDistance : public ::testing::TestWithParam<DistanceCase> {};

TEST_P(RoutePreviewDistance, IsTheWgs84GeodesicLength) {
  const DistanceCase& c = GetParam();
  VelmRoutePackage package;
  // Serves as the time and the altitude step: the second point lies 1000 metres above the first.
  // Counting that height would add about 4.5 metres to one degree of latitude, far more than the
  // tolerance of 0.01.
  int i = 0;
  for (const auto& [latitude, longitude] : c.coordinates) {
    // Altitudes differ wildly; they must not count.
    package.routePoints.push_back({at(i), latitude, longitude, 1000.0 * i, 5, std::nullopt});
    ++i;
  }
  const RoutePreview preview = RoutePreview::create(package, "test");
  EXPECT_NEAR(preview.routeDistanceMeters(), c.expectedMeters, c.toleranceMeters);
}

// Reference lengths: one degree of latitude from the equator on the WGS-84
// ellipsoid is 110574.389 m; one degree of longitude along the equator is
// 111319.491 m.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoutePreviewDistance,
    ::testing::Values(DistanceCase{"NoPoints", {}, 0, 0},
                    DistanceCase{"OnePoint", {{52.5, 13.4}}, 0, 0},
                    DistanceCase{"OneDegreeOfLatitude", {{0, 0}, {1, 0}}, 110574.389, 0.01},
                    DistanceCase{"OneDegreeOfLongitudeOnTheEquator", {{0, 0}, {0, 1}}, 111319.491, 0.01},
                    DistanceCase{"ThereAndBackAddsUp", {{0, 0}, {1, 0}, {0, 0}}, 2 * 110574.389, 0.02},
                    DistanceCase{"RepeatedPointAddsNothing", {{10, 20}, {10, 20}}, 0, 1e-9}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(RoutePreviewDistance, CountsOnlyRemainingPoints) {
  VelmRoutePackage package;
  package.routePoints = {{at(0), 0, 0, std::nullopt, 5, std::nullopt},
                         {at(1), 0, 3, std::nullopt, 5, std::nullopt},
                         {at(2), 0, 1, std::nullopt, 5, std::nullopt}};
  // Along the equator the route first runs from 0 to 3 degrees and back to 1, five degrees in all.
  // Without the middle point it runs straight from 0 to 1, a single degree.
  RoutePreview preview = RoutePreview::create(package, "test");
  ASSERT_TRUE(preview.removeRoutePoint(preview.routePoints[1].id));
  EXPECT_NEAR(preview.routeDistanceMeters(), 111319.491, 0.01);
}

}  // namespace
}  // namespace velm
