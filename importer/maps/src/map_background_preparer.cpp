/*
 * Turns a route into PNG map backgrounds, each with the map rectangle its image covers, either one
 * for the whole route or one for each overlapping run of points. Points are framed in a rectangle,
 * drawn by the snapshot service, encoded, and the covered rectangle is then measured back from the
 * snapshot's own projection. This happens once for light and once for dark, and the pair is
 * accepted only if both agree. A preparation scope of the service stays open around all snapshots
 * of one request. Errors are returned as values; a stop request ends the work as a cancellation,
 * and segments are retried after other failures.
 */
#include "velm/maps/map_background_preparer.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <utility>

namespace velm {

using maps::Coordinate;
using maps::ImagePoint;
using maps::MapAppearance;
using maps::MapPoint;
using maps::MapRect;
using maps::MapSnapshotOptions;

using PreparationError = MapBackgroundPreparer::PreparationError;

namespace {

// Has no default branch, so a compiler can warn about a case without a text; a value outside the
// enumeration gives an empty text.
std::string preparationErrorText(PreparationError::Case kind) {
  switch (kind) {
    case PreparationError::Case::emptyRoute:
      return "Load a route before preparing a map background.";
    case PreparationError::Case::snapshotUnavailable:
      return "MapKit did not return a map image. Route-only export is still available.";
    case PreparationError::Case::imageEncodingFailed:
      return "The prepared map could not be encoded as a PNG. Route-only export is still available.";
    case PreparationError::Case::invalidProjection:
      return "MapKit returned an unusable map projection. Prepare the map again.";
  }
  return {};
}

}  // namespace

PreparationError::PreparationError(Case kind) : CaseError(kind, preparationErrorText(kind)) {}

namespace {

Error failure(PreparationError::Case kind) { return PreparationError(kind); }

bool finite(double value) { return std::isfinite(value); }

Coordinate coordinateOf(const RoutePreview::RoutePoint& point) {
  return {point.packagePoint.latitude, point.packagePoint.longitude};
}

}  // namespace

// Succeeds only after the full delay. The mutex and condition variable are local and nobody
// notifies them, so the wait ends by time or by the stop token.
Expected<void> sleepUnlessStopped(double seconds, std::stop_token stop) {
  if (stop.stop_requested()) return Unexpected(maps::cancellationError());
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  auto until = std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(seconds));
  // Returns early only when a stop is requested.
  wake.wait_until(lock, stop, until, [] { return false; });
  // The wait returns false both on timeout and on a stop, so the token has to be asked again.
  if (stop.stop_requested()) return Unexpected(maps::cancellationError());
  return {};
}

MapBackgroundPreparer::MapBackgroundPreparer(std::shared_ptr<maps::MapSnapshotService> service,
                                             Options options)
    : service_(std::move(service)), options_(std::move(options)) {
  // Retries call the sleeper without testing it, so it must never be empty.
  if (!options_.sleeper) options_.sleeper = sleepUnlessStopped;
}

// Frames the points with a margin: the bounds grow by a quarter about their centre and are at
// least 1000 map points each way. A width of 4000 becomes 5000, 500 more on each side; a width of
// 400 would become 500 and is raised to 1000.
MapRect MapBackgroundPreparer::routeMapRect(const maps::MapSnapshotService& service,
                                            const std::vector<RoutePreview::RoutePoint>& points) {
  MapRect bounds = MapRect::null();
  for (const auto& point : points) {
    MapPoint p = service.mapPoint(coordinateOf(point));
    bounds = maps::unionRect(bounds, MapRect{p.x, p.y, 1, 1});
  }
  // Without points the bounds are still the null rectangle, which has no usable centre.
  if (bounds.isNull()) bounds = MapRect{0, 0, 0, 0};
  double width = std::max(1000.0, 1.25 * bounds.width);
  double height = std::max(1000.0, 1.25 * bounds.height);
  return MapRect{bounds.midX() - width / 2, bounds.midY() - height / 2, width, height};
}

// Splits `count` points into runs with inclusive ends, neighbours sharing kSegmentOverlap points.
// If the maximum were 100 and the overlap 10, 250 points would give 0-99, 90-189 and 180-249. The
// overlap must be smaller than the maximum, or `start` would not advance.
std::vector<RoutePointIndexRange> MapBackgroundPreparer::segmentRanges(std::int64_t count) {
  std::vector<RoutePointIndexRange> ranges;
  if (count <= 0) return ranges;
  if (count <= kMaximumSegmentPoints) {
    ranges.push_back({0, count - 1});
    return ranges;
  }
  std::int64_t start = 0;
  while (true) {
    std::int64_t end = std::min(count, start + kMaximumSegmentPoints);
    ranges.push_back({start, end - 1});
    // Stops at the run that reaches the last point. Going on would set `start` to count -
    // kSegmentOverlap again and again and never end.
    if (start + kMaximumSegmentPoints >= count) break;
    start = end - kSegmentOverlap;
  }
  return ranges;
}

// Pixel sizes and scale must be equal; the rectangles may differ by a thousandth of a pixel. For
// 2560 pixels across 5120 map points, a pixel is 2 map points and the tolerance 0.002. The smaller
// of the two axes decides.
bool MapBackgroundPreparer::metadataMatches(const MapBackground& light, const MapBackground& dark) {
  if (light.pixelWidth != dark.pixelWidth || light.pixelHeight != dark.pixelHeight ||
      light.scale != dark.scale) {
    return false;
  }
  double perPixelX = light.mapRectWidth / static_cast<double>(std::max<std::int64_t>(light.pixelWidth, 1));
  double perPixelY = light.mapRectHeight / static_cast<double>(std::max<std::int64_t>(light.pixelHeight, 1));
  double tolerance = 0.001 * std::min(perPixelX, perPixelY);
  auto close = [&](double a, double b) { return std::fabs(a - b) <= tolerance; };
  return close(light.mapRectOriginX, dark.mapRectOriginX) &&
         close(light.mapRectOriginY, dark.mapRectOriginY) &&
         close(light.mapRectWidth, dark.mapRectWidth) &&
         close(light.mapRectHeight, dark.mapRectHeight);
}

// Drops the last four characters unseen, so the name is expected to end in ".png":
// "map-background-001.png" gives "map-background-001-dark.png".
std::string MapBackgroundPreparer::darkFilename(const std::string& filename) {
  std::size_t keep = filename.size() >= 4 ? filename.size() - 4 : 0;
  return filename.substr(0, keep) + "-dark.png";
}

// `k` counts from 1. Three digits are a minimum: 7 gives 007 and 1000 stays 1000. The buffer has
// room for the longest 64-bit number.
std::string MapBackgroundPreparer::segmentFilename(std::size_t k) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "map-background-%03zu.png", k);
  return buffer;
}

// Draws one image in one appearance. `range` is only recorded in the metadata; the caller has
// already cut `points` down to it.
Expected<PreparedMapBackground> MapBackgroundPreparer::prepareSnapshot(
    const std::vector<RoutePreview::RoutePoint>& points, const std::string& filename,
    std::optional<RoutePointIndexRange> range, MapAppearance appearance) const {
  if (points.empty()) return Unexpected(failure(PreparationError::Case::emptyRoute));
  if (options_.stop.stop_requested()) return Unexpected(maps::cancellationError());

  MapSnapshotOptions request;
  request.mapRect = routeMapRect(*service_, points);
  request.pointWidth = kImagePointWidth;
  request.pointHeight = kImagePointHeight;
  request.appearance = appearance;

  auto rendered = service_->snapshot(request, options_.stop);
  if (!rendered) return Unexpected(std::move(rendered).error());
  // The service can succeed and still have no image, which is a different case from the error
  // passed on above.
  if (!rendered->has_value()) return Unexpected(failure(PreparationError::Case::snapshotUnavailable));
  const maps::MapSnapshot& snapshot = **rendered;

  auto png = maps::encodePng(snapshot.image);
  if (!png) return Unexpected(failure(PreparationError::Case::imageEncodingFailed));

  // The rectangle the image shows, measured through the snapshot's own
  // conversion at a quarter and three quarters of the requested rectangle.
  const MapRect& asked = request.mapRect;
  MapPoint a{asked.x + 0.25 * asked.width, asked.y + 0.25 * asked.height};
  MapPoint b{asked.x + 0.75 * asked.width, asked.y + 0.75 * asked.height};
  if (!snapshot.pointForCoordinate) return Unexpected(failure(PreparationError::Case::invalidProjection));
  ImagePoint pA = snapshot.pointForCoordinate(service_->coordinate(a));
  ImagePoint pB = snapshot.pointForCoordinate(service_->coordinate(b));
  double iw = snapshot.pointWidth;
  double ih = snapshot.pointHeight;
  double dx = pB.x - pA.x;
  double dy = pB.y - pA.y;
  double halfWidth = 0.5 * asked.width;
  double halfHeight = 0.5 * asked.height;
  // East must lie to the right, so dx has to be positive, while dy may have either sign because an
  // image's y axis may point up or down. Zero would break the divisions below.
  bool usable = finite(iw) && finite(ih) && finite(pA.x) && finite(pA.y) && iw > 0 && ih > 0 &&
                finite(dx) && dx > 0 && finite(dy) && dy != 0 && finite(halfWidth) &&
                halfWidth > 0 && finite(halfHeight) && halfHeight > 0;
  if (!usable) return Unexpected(failure(PreparationError::Case::invalidProjection));
  // Map points per image point. Say 1000 map points were asked for, the image is 1280 wide and the
  // two probes land at 480 and 800: sx is 500 / 320 = 1.5625, the image covers 2000 map points,
  // and its left edge is 480 x 1.5625 = 750 left of `a`, 500 outside the request.
  double sx = halfWidth / dx;
  double sy = halfHeight / std::fabs(dy);
  // The distance of `a` from the top edge. With y pointing up, a height of 720 and pA.y at 540
  // give 180.
  double yA = dy > 0 ? pA.y : ih - pA.y;
  MapRect covered{a.x - pA.x * sx, a.y - yA * sy, iw * sx, ih * sy};
  // Finite factors can still overflow when multiplied, so the result is checked as well.
  if (!finite(covered.x) || !finite(covered.y) || !finite(covered.width) ||
      !finite(covered.height) || !(covered.width > 0) || !(covered.height > 0)) {
    return Unexpected(failure(PreparationError::Case::invalidProjection));
  }

  PreparedMapBackground result;
  MapBackground& metadata = result.metadata;
  metadata.filename = filename;
  metadata.pixelWidth = snapshot.image.width;
  metadata.pixelHeight = snapshot.image.height;
  metadata.scale = static_cast<double>(snapshot.image.width) / kImagePointWidth;
  metadata.mapRectOriginX = covered.x;
  metadata.mapRectOriginY = covered.y;
  metadata.mapRectWidth = covered.width;
  metadata.mapRectHeight = covered.height;
  if (range) {
    metadata.firstRoutePointIndex = range->first;
    metadata.lastRoutePointIndex = range->last;
  }
  // Taken from the first and last point in list order; the times themselves are not compared.
  metadata.startTimestamp = points.front().packagePoint.timestamp;
  metadata.endTimestamp = points.back().packagePoint.timestamp;
  result.imageData = std::move(*png);
  return result;
}

// Returns the light result with the dark image and file name added. Light is drawn first, so a
// service that derives dark maps from light tiles can reuse its work.
Expected<PreparedMapBackground> MapBackgroundPreparer::prepareLightDarkPair(
    const std::vector<RoutePreview::RoutePoint>& points, const std::string& filename,
    std::optional<RoutePointIndexRange> range) const {
  VELM_TRY(PreparedMapBackground light, prepareSnapshot(points, filename, range, MapAppearance::light));
  std::string darkName = darkFilename(filename);
  VELM_TRY(PreparedMapBackground dark, prepareSnapshot(points, darkName, range, MapAppearance::dark));
  // Only the light rectangle is kept for both images, so a dark image covering another area would
  // put the route in the wrong place.
  if (!metadataMatches(light.metadata, dark.metadata)) {
    return Unexpected(failure(PreparationError::Case::invalidProjection));
  }
  light.metadata.darkFilename = darkName;
  light.darkImageData = std::move(dark.imageData);
  return light;
}

Expected<PreparedMapBackground> MapBackgroundPreparer::mapBackground(const RoutePreview& preview) const {
  if (preview.routePoints.empty()) return Unexpected(failure(PreparationError::Case::emptyRoute));
  // Has to be a named variable: it keeps the preparation open until both images are drawn, where a
  // temporary would end it at once.
  auto scope = service_->beginPreparation();
  return prepareLightDarkPair(preview.routePoints, "map-background.png", std::nullopt);
}

// All or nothing: when one segment finally fails, those already prepared are dropped. An empty
// route gives an empty list here, while mapBackground reports it as an error.
Expected<std::vector<PreparedMapBackground>> MapBackgroundPreparer::mapSegments(
    const RoutePreview& preview) const {
  const auto& points = preview.routePoints;
  std::vector<RoutePointIndexRange> ranges = segmentRanges(static_cast<std::int64_t>(points.size()));
  std::vector<PreparedMapBackground> prepared;
  if (ranges.empty()) return prepared;
  // Spans all segments, so tiles shared by neighbouring segments can be reused.
  auto scope = service_->beginPreparation();
  prepared.reserve(ranges.size());
  for (std::size_t k = 1; k <= ranges.size(); ++k) {
    const RoutePointIndexRange& range = ranges[k - 1];
    // Called before the work on a segment, counting from 1, and not repeated for retries.
    if (options_.progress) options_.progress(k, ranges.size());
    // `last` is inclusive, hence the + 1 for the end iterator.
    std::vector<RoutePreview::RoutePoint> framed(points.begin() + range.first,
                                                 points.begin() + range.last + 1);
    std::string filename = segmentFilename(k);
    // Each attempt draws light and dark anew, even if only the dark half failed.
    for (int attempt = 1;; ++attempt) {
      auto pair = prepareLightDarkPair(framed, filename, range);
      if (pair) {
        prepared.push_back(std::move(*pair));
        break;
      }
      Error error = std::move(pair).error();
      auto preparationError = PreparationError::from(error);
      // Cancellation and an empty route end the loop at once, since another attempt could not
      // change them.
      bool final = attempt >= kSegmentAttempts || maps::isCancellation(error) ||
                   (preparationError && preparationError->kind() == PreparationError::Case::emptyRoute);
      if (final) return Unexpected(std::move(error));
      // Half a second after the first failure, a full second after later ones. A stop during the
      // wait comes back as the sleeper's error and ends the whole call.
      double wait = attempt == 1 ? 0.5 : 1.0;
      VELM_TRY_VOID(options_.sleeper(wait, options_.stop));
    }
  }
  return prepared;
}

// Runs on the caller's thread and calls `completion` before returning; an empty completion is
// allowed.
void MapBackgroundPreparer::prepareMapBackground(const RoutePreview& preview, SingleCompletion completion) {
  auto result = mapBackground(preview);
  if (completion) completion(std::move(result));
}

void MapBackgroundPreparer::prepareMapSegments(const RoutePreview& preview, SegmentsCompletion completion) {
  auto result = mapSegments(preview);
  if (completion) completion(std::move(result));
}

// Ignores the preview and reports the stored error immediately. `completion` is called without a
// test, so it must be set.
void UnavailableMapBackgroundPreparer::prepareMapBackground(const RoutePreview&, SingleCompletion completion) {
  completion(Unexpected(error_));
}

void UnavailableMapBackgroundPreparer::prepareMapSegments(const RoutePreview&, SegmentsCompletion completion) {
  completion(Unexpected(error_));
}

}  // namespace velm
