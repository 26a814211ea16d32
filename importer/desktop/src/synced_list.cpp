/*
 * Lists recordings in rows that are painted rather than built from child widgets.
 * SyncedRecordingsModel exposes each recording through item roles, RowDelegate paints a row from
 * those roles, and SyncedRecordingsView passes a chosen recording to the preview_ callback. The
 * Preview button is only a picture: buttonRect gives its place both for painting and for
 * hit-testing, so the two agree. The highlighted row comes from the model's selectedID_, not from
 * Qt's own selection.
 */
#include "velm/desktop/synced_list.h"

#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>

#include <chrono>

#include "velm/desktop/symbols.h"
#include "velm/desktop/text_styles.h"
#include "velm/desktop/widgets.h"
#include "velm/app/importer_view_model.h"

namespace velm::desktop {

namespace {

constexpr int kPadding = 12;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 26;

// The time is counted from the Unix epoch and converted to local time before the day is taken, so
// the date shown depends on the machine's time zone.
QString dateText(const Date& date) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
  return QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().date(), QLocale::ShortFormat);
}

// Used by both the delegate and the view's size hint, which must agree. With font heights of 18
// and 15 the text needs 37, so a row is 24 + 37 = 61 high; very small fonts stop at 50, set by the
// button.
int rowHeight() {
  const int text = QFontMetrics(textStyleFont(TextStyle::headline)).height() + 4 +
                   QFontMetrics(textStyleFont(TextStyle::caption)).height();
  return 2 * kPadding + std::max(text, kButtonHeight);
}

QRect buttonRect(const QRect& row) {
  // QRect::right() is the last pixel inside, hence the + 1. For a row from 0 with width 320,
  // right() is 319, the button starts at 228 and ends at 307, and 12 pixels stay free.
  return {row.right() - kPadding - kButtonWidth + 1, row.center().y() - kButtonHeight / 2, kButtonWidth,
          kButtonHeight};
}

class RowDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {320, rowHeight()}; }

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    p->save();
    const QRect row = option.rect;
    const bool selected = index.data(SyncedRecordingsModel::kSelectedRole).toBool();
    if (selected) {
      QColor accent = option.palette.color(QPalette::Highlight);
      accent.setAlphaF(0.12);
      p->fillRect(row, accent);
    }
    QColor secondary = option.palette.color(QPalette::WindowText);
    secondary.setAlphaF(0.62);

    // Symbol in a box 24 points wide.
    const bool video = index.data(SyncedRecordingsModel::kVideoRole).toBool();
    // The 18 pixel icon sits 3 pixels into its box, which centres it. The valid tint makes
    // symbolIcon use the drawing and never a theme icon.
    symbolIcon(video ? "video.fill" : "figure.walk", secondary)
        .paint(p, QRect(row.left() + kPadding + 3, row.center().y() - 9, 18, 18));

    const QRect button = buttonRect(row);
    const QString points = index.data(SyncedRecordingsModel::kPointsRole).toString();
    const QFont caption = textStyleFont(TextStyle::caption);
    const int pointsWidth = QFontMetrics(caption).horizontalAdvance(points);
    const int textLeft = row.left() + kPadding + 24 + 12;
    // The text gets what is left between the icon and the point count. In a row from 0 with width
    // 320 and a count 40 wide, it runs from 48 to 228 - 12 - 40 - 12 = 164.
    const int textRight = button.left() - 12 - pointsWidth - 12;

    const QFont headline = textStyleFont(TextStyle::headline);
    const int headlineHeight = QFontMetrics(headline).height();
    const int captionHeight = QFontMetrics(caption).height();
    const int top = row.center().y() - (headlineHeight + 4 + captionHeight) / 2;
    p->setFont(headline);
    p->setPen(option.palette.color(QPalette::WindowText));
    // In a very narrow row textRight can fall left of textLeft; the width is then 0 instead of
    // negative.
    const QRect titleRect(textLeft, top, std::max(0, textRight - textLeft), headlineHeight);
    p->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(headline).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                  titleRect.width()));
    p->setFont(caption);
    p->setPen(secondary);
    const QRect detailRect(textLeft, top + headlineHeight + 4, titleRect.width(), captionHeight);
    p->drawText(detailRect, Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(caption).elidedText(index.data(SyncedRecordingsModel::kDetailRole).toString(),
                                                 Qt::ElideRight, detailRect.width()));
    // Relies on the caption font and secondary pen set just above; pointsWidth was measured with
    // the same font.
    p->drawText(QRect(button.left() - 12 - pointsWidth, row.top(), pointsWidth, row.height()),
                Qt::AlignRight | Qt::AlignVCenter, points);

    QStyleOptionButton style;
    style.rect = button;
    style.text = QStringLiteral("Preview");
    style.icon = symbolIcon(selected ? "checkmark.circle.fill" : "map");
    style.iconSize = QSize(14, 14);
    style.state = QStyle::State_Raised;
    // Leaving out State_Enabled makes the style paint the button as disabled. preview() applies
    // the same test, so a greyed button does nothing when clicked.
    if (index.data(SyncedRecordingsModel::kCanPreviewRole).toBool()) style.state |= QStyle::State_Enabled;
    style.palette = option.palette;
    const QWidget* widget = option.widget;
    // A style set on the view itself wins over the application's; without a widget the application
    // style is the fallback.
    QStyle* appStyle = widget ? widget->style() : QApplication::style();
    appStyle->drawControl(QStyle::CE_PushButton, &style, p, widget);

    // A divider below every row but the last.
    if (index.row() + 1 < index.model()->rowCount()) {
      QColor line = option.palette.color(QPalette::WindowText);
      line.setAlphaF(0.15);
      p->setPen(line);
      p->drawLine(row.left() + kPadding, row.bottom(), row.right() - kPadding, row.bottom());
    }
    p->restore();
  }
};

}  // namespace

void SyncedRecordingsModel::setRecordings(std::vector<WalkRecording> recordings) {
  // The reset makes attached views drop their old indexes, and modelReset also triggers the view's
  // updateGeometry. selectedID_ is kept, so a recording with that id is highlighted again in the
  // new list.
  beginResetModel();
  recordings_ = std::move(recordings);
  endResetModel();
}

void SyncedRecordingsModel::setSelectedID(std::optional<Uuid> id) {
  if (selectedID_ == id) return;
  selectedID_ = id;
  // Both the old and the new row change, so the whole range is announced instead of searching for
  // the two. An empty list has no valid first or last index to report.
  if (!recordings_.empty()) emit dataChanged(index(0), index(rowCount() - 1), {kSelectedRole});
}

int SyncedRecordingsModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: rows exist only under the invalid root index, and an item has no children.
  return parent.isValid() ? 0 : static_cast<int>(recordings_.size());
}

QVariant SyncedRecordingsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const WalkRecording& recording = recordings_[static_cast<std::size_t>(index.row())];
  // A lambda, so that the date and the formatted values are built only for the roles that show
  // them.
  auto detail = [&] {
    return dateText(recording.createdAt) + QStringLiteral("  ") + qs(recording.formattedDuration()) +
           QStringLiteral("  ") + qs(recording.formattedDistance(distanceFormat_)) + QStringLiteral("  ") +
           qs(recordingSourceDisplayName(recording.resolvedRecordingSource()));
  };
  const QString points = QStringLiteral("%1 pts").arg(recording.storedPointCount);
  switch (role) {
    case Qt::DisplayRole: return qs(recording.displayTitle());
    case Qt::AccessibleTextRole:
      return qs(recording.displayTitle()) + QStringLiteral(", ") + detail() + QStringLiteral(", ") + points;
    case Qt::ToolTipRole: return detail();
    // An empty selectedID_ compares unequal to any id, so with no selection no row is highlighted.
    case kSelectedRole: return selectedID_ == recording.id;
    case kDetailRole: return detail();
    case kPointsRole: return points;
    case kCanPreviewRole: return MacImporterViewModel::canPreviewRecording(recording);
    case kVideoRole: return recording.mode == RecordingMode::videoWalk;
    default: return {};
  }
}

SyncedRecordingsView::SyncedRecordingsView(SyncedRecordingsModel* model, QWidget* parent)
    : QListView(parent), model_(model) {
  setModel(model);
  setItemDelegate(new RowDelegate(this));
  // Lets the view measure one row and reuse the result, which holds because the delegate's
  // sizeHint ignores the index.
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  setAccessibleName(QStringLiteral("Synced Recordings"));
  viewport()->setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QListView { background: rgba(128, 128, 128, 28); border-radius: 8px; }"));
  auto resize = [this] { updateGeometry(); };
  // The size hint depends on the row count, so the layout must ask again after a reset. Only
  // resets are connected; a model that inserted single rows would need its own connection.
  connect(model, &QAbstractItemModel::modelReset, this, resize);
  // Activation, for example with the Enter key, previews the row without aiming at the painted
  // button.
  connect(this, &QListView::activated, this, [this](const QModelIndex& index) { preview(index.row()); });
}

void SyncedRecordingsView::mouseReleaseEvent(QMouseEvent* event) {
  // The base class runs first so that its own release handling still takes place. The position is
  // in viewport coordinates, the same ones indexAt and visualRect use.
  QListView::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton) return;
  const QModelIndex index = indexAt(event->position().toPoint());
  if (index.isValid() && previewButtonRect(index.row()).contains(event->position().toPoint())) preview(index.row());
}

// Asks for room for the full list, since the scroll bars are off: three rows of 61 give a height
// of 183.
QSize SyncedRecordingsView::sizeHint() const { return {320, model_->rowCount() * rowHeight()}; }

QRect SyncedRecordingsView::previewButtonRect(int row) const { return buttonRect(visualRect(model_->index(row))); }

void SyncedRecordingsView::preview(int row) {
  if (row < 0 || row >= model_->rowCount()) return;
  const WalkRecording& recording = model_->recordings()[static_cast<std::size_t>(row)];
  // Calling an empty std::function would throw, so an unset callback is skipped.
  if (MacImporterViewModel::canPreviewRecording(recording) && preview_) preview_(recording);
}

}  // namespace velm::desktop
