/*
 * Checks how makeRoutePackage turns a stored walk recording into a route package: manifest fields,
 * time-ordered points and video references. The tests start from sample(), which returns a fresh
 * recording by value, so a test can change its copy without affecting the others. Expected values
 * are written out by hand, so a changed constant or fallback in the conversion shows up as a
 * mismatch.
 */
#include "velm/store/route_conversion.h"

#include <gtest/gtest.h>

namespace velm {
namespace {

// Dereferences the parse result unchecked, so the text must be a valid date. Fractions are allowed
// because the video table uses 09:00:17.5.
Date at(const char* text) { return *parseInternetDate(text, DateFraction::allowed); }

WalkRecording sample() {
  WalkRecording recording;
  recording.id = *Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
  recording.title = "Canal Loop";
  recording.createdAt = at("2024-05-01T09:00:00Z");
  recording.duration = 1800;
  recording.distanceMeters = 2450.5;
  recording.mode = RecordingMode::videoWalk;
  recording.walkDescription = "Along the water";
  recording.recordingSource = "appleWatch";
  recording.captureDeviceName = "Ada's Watch";
  // Stored latest first, so a conversion that merely copied the points would fail. The second
  // point lacks both optional values, which must stay absent, not become zero.
  recording.storedPoints = {
      {at("2024-05-01T09:00:10Z"), 52.51, 13.41, 35.0, 4, 1.2},
      {at("2024-05-01T09:00:05Z"), 52.50, 13.40, std::nullopt, 6, std::nullopt},
  };
  return recording;
}

TEST(MakeRoutePackage, ManifestFromTheRecording) {
  const VelmRoutePackage package = makeRoutePackage(sample());
  // Fields not assigned below keep their defaults, so the comparison also expects no video
  // references from a recording without video.
  Manifest expected;
  expected.schemaVersion = 3;
  expected.packageIdentifier = sample().id;
  expected.title = "Canal Loop";
  expected.walkDescription = "Along the water";
  expected.createdAt = at("2024-05-01T09:00:00Z");
  expected.durationSeconds = 1800;
  expected.distanceMeters = 2450.5;
  expected.mode = "videoWalk";
  expected.recordingSource = "appleWatch";
  expected.captureDeviceName = "Ada's Watch";
  // Start and end come from the earliest and latest points. The recording's own 09:00:00 plus 1800
  // s would give 09:30:00 as the end.
  expected.routeStartedAt = at("2024-05-01T09:00:05Z");
  expected.routeEndedAt = at("2024-05-01T09:00:10Z");
  expected.routePointCount = 2;
  expected.routePointsFile = "route-points.json";
  expected.createdBy = "Velm Walk";
  EXPECT_EQ(package.manifest, expected);
  const std::vector<RoutePoint> points = {
      {at("2024-05-01T09:00:05Z"), 52.50, 13.40, std::nullopt, 6, std::nullopt},
      {at("2024-05-01T09:00:10Z"), 52.51, 13.41, 35.0, 4, 1.2},
  };
  EXPECT_EQ(package.routePoints, points);
  EXPECT_FALSE(package.sourceGPX);
  EXPECT_FALSE(package.mapBackgroundData);
  EXPECT_TRUE(package.mapBackgroundDataByFilename.empty());
}

TEST(MakeRoutePackage, TitleDescriptionAndSourceFallbacks) {
  WalkRecording recording = sample();
  recording.title = "";
  // An empty description becomes an absent one, whereas an empty title gets a placeholder.
  recording.walkDescription = "";
  // Differs from the known "appleWatch" only in its first letter; matching is case-sensitive, so
  // it falls back to iPhone.
  recording.recordingSource = "AppleWatch";
  const Manifest manifest = makeRoutePackage(recording).manifest;
  EXPECT_EQ(manifest.title, "Untitled Walk");
  EXPECT_FALSE(manifest.walkDescription);
  EXPECT_EQ(manifest.recordingSource, "iPhone");
}

TEST(MakeRoutePackage, StableSortKeepsStoreOrderOfEqualTimes) {
  WalkRecording recording = sample();
  // Latitudes 1 to 5 label the store order. Points 2, 3 and 5 share 09:00:01 and must stay in that
  // order between 4 (09:00:00) and 1 (09:00:02), giving 4, 2, 3, 5, 1.
  recording.storedPoints = {{at("2024-05-01T09:00:02Z"), 1, 0}, {at("2024-05-01T09:00:01Z"), 2, 0},
                            {at("2024-05-01T09:00:01Z"), 3, 0}, {at("2024-05-01T09:00:00Z"), 4, 0},
                            {at("2024-05-01T09:00:01Z"), 5, 0}};
  std::vector<double> order;
  // Looping directly over a data member of the returned temporary is valid, since the loop keeps
  // the whole package alive.
  for (const RoutePoint& point : makeRoutePackage(recording).routePoints) order.push_back(point.latitude);
  EXPECT_EQ(order, (std::vector<double>{4, 2, 3, 5, 1}));
}

TEST(MakeRoutePackage, VideoReferencesAndPrimaryIndex) {
  // The same reference is expected for an asset identifier and for a URL, and neither value
  // appears in it.
  const VideoReference inApp{"localVideo", "In-app video on source device", std::nullopt, std::nullopt,
                             std::nullopt, false};
  // The external reference text fills both the second and third fields.
  auto external = [](std::optional<Date> startsAt, std::optional<double> offset) {
    return VideoReference{"externalCamera", "GX010042.MP4", "GX010042.MP4", startsAt, offset, false};
  };
  struct Row {
    const char* name;
    std::optional<std::string> assetIdentifier;
    std::optional<std::string> videoURL;
    std::optional<std::string> externalReference;
    std::optional<Date> externalStartedAt;
    std::vector<VideoReference> references;
    // With both videos the external one comes second and is primary, hence 1; a single video gives
    // 0 and no video gives no index.
    std::optional<std::int64_t> primary;
  };
  // Earliest sample point, from which offsets are counted: 17.5 - 5 = 12.5 s, and a video started
  // at 09:00:00 gets -5, not clamped to zero. Without a video start time there is no offset.
  const Date start = at("2024-05-01T09:00:05Z");
  const Date later = at("2024-05-01T09:00:17.5Z");
  const Row rows[] = {
      {"neither", std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt},
      {"in-app only", "ABC/L0/001", std::nullopt, std::nullopt, std::nullopt, {inApp}, 0},
      {"in-app by URL", std::nullopt, "file:///walk.mov", std::nullopt, std::nullopt, {inApp}, 0},
      {"both", "ABC/L0/001", std::nullopt, "GX010042.MP4", later, {inApp, external(later, 12.5)}, 1},
      {"external only", std::nullopt, std::nullopt, "GX010042.MP4", std::nullopt,
       {external(std::nullopt, std::nullopt)}, 0},
      {"external before the start", std::nullopt, std::nullopt, "GX010042.MP4", at("2024-05-01T09:00:00Z"),
       {external(at("2024-05-01T09:00:00Z"), -5)}, 0},
      {"empty external text", "ABC/L0/001", std::nullopt, "", later, {inApp}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WalkRecording recording = sample();
    // The offsets in the table hold only for this start, so changed sample points stop the test
    // here.
    ASSERT_EQ(recording.effectiveRouteStartedAt(), start);
    recording.videoAssetIdentifier = row.assetIdentifier;
    recording.videoURL = row.videoURL;
    // Empty text counts as no external video, even when a start time is set beside it.
    recording.externalVideoReference = row.externalReference;
    recording.externalVideoStartedAt = row.externalStartedAt;
    const Manifest manifest = makeRoutePackage(recording).manifest;
    EXPECT_EQ(manifest.videoReferences, row.references);
    EXPECT_EQ(manifest.primaryVideoReferenceIndex, row.primary);
  }
}

TEST(MakeRoutePackage, RecordingWithoutPointsGivesAnEmptyRoute) {
  WalkRecording recording = sample();
  // Without points the start falls back to createdAt and the end to createdAt plus duration:
  // 09:00:00 + 1800 s = 09:30:00.
  recording.storedPoints.clear();
  const VelmRoutePackage package = makeRoutePackage(recording);
  EXPECT_TRUE(package.routePoints.empty());
  EXPECT_EQ(package.manifest.routePointCount, 0);
  EXPECT_EQ(package.manifest.routeStartedAt, recording.createdAt);
  EXPECT_EQ(package.manifest.routeEndedAt, at("2024-05-01T09:30:00Z"));
}

}  // namespace
}  // namespace velm
