/*
 * Turns symbol names into icons, either from the desktop's icon theme or from vector drawings made
 * with QPainter. symbolIcon first looks the name up in kThemeNames; a theme icon is tried only if
 * a name is found, no tint is given and gDrawnOnly is off. Otherwise, and when the theme lacks the
 * icon, a DrawnSymbolEngine keeps the name and tint and calls drawSymbol each time it paints.
 * drawSymbol works in a unit square, and the engine supplies the scale, position and ink colour.
 */
#include "velm/desktop/symbols.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

#include <cmath>
#include <string>
#include <utility>

namespace velm::desktop {

namespace {

// Both members refer to string literals, so the table owns nothing and can be constexpr. Symbols
// without a row here, such as "map" or "figure.walk", are always drawn.
struct ThemeName {
  std::string_view symbol;
  const char* icon;
};

// Standard freedesktop icon-theme names (and a few common extensions).
constexpr ThemeName kThemeNames[] = {
    {"trash", "edit-delete"},
    {"arrow.counterclockwise", "edit-undo"},
    {"doc.badge.plus", "document-open"},
    {"shippingbox", "package-x-generic"},
    {"arrow.up.forward.app", "folder-open"},
    {"film", "video-x-generic"},
    {"photo.on.rectangle", "image-x-generic"},
    {"photo.on.rectangle.angled", "image-x-generic"},
    {"xmark.circle", "edit-clear"},
    {"video.fill", "camera-video"},
    {"record.circle", "media-record"},
    {"scissors", "edit-cut"},
    {"exclamationmark.triangle", "dialog-warning"},
    {"exclamationmark.triangle.fill", "dialog-warning"},
    {"questionmark.app", "dialog-question"},
    {"icloud.and.arrow.down", "folder-download"},
    {"person.crop.circle.badge.exclamationmark", "avatar-default"},
    {"lock.icloud", "changes-prevent"},
    {"exclamationmark.icloud", "network-error"},
    {"checkmark.icloud.fill", "emblem-synchronizing"},
    {"icloud", "network-workgroup"},
};

// Evaluated once during static initialisation. Unset, empty and "0" leave it off; any other value
// turns it on, even "false".
bool gDrawnOnly = [] {
  const QByteArray value = qgetenv("VELM_DRAWN_ICONS");
  return !value.isEmpty() && value != "0";
}();

// Draws one symbol into a square of side 1 (scaled by the caller).
void drawSymbol(QPainter& p, std::string_view s, const QColor& ink) {
  // In units of the square's side, like the coordinates below: a 16 pixel icon gets strokes 1.44
  // pixels wide.
  const double w = 0.09;  // stroke width
  QPen pen(ink, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // Changes only the brush. The ink pen stays active, so a filled shape still extends half a
  // stroke beyond its path.
  auto filled = [&](bool on) { p.setBrush(on ? QBrush(ink) : Qt::NoBrush); };
  auto knockout = [&](auto draw) {
    // Draws with the background punched out of what is below.
    p.save();
    // Clear mode erases the destination, alpha included, whatever colour the pen has. The save and
    // restore around it bring back the ink pen and normal composition for later strokes.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    QPen clear(Qt::transparent, w * 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(clear);
    draw();
    p.restore();
  };
  // Only the branches that test this flag have two looks. "video.fill" is matched by its full name
  // and is filled without it.
  const bool fill = s.ends_with(".fill");

  if (s == "map" || s == "map.fill") {
    QPolygonF folded{{0.1, 0.22}, {0.37, 0.12}, {0.63, 0.22}, {0.9, 0.12},
                     {0.9, 0.78}, {0.63, 0.88}, {0.37, 0.78}, {0.1, 0.88}};
    filled(fill);
    p.drawPolygon(folded);
    if (fill) knockout([&] { p.drawLine(QPointF(0.37, 0.14), QPointF(0.37, 0.78)); p.drawLine(QPointF(0.63, 0.22), QPointF(0.63, 0.86)); });
    else { p.drawLine(QPointF(0.37, 0.12), QPointF(0.37, 0.78)); p.drawLine(QPointF(0.63, 0.22), QPointF(0.63, 0.88)); }
  } else if (s == "point.topleft.down.curvedto.point.bottomright.up") {
    // The S-shaped curve goes down first; the filled dots come last so that they cover its ends.
    QPainterPath path(QPointF(0.22, 0.22));
    path.cubicTo(QPointF(0.22, 0.75), QPointF(0.78, 0.25), QPointF(0.78, 0.78));
    p.drawPath(path);
    filled(true);
    p.drawEllipse(QPointF(0.22, 0.2), 0.11, 0.11);
    p.drawEllipse(QPointF(0.78, 0.8), 0.11, 0.11);
  } else if (s.starts_with("checkmark.circle") || s.starts_with("xmark.circle") ||
             s == "record.circle") {
    filled(fill);
    p.drawEllipse(QPointF(0.5, 0.5), 0.4, 0.4);
    // The prefix picks the mark: a tick, a cross or, for "record.circle", a solid dot. The same
    // lambda serves both looks: inked over an outline, or punched out of a filled disc.
    auto mark = [&] {
      if (s.starts_with("checkmark")) {
        p.drawPolyline(QPolygonF{{0.3, 0.52}, {0.44, 0.66}, {0.7, 0.36}});
      } else if (s.starts_with("xmark")) {
        p.drawLine(QPointF(0.35, 0.35), QPointF(0.65, 0.65));
        p.drawLine(QPointF(0.65, 0.35), QPointF(0.35, 0.65));
      } else {
        p.setBrush(ink);
        p.drawEllipse(QPointF(0.5, 0.5), 0.2, 0.2);
      }
    };
    if (fill) knockout(mark); else mark();
  } else if (s.starts_with("exclamationmark.triangle")) {
    filled(fill);
    p.drawPolygon(QPolygonF{{0.5, 0.12}, {0.9, 0.85}, {0.1, 0.85}});
    auto mark = [&] {
      p.drawLine(QPointF(0.5, 0.38), QPointF(0.5, 0.6));
      // With a round-capped pen a single point becomes a dot as wide as the stroke.
      p.drawPoint(QPointF(0.5, 0.73));
    };
    if (fill) knockout(mark); else mark();
  } else if (s == "trash") {
    p.drawLine(QPointF(0.18, 0.25), QPointF(0.82, 0.25));
    p.drawPolyline(QPolygonF{{0.4, 0.25}, {0.4, 0.14}, {0.6, 0.14}, {0.6, 0.25}});
    p.drawPolygon(QPolygonF{{0.26, 0.25}, {0.32, 0.88}, {0.68, 0.88}, {0.74, 0.25}});
    p.drawLine(QPointF(0.44, 0.4), QPointF(0.45, 0.74));
    p.drawLine(QPointF(0.56, 0.4), QPointF(0.55, 0.74));
  } else if (s == "arrow.counterclockwise") {
    QPainterPath arc;
    // Qt measures angles counterclockwise from three o'clock. Starting at 150 and sweeping -290
    // runs clockwise to -140, leaving a 70 degree gap on the left. Without arcMoveTo, arcTo would
    // add a line from the path's origin at (0, 0).
    arc.arcMoveTo(QRectF(0.15, 0.15, 0.7, 0.7), 150);
    arc.arcTo(QRectF(0.15, 0.15, 0.7, 0.7), 150, -290);
    p.drawPath(arc);
    // The start of the arc, about (0.197, 0.325), carries the arrowhead. The arc leaves it
    // clockwise, so the arrow itself points counterclockwise.
    const QPointF tip = arc.pointAtPercent(0);
    p.drawPolyline(QPolygonF{tip + QPointF(-0.02, -0.2), tip, tip + QPointF(0.2, 0.02)});
  } else if (s == "doc.badge.plus") {
    // The page outline steps inwards at its lower right corner to leave room for the plus sign,
    // whose strokes cross at (0.74, 0.75).
    p.drawPolygon(QPolygonF{{0.18, 0.08}, {0.55, 0.08}, {0.72, 0.25}, {0.72, 0.5}, {0.5, 0.5}, {0.5, 0.92},
                            {0.18, 0.92}});
    p.drawLine(QPointF(0.74, 0.58), QPointF(0.74, 0.92));
    p.drawLine(QPointF(0.57, 0.75), QPointF(0.91, 0.75));
  } else if (s == "shippingbox") {
    p.drawPolygon(QPolygonF{{0.5, 0.1}, {0.88, 0.28}, {0.88, 0.72}, {0.5, 0.9}, {0.12, 0.72}, {0.12, 0.28}});
    p.drawPolyline(QPolygonF{{0.12, 0.28}, {0.5, 0.46}, {0.88, 0.28}});
    p.drawLine(QPointF(0.5, 0.46), QPointF(0.5, 0.9));
  } else if (s == "arrow.up.forward.app") {
    p.drawRoundedRect(QRectF(0.12, 0.12, 0.76, 0.76), 0.16, 0.16);
    p.drawLine(QPointF(0.36, 0.64), QPointF(0.64, 0.36));
    p.drawPolyline(QPolygonF{{0.42, 0.36}, {0.64, 0.36}, {0.64, 0.58}});
  } else if (s == "film") {
    p.drawRoundedRect(QRectF(0.15, 0.1, 0.7, 0.8), 0.08, 0.08);
    p.drawLine(QPointF(0.32, 0.1), QPointF(0.32, 0.9));
    p.drawLine(QPointF(0.68, 0.1), QPointF(0.68, 0.9));
    p.drawLine(QPointF(0.32, 0.5), QPointF(0.68, 0.5));
  } else if (s.starts_with("photo.on.rectangle")) {
    p.drawRoundedRect(QRectF(0.22, 0.12, 0.68, 0.54), 0.06, 0.06);
    p.drawPolyline(QPolygonF{{0.1, 0.3}, {0.1, 0.86}, {0.76, 0.86}});
    p.drawPolyline(QPolygonF{{0.28, 0.6}, {0.45, 0.4}, {0.58, 0.52}, {0.68, 0.44}, {0.84, 0.6}});
    filled(true);
    p.drawEllipse(QPointF(0.72, 0.28), 0.05, 0.05);
  } else if (s == "video.fill") {
    filled(true);
    p.drawRoundedRect(QRectF(0.08, 0.28, 0.56, 0.46), 0.08, 0.08);
    p.drawPolygon(QPolygonF{{0.68, 0.45}, {0.92, 0.3}, {0.92, 0.72}, {0.68, 0.57}});
  } else if (s == "figure.walk") {
    filled(true);
    p.drawEllipse(QPointF(0.55, 0.14), 0.08, 0.08);
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF{{0.52, 0.28}, {0.46, 0.56}, {0.3, 0.9}});
    p.drawPolyline(QPolygonF{{0.46, 0.56}, {0.6, 0.7}, {0.62, 0.9}});
    p.drawPolyline(QPolygonF{{0.3, 0.46}, {0.5, 0.3}, {0.62, 0.46}, {0.74, 0.5}});
  } else if (s == "flag.checkered") {
    p.drawLine(QPointF(0.2, 0.1), QPointF(0.2, 0.92));
    p.drawRect(QRectF(0.2, 0.12, 0.62, 0.44));
    // Without a pen the cells keep their exact size. Three columns of 0.2067 and two rows of 0.22
    // fill the 0.62 by 0.44 flag, and the even sums of row and column ink cells (0,0), (0,2) and
    // (1,1).
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    for (int row = 0; row < 2; ++row)
      for (int col = 0; col < 3; ++col)
        if ((row + col) % 2 == 0) p.drawRect(QRectF(0.2 + col * 0.2067, 0.12 + row * 0.22, 0.2067, 0.22));
  } else if (s == "scissors") {
    p.drawEllipse(QPointF(0.28, 0.75), 0.13, 0.13);
    p.drawEllipse(QPointF(0.72, 0.75), 0.13, 0.13);
    p.drawLine(QPointF(0.36, 0.64), QPointF(0.7, 0.12));
    p.drawLine(QPointF(0.64, 0.64), QPointF(0.3, 0.12));
  } else if (s == "square.stack.3d.up") {
    p.drawPolygon(QPolygonF{{0.5, 0.1}, {0.9, 0.3}, {0.5, 0.5}, {0.1, 0.3}});
    p.drawPolyline(QPolygonF{{0.1, 0.5}, {0.5, 0.7}, {0.9, 0.5}});
    p.drawPolyline(QPolygonF{{0.1, 0.7}, {0.5, 0.9}, {0.9, 0.7}});
  } else if (s.find("icloud") != std::string_view::npos) {
    QPainterPath cloud;
    cloud.moveTo(0.25, 0.72);
    // Each arcTo joins its start to the current point with a line. The arcs run clockwise: up the
    // left side from the bottom, over the top, then down the right side to y 0.72, where closing
    // the path draws the flat base.
    cloud.arcTo(QRectF(0.06, 0.4, 0.32, 0.32), 270, -180);
    cloud.arcTo(QRectF(0.26, 0.2, 0.42, 0.42), 160, -150);
    cloud.arcTo(QRectF(0.6, 0.4, 0.32, 0.32), 90, -180);
    cloud.closeSubpath();
    filled(fill);
    p.drawPath(cloud);
    // A plain "icloud" matches none of these prefixes, so nothing is added to the cloud.
    auto mark = [&] {
      if (s.starts_with("checkmark")) {
        p.drawPolyline(QPolygonF{{0.36, 0.56}, {0.46, 0.64}, {0.64, 0.46}});
      } else if (s.starts_with("exclamationmark")) {
        p.drawLine(QPointF(0.5, 0.42), QPointF(0.5, 0.56));
        p.drawPoint(QPointF(0.5, 0.65));
      } else if (s.starts_with("lock")) {
        p.drawRect(QRectF(0.42, 0.5, 0.16, 0.13));
        // drawArc takes sixteenths of a degree, unlike the path arcs above, which take whole
        // degrees. 180 * 16 is the upper half circle of the shackle.
        p.drawArc(QRectF(0.45, 0.42, 0.1, 0.14), 0, 180 * 16);
      } else if (s.find("arrow.down") != std::string_view::npos) {
        p.drawLine(QPointF(0.5, 0.42), QPointF(0.5, 0.9));
        p.drawPolyline(QPolygonF{{0.38, 0.78}, {0.5, 0.9}, {0.62, 0.78}});
      }
    };
    if (fill) knockout(mark); else mark();
  } else if (s == "person.crop.circle.badge.exclamationmark") {
    p.drawEllipse(QPointF(0.45, 0.5), 0.37, 0.37);
    p.drawEllipse(QPointF(0.45, 0.4), 0.12, 0.12);
    p.drawArc(QRectF(0.22, 0.58, 0.46, 0.4), 20 * 16, 140 * 16);
    filled(true);
    p.drawEllipse(QPointF(0.8, 0.8), 0.16, 0.16);
    knockout([&] { p.drawLine(QPointF(0.8, 0.72), QPointF(0.8, 0.8)); p.drawPoint(QPointF(0.8, 0.88)); });
  } else if (s == "questionmark.app") {
    p.drawRoundedRect(QRectF(0.12, 0.12, 0.76, 0.76), 0.18, 0.18);
    QPainterPath q;
    q.moveTo(0.38, 0.4);
    q.arcTo(QRectF(0.38, 0.26, 0.24, 0.22), 180, -250);
    q.lineTo(0.5, 0.58);
    p.drawPath(q);
    p.drawPoint(QPointF(0.5, 0.7));
  } else {
    // Unknown names, the empty one included, end up as a small solid dot rather than a blank icon.
    filled(true);
    p.drawEllipse(QPointF(0.5, 0.5), 0.2, 0.2);
  }
}

// Holds its own copy of the symbol name, so the string_view given to drawnSymbolIcon need not
// outlive the call.
class DrawnSymbolEngine final : public QIconEngine {
 public:
  DrawnSymbolEngine(std::string symbol, QColor tint) : symbol_(std::move(symbol)), tint_(tint) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    // An invalid tint means the palette's text colour, read at each paint rather than stored, so a
    // later palette change reaches existing icons.
    QColor ink = tint_.isValid() ? tint_ : QGuiApplication::palette().color(QPalette::WindowText);
    // Scales the existing alpha instead of replacing it: a tint with alpha 0.62 becomes about 0.24
    // when disabled.
    if (mode == QIcon::Disabled) ink.setAlphaF(ink.alphaF() * 0.38);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const double side = std::min(rect.width(), rect.height());
    // Centres the square in the rectangle: for 40 by 20 the side is 20 and the x offset 10. The
    // translation must come before the scale, or the offset would be multiplied by the side.
    painter->translate(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2);
    painter->scale(side, side);
    drawSymbol(*painter, symbol_, ink);
    painter->restore();
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so it must be cleared before the symbol is painted over
    // it.
    image.fill(Qt::transparent);
    {
      // The inner scope ends the painter before the image is moved into the pixmap.
      QPainter painter(&image);
      paint(&painter, QRect(QPoint(), size), mode, state);
    }
    return QPixmap::fromImage(std::move(image));
  }

  QIconEngine* clone() const override { return new DrawnSymbolEngine(symbol_, tint_); }
  QString key() const override { return QStringLiteral("velm-drawn-symbol"); }

 private:
  std::string symbol_;
  QColor tint_;
};

}  // namespace

// Matches the whole name, without prefixes. An empty result tells symbolIcon that there is no
// theme counterpart.
QString themeIconName(std::string_view symbol) {
  for (const ThemeName& entry : kThemeNames) {
    if (entry.symbol == symbol) return QString::fromLatin1(entry.icon);
  }
  return {};
}

QIcon drawnSymbolIcon(std::string_view symbol, QColor tint) {
  // The QIcon takes ownership of the engine, so nothing here deletes it.
  return QIcon(new DrawnSymbolEngine(std::string(symbol), tint));
}

QIcon symbolIcon(std::string_view symbol, QColor tint) {
  const QString name = themeIconName(symbol);
  // Theme icons bring their own colours, so a request for a tint can only be met by the drawing.
  if (gDrawnOnly || name.isEmpty() || tint.isValid()) return drawnSymbolIcon(symbol, tint);
  return QIcon::fromTheme(name, drawnSymbolIcon(symbol, tint));
}

// Affects icons requested afterwards; a QIcon that already exists keeps the source it was made
// with.
void setDrawnIconsOnly(bool drawnOnly) { gDrawnOnly = drawnOnly; }

}  // namespace velm::desktop
