#pragma once
// The few symbols the wrapper's window shows, drawn with QPainter (the
// symbol names are those of the texts; no icon theme is needed).

#include <QColor>
#include <QPixmap>

#include <string_view>

namespace velm::wrapper {

// `name` drawn in `color` in a square of `size` logical pixels; an empty
// pixmap for a name it does not know.
QPixmap symbolPixmap(std::string_view name, const QColor& color, int size, qreal devicePixelRatio);

}  // namespace velm::wrapper
