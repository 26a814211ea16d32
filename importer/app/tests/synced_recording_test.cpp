/*
 * Checks how a synced recording becomes the model's route preview. A helper builds recordings with
 * a chosen number of points and source. Each test loads one into a new MacImporterViewModel, then
 * reads back the preview, the status and the flags that say what may be done next.
 */
#include <gtest/gtest.h>

#include "velm/app/importer_view_model.h"
#include "velm/package/date.h"

namespace velm {
namespace {

using Status = MacImporterViewModel::Status;

// Points lie one second and 0.0001 degrees of latitude apart, so a count of 3 ends at 1714554002
// and latitude 52.5002. The id is random, so a test that compares it must keep the recording it
// loaded.
WalkRecording recordingWithPoints(int count, std::string source) {
  WalkRecording recording;
  recording.id = Uuid::random();
  recording.title = "Canal Loop";
  recording.createdAt = dateFromSecondsSinceEpoch(1714554000);
  recording.recordingSource = std::move(source);
  for (int i = 0; i < count; ++i) {
    recording.storedPoints.push_back({dateFromSecondsSinceEpoch(1714554000 + i), 52.5 + i * 1e-4, 13.4});
  }
  recording.storedPointCount = count;
  return recording;
}

TEST(LoadSyncedRecording, NamesTheDeviceAndLoadsTheRoute) {
  struct Row {
    std::string source;
    std::string description;
  };
  // The source is matched exactly: "AppleWatch" differs from "appleWatch" in one capital and gets
  // the iPhone text, as does an empty source. A new model per row keeps the generation at 1 and
  // the status list at one entry.
  for (const Row& row : {Row{"appleWatch", "Synced Apple Watch recording"},
                         Row{"iPhone", "Synced iPhone recording"}, Row{"AppleWatch", "Synced iPhone recording"},
                         Row{"", "Synced iPhone recording"}}) {
    MacImporterViewModel model;
    std::vector<Status> statuses;
    model.setStatusHandler([&](const Status& status) { statuses.push_back(status); });
    const WalkRecording recording = recordingWithPoints(3, row.source);
    model.loadSyncedRecording(recording);
    ASSERT_TRUE(model.routePreview());
    EXPECT_EQ(model.routePreview()->sourceDescription, row.description);
    EXPECT_EQ(model.routePreview()->id, recording.id);
    EXPECT_EQ(model.routePreview()->title, "Canal Loop");
    EXPECT_EQ(model.routePreview()->routePoints.size(), 3u);
    EXPECT_EQ(statuses, (std::vector<Status>{{"Route Loaded", "3 route points are ready to preview.", "map.fill"}}));
    EXPECT_EQ(model.routeGeneration(), 1);
    EXPECT_TRUE(model.canCreatePackage());
  }
}

// A recording without points: the list's Preview button is off, and one that
// is loaded anyway gives an empty route that cannot be exported or edited.
TEST(LoadSyncedRecording, ARecordingWithoutPointsLoadsAnEmptyRoute) {
  // Zero points still produce a preview object, so the flags must depend on the points and not on
  // whether a preview exists.
  const WalkRecording empty = recordingWithPoints(0, "iPhone");
  EXPECT_FALSE(MacImporterViewModel::canPreviewRecording(empty));
  EXPECT_TRUE(MacImporterViewModel::canPreviewRecording(recordingWithPoints(1, "iPhone")));

  MacImporterViewModel model;
  model.loadSyncedRecording(empty);
  ASSERT_TRUE(model.routePreview());
  EXPECT_TRUE(model.routePreview()->routePoints.empty());
  EXPECT_EQ(model.status(), (Status{"Route Loaded", "0 route points are ready to preview.", "map.fill"}));
  EXPECT_FALSE(model.canCreatePackage());
  EXPECT_FALSE(model.canResetRoute());
  EXPECT_FALSE(model.showsPrepareSegmentedMaps());
}

}  // namespace
}  // namespace velm
