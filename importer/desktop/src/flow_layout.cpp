/*
 * Lays items out from left to right and wraps to a new row when the next one no longer fits. The
 * wrapping is done by arrange, which returns the height used and moves the items only when told
 * to, as setGeometry does. Items that report themselves empty, such as hidden widgets, take no
 * room and no spacing.
 */
#include "velm/desktop/flow_layout.h"

#include <QWidget>

#include <algorithm>

namespace velm::desktop {

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent) {
  setContentsMargins(0, 0, 0, 0);
  setSpacing(spacing);
}

// Deletes the layout items only; the widgets they wrap belong to their parent widget.
FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

QSize FlowLayout::minimumSize() const {
  QSize size;
  for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
  // One row when there is room.
  int width = 0, height = 0, visible = 0;
  for (const QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    width += item->sizeHint().width() + (visible++ ? spacing() : 0);
    height = std::max(height, item->sizeHint().height());
  }
  const QMargins m = contentsMargins();
  return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  int x = area.x(), y = area.y(), lineHeight = 0;
  // Items of one line are centred vertically in it, so a line is placed once
  // it is complete.
  QList<QPair<QLayoutItem*, QPoint>> line;
  auto place = [&] {
    if (apply) {
      for (auto& [item, origin] : line) {
        const QSize size = item->sizeHint();
        // A 24 high item in a 32 high row moves down by 4.
        item->setGeometry(QRect(QPoint(origin.x(), origin.y() + (lineHeight - size.height()) / 2), size));
      }
    }
    line.clear();
  };
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize size = item->sizeHint();
    // The first item of a row stays there even when it is wider than the area. QRect::right() is x
    // + width - 1, so with x 0 and width 100 an item ending at 100 still fits.
    if (x > area.x() && x + size.width() > area.right() + 1) {
      place();
      x = area.x();
      y += lineHeight + spacing();
      lineHeight = 0;
    }
    line.append({item, QPoint(x, y)});
    x += size.width() + spacing();
    lineHeight = std::max(lineHeight, size.height());
  }
  place();
  return y + lineHeight - rect.y() + contentsMargins().bottom();
}

}  // namespace velm::desktop
