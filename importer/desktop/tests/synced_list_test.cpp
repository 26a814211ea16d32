/*
 * Drives the importer view over a temporary store file and checks what its list of synced
 * recordings shows. Each test builds a fixture that writes samples to disk, opens the store and
 * shows the view, then reads the outcome back through model roles, visible texts or grabbed
 * pixels. Clicks go to the actual widgets, so the path from button to view model is covered too.
 * One test swaps the store file under the open view and waits for the list to follow.
 */
#include "velm/desktop/synced_list.h"

#include <QAbstractButton>
#include <QTest>

#include <gtest/gtest.h>

#include "qt_support.h"
#include "velm/store_testing/store_writer.h"
#include "velm/desktop/importer_view.h"
#include "velm/testing/files.h"
#include "velm/testing/gpx.h"
#include "velm/testing/temp_folder.h"

namespace velm {
namespace {

namespace fs = std::filesystem;
using desktop::SyncedRecordingsModel;
using desktop::testing::grabbed;
using desktop::testing::visibleTexts;
using desktop::testing::waitUntil;

// Answers with a fixed state, or leaves the state checking.
class FixedAccount final : public CloudSyncAccountStatusProviding {
 public:
  explicit FixedAccount(std::optional<CloudSyncAccountState> state) : state_(state) {}
  void accountStatus(Completion completion) override {
    // The completion runs before this call returns, so tests can read the account card without
    // waiting. With nullopt it is never called, which keeps the card at "Checking iCloud".
    if (state_) completion(*state_);
  }

 private:
  std::optional<CloudSyncAccountState> state_;
};

// A recording and how many points the store holds for it.
struct Sample {
  WalkRecording recording;
  std::size_t points = 0;
};

// The point count travels beside the recording because writeStore needs it to generate the line of
// points.
Sample sample(double createdAt, std::string title, double duration, double distance, RecordingMode mode,
              std::string source, std::size_t points) {
  Sample s{store_testing::recordingAt(createdAt, std::move(title)), points};
  s.recording.duration = duration;
  s.recording.distanceMeters = distance;
  s.recording.mode = mode;
  s.recording.recordingSource = std::move(source);
  return s;
}

// 1805 seconds is 30 minutes and 5 seconds, shown as 0:30:05, and 1234 metres is shown as 1.23 km.
// kEvening is exactly 86400 seconds later and kEmpty 94000 seconds earlier, which fixes the
// newest-first order as evening, morning, empty.
const Sample kMorning = sample(1714554000, "Morning Loop", 1805, 1234, RecordingMode::walk, "appleWatch", 40);
const Sample kEvening = sample(1714640400, "Evening Walk", 600, 850, RecordingMode::videoWalk, "iPhone", 12);
const Sample kEmpty = sample(1714460000, "", 0, 0, RecordingMode::walk, "iPhone", 0);

void writeStore(const fs::path& path, const std::vector<Sample>& samples) {
  // The writer lives only inside this function, so it is destroyed before a caller opens the file
  // or renames it.
  store_testing::StoreWriter writer(path);
  for (const Sample& s : samples) {
    writer.add(s.recording, store_testing::pointLine(s.points, 1714554000));
  }
}

struct SyncedFixture {
  // The order matters: the file must exist before the container opens it, and the container before
  // the view receives its pointer. By default the account state is unknown, for tests that don't
  // depend on it.
  explicit SyncedFixture(std::vector<Sample> recordings,
                         std::optional<CloudSyncAccountState> account = CloudSyncAccountState::couldNotDetermine) {
    const fs::path path = folder.path() / "walk-store.sqlite";
    writeStore(path, recordings);
    store = std::make_unique<ModelContainer>(std::move(*makeModelContainer(path)));
    ImporterWindowServices services;
    services.store = store.get();
    // A short poll interval lets a changed store file show up quickly in tests that wait for it.
    services.storePollMilliseconds = 20;
    services.accountStatusProvider = std::make_shared<FixedAccount>(account);
    // Reads gpx at the moment of the click, so a test can set the path after the view exists. The
    // lambda holds this, so the fixture must stay where it was built.
    services.chooseGPXFile = [this](QWidget*) { return gpx; };
    view = std::make_unique<MacImporterView>(std::move(services));
    view->show();
  }
  desktop::SyncedRecordingsView& list() { return *view->syncedList(); }
  QVariant data(int row, int role) { return list().model()->index(row, 0).data(role); }
  // Item views receive mouse events on their viewport, so the click goes there and not to the list
  // widget itself.
  void clickPreview(int row) {
    QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, list().previewButtonRect(row).center());
  }

  // Members are destroyed in reverse order: the view goes first, then the store it points to, and
  // the folder with the store file last. Keep this order when adding members.
  velm::testing::TempFolder folder;
  std::unique_ptr<ModelContainer> store;
  std::optional<fs::path> gpx;
  std::unique_ptr<MacImporterView> view;
};

TEST(SyncedListTest, EmptyStoreShowsTheStateOfTheAccount) {
  struct Case {
    std::optional<CloudSyncAccountState> account;
    const char* title;
    const char* card;
  };
  // Only an available account changes the title to "Waiting for Synced Walks"; the other three
  // states share one title and differ in the card.
  for (const Case& c : {Case{CloudSyncAccountState::noAccount, "No Synced Walks Loaded", "iCloud Sign-In Needed"},
                        Case{CloudSyncAccountState::available, "Waiting for Synced Walks", "iCloud Library Available"},
                        Case{CloudSyncAccountState::couldNotDetermine, "No Synced Walks Loaded",
                             "iCloud Status Unknown"},
                        Case{std::nullopt, "No Synced Walks Loaded", "Checking iCloud"}}) {
    SyncedFixture f({}, c.account);
    const QStringList texts = visibleTexts(*f.view);
    EXPECT_TRUE(texts.contains(c.title)) << c.title;
    EXPECT_TRUE(texts.contains(c.card)) << c.card;
    EXPECT_FALSE(f.list().isVisibleTo(f.view.get()));
  }
  // With recordings the list shows whatever the account says, even while it
  // is being checked.
  SyncedFixture f({kMorning}, std::nullopt);
  EXPECT_TRUE(visibleTexts(*f.view).contains("Checking iCloud"));
  EXPECT_TRUE(f.list().isVisibleTo(f.view.get()));
  EXPECT_FALSE(visibleTexts(*f.view).contains("No Synced Walks Loaded"));
}

TEST(SyncedListTest, RowsAreNewestFirstWithTheirDetails) {
  // The samples are passed in an order other than the expected one, so the rows must come out
  // sorted by createdAt and not by insertion.
  SyncedFixture f({kMorning, kEvening, kEmpty});
  ASSERT_EQ(f.list().model()->rowCount(), 3);
  EXPECT_EQ(f.data(0, Qt::DisplayRole).toString(), "Evening Walk");
  EXPECT_EQ(f.data(1, Qt::DisplayRole).toString(), "Morning Loop");
  EXPECT_EQ(f.data(2, Qt::DisplayRole).toString(), "Untitled Walk");
  const QString morning = f.data(1, Qt::AccessibleTextRole).toString();
  EXPECT_TRUE(morning.contains("0:30:05")) << morning.toStdString();
  EXPECT_TRUE(morning.contains("1.23 km")) << morning.toStdString();
  EXPECT_TRUE(morning.contains("Apple Watch"));
  EXPECT_TRUE(morning.endsWith("40 pts"));
  EXPECT_TRUE(f.data(0, SyncedRecordingsModel::kVideoRole).toBool());
  // No points: "0 pts" and a Preview that does nothing.
  EXPECT_TRUE(f.data(2, Qt::AccessibleTextRole).toString().endsWith("0 pts"));
  EXPECT_FALSE(f.data(2, SyncedRecordingsModel::kCanPreviewRole).toBool());
  f.clickPreview(2);
  EXPECT_FALSE(f.view->viewModel().routePreview());
}

TEST(SyncedListTest, NoDividerBelowTheLastRow) {
  SyncedFixture f({kMorning, kEvening, kEmpty});
  const QImage image = grabbed(f.list());
  const int x = f.list().width() / 2;
  // QRect::bottom() is the last pixel row inside the row's rectangle, where a divider is drawn. It
  // is compared with the pixel two rows higher, in the middle of the width, so a difference means
  // a line is there.
  auto lineAt = [&](int row) { return image.pixelColor(x, f.list().visualRect(f.list().model()->index(row, 0)).bottom()); };
  auto above = [&](int row) {
    return image.pixelColor(x, f.list().visualRect(f.list().model()->index(row, 0)).bottom() - 2);
  };
  EXPECT_NE(lineAt(0), above(0));
  EXPECT_NE(lineAt(1), above(1));
  EXPECT_EQ(lineAt(2), above(2));
}

TEST(SyncedListTest, PreviewLoadsTheRecordingAndMarksItsRowUntilAGPXIsLoaded) {
  SyncedFixture f({kMorning, kEvening});
  // Background of row 0 before anything is selected, taken 4 pixels in from the corner. Row 1 is
  // later sampled at the same offset, so the colours are comparable.
  const QColor plain = grabbed(f.list()).pixelColor(4, 4);
  // Row 1 is kMorning, the older of the two, hence the Apple Watch source and the 40 points below.
  f.clickPreview(1);
  MacImporterViewModel& model = f.view->viewModel();
  ASSERT_TRUE(model.routePreview());
  const QStringList texts = visibleTexts(*f.view);
  EXPECT_TRUE(texts.contains("Synced Apple Watch recording"));
  EXPECT_TRUE(texts.contains("40 route points are ready to preview."));
  EXPECT_TRUE(f.data(1, SyncedRecordingsModel::kSelectedRole).toBool());
  EXPECT_FALSE(f.data(0, SyncedRecordingsModel::kSelectedRole).toBool());
  const int selectedTop = f.list().visualRect(f.list().model()->index(1, 0)).top();
  EXPECT_NE(grabbed(f.list()).pixelColor(4, selectedTop + 4), plain);

  f.gpx = f.folder.path() / "walk.gpx";
  velm::testing::writeFile(*f.gpx, velm::testing::gpxWithPoints(5));
  // The checks follow the click directly, so the import has to be finished when click() returns.
  for (auto* b : f.view->findChildren<QAbstractButton*>())
    if (b->text() == "Import GPX") b->click();
  EXPECT_TRUE(visibleTexts(*f.view).contains("GPX file: walk.gpx"));
  EXPECT_FALSE(f.data(1, SyncedRecordingsModel::kSelectedRole).toBool());
  EXPECT_EQ(grabbed(f.list()).pixelColor(4, selectedTop + 4), plain);
}

TEST(SyncedListTest, FollowsTheStoreWithoutARestart) {
  SyncedFixture f({}, CloudSyncAccountState::available);
  EXPECT_TRUE(visibleTexts(*f.view).contains("Waiting for Synced Walks"));
  // Another program puts a new store file in place.
  const fs::path next = f.folder.path() / "next.sqlite";
  // The store is completed under another name and then renamed over the old one, so a poll never
  // meets a half-written file. A connection kept open to the replaced file would go on reading the
  // old, empty data, so this also checks that the new file is picked up.
  writeStore(next, {kMorning, kEvening});
  fs::rename(next, f.folder.path() / "walk-store.sqlite");
  ASSERT_TRUE(waitUntil([&] { return f.list().model()->rowCount() == 2; }));
  EXPECT_TRUE(f.list().isVisibleTo(f.view.get()));
  EXPECT_FALSE(visibleTexts(*f.view).contains("Waiting for Synced Walks"));
}

}  // namespace
}  // namespace velm
