/*
 * Turns a route package and a moment in seconds into a plan for drawing the route. The map is
 * chosen first, because its rectangle decides how the route's coordinates are scaled and is part
 * of the cache key. The scaled and timed points then come from a cache shared between threads, or
 * are computed and stored there. From that one list follow the visible part of the route, the
 * interpolated current position and the markers, so they share one coordinate space.
 */
#include "velm/render/plan_builder.h"

#include <algorithm>
#include <cmath>

namespace velm {

namespace {

using Point = VelmRouteOverlayRenderPlan::Point;

constexpr double kPi = 3.141592653589793;
// Web Mercator's square world ends at this latitude: y reaches 0 in the north and the full world
// size in the south. Towards the poles the logarithm below would grow without bound.
constexpr double kMaximumLatitude = 85.05112878;
constexpr double kMaximumLatitudeAngle = 1.484422229748708;
// Route times beyond about 31 years are taken as that far: the date
// arithmetic of the map choice then stays inside its range.
constexpr double kRouteTimeLimit = 1e9;

// The sizes are divisors later, so a rectangle without a positive width and height counts as no
// map. Key and computation both use this test and must keep agreeing.
bool projectsOn(const MapBackground* metadata) {
  return metadata != nullptr && metadata->mapRectWidth > 0 && metadata->mapRectHeight > 0;
}

}  // namespace

// Web Mercator projection with x growing eastwards and y southwards. Latitude 0, longitude 0 gives
// half of kMapPointWorldSize on both axes. Latitude is clamped, longitude is not.
MapPoint mapPoint(double latitude, double longitude) {
  const double x = (longitude + 180) / 360 * kMapPointWorldSize;
  const double angle = latitude >= kMaximumLatitude ? kMaximumLatitudeAngle
                                                    : std::max(latitude, -kMaximumLatitude) * kPi / 180;
  const double y = (1 - std::log(std::tan(angle) + 1 / std::cos(angle)) / kPi) * 0.5 * kMapPointWorldSize;
  return {x, y};
}

TimedPointsCache& TimedPointsCache::shared() {
  static TimedPointsCache cache;
  return cache;
}

// Null means a miss. A hit leaves the order alone, so eviction goes by age of insertion, not by
// use. The returned pointer keeps its list alive even after the entry is evicted.
SharedTimedPoints TimedPointsCache::lookup(const TimedPointsKey& key) const {
  const MutexLock held(lock_);
  for (const auto& [stored, points] : values_) {
    if (stored == key) return points;
  }
  return nullptr;
}

// Both containers hold the same keys. A known key gets its new points but keeps its place in the
// order, so it is not evicted any later.
void TimedPointsCache::insert(const TimedPointsKey& key, SharedTimedPoints points) {
  const MutexLock held(lock_);
  const auto found = std::find_if(values_.begin(), values_.end(),
                                  [&](const auto& entry) { return entry.first == key; });
  if (found != values_.end()) {
    found->second = std::move(points);
  } else {
    order_.push_back(key);
    values_.emplace_back(key, std::move(points));
  }
  while (order_.size() > kCapacity) {
    // A copy, because the erase on the next line would invalidate a reference that the lambda
    // still needs.
    const TimedPointsKey oldest = order_.front();
    order_.erase(order_.begin());
    std::erase_if(values_, [&](const auto& entry) { return entry.first == oldest; });
  }
}

std::vector<TimedPointsKey> TimedPointsCache::keys() const {
  const MutexLock held(lock_);
  return order_;
}

TimedPointsKey timedPointsKey(const VelmRoutePackageInput& package,
                              const MapBackground* projection, int maximumPointCount) {
  TimedPointsKey key;
  key.packageIdentifier = package.manifest.packageIdentifier;
  key.pointCount = static_cast<std::int64_t>(package.routePoints.size());
  key.routeFingerprint = package.routeFingerprint;
  // Without a usable rectangle the field keeps its default, so a null map and one of zero size
  // share an entry.
  if (projectsOn(projection)) {
    key.projection = std::array<double, 4>{projection->mapRectOriginX, projection->mapRectOriginY,
                                           projection->mapRectWidth, projection->mapRectHeight};
  }
  key.maximumPointCount = maximumPointCount;
  return key;
}

TimedPoints computeTimedPoints(const VelmRoutePackageInput& package,
                               const MapBackground* projection, int maximumPointCount) {
  const auto& source = package.routePoints;
  TimedPoints points;
  // Also guards the read of mapPoints[0] below.
  if (source.empty()) return points;

  std::vector<MapPoint> mapPoints;
  mapPoints.reserve(source.size());
  for (const RoutePoint& p : source) mapPoints.push_back(mapPoint(p.latitude, p.longitude));

  points.reserve(source.size());
  const Date start = package.manifest.routeStartedAt;
  // Points stamped before the start count as 0 seconds, as does a NaN difference, so the times are
  // never negative.
  const auto secondsOf = [&](const RoutePoint& p) {
    const double seconds = secondsBetween(start, p.timestamp);
    return std::isnan(seconds) ? 0.0 : std::max(0.0, seconds);
  };
  // Fractions of the map's rectangle: with origin 100 and width 400, x = 200 becomes 0.25. Points
  // outside the map fall outside 0 to 1 and are kept.
  if (projectsOn(projection)) {
    for (std::size_t i = 0; i < source.size(); ++i) {
      const MapPoint m = mapPoints[i];
      points.push_back({secondsOf(source[i]),
                        {(m.x - projection->mapRectOriginX) / projection->mapRectWidth,
                         (m.y - projection->mapRectOriginY) / projection->mapRectHeight}});
    }
  } else {
    double minX = mapPoints[0].x;
    double maxX = minX;
    double minY = mapPoints[0].y;
    double maxY = minY;
    for (const MapPoint& m : mapPoints) {
      minX = std::min(minX, m.x);
      maxX = std::max(maxX, m.x);
      minY = std::min(minY, m.y);
      maxY = std::max(maxY, m.y);
    }
    // The longer side scales both axes, which keeps the route's proportions and centres the
    // shorter one. A route 200 wide and 100 high spans 0 to 1 in x and 0.25 to 0.75 in y.
    const double span = std::max(maxX - minX, maxY - minY);
    const double centerX = (minX + maxX) / 2;
    const double centerY = (minY + maxY) / 2;
    for (std::size_t i = 0; i < source.size(); ++i) {
      const MapPoint m = mapPoints[i];
      // With no extent, as for a single point, there is nothing to divide by and the point goes to
      // the centre.
      const Point p = span > 0 ? Point{(m.x - centerX) / span + 0.5, (m.y - centerY) / span + 0.5}
                               : Point{0.5, 0.5};
      points.push_back({secondsOf(source[i]), p});
    }
  }

  const std::size_t n = points.size();
  // A maximum below 2 means no cap, since m - 1 is a divisor. The picks are evenly spread and
  // include both ends: 6 points capped to 3 give indexes 0, 2.5 rounded to 3, and 5.
  if (maximumPointCount >= 2 && static_cast<std::size_t>(maximumPointCount) < n) {
    const std::size_t m = static_cast<std::size_t>(maximumPointCount);
    TimedPoints capped;
    capped.reserve(m);
    for (std::size_t i = 0; i < m; ++i) {
      // i × (n − 1) first, then the quotient, halves away from zero.
      const double product = static_cast<double>(i) * static_cast<double>(n - 1);
      const auto index = static_cast<std::size_t>(std::round(product / static_cast<double>(m - 1)));
      capped.push_back(points[std::min(index, n - 1)]);
    }
    points = std::move(capped);
  }
  return points;
}

SharedTimedPoints timedPoints(const VelmRoutePackageInput& package, const MapBackground* projection,
                              int maximumPointCount, TimedPointsCache& cache) {
  const TimedPointsKey key = timedPointsKey(package, projection, maximumPointCount);
  if (SharedTimedPoints hit = cache.lookup(key)) return hit;
  // Computed without the lock: two threads may both compute one list; the
  // later insert wins, with the same content.
  auto computed = std::make_shared<const TimedPoints>(
      computeTimedPoints(package, projectsOn(projection) ? projection : nullptr, maximumPointCount));
  cache.insert(key, computed);
  return computed;
}

// Expects times in ascending order. Moments outside the list give its first or last point; halfway
// between points at 10 and 20 seconds, 15 gives the fraction 0.5.
std::optional<Point> positionAtTime(std::span<const TimedPoint> points, double seconds) {
  if (points.empty()) return std::nullopt;
  if (points.size() == 1) return points[0].point;
  if (seconds < points[0].seconds) return points[0].point;
  for (std::size_t i = 1; i < points.size(); ++i) {
    const TimedPoint& a = points[i - 1];
    const TimedPoint& b = points[i];
    // The strict comparison makes the last of several points with equal times count at that
    // moment, and the second test keeps a zero interval from being divided by.
    if (seconds < b.seconds && b.seconds - a.seconds > 0) {
      const double fraction = (seconds - a.seconds) / (b.seconds - a.seconds);
      return Point{a.point.x + fraction * (b.point.x - a.point.x),
                   a.point.y + fraction * (b.point.y - a.point.y)};
    }
  }
  return points.back().point;
}

std::vector<Point> visiblePointsAtTime(std::span<const TimedPoint> points, double seconds) {
  std::vector<Point> visible;
  if (points.empty()) return visible;
  visible.reserve(points.size() + 1);
  for (const TimedPoint& p : points) {
    if (p.seconds <= seconds) visible.push_back(p.point);
  }
  const std::optional<Point> position = positionAtTime(points, seconds);
  // The interpolated head of the line is added only when it differs from the last passed point.
  // For times 0, 10 and 20, moment 15 gives two points plus the one between, while moment 10 gives
  // just two. Before the first time the result is the first point alone.
  if (position && (visible.empty() || !(visible.back() == *position))) visible.push_back(*position);
  return visible;
}

namespace {

// The index of the map for a moment among `count` entries whose metadata
// `at(i)` gives; `count` when there are none.
template <class MetadataAt>
std::size_t selectMapIndex(std::size_t count, MetadataAt at, Date routeStartedAt, double seconds) {
  if (count == 0) return count;
  // NaN is handled first because clamp would let it through.
  const double clamped = std::isnan(seconds) ? 0.0 : std::clamp(seconds, -kRouteTimeLimit, kRouteTimeLimit);
  const Date target = addingSeconds(routeStartedAt, clamped);
  // Both ends are inclusive, and the first entry that covers the moment wins where several
  // overlap.
  for (std::size_t i = 0; i < count; ++i) {
    const MapBackground& entry = at(i);
    // An entry whose start lies after its end holds no moment.
    if (entry.startTimestamp && entry.endTimestamp && *entry.startTimestamp <= target &&
        target <= *entry.endTimestamp) {
      return i;
    }
  }
  // No entry covers the moment, so the nearest start decides and ends are ignored. With starts at
  // 0 and 100, moment 60 picks the second (40 against 60). On a tie the earlier entry stays.
  std::size_t best = 0;
  double bestDistance = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Date start = at(i).startTimestamp.value_or(routeStartedAt);
    const double distance = std::fabs(secondsBetween(target, start));
    if (i == 0 || distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace

// The result points into the caller's entries and is valid only as long as they are. It is null
// only when there are none.
const MapBackground* selectMapBackgroundMetadata(std::span<const MapBackground> entries,
                                                 Date routeStartedAt, double seconds) {
  const std::size_t index = selectMapIndex(
      entries.size(), [&](std::size_t i) -> const MapBackground& { return entries[i]; },
      routeStartedAt, seconds);
  return index < entries.size() ? &entries[index] : nullptr;
}

VelmRouteOverlayRenderPlan makeRenderPlan(const PreparedPackage& package, double seconds,
                                          const RenderPlanOptions& options, TimedPointsCache& cache) {
  const Date routeStartedAt = package.routePackage.manifest.routeStartedAt;

  // 1. The decoded map background of this moment.
  std::optional<DecodedMapBackground> chosen;
  // With a store, a background is requested only if the map is shown. Without one the choice is
  // made regardless, so the file name in step 6 can be set for a hidden map.
  if (package.segmentStore) {
    if (options.showsMapBackground) {
      const MapBackground* selected = selectMapBackgroundMetadata(
          package.segmentStore->usableMetadata(), routeStartedAt, seconds);
      if (selected) chosen = package.segmentStore->decodedBackground(*selected);
    }
  } else {
    const auto& held = package.mapBackgrounds;
    const std::size_t index = selectMapIndex(
        held.size(), [&](std::size_t i) -> const MapBackground& { return held[i].metadata; },
        routeStartedAt, seconds);
    if (index < held.size()) {
      // The first entry with that metadata (an equal one may come earlier).
      for (const auto& decoded : held) {
        if (decoded.metadata == held[index].metadata) {
          chosen = decoded;
          break;
        }
      }
    }
  }
  if (!chosen) chosen = package.singleMapBackground;

  // 2-3. Projection and timed points.
  const MapBackground* projection =
      options.showsMapBackground && chosen ? &chosen->metadata : nullptr;
  // The projection points into `chosen`, which must not be reassigned before this call returns.
  const SharedTimedPoints timed = timedPoints(package.routePackage, projection, kMaximumTimedPointCount, cache);
  if (!timed || timed->empty()) return VelmRouteOverlayRenderPlan::emptyPlan();

  // 4. Points and positions.
  VelmRouteOverlayRenderPlan plan;
  plan.routePoints.reserve(timed->size());
  for (const TimedPoint& p : *timed) plan.routePoints.push_back(p.point);
  plan.visibleRoutePoints = visiblePointsAtTime(*timed, seconds);
  if (options.showsCurrentPosition) plan.currentPosition = positionAtTime(*timed, seconds);
  if (options.showsMarkers) {
    // The cap keeps the first and last points, so these are the route's true ends.
    plan.startPosition = timed->front().point;
    plan.endPosition = timed->back().point;
  }
  plan.style = VelmRouteOverlayStyle::defaultStyle();
  plan.mapStyle = options.mapStyle;

  // 5. The image.
  if (options.showsMapBackground) {
    if (chosen) {
      plan.mapBackground = options.prefersDarkMap && chosen->darkBitmap ? chosen->darkBitmap : chosen->bitmap;
    } else {
      plan.mapBackground = package.mapBackground;
    }
  }

  // 6. Its file name, to fetch the image again at draw time.
  if (chosen) {
    const auto& metadata = chosen->metadata;
    // Must agree with the image picked in step 5: if dark is preferred but there is no dark
    // bitmap, the light name is used unless lightUsesDarkFallback is set.
    const bool dark = metadata.darkFilename &&
                      ((options.prefersDarkMap && chosen->darkBitmap) || chosen->lightUsesDarkFallback);
    plan.mapBackgroundFilename = dark ? *metadata.darkFilename : metadata.filename;
  }
  return plan;
}

}  // namespace velm
