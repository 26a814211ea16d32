#pragma once
// The media library picker: a dialog listing the library folder's videos with
// their creation date and duration. Choosing one hands over its library
// identifier (the path inside the folder) and its media types.

#include <QDialog>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "velm/video/photo_library.h"

class QTreeWidget;
class QLabel;

namespace velm::desktop {

struct LibraryVideo {
  std::string identifier;                          // path inside the library folder
  std::vector<std::string> contentTypes;           // e.g. "video/mp4"
  std::optional<PhotoLibraryVideoMetadata> metadata;
};

struct LibraryChoice {
  std::string identifier;
  std::vector<std::string> contentTypes;
};

// The movies of the library folder (MPEG-4 and QuickTime by name, in
// subfolders too, never following links out of it), with their metadata,
// sorted by identifier. Slow: reads every movie's header.
std::vector<LibraryVideo> scanMediaLibrary(const std::filesystem::path& folder);

class LibraryPickerDialog final : public QDialog {
  Q_OBJECT

 public:
  // Scans `folder` on a worker thread; the list fills in when it is done.
  LibraryPickerDialog(std::filesystem::path folder, QWidget* parent = nullptr);
  ~LibraryPickerDialog() override;

  std::optional<LibraryChoice> choice() const;
  // Whether the scan has finished.
  bool isReady() const { return ready_; }

 private:
  void show(std::vector<LibraryVideo> videos);

  std::vector<LibraryVideo> videos_;
  QTreeWidget* list_;
  QLabel* note_;
  bool ready_ = false;
};

}  // namespace velm::desktop
