/*
 * Works out which second of the route a rendered frame should show. The manifest's video
 * references give a package offset, and the host gives the effect's start and clip length.
 * routeTimeForFrame joins these with the user's parameters and keeps the result within the route.
 * The package offset can also be worded for display, with its number in the user's locale.
 */
#include "velm/fxplug/timing.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

namespace velm::fxplug {
namespace {

// An explicit offset wins, even when it is 0; the start timestamp is used only when no offset is
// given.
double referenceOffset(const Manifest& manifest, const VideoReference& reference) {
  if (reference.offsetSeconds) return *reference.offsetSeconds;
  if (reference.startsAt) return secondsBetween(manifest.routeStartedAt, *reference.startsAt);
  return 0;
}

// The user's numeric locale from the environment; the classic locale when the
// environment names one this system does not have.
std::locale environmentLocale() {
  try {
    return std::locale("");
  } catch (const std::runtime_error&) {
    return std::locale::classic();
  }
}

}  // namespace

PackageVideoTiming packageVideoTiming(const Manifest& manifest) {
  const auto& references = manifest.videoReferences;
  if (manifest.primaryVideoReferenceIndex) {
    const std::int64_t index = *manifest.primaryVideoReferenceIndex;
    // The sign is tested before the cast, as a negative index would turn into a huge unsigned one.
    // An index out of range is ignored and the count decides: index 5 with a single reference
    // gives onlyReference.
    if (index >= 0 && static_cast<std::size_t>(index) < references.size()) {
      return {PackageVideoTiming::Kind::primaryReference,
              referenceOffset(manifest, references[static_cast<std::size_t>(index)])};
    }
  }
  if (references.size() == 1) {
    return {PackageVideoTiming::Kind::onlyReference, referenceOffset(manifest, references[0])};
  }
  if (references.empty()) return {PackageVideoTiming::Kind::noReference, 0};
  return {PackageVideoTiming::Kind::ambiguousReferences, 0};
}

std::string packageTimingText(const PackageVideoTiming& timing, const std::locale& locale) {
  switch (timing.kind) {
    case PackageVideoTiming::Kind::primaryReference:
    case PackageVideoTiming::Kind::onlyReference: {
      std::ostringstream number;
      // The locale sets the decimal mark, so 12.5 reads "12.50" or "12,50".
      number.imbue(locale);
      number << std::fixed << std::setprecision(2) << timing.offsetSeconds;
      return "Package timing: " + number.str() + " s of route time";
    }
    case PackageVideoTiming::Kind::noReference:
      return "No package video timing; using manual offset only";
    case PackageVideoTiming::Kind::ambiguousReferences:
      return "Multiple video references; using manual offset only";
  }
  return {};
}

std::string packageTimingText(const PackageVideoTiming& timing) {
  return packageTimingText(timing, environmentLocale());
}

// With no manager or no timing API, the defaults of HostTiming are returned.
HostTiming readHostTiming(APIManager* manager) {
  HostTiming timing;
  TimingAPI* api = manager ? manager->api<TimingAPI>() : nullptr;
  if (!api) return timing;
  const double start = api->startTimeForEffect().seconds;
  timing.effectStartSeconds = std::isfinite(start) ? start : 0;
  const double duration = api->durationTimeForEffect().seconds;
  // Only a finite, positive length is stored, because routeTimeForFrame divides by it.
  if (std::isfinite(duration) && duration > 0) timing.clipDurationSeconds = duration;
  return timing;
}

double routeTimeForFrame(const Manifest& manifest, std::span<const RoutePoint> routePoints,
                         const FrameParameters& parameters, const PackageVideoTiming& videoTiming,
                         const HostTiming& hostTiming, double renderTimeSeconds) {
  // The route ends at the last point in the span, so points must be in time order; the manifest's
  // duration serves only when there are none.
  double duration = routePoints.empty()
                        ? manifest.durationSeconds
                        : secondsBetween(manifest.routeStartedAt, routePoints.back().timestamp);
  // max with NaN on the left gives 0.
  duration = std::isnan(duration) ? 0.0 : std::max(duration, 0.0);
  // Leaving here also keeps a zero duration from becoming the divisor below.
  if (duration <= 0) return 0;

  double clipTime = renderTimeSeconds - hostTiming.effectStartSeconds;
  clipTime = std::isnan(clipTime) ? 0.0 : std::max(clipTime, 0.0);

  double t = clipTime;
  if (!parameters.usesGPXTimestamps) {
    const double divisor = hostTiming.clipDurationSeconds.value_or(duration);
    // Stretches the clip over the whole route: 2.5 s into a 10 s clip on a 3600 s route gives 0.25
    // * 3600 = 900 s. Without a clip length the divisor is the route duration, so time runs one to
    // one.
    t = std::min(clipTime / divisor, 1.0) * duration;
  }
  // Offsets are added after the stretch, so they count in route seconds. With offsets 30 and -50
  // and t = 10 the sum is -10, which is raised to 0.
  double routeTime = videoTiming.offsetSeconds + parameters.timingOffsetSeconds + t;
  routeTime = std::isnan(routeTime) ? 0.0 : std::max(routeTime, 0.0);
  return std::min(routeTime, duration);
}

}  // namespace velm::fxplug
