/*
 * Checks the package that exportPackage assembles: times, count and length, point order, video
 * references and map images. Each test builds a loaded package in memory, makes a preview of it,
 * sometimes removes a point, and compares the export with values written out by hand. The loaded
 * manifest deliberately disagrees with its points, so a field that is passed through where it
 * should be worked out anew shows up as a failure.
 */
#include <gtest/gtest.h>

#include "velm/editing/route_preview.h"
#include "velm/testing/gpx.h"

namespace velm {
namespace {

using testing::at;

// A package as the GPX reader builds it: route start and end taken from the
// file's metadata, which need not match the points.
VelmRoutePackage loadedPackage(std::vector<int> pointTimes) {
  VelmRoutePackage package;
  Manifest& m = package.manifest;
  m.packageIdentifier = Uuid::random();
  m.title = "Morning Walk";
  m.walkDescription = "Around the lake";
  m.createdAt = at(-3600);
  // Far from any duration the points in these tests span, so a value left as loaded is noticed.
  m.durationSeconds = 99999;
  m.mode = "videoWalk";
  m.recordingSource = "appleWatch";
  m.captureDeviceName = "Watch";
  // Start and end lie outside the point times used here, which run from 0 to 1800, so neither can
  // be mistaken for a time taken from a point.
  m.routeStartedAt = at(-600);
  m.routeEndedAt = at(7200);
  m.sourceGPXFile = std::string(kSourceGPXFileName);
  // Each point lies 0.001 degrees of latitude north of the one before, about 111 metres, so a
  // route of two or more points has a length above zero.
  double latitude = 52.0;
  for (int t : pointTimes) {
    package.routePoints.push_back({at(t), latitude, 13.0, 34.0, 5, 1.4});
    latitude += 0.001;
  }
  m.routePointCount = static_cast<std::int64_t>(pointTimes.size());
  package.sourceGPX = "<gpx/>";
  return package;
}

// The kind is stored as text, in the form the export compares with kindName. The display name is
// what the tests tell references apart by.
VideoReference videoOfKind(VideoReference::Kind kind, std::string name) {
  VideoReference video;
  video.kind = std::string(kindName(kind));
  video.displayName = std::move(name);
  return video;
}

// Each image is a single byte, so its value shows which image ended up under a file name. The dark
// name and the dark bytes are separate arguments, so that a test can leave out either one.
PreparedMapBackground preparedMap(std::string filename, std::optional<std::string> darkFilename,
                                  std::uint8_t light, std::optional<std::uint8_t> dark) {
  PreparedMapBackground map;
  map.metadata.filename = std::move(filename);
  map.metadata.darkFilename = std::move(darkFilename);
  map.metadata.pixelWidth = 2560;
  map.metadata.pixelHeight = 1440;
  map.metadata.scale = 2;
  map.imageData = Bytes{light};
  if (dark) map.darkImageData = Bytes{*dark};
  return map;
}

TEST(ExportPackage, TimesComeFromTheRemainingPoints) {
  struct Case {
    const char* name;
    std::vector<int> pointTimes;
    int removeIndex;  // -1 for none
    int expectedStart;
    int expectedEnd;
    double expectedDuration;
  };
  // Start and end are the first and last remaining points in list order, not the earliest and
  // latest. Running backwards therefore starts at 1800, ends at 0 and has a duration of 0 instead
  // of -1800. Removing the first point moves the start to 600, which leaves 1800 - 600 = 1200.
  const Case cases[] = {
      {"HalfAnHour", {0, 600, 1800}, -1, 0, 1800, 1800},
      {"RunsBackwardsInTime", {1800, 600, 0}, -1, 1800, 0, 0},
      {"FirstPointRemoved", {0, 600, 1800}, 0, 600, 1800, 1200},
      {"LastPointRemoved", {0, 600, 1800}, 2, 0, 600, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoutePreview preview = RoutePreview::create(loadedPackage(c.pointTimes), "test");
    if (c.removeIndex >= 0) {
      ASSERT_TRUE(preview.removeRoutePoint(preview.routePoints[c.removeIndex].id));
    }
    const VelmRoutePackage exported = preview.exportPackage(std::nullopt, std::nullopt, {});
    EXPECT_EQ(exported.manifest.routeStartedAt, at(c.expectedStart));
    EXPECT_EQ(exported.manifest.routeEndedAt, at(c.expectedEnd));
    EXPECT_EQ(exported.manifest.durationSeconds, c.expectedDuration);
    // After a removal this is 2, while the loaded manifest still says 3.
    EXPECT_EQ(exported.manifest.routePointCount, static_cast<std::int64_t>(preview.routePoints.size()));
    EXPECT_EQ(exported.routePoints.size(), preview.routePoints.size());
  }
}

TEST(ExportPackage, PointsAreSortedStablyByTime) {
  // Two points share a time; they keep the order of the preview.
  VelmRoutePackage package = loadedPackage({20, 10, 10, 0});
  package.routePoints[1].latitude = 1;
  package.routePoints[2].latitude = 2;
  const RoutePreview preview = RoutePreview::create(package, "test");
  const VelmRoutePackage exported = preview.exportPackage(std::nullopt, std::nullopt, {});
  ASSERT_EQ(exported.routePoints.size(), 4u);
  EXPECT_EQ(exported.routePoints[0].timestamp, at(0));
  // The latitudes 1 and 2 mark the two points at time 10. Times alone would not show a swap, since
  // an unstable sort could exchange the pair and still give 0, 10, 10, 20.
  EXPECT_EQ(exported.routePoints[1].latitude, 1);
  EXPECT_EQ(exported.routePoints[2].latitude, 2);
  EXPECT_EQ(exported.routePoints[3].timestamp, at(20));
}

TEST(ExportPackage, UneditedImportChangesOnlyTheRouteFields) {
  VelmRoutePackage loaded = loadedPackage({0, 60, 120});
  loaded.manifest.videoReferences = {videoOfKind(VideoReference::Kind::externalCamera, "GoPro")};
  // The length is passed because the text contains a zero byte; built from the pointer alone, the
  // string would end there, after two characters.
  loaded.sourceRecording = SourceRecording{"source.fit", std::string("\x0E\x10\0.FIT", 7)};
  const RoutePreview preview = RoutePreview::create(loaded, "test");
  const VelmRoutePackage exported = preview.exportPackage(std::nullopt, std::nullopt, {});

  // Whole packages are compared, so any change the export makes beyond those listed here fails the
  // test. The schema version is not listed, so a new Manifest has to start with the current one.
  VelmRoutePackage expected = loaded;
  expected.manifest.routeStartedAt = at(0);
  expected.manifest.routeEndedAt = at(120);
  expected.manifest.durationSeconds = 120;
  expected.manifest.distanceMeters = preview.routeDistanceMeters();
  // The lone camera becomes the primary, although the loaded package does not set one.
  expected.manifest.primaryVideoReferenceIndex = 0;
  EXPECT_EQ(exported, expected);
  // The expected length came from the preview itself, so the comparison above would also hold if
  // both were zero. Two steps of about 111 metres make some 222, which this bound confirms
  // roughly.
  EXPECT_GT(*exported.manifest.distanceMeters, 200);
}

TEST(ExportPackage, DistanceIsAlwaysPresent) {
  const RoutePreview preview = RoutePreview::create(loadedPackage({0}), "test");
  const VelmRoutePackage exported = preview.exportPackage(std::nullopt, std::nullopt, {});
  // A single point has no legs, yet the length must be written as 0. An absent value would not
  // equal 0.0, so this checks presence as well.
  EXPECT_EQ(exported.manifest.distanceMeters, 0.0);
  EXPECT_EQ(exported.manifest.durationSeconds, 0);
}

TEST(ExportPackage, VideoReferences) {
  using Kind = VideoReference::Kind;
  struct Case {
    const char* name;
    std::vector<VideoReference> loaded;
    std::optional<std::int64_t> loadedPrimary;
    std::optional<VideoReference> selected;
    // Listed in order, because the primary index counts into this list.
    std::vector<std::string> expectedNames;
    std::optional<std::int64_t> expectedPrimary;
  };
  const VideoReference inApp = videoOfKind(Kind::localVideo, "in-app");
  const VideoReference camera = videoOfKind(Kind::externalCamera, "camera");
  const VideoReference camera2 = videoOfKind(Kind::externalCamera, "camera 2");
  const VideoReference library = videoOfKind(Kind::photosAsset, "library");
  // Of the same kind as the library video that it replaces, so the export has to remove the old
  // references before it adds this one.
  const VideoReference picked = videoOfKind(Kind::photosAsset, "picked");
  // In the first case the loaded primary 0 means the in-app video, which is removed. The camera
  // moves up to 0 and the picked video follows at 1, which becomes the primary. In the cases
  // without a selected video the references stay as loaded and only the index may change.
  const Case cases[] = {
      {"SelectedReplacesInAppAndLibraryVideos", {inApp, camera, library}, 0, picked, {"camera", "picked"}, 1},
      {"SelectedWithoutLoadedReferences", {}, std::nullopt, picked, {"picked"}, 0},
      {"SingleReferenceBecomesPrimary", {camera}, std::nullopt, std::nullopt, {"camera"}, 0},
      {"OutOfRangePrimaryIsDropped", {camera, camera2}, 5, std::nullopt, {"camera", "camera 2"}, std::nullopt},
      {"NegativePrimaryIsDropped", {camera, camera2}, -1, std::nullopt, {"camera", "camera 2"}, std::nullopt},
      {"ValidPrimaryStays", {camera, camera2}, 1, std::nullopt, {"camera", "camera 2"}, 1},
      {"NoPrimaryStaysAbsent", {camera, camera2}, std::nullopt, std::nullopt, {"camera", "camera 2"},
       std::nullopt},
      {"PrimaryWithoutReferencesIsDropped", {}, 0, std::nullopt, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VelmRoutePackage loaded = loadedPackage({0, 60});
    loaded.manifest.videoReferences = c.loaded;
    loaded.manifest.primaryVideoReferenceIndex = c.loadedPrimary;
    const RoutePreview preview = RoutePreview::create(loaded, "test");
    const VelmRoutePackage exported = preview.exportPackage(c.selected, std::nullopt, {});
    // Names are enough for the comparison, as each reference defined above has its own.
    std::vector<std::string> names;
    for (const auto& video : exported.manifest.videoReferences) names.push_back(video.displayName);
    EXPECT_EQ(names, c.expectedNames);
    EXPECT_EQ(exported.manifest.primaryVideoReferenceIndex, c.expectedPrimary);
  }
}

TEST(ExportPackage, SingleMapOnly) {
  const RoutePreview preview = RoutePreview::create(loadedPackage({0, 60}), "test");
  const auto map = preparedMap("map-background.png", "map-background-dark.png", 1, 2);
  const VelmRoutePackage exported = preview.exportPackage(std::nullopt, map, {});
  EXPECT_EQ(exported.manifest.mapBackground, map.metadata);
  EXPECT_FALSE(exported.manifest.mapBackgrounds);
  // The Light image appears twice, here and under its file name; the Dark image is found by file
  // name only.
  EXPECT_EQ(exported.mapBackgroundData, Bytes{1});
  EXPECT_EQ(exported.mapBackgroundDataByFilename,
            (std::map<std::string, Bytes>{{"map-background.png", {1}}, {"map-background-dark.png", {2}}}));
}

TEST(ExportPackage, SegmentsOnly) {
  const RoutePreview preview = RoutePreview::create(loadedPackage({0, 60}), "test");
  const std::vector<PreparedMapBackground> segments = {
      preparedMap("map-background-001.png", "map-background-001-dark.png", 1, 2),
      // Dark name without dark bytes: only the Light file is carried.
      preparedMap("map-background-002.png", "map-background-002-dark.png", 3, std::nullopt),
      // Dark bytes without a dark name are not carried either.
      preparedMap("map-background-003.png", std::nullopt, 5, 6),
  };
  const VelmRoutePackage exported = preview.exportPackage(std::nullopt, std::nullopt, segments);
  EXPECT_FALSE(exported.manifest.mapBackground);
  // This field belongs to the single map, so segments alone must leave it absent.
  EXPECT_FALSE(exported.mapBackgroundData);
  ASSERT_TRUE(exported.manifest.mapBackgrounds);
  ASSERT_EQ(exported.manifest.mapBackgrounds->size(), 3u);
  // Segments keep the order they were passed in, and their metadata goes into the manifest
  // unchanged.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ((*exported.manifest.mapBackgrounds)[i], segments[i].metadata);
  EXPECT_EQ(exported.mapBackgroundDataByFilename,
            (std::map<std::string, Bytes>{{"map-background-001.png", {1}},
                                          {"map-background-001-dark.png", {2}},
                                          {"map-background-002.png", {3}},
                                          {"map-background-003.png", {5}}}));
}

TEST(ExportPackage, FirstImageForAFileNameWins) {
  const RoutePreview preview = RoutePreview::create(loadedPackage({0, 60}), "test");
  // Images are added from the single map first, then segment by segment, Light before Dark. The
  // first segment's 7 loses to the 1 already stored for map.png, while its 8 is the first for
  // other-dark.png. The second segment's 9 then comes too late for that name, even though it is a
  // Light image and the stored one is Dark.
  const auto single = preparedMap("map.png", "map-dark.png", 1, 2);
  const std::vector<PreparedMapBackground> segments = {preparedMap("map.png", "other-dark.png", 7, 8),
                                                       preparedMap("other-dark.png", std::nullopt, 9, 9)};
  const VelmRoutePackage exported = preview.exportPackage(std::nullopt, single, segments);
  EXPECT_EQ(exported.mapBackgroundDataByFilename,
            (std::map<std::string, Bytes>{{"map.png", {1}}, {"map-dark.png", {2}}, {"other-dark.png", {8}}}));
}

TEST(ExportPackage, LoadedMapsAreNotCarriedOver) {
  VelmRoutePackage loaded = loadedPackage({0, 60});
  loaded.manifest.mapBackground = preparedMap("old.png", std::nullopt, 1, std::nullopt).metadata;
  // Both fields are filled, because the export clears the single map and the segment list
  // separately.
  loaded.manifest.mapBackgrounds = std::vector<MapBackground>{loaded.manifest.mapBackground.value()};
  const RoutePreview preview = RoutePreview::create(loaded, "test");
  const VelmRoutePackage exported = preview.exportPackage(std::nullopt, std::nullopt, {});
  EXPECT_FALSE(exported.manifest.mapBackground);
  EXPECT_FALSE(exported.manifest.mapBackgrounds);
}

}  // namespace
}  // namespace velm
