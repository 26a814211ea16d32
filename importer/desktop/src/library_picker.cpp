/*
 * Lists the movie files below a folder and lets the user choose one. The constructor builds an
 * empty dialog and starts the scan on a pool thread, so a large folder does not block the
 * interface. The result is queued to the main thread, where show stores it and fills the rows.
 * Each row carries an index into the stored videos, which choice uses to return the selected
 * entry.
 */
#include "velm/desktop/library_picker.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

#include "velm/video/file_video_reference.h"
#include "velm/video/mime_types.h"

namespace velm::desktop {

namespace fs = std::filesystem;

// A folder that is missing or not a directory gives an empty list, the same as a folder without
// movies. If advancing the iterator fails, the scan ends and the videos found so far are returned.
std::vector<LibraryVideo> scanMediaLibrary(const fs::path& folder) {
  std::vector<LibraryVideo> videos;
  std::error_code error;
  if (!fs::is_directory(folder, error)) return videos;
  const PhotoLibraryVideoMetadataLoader loader(folder);
  const video::MimeDatabase& types = video::MimeDatabase::system();
  // Links are not followed, so nothing outside the folder is listed.
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    // is_regular_file looks through a link to its target, so links need the separate test. An
    // error set by these tests does not end the loop, because a successful increment clears it.
    if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
    // The type comes from the file name alone; files that are not movies are never opened here.
    const auto type = types.typeForFileName(it->path().filename().string());
    if (!type) continue;
    const auto& movies = supportedMovieTypes();
    const bool movie = std::any_of(movies.begin(), movies.end(),
                                   [&](const std::string& wanted) { return types.conforms(*type, wanted); });
    if (!movie) continue;
    LibraryVideo video;
    // The identifier is relative with forward slashes: /media/2024/walk.mp4 under /media becomes
    // 2024/walk.mp4.
    video.identifier = it->path().lexically_relative(folder).generic_string();
    video.contentTypes = {*type};
    // A video whose metadata cannot be loaded stays in the list; show leaves its date and duration
    // blank.
    if (auto metadata = loader.loadMetadata(video.identifier)) video.metadata = *metadata;
    videos.push_back(std::move(video));
  }
  // Directory iteration has no defined order, so sorting keeps the list the same from one scan to
  // the next.
  std::sort(videos.begin(), videos.end(), [](const auto& a, const auto& b) { return a.identifier < b.identifier; });
  return videos;
}

LibraryPickerDialog::LibraryPickerDialog(fs::path folder, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Choose Photos Video"));
  resize(560, 360);
  auto* layout = new QVBoxLayout(this);
  note_ = new QLabel(QStringLiteral("Reading the videos of %1\u2026").arg(QString::fromStdString(folder.string())), this);
  note_->setWordWrap(true);
  list_ = new QTreeWidget(this);
  list_->setHeaderLabels({QStringLiteral("Video"), QStringLiteral("Created"), QStringLiteral("Duration")});
  list_->setRootIsDecorated(false);
  list_->setAccessibleName(QStringLiteral("Library videos"));
  list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Choose"));
  // Nothing can be selected until the scan delivers, so Choose starts disabled and then follows
  // the selection.
  buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
  layout->addWidget(note_);
  layout->addWidget(list_, 1);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(list_, &QTreeWidget::itemSelectionChanged, this,
          [this, buttons] { buttons->button(QDialogButtonBox::Ok)->setEnabled(!list_->selectedItems().isEmpty()); });
  connect(list_, &QTreeWidget::itemDoubleClicked, this, &QDialog::accept);

  QPointer<LibraryPickerDialog> self(this);
  QThreadPool::globalInstance()->start([self, folder = std::move(folder)] {
    std::vector<LibraryVideo> videos = scanMediaLibrary(folder);
    // The call is posted to the application object because the dialog may be gone when the scan
    // ends. The pointer is tested on the main thread, where the dialog lives, so it cannot be
    // destroyed between the test and the call.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, videos = std::move(videos)]() mutable {
          if (self) self->show(std::move(videos));
        },
        Qt::QueuedConnection);
  });
}

LibraryPickerDialog::~LibraryPickerDialog() = default;

void LibraryPickerDialog::show(std::vector<LibraryVideo> videos) {
  videos_ = std::move(videos);
  ready_ = true;
  note_->setText(videos_.empty() ? QStringLiteral("The media library has no MPEG-4 or QuickTime videos.")
                                 : QStringLiteral("Choose the video of the walk."));
  for (std::size_t i = 0; i < videos_.size(); ++i) {
    const LibraryVideo& video = videos_[i];
    QString created, duration;
    if (video.metadata) {
      if (video.metadata->creationDate) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            video.metadata->creationDate->time_since_epoch())
                            .count();
        created = QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms).toLocalTime(), QLocale::ShortFormat);
      }
      // Rounding to whole seconds comes before the split, so the seconds part never shows 60:
      // 119.6 becomes 120 and reads 2:00. Minutes do not roll over into hours, so 3725 seconds
      // read 62:05.
      const auto seconds = static_cast<long long>(std::llround(video.metadata->duration));
      duration = QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    }
    auto* item = new QTreeWidgetItem(list_, {QString::fromStdString(video.identifier), created, duration});
    // The index ties the row to its entry, so videos_ must keep its order while the rows exist.
    item->setData(0, Qt::UserRole, static_cast<qulonglong>(i));
  }
}

// Without a selection, including before the scan has delivered, there is no choice.
std::optional<LibraryChoice> LibraryPickerDialog::choice() const {
  const auto selected = list_->selectedItems();
  if (selected.isEmpty()) return std::nullopt;
  const auto index = selected.front()->data(0, Qt::UserRole).toULongLong();
  return LibraryChoice{videos_[index].identifier, videos_[index].contentTypes};
}

}  // namespace velm::desktop
