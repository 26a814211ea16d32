#pragma once
// The importer's single workflow object: the loaded route and its pending
// edits, the prepared map backgrounds, the last written package and the status
// line that reports the outcome of every action. Toolkit-free: a window, the
// command line and the tests drive the same object and observe it through
// callbacks.
//
// Thread rule: the object is confined to one thread (the importer's main
// thread). Asynchronous collaborators must call their completions on that
// thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velm/app/executor.h"
#include "velm/editing/map_background_preparing.h"
#include "velm/editing/route_preview.h"
#include "velm/package/expected.h"
#include "velm/package/records.h"
#include "velm/package/uuid.h"
#include "velm/sources/recording_file_importer.h"
#include "velm/store/walk_recording.h"
#include "velm/video/file_video_reference.h"
#include "velm/video/photo_library.h"

namespace velm {

class MacImporterViewModel {
 public:
  enum class ImportErrorCase {
    fileAccessDenied,
    outputDirectoryAccessDenied,
    outputDirectoryNotSelected,
    noRouteLoaded,
    photosVideoIdentifierUnavailable,
  };
  // The workflow's own failures; `message()` is what the status shows. As an
  // Error: domain kImporterErrorDomain, code the case's number.
  class ImportError : public CaseError<ImportErrorCase, ImportError> {
   public:
    static constexpr std::string_view kDomain = "MacImporterViewModel";
    using CaseError::CaseError;

    // The error with the case's fixed description.
    explicit ImportError(Case kind);
    static ImportError fileAccessDenied() { return ImportError(Case::fileAccessDenied); }
    static ImportError outputDirectoryAccessDenied() { return ImportError(Case::outputDirectoryAccessDenied); }
    static ImportError outputDirectoryNotSelected() { return ImportError(Case::outputDirectoryNotSelected); }
    static ImportError noRouteLoaded() { return ImportError(Case::noRouteLoaded); }
    static ImportError photosVideoIdentifierUnavailable() {
      return ImportError(Case::photosVideoIdentifierUnavailable);
    }
  };

  // Why removeRoutePoint refused a point number.
  enum class PointRemovalErrorCase {
    noSuchPoint = 1,     // beyond the points loaded
    alreadyRemoved = 2,  // removed by an earlier edit
    lastPoint = 3,       // the route keeps at least one point
    notRemoved = 4,      // the deletion left the route as it was
  };
  // Its message names the point ("Point 7 was already removed."). As an
  // Error: domain kPointRemovalErrorDomain, code the case's number.
  class PointRemovalError : public CaseError<PointRemovalErrorCase, PointRemovalError> {
   public:
    static constexpr std::string_view kDomain = "MacImporterViewModel.PointRemovalError";
    using CaseError::CaseError;
  };

  // The observable fields; a change handler hears of each one whose value
  // changed (a write of an equal value notifies nobody).
  enum class Field {
    statusTitle,
    statusMessage,
    statusSystemImage,
    packageURL,
    routePreview,
    selectedRoutePointID,
    preparedMapBackground,
    preparedMapBackgrounds,
    isPreparingMapBackground,
    selectedFileVideoReference,
    selectedPhotosVideoReference,
  };

  // A video of the media library chosen with the library picker.
  struct PhotosVideoReference {
    std::string itemIdentifier;
    // Media types ("video/mp4") the picker reported for the item, in its
    // order.
    std::vector<std::string> supportedContentTypes;
    std::optional<PhotoLibraryVideoMetadata> metadata;  // absent until read

    bool operator==(const PhotosVideoReference&) const = default;
  };

  struct Status {
    std::string title;
    std::optional<std::string> message;
    std::string systemImage;

    bool operator==(const Status&) const = default;
  };

  // The output folder the user picked, or nothing when the chooser was
  // cancelled. A window shows a folder panel; the command line returns its
  // argument.
  using OutputFolderChooser = std::function<std::optional<std::filesystem::path>()>;
  // Shows a written package directory in the file manager.
  using PackageRevealer = std::function<void(const std::filesystem::path&)>;
  // The human-readable name of a media type ("MPEG-4 video"), or nothing.
  using TypeDescriber = std::function<std::optional<std::string>(std::string_view)>;

  struct Collaborators {
    OutputFolderChooser chooseOutputFolder;
    // Needed by the map actions only.
    std::shared_ptr<MapBackgroundPreparing> mapBackgroundPreparer;
    PackageRevealer revealPackage;
    // Video pairing. Absent ones are the real loaders (the library in
    // mediaLibraryFolderFromEnvironment()), shared-mime-info descriptions
    // and an InlineExecutor. The loaders run as the executor's work; their
    // results are applied in its completions.
    std::shared_ptr<const FileVideoReferenceLoading> fileVideoReferenceLoader;
    std::shared_ptr<const PhotosVideoMetadataLoading> photosMetadataLoader;
    std::shared_ptr<Executor> executor;
    TypeDescriber describeType;
  };

  explicit MacImporterViewModel(Collaborators collaborators = {});
  ~MacImporterViewModel();
  MacImporterViewModel(const MacImporterViewModel&) = delete;
  MacImporterViewModel& operator=(const MacImporterViewModel&) = delete;

  // Observation. The change handler is called after each field changes; the
  // status handler is called with every status an action sets, in order, even
  // when it equals the one shown before.
  void setChangeHandler(std::function<void(Field)> handler) { changeHandler_ = std::move(handler); }
  void setStatusHandler(std::function<void(const Status&)> handler) { statusHandler_ = std::move(handler); }

  // State.
  const std::string& statusTitle() const { return status_.title; }
  const std::optional<std::string>& statusMessage() const { return status_.message; }
  const std::string& statusSystemImage() const { return status_.systemImage; }
  const Status& status() const { return status_; }
  const std::optional<std::filesystem::path>& packageURL() const { return packageURL_; }
  // After a createPackage that succeeded but could not remove the package it
  // replaced: which folder still holds that package, and why.
  const std::optional<std::string>& packageWriteWarning() const { return packageWriteWarning_; }
  const std::optional<RoutePreview>& routePreview() const { return routePreview_; }
  std::int64_t routeGeneration() const { return routeGeneration_; }
  const std::optional<Uuid>& selectedRoutePointID() const { return selectedRoutePointID_; }
  const std::optional<PreparedMapBackground>& preparedMapBackground() const { return preparedMapBackground_; }
  const std::vector<PreparedMapBackground>& preparedMapBackgrounds() const { return preparedMapBackgrounds_; }
  bool isPreparingMapBackground() const { return isPreparingMapBackground_; }

  const std::optional<FileVideoReference>& selectedFileVideoReference() const { return selectedFileVideoReference_; }
  const std::optional<PhotosVideoReference>& selectedPhotosVideoReference() const {
    return selectedPhotosVideoReference_;
  }

  // Video pairing state and texts. A file reference wins over a library one
  // when both are present (a file paired while library metadata loaded).
  bool hasSelectedVideo() const { return selectedFileVideoReference_ || selectedPhotosVideoReference_; }
  // The Video Pairing section's text.
  std::string videoPairingMessage() const;
  // The library branch of videoPairingMessage, from the library reference
  // alone.
  std::string photosPairingMessage() const;
  // The video the next package references.
  std::optional<VideoReference> selectedVideoReference() const;
  // "Photos video (MPEG-4 video)" from the first content type, else
  // "Photos video".
  std::string photosDisplayName(const PhotosVideoReference& reference) const;
  // Seconds from the route's start to the library video's creation time.
  static std::optional<double> photosRouteOffsetSeconds(const std::optional<RoutePreview>& preview,
                                                        const PhotosVideoReference& reference);
  // `text` with a sentence about the prepared maps appended.
  std::string mapInclusionMessage(std::string text) const;
  static std::optional<std::string> formattedRouteOffset(std::optional<double> seconds) {
    return velm::formattedRouteOffset(seconds);
  }

  // Conditions for enabling the window's controls.
  bool canCreatePackage() const;
  bool canRevealPackage() const { return packageURL_.has_value(); }
  bool canPrepareMap() const;
  bool showsPrepareSegmentedMaps() const;
  bool canPrepareSegmentedMaps() const { return !isPreparingMapBackground_; }
  bool canUseRouteOnly() const;
  bool canDeletePoint() const;
  bool canResetRoute() const;
  // The Preview button of a synced recording's row: it has stored points.
  static bool canPreviewRecording(const WalkRecording& recording) { return recording.storedPointCount > 0; }

  // Actions.
  // `outcome` is what the GPX file chooser delivered: the chosen files (the
  // first is read; none does nothing) or the chooser's error.
  void importGPX(const Expected<std::vector<std::filesystem::path>>& outcome);
  // Converts the recording (read with its points) and loads it as
  // "Synced Apple Watch recording" or "Synced iPhone recording". A recording
  // without points loads as an empty route, which cannot be exported.
  void loadSyncedRecording(const WalkRecording& recording);
  void loadRoute(VelmRoutePackage package, std::string sourceDescription);
  void selectRoutePoint(Uuid pointID);
  void deleteSelectedRoutePoint();
  // Removes route point `number` the way Delete Point does: selects it, then
  // deletes the selection. Points are numbered from 1 in time order as
  // loaded, and a number keeps naming the same point after other points were
  // removed. Fails with a PointRemovalError (the status is left to the
  // caller, as for createPackage) for a number that names no remaining
  // point, for the last remaining point, and when nothing was removed;
  // without a route it fails with noRouteLoaded.
  Expected<void> removeRoutePoint(std::int64_t number);
  void resetRoute();
  void prepareMap();
  void prepareSegmentedMaps();
  void removePreparedMapBackgrounds();
  std::optional<VelmRoutePackage> makeExportPackage() const;
  // Writes "{packageDirectoryName(title)}.velmroute" into the chosen folder.
  // Failures are returned for the caller to pass to reportFailure.
  Expected<void> createPackage();
  void revealPackage() const;
  void reportFailure(const Error& error);

  // Video pairing. `outcome` is what the video file chooser delivered: the
  // chosen files (the first is paired; none does nothing) or its error (a
  // cancelled chooser, chooserCancelledError(), is silent).
  void importVideoFile(const Expected<std::vector<std::filesystem::path>>& outcome);
  // Loads the movie through the executor; a failure is reported and keeps
  // the previous pairing.
  void pairVideoFile(std::filesystem::path location);
  // Pairs a library video at once, then loads its metadata through the
  // executor; a metadata failure keeps the pairing without metadata.
  void selectPhotosVideo(std::optional<std::string> identifier, std::vector<std::string> supportedContentTypes);
  void clearVideo();

  // The error a chooser delivers when the user cancelled it.
  static Error chooserCancelledError();
  static bool isChooserCancelled(const Error& error);

 private:
  template <class T>
  void assign(T& member, T value, Field field);
  void assignRoutePreview(std::optional<RoutePreview> preview);
  void setStatus(std::string title, std::string message, std::string systemImage);
  // Prepares maps of the current route: `start(preparer, preview, completion)`
  // asks for them, and `apply(model, result)` takes the result while the
  // route is still the one they were asked for.
  template <class Result, class Start, class Apply>
  void prepareMaps(Start start, Apply apply);
  void discardRouteDerivedState();
  void notify(Field field);
  Executor& executor();

  Collaborators collaborators_;
  VelmRecordingFileImporter recordingImporter_;
  std::function<void(Field)> changeHandler_;
  std::function<void(const Status&)> statusHandler_;
  // Shared with pending map preparations so that a completion arriving after
  // this object is gone does nothing.
  std::shared_ptr<MacImporterViewModel*> self_;

  Status status_;
  std::optional<std::filesystem::path> packageURL_;
  std::optional<std::string> packageWriteWarning_;
  std::optional<RoutePreview> routePreview_;
  std::int64_t routeGeneration_ = 0;
  std::optional<Uuid> selectedRoutePointID_;
  std::optional<PreparedMapBackground> preparedMapBackground_;
  std::vector<PreparedMapBackground> preparedMapBackgrounds_;
  bool isPreparingMapBackground_ = false;
  std::optional<FileVideoReference> selectedFileVideoReference_;
  std::optional<PhotosVideoReference> selectedPhotosVideoReference_;
};

// Symbols and texts of the status line that other parts of the importer show
// as well.
inline constexpr std::string_view kFailureStatusTitle = "Import Failed";
inline constexpr std::string_view kFailureSystemImage = "exclamationmark.triangle.fill";
inline constexpr std::string_view kImporterErrorDomain = MacImporterViewModel::ImportError::kDomain;
inline constexpr std::string_view kChooserErrorDomain = "FileChooser";
// Map preparation asked of a model that has no map source (no preparer).
inline constexpr std::string_view kNoMapSourceErrorDomain = "MacImporterViewModel.NoMapSource";
inline constexpr int kChooserCancelledCode = 1;
inline constexpr std::string_view kPointRemovalErrorDomain = MacImporterViewModel::PointRemovalError::kDomain;

}  // namespace velm
