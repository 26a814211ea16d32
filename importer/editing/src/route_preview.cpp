/*
 * Turns a loaded package into an editable list of points, and the edited list back into a package
 * to write. Edits touch only routePoints; originalPoints and originalPackage stay as loaded and
 * feed restore and the export. Both exports take everything but the points from
 * exportedPackageWithoutPoints, which works out times and length in the order of routePoints. Only
 * the exported points are put in time order, by sorting copies in exportPackage or by listing
 * positions in exportRoute, and the two must agree on that order.
 */
#include "velm/editing/route_preview.h"

#include <GeographicLib/Geodesic.hpp>

#include <algorithm>
#include <utility>

namespace velm {

RoutePreview RoutePreview::create(VelmRoutePackage package, std::string sourceDescription) {
  RoutePreview preview;
  preview.id = package.manifest.packageIdentifier;
  preview.title = package.manifest.title;
  preview.sourceDescription = std::move(sourceDescription);
  std::vector<RoutePoint> points;
  points.reserve(package.routePoints.size());
  std::int64_t index = 0;
  // Ids are drawn anew on each call, so an id from one preview finds nothing in another made from
  // the same package. The source index is the position in the loaded list and stays with a point
  // when others are removed.
  for (const auto& point : package.routePoints) {
    points.push_back(RoutePoint{Uuid::random(), index++, point});
  }
  preview.originalPoints = std::move(points);
  preview.routePoints = preview.originalPoints;
  // Moved only now, after the id, the title and the points have been copied out of it.
  preview.originalPackage = std::move(package);
  return preview;
}

std::optional<RoutePreview::RoutePoint> RoutePreview::findRoutePoint(std::optional<Uuid> pointID) const {
  if (!pointID) return std::nullopt;
  auto found = std::find_if(routePoints.begin(), routePoints.end(),
                            [&](const RoutePoint& point) { return point.id == *pointID; });
  if (found == routePoints.end()) return std::nullopt;
  return *found;
}

std::optional<RoutePreview::RoutePoint> RoutePreview::removeRoutePoint(Uuid pointID) {
  if (routePoints.size() < 2) return std::nullopt;
  auto found = std::find_if(routePoints.begin(), routePoints.end(),
                            [&](const RoutePoint& point) { return point.id == pointID; });
  if (found == routePoints.end()) return std::nullopt;
  // Copied before the erase, after which the iterator no longer refers to this point.
  RoutePoint removed = *found;
  routePoints.erase(found);
  return removed;
}

void RoutePreview::restore() { routePoints = originalPoints; }

// Adds up the legs between neighbours in list order, whatever their times; altitude plays no part.
// With fewer than two points there is no leg and the length is 0.
double RoutePreview::routeDistanceMeters() const {
  if (routePoints.size() < 2) return 0;
  const GeographicLib::Geodesic& earth = GeographicLib::Geodesic::WGS84();
  double total = 0;
  for (std::size_t i = 1; i < routePoints.size(); ++i) {
    const velm::RoutePoint& a = routePoints[i - 1].packagePoint;
    const velm::RoutePoint& b = routePoints[i].packagePoint;
    double meters = 0;
    // Takes degrees and writes metres to the last argument; the returned arc length is not needed.
    earth.Inverse(a.latitude, a.longitude, b.latitude, b.longitude, meters);
    total += meters;
  }
  return total;
}

Date RoutePreview::routeStartedAt() const {
  return routePoints.empty() ? originalPackage.manifest.routeStartedAt : routePoints.front().packagePoint.timestamp;
}

namespace {

// Strict, as the standard sorts require: of two points with equal times neither is earlier, so a
// stable sort keeps their list order.
bool earlier(const velm::RoutePoint& a, const velm::RoutePoint& b) { return a.timestamp < b.timestamp; }

}  // namespace

// The exported package but for its routePoints, which are left empty.
VelmRoutePackage RoutePreview::exportedPackageWithoutPoints(
    const std::optional<VideoReference>& video,
    const std::optional<PreparedMapBackground>& mapBackground,
    const std::vector<PreparedMapBackground>& mapSegments) const {
  VelmRoutePackage package;
  Manifest& manifest = package.manifest;
  // Starting from the loaded manifest lets the fields not set below, such as the mode and the
  // description, pass through.
  manifest = originalPackage.manifest;

  manifest.schemaVersion = kCurrentSchemaVersion;
  manifest.routePointCount = static_cast<std::int64_t>(routePoints.size());
  manifest.routeStartedAt = routeStartedAt();
  // With no points the loaded end stays, matching the loaded start that routeStartedAt falls back
  // to.
  if (!routePoints.empty()) manifest.routeEndedAt = routePoints.back().packagePoint.timestamp;
  // First and last are meant in list order, so times 1800, 600, 0 give a difference of -1800,
  // which is held at 0.
  manifest.durationSeconds = std::max(0.0, secondsBetween(manifest.routeStartedAt, manifest.routeEndedAt));
  manifest.distanceMeters = routeDistanceMeters();

  if (video) {
    // A newly paired video replaces the in-app and library videos the route
    // came with; external camera references are kept.
    std::erase_if(manifest.videoReferences, [](const VideoReference& reference) {
      return reference.kind == kindName(VideoReference::Kind::localVideo) ||
             reference.kind == kindName(VideoReference::Kind::photosAsset);
    });
    // Added after the removal above, since the new video can itself be of a removed kind. It is
    // last, so its index is the count less one: in-app, camera, library become camera, picked,
    // with index 1.
    manifest.videoReferences.push_back(*video);
    manifest.primaryVideoReferenceIndex = static_cast<std::int64_t>(manifest.videoReferences.size()) - 1;
  } else {
    const auto count = static_cast<std::int64_t>(manifest.videoReferences.size());
    // A lone reference becomes the primary whatever was loaded. Otherwise an index outside the
    // list is dropped: of two references, 1 stays but 5 and -1 go, and with no references even 0
    // goes.
    if (count == 1) {
      manifest.primaryVideoReferenceIndex = 0;
    } else if (manifest.primaryVideoReferenceIndex &&
               (*manifest.primaryVideoReferenceIndex < 0 || *manifest.primaryVideoReferenceIndex >= count)) {
      manifest.primaryVideoReferenceIndex.reset();
    }
  }

  // Loaded maps are cleared even when no new one is given, because their image bytes are not
  // copied into this package either.
  manifest.mapBackground.reset();
  if (mapBackground) manifest.mapBackground = mapBackground->metadata;
  manifest.mapBackgrounds.reset();
  if (!mapSegments.empty()) {
    std::vector<MapBackground> segments;
    segments.reserve(mapSegments.size());
    for (const auto& segment : mapSegments) segments.push_back(segment.metadata);
    manifest.mapBackgrounds = std::move(segments);
  }

  package.sourceGPX = originalPackage.sourceGPX;
  package.sourceRecording = originalPackage.sourceRecording;
  // The single map's Light image is stored here and again under its file name below; segment
  // images are stored by file name only.
  if (mapBackground) package.mapBackgroundData = mapBackground->imageData;

  // The first entry for a file name wins: try_emplace keeps an existing key.
  auto addImages = [&](const PreparedMapBackground& prepared) {
    package.mapBackgroundDataByFilename.try_emplace(prepared.metadata.filename, prepared.imageData);
    if (prepared.metadata.darkFilename && prepared.darkImageData) {
      package.mapBackgroundDataByFilename.try_emplace(*prepared.metadata.darkFilename, *prepared.darkImageData);
    }
  };
  // The single map goes first, so its image wins over a segment's of the same name.
  if (mapBackground) addImages(*mapBackground);
  for (const auto& segment : mapSegments) addImages(segment);
  return package;
}

VelmRoutePackage RoutePreview::exportPackage(
    const std::optional<VideoReference>& video,
    const std::optional<PreparedMapBackground>& mapBackground,
    const std::vector<PreparedMapBackground>& mapSegments) const {
  VelmRoutePackage package = exportedPackageWithoutPoints(video, mapBackground, mapSegments);
  std::vector<velm::RoutePoint> points;
  points.reserve(routePoints.size());
  for (const auto& point : routePoints) points.push_back(point.packagePoint);
  package.routePoints = sortedByTimestamp(std::move(points));
  return package;
}

ExportedRoute RoutePreview::exportRoute(const std::optional<VideoReference>& video,
                                       const std::optional<PreparedMapBackground>& mapBackground,
                                       const std::vector<PreparedMapBackground>& mapSegments) const {
  // The list is shared, so a later removal in the preview gives the preview a new list and leaves
  // this export as it is.
  ExportedRoute exported{exportedPackageWithoutPoints(video, mapBackground, mapSegments), routePoints, {}};
  const std::vector<RoutePoint>& points = routePoints;
  // In the order of sortedByTimestamp, which exportPackage applies: a stable
  // sort by time. Routes are nearly always in order already, and then no
  // order is kept at all.
  const bool inOrder = std::is_sorted(points.begin(), points.end(), [](const RoutePoint& a, const RoutePoint& b) {
    return earlier(a.packagePoint, b.packagePoint);
  });
  // Positions are sorted instead of the points: times 20, 10, 10, 0 give 3, 1, 2, 0, with the
  // equal pair in its old order.
  if (!inOrder) {
    exported.order.resize(points.size());
    for (std::size_t i = 0; i < exported.order.size(); ++i) exported.order[i] = i;
    std::stable_sort(exported.order.begin(), exported.order.end(), [&points](std::size_t a, std::size_t b) {
      return earlier(points[a].packagePoint, points[b].packagePoint);
    });
  }
  return exported;
}

// Hands out references into the shared list. With the order 3, 1, 2, 0, item 0 is routePoints[3].
RoutePointSequence ExportedRoute::points() const {
  return {routePoints.size(), [this](std::size_t i) -> const velm::RoutePoint& {
            return routePoints[order.empty() ? i : order[i]].packagePoint;
          }};
}

}  // namespace velm
