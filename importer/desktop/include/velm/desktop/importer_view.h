#pragma once
// The content of the importer's main window: the left pane with its sections
// (header, account card, synced recordings, video pairing, map background,
// status, actions) and the right pane with the route, its map and the point
// editor. Every decision lives in the view model; this widget shows its state
// and calls its actions.

#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "velm/app/importer_view_model.h"
#include "velm/desktop/library_picker.h"
#include "velm/desktop/threaded_map_preparer.h"
#include "velm/store/cloud_sync_status.h"
#include "velm/store/model_container.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace velm {

class RoutePreviewMapView;

namespace desktop {
class MapTileLoader;
class SymbolLabel;
class SyncedRecordingsModel;
class SyncedRecordingsView;
}  // namespace desktop

// What a window is made with. The choosers default to the desktop's file
// dialogs; tests replace them.
struct ImporterWindowServices {
  // Tiles of the route map; may be null (the map draws without tiles).
  desktop::MapTileLoader* tiles = nullptr;
  // The synchronous preparer of one map preparation; null: map preparation
  // fails with a message.
  desktop::ThreadedMapBackgroundPreparer::Factory makeMapPreparer;
  // A chosen file or folder, or nothing when the user cancelled.
  std::function<std::optional<std::filesystem::path>(QWidget* parent)> chooseGPXFile;
  std::function<std::optional<std::filesystem::path>(QWidget* parent)> chooseOutputFolder;
  std::function<void(const std::filesystem::path&)> revealPackage;
  std::function<std::optional<std::filesystem::path>(QWidget* parent)> chooseVideoFile;
  std::function<std::optional<desktop::LibraryChoice>(QWidget* parent)> pickLibraryVideo;

  // The synced store the list reads (GUI thread only; must outlive the
  // window); null: no store, the list stays empty.
  ModelContainer* store = nullptr;
  // How often the list looks for changes of the store.
  int storePollMilliseconds = 500;
  // The account state's source; null: the platform's.
  std::shared_ptr<CloudSyncAccountStatusProviding> accountStatusProvider;
  DistanceFormat distanceFormat;
  // Video pairing collaborators; null: the real loaders.
  std::shared_ptr<const FileVideoReferenceLoading> fileVideoReferenceLoader;
  std::shared_ptr<const PhotosVideoMetadataLoading> photosMetadataLoader;
};

class MacImporterView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 980;
  static constexpr int kHeight = 680;

  explicit MacImporterView(ImporterWindowServices services, QWidget* parent = nullptr);
  ~MacImporterView() override;

  MacImporterViewModel& viewModel() { return *viewModel_; }
  CloudSyncStatus& cloudSyncStatus() { return *cloudSyncStatus_; }
  desktop::SyncedRecordingsView* syncedList() const { return syncedList_; }
  // Reads the store's recordings again (the timer does it when the store
  // changes).
  void reloadRecordings();
  RoutePreviewMapView* routeMap() const { return routeMap_; }
  // Map preparations still running (not delivered).
  std::size_t runningMapPreparations() const;

  // What the GPX chooser does with its choice; also used for a path given on
  // the command line.
  void importGPX(const std::filesystem::path& file);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void buildLeftPane(QWidget* pane);
  void refreshAccount();
  void refreshSynced();
  void previewRecording(const WalkRecording& recording);
  void chooseVideoFile();
  void chooseLibraryVideo();
  void buildRightPane(QWidget* pane);
  void fieldChanged(MacImporterViewModel::Field field);
  void refresh();
  void refreshMapBackgrounds();
  void chooseGPX();
  void createPackage();

  ImporterWindowServices services_;
  std::shared_ptr<desktop::ThreadedMapBackgroundPreparer> mapPreparer_;
  std::unique_ptr<MacImporterViewModel> viewModel_;
  std::unique_ptr<CloudSyncStatus> cloudSyncStatus_;
  std::uint64_t storeChangeCount_ = 0;
  QTimer* storeTimer_ = nullptr;

  // Left pane.
  QScrollArea* leftScroll_ = nullptr;
  desktop::SymbolLabel* accountTitle_ = nullptr;
  QLabel* accountMessage_ = nullptr;
  QStackedWidget* syncedStack_ = nullptr;
  QWidget* waitingState_ = nullptr;
  QWidget* noWalksState_ = nullptr;
  desktop::SyncedRecordingsModel* syncedModel_ = nullptr;
  desktop::SyncedRecordingsView* syncedList_ = nullptr;
  QLabel* videoMessage_ = nullptr;
  QPushButton* photosVideoButton_ = nullptr;
  QPushButton* videoFileButton_ = nullptr;
  QPushButton* clearVideoButton_ = nullptr;
  QVBoxLayout* mapPreviewLayout_ = nullptr;
  QWidget* mapPreview_ = nullptr;
  QPushButton* prepareMapButton_ = nullptr;
  QPushButton* prepareSegmentsButton_ = nullptr;
  QProgressBar* busyIndicator_ = nullptr;
  QPushButton* routeOnlyButton_ = nullptr;
  desktop::SymbolLabel* statusTitle_ = nullptr;
  QLabel* statusMessage_ = nullptr;
  QLabel* packagePath_ = nullptr;
  QPushButton* importButton_ = nullptr;
  QPushButton* createButton_ = nullptr;
  QPushButton* revealButton_ = nullptr;

  // Right pane.
  QLabel* routeTitle_ = nullptr;
  QLabel* routeSource_ = nullptr;
  QWidget* routeCounts_ = nullptr;
  QLabel* pointCount_ = nullptr;
  QLabel* routeDuration_ = nullptr;
  RoutePreviewMapView* routeMap_ = nullptr;
  QWidget* infoRow_ = nullptr;
  desktop::SymbolLabel* distanceLabel_ = nullptr;
  desktop::SymbolLabel* sourceLabel_ = nullptr;
  desktop::SymbolLabel* modeLabel_ = nullptr;
  desktop::SymbolLabel* removedLabel_ = nullptr;
  QWidget* pointEditor_ = nullptr;
  QLabel* pointTitle_ = nullptr;
  QLabel* pointCoordinates_ = nullptr;
  QLabel* pointTime_ = nullptr;
  QPushButton* deleteButton_ = nullptr;
  QPushButton* resetButton_ = nullptr;
};

}  // namespace velm
