/*
 * Draws three small symbols as vector shapes on a transparent pixmap, chosen by exact name match.
 * symbolPixmap prepares the pixmap and an antialiasing painter, then hands the painter, the color
 * and the side length to one draw function. Each draw function sets the pen and brush it needs and
 * places its points as fractions of the side, so a symbol keeps its proportions at every size.
 */
#include "symbols.h"

#include <QPainter>
#include <QPainterPath>

namespace velm::wrapper {

namespace {

void drawRoute(QPainter& painter, const QColor& color, qreal s) {
  // A point at the top left, a curve down and across, a point at the bottom right.
  QPen pen(color, s * 0.09, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(pen);
  QPainterPath curve(QPointF(s * 0.22, s * 0.3));
  curve.cubicTo(QPointF(s * 0.22, s * 0.75), QPointF(s * 0.78, s * 0.25), QPointF(s * 0.78, s * 0.7));
  // Drawn before a brush is set: drawPath would otherwise also fill the area the open curve
  // encloses.
  painter.drawPath(curve);
  // The discs are fill only; the wide route pen would add its half width around them.
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawEllipse(QPointF(s * 0.22, s * 0.2), s * 0.12, s * 0.12);
  painter.drawEllipse(QPointF(s * 0.78, s * 0.8), s * 0.12, s * 0.12);
}

void drawCheckmarkCircle(QPainter& painter, const QColor& color, qreal s) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawEllipse(QRectF(s * 0.05, s * 0.05, s * 0.9, s * 0.9));
  painter.setPen(QPen(Qt::white, s * 0.11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  const QPointF check[] = {{s * 0.3, s * 0.52}, {s * 0.45, s * 0.67}, {s * 0.71, s * 0.36}};
  painter.drawPolyline(check, 3);
}

void drawWarningTriangle(QPainter& painter, const QColor& color, qreal s) {
  QPainterPath triangle;
  triangle.moveTo(s * 0.5, s * 0.07);
  triangle.lineTo(s * 0.96, s * 0.9);
  triangle.lineTo(s * 0.04, s * 0.9);
  triangle.closeSubpath();
  // The outline in the fill color rounds the corners and adds s * 0.03 on each side, so the base
  // reaches from about 0.01 to 0.99 of the width.
  painter.setPen(QPen(color, s * 0.06, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(color);
  painter.drawPath(triangle);
  painter.setPen(QPen(Qt::white, s * 0.1, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(s * 0.5, s * 0.36), QPointF(s * 0.5, s * 0.6));
  // With a round cap a single point comes out as a dot as wide as the pen, s * 0.1.
  painter.drawPoint(QPointF(s * 0.5, s * 0.76));
}

}  // namespace

QPixmap symbolPixmap(std::string_view name, const QColor& color, int size, qreal devicePixelRatio) {
  // The pixmap holds device pixels while painting uses logical ones: size 16 at ratio 2 gives 32
  // by 32 pixels, still addressed as 0 to 16. The ratio has to be set before the painter opens.
  QPixmap pixmap(QSize(size, size) * devicePixelRatio);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  if (name == "point.topleft.down.curvedto.point.bottomright.up") {
    drawRoute(painter, color, s);
  } else if (name == "checkmark.circle.fill") {
    drawCheckmarkCircle(painter, color, s);
  } else if (name == "exclamationmark.triangle.fill") {
    drawWarningTriangle(painter, color, s);
  } else {
    return {};
  }
  return pixmap;
}

}  // namespace velm::wrapper
