#pragma once
// The interactive route map of the importer's main window: map tiles, the
// route as a green line, Start and Finish markers and one clickable marker per
// remaining route point. The view owns only its camera; the route and the
// selection are given to it, and a click on a point marker calls the select
// action.
//
// Everything is painted by the widget itself (not one child per point), so a
// route of many thousands of points pans smoothly. Point markers are exposed
// to assistive technology as children named "Route point {n}".

#include <QImage>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "velm/editing/route_preview.h"
#include "velm/maps/map_geometry.h"
#include "velm/package/uuid.h"

class QLabel;
class QToolButton;

namespace velm {

namespace desktop {
class MapTileLoader;
class ScaleBar;
}  // namespace desktop

class RoutePreviewMapView : public QWidget {
  Q_OBJECT

 public:
  // Marker geometry in points.
  static constexpr double kPointMarkerSide = 10;
  static constexpr double kSelectedPointMarkerSide = 14;
  static constexpr double kRouteLineWidth = 5;

  // `tiles` may be null (no tile source): the route draws on a plain
  // background. The loader must outlive the view.
  explicit RoutePreviewMapView(desktop::MapTileLoader* tiles, QWidget* parent = nullptr);
  ~RoutePreviewMapView() override;

  // Shows `route` (nothing: the empty state). The camera is fitted to the
  // route when the map first appears, when the route's id changes and when
  // its number of points changes; otherwise the user's camera stays.
  void setRoute(const std::optional<RoutePreview>& route);
  void setSelectedPointID(const std::optional<Uuid>& id);
  void setSelectPoint(std::function<void(Uuid)> action) { selectPoint_ = std::move(action); }

  bool hasRoute() const { return hasRoute_; }
  std::size_t markerCount() const { return markers_.size(); }
  // The camera: the map rectangle the view was last told to show (fitted or
  // left by the user's panning and zooming); nothing while automatic.
  const std::optional<maps::MapRect>& position() const { return position_; }
  // What the widget shows: the camera rectangle at the widget's aspect ratio.
  maps::MapRect visibleRect() const;

  // Widget coordinates of a point marker's centre (its index in the route's
  // points), and the marker under a widget position: the nearest marker whose
  // circle holds the position.
  QPointF markerCenter(std::size_t index) const;
  std::optional<std::size_t> markerAt(QPointF position) const;
  // The id and display number (sourceIndex + 1) of a marker.
  Uuid markerID(std::size_t index) const { return markers_[index].id; }
  std::int64_t markerNumber(std::size_t index) const { return markers_[index].sourceIndex + 1; }

  // Zooms by `factor` (> 1 zooms in) keeping the map point under `anchor`.
  void zoomBy(double factor, QPointF anchor);
  void panBy(QPointF delta);

  // Paints the map into `painter` at the widget's size: the tiles (or the
  // plain background) and, with `withRoute`, the line and the markers. The
  // widget's paint event is paintMap(painter, true); the benchmark compares
  // it with the tiles alone. `skipHidden` leaves out the line segments and
  // markers that later markers cover completely; without it every one is
  // drawn (the same picture, slower).
  void paintMap(QPainter& painter, bool withRoute, bool skipHidden = true);

  // Whether the map shows the "Map tiles unavailable" message now.
  bool showsTilesUnavailable() const;

  // The pixels of a marker image as bit rows: where it draws anything, and
  // where it is fully opaque. Images up to 64 device pixels across.
  struct SpriteMask {
    int side = 0;
    std::vector<std::uint64_t> footprint;
    std::vector<std::uint64_t> opaque;
  };

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  friend class RouteMapAccessible;
  friend class RouteMarkerAccessible;

  struct Marker {
    Uuid id;
    std::int64_t sourceIndex = 0;
    maps::MapPoint point;
  };

  QPointF toWidget(maps::MapPoint point, const maps::MapRect& visible, double pointsPerMapPoint) const;
  void fitCamera();
  void setPosition(std::optional<maps::MapRect> position);
  void paintTiles(QPainter& painter, const maps::MapRect& visible);
  void paintRoute(QPainter& painter, const maps::MapRect& visible, bool skipHidden);
  void paintPin(QPainter& painter, QPointF tip, const QImage& pin);
  void paintPinTitle(QPainter& painter, QPointF tip, const QString& title);
  void updateOverlays();
  void forgetAccessibleMarkers();

  desktop::MapTileLoader* tiles_;
  std::function<void(Uuid)> selectPoint_;
  bool hasRoute_ = false;
  std::optional<Uuid> routeID_;
  std::vector<Marker> markers_;
  std::optional<Uuid> selectedID_;
  std::optional<maps::MapRect> position_;

  // Drag state.
  std::optional<QPointF> pressPosition_;
  QPointF lastDragPosition_;
  bool dragged_ = false;

  // Marker and pin images at the current device pixel ratio, and the marker
  // images' masks.
  QImage pointSprite_;
  QImage selectedSprite_;
  SpriteMask pointMask_;
  SpriteMask selectedMask_;
  QImage startPin_;
  QImage finishPin_;
  double spriteRatio_ = 0;

  QWidget* emptyState_ = nullptr;
  QLabel* unavailableLabel_ = nullptr;
  QLabel* attributionLabel_ = nullptr;
  QToolButton* zoomInButton_ = nullptr;
  QToolButton* zoomOutButton_ = nullptr;
  desktop::ScaleBar* scaleBar_ = nullptr;

  // Accessible marker children created so far (index -> registered id).
  std::vector<unsigned> accessibleMarkerIDs_;
};

}  // namespace velm
