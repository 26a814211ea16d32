#include "velm/desktop/route_map_view.h"

#include <QAccessible>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "qt_support.h"
#include "velm/app/importer_view_model.h"
#include "velm/desktop/map_tile_loader.h"
#include "velm/tools/sample_tiles.h"
#include "velm/maps/tile_map_snapshotter.h"
#include "velm/maps/tile_source.h"
#include "velm/testing/gpx.h"
#include "velm/testing/temp_folder.h"

namespace velm {
namespace {

using desktop::testing::grabbed;
using desktop::testing::isGreen;
using desktop::testing::isRed;
using desktop::testing::packageWithPoints;
using desktop::testing::waitUntil;

// The view wired to a real view model the way the main window wires it.
struct MapFixture {
  explicit MapFixture(desktop::MapTileLoader* tiles = nullptr) : view(tiles) {
    view.resize(460, 400);
    view.setSelectPoint([this](Uuid id) {
      model.selectRoutePoint(id);
      view.setSelectedPointID(model.selectedRoutePointID());
    });
    view.show();
  }
  void load(int points, double step = 0.0001) {
    model.loadRoute(packageWithPoints(points, "Evening Walk", step), "test");
    sync();
  }
  void sync() {
    view.setRoute(model.routePreview());
    view.setSelectedPointID(model.selectedRoutePointID());
  }
  void click(QPointF at) { QTest::mouseClick(&view, Qt::LeftButton, {}, at.toPoint()); }

  MacImporterViewModel model;
  RoutePreviewMapView view;
};

int countPixels(const QImage& image, bool (*test)(QColor)) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) count += test(image.pixelColor(x, y));
  return count;
}

TEST(RouteMapViewTest, WithoutRouteShowsOnlyTheEmptyState) {
  MapFixture f;
  EXPECT_FALSE(f.view.hasRoute());
  EXPECT_FALSE(f.view.position());
  const QStringList texts = desktop::testing::visibleTexts(f.view);
  EXPECT_TRUE(texts.contains("No Route Loaded"));
  EXPECT_TRUE(texts.contains("Select a synced recording or import a GPX file to preview its route."));
  EXPECT_FALSE(texts.contains("Map tiles unavailable"));
  EXPECT_EQ(countPixels(grabbed(f.view), isGreen), 0);
  for (auto* button : f.view.findChildren<QToolButton*>()) EXPECT_FALSE(button->isVisible());
}

TEST(RouteMapViewTest, OnePointGivesStartAndOneMarkerWithoutLineInAThousandPointCamera) {
  MapFixture f;
  f.load(1);
  ASSERT_EQ(f.view.markerCount(), 1u);
  const auto point = maps::mapPointForCoordinate({52.5, 13.4});
  ASSERT_TRUE(f.view.position());
  EXPECT_NEAR(f.view.position()->width, 1000, 1e-6);
  EXPECT_NEAR(f.view.position()->height, 1000, 1e-6);
  EXPECT_NEAR(f.view.position()->midX(), point.x + 0.5, 1e-6);
  EXPECT_NEAR(f.view.position()->midY(), point.y + 0.5, 1e-6);

  // No tiles: the plain background with the message, and the route on it.
  EXPECT_TRUE(f.view.showsTilesUnavailable());
  EXPECT_TRUE(desktop::testing::visibleTexts(f.view).contains("Map tiles unavailable"));
  const QImage image = grabbed(f.view);
  const QPointF centre = f.view.markerCenter(0);
  EXPECT_EQ(image.pixelColor(centre.toPoint()), QColor(Qt::white));
  // A line would show green to both sides of the point; only the Start pin
  // (above the point) and the marker's ring are green.
  for (int dy : {12, 24, 40}) EXPECT_FALSE(isGreen(image.pixelColor(centre.toPoint() + QPoint(0, dy)))) << dy;
}

TEST(RouteMapViewTest, TwoPointsDrawTheLineBetweenStartAndFinish) {
  MapFixture f;
  f.load(2, 0.001);
  ASSERT_EQ(f.view.markerCount(), 2u);
  const QImage image = grabbed(f.view);
  const QPointF a = f.view.markerCenter(0), b = f.view.markerCenter(1);

  EXPECT_GT(a.y(), b.y());  // the walk heads north
  EXPECT_TRUE(isGreen(image.pixelColor(((a + b) / 2).toPoint())));
  // The Finish pin is red above the last point, the Start pin green above the
  // first.
  EXPECT_TRUE(isRed(image.pixelColor((b + QPointF(-9, -19)).toPoint())));
  EXPECT_TRUE(isGreen(image.pixelColor((a + QPointF(-9, -19)).toPoint())));
}

TEST(RouteMapViewTest, ClickingAMarkerSelectsItLargerAndRed) {
  MapFixture f;
  f.load(10);
  const QPointF third = f.view.markerCenter(2);
  f.click(third + QPointF(3, 0));
  ASSERT_TRUE(f.model.selectedRoutePointID());
  EXPECT_EQ(*f.model.selectedRoutePointID(), f.view.markerID(2));
  QImage image = grabbed(f.view);
  EXPECT_TRUE(isRed(image.pixelColor(third.toPoint())));
  // 14 points across: red 4 points from the centre, inside the white rim...
  EXPECT_TRUE(isRed(image.pixelColor((third + QPointF(3.5, 0)).toPoint())));
  EXPECT_EQ(image.pixelColor((third + QPointF(5.5, 0)).toPoint()), QColor(Qt::white));

  // ... and selecting another returns the first to white with a green rim.
  const QPointF sixth = f.view.markerCenter(5);
  f.click(sixth);
  image = grabbed(f.view);
  EXPECT_TRUE(isRed(image.pixelColor(sixth.toPoint())));
  EXPECT_EQ(image.pixelColor(third.toPoint()), QColor(Qt::white));
  EXPECT_TRUE(isGreen(image.pixelColor((third + QPointF(4, 0)).toPoint())));

  // A click on empty map changes nothing.
  f.click(QPointF(20, 20));
  EXPECT_EQ(*f.model.selectedRoutePointID(), f.view.markerID(5));
}

TEST(RouteMapViewTest, DeletingAPointRemovesItsMarkerAndRefitsTheCamera) {
  MapFixture f;
  f.load(10);
  const maps::MapRect fitted = *f.view.position();
  f.click(f.view.markerCenter(9));
  f.model.deleteSelectedRoutePoint();
  f.sync();
  ASSERT_EQ(f.view.markerCount(), 9u);
  for (std::size_t i = 0; i < 9; ++i) EXPECT_NE(f.view.markerNumber(i), 10);
  EXPECT_LT(f.view.position()->height, fitted.height);
  EXPECT_LT(f.view.position()->midY(), fitted.midY() + 1e-9 + fitted.height);  // still about the route
  EXPECT_GT(f.view.position()->midY(), fitted.midY());  // the northern end is gone
}

TEST(RouteMapViewTest, UserCameraStaysUntilTheRouteOrItsCountChanges) {
  MapFixture f;
  f.load(10);
  const maps::MapRect fitted = *f.view.position();
  QTest::mousePress(&f.view, Qt::LeftButton, {}, QPoint(100, 100));
  QTest::mouseMove(&f.view, QPoint(130, 110));
  QTest::mouseMove(&f.view, QPoint(160, 120));
  QTest::mouseRelease(&f.view, Qt::LeftButton, {}, QPoint(160, 120));
  const maps::MapRect panned = *f.view.position();
  EXPECT_LT(panned.x, fitted.x);
  EXPECT_FALSE(f.model.selectedRoutePointID());  // a drag is not a click

  // Selecting only redraws; loading the same route again keeps the camera.
  f.model.selectRoutePoint(f.view.markerID(0));
  f.sync();
  EXPECT_EQ(*f.view.position(), panned);
  f.view.setRoute(f.model.routePreview());
  EXPECT_EQ(*f.view.position(), panned);

  // The zoom stepper zooms about the centre.
  auto buttons = f.view.findChildren<QToolButton*>();
  auto zoomIn = std::find_if(buttons.begin(), buttons.end(), [](auto* b) { return b->accessibleName() == "Zoom In"; });
  ASSERT_NE(zoomIn, buttons.end());
  const double before = f.view.visibleRect().width;
  (*zoomIn)->click();
  EXPECT_NEAR(f.view.visibleRect().width * 2, before, before * 1e-9);

  // A new point count re-fits.
  f.model.deleteSelectedRoutePoint();
  f.sync();
  EXPECT_NE(*f.view.position(), panned);
}

TEST(RouteMapViewTest, MarkersAreNamedForAssistiveTechnology) {
  MapFixture f;
  f.load(3);
  QAccessibleInterface* map = QAccessible::queryAccessibleInterface(&f.view);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->text(QAccessible::Name), "Map showing the loaded walking route");
  QStringList names;
  QAccessibleInterface* second = nullptr;
  for (int i = 0; i < map->childCount(); ++i) {
    QAccessibleInterface* child = map->child(i);
    ASSERT_NE(child, nullptr);
    names << child->text(QAccessible::Name);
    if (child->text(QAccessible::Name) == "Route point 2") second = child;
  }
  EXPECT_TRUE(names.contains("Route point 1"));
  EXPECT_TRUE(names.contains("Route point 3"));
  EXPECT_TRUE(names.contains("Zoom In"));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(map->indexOfChild(second), names.indexOf("Route point 2"));
  // Pressing it selects the point, as a click does.
  ASSERT_NE(second->actionInterface(), nullptr);
  second->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(f.model.selectedRoutePointID(), f.view.markerID(1));
  EXPECT_TRUE(second->state().selected);

  // A new route replaces the children.
  f.load(1);
  int markers = 0;
  for (int i = 0; i < map->childCount(); ++i) markers += map->child(i)->text(QAccessible::Name).startsWith("Route point");
  EXPECT_EQ(markers, 1);
}

TEST(RouteMapViewTest, DrawsTilesFromTheSourceWithItsAttribution) {
  velm::testing::TempFolder folder;
  tools::SampleTilesOptions options;
  options.south = 52.49;
  options.north = 52.51;
  options.west = 13.38;
  options.east = 13.42;
  options.minimumZoom = 14;
  options.maximumZoom = 17;
  options.attribution = "Sample tiles for tests";
  options.markers = {{52.5005, 13.4008}};
  options.markerRadius = 12;
  const auto path = folder.path() / "area.mbtiles";
  ASSERT_TRUE(tools::writeSampleMbtiles(path, options));
  auto source = maps::openMbtilesTileSource(path);
  ASSERT_TRUE(source);
  desktop::MapTileLoader loader(*source);
  MapFixture f(&loader);
  f.load(10);

  EXPECT_FALSE(f.view.showsTilesUnavailable());
  EXPECT_TRUE(desktop::testing::visibleTexts(f.view).contains("Sample tiles for tests"));
  // Painting asks for the tiles it lacks; they arrive later.
  ASSERT_TRUE(waitUntil([&] {
    (void)grabbed(f.view);
    return loader.pendingCount() == 0;
  }));
  // The sample map's red disc appears where its coordinate is.
  const maps::MapRect visible = f.view.visibleRect();
  const auto disc = maps::mapPointForCoordinate({52.5005, 13.4008});
  const QPoint at(static_cast<int>((disc.x - visible.x) / visible.width * f.view.width()),
                  static_cast<int>((disc.y - visible.y) / visible.height * f.view.height()));
  ASSERT_TRUE(f.view.rect().contains(at));

  const QColor colour = grabbed(f.view).pixelColor(at);
  EXPECT_EQ(colour, QColor(tools::kSampleMarkerColor[0], tools::kSampleMarkerColor[1], tools::kSampleMarkerColor[2]));
}

TEST(RouteMapViewTest, UnreachableTileSourceFallsBackToThePlainMap) {
  // A tile server nobody listens on.
  maps::HttpTileSourceOptions http;
  http.urlTemplate = "http://127.0.0.1:9/{z}/{x}/{y}.png";
  http.connectTimeout = std::chrono::milliseconds(500);
  auto source = maps::makeHttpTileSource(http);
  ASSERT_TRUE(source);
  desktop::MapTileLoader loader(*source);
  MapFixture f(&loader);
  f.load(5);
  ASSERT_TRUE(waitUntil([&] {
    (void)grabbed(f.view);
    return f.view.showsTilesUnavailable();
  }));
  EXPECT_TRUE(desktop::testing::visibleTexts(f.view).contains("Map tiles unavailable"));
  EXPECT_GT(countPixels(grabbed(f.view), isGreen), 100);
}

}  // namespace
}  // namespace velm

namespace velm {
namespace {

// Leaving out what later markers cover must not change the picture: a dense
// wandering route (segments shorter than the markers, crossings) painted with
// and without the shortcut.
TEST(RouteMapViewTest, LeavingOutCoveredMarkersAndSegmentsChangesNoPixel) {
  VelmRoutePackage package = desktop::testing::packageWithPoints(0);
  double latitude = 52.5, longitude = 13.4;
  for (int i = 0; i < 3000; ++i) {
    // A spiral that crosses itself, with steps from a fraction of a point to
    // several points at this camera.
    const double angle = i * 0.05;
    latitude += std::cos(angle) * 2e-6 * (1 + i % 7);
    longitude += std::sin(angle * 1.3) * 3e-6 * (1 + i % 5);
    package.routePoints.push_back({velm::testing::at(i), latitude, longitude, std::nullopt, 5, std::nullopt});
  }
  package.manifest.routePointCount = 3000;
  MapFixture f;
  f.model.loadRoute(package, "test");
  f.model.selectRoutePoint(f.model.routePreview()->routePoints[1500].id);
  f.sync();
  for (double zoom : {1.0, 4.0, 0.25}) {
    f.view.zoomBy(zoom, QPointF(230, 200));
    QImage quick(f.view.size(), QImage::Format_RGB32), full(f.view.size(), QImage::Format_RGB32);
    {
      QPainter painter(&quick);
      f.view.paintMap(painter, true, true);
    }
    {
      QPainter painter(&full);
      f.view.paintMap(painter, true, false);
    }
    int differing = 0, worst = 0;
    for (int y = 0; y < quick.height(); ++y) {
      for (int x = 0; x < quick.width(); ++x) {
        const QColor a = quick.pixelColor(x, y), b = full.pixelColor(x, y);
        const int d = std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                std::abs(a.blue() - b.blue())});
        differing += d > 0;
        worst = std::max(worst, d);
      }
    }
    EXPECT_EQ(differing, 0) << "zoom " << zoom << ", worst " << worst;
  }
}

}  // namespace
}  // namespace velm
