// The maps meet the overlay: a route point projected by the overlay's render
// plan lands where the tiles drew it, and the map's credit survives the
// overlay's panel. Built when the build has plugin/render.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "test_support.h"
#include "velm/maps/map_background_preparer.h"
#include "velm/maps/tile_map_snapshotter.h"
#include "velm/render/plan_builder.h"
#include "velm/render/surface.h"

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

// The credit a prepared map carries, drawn by the overlay's rasteriser into
// a 1920 x 1080 frame in a Medium panel (where a map image is shown
// smallest at that frame size): no corner style clips or fades it in any
// position, and its lettering is at least 10 pixels tall.
TEST(TileMapSnapshotter, AttributionStaysWholeInTheOverlayPanel) {
  TempFolder folder;
  std::vector<std::pair<TileKey, RgbaImage>> tiles;
  for (int x = 0; x < 8; ++x) {
    for (int y = 0; y < 8; ++y) tiles.emplace_back(TileKey{3, x, y}, testing::uniformTile(100, 150, 200));
  }
  auto snapshotOf = [&](const std::string& name, const std::string& attribution) {
    const auto path = folder.path() / name;
    testing::writeTilesMbtiles(path, tiles, attribution);
    TileMapSnapshotter snapshotter({openFixture(path)});
    MapSnapshotOptions options;
    const double width = 1280 * 131072.0;
    options.mapRect = {kWorldMapPoints / 2 - width / 2, kWorldMapPoints / 2 - width * 720 / 2560, width,
                       width * 720 / 1280};
    auto snapshot = snapshotter.snapshot(options, {});
    EXPECT_TRUE(snapshot && *snapshot);
    auto bitmap = std::make_shared<VelmRouteOverlayBitmap>();
    if (snapshot && *snapshot) {
      bitmap->width = (*snapshot)->image.width;
      bitmap->height = (*snapshot)->image.height;
      bitmap->rgbaPixels = (*snapshot)->image.pixels;  // opaque: premultiplied as it is
    }
    return SharedBitmap(bitmap);
  };
  const SharedBitmap credited = snapshotOf("credited.mbtiles", "\u00a9 OpenStreetMap contributors");
  const SharedBitmap plain = snapshotOf("plain.mbtiles", "");
  ASSERT_EQ(credited->width, 2560);

  constexpr int kW = 1920, kH = 1080;
  auto frame = [&](const SharedBitmap& image, double centerX, double centerY, double corners) {
    VelmRouteOverlayRenderPlan plan;
    plan.routePoints = {{0.5, 0.5}};  // nothing of the route drawn: no visible points
    plan.mapBackground = image;
    plan.mapStyle = {centerX, centerY, 0.42, 0.42, corners, 1.0};
    std::vector<std::uint8_t> pixels(std::size_t{kW} * kH * 4);
    MemorySurface surface(pixels.data(), kW, kH, std::size_t{kW} * 4, kSurfaceCodeRGBA);
    EXPECT_TRUE(renderIntoSurface(surface, ImageOrigin::topLeft, plan, image.get(), SurfaceAlpha::straight));
    return pixels;
  };
  const std::pair<double, double> positions[] = {{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}, {0.5, 0.5}};
  for (auto [centerX, centerY] : positions) {
    SCOPED_TRACE(std::to_string(centerX) + ", " + std::to_string(centerY));
    const auto square = frame(credited, centerX, centerY, 0);
    const auto without = frame(plain, centerX, centerY, 0);
    const auto rounded = frame(credited, centerX, centerY, 0.06);
    const auto veryRounded = frame(credited, centerX, centerY, 0.16);
    std::size_t credit = 0, clipped = 0;
    int top = kH, bottom = -1;
    for (std::size_t i = 0; i < square.size(); i += 4) {
      if (std::equal(&square[i], &square[i] + 4, &without[i])) continue;
      ++credit;
      clipped += !std::equal(&square[i], &square[i] + 4, &rounded[i]) ||
                 !std::equal(&square[i], &square[i] + 4, &veryRounded[i]);
      // Lettering: much darker than the light box it stands on.
      if (square[i] < 150) {
        const int y = static_cast<int>(i / 4 / kW);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
    EXPECT_GT(credit, 1000u);
    EXPECT_EQ(clipped, 0u);
    EXPECT_GE(bottom - top + 1, 10);
  }
}

}  // namespace
}  // namespace velm::maps
