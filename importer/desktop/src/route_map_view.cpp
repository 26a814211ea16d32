/*
 * Shows a walking route over map tiles in a widget that can be panned, zoomed and clicked, and
 * exposes each route point to assistive tools. setRoute turns coordinates into map points and fits
 * the camera. From then on painting, hit testing, the scale bar and the accessible rectangles all
 * derive their geometry from visibleRect, which combines the camera with the widget's current
 * size. Gestures change the camera through setPosition, which also refreshes the overlays. A click
 * or an accessible press just reports the point's id through selectPoint_, and the highlight moves
 * when setSelectedPointID is called.
 */
#include "velm/desktop/route_map_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "velm/desktop/map_tile_loader.h"
#include "velm/desktop/symbols.h"
#include "velm/desktop/text_styles.h"
#include "velm/maps/tile_map_snapshotter.h"

namespace velm {

namespace desktop {

// The map's scale: a bar of a round length with its text, at the leading
// bottom corner.
class ScaleBar final : public QWidget {
 public:
  explicit ScaleBar(QWidget* parent) : QWidget(parent) {
    // Lets a drag or click that starts on the bar reach the map beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(140, 26);
  }

  // `metresPerPoint` of the map at its centre.
  void setScale(double metresPerPoint) {
    // The longest round length (1, 2 or 5 times a power of ten) that fits in
    // 100 points.
    const double maximum = metresPerPoint * 100;
    // Starts from the largest power of ten that fits, then tries to stretch it. At 3 metres per
    // point the maximum is 300, so length starts at 100; five times that is too long, two times
    // fits, and the bar reads 200 m. The floor of 1e-3 keeps log10 away from zero.
    double length = std::pow(10.0, std::floor(std::log10(std::max(maximum, 1e-3))));
    // The larger step is tried first, so the first one that fits is the longest. If neither fits,
    // the plain power of ten stays.
    for (double step : {5.0, 2.0}) {
      if (length * step <= maximum) {
        length *= step;
        break;
      }
    }
    // Back from metres to points: 200 m at 3 metres per point gives a bar of about 66.7 points.
    barWidth_ = length / metresPerPoint;
    text_ = length >= 1000 ? QStringLiteral("%1 km").arg(length / 1000) : QStringLiteral("%1 m").arg(length);
    setAccessibleName(QStringLiteral("Scale: %1").arg(text_));
    update();
  }
  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font = textStyleFont(TextStyle::caption2);
    p.setFont(font);
    const double y = height() - 6.5;
    QPainterPath path;
    path.moveTo(4.5, y - 5);
    path.lineTo(4.5, y);
    path.lineTo(4.5 + barWidth_, y);
    path.lineTo(4.5 + barWidth_, y - 5);
    // The wide pale stroke goes down first and the thin dark one over it, so the bar has an
    // outline that separates it from the tiles. The text below is built the same way.
    p.strokePath(path, QPen(QColor(255, 255, 255, 220), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.strokePath(path, QPen(QColor(40, 40, 40), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath label;
    label.addText(QPointF(8, y - 6), font, text_);
    p.strokePath(label, QPen(QColor(255, 255, 255, 220), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.fillPath(label, QColor(40, 40, 40));
  }

 private:
  double barWidth_ = 0;
  QString text_;
};

}  // namespace desktop

namespace {

using desktop::drawnSymbolIcon;
using desktop::setSecondary;
using desktop::symbolIcon;
using desktop::textStyleFont;
using desktop::TextStyle;

const QColor kRouteGreen(52, 199, 89);
const QColor kMarkerRed(255, 59, 48);
const QColor kPlainBackground(236, 232, 224);
const QColor kQuaternaryFill(0, 0, 0, 13);

constexpr double kEarthRadius = 6378137.0;  // WGS-84 semi-major axis, metres
// The closest zoom: zoomBy lets one point on screen span no less than this many map points.
constexpr double kMinimumMapPointsPerPoint = 0.02;
constexpr double kClickSlop = 4;  // points a press may move and still be a click

// One marker image: a filled circle and, on top, a ring drawn inside its edge,
// with a soft black shadow of blur radius 1 under both.
QImage markerSprite(double side, const QColor& fill, const QColor& ring, double ratio) {
  // Room around the disc for the shadow, which reaches one point past the edge.
  const double margin = 2;
  const double full = side + 2 * margin;
  const int pixels = static_cast<int>(std::ceil(full * ratio));
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(ratio, ratio);
    const QPointF centre(full / 2, full / 2);
    // The shadow: black at 33 % fading over one point beyond the edge.
    QRadialGradient shadow(centre, side / 2 + 1);
    // The gradient stop one point inside the disc's edge, as a fraction of the shadow's radius.
    // For a side of 10 it is 4 / 6: full strength up to 4 points from the centre, fading to
    // nothing at 6.
    const double edge = (side / 2 - 1) / (side / 2 + 1);
    shadow.setColorAt(0, QColor(0, 0, 0, 84));
    shadow.setColorAt(edge, QColor(0, 0, 0, 84));
    shadow.setColorAt(1, QColor(0, 0, 0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(shadow);
    p.drawEllipse(centre, side / 2 + 1, side / 2 + 1);
    p.setBrush(fill);
    p.drawEllipse(centre, side / 2, side / 2);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(ring, 2));
    // The pen is 2 wide and centred on its path, so a radius one point smaller puts the ring's
    // outer rim exactly on the disc's edge.
    p.drawEllipse(centre, side / 2 - 1, side / 2 - 1);
  }
  // Set after painting, because the painter above was scaled by hand. With the ratio already on
  // the image, Qt would apply it too and everything would be drawn too large.
  image.setDevicePixelRatio(ratio);
  return image;
}

}  // namespace

// ---------------------------------------------------------------------------
// Accessibility: the map and one child per marker.

class RouteMarkerAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  // Holds a position in markers_, not an id, so the object stands for a given point just as long
  // as markers_ is unchanged. forgetAccessibleMarkers therefore has to run before the markers are
  // replaced.
  RouteMarkerAccessible(RoutePreviewMapView* view, std::size_t index) : view_(view), index_(index) {}

  // An assistive tool may still ask after the view is gone or has fewer markers. The methods that
  // read a marker check this first.
  bool isValid() const override { return view_ && index_ < view_->markers_.size(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_.data()); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* focusChild() const override { return nullptr; }

  QString text(QAccessible::Text t) const override {
    if (!isValid() || t != QAccessible::Name) return {};
    return QStringLiteral("Route point %1").arg(view_->markerNumber(index_));
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!isValid()) return {};
    const QPointF centre = view_->markerCenter(index_);
    const bool selected = view_->selectedID_ == view_->markers_[index_].id;
    const double side = selected ? RoutePreviewMapView::kSelectedPointMarkerSide
                                 : RoutePreviewMapView::kPointMarkerSide;
    const QRectF local(centre.x() - side / 2, centre.y() - side / 2, side, side);
    return QRect(view_->mapToGlobal(local.topLeft().toPoint()), local.size().toSize());
  }
  QAccessible::Role role() const override { return QAccessible::Button; }
  QAccessible::State state() const override {
    QAccessible::State s;
    s.focusable = true;
    if (isValid()) {
      s.selected = view_->selectedID_ == view_->markers_[index_].id;
      const QPointF c = view_->markerCenter(index_);
      s.offscreen = !view_->rect().contains(c.toPoint());
    }
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
  }

  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    // Takes the same route as a mouse click: the id goes to the callback, and selectedID_ is not
    // touched here.
    if (name == pressAction() && isValid() && view_->selectPoint_) view_->selectPoint_(view_->markers_[index_].id);
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  QPointer<RoutePreviewMapView> view_;
  std::size_t index_;
};

class RouteMapAccessible final : public QAccessibleWidget {
 public:
  explicit RouteMapAccessible(RoutePreviewMapView* view) : QAccessibleWidget(view, QAccessible::Graphic) {}

  RoutePreviewMapView* view() const { return static_cast<RoutePreviewMapView*>(widget()); }

  int childCount() const override {
    // Children are numbered with the real child widgets first and the markers after them. child,
    // indexOfChild and childAt must keep to the same numbering.
    return QAccessibleWidget::childCount() + static_cast<int>(view()->markers_.size());
  }
  QAccessibleInterface* child(int index) const override {
    const int widgets = QAccessibleWidget::childCount();
    if (index < widgets) return QAccessibleWidget::child(index);
    // With 6 child widgets, index 8 is marker 2. Indexes below the widget count have already gone
    // to the base class, so the subtraction cannot turn negative.
    const auto marker = static_cast<std::size_t>(index - widgets);
    RoutePreviewMapView* v = view();
    if (marker >= v->markers_.size()) return nullptr;
    // One slot for each marker, where 0 means that no accessible object has been made yet. They
    // are made on first request, so a long route costs nothing until a tool walks through it.
    if (v->accessibleMarkerIDs_.size() < v->markers_.size()) v->accessibleMarkerIDs_.resize(v->markers_.size(), 0);
    unsigned& id = v->accessibleMarkerIDs_[marker];
    // Registering hands the object to Qt's accessibility cache, which owns it from here on. It has
    // to be released by its id, not with delete.
    if (id == 0) id = QAccessible::registerAccessibleInterface(new RouteMarkerAccessible(v, marker));
    return QAccessible::accessibleInterface(id);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    const int widgets = QAccessibleWidget::childCount();
    const auto& ids = view()->accessibleMarkerIDs_;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // Slots that are still 0 are skipped: a marker interface obtained through child has a
      // registered id, so an unfilled slot cannot be the one asked for.
      if (ids[i] && QAccessible::accessibleInterface(ids[i]) == child) return widgets + static_cast<int>(i);
    }
    return QAccessibleWidget::indexOfChild(child);
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    const QPoint local = view()->mapFromGlobal(QPoint(x, y));
    // Markers are painted, not widgets, so the base class cannot find them and they are tested
    // here first.
    if (auto marker = view()->markerAt(local)) {
      return child(QAccessibleWidget::childCount() + static_cast<int>(*marker));
    }
    return QAccessibleWidget::childAt(x, y);
  }
};

namespace {

// Qt offers each object's class name to the factories, and a null result lets it try elsewhere.
// The cast relies on the name comparison, so the string has to follow the class if it is renamed
// or moved to another namespace; otherwise the markers drop out of the accessibility tree.
QAccessibleInterface* routeMapAccessibleFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("velm::RoutePreviewMapView") && object && object->isWidgetType()) {
    return new RouteMapAccessible(static_cast<RoutePreviewMapView*>(object));
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------

RoutePreviewMapView::RoutePreviewMapView(desktop::MapTileLoader* tiles, QWidget* parent)
    : QWidget(parent), tiles_(tiles) {
  // The static initialiser runs once per process, when the first view is built, and later views
  // reuse the installed factory.
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(routeMapAccessibleFactory);
    return true;
  }();
  (void)factoryInstalled;

  setAccessibleName(QStringLiteral("Map showing the loaded walking route"));
  // Promises Qt that painting fills the whole widget, so the background is not erased first.
  // paintMap keeps the promise by filling the full rectangle both with and without a route.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  setMinimumSize(200, 150);

  // The empty state, shown instead of a map.
  emptyState_ = new QWidget(this);
  emptyState_->setAutoFillBackground(false);
  auto* emptyLayout = new QVBoxLayout(emptyState_);
  emptyLayout->addStretch();
  auto* emptyIcon = new QLabel(emptyState_);
  emptyIcon->setPixmap(symbolIcon("map").pixmap(44, 44));
  emptyIcon->setAlignment(Qt::AlignCenter);
  emptyIcon->setAccessibleName(QStringLiteral("map"));
  auto* emptyTitle = new QLabel(QStringLiteral("No Route Loaded"), emptyState_);
  emptyTitle->setFont(textStyleFont(TextStyle::title2, true));
  emptyTitle->setAlignment(Qt::AlignCenter);
  auto* emptyText =
      new QLabel(QStringLiteral("Select a synced recording or import a GPX file to preview its route."), emptyState_);
  emptyText->setAlignment(Qt::AlignCenter);
  emptyText->setWordWrap(true);
  setSecondary(emptyText);
  emptyLayout->addWidget(emptyIcon);
  emptyLayout->addWidget(emptyTitle);
  emptyLayout->addWidget(emptyText);
  emptyLayout->addStretch();

  unavailableLabel_ = new QLabel(QStringLiteral("Map tiles unavailable"), this);
  unavailableLabel_->setFont(textStyleFont(TextStyle::callout));
  unavailableLabel_->setStyleSheet(
      QStringLiteral("QLabel { background: rgba(255,255,255,200); color: #3c3c43; border-radius: 6px; "
                     "padding: 4px 8px; }"));
  // The text is fixed and no layout manages this label, so it is sized once here and
  // updateOverlays just moves it.
  unavailableLabel_->adjustSize();
  unavailableLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);

  attributionLabel_ = new QLabel(this);
  attributionLabel_->setFont(textStyleFont(TextStyle::caption2));
  attributionLabel_->setStyleSheet(
      QStringLiteral("QLabel { background: rgba(255,255,255,190); color: #333; padding: 1px 4px; "
                     "border-top-left-radius: 4px; }"));
  attributionLabel_->setOpenExternalLinks(false);
  // The attribution is read once, at construction. The loader may be null, in which case the text
  // stays empty and the label stays hidden.
  if (tiles_) attributionLabel_->setText(tiles_->attribution());

  auto makeZoomButton = [this](const QString& text, const QString& name, double factor) {
    auto* button = new QToolButton(this);
    button->setText(text);
    button->setAccessibleName(name);
    button->setToolTip(name);
    button->setFixedSize(28, 28);
    button->setFont(textStyleFont(TextStyle::headline));
    button->setStyleSheet(
        QStringLiteral("QToolButton { background: rgba(255,255,255,225); color: #333; border: 1px solid "
                       "rgba(0,0,0,40); border-radius: 6px; } QToolButton:pressed { background: #ddd; }"));
    // The centre is worked out at the click, not when the button is made, so it follows later
    // resizes.
    connect(button, &QToolButton::clicked, this,
            [this, factor] { zoomBy(factor, QPointF(width() / 2.0, height() / 2.0)); });
    return button;
  };
  zoomInButton_ = makeZoomButton(QStringLiteral("+"), QStringLiteral("Zoom In"), 2);
  zoomOutButton_ = makeZoomButton(QStringLiteral("\u2212"), QStringLiteral("Zoom Out"), 0.5);
  scaleBar_ = new desktop::ScaleBar(this);

  // A change in the loader can also mean that tiles became available or unavailable, so the labels
  // are refreshed along with the picture. Passing this as the context ends the connection when the
  // view is destroyed.
  if (tiles_) connect(tiles_, &desktop::MapTileLoader::tilesChanged, this, [this] {
    updateOverlays();
    update();
  });
  // Has to come after all the child widgets exist, since it uses each of them without a null
  // check.
  updateOverlays();
}

// The marker objects report no QObject, so Qt has no destroyed signal to clean them up by, and the
// view must release them itself.
RoutePreviewMapView::~RoutePreviewMapView() { forgetAccessibleMarkers(); }

void RoutePreviewMapView::forgetAccessibleMarkers() {
  for (unsigned id : accessibleMarkerIDs_) {
    if (id) QAccessible::deleteAccessibleInterface(id);
  }
  accessibleMarkerIDs_.clear();
}

// Replaces the markers, but refits the camera just when a route appears, its id changes or its
// number of points changes. Passing the same route again with the same count keeps the user's zoom
// and position, even if coordinates moved. The selection is left alone.
void RoutePreviewMapView::setRoute(const std::optional<RoutePreview>& route) {
  // These three compare the new route with the old state, so they must be worked out before the
  // fields below are overwritten.
  const bool appeared = route && !hasRoute_;
  const bool idChanged = route && routeID_ != route->id;
  const bool countChanged = route && route->routePoints.size() != markers_.size();

  // Must precede the change to markers_: a surviving object for index 3 would silently begin to
  // describe another route's fourth point.
  forgetAccessibleMarkers();
  hasRoute_ = route.has_value();
  routeID_ = route ? std::optional<Uuid>(route->id) : std::nullopt;
  markers_.clear();
  if (route) {
    markers_.reserve(route->routePoints.size());
    for (const RoutePreview::RoutePoint& point : route->routePoints) {
      markers_.push_back({point.id, point.sourceIndex,
                          maps::mapPointForCoordinate({point.packagePoint.latitude, point.packagePoint.longitude})});
    }
  }
  if (!route) {
    position_.reset();
  } else if (appeared || idChanged || countChanged) {
    fitCamera();
  }
  updateOverlays();
  update();
}

// The id may match no marker, in which case none is drawn as selected. An unchanged id returns
// early and saves a repaint.
void RoutePreviewMapView::setSelectedPointID(const std::optional<Uuid>& id) {
  if (selectedID_ == id) return;
  selectedID_ = id;
  update();
}

void RoutePreviewMapView::fitCamera() {
  if (markers_.empty()) {
    // A route without points has nothing to fit, so visibleRect falls back to the whole world.
    position_.reset();
    return;
  }
  // The union of 1 x 1 rectangles at the points, widened to at least 1000
  // map points and by a quarter, about the same centre.
  maps::MapRect box = maps::MapRect::null();
  for (const Marker& marker : markers_) box = maps::unionRect(box, {marker.point.x, marker.point.y, 1, 1});
  // The margin and the minimum apply to each axis separately. Two points 2000 map points apart on
  // one horizontal line give a box of 2001 by 1, which becomes 2501.25 by 1000. A single point
  // gives 1000 by 1000 instead of an extreme zoom.
  const double width = std::max(1000.0, box.width * 1.25);
  const double height = std::max(1000.0, box.height * 1.25);
  position_ = maps::MapRect{box.midX() - width / 2, box.midY() - height / 2, width, height};
}

void RoutePreviewMapView::setPosition(std::optional<maps::MapRect> position) {
  position_ = position;
  updateOverlays();
  update();
}

maps::MapRect RoutePreviewMapView::visibleRect() const {
  const maps::MapRect camera = position_.value_or(maps::MapRect{0, 0, maps::kWorldMapPoints, maps::kWorldMapPoints});
  // A size of at least 1 is passed on because a widget can be 0 wide or high before it is laid
  // out.
  return maps::TileMapSnapshotter::coveredRect(camera, std::max(1, width()), std::max(1, height()));
}

// Subtracts the visible origin and scales: with the left edge at 1000 and 0.5 points per map
// point, x = 1200 lands at 100. One scale, taken from the width, serves both axes, so the visible
// rectangle must have the widget's proportions.
QPointF RoutePreviewMapView::toWidget(maps::MapPoint point, const maps::MapRect& visible,
                                      double pointsPerMapPoint) const {
  return {(point.x - visible.x) * pointsPerMapPoint, (point.y - visible.y) * pointsPerMapPoint};
}

// The index is not checked, so callers must pass one below markers_.size(). Loops over many
// markers call toWidget directly instead, to compute the visible rectangle once.
QPointF RoutePreviewMapView::markerCenter(std::size_t index) const {
  const maps::MapRect visible = visibleRect();
  return toWidget(markers_[index].point, visible, width() / visible.width);
}

// Finds the marker whose disc contains the position, and the one with the nearest centre where
// discs overlap. An exact tie keeps the lower index. The selected marker is tested with its larger
// radius, to match what is painted.
std::optional<std::size_t> RoutePreviewMapView::markerAt(QPointF position) const {
  if (!hasRoute_) return std::nullopt;
  const maps::MapRect visible = visibleRect();
  const double scale = width() / visible.width;
  std::optional<std::size_t> best;
  double bestDistance = 0;
  for (std::size_t i = 0; i < markers_.size(); ++i) {
    const QPointF centre = toWidget(markers_[i].point, visible, scale);
    const double radius = (markers_[i].id == selectedID_ ? kSelectedPointMarkerSide : kPointMarkerSide) / 2;
    const double dx = centre.x() - position.x(), dy = centre.y() - position.y();
    // Squared distances are enough for comparing and avoid a square root for each marker.
    const double distance = dx * dx + dy * dy;
    if (distance <= radius * radius && (!best || distance < bestDistance)) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

// Zooms while the map point under the anchor stays put. With a left edge of 1000, 4 map points per
// point and an anchor at 50, the anchor is on 1200. A factor of 2 gives 2 map points per point and
// a left edge of 1200 - 100 = 1100, which puts 1200 at 50 again.
void RoutePreviewMapView::zoomBy(double factor, QPointF anchor) {
  if (!hasRoute_ || factor <= 0) return;
  const maps::MapRect visible = visibleRect();
  const double perPoint = visible.width / width();
  // Limits the zoom between the closest scale and the one where the whole world just spans the
  // widget's width. The anchor arithmetic below uses the clamped value, so at a limit the map does
  // not drift.
  const double newPerPoint =
      std::clamp(perPoint / factor, kMinimumMapPointsPerPoint, maps::kWorldMapPoints / std::max(1, width()));
  const double anchorX = visible.x + anchor.x() * perPoint;
  const double anchorY = visible.y + anchor.y() * perPoint;
  setPosition(maps::MapRect{anchorX - anchor.x() * newPerPoint, anchorY - anchor.y() * newPerPoint,
                            width() * newPerPoint, height() * newPerPoint});
}

void RoutePreviewMapView::panBy(QPointF delta) {
  if (!hasRoute_) return;
  const maps::MapRect visible = visibleRect();
  const double perPoint = visible.width / width();
  // The camera moves against the pointer so that the map moves with it: a drag of 10 to the right
  // at 4 map points per point lowers the left edge by 40. Nothing holds the camera inside the
  // world here; paintTiles limits the tile range instead.
  setPosition(maps::MapRect{visible.x - delta.x() * perPoint, visible.y - delta.y() * perPoint, visible.width,
                            visible.height});
}

bool RoutePreviewMapView::showsTilesUnavailable() const { return hasRoute_ && (!tiles_ || tiles_->unavailable()); }

// Brings visibility, placement and the scale text in line with the route, camera, size and loader
// state. It has to be called after a change to any of these. It does not repaint the map, so
// callers that change the picture call update as well.
void RoutePreviewMapView::updateOverlays() {
  emptyState_->setVisible(!hasRoute_);
  emptyState_->setGeometry(rect());
  unavailableLabel_->setVisible(showsTilesUnavailable());
  unavailableLabel_->move((width() - unavailableLabel_->width()) / 2, height() - unavailableLabel_->height() - 12);
  // Attribution belongs to the tiles, so it is hidden when no tiles are drawn.
  const bool attribution = hasRoute_ && !attributionLabel_->text().isEmpty() && !showsTilesUnavailable();
  attributionLabel_->setVisible(attribution);
  // Sizing comes before the move, because the label is placed in the corner by its own width and
  // height.
  attributionLabel_->adjustSize();
  attributionLabel_->move(width() - attributionLabel_->width(), height() - attributionLabel_->height());
  zoomInButton_->setVisible(hasRoute_);
  zoomOutButton_->setVisible(hasRoute_);
  zoomInButton_->move(width() - 40, 12);
  // Below the first button: 12 from the top, its height of 28 and a gap of 4.
  zoomOutButton_->move(width() - 40, 12 + 28 + 4);
  scaleBar_->setVisible(hasRoute_);
  scaleBar_->move(8, height() - scaleBar_->height() - 6);
  // The scale divides by the width, so a widget not yet laid out is skipped.
  if (hasRoute_ && width() > 0) {
    const maps::MapRect visible = visibleRect();
    const double latitude = maps::coordinateForMapPoint({visible.midX(), visible.midY()}).latitude;
    // The projection stretches the map away from the equator, so a map point covers less ground
    // there by the cosine of the latitude: at 60 degrees half as much as at the equator. The
    // result holds for the middle of the view.
    const double metresPerMapPoint =
        2 * std::numbers::pi * kEarthRadius * std::cos(latitude * std::numbers::pi / 180) / maps::kWorldMapPoints;
    scaleBar_->setScale(metresPerMapPoint * visible.width / width());
  }
}

// ---------------------------------------------------------------------------
// Painting

void RoutePreviewMapView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintMap(painter, true);
}

// Works on whatever painter it is given, and can draw the tiles alone. skipHidden affects speed,
// not the intended picture: it leaves out segments and markers that others cover.
void RoutePreviewMapView::paintMap(QPainter& painter, bool withRoute, bool skipHidden) {
  if (!hasRoute_) {
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.fillRect(rect(), kQuaternaryFill);
    return;
  }
  const maps::MapRect visible = visibleRect();
  paintTiles(painter, visible);
  if (withRoute) paintRoute(painter, visible, skipHidden);
}

void RoutePreviewMapView::paintTiles(QPainter& painter, const maps::MapRect& visible) {
  // The plain colour remains visible where no tile could be drawn and beyond the world's edge.
  painter.fillRect(rect(), kPlainBackground);
  if (!tiles_ || tiles_->unavailable()) return;
  const double ratio = painter.device()->devicePixelRatioF();
  const double perPoint = visible.width / width();
  // The level is chosen by map points per device pixel, not per point, so a dense screen is judged
  // by the detail it can really show: 4 per point at ratio 2 counts as 2.
  const int zoom = maps::TileMapSnapshotter::zoomFor(perPoint / ratio, tiles_->minimumZoom(), tiles_->maximumZoom());
  const double span = maps::kWorldMapPoints / std::ldexp(1.0, zoom);  // map points per tile
  const long long count = 1LL << zoom;
  // Limits the range to tiles that exist. A view that begins left of the world gives a negative
  // floor, which becomes 0. If the view lies wholly outside, the minimum exceeds the maximum and
  // the loops do not run.
  const long long minX = std::max(0LL, static_cast<long long>(std::floor(visible.x / span)));
  const long long maxX = std::min(count - 1, static_cast<long long>(std::floor(visible.maxX() / span)));
  const long long minY = std::max(0LL, static_cast<long long>(std::floor(visible.y / span)));
  const long long maxY = std::min(count - 1, static_cast<long long>(std::floor(visible.maxY() / span)));
  const double scale = 1 / perPoint;
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  for (long long y = minY; y <= maxY; ++y) {
    for (long long x = minX; x <= maxX; ++x) {
      // Tile edges on whole device pixels, so neighbours meet without seams.
      auto edge = [&](double mapValue, double origin) {
        // Rounds in device pixels and converts back: at ratio 2, 100.3 points is 200.6 pixels,
        // which becomes 201 and so 100.5 points. Neighbours compute their shared edge from the
        // same numbers and get the same result.
        return std::round((mapValue - origin) * scale * ratio) / ratio;
      };
      const QRectF target(QPointF(edge(x * span, visible.x), edge(y * span, visible.y)),
                          QPointF(edge((x + 1) * span, visible.x), edge((y + 1) * span, visible.y)));
      const maps::TileKey key{zoom, static_cast<int>(x), static_cast<int>(y)};
      if (const QImage* image = tiles_->tile(key)) {
        painter.drawImage(target, *image);
        continue;
      }
      // While the tile is on its way, a coarser one in memory stands in.
      for (int up = 1; up <= 4 && zoom - up >= tiles_->minimumZoom(); ++up) {
        const maps::TileKey parent{zoom - up, static_cast<int>(x >> up), static_cast<int>(y >> up)};
        if (const QImage* image = tiles_->cachedTile(parent)) {
          // Each level up halves the share of the parent image that this tile occupies. For tile
          // (13, 6) two levels up the parent is (3, 1); a parent 256 wide gives parts of 64, and
          // the source begins at ((13 - 12) * 64, (6 - 4) * 64) = (64, 128).
          const double part = static_cast<double>(image->width()) / (1 << up);
          const QRectF source((x - (static_cast<long long>(parent.x) << up)) * part,
                              (y - (static_cast<long long>(parent.y) << up)) * part, part, part);
          painter.drawImage(target, *image, source);
          break;
        }
      }
    }
  }
}

namespace {

// The pin's image is drawn with the coordinate at this point of it (in
// points): the tip of the pointer below the balloon.
constexpr double kPinWidth = 32;
constexpr double kPinHeight = 40;
// The 4 points left below the tip make room for the outline and for the shadow, which is shifted
// down by one.
const QPointF kPinTip(16, 36);

// A balloon above the coordinate with the symbol inside, and its shadow.
QImage pinImage(const QColor& tint, const char* symbol, double ratio) {
  QImage image(static_cast<int>(std::ceil(kPinWidth * ratio)), static_cast<int>(std::ceil(kPinHeight * ratio)),
               QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // Set before the painter is created, so the drawing below is in points without any scaling by
  // hand.
  image.setDevicePixelRatio(ratio);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const double radius = 12;
  const QPointF tip = kPinTip;
  // Puts the balloon's centre at (16, 17), so it spans 5 to 29 vertically and its lower edge is 7
  // points above the tip.
  const QPointF centre(tip.x(), tip.y() - radius - 7);
  QPainterPath balloon;
  balloon.addEllipse(centre, radius, radius);
  QPainterPath pointer;
  pointer.moveTo(tip);
  // The pointer's upper corners are 6 across and 7.2 down from the centre, about 9.4 away and so
  // inside the radius of 12. That lets the two shapes merge without a notch.
  pointer.lineTo(tip.x() - 6, centre.y() + radius * 0.6);
  pointer.lineTo(tip.x() + 6, centre.y() + radius * 0.6);
  pointer.closeSubpath();
  // Merged into one outline, so the white stroke does not run across the join.
  balloon = balloon.united(pointer);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0, 0, 0, 60));
  painter.drawPath(balloon.translated(0, 1));
  painter.setBrush(tint);
  painter.setPen(QPen(Qt::white, 1.5));
  painter.drawPath(balloon);
  drawnSymbolIcon(symbol, Qt::white).paint(&painter, QRectF(centre.x() - 8, centre.y() - 8, 16, 16).toRect());
  return image;
}

}  // namespace

void RoutePreviewMapView::paintPin(QPainter& painter, QPointF tip, const QImage& pin) {
  painter.drawImage(tip - kPinTip, pin);
}

void RoutePreviewMapView::paintPinTitle(QPainter& painter, QPointF tip, const QString& title) {
  const QFont font = textStyleFont(TextStyle::caption, true);
  QPainterPath label;
  const double textWidth = QFontMetricsF(font).horizontalAdvance(title);
  // Text is placed by its baseline, here 14 points below the tip, and half its width to the left
  // centres it.
  label.addText(QPointF(tip.x() - textWidth / 2, tip.y() + 14), font, title);
  painter.strokePath(label, QPen(QColor(255, 255, 255, 230), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.fillPath(label, QColor(30, 30, 30));
}

namespace {

using SpriteMask = RoutePreviewMapView::SpriteMask;

// Packs the sprite's transparency into one 64-bit word per row, bit 0 being the leftmost pixel.
// The pixel cast needs a 32-bit format with alpha, which markerSprite produces.
SpriteMask spriteMask(const QImage& image) {
  SpriteMask mask;
  mask.side = image.width();
  // A row has to fit in one word. For larger or non-square sprites the result has side 0, which
  // paintRoute takes as a sign to draw every marker.
  if (image.width() > 64 || image.height() != image.width()) return {};
  mask.footprint.assign(static_cast<std::size_t>(mask.side), 0);
  mask.opaque.assign(static_cast<std::size_t>(mask.side), 0);
  for (int y = 0; y < mask.side; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < mask.side; ++x) {
      // Two masks, because a half-transparent rim pixel must itself be covered before the sprite
      // counts as hidden, yet cannot hide what lies beneath it.
      if (qAlpha(row[x]) > 0) mask.footprint[static_cast<std::size_t>(y)] |= std::uint64_t{1} << x;
      if (qAlpha(row[x]) == 255) mask.opaque[static_cast<std::size_t>(y)] |= std::uint64_t{1} << x;
    }
  }
  return mask;
}

// Which device pixels are already fully covered by markers drawn later (on
// top). Columns left and right of the widget count as covered.
class Coverage {
 public:
  static constexpr int kMargin = 64;

  // A width of 800 needs (800 + 128 + 63) / 64 = 15 words, plus one as room for row[word + 1] when
  // a sprite straddles two words.
  Coverage(int width, int height) : width_(width), height_(height), words_((width + 2 * kMargin + 63) / 64 + 1) {
    bits_.assign(static_cast<std::size_t>(words_) * static_cast<std::size_t>(std::max(0, height)), 0);
    // One row of the margins, copied to every row.
    std::vector<std::uint64_t> margins(static_cast<std::size_t>(words_), 0);
    for (int x = 0; x < words_ * 64; ++x) {
      // Columns outside the widget are marked as covered because nothing there is seen; a sprite
      // hanging over the side is then judged by its visible part.
      if (x < kMargin || x >= kMargin + width) margins[static_cast<std::size_t>(x >> 6)] |= std::uint64_t{1} << (x & 63);
    }
    for (int y = 0; y < height; ++y) std::copy(margins.begin(), margins.end(), bits_.begin() + y * words_);
  }

  // True when every pixel the sprite draws at (left, top) is covered.
  bool hides(const SpriteMask& mask, int left, int top) const {
    const int x = left + kMargin;
    // Outside the tracked columns the answer is not hidden, so the sprite is drawn; the cost is
    // time and not a missing marker.
    if (x < 0 || x + mask.side > words_ * 64) return false;
    const int word = x >> 6, shift = x & 63;
    for (int r = 0; r < mask.side; ++r) {
      const int y = top + r;
      // Rows above or below the widget cannot be seen, so they do not stop a sprite from counting
      // as hidden.
      if (y < 0 || y >= height_) continue;
      const std::uint64_t* row = &bits_[static_cast<std::size_t>(y) * words_];
      std::uint64_t covered = row[word] >> shift;
      // Joins the sprite's 64 columns from two words. For left = 10, x is 74, so word is 1 and
      // shift is 10: the first word supplies columns 0 to 53 and the next one 54 to 63. Without a
      // shift the second step must be skipped, since shifting a 64-bit value by 64 is undefined.
      if (shift) covered |= row[word + 1] << (64 - shift);
      const std::uint64_t needed = mask.footprint[static_cast<std::size_t>(r)];
      if ((covered & needed) != needed) return false;
    }
    return true;
  }

  void cover(const SpriteMask& mask, int left, int top) {
    const int x = left + kMargin;
    if (x < 0 || x + mask.side > words_ * 64) return;
    const int word = x >> 6, shift = x & 63;
    for (int r = 0; r < mask.side; ++r) {
      const int y = top + r;
      if (y < 0 || y >= height_) continue;
      std::uint64_t* row = &bits_[static_cast<std::size_t>(y) * words_];
      const std::uint64_t opaque = mask.opaque[static_cast<std::size_t>(r)];
      // The reverse of the reading in hides: the same word and shift, with the bits that overflow
      // going to the next word.
      row[word] |= opaque << shift;
      if (shift) row[word + 1] |= opaque >> (64 - shift);
    }
  }

 private:
  int width_, height_, words_;
  std::vector<std::uint64_t> bits_;
};

// A line segment between two neighbouring markers no longer than this (in
// points) lies entirely under their opaque discs: the stroke reaches about 3
// points from the segment (half the width and the antialiased rim), and a disc
// is opaque to about 4.2 points from its centre, less the half device pixel a
// marker may be moved to sit on whole pixels. A test compares the picture
// with the one that draws every segment.
constexpr double kHiddenSegmentLength = 4;

}  // namespace

void RoutePreviewMapView::paintRoute(QPainter& painter, const maps::MapRect& visible, bool skipHidden) {
  if (markers_.empty()) return;
  const double scale = width() / visible.width;
  const double ratio = painter.device()->devicePixelRatioF();
  painter.setRenderHint(QPainter::Antialiasing);
  // Sprites, masks and pins depend on constants and the pixel ratio alone, so they are kept
  // between paints and rebuilt when the ratio changes, as on a move to another screen.
  if (spriteRatio_ != ratio) {
    pointSprite_ = markerSprite(kPointMarkerSide, Qt::white, kRouteGreen, ratio);
    selectedSprite_ = markerSprite(kSelectedPointMarkerSide, kMarkerRed, Qt::white, ratio);
    pointMask_ = spriteMask(pointSprite_);
    selectedMask_ = spriteMask(selectedSprite_);
    startPin_ = pinImage(kRouteGreen, "figure.walk", ratio);
    finishPin_ = pinImage(kMarkerRed, "flag.checkered", ratio);
    spriteRatio_ = ratio;
  }

  std::vector<QPointF> centres(markers_.size());
  // Markers outside the view are included, because a segment between two of them may still cross
  // it.
  for (std::size_t i = 0; i < markers_.size(); ++i) centres[i] = toWidget(markers_[i].point, visible, scale);

  // The line through every point, as round-capped segments (which join
  // round). Where the markers of both ends cover a segment, it is left out.
  // The segments are opaque, so drawing them apart changes only the
  // antialiased rim where two overlap.
  if (markers_.size() >= 2) {
    QPen pen(kRouteGreen, kRouteLineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    QVector<QLineF> segments;
    segments.reserve(static_cast<qsizetype>(centres.size() - 1));
    for (std::size_t i = 1; i < centres.size(); ++i) {
      const QPointF d = centres[i] - centres[i - 1];
      // Compares squares, so an offset of (3, 2) gives 13, within 16, and is left out, while (3,
      // 3) gives 18 and is drawn.
      if (!skipHidden || d.x() * d.x() + d.y() * d.y() > kHiddenSegmentLength * kHiddenSegmentLength) {
        segments.append(QLineF(centres[i - 1], centres[i]));
      }
    }
    // Separate segments, not one polyline: the stroker's time grows steeply
    // with the vertices of one self-crossing path.
    painter.drawLines(segments);
  }

  // Pins go above the line but below the markers. A route of one point gets just the start pin.
  paintPin(painter, centres.front(), startPin_);
  if (markers_.size() >= 2) paintPin(painter, centres.back(), finishPin_);

  // Markers go on whole device pixels (a plain blend of an image, the raster
  // engine's fastest), in route order with the selected one last. Going backwards, a
  // marker whose every pixel lies under opaque pixels of markers above it is
  // left out: it could not be seen.
  const int side = pointSprite_.width(), bigSide = selectedSprite_.width();
  const double w = width(), h = height();
  const double margin = kSelectedPointMarkerSide;
  struct Placement {
    int left, top;
    bool selected;
  };
  std::vector<Placement> order;
  order.reserve(markers_.size());
  std::optional<Placement> selected;
  for (std::size_t i = 0; i < markers_.size(); ++i) {
    const QPointF c = centres[i];
    // A whole marker side is allowed beyond each edge, more than the half that can reach in, so
    // markers partly in view are kept.
    if (c.x() < -margin || c.y() < -margin || c.x() > w + margin || c.y() > h + margin) continue;
    const bool isSelected = selectedID_ && markers_[i].id == *selectedID_;
    const int s = isSelected ? bigSide : side;
    // The sprite's left edge in device pixels: a centre at 50.3 with ratio 2 and a sprite of 28
    // gives 100.6 - 14 = 86.6, rounded to 87.
    const Placement placement{static_cast<int>(std::lround(c.x() * ratio - s / 2.0)),
                              static_cast<int>(std::lround(c.y() * ratio - s / 2.0)), isSelected};
    if (isSelected) {
      selected = placement;
    } else {
      order.push_back(placement);
    }
  }
  if (selected) order.push_back(*selected);

  // Points into order, which must therefore not grow or be rearranged from here on.
  std::vector<const Placement*> drawn;
  drawn.reserve(order.size());
  const SpriteMask& pointMask = pointMask_;
  const SpriteMask& selectedMask = selectedMask_;
  if (skipHidden && pointMask.side > 0 && selectedMask.side > 0) {
    Coverage coverage(static_cast<int>(std::ceil(w * ratio)), static_cast<int>(std::ceil(h * ratio)));
    // Starts with the topmost marker, so when one is tested the coverage holds exactly the markers
    // above it. A hidden one is not added, as all its pixels are already covered.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      const SpriteMask& mask = it->selected ? selectedMask : pointMask;
      if (coverage.hides(mask, it->left, it->top)) continue;
      coverage.cover(mask, it->left, it->top);
      drawn.push_back(&*it);
    }
    // Back to painting order, with the selected marker last.
    std::reverse(drawn.begin(), drawn.end());
  } else {
    for (const Placement& placement : order) drawn.push_back(&placement);
  }
  for (const Placement* placement : drawn) {
    // The painter works in points, so the placement is divided by the ratio; it lands on the whole
    // pixel chosen above.
    painter.drawImage(QPointF(placement->left / ratio, placement->top / ratio),
                      placement->selected ? selectedSprite_ : pointSprite_);
  }

  // The pins' titles above everything, so they stay readable.
  paintPinTitle(painter, centres.front(), QStringLiteral("Start"));
  if (markers_.size() >= 2) paintPinTitle(painter, centres.back(), QStringLiteral("Finish"));
}

// ---------------------------------------------------------------------------
// Input

void RoutePreviewMapView::resizeEvent(QResizeEvent*) { updateOverlays(); }

// Just records the press. Whether it becomes a click or a drag is decided by the movement before
// the release.
void RoutePreviewMapView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !hasRoute_) return QWidget::mousePressEvent(event);
  pressPosition_ = event->position();
  lastDragPosition_ = event->position();
  dragged_ = false;
}

void RoutePreviewMapView::mouseMoveEvent(QMouseEvent* event) {
  if (!pressPosition_ || !(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
  const QPointF moved = event->position() - *pressPosition_;
  // Once the slop is exceeded, dragged_ stays true until the release, so returning to the start
  // does not turn a drag into a click.
  if (!dragged_ && std::hypot(moved.x(), moved.y()) < kClickSlop) return;
  if (!dragged_) setCursor(Qt::ClosedHandCursor);
  dragged_ = true;
  // lastDragPosition_ is still the press position at the first step past the slop, so the map
  // catches up with the whole movement.
  panBy(event->position() - lastDragPosition_);
  lastDragPosition_ = event->position();
}

void RoutePreviewMapView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressPosition_) return QWidget::mouseReleaseEvent(event);
  const bool click = !dragged_;
  // The press state is cleared before the callback, so one that replaces the route finds no press
  // in progress.
  pressPosition_.reset();
  dragged_ = false;
  unsetCursor();
  if (!click) return;
  if (auto marker = markerAt(event->position()); marker && selectPoint_) selectPoint_(markers_[*marker].id);
}

void RoutePreviewMapView::wheelEvent(QWheelEvent* event) {
  if (!hasRoute_) return QWidget::wheelEvent(event);
  // One notch of a common wheel reports 120, so two notches double the scale and one multiplies it
  // by about 1.41. Finer devices report less: 30 is a quarter step, a factor of about 1.09.
  const double steps = event->angleDelta().y() / 120.0;
  if (steps != 0) zoomBy(std::pow(2.0, steps / 2), event->position());
  // Accepted even without vertical movement, so a scrolling parent does not move while the pointer
  // is over the map.
  event->accept();
}

}  // namespace velm
