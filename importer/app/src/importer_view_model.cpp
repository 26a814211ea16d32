/*
 * Takes the importer from a chosen route to a written package and reports outcomes in the status.
 * Routes enter through loadRoute; loading and editing both replace the whole preview, raise the
 * route generation and discard what was derived from the old route. Map and video work may finish
 * later, so its completions reach the object through a weak pointer, and map results are also
 * checked against the generation. createPackage joins the preview, the chosen video and the
 * prepared maps. Observable fields change through assign, which notifies, and a change to the
 * pending export clears packageURL_.
 */
#include "velm/app/importer_view_model.h"

#include <utility>

#include "velm/app/package_directory_name.h"
#include "velm/installation/linux_wording.h"
#include "velm/package/access.h"
#include "velm/package/writer.h"
#include "velm/store/route_conversion.h"

namespace velm {

namespace {

// A loaded route and prepared maps show kMapSymbol, a failed preparation kMapUnavailableSymbol;
// kRouteSymbol goes with the start, a removed point and the route-only export.
constexpr std::string_view kRouteSymbol = "point.topleft.down.curvedto.point.bottomright.up";
constexpr std::string_view kMapSymbol = "map.fill";
constexpr std::string_view kMapUnavailableSymbol = "map";

// Shared by loadRoute and resetRoute, so that a restored route reads the same as a freshly loaded
// one.
std::string readyToPreviewMessage(std::int64_t count) {
  return std::to_string(count) + " route points are ready to preview.";
}

}  // namespace

namespace {

std::string importErrorText(MacImporterViewModel::ImportErrorCase kind) {
  using Case = MacImporterViewModel::ImportErrorCase;
  // Without a default label a compiler can warn when a new case has no text here. The empty string
  // after the switch is reached only by a value outside the listed cases.
  switch (kind) {
    case Case::fileAccessDenied:
      return "The selected GPX file could not be accessed.";
    case Case::outputDirectoryAccessDenied:
      return "The selected output folder could not be accessed.";
    case Case::outputDirectoryNotSelected:
      return "No output folder was selected.";
    case Case::noRouteLoaded:
      return "Load a route before creating an .velmroute package.";
    case Case::photosVideoIdentifierUnavailable:
      return "The selected Photos video could not be referenced.";
  }
  return {};
}

}  // namespace

// The other constructors come from CaseError; this one supplies the fixed text, so the factories
// in the header need to name only the case.
MacImporterViewModel::ImportError::ImportError(Case kind) : CaseError(kind, importErrorText(kind)) {}

// The first status is set directly in the initialiser, so no handler hears of it; an observer
// reads it through status(). The video collaborators, the executor and the type describer get
// defaults here and are later used without a null check. The folder chooser, the map preparer and
// the package revealer may stay empty and are tested where they are used.
MacImporterViewModel::MacImporterViewModel(Collaborators collaborators)
    : collaborators_(std::move(collaborators)),
      self_(std::make_shared<MacImporterViewModel*>(this)),
      status_{"Ready", "Select a synced recording or import a GPX file to preview a route.",
              std::string(kRouteSymbol)} {
  if (!collaborators_.fileVideoReferenceLoader) {
    collaborators_.fileVideoReferenceLoader = std::make_shared<FileVideoReferenceLoader>();
  }
  if (!collaborators_.photosMetadataLoader) {
    collaborators_.photosMetadataLoader =
        std::make_shared<PhotoLibraryVideoMetadataLoader>(mediaLibraryFolderFromEnvironment());
  }
  if (!collaborators_.executor) collaborators_.executor = std::make_shared<InlineExecutor>();
  if (!collaborators_.describeType) collaborators_.describeType = localizedTypeDescription;
}

// Pending completions hold only weak pointers to this cell. One that has already locked its
// pointer keeps the cell alive beyond this object, and the null tells it that the model is gone.
MacImporterViewModel::~MacImporterViewModel() { *self_ = nullptr; }

// ---------------------------------------------------------------------------
// Observation

void MacImporterViewModel::notify(Field field) {
  if (changeHandler_) changeHandler_(field);
}

// The comparison comes first, so an equal value causes no notification. The member is written
// before notify, so a handler that reads the field back sees the new value. The value is taken by
// copy and then moved, which lets callers hand over temporaries.
template <class T>
void MacImporterViewModel::assign(T& member, T value, Field field) {
  if (member == value) return;
  member = std::move(value);
  notify(field);
}

void MacImporterViewModel::assignRoutePreview(std::optional<RoutePreview> preview) {
  // Every assignment starts a new generation, even of an equal value: map
  // preparations that began before it must not install their results.
  ++routeGeneration_;
  // When the new preview equals the old one no handler is called, yet the generation has moved on
  // and pending map results are still refused.
  assign(routePreview_, std::move(preview), Field::routePreview);
}

// The three parts are written and notified one after another, so a change handler called for the
// title can still read the previous message and symbol. The status handler runs last and receives
// the complete status; use it where the parts must belong together.
void MacImporterViewModel::setStatus(std::string title, std::string message, std::string systemImage) {
  assign(status_.title, std::move(title), Field::statusTitle);
  assign(status_.message, std::optional<std::string>(std::move(message)), Field::statusMessage);
  assign(status_.systemImage, std::move(systemImage), Field::statusSystemImage);
  if (statusHandler_) statusHandler_(status_);
}

// Maps, selection and the last written package all describe the route as it was before. Callers
// install the new preview first and set their status afterwards, so the status is reported with
// these fields already empty. The paired video is left alone, since it does not depend on the
// route's points.
void MacImporterViewModel::discardRouteDerivedState() {
  assign(preparedMapBackground_, std::optional<PreparedMapBackground>(), Field::preparedMapBackground);
  assign(preparedMapBackgrounds_, std::vector<PreparedMapBackground>(), Field::preparedMapBackgrounds);
  assign(selectedRoutePointID_, std::optional<Uuid>(), Field::selectedRoutePointID);
  assign(packageURL_, std::optional<std::filesystem::path>(), Field::packageURL);
}

// ---------------------------------------------------------------------------
// Control conditions

bool MacImporterViewModel::canCreatePackage() const {
  // A recording without points can be loaded and has a preview, so the presence of a preview alone
  // is not enough.
  return routePreview_ && !routePreview_->routePoints.empty();
}

bool MacImporterViewModel::canPrepareMap() const { return routePreview_ && !isPreparingMapBackground_; }

bool MacImporterViewModel::showsPrepareSegmentedMaps() const {
  // The limit is exclusive: a route of 100 points does not show the control, one of 101 does. The
  // count is of the remaining points, so removing a point from a route of 101 hides it again.
  return routePreview_ && routePreview_->routePoints.size() > 100;
}

bool MacImporterViewModel::canUseRouteOnly() const {
  return preparedMapBackground_ || !preparedMapBackgrounds_.empty();
}

bool MacImporterViewModel::canDeletePoint() const {
  // Two points are needed because one must remain after the deletion; removeRoutePoint refuses the
  // last point by the same rule.
  return selectedRoutePointID_ && routePreview_ && routePreview_->routePoints.size() >= 2;
}

bool MacImporterViewModel::canResetRoute() const {
  // Removed points are missing from routePoints but stay in originalPoints, so a shorter list
  // means there is something to restore: with 118 of 120 points left this is true, with all 120 it
  // is false.
  return routePreview_ && routePreview_->routePoints.size() < routePreview_->originalPoints.size();
}

// ---------------------------------------------------------------------------
// Route loading and editing

void MacImporterViewModel::importGPX(const Expected<std::vector<std::filesystem::path>>& outcome) {
  if (!outcome) {
    reportFailure(outcome.error());
    return;
  }
  if (outcome->empty()) return;
  const std::filesystem::path& location = outcome->front();
  const std::string fileName = location.filename().string();

  // Declared outside the block so that the package outlives the access guard. The file access is
  // given back before loadRoute runs and calls the handlers.
  std::optional<VelmRoutePackage> package;
  {
    std::optional<SecurityScopedAccess> access = SecurityScopedAccess::start(location);
    if (!access) {
      reportFailure(ImportError::fileAccessDenied());
      return;
    }
    // Reading (and converting, for formats other than GPX) is the last file
    // operation. The recording file importer checks the UTF-8 text and calls
    // the GPX reader.
    auto imported = recordingImporter_.importFile(location);
    // Given back before the result is examined, so the failure path too reports without holding
    // the access.
    access->stop();
    if (!imported) {
      reportFailure(imported.error());
      return;
    }
    package = std::move(*imported);
  }
  loadRoute(std::move(*package), "GPX file: " + fileName);
}

// Only the conversion and the description differ from a GPX import; from loadRoute on, both kinds
// of route take the same path.
void MacImporterViewModel::loadSyncedRecording(const WalkRecording& recording) {
  const std::string_view source = recordingSourceDisplayName(recording.resolvedRecordingSource());
  loadRoute(makeRoutePackage(recording), "Synced " + std::string(source) + " recording");
}

void MacImporterViewModel::loadRoute(VelmRoutePackage package, std::string sourceDescription) {
  // Read before the package is moved into the preview; the status text needs the count afterwards.
  const std::int64_t count = package.manifest.routePointCount;
  assignRoutePreview(RoutePreview::create(std::move(package), std::move(sourceDescription)));
  discardRouteDerivedState();
  setStatus("Route Loaded", readyToPreviewMessage(count), std::string(kMapSymbol));
}

// Only a point that is still in the preview can be selected. An unknown identifier leaves the
// current selection as it is, without a status.
void MacImporterViewModel::selectRoutePoint(Uuid pointID) {
  if (!routePreview_ || !routePreview_->findRoutePoint(pointID)) return;
  assign(selectedRoutePointID_, std::optional<Uuid>(pointID), Field::selectedRoutePointID);
}

void MacImporterViewModel::deleteSelectedRoutePoint() {
  if (!routePreview_ || !selectedRoutePointID_) return;
  // The edit is made on a copy and installed as a whole through assignRoutePreview. Editing
  // routePreview_ in place would skip the change notification and the new generation, and maps
  // being prepared for the longer route could then be installed.
  RoutePreview edited = *routePreview_;
  const auto removed = edited.removeRoutePoint(*selectedRoutePointID_);
  if (!removed) return;
  assignRoutePreview(std::move(edited));
  discardRouteDerivedState();
  // sourceIndex counts from 0 in the loaded route, so index 6 is reported as point 7, the same
  // number that removeRoutePoint accepts for it.
  setStatus("Route Point Removed",
            "Point " + std::to_string(removed->sourceIndex + 1) +
                " was removed from the pending export. The source route was not changed.",
            std::string(kRouteSymbol));
}

// The checks run from the widest to the narrowest, so each refusal names the first reason that
// applies. With 5 points loaded and point 3 removed, 6 does not exist, 3 was already removed, and
// 5 still names the point with source index 4.
Expected<void> MacImporterViewModel::removeRoutePoint(std::int64_t number) {
  if (!routePreview_) return Unexpected(Error(ImportError::noRouteLoaded()));
  const std::string name = "Point " + std::to_string(number);
  using Refusal = PointRemovalErrorCase;
  auto refused = [&](Refusal kind, std::string message) {
    return Unexpected(Error(PointRemovalError(kind, name + message)));
  };
  // Counts the points as loaded, not those remaining; otherwise the highest numbers would stop
  // being accepted after a removal.
  const auto total = static_cast<std::int64_t>(routePreview_->originalPoints.size());
  if (number < 1 || number > total) {
    return refused(Refusal::noSuchPoint, " does not exist: the route has " + std::to_string(total) +
                                                       " points, numbered 1 to " + std::to_string(total) + ".");
  }
  const RoutePreview::RoutePoint* target = nullptr;
  for (const auto& point : routePreview_->routePoints) {
    if (point.sourceIndex == number - 1) {
      target = &point;
      break;
    }
  }
  if (!target) return refused(Refusal::alreadyRemoved, " was already removed.");
  if (routePreview_->routePoints.size() < 2) {
    return refused(Refusal::lastPoint, " cannot be removed: a route keeps at least one point.");
  }
  // The two actions below return nothing, so the outcome is read from the number of points before
  // and after. The deletion replaces the preview that target points into, so target must not be
  // used after it.
  const std::size_t before = routePreview_->routePoints.size();
  selectRoutePoint(target->id);
  deleteSelectedRoutePoint();
  if (routePreview_->routePoints.size() == before) {
    return refused(Refusal::notRemoved, " could not be removed.");
  }
  return {};
}

void MacImporterViewModel::resetRoute() {
  if (!routePreview_) return;
  // With no point missing, nothing is touched: maps, selection and the written package survive,
  // and the status stays.
  if (routePreview_->routePoints.size() >= routePreview_->originalPoints.size()) return;
  RoutePreview restored = *routePreview_;
  // Works on a copy, as a deletion does, so that restoring also starts a new generation and drops
  // maps prepared for the shortened route.
  restored.restore();
  const auto count = static_cast<std::int64_t>(restored.originalPoints.size());
  assignRoutePreview(std::move(restored));
  discardRouteDerivedState();
  setStatus("Route Restored", readyToPreviewMessage(count), "arrow.counterclockwise");
}

// ---------------------------------------------------------------------------
// Map backgrounds

template <class Result, class Start, class Apply>
void MacImporterViewModel::prepareMaps(Start start, Apply apply) {
  if (!routePreview_) {
    reportFailure(ImportError::noRouteLoaded());
    return;
  }
  // The preparer is handed this local copy by reference, and it ends with this call. A preparer
  // that works on after returning must keep a copy of its own.
  const RoutePreview preview = *routePreview_;
  const std::int64_t generation = routeGeneration_;
  // Set before the work starts, because a preparer may complete before start returns; set
  // afterwards, the flag would stay true with nothing running.
  assign(isPreparingMapBackground_, true, Field::isPreparingMapBackground);

  std::weak_ptr<MacImporterViewModel*> weakSelf = self_;
  std::function<void(Expected<Result>)> completion = [weakSelf, generation, apply](Expected<Result> result) {
    auto self = weakSelf.lock();
    if (!self || !*self) return;
    MacImporterViewModel& model = **self;
    // A result for an older route is dropped without a status. If preparation began at generation
    // 3 and a point was then deleted, the route is at 4 and the result is ignored. The flag is
    // cleared in either case, since the preparation itself has ended.
    if (model.routeGeneration_ == generation) apply(model, std::move(result));
    model.assign(model.isPreparingMapBackground_, false, Field::isPreparingMapBackground);
  };

  // The missing preparer is reported through the same completion as a failed preparation, so the
  // apply step sets its usual status and the busy flag is cleared.
  if (!collaborators_.mapBackgroundPreparer) {
    completion(Unexpected(Error{"Map backgrounds cannot be prepared: no map source is available.",
                                std::string(kNoMapSourceErrorDomain), 1}));
    return;
  }
  start(*collaborators_.mapBackgroundPreparer, preview, std::move(completion));
}

// The apply step receives the model as a parameter and captures nothing, so the stored completion
// holds no pointer that could outlive the model.
void MacImporterViewModel::prepareMap() {
  prepareMaps<PreparedMapBackground>(
      [](MapBackgroundPreparing& preparer, const RoutePreview& preview, auto completion) {
        preparer.prepareMapBackground(preview, std::move(completion));
      },
      [](MacImporterViewModel& model, Expected<PreparedMapBackground> result) {
        if (result) {
          model.assign(model.preparedMapBackground_, std::optional<PreparedMapBackground>(std::move(*result)),
                       Field::preparedMapBackground);
          // A single map replaces the segments, and prepareSegmentedMaps does the reverse, so the
          // next package is given one kind or the other. The last written package lacks the new
          // map and is forgotten as well.
          model.assign(model.preparedMapBackgrounds_, std::vector<PreparedMapBackground>(),
                       Field::preparedMapBackgrounds);
          model.assign(model.packageURL_, std::optional<std::filesystem::path>(), Field::packageURL);
          model.setStatus("Map Background Ready",
                          installation::linuxWording("The next package will include Light and Dark maps. Choose Map "
                                                     "Appearance in Final Cut Pro."),
                          std::string(kMapSymbol));
        } else {
          model.assign(model.preparedMapBackground_, std::optional<PreparedMapBackground>(),
                       Field::preparedMapBackground);
          model.setStatus("Map Background Unavailable",
                          result.error().message + " You can still export the route-only package.",
                          std::string(kMapUnavailableSymbol));
        }
      });
}

void MacImporterViewModel::prepareSegmentedMaps() {
  prepareMaps<std::vector<PreparedMapBackground>>(
      [](MapBackgroundPreparing& preparer, const RoutePreview& preview, auto completion) {
        preparer.prepareMapSegments(preview, std::move(completion));
      },
      [](MacImporterViewModel& model, Expected<std::vector<PreparedMapBackground>> result) {
        if (result) {
          // Taken before the vector is moved into the model, because the status text needs the
          // number of segments.
          const std::size_t count = result->size();
          model.assign(model.preparedMapBackgrounds_, std::move(*result), Field::preparedMapBackgrounds);
          model.assign(model.preparedMapBackground_, std::optional<PreparedMapBackground>(),
                       Field::preparedMapBackground);
          model.assign(model.packageURL_, std::optional<std::filesystem::path>(), Field::packageURL);
          model.setStatus("Segmented Maps Ready",
                          std::to_string(count) +
                              " map segments, each with Light and Dark images, will be included for offline "
                              "rendering.",
                          std::string(kMapSymbol));
        } else {
          model.assign(model.preparedMapBackgrounds_, std::vector<PreparedMapBackground>(),
                       Field::preparedMapBackgrounds);
          model.setStatus("Segmented Maps Unavailable",
                          result.error().message + " Retry, prepare one map, or export the route only.",
                          std::string(kMapUnavailableSymbol));
        }
      });
}

void MacImporterViewModel::removePreparedMapBackgrounds() {
  // With nothing prepared there is nothing to undo, so the last written package stays available
  // and the status is unchanged.
  if (!preparedMapBackground_ && preparedMapBackgrounds_.empty()) return;
  assign(preparedMapBackground_, std::optional<PreparedMapBackground>(), Field::preparedMapBackground);
  assign(preparedMapBackgrounds_, std::vector<PreparedMapBackground>(), Field::preparedMapBackgrounds);
  assign(packageURL_, std::optional<std::filesystem::path>(), Field::packageURL);
  setStatus("Route-Only Export",
            "The prepared map was removed. The next package will keep a transparent route overlay.",
            std::string(kRouteSymbol));
}

// ---------------------------------------------------------------------------
// Package creation

std::optional<VelmRoutePackage> MacImporterViewModel::makeExportPackage() const {
  if (!routePreview_) return std::nullopt;
  return routePreview_->exportPackage(selectedVideoReference(), preparedMapBackground_, preparedMapBackgrounds_);
}

// Failures are returned and leave the status to the caller; success sets the status here. The
// export is put together before the folder is asked for, and a model without a folder chooser
// behaves as if the user had cancelled it.
Expected<void> MacImporterViewModel::createPackage() {
  if (!routePreview_) return Unexpected(Error(ImportError::noRouteLoaded()));
  // What makeExportPackage gives, written without a copy of its points.
  const ExportedRoute exported =
      routePreview_->exportRoute(selectedVideoReference(), preparedMapBackground_, preparedMapBackgrounds_);
  const VelmRoutePackage* package = &exported.package;
  const std::string countText = std::to_string(package->manifest.routePointCount);

  std::optional<std::filesystem::path> folder;
  if (collaborators_.chooseOutputFolder) folder = collaborators_.chooseOutputFolder();
  if (!folder || folder->empty()) return Unexpected(Error(ImportError::outputDirectoryNotSelected()));

  // The title supplies only the letters, marks and digits of the name: "Sunday walk, 5 km" is
  // written to "Sunday-walk-5-km.velmroute".
  const std::string directoryName = packageDirectoryName(package->manifest.title) +
                                    std::string(kPackageDirectoryExtension);
  const std::filesystem::path location = *folder / directoryName;

  std::optional<SecurityScopedAccess> access = SecurityScopedAccess::start(*folder);
  if (!access) return Unexpected(Error(ImportError::outputDirectoryAccessDenied()));

  std::optional<WriteLeftover> leftover;
  Expected<void> written = writeRoutePackage(location, *package, exported.points(), &leftover);
  // Cleared at each write, so a warning about an earlier package does not remain. The leftover is
  // examined before the result of the write, whichever way that went.
  packageWriteWarning_.reset();
  if (leftover) {
    packageWriteWarning_ = "The previous package could not be removed: " + leftover->folder.string() +
                           " still holds it (" + leftover->reason + ").";
  }
  if (!written) {
    access->stop();
    return Unexpected(std::move(written).error());
  }
  // Reached only after a successful write, so canRevealPackage turns true for a package that was
  // written.
  assign(packageURL_, std::optional<std::filesystem::path>(location), Field::packageURL);
  setStatus("Package Created", countText + " route points were written to " + directoryName + ".",
            "checkmark.circle.fill");
  access->stop();
  return {};
}

// Does nothing until a package has been written, or when no revealer was supplied.
void MacImporterViewModel::revealPackage() const {
  if (packageURL_ && collaborators_.revealPackage) collaborators_.revealPackage(*packageURL_);
}

// ---------------------------------------------------------------------------
// Video pairing

Executor& MacImporterViewModel::executor() { return *collaborators_.executor; }

Error MacImporterViewModel::chooserCancelledError() {
  return Error{"The operation was cancelled.", std::string(kChooserErrorDomain), kChooserCancelledCode};
}

// Domain and code must both match: another error from the chooser shares the domain and is still
// reported.
bool MacImporterViewModel::isChooserCancelled(const Error& error) {
  return error.domain == kChooserErrorDomain && error.code == kChooserCancelledCode;
}

void MacImporterViewModel::importVideoFile(const Expected<std::vector<std::filesystem::path>>& outcome) {
  if (!outcome) {
    if (!isChooserCancelled(outcome.error())) reportFailure(outcome.error());
    return;
  }
  if (outcome->empty()) return;
  pairVideoFile(outcome->front());
}

void MacImporterViewModel::pairVideoFile(std::filesystem::path location) {
  auto loader = collaborators_.fileVideoReferenceLoader;
  // Work and completion share this slot, since the work may run on another thread and must not
  // touch the model. It stays empty until the loader has delivered, and the completion ignores an
  // empty slot. The work also holds the loader itself, so the loader lives on even if the model
  // does not.
  auto result = std::make_shared<std::optional<Expected<FileVideoReference, FileVideoError>>>();
  std::weak_ptr<MacImporterViewModel*> weakSelf = self_;
  executor().execute(
      [loader, location = std::move(location), result] { result->emplace(loader->loadReference(location)); },
      [weakSelf, result] {
        auto self = weakSelf.lock();
        if (!self || !*self || !*result) return;
        MacImporterViewModel& model = **self;
        Expected<FileVideoReference, FileVideoError>& loaded = **result;
        if (!loaded) {
          model.reportFailure(loaded.error());
          return;
        }
        // The file reference is stored before the library reference is cleared, so a handler
        // called in between still finds a video selected, and the file one wins. The message below
        // is built last because it reads the new reference.
        model.assign(model.selectedFileVideoReference_, std::optional<FileVideoReference>(std::move(*loaded)),
                     Field::selectedFileVideoReference);
        model.assign(model.selectedPhotosVideoReference_, std::optional<PhotosVideoReference>(),
                     Field::selectedPhotosVideoReference);
        model.assign(model.packageURL_, std::optional<std::filesystem::path>(), Field::packageURL);
        model.setStatus("Video File Paired", model.mapInclusionMessage(model.videoPairingMessage()), "film");
      });
}

void MacImporterViewModel::selectPhotosVideo(std::optional<std::string> identifier,
                                             std::vector<std::string> supportedContentTypes) {
  // Without an identifier the package would have nothing to refer to, so the failure is reported
  // and the previous pairing is kept.
  if (!identifier || identifier->empty()) {
    reportFailure(ImportError::photosVideoIdentifierUnavailable());
    return;
  }
  // Stored without metadata first, so the pairing holds even if loading fails. The content types
  // are copied here because the completion below needs them again.
  assign(selectedPhotosVideoReference_,
         std::optional<PhotosVideoReference>(PhotosVideoReference{*identifier, supportedContentTypes, std::nullopt}),
         Field::selectedPhotosVideoReference);
  assign(selectedFileVideoReference_, std::optional<FileVideoReference>(), Field::selectedFileVideoReference);

  auto loader = collaborators_.photosMetadataLoader;
  auto result = std::make_shared<std::optional<Expected<PhotoLibraryVideoMetadata, MetadataError>>>();
  std::weak_ptr<MacImporterViewModel*> weakSelf = self_;
  executor().execute(
      [loader, identifier = *identifier, result] { result->emplace(loader->loadMetadata(identifier)); },
      [weakSelf, result, identifier = *identifier, types = std::move(supportedContentTypes)] {
        auto self = weakSelf.lock();
        if (!self || !*self || !*result) return;
        MacImporterViewModel& model = **self;
        Expected<PhotoLibraryVideoMetadata, MetadataError>& loaded = **result;
        // Only the library reference and the status are written: a file
        // paired meanwhile stays paired.
        std::string message;
        if (loaded) {
          model.assign(model.selectedPhotosVideoReference_,
                       std::optional<PhotosVideoReference>(PhotosVideoReference{identifier, types, *loaded}),
                       Field::selectedPhotosVideoReference);
          // Uses the library text directly: videoPairingMessage would describe a file paired in
          // the meantime instead of the video this metadata belongs to.
          message = model.photosPairingMessage();
        } else if (loaded.error().kind() == MetadataError::Case::usageDescriptionMissing) {
          message =
              "The Photos video is selected. Add the Mac target Photos usage description in Xcode before "
              "timestamp, duration, and location matching can run.";
        } else {
          message =
              "The Photos video is selected, but its timestamp, duration, and location metadata could not be "
              "loaded: " +
              std::string(loaded.error().message());
        }
        // Done on success and failure alike, since the last written package was made before this
        // video was selected.
        model.assign(model.packageURL_, std::optional<std::filesystem::path>(), Field::packageURL);
        model.setStatus("Photos Video Paired", model.mapInclusionMessage(std::move(message)), "photo.on.rectangle");
      });
}

void MacImporterViewModel::clearVideo() {
  if (!hasSelectedVideo()) return;
  assign(selectedFileVideoReference_, std::optional<FileVideoReference>(), Field::selectedFileVideoReference);
  assign(selectedPhotosVideoReference_, std::optional<PhotosVideoReference>(), Field::selectedPhotosVideoReference);
  assign(packageURL_, std::optional<std::filesystem::path>(), Field::packageURL);
  setStatus("Video Removed", "The pending route package will not include a video reference.",
            "photo.on.rectangle.angled");
}

// A file reference is described first and the library text is used only without one, the same
// preference as in selectedVideoReference. Duration is added when known, and an offset needs a
// loaded route as well as a creation time.
std::string MacImporterViewModel::videoPairingMessage() const {
  if (!selectedFileVideoReference_) return photosPairingMessage();
  const FileVideoReference& reference = *selectedFileVideoReference_;
  const auto durationText = reference.durationText();
  const std::string duration = durationText ? " Duration: " + *durationText + "." : std::string();
  if (!routePreview_) {
    return reference.displayName + " is selected." + duration + " Load a route before creating an .velmroute package.";
  }
  if (const auto offset = reference.routeOffsetText(routePreview_)) {
    return reference.displayName + " will remain external to the package." + duration +
           " Embedded creation time gives a route offset of " + *offset + ".";
  }
  return reference.displayName + " will remain external to the package." + duration +
         " No embedded creation time was available for automatic alignment.";
}

std::string MacImporterViewModel::photosPairingMessage() const {
  if (!selectedPhotosVideoReference_) return "Select a Photos video to pair it with the loaded route.";
  const std::string name = photosDisplayName(*selectedPhotosVideoReference_);
  if (!routePreview_) return name + " is selected. Load a route before creating an .velmroute package.";
  if (const auto offset =
          formattedRouteOffset(photosRouteOffsetSeconds(routePreview_, *selectedPhotosVideoReference_))) {
    return name + " will be referenced in the next .velmroute package. Estimated route offset: " + *offset + ".";
  }
  return name + " will be referenced in the next .velmroute package. The video file will not be copied into the "
                "package.";
}

// The file reference is asked for its own record, while the library record is built here. Without
// metadata the start time and the offset stay empty but the identifier is still passed on; without
// a route only the offset is missing.
std::optional<VideoReference> MacImporterViewModel::selectedVideoReference() const {
  if (selectedFileVideoReference_) return selectedFileVideoReference_->videoReference(routePreview_);
  if (!selectedPhotosVideoReference_) return std::nullopt;
  const PhotosVideoReference& photos = *selectedPhotosVideoReference_;
  VideoReference reference;
  reference.kind = std::string(kindName(VideoReference::Kind::photosAsset));
  reference.displayName = photosDisplayName(photos);
  reference.sourceIdentifier = photos.itemIdentifier;
  if (photos.metadata) reference.startsAt = photos.metadata->creationDate;
  reference.offsetSeconds = photosRouteOffsetSeconds(routePreview_, photos);
  reference.isEmbedded = false;
  return reference;
}

std::string MacImporterViewModel::photosDisplayName(const PhotosVideoReference& reference) const {
  if (!reference.supportedContentTypes.empty()) {
    // Only the first reported type is described. An unknown type or an empty description falls
    // back to the plain name.
    const auto description = collaborators_.describeType(reference.supportedContentTypes.front());
    if (description && !description->empty()) return "Photos video (" + *description + ")";
  }
  return "Photos video";
}

std::optional<double> MacImporterViewModel::photosRouteOffsetSeconds(const std::optional<RoutePreview>& preview,
                                                                     const PhotosVideoReference& reference) {
  // A missing route, metadata or creation date gives no offset rather than zero, which would claim
  // that both started together. A route starting at 10:00:00 and a video created at 10:02:30 give
  // 150 seconds.
  if (!preview || !reference.metadata || !reference.metadata->creationDate) return std::nullopt;
  return secondsBetween(preview->routeStartedAt(), *reference.metadata->creationDate);
}

std::string MacImporterViewModel::mapInclusionMessage(std::string text) const {
  // Segments are tested first; a successful preparation of either kind clears the other, so one
  // sentence is enough.
  if (!preparedMapBackgrounds_.empty()) {
    return text + " All " + std::to_string(preparedMapBackgrounds_.size()) +
           " prepared map segments will also be included.";
  }
  if (preparedMapBackground_) return text + " The prepared map background will also be included.";
  return text;
}

// Also forgets the last written package, so after a reported failure the window no longer offers
// to reveal one. The route, the maps and the video pairing are kept, and the action can be tried
// again.
void MacImporterViewModel::reportFailure(const Error& error) {
  assign(packageURL_, std::optional<std::filesystem::path>(), Field::packageURL);
  setStatus(std::string(kFailureStatusTitle), error.message, std::string(kFailureSystemImage));
}

}  // namespace velm
