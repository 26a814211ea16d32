#pragma once
// Building the render plan of one frame from a prepared package, a route time
// and the options read from the host's parameters.
//
// Route time: seconds after the manifest's routeStartedAt.
//
// Thread safety: plans are built on many host threads at once. The only
// shared state is the process-wide timed-points cache; its lock is held only
// for one lookup or one insert, never while points are projected and never
// while the segment store or the package cache is called.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "velm/input/loader.h"
#include "velm/input/prepared_package.h"
#include "velm/package/records.h"
#include "velm/package/thread_annotations.h"
#include "velm/package/uuid.h"
#include "velm/render/plan.h"

namespace velm {

// The Web Mercator plane of the map backgrounds: the whole world is
// kMapPointWorldSize units square, x eastwards from longitude −180, y
// southwards.
inline constexpr double kMapPointWorldSize = 268435456.0;
inline constexpr int kMaximumTimedPointCount = 2048;

struct MapPoint {
  double x = 0;
  double y = 0;
};

// The map point of a geographic coordinate, latitudes clamped to ±85.05112878.
MapPoint mapPoint(double latitude, double longitude);

struct RenderPlanOptions {
  bool showsCurrentPosition = true;
  bool showsMarkers = true;
  bool showsMapBackground = true;
  bool prefersDarkMap = false;
  VelmRouteOverlayMapStyle mapStyle = VelmRouteOverlayMapStyle::defaultMapStyle();
};

struct TimedPoint {
  double seconds = 0;  // route time of the point, never negative
  VelmRouteOverlayRenderPlan::Point point;

  bool operator==(const TimedPoint&) const = default;
};

using TimedPoints = std::vector<TimedPoint>;
using SharedTimedPoints = std::shared_ptr<const TimedPoints>;

// The identity of one list of timed points; equal when every field is.
struct TimedPointsKey {
  Uuid packageIdentifier{};
  std::int64_t pointCount = 0;
  std::int64_t routeFingerprint = 0;
  // Origin x, origin y, width, height of the map rectangle projected on;
  // absent for the route's own bounding square.
  std::optional<std::array<double, 4>> projection;
  std::int64_t maximumPointCount = kMaximumTimedPointCount;

  bool operator==(const TimedPointsKey&) const = default;
};

// Timed-points lists by key: 12 at most, the oldest key dropped first
// (lookups do not refresh a key).
class TimedPointsCache {
 public:
  static constexpr std::size_t kCapacity = 12;

  // The one cache of the process, created on first use.
  static TimedPointsCache& shared();

  TimedPointsCache() = default;
  TimedPointsCache(const TimedPointsCache&) = delete;
  TimedPointsCache& operator=(const TimedPointsCache&) = delete;

  SharedTimedPoints lookup(const TimedPointsKey& key) const;
  // Stores `points` under `key` (replacing a value another thread stored
  // meanwhile) and drops the oldest keys beyond the capacity.
  void insert(const TimedPointsKey& key, SharedTimedPoints points);
  // Keys held, oldest first; a diagnostic.
  std::vector<TimedPointsKey> keys() const;

 private:
  mutable Mutex lock_;
  std::vector<TimedPointsKey> order_ VELM_GUARDED_BY(lock_);
  std::vector<std::pair<TimedPointsKey, SharedTimedPoints>> values_ VELM_GUARDED_BY(lock_);
};

// The key for a package projected on `projection` (ignored unless its map
// rectangle has a positive width and height).
TimedPointsKey timedPointsKey(const VelmRoutePackageInput& package,
                              const MapBackground* projection, int maximumPointCount);

// The route's points with their route times, projected into plan coordinates
// and capped at `maximumPointCount`; computed without any cache.
TimedPoints computeTimedPoints(const VelmRoutePackageInput& package,
                               const MapBackground* projection, int maximumPointCount);

// The same through a cache (the process-wide one by default).
SharedTimedPoints timedPoints(const VelmRoutePackageInput& package, const MapBackground* projection,
                              int maximumPointCount, TimedPointsCache& cache = TimedPointsCache::shared());

// The interpolated position at route time `seconds`; absent without points.
std::optional<VelmRouteOverlayRenderPlan::Point> positionAtTime(std::span<const TimedPoint> points,
                                                                double seconds);

// Every point whose time is at most `seconds`, then the interpolated position
// unless it equals the last point taken.
std::vector<VelmRouteOverlayRenderPlan::Point> visiblePointsAtTime(std::span<const TimedPoint> points,
                                                                   double seconds);

// The map for a moment of the route: the first entry whose closed interval
// holds it, else the entry whose start is nearest (an entry without a start
// counting as starting at routeStartedAt; the earlier entry wins ties). Null
// for an empty list.
const MapBackground* selectMapBackgroundMetadata(std::span<const MapBackground> entries,
                                                 Date routeStartedAt, double seconds);

// The plan of one frame. `seconds` is already clamped to the route's duration.
// Calls the package's segment store (which may decode a segment) and the
// timed-points cache, one after the other, never holding both locks.
VelmRouteOverlayRenderPlan makeRenderPlan(const PreparedPackage& package, double seconds,
                                          const RenderPlanOptions& options,
                                          TimedPointsCache& cache = TimedPointsCache::shared());

}  // namespace velm
