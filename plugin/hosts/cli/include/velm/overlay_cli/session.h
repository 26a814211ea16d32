#pragma once
// One generator instance hosted in memory, the way velm-overlay drives it:
// the parameters live in a MemoryHost, the package is chosen through the
// generator's own choosePackage (so the Map Background toggle follows the
// refresh rule), the settings are then stored as a user would set them, and
// each frame is the host's two calls (state step, render step) into a memory
// surface.
//
// Thread safety: after `open`, `renderFrame` may be called from any number of
// threads at once, each with its own surface (the host's reads are
// shared-locked and the generator keeps no per-frame state).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "velm/memory/memory_host.h"
#include "velm/fxplug/plugin.h"
#include "velm/overlay_cli/options.h"
#include "velm/package/expected.h"
#include "velm/render/surface.h"

namespace velm::overlay_cli {

// The three status texts of the generator's inspector.
struct StatusReport {
  std::string routePackage;
  std::string timingStatus;
  std::string mapStatus;
};

// What `check` prints for a package that cannot be used.
StatusReport unavailablePackageReport();

class OverlaySession {
 public:
  // Chooses the package (failing with the loader's error) and applies the
  // settings.
  static Expected<std::unique_ptr<OverlaySession>> open(const std::filesystem::path& package,
                                                        const OverlaySettings& settings);

  StatusReport status() const;

  // Both steps of the frame at host time `seconds` into `surface`.
  Expected<void> renderFrame(double seconds, OverlaySurface& surface, ImageOrigin origin,
                             SurfaceAlpha alpha) const;

  // The two steps apart, for measurements: the state blob of a frame, and
  // the render of a blob.
  Expected<std::string> frameState(double seconds) const;
  Expected<void> renderState(const std::string& state, OverlaySurface& surface,
                             ImageOrigin origin, SurfaceAlpha alpha) const;

  fxplug::MemoryHost& host() { return *host_; }

 private:
  OverlaySession() = default;

  std::shared_ptr<fxplug::MemoryHost> host_;
  std::shared_ptr<fxplug::VelmWalkRouteOverlayPlugin> plugin_;
};

}  // namespace velm::overlay_cli
