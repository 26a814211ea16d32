#pragma once
// Which moment of the route a frame shows: the package's own video timing,
// the host's clip timing and the user's offset.

#include <locale>
#include <optional>
#include <span>
#include <string>

#include "velm/fxplug/host.h"
#include "velm/fxplug/parameters.h"
#include "velm/package/records.h"

namespace velm::fxplug {

// What the package's video references say about where the video starts.
struct PackageVideoTiming {
  enum class Kind {
    primaryReference = 0,     // a valid primaryVideoReferenceIndex
    onlyReference = 1,        // no valid primary index, exactly one reference
    noReference = 2,          // no valid primary index, no references
    ambiguousReferences = 3,  // no valid primary index, two or more references
  };

  Kind kind = Kind::noReference;
  // Route time at which the video starts; 0 for noReference and
  // ambiguousReferences.
  double offsetSeconds = 0;

  bool operator==(const PackageVideoTiming&) const = default;
};

PackageVideoTiming packageVideoTiming(const Manifest& manifest);

// The Timing Status text. The offset is written with exactly two fraction
// digits in the user's locale, as the environment sets it (LC_ALL,
// LC_NUMERIC, LANG); "12.50" in an English or the C locale.
std::string packageTimingText(const PackageVideoTiming& timing);
std::string packageTimingText(const PackageVideoTiming& timing, const std::locale& locale);

// The clip the effect sits on, as the timing service gave it.
struct HostTiming {
  double effectStartSeconds = 0;
  std::optional<double> clipDurationSeconds;  // present only when finite and > 0

  bool operator==(const HostTiming&) const = default;
};

// Reads the clip timing: start 0 when not finite, no duration unless finite
// and positive; without the manager or the timing service, start 0 and no
// duration.
HostTiming readHostTiming(APIManager* manager);

// The route time (seconds after routeStartedAt) that the frame at
// `renderTimeSeconds` shows, clamped to 0 ... route duration.
double routeTimeForFrame(const Manifest& manifest, std::span<const RoutePoint> routePoints,
                         const FrameParameters& parameters, const PackageVideoTiming& videoTiming,
                         const HostTiming& hostTiming, double renderTimeSeconds);

}  // namespace velm::fxplug
