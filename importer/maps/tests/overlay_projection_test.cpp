// The maps meet the overlay: a route point projected by the overlay's render
// plan lands where the tiles drew it. Built when the build has plugin/render.

#include <gtest/gtest.h>

#include <cmath>

#include "test_support.h"
#include "velm/maps/map_background_preparer.h"
#include "velm/maps/tile_map_snapshotter.h"
#include "velm/render/plan_builder.h"

namespace velm::maps {
namespace {

using testing::pixelAt;
using testing::TempFolder;

std::shared_ptr<TileSource> openFixture(const std::filesystem::path& path) {
  auto source = openMbtilesTileSource(path);
  EXPECT_TRUE(source) << source.error().message;
  return source ? *source : nullptr;
}

// The overlay's projection of a route point onto a prepared map lands where
// the tiles themselves drew that point.
TEST(TileMapSnapshotter, OverlayProjectionMeetsTheTilesOwnCoordinates) {
  TempFolder folder;
  auto points = testing::routeLine(196);
  const std::size_t marked = 120;
  auto path = folder.path() / "route.mbtiles";
  testing::writeRouteMbtiles(path, points, {{points[marked].latitude, points[marked].longitude}});
  auto snapshotter = std::make_shared<TileMapSnapshotter>(TileMapSnapshotterOptions{openFixture(path)});
  MapBackgroundPreparer preparer(snapshotter);
  RoutePreview preview = testing::previewOf(points);
  auto single = preparer.mapBackground(preview);
  ASSERT_TRUE(single) << single.error().message;
  auto segments = preparer.mapSegments(preview);
  ASSERT_TRUE(segments) << segments.error().message;

  VelmRoutePackageInput package;
  package.manifest.routeStartedAt = points.front().timestamp;
  package.routePoints = points;
  ASSERT_EQ(segments->size(), 3u);
  std::vector<PreparedMapBackground> maps{*single, (*segments)[1]};  // both frame point 120
  for (const PreparedMapBackground& map : maps) {
    const MapBackground& m = map.metadata;
    SCOPED_TRACE(m.filename);
    // The recorded rectangle is the renderer's fit of the framing rectangle.
    std::vector<RoutePreview::RoutePoint> framed = preview.routePoints;
    if (m.firstRoutePointIndex) {
      framed.assign(preview.routePoints.begin() + *m.firstRoutePointIndex,
                    preview.routePoints.begin() + *m.lastRoutePointIndex + 1);
    }
    EXPECT_EQ(m.pixelWidth, 2560);
    EXPECT_EQ(m.pixelHeight, 1440);
    EXPECT_EQ(m.scale, 2.0);
    EXPECT_EQ(m.darkFilename, MapBackgroundPreparer::darkFilename(m.filename));
    EXPECT_EQ(m.startTimestamp, framed.front().packagePoint.timestamp);
    EXPECT_EQ(m.endTimestamp, framed.back().packagePoint.timestamp);
    auto decodedDark = decodePng(*map.darkImageData);
    ASSERT_TRUE(decodedDark);
    EXPECT_EQ(decodedDark->width, 2560);
    EXPECT_EQ(decodedDark->height, 1440);
    MapRect fit = TileMapSnapshotter::coveredRect(MapBackgroundPreparer::routeMapRect(*snapshotter, framed), 1280, 720);
    double pixel = m.mapRectWidth / static_cast<double>(m.pixelWidth);
    EXPECT_NEAR(m.mapRectOriginX, fit.x, 0.001 * pixel);
    EXPECT_NEAR(m.mapRectOriginY, fit.y, 0.001 * pixel);
    EXPECT_NEAR(m.mapRectWidth, fit.width, 0.001 * pixel);
    EXPECT_NEAR(m.mapRectHeight, fit.height, 0.001 * pixel);

    TimedPoints timed = computeTimedPoints(package, &m, kMaximumTimedPointCount);
    ASSERT_EQ(timed.size(), points.size());
    double expectedX = timed[marked].point.x * static_cast<double>(m.pixelWidth);
    double expectedY = timed[marked].point.y * static_cast<double>(m.pixelHeight);

    auto image = decodePng(map.imageData);
    ASSERT_TRUE(image);
    double sumX = 0, sumY = 0, count = 0;
    for (int y = 0; y < image->height; ++y) {
      for (int x = 0; x < image->width; ++x) {
        if (!testing::isMarkerRed(pixelAt(*image, x, y))) continue;
        sumX += x + 0.5;
        sumY += y + 0.5;
        count += 1;
      }
    }
    ASSERT_GT(count, 20);
    EXPECT_NEAR(sumX / count, expectedX, 0.5);
    EXPECT_NEAR(sumY / count, expectedY, 0.5);
  }
}

}  // namespace
}  // namespace velm::maps
