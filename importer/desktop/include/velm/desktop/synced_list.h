#pragma once
// The synced recordings list of the main window: one row per recording, newest
// first, each with its symbol, title, date, duration, distance and device, its
// point count and a Preview button; the row of the loaded recording is marked.
//
// Rows are painted by a delegate rather than built from widgets, so a store of
// a thousand walks costs only the rows on screen. The view is as tall as its
// rows (the window's pane scrolls, not the list).

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>
#include <vector>

#include "velm/package/uuid.h"
#include "velm/store/walk_recording.h"

namespace velm::desktop {

class SyncedRecordingsModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { kSelectedRole = Qt::UserRole + 1, kDetailRole, kPointsRole, kCanPreviewRole, kVideoRole };

  explicit SyncedRecordingsModel(DistanceFormat distanceFormat, QObject* parent = nullptr)
      : QAbstractListModel(parent), distanceFormat_(distanceFormat) {}

  void setRecordings(std::vector<WalkRecording> recordings);
  void setSelectedID(std::optional<Uuid> id);
  const std::vector<WalkRecording>& recordings() const { return recordings_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<WalkRecording> recordings_;
  std::optional<Uuid> selectedID_;
  DistanceFormat distanceFormat_;
};

class SyncedRecordingsView final : public QListView {
  Q_OBJECT

 public:
  explicit SyncedRecordingsView(SyncedRecordingsModel* model, QWidget* parent = nullptr);

  // Called with a row's recording when its Preview button is pressed (or the
  // row activated from the keyboard).
  void setPreview(std::function<void(const WalkRecording&)> preview) { preview_ = std::move(preview); }
  // The Preview button of a row, in the view's coordinates.
  QRect previewButtonRect(int row) const;
  void preview(int row);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  SyncedRecordingsModel* model_;
  std::function<void(const WalkRecording&)> preview_;
};

}  // namespace velm::desktop
