/*
 * Turns the chosen route package and the host's parameters into frames, and keeps the inspector's
 * status in step with that choice. For a frame, makePluginState() resolves the selection text,
 * finds the package in the shared cache and builds a plan, which travels to the render step as
 * JSON; renderDestinationImage() decodes it, fetches the map image again and draws. Choosing a
 * package validates it, stores its selection text and runs refreshStatus(). Lookups and loads in
 * the package cache are made with its lock held through a Hold.
 */
#include "velm/fxplug/plugin.h"

#include <cerrno>
#include <cmath>
#include <limits>
#include <new>

#include "velm/fxplug/drop_view.h"
#include "velm/fxplug/selection.h"
#include "velm/input/package_cache.h"
#include "velm/package/access.h"
#include "velm/package/bookmark.h"
#include "velm/package/json.h"
#include "velm/render/plan_builder.h"
#include "velm/render/surface.h"

namespace velm::fxplug {
namespace {

using Hold = VelmRouteOverlayPackageCache::Hold;

// The state of a frame whose package cannot be had. Selection, time and quality are still carried;
// the plan is empty and no map is promised, so the render step does not look for one.
VelmWalkRouteOverlayState emptyState(const FrameParameters& parameters, HostTime time,
                                     std::uint32_t quality) {
  VelmWalkRouteOverlayState state;
  state.packageSelectionData = parameters.packageSelection;
  state.renderTimeSeconds = time.seconds;
  state.qualityLevel = quality;
  state.renderPlan = VelmRouteOverlayRenderPlan::emptyPlan();
  state.showsMapBackground = false;
  return state;
}

// A missing manager, a missing service, a failed read and a blank text all give the empty string,
// so callers cannot tell them from "no package chosen".
std::string selectionTextOf(APIManager* manager) {
  auto* retrieval = manager ? manager->api<ParameterRetrievalAPI>() : nullptr;
  if (!retrieval) return {};
  auto text = retrieval->getStringParameterValue(kSavedRoutePackageSelection);
  return text ? trimmedSelectionText(*text) : std::string();
}

// The status refresh and the package choice: one whole prepare under the
// cache's lock.
Expected<SharedPreparedPackage> preparedForChoice(const std::filesystem::path& url) {
  auto& cache = VelmRouteOverlayPackageCache::shared();
  try {
    // Declared inside the try block, so the lock is already released when the handler below builds
    // its error.
    Hold held(cache.lock());
    return cache.preparePackage(held, standardizedPackageURL(url));
  } catch (const std::bad_alloc&) {
    return Unexpected(Error{"Out of memory while loading the route package.", "VelmRouteOverlay", ENOMEM});
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// State blob

Expected<std::string> encodePluginState(const VelmWalkRouteOverlayState& state) {
  // The blob never carries pixels; a state built here has no image to leave
  // out, so its plan is written without a copy.
  std::optional<VelmRouteOverlayRenderPlan> withoutImage;
  if (state.renderPlan.mapBackground) {
    // The state is const, so leaving out an image takes a copy of the whole plan.
    withoutImage = state.renderPlan;
    withoutImage->mapBackground = nullptr;
  }
  const VelmRouteOverlayRenderPlan& plan = withoutImage ? *withoutImage : state.renderPlan;
  // Keys in sorted order, as the streaming writer expects.
  json::Writer writer(json::Layout::compact, 1024 + 64 * plan.routePoints.size());
  writer.beginObject();
  writer.key("packageSelectionData");
  writer.string(state.packageSelectionData);
  writer.key("qualityLevel");
  // Every 32-bit unsigned value fits in the signed 64-bit integer; decoding checks the range on
  // the way back.
  writer.integer(static_cast<std::int64_t>(state.qualityLevel));
  writer.key("renderPlan");
  writeRenderPlan(writer, plan);
  writer.key("renderTimeSeconds");
  writer.number(state.renderTimeSeconds);
  writer.key("showsMapBackground");
  writer.boolean(state.showsMapBackground);
  writer.endObject();
  return std::move(writer).finish();
}

namespace {

// The state read straight from the blob, as the tree below reads it, or
// nothing when the blob is not one this fast reader knows (then the tree
// reads it and gives the errors).
std::optional<VelmWalkRouteOverlayState> decodePluginStateDirectly(std::string_view blob) {
  VelmWalkRouteOverlayState state;
  // One bit for each key read: 1 + 2 + 4 + 8 = 15 when all four were there. A key that comes twice
  // sets its bit again and cannot stand in for a missing one.
  unsigned seen = 0;
  std::optional<VelmRouteOverlayRenderPlan> plan =
      decodeRenderPlanMember(blob, "renderPlan", [&](std::string_view key, const json::Value& value) {
        if (key == "packageSelectionData") {
          const std::string* text = value.asString();
          if (!text) return false;
          state.packageSelectionData = *text;
          seen |= 1;
        } else if (key == "renderTimeSeconds") {
          // A whole number of seconds may arrive as an integer value, so both number forms are
          // taken.
          if (const double* d = value.asDouble()) {
            state.renderTimeSeconds = *d;
          } else if (const std::int64_t* i = value.asInteger()) {
            state.renderTimeSeconds = static_cast<double>(*i);
          } else {
            return false;
          }
          seen |= 2;
        } else if (key == "qualityLevel") {
          const std::int64_t* quality = value.asInteger();
          // Checked before the cast, which would otherwise wrap: 4294967296 would turn into
          // quality 0.
          if (!quality || *quality < 0 || *quality > std::numeric_limits<std::uint32_t>::max()) return false;
          state.qualityLevel = static_cast<std::uint32_t>(*quality);
          seen |= 4;
        } else if (key == "showsMapBackground") {
          const bool* shows = value.asBool();
          if (!shows) return false;
          state.showsMapBackground = *shows;
          seen |= 8;
        }
        // A key that is not known here is passed over and does not fail the read.
        return true;
      });
  if (!plan || seen != 15) return std::nullopt;
  state.renderPlan = std::move(*plan);
  return state;
}

}  // namespace

// Tries the fast reader first and falls back to the tree, which also produces the error messages.
// The two have to accept the same keys and ranges, so a new field of the state needs a change in
// both and in encodePluginState().
Expected<VelmWalkRouteOverlayState> decodePluginState(std::string_view blob) {
  if (auto state = decodePluginStateDirectly(blob)) return std::move(*state);
  VELM_TRY(json::Value value, json::parse(blob));
  VELM_TRY(json::ObjectView object, json::asObjectView(value));
  VelmWalkRouteOverlayState state;
  VELM_TRY(state.packageSelectionData, object.string("packageSelectionData"));
  VELM_TRY(state.renderTimeSeconds, object.number("renderTimeSeconds"));
  VELM_TRY(std::int64_t quality, object.integer("qualityLevel"));
  // The same range as in the fast reader; here a value outside it becomes an error that names the
  // key.
  if (quality < 0 || quality > std::numeric_limits<std::uint32_t>::max()) {
    return Unexpected(json::wrongTypeError(object.keyPath("qualityLevel"), "unsigned integer"));
  }
  state.qualityLevel = static_cast<std::uint32_t>(quality);
  const json::Value* plan = object.find("renderPlan");
  if (!plan) return Unexpected(json::missingKeyError(object.keyPath("renderPlan")));
  VELM_TRY(state.renderPlan, renderPlanFromJSON(*plan, object.keyPath("renderPlan")));
  VELM_TRY(state.showsMapBackground, object.boolean("showsMapBackground"));
  return state;
}

// ---------------------------------------------------------------------------
// Frame steps

namespace {

// standardizedPackageURL of a frame's location. That of an absolute path
// depends on nothing else, and frames ask for the same package again and
// again: each thread keeps its last one. Valid until the thread's next call.
const std::filesystem::path& frameLocation(const std::filesystem::path& packageURL) {
  thread_local std::string lastURL;
  thread_local std::filesystem::path lastLocation;
  thread_local std::filesystem::path relative;
  if (!packageURL.is_absolute()) {
    // A relative path depends on the current directory as well, so it is worked out on every call.
    // It has its own slot and leaves the remembered absolute pair untouched.
    relative = standardizedPackageURL(packageURL);
    return relative;
  }
  // The empty test forces the work on a thread's first call, before there is a location to return.
  if (packageURL.native() != lastURL || lastLocation.empty()) {
    lastLocation = standardizedPackageURL(packageURL);
    lastURL = packageURL.native();
  }
  return lastLocation;
}

}  // namespace

SharedPreparedPackage framePreparedPackage(const std::filesystem::path& packageURL) {
  // Started before the lookup and kept to the end of the function, so that it covers the load as
  // well.
  const auto access = SecurityScopedAccess::start(packageURL);
  const std::filesystem::path& location = frameLocation(packageURL);
  auto& cache = VelmRouteOverlayPackageCache::shared();
  {
    // This Hold covers the lookup alone and ends with its block; the load below takes the lock
    // again. Another thread may use the cache in between.
    Hold held(cache.lock());
    if (auto cached = cache.cachedPackage(held, location)) return cached;
  }
  // A package too large for the memory left fails like any other load.
  try {
    Hold held(cache.lock());
    auto prepared = cache.preparePackage(held, location);
    // The reason for a failed load is dropped here: a frame only needs to know that it has no
    // package. The status texts are worked out separately.
    if (!prepared) return nullptr;
    return *prepared;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

namespace {

// The package of a frame's selection text, as resolvePackageURL then
// framePreparedPackage give it; `url` gets the location (nothing when the
// text resolves to none). A location the resolver has cached is tried first
// without its existence check: an unchanged cached package whose manifest has
// the date it had shows that the location exists, so the answer is the same
// with one file date read fewer. Only a location already in standardised form
// is taken this way, where the check and the package cache name one place.
SharedPreparedPackage framePackageOfSelection(std::string_view text,
                                              std::optional<std::filesystem::path>& url) {
  // Nothing cached or a relative location leads straight to the full resolution below.
  if (auto cached = cachedPackageURL(text); cached && cached->is_absolute()) {
    const auto access = SecurityScopedAccess::start(*cached);
    // The comparison is of the text: "/a/../b/Trip.velmroute" differs from its standardised
    // "/b/Trip.velmroute" and goes the long way round.
    if (frameLocation(*cached).native() == cached->native()) {
      auto& cache = VelmRouteOverlayPackageCache::shared();
      Hold held(cache.lock());
      if (auto prepared = cache.cachedPackageWithManifest(held, *cached)) {
        // Set only once the package is found, so a failed short cut leaves `url` for the code
        // below to fill.
        url = std::move(cached);
        return prepared;
      }
    }
  }
  // The Hold of the short cut ended with its block, so framePreparedPackage() can take the lock
  // itself. `url` may be set here although the load then fails; callers have to test the returned
  // package and not the location.
  url = resolvePackageURL(text);
  return url ? framePreparedPackage(*url) : nullptr;
}

}  // namespace

VelmWalkRouteOverlayState makePluginState(APIManager* manager, HostTime time,
                                          std::uint32_t quality) {
  const FrameParameters parameters = readFrameParameters(manager, time);
  const HostTiming hostTiming = readHostTiming(manager);
  std::optional<std::filesystem::path> url;
  const SharedPreparedPackage prepared = framePackageOfSelection(parameters.packageSelection, url);
  // Covers an empty selection, one that does not resolve and a package that does not load. Past
  // this line `url` holds a value, because a package is returned only together with its location.
  if (!prepared) return emptyState(parameters, time, quality);
  // Held until the plan is built: building it may decode map segments from
  // the package folder.
  const auto access = SecurityScopedAccess::start(*url);

  const Manifest& manifest = prepared->routePackage.manifest;
  const PackageVideoTiming videoTiming = packageVideoTiming(manifest);
  // The route time is settled before the plan is built, from the manifest, the route points and
  // the clip timing together; the plan builder gets only the result.
  const double routeTime = routeTimeForFrame(manifest, prepared->routePackage.routePoints,
                                             parameters, videoTiming, hostTiming, time.seconds);
  RenderPlanOptions options;
  options.showsCurrentPosition = parameters.showsCurrentPosition;
  options.showsMarkers = parameters.showsMarkers;
  options.showsMapBackground = parameters.showsMapBackground;
  options.prefersDarkMap = parameters.prefersDarkMap;
  options.mapStyle = parameters.mapStyle;

  VelmWalkRouteOverlayState state;
  state.packageSelectionData = parameters.packageSelection;
  state.renderTimeSeconds = time.seconds;
  state.qualityLevel = quality;
  state.renderPlan = makeRenderPlan(*prepared, routeTime, options);
  // True only when the user wants a map and the plan really got one. It has to be read before the
  // next statement drops the image.
  state.showsMapBackground =
      parameters.showsMapBackground && state.renderPlan.mapBackground != nullptr;
  // The pixels stay out of the state. The flag above and the plan's map file name remain, and
  // mapImageForState() finds the image again from them.
  state.renderPlan.mapBackground = nullptr;
  return state;
}

SharedBitmap mapImageForState(const VelmWalkRouteOverlayState& state) {
  if (!state.showsMapBackground) return nullptr;
  std::optional<std::filesystem::path> url;
  // The selection text is resolved afresh, so a package that has gone since the state was made
  // gives null here.
  const SharedPreparedPackage prepared = framePackageOfSelection(state.packageSelectionData, url);
  if (!prepared) return nullptr;
  // A file name in the plan picks that one image of the package; without it the package's own map
  // background is used.
  if (state.renderPlan.mapBackgroundFilename) {
    return mapImageForFilename(*prepared, *state.renderPlan.mapBackgroundFilename);
  }
  return prepared->mapBackground;
}

// ---------------------------------------------------------------------------
// The plug-in object

std::shared_ptr<VelmWalkRouteOverlayPlugin> VelmWalkRouteOverlayPlugin::create(
    std::weak_ptr<APIManager> apiManager) {
  // make_shared needs a public constructor; the private Token keeps other code from calling it, so
  // that each instance is owned by a shared pointer and weak_from_this() works.
  return std::make_shared<VelmWalkRouteOverlayPlugin>(Token{}, std::move(apiManager));
}

VelmWalkRouteOverlayPlugin::VelmWalkRouteOverlayPlugin(Token, std::weak_ptr<APIManager> apiManager)
    : apiManager_(std::move(apiManager)) {}

Expected<void> VelmWalkRouteOverlayPlugin::properties(std::vector<Property>* properties) const {
  if (properties) *properties = pluginProperties();
  return {};
}

Expected<void> VelmWalkRouteOverlayPlugin::addParameters() {
  auto manager = apiManager();
  auto* creation = manager ? manager->api<ParameterCreationAPI>() : nullptr;
  // Without a manager or the creation service nothing is added, and the call still succeeds.
  if (!creation) return {};
  // Every parameter is offered; the first one the host refused is reported.
  std::optional<std::string_view> refused;
  for (const ParameterDefinition& d : parameterDefinitions()) {
    bool accepted = false;
    switch (d.kind) {
      case ParameterKind::text:
        accepted = creation->addStringParameter(d.name, d.id, d.defaultText, d.flags);
        break;
      case ParameterKind::pushButton: {
        // The host may keep the action longer than the instance lives: it
        // holds the instance weakly.
        const bool choose = d.id == kChooseRoutePackage;
        PushButtonAction action = [weak = weak_from_this(), choose] {
          auto plugin = weak.lock();
          if (!plugin) return;
          choose ? plugin->chooseRoutePackage() : plugin->clearRoutePackage();
        };
        accepted = creation->addPushButton(d.name, d.id, std::move(action), d.flags);
        break;
      }
      case ParameterKind::popup:
        accepted = creation->addPopupMenu(d.name, d.id, d.defaultIndex, d.entries, d.flags);
        break;
      case ParameterKind::floatSlider:
        accepted = creation->addFloatSlider(d.name, d.id, d.defaultValue, d.minimum, d.maximum,
                                            d.sliderMinimum, d.sliderMaximum, d.delta, d.flags);
        break;
      case ParameterKind::toggle:
        accepted = creation->addToggleButton(d.name, d.id, d.defaultOn, d.flags);
        break;
    }
    // Only the first refusal is kept, while the loop goes on offering the rest. The name is a view
    // of a literal in the static table and stays valid after the loop.
    if (!accepted && !refused) refused = d.name;
  }
  if (refused) {
    return Unexpected(Error{"The host refused the parameter \"" + std::string(*refused) + "\".",
                            std::string(kParameterErrorDomain), 1});
  }
  return {};
}

void VelmWalkRouteOverlayPlugin::pluginInstanceAddedToDocument() {
  // Passing false keeps the user's setting: opening a document whose package has a map does not
  // switch a map that was turned off back on.
  refreshStatus(HostTime{0}, false);
}

Expected<void> VelmWalkRouteOverlayPlugin::parameterChanged(ParameterID id, HostTime time) {
  // The status texts and the map toggle that refreshStatus() writes are not among these
  // identifiers, so a host that reports those writes does not start another refresh.
  if (id == kSavedRoutePackageSelection || id == kTimingOffset) refreshStatus(time, false);
  return {};
}

Expected<void> VelmWalkRouteOverlayPlugin::pluginState(std::string* state, HostTime time,
                                                       std::uint32_t quality) {
  // The strong reference lasts to the end of the call, so the manager cannot go away between the
  // reads.
  auto manager = apiManager();
  VelmWalkRouteOverlayState frame;
  try {
    frame = makePluginState(manager.get(), time, quality);
  } catch (const std::bad_alloc&) {
    // Memory ran out while the plan was built: the frame of a package that
    // could not be loaded.
    FrameParameters parameters;
    // The selection is read again so that the empty frame still names its package; the other
    // parameters do not matter to an empty plan.
    parameters.packageSelection = selectionTextOf(manager.get());
    frame = emptyState(parameters, time, quality);
  }
  // A number that is not finite makes the encoding fail; the error goes to the host and `state`
  // keeps its old content.
  VELM_TRY(std::string blob, encodePluginState(frame));
  if (state) *state = std::move(blob);
  return {};
}

Expected<PixelRect> VelmWalkRouteOverlayPlugin::destinationImageRect(
    const RenderImage& destination, std::string_view, HostTime) {
  // The overlay covers the whole image, whatever the state holds.
  return destination.imagePixelBounds;
}

Expected<PixelRect> VelmWalkRouteOverlayPlugin::sourceTileRect(std::size_t, const PixelRect&,
                                                               const RenderImage&,
                                                               std::string_view, HostTime) {
  // The generator draws from no source image, so it asks for no source pixels.
  return kEmptyPixelRect;
}

Expected<void> VelmWalkRouteOverlayPlugin::renderDestinationImage(RenderImage& destination,
                                                                  const std::string* state,
                                                                  HostTime) {
  // With no surface there is nothing to draw into, and the call succeeds.
  if (!destination.ioSurface) return {};
  std::optional<VelmWalkRouteOverlayState> decoded;
  // A null state is allowed and draws the empty plan; a state that does not decode is an error,
  // and the surface is left alone.
  if (state) {
    auto result = decodePluginState(*state);
    if (!result) return Unexpected(std::move(result).error());
    decoded = std::move(*result);
  }
  const VelmRouteOverlayRenderPlan empty = VelmRouteOverlayRenderPlan::emptyPlan();
  try {
    SharedBitmap image = decoded ? mapImageForState(*decoded) : nullptr;
    const VelmRouteOverlayRenderPlan* plan = &empty;
    // A state that promised a map whose image cannot be fetched is drawn empty as a whole: the
    // route is left out too, not drawn without its map. `plan` points into `decoded`, which lives
    // until the function returns.
    if (decoded && !(decoded->showsMapBackground && !image)) plan = &decoded->renderPlan;
    if (!image) image = plan->mapBackground;
    return renderIntoSurface(*destination.ioSurface, destination.imageOrigin, *plan, image,
                             destination.alpha);
  } catch (const std::bad_alloc&) {
  }
  // Memory ran out while drawing: the frame is rendered empty, as when its
  // map can no longer be fetched.
  try {
    // The second attempt has neither route nor map image to draw; only if this runs out of memory
    // too does the host get an error.
    return renderIntoSurface(*destination.ioSurface, destination.imageOrigin, empty, nullptr,
                             destination.alpha);
  } catch (const std::bad_alloc&) {
    return Unexpected(Error{"Out of memory while rendering the frame.", "VelmRouteOverlay", ENOMEM});
  }
}

// ---------------------------------------------------------------------------
// Status and selection

StatusTexts statusTextsForSelection(std::string_view selectionText) {
  StatusTexts texts;
  if (selectionText.empty()) {
    texts.routePackage = kNoPackageSelectedText;
    texts.timingStatus = kNoPackageVideoTimingText;
    texts.mapStatus = kNoMapText;
    texts.hasMap = false;
    // An empty selection is a definite answer, so refreshStatus() may switch the map off for it.
    texts.confirmed = true;
    return texts;
  }
  // The texts for a failure are set first, so each early return below gives a complete and
  // consistent set.
  texts.routePackage = kUnavailablePackageText;
  texts.timingStatus = kUnavailableTimingText;
  texts.mapStatus = kUnavailableMapText;
  texts.hasMap = false;
  // Stays false until the package has loaded. refreshStatus() then leaves the Map Background
  // toggle alone, so a package that is missing for a while does not cost the user that setting.
  texts.confirmed = false;
  const auto url = resolvePackageURL(selectionText);
  if (!url) return texts;
  SharedPreparedPackage prepared;
  {
    const auto access = SecurityScopedAccess::start(*url);
    auto result = preparedForChoice(*url);
    if (!result) return texts;
    prepared = *result;
  }
  const MapBackgroundStatus mapStatus = mapBackgroundStatus(*prepared);
  texts.routePackage = prepared->routePackage.manifest.title + " \u2014 Ready";
  texts.timingStatus = packageTimingText(packageVideoTiming(prepared->routePackage.manifest));
  texts.mapStatus = mapBackgroundStatusText(mapStatus);
  // A segmented map counts only when at least one segment can be used: with `usable` at 0 the map
  // controls are disabled, with 1 they are enabled.
  texts.hasMap = mapStatus.kind == MapBackgroundStatus::Kind::available ||
                 (mapStatus.kind == MapBackgroundStatus::Kind::segmented && mapStatus.usable > 0);
  texts.confirmed = true;
  return texts;
}

bool selectionIsConfirmed(std::string_view selectionText) {
  // Agrees with statusTextsForSelection(), which confirms an empty selection as well.
  if (selectionText.empty()) return true;
  std::optional<std::filesystem::path> url;
  return framePackageOfSelection(selectionText, url) != nullptr;
}

void VelmWalkRouteOverlayPlugin::refreshStatus(HostTime time, bool justChosen) {
  auto manager = apiManager();
  auto* setting = manager ? manager->api<ParameterSettingAPI>() : nullptr;
  // Without the setting service no status can be written, so the package is not looked up either.
  if (!setting) return;

  std::string selection = selectionTextOf(manager.get());
  // The status is shown as well as the host lets it: a value the host does
  // not store leaves its previous one, and the next refresh tries again.
  if (auto renewed = renewStaleSelection(selection)) {
    (void)setting->setStringParameterValue(*renewed, kSavedRoutePackageSelection);
    // The renewed text is used from here on even when the host did not store it.
    selection = std::move(*renewed);
  }
  const StatusTexts texts = statusTextsForSelection(selection);

  (void)setting->setStringParameterValue(texts.mapStatus, kMapStatus);
  (void)setting->setStringParameterValue(texts.routePackage, kRoutePackageStatus);
  (void)setting->setStringParameterValue(texts.timingStatus, kTimingStatus);

  // With a confirmed package there are three cases: no map switches the toggle off, a map just
  // chosen switches it on, and a map on an ordinary refresh leaves the user's choice. An
  // unconfirmed package changes nothing here.
  if (texts.confirmed && (!texts.hasMap || justChosen)) {
    (void)setting->setBoolValue(texts.hasMap, kMapBackground, time);
  }
  // Both branches keep the not-animatable flag these two parameters were created with; only the
  // disabled flag follows the map.
  const int switchFlags = texts.hasMap ? kParameterFlagNotAnimatable
                                       : kParameterFlagNotAnimatable | kParameterFlagDisabled;
  const int styleFlags = texts.hasMap ? kParameterFlagNone : kParameterFlagDisabled;
  (void)setting->setParameterFlags(switchFlags, kMapBackground);
  (void)setting->setParameterFlags(switchFlags, kMapAppearance);
  // These four may be animated, so with a map they go back to having no flags, as in the parameter
  // table.
  for (ParameterID id : {kMapPosition, kMapSize, kMapCorners, kMapOpacity}) {
    (void)setting->setParameterFlags(styleFlags, id);
  }
}

Expected<void> VelmWalkRouteOverlayPlugin::choosePackage(const std::filesystem::path& url) {
  {
    // The package has to load before anything is stored, so a bad choice ends here with the old
    // selection untouched.
    const auto access = SecurityScopedAccess::start(url);
    auto prepared = preparedForChoice(url);
    if (!prepared) return Unexpected(std::move(prepared).error());
  }
  VELM_TRY(std::string text, makeSelectionText(url));

  auto manager = apiManager();
  auto* actions = manager ? manager->api<CustomParameterActionAPI>() : nullptr;
  if (!actions) return {};
  actions->startAction(*this);
  auto* setting = manager->api<ParameterSettingAPI>();
  const bool stored = !setting || setting->setStringParameterValue(text, kSavedRoutePackageSelection);
  // Runs after the store, because it reads the selection back from the host. It also runs after a
  // refusal, so that the texts describe what the host really holds.
  refreshStatus(HostTime{0}, true);
  actions->endAction(*this);
  // Reported only now, so that endAction() has closed the action on the failing path too.
  if (!stored) {
    return Unexpected(Error{"The host did not store the package selection.", std::string(kParameterErrorDomain), 2});
  }
  return {};
}

void VelmWalkRouteOverlayPlugin::clearRoutePackage() {
  auto manager = apiManager();
  // Also ends the call when there is no manager or the text cannot be read, since both give an
  // empty text.
  if (selectionTextOf(manager.get()).empty()) return;
  if (auto* setting = manager ? manager->api<ParameterSettingAPI>() : nullptr) {
    // A host that refuses keeps the package chosen; the refreshed status shows it.
    (void)setting->setStringParameterValue("", kSavedRoutePackageSelection);
  }
  // Once the selection is empty, this writes the "no package" texts, switches Map Background off
  // and disables the map controls.
  refreshStatus(HostTime{0}, false);
}

void VelmWalkRouteOverlayPlugin::chooseRoutePackage() {
  auto manager = apiManager();
  auto* windows = manager ? manager->api<RemoteWindowAPI>() : nullptr;
  if (!windows) return;
  const Size size{DropViewLayout::kWidth, DropViewLayout::kHeight};
  // Both callbacks of the drop view take this weak reference, so an open window does not keep the
  // instance alive.
  std::weak_ptr<VelmWalkRouteOverlayPlugin> weakSelf = weak_from_this();
  windows->remoteWindow(size, size, [weakSelf](std::shared_ptr<RemoteWindowView> view) {
    if (!view) return;
    RemoteWindowView* target = view.get();
    // The closure holds `view` itself, so the view lives at least until the main thread has run
    // it.
    target->runOnMainThread([weakSelf, view] {
      const Rect frame{0, 0, DropViewLayout::kWidth, DropViewLayout::kHeight};
      view->setResizesWithWindow(true);
      view->setFrame(frame);
      // Takes out what an earlier opening left in the view, so that only one drop view receives
      // the drag.
      view->removeDropViews();
      auto dropView = std::make_shared<VelmRoutePackageDropView>(
          [weakSelf](const std::filesystem::path& url) -> Expected<void> {
            auto plugin = weakSelf.lock();
            if (!plugin) return {};
            return plugin->choosePackage(url);
          },
          [weakSelf] {
            auto plugin = weakSelf.lock();
            if (!plugin) return;
            // The manager is looked up when the window closes and not captured, because it may
            // have gone since the window opened; then no close is requested.
            auto host = plugin->apiManager();
            auto* closing = host ? host->api<RemoteWindowClosingAPI>() : nullptr;
            if (closing) closing->closeRemoteWindow();
          });
      view->addDropView(std::move(dropView), frame, true);
    });
  });
}

}  // namespace velm::fxplug
