/*
 * Turns one walk recording, whose points must already be loaded, into an in-memory route package:
 * a time-ordered copy of the points and the manifest that describes them. The points are copied
 * and sorted first, then the video references are collected, and the plain manifest fields follow,
 * with the point count read from the copied list. The recording is only read, and no error is
 * reported from here.
 */
#include "velm/store/route_conversion.h"

#include <algorithm>
#include <utility>

#include "velm/package/text_limits.h"

namespace velm {

VelmRoutePackage makeRoutePackage(const WalkRecording& recording) {
  VelmRoutePackage package;
  Manifest& manifest = package.manifest;

  std::vector<RoutePoint>& points = package.routePoints;
  points.reserve(recording.storedPoints.size());
  for (const LocationPoint& point : recording.storedPoints) {
    points.push_back(RoutePoint{point.timestamp, point.latitude, point.longitude, point.altitude,
                                point.horizontalAccuracy, point.speed});
  }
  // The recording keeps its points in store order, which need not follow time. A stable sort lets
  // points with equal timestamps keep that order: times 3, 1, 1 become 1, 1, 3 with the two 1s
  // unswapped.
  std::stable_sort(points.begin(), points.end(),
                   [](const RoutePoint& a, const RoutePoint& b) { return a.timestamp < b.timestamp; });

  const Date routeStartedAt = recording.effectiveRouteStartedAt();
  if (recording.hasInAppVideo()) {
    VideoReference inApp;
    inApp.kind = std::string(kindName(VideoReference::Kind::localVideo));
    inApp.displayName = std::string(kInAppVideoDisplayName);
    manifest.videoReferences.push_back(std::move(inApp));
  }
  // An empty reference text counts as no external video, just like an absent one.
  const bool hasExternal = recording.externalVideoReference && !recording.externalVideoReference->empty();
  if (hasExternal) {
    VideoReference external;
    external.kind = std::string(kindName(VideoReference::Kind::externalCamera));
    external.displayName = *recording.externalVideoReference;
    external.sourceIdentifier = *recording.externalVideoReference;
    external.startsAt = recording.externalVideoStartedAt;
    if (recording.externalVideoStartedAt) {
      // Measured from the same effective start that is written to the manifest below, so the
      // offset and routeStartedAt agree even when the start was derived from the points.
      external.offsetSeconds = secondsBetween(routeStartedAt, *recording.externalVideoStartedAt);
    }
    manifest.videoReferences.push_back(std::move(external));
  }
  // The external video was appended last, so its index is 1 beside an in-app video and 0 alone.
  // With no video at all the index is left as it was.
  if (hasExternal) {
    manifest.primaryVideoReferenceIndex = static_cast<std::int64_t>(manifest.videoReferences.size()) - 1;
  } else if (manifest.videoReferences.size() == 1) {
    manifest.primaryVideoReferenceIndex = 0;
  }

  manifest.schemaVersion = kCurrentSchemaVersion;
  manifest.packageIdentifier = recording.id;
  manifest.title = std::string(utf8Prefix(recording.displayTitle(), kMaximumTitleBytes));
  if (!recording.walkDescription.empty()) manifest.walkDescription = recording.walkDescription;
  manifest.createdAt = recording.createdAt;
  manifest.durationSeconds = recording.duration;
  manifest.distanceMeters = recording.distanceMeters;
  manifest.mode = std::string(recordingModeName(recording.mode));
  manifest.recordingSource = std::string(walkRecordingSourceName(recording.resolvedRecordingSource()));
  manifest.captureDeviceName = recording.captureDeviceName;
  manifest.routeStartedAt = routeStartedAt;
  manifest.routeEndedAt = recording.effectiveRouteEndedAt();
  manifest.routePointCount = static_cast<std::int64_t>(points.size());
  manifest.routePointsFile = std::string(kRoutePointsFileName);
  manifest.createdBy = std::string(kCreatedBy);
  return package;
}

}  // namespace velm
