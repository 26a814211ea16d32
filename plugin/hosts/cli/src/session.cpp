/*
 * Loads a route package into the plugin through an in-memory host and draws its overlay at
 * requested moments. open() builds the host and the plugin, takes the plugin through its start-up
 * calls and then stores the settings in the host; a failed step returns an error and drops the
 * half-built session. Drawing takes two steps: frameState() gets the plugin's state for a time,
 * and renderState() draws that state into a surface.
 */
#include "velm/overlay_cli/session.h"

#include "velm/fxplug/parameters.h"

namespace velm::overlay_cli {

using namespace velm::fxplug;

StatusReport unavailablePackageReport() {
  return {std::string(kUnavailablePackageText), std::string(kUnavailableTimingText),
          std::string(kUnavailableMapText)};
}

Expected<std::unique_ptr<OverlaySession>> OverlaySession::open(
    const std::filesystem::path& package, const OverlaySettings& settings) {
  std::unique_ptr<OverlaySession> session(new OverlaySession());
  session->host_ = std::make_shared<MemoryHost>();
  session->plugin_ = VelmWalkRouteOverlayPlugin::create(session->host_);
  MemoryHost& host = *session->host_;
  VelmWalkRouteOverlayPlugin& plugin = *session->plugin_;

  VELM_TRY_VOID(plugin.addParameters());
  plugin.pluginInstanceAddedToDocument();
  VELM_TRY_VOID(plugin.choosePackage(package));

  // As a user would set them in the inspector after choosing the package.
  // Every parameter was created above, so a refused value is a fault here.
  const auto refused = [] {
    return Unexpected(Error{"The overlay settings could not be applied.", "velm-overlay", 1});
  };
  host.setClip(settings.clipStartSeconds, settings.clipDurationSeconds.value_or(0));
  if (!host.setPopup(kRouteTiming, settings.usesGPXTimestamps ? 1 : 0) ||
      !host.setFloat(kTimingOffset, settings.timingOffsetSeconds)) {
    return refused();
  }
  // Sent after both timing values are stored, so the plugin finds the new timing choice together
  // with the new offset.
  VELM_TRY_VOID(plugin.parameterChanged(kTimingOffset, HostTime{0}));
  // The chain stops at the first refused value. The map toggle is touched only when forcesMapOff
  // is set; otherwise it keeps the value it had.
  if (!host.setToggle(kShowCurrentPosition, settings.showsCurrentPosition) ||
      !host.setToggle(kShowStartAndEndMarkers, settings.showsMarkers) ||
      (settings.forcesMapOff && !host.setToggle(kMapBackground, false)) ||
      !host.setPopup(kMapAppearance, settings.mapAppearance) || !host.setPopup(kMapPosition, settings.mapPosition) ||
      !host.setPopup(kMapSize, settings.mapSize) || !host.setPopup(kMapCorners, settings.mapCorners) ||
      !host.setPopup(kMapOpacity, settings.mapOpacity)) {
    return refused();
  }
  return session;
}

StatusReport OverlaySession::status() const {
  return {host_->text(kRoutePackageStatus).value_or(""), host_->text(kTimingStatus).value_or(""),
          host_->text(kMapStatus).value_or("")};
}

Expected<std::string> OverlaySession::frameState(double seconds) const {
  std::string state;
  VELM_TRY_VOID(plugin_->pluginState(&state, HostTime{seconds}, 0));
  return state;
}

Expected<void> OverlaySession::renderState(const std::string& state, OverlaySurface& surface,
                                           ImageOrigin origin, SurfaceAlpha alpha) const {
  RenderImage image;
  image.ioSurface = &surface;
  image.imageOrigin = origin;
  image.imagePixelBounds = {0, 0, surface.width(), surface.height()};
  image.alpha = alpha;
  // The time here is 0 for every frame: the moment to draw comes from `state`, which frameState()
  // made for the requested seconds.
  return plugin_->renderDestinationImage(image, &state, HostTime{0});
}

// renderSequence() calls this from several worker threads on one session, so per-frame data stays
// in locals such as `state`.
Expected<void> OverlaySession::renderFrame(double seconds, OverlaySurface& surface,
                                           ImageOrigin origin, SurfaceAlpha alpha) const {
  VELM_TRY(std::string state, frameState(seconds));
  return renderState(state, surface, origin, alpha);
}

}  // namespace velm::overlay_cli
