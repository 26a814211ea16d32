/*
 * Tests the walk store from the reader's side: where it is looked for, how it is created or
 * refused, what listing and loading return, and that reading leaves the file alone. Fixtures are
 * written by StoreWriter or raw SQL in a scope that ends before the container opens, so the
 * writing connection is closed; only the change count test keeps its writer open beside the
 * container. The open and list helpers throw on failure, which fails the test, while the refusal
 * test examines the error itself.
 */
#include "velm/store/model_container.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <map>

#include "velm/store_testing/store_writer.h"
#include "velm/testing/files.h"
#include "velm/testing/temp_folder.h"

namespace velm {
namespace {

namespace fs = std::filesystem;
using store_testing::JournalMode;
using store_testing::pointLine;
using store_testing::recordingAt;
using store_testing::StoreWriter;
using testing::TempFolder;

// Each refusal message is this text followed by a specific reason, so the refusal test lists only
// the reasons.
constexpr std::string_view kPrefix = "Failed to create Velm Walk Mac Importer model container: ";

ModelContainer open(const fs::path& path) {
  auto container = makeModelContainer(path);
  if (!container) throw std::runtime_error(container.error().message);
  return std::move(*container);
}

WalkRecordingList list(ModelContainer& container) {
  auto recordings = container.recordings();
  if (!recordings) throw std::runtime_error(recordings.error().message);
  return std::move(*recordings);
}

// Every file of a folder with its bytes and modification time.
struct FileState {
  std::string bytes;
  timespec modified{};
  // timespec has no comparison of its own. The nanoseconds matter, because a rewrite within the
  // same second could leave the seconds equal.
  bool operator==(const FileState& other) const {
    return bytes == other.bytes && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};
// Keyed by file name, so a file that appears or disappears makes two states differ just as changed
// contents do. The folder is expected to hold plain files only.
std::map<std::string, FileState> folderState(const fs::path& folder) {
  std::map<std::string, FileState> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    struct stat status {};
    ::stat(entry.path().c_str(), &status);
    files[entry.path().filename().string()] = {testing::readFile(entry.path()), status.st_mtim};
  }
  return files;
}

TEST(WalkStoreLocation, SettingThenDataHomeThenHome) {
  EXPECT_EQ(walkStoreLocation("/srv/walks.sqlite", "/data", "/home/ada"), fs::path("/srv/walks.sqlite"));
  EXPECT_EQ(walkStoreLocation(std::nullopt, "/data", "/home/ada"), fs::path("/data/velm-walk/walk-store.sqlite"));
  // An empty setting and an empty data home count as not set, which leads on to the home folder.
  EXPECT_EQ(walkStoreLocation("", "", "/home/ada"), fs::path("/home/ada/.local/share/velm-walk/walk-store.sqlite"));
  // A relative data home is passed over as if it were not set; otherwise the store would depend on
  // the working directory.
  EXPECT_EQ(walkStoreLocation(std::nullopt, "relative/data", "/home/ada"),
            fs::path("/home/ada/.local/share/velm-walk/walk-store.sqlite"));
  // With nothing to build a path from there is no location, rather than a guessed one.
  EXPECT_EQ(walkStoreLocation(std::nullopt, std::nullopt, std::nullopt), std::nullopt);
}

TEST(MakeModelContainer, AMissingStoreIsCreatedEmptyWithItsFolder) {
  TempFolder folder;
  const fs::path path = folder.path() / "data" / "velm-walk" / "walk-store.sqlite";
  {
    ModelContainer container = open(path);
    EXPECT_EQ(container.location(), path);
    const WalkRecordingList recordings = list(container);
    EXPECT_TRUE(recordings.recordings.empty());
    EXPECT_TRUE(recordings.skipped.empty());
  }
  EXPECT_EQ(fs::directory_iterator(path.parent_path())->path().filename(), "walk-store.sqlite")
      << "only the store itself is left";
  // The created store has the documented schema, and opening it again reads
  // it as it is.
  const auto before = folderState(path.parent_path());
  // Opening an existing store must not create the schema again or touch the file, so bytes and
  // modification time are compared as well as the contents.
  ModelContainer again = open(path);
  EXPECT_TRUE(list(again).recordings.empty());
  EXPECT_EQ(folderState(path.parent_path()), before);
  auto schema = sqlite::Database::open(path, sqlite::OpenMode::readOnly);
  ASSERT_TRUE(schema);
  auto version = schema->prepare("PRAGMA user_version");
  // value_or(false) makes a failed step and a missing row both fail here, before the column is
  // read.
  ASSERT_TRUE(version && version->step().value_or(false));
  // The number holds version 1.0.0, in the same way as 20000 is reported as 2.0.0 in the refusal
  // test.
  EXPECT_EQ(version->columnInt64(0), 10000);
}

TEST(WalkStoreSchema, TheDocumentationHoldsTheCompleteScript) {
  const std::string document = testing::readFile(VELM_WALK_STORE_DOC);
  ASSERT_FALSE(document.empty());
  // The code fences are part of the searched text, so the block must hold the script and nothing
  // else. A change to either the script or the document alone breaks the match.
  EXPECT_NE(document.find("```sql\n" + std::string(kWalkStoreSchemaScript) + "```"), std::string::npos)
      << "docs/walk-store.md must show kWalkStoreSchemaScript exactly";
}

TEST(ModelContainer, ListsNewestFirstWithPointCountsAndEveryField) {
  TempFolder folder;
  const fs::path path = folder.path() / "walks.sqlite";
  // The whole recording is compared for equality later, so a column lost between writing and
  // reading shows up. The fractions .25, .5 and .75 used here are exact in a double and cannot
  // cause a false difference.
  WalkRecording full = recordingAt(1714554000.25, "Canal Loop");
  full.duration = 1800.5;
  full.distanceMeters = 2450.75;
  full.mode = RecordingMode::videoWalk;
  full.walkDescription = "Along the water";
  full.generatedPlaceName = "Landwehr Canal";
  full.metadataGeneratedAt = dateFromSecondsSinceEpoch(1714554100);
  full.isTitleUserEdited = true;
  full.isDescriptionUserEdited = true;
  full.titleEditedAt = dateFromSecondsSinceEpoch(1714554200);
  full.descriptionEditedAt = dateFromSecondsSinceEpoch(1714554300);
  full.recordingSource = "appleWatch";
  full.captureDeviceName = "Ada's Watch";
  full.routeStartedAt = dateFromSecondsSinceEpoch(1714554001);
  full.routeEndedAt = dateFromSecondsSinceEpoch(1714555801);
  full.externalVideoReference = "GX010042.MP4";
  full.externalVideoStartedAt = dateFromSecondsSinceEpoch(1714554013.5);
  full.videoURL = "file:///var/mobile/walk.mov";
  full.videoAssetIdentifier = "ABC/L0/001";
  full.videoStoragePolicy = "iCloud";
  full.thumbnailURL = "file:///var/mobile/walk.jpg";
  full.thumbnailStyleVersion = 2;
  // Together with the full recording these are inserted from oldest to newest, so a listing in row
  // order would fail the newest-first check.
  const WalkRecording older = recordingAt(1714500000, "Older");
  const WalkRecording newest = recordingAt(1714600000, "");
  {
    StoreWriter writer(path);
    writer.add(older, pointLine(3, 1714500000));
    writer.add(full, pointLine(5, 1714554001));
    writer.add(newest);
    // A point that names no recording belongs to none.
    auto orphan = writer.database().prepare("INSERT INTO LocationPoint (timestamp, recording) VALUES (1, ?1)");
    ASSERT_TRUE(orphan);
    ASSERT_TRUE(orphan->bind(1, Uuid::random().string()));
    ASSERT_TRUE(orphan->run());
  }
  ModelContainer container = open(path);
  const WalkRecordingList recordings = list(container);
  ASSERT_EQ(recordings.recordings.size(), 3u);
  EXPECT_TRUE(recordings.skipped.empty());
  EXPECT_EQ(recordings.recordings[0].id, newest.id);
  EXPECT_EQ(recordings.recordings[0].storedPointCount, 0);
  EXPECT_EQ(recordings.recordings[2].id, older.id);
  EXPECT_EQ(recordings.recordings[2].storedPointCount, 3);

  // Listing counts the points but does not load them, so the expected value differs from the
  // written one in the count alone. The five points stay absent until loadStoredPoints fills them
  // in.
  WalkRecording expected = full;
  expected.storedPointCount = 5;
  EXPECT_EQ(recordings.recordings[1], expected) << "every field comes back, points only counted";

  WalkRecording loaded = recordings.recordings[1];
  ASSERT_TRUE(container.loadStoredPoints(loaded));
  EXPECT_EQ(loaded.storedPoints, pointLine(5, 1714554001));
}

TEST(ModelContainer, FindsARecordingByItsIdInEitherCaseWithItsPointsInStoreOrder) {
  TempFolder folder;
  const fs::path path = folder.path() / "walks.sqlite";
  WalkRecording recording = recordingAt(1714554000);
  std::vector<LocationPoint> points = pointLine(4, 1714554000);
  // The times now run 3, 1, 2, 0 seconds after the start, so any sorting on the way out would be
  // noticed.
  std::swap(points[0], points[3]);
  {
    StoreWriter writer(path);
    writer.add(recording, points);
    // An exporter that writes ids in lower case.
    ASSERT_TRUE(writer.database().execute("UPDATE WalkRecording SET id = lower(id); "
                                          "UPDATE LocationPoint SET recording = lower(recording);"));
  }
  ModelContainer container = open(path);
  // The store now holds the id in lower case, so one of the two spellings can only be found if
  // case is ignored.
  std::string upper = recording.id.string();
  std::string lower = upper;
  // std::tolower is undefined for negative values, which a plain char may have, hence the cast.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string& id : {upper, lower}) {
    auto found = container.recording(id);
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_TRUE(*found) << id;
    EXPECT_EQ((*found)->id, recording.id);
    EXPECT_EQ((*found)->storedPoints, points) << "store order, unsorted";
    EXPECT_EQ((*found)->storedPointCount, 4);
  }
  // The count in the listing must also survive the lower-case ids that link points to their
  // recording.
  EXPECT_EQ(list(container).recordings.at(0).storedPointCount, 4);
  // A well-formed id that is not stored, a malformed one and an empty one all give a successful
  // result without a recording, not an error.
  for (const char* unknown : {"00000000-0000-0000-0000-000000000000", "not-an-id", ""}) {
    auto found = container.recording(unknown);
    ASSERT_TRUE(found);
    EXPECT_FALSE(*found) << unknown;
  }
}

// Listing and converting leave the store's file as it was: the same bytes and
// modification time, and nothing new beside it but what WAL mode itself needs.
TEST(ModelContainer, NeverWritesTheStore) {
  for (JournalMode journal : {JournalMode::rollback, JournalMode::wal}) {
    SCOPED_TRACE(journal == JournalMode::wal ? "WAL" : "rollback journal");
    TempFolder folder;
    const fs::path path = folder.path() / "walks.sqlite";
    const WalkRecording recording = recordingAt(1714554000);
    {
      StoreWriter writer(path, journal);
      writer.add(recording, pointLine(50, 1714554000));
    }
    if (journal == JournalMode::wal) {
      // A writer that has closed leaves no -wal or -shm behind.
      ASSERT_FALSE(fs::exists(folder.path() / "walks.sqlite-wal"));
    }
    // Taken after the writer has closed, so that its own last changes to the files are not blamed
    // on the reader.
    const auto before = folderState(folder.path());
    {
      // The container closes at the end of this scope, before the folder is compared, so what it
      // leaves behind after closing counts as well.
      ModelContainer container = open(path);
      EXPECT_EQ(list(container).recordings.size(), 1u);
      auto found = container.recording(recording.id.string());
      ASSERT_TRUE(found && *found);
      EXPECT_EQ((*found)->storedPoints.size(), 50u);
      container.changeCount();
    }
    auto after = folderState(folder.path());
    EXPECT_EQ(after.at("walks.sqlite"), before.at("walks.sqlite"));
    // SQLite may need its shared-memory file even to read a store in WAL mode, and may create an
    // empty log. Both are taken out of the comparison, but a log with contents would mean that
    // something was written.
    if (journal == JournalMode::wal) {
      after.erase("walks.sqlite-shm");
      if (auto wal = after.find("walks.sqlite-wal"); wal != after.end()) {
        EXPECT_EQ(wal->second.bytes, "") << "a -wal beside the store holds nothing";
        after.erase(wal);
      }
    }
    EXPECT_EQ(after, before) << "nothing else appears beside the store";
  }
}

TEST(MakeModelContainer, RefusesWhatIsNotAWalkStore) {
  TempFolder folder;
  // The database is closed when the lambda returns, so each fixture file is complete before a
  // container looks at it.
  auto rawStore = [&](const std::string& name, const std::string& sql) {
    const fs::path path = folder.path() / name;
    auto database = sqlite::Database::open(path, sqlite::OpenMode::readWriteCreate);
    if (!database || !database->execute(sql)) throw std::runtime_error("fixture " + name);
    return path;
  };
  const fs::path text = folder.path() / "notes.sqlite";
  // Large enough to be taken for a database page, but without the header SQLite expects, so the
  // reason is SQLite's own message.
  testing::writeFile(text, std::string(4096, 'x'));
  const std::string schema(kWalkStoreSchemaScript);
  struct Row {
    fs::path path;
    std::string reason;
  };
  // Most rows start from the valid schema and break one thing, so the reason can only come from
  // that change. The unversioned store also lacks the walk tables, yet its version is what gets
  // reported: the version is checked before the tables. SQLite gives a new file version 0, hence
  // 0.0.0.
  const Row rows[] = {
      {text, "file is not a database"},
      {rawStore("newer.sqlite", schema + "PRAGMA user_version = 20000;"), "schema version 2.0.0 is not 1.0.0"},
      {rawStore("unversioned.sqlite", "CREATE TABLE tiles (zoom_level INTEGER);"), "schema version 0.0.0 is not 1.0.0"},
      {rawStore("nopoints.sqlite", schema + "DROP TABLE LocationPoint;"), "the table LocationPoint is missing"},
      {rawStore("nothumbnail.sqlite", schema + "ALTER TABLE WalkRecording DROP COLUMN thumbnailURL;"),
       "the table WalkRecording has no column thumbnailURL"},
      {rawStore("extra.sqlite", schema + "CREATE TABLE Notes (text TEXT);"), "the table Notes is not part of a walk store"},
      {folder.path(), folder.path().string() + " is a folder, not a store file"},
  };
  for (const Row& row : rows) {
    // A folder has no bytes to read, so its row is checked for the message only.
    const auto before = fs::is_directory(row.path) ? "" : testing::readFile(row.path);
    auto container = makeModelContainer(row.path);
    ASSERT_FALSE(container) << row.path;
    EXPECT_EQ(container.error().message, std::string(kPrefix) + row.reason);
    EXPECT_EQ(container.error().domain, kModelContainerErrorDomain);
    if (!fs::is_directory(row.path)) {
      // A refused file keeps its contents; above all it must not be given the schema that a
      // missing store receives.
      EXPECT_EQ(testing::readFile(row.path), before);
    }
  }
}

TEST(ModelContainer, ChangeCountGrowsWithEveryCommitAndWithAReplacedFile) {
  for (JournalMode journal : {JournalMode::rollback, JournalMode::wal}) {
    SCOPED_TRACE(journal == JournalMode::wal ? "WAL" : "rollback journal");
    TempFolder folder;
    const fs::path path = folder.path() / "walks.sqlite";
    auto writer = std::make_unique<StoreWriter>(path, journal);
    writer->add(recordingAt(1714554000, "First"));
    ModelContainer container = open(path);
    // Only comparisons between counts are meaningful, so the first one serves as the baseline and
    // no absolute value is assumed.
    const std::uint64_t start = container.changeCount();
    EXPECT_EQ(container.changeCount(), start) << "no change, no count";

    // Committed through a different connection while the container stays open, so the container
    // has to notice a change it did not make.
    writer->add(recordingAt(1714555000, "Second"));
    const std::uint64_t afterCommit = container.changeCount();
    EXPECT_GT(afterCommit, start);
    EXPECT_EQ(container.changeCount(), afterCommit);
    EXPECT_EQ(list(container).recordings.size(), 2u);
    // Closes the writer's connection before the file beneath it is replaced.
    writer.reset();
    if (journal == JournalMode::wal) continue;  // renaming over a store in WAL mode is not safe

    // An exporter that writes a new file and renames it over the store.
    const fs::path replacement = folder.path() / "walks.sqlite.tmp";
    {
      StoreWriter other(replacement);
      // This store has had one add against two in the old one, so a counter kept inside the file
      // need not be higher. The growth expected below has to come from noticing that the file is
      // another one.
      other.add(recordingAt(1714556000, "Replaced"));
    }
    // After a rename an already open handle goes on reading the old file, so the listing below
    // shows the new title only if the container has opened the store again.
    fs::rename(replacement, path);
    EXPECT_GT(container.changeCount(), afterCommit);
    const WalkRecordingList recordings = list(container);
    ASSERT_EQ(recordings.recordings.size(), 1u);
    EXPECT_EQ(recordings.recordings[0].title, "Replaced");
  }
}

// What a careless exporter may write: a schema without the constraints, and
// values no package can hold. Every readable recording is listed; nothing is
// written.
TEST(ModelContainer, CarelessRowsTakeDefaultsOrAreLeftOut) {
  TempFolder folder;
  const fs::path path = folder.path() / "careless.sqlite";
  {
    auto database = sqlite::Database::open(path, sqlite::OpenMode::readWriteCreate);
    ASSERT_TRUE(database);
    // Columns without a type have no affinity, so SQLite keeps a value as it was bound: "long"
    // stays text and 2.5 stays a real number. Without constraints, nulls and repeated ids would be
    // accepted too.
    ASSERT_TRUE(database->execute(
        "PRAGMA user_version = 10000;"
        "CREATE TABLE WalkRecording (id, title, createdAt, duration, distanceMeters, mode, walkDescription, "
        "generatedPlaceName, metadataGeneratedAt, isTitleUserEdited, isDescriptionUserEdited, titleEditedAt, "
        "descriptionEditedAt, recordingSource, captureDeviceName, routeStartedAt, routeEndedAt, "
        "externalVideoReference, externalVideoStartedAt, videoURL, videoAssetIdentifier, videoStoragePolicy, "
        "thumbnailURL, thumbnailStyleVersion);"
        "CREATE TABLE LocationPoint (timestamp, latitude, longitude, altitude, horizontalAccuracy, speed, "
        "recording);"));
    const double inf = std::numeric_limits<double>::infinity();
    // SQLite stores a bound NaN as NULL, while an infinity is stored as it is. The two therefore
    // test different kinds of unreadable number.
    const double nan = std::nan("");
    auto recording = database->prepare(
        "INSERT INTO WalkRecording (id, title, createdAt, duration, distanceMeters, mode, routeStartedAt, "
        "isTitleUserEdited, recordingSource, thumbnailStyleVersion) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    ASSERT_TRUE(recording);
    auto insert = [&](auto... values) {
      int index = 0;
      recording->clearBindings();
      // The fold over && binds from left to right and stops at the first failure, so the index
      // follows the order of the arguments: the id is 1 and the style version 10. Bindings are
      // cleared first so that no value is left from the row before.
      const bool bound = (static_cast<bool>(recording->bind(++index, values)) && ...);
      ASSERT_TRUE(bound);
      auto inserted = recording->run();
      ASSERT_TRUE(inserted) << inserted.error().message;
    };
    const std::string good = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    // NULLs in every column that must hold a value, an infinite optional
    // date, a text where a number belongs and an unknown mode.
    insert(good, std::nullopt, 1714554000.0, "long", inf, "run", inf, std::nullopt, std::nullopt, 2.5);
    insert("not-a-uuid", "Bad id", 1714554100.0, 1.0, 1.0, "walk", 1.0, 0, "iPhone", 0);
    insert(std::nullopt, "No id", 1714554200.0, 1.0, 1.0, "walk", 1.0, 0, "iPhone", 0);
    insert("11111111-2222-3333-4444-555555555555", "No date", nan, 1.0, 1.0, "walk", 1.0, 0, "iPhone", 0);
    insert("21111111-2222-3333-4444-555555555555", std::string("\xff\xfe"), -inf, 1.0, 1.0, "walk", 1.0, 1, "x", 0);
    auto point = database->prepare(
        "INSERT INTO LocationPoint (timestamp, latitude, longitude, altitude, horizontalAccuracy, speed, recording) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    ASSERT_TRUE(point);
    struct Point {
      double timestamp, latitude, longitude, altitude, accuracy, speed;
    };
    for (const Point& p : {Point{1714554001, 52.5, 13.4, inf, nan, -inf},  // kept; optionals absent, accuracy 0
                           Point{1714554002, inf, 13.4, 1, 1, 1},          // left out: latitude
                           Point{1714554003, 52.5, nan, 1, 1, 1},          // left out: longitude (NULL)
                           Point{nan, 52.5, 13.4, 1, 1, 1},                // left out: no time
                           Point{1714554004, 52.6, 13.5, 2, 3, 4}}) {
      ASSERT_TRUE(point->bind(1, p.timestamp));
      ASSERT_TRUE(point->bind(2, p.latitude));
      ASSERT_TRUE(point->bind(3, p.longitude));
      ASSERT_TRUE(point->bind(4, p.altitude));
      ASSERT_TRUE(point->bind(5, p.accuracy));
      ASSERT_TRUE(point->bind(6, p.speed));
      ASSERT_TRUE(point->bind(7, good));
      ASSERT_TRUE(point->run());
    }
  }
  // Read once the writing connection is closed, to be compared at the very end.
  const std::string bytes = testing::readFile(path);

  ModelContainer container = open(path);
  const WalkRecordingList recordings = list(container);
  // The messages follow the listing's order, newest first: created at 1714554200, at 1714554100,
  // then minus infinity, and last the NaN, which became NULL and which SQLite sorts below all
  // numbers.
  EXPECT_EQ(recordings.skipped,
            (std::vector<std::string>{
                "The walk recording without an id was left out: its id is not a UUID.",
                "The walk recording \"not-a-uuid\" was left out: its id is not a UUID.",
                "The walk recording \"21111111-2222-3333-4444-555555555555\" was left out: it has no readable "
                "createdAt date.",
                "The walk recording \"11111111-2222-3333-4444-555555555555\" was left out: it has no readable "
                "createdAt date.",
            }));
  ASSERT_EQ(recordings.recordings.size(), 1u);
  const WalkRecording& r = recordings.recordings[0];
  EXPECT_EQ(r.title, "");
  EXPECT_EQ(r.displayTitle(), "Untitled Walk");
  // The unusable values take defaults instead of dropping the recording: the text duration and the
  // infinite distance become 0, and the mode "run" becomes walk.
  EXPECT_EQ(r.duration, 0);
  EXPECT_EQ(r.distanceMeters, 0);
  EXPECT_EQ(r.mode, RecordingMode::walk);
  // An infinite optional date is treated as absent, whereas a createdAt that is not finite leaves
  // the whole recording out, since that date is required.
  EXPECT_FALSE(r.routeStartedAt);
  EXPECT_FALSE(r.isTitleUserEdited);
  EXPECT_EQ(r.recordingSource, "iPhone");
  // This column was not named in the insert, so it holds NULL and its default is used.
  EXPECT_EQ(r.videoStoragePolicy, "localOnly");
  // 2.5 is not an integer, so it falls back to 0 and is not cut to 2.
  EXPECT_EQ(r.thumbnailStyleVersion, 0);
  // The listing counts rows without looking at their values; loading below returns only two of the
  // five points.
  EXPECT_EQ(r.storedPointCount, 5) << "the stored rows, readable or not";

  auto found = container.recording("6f9619ff-8b86-d011-b42d-00c04fc964ff");
  ASSERT_TRUE(found && *found);
  // The first point lost its infinite altitude and speed, which are optional, and took accuracy 0
  // for the NaN. The three points without a usable time, latitude or longitude are gone, and the
  // rest keep their order.
  const std::vector<LocationPoint> expected = {
      {dateFromSecondsSinceEpoch(1714554001), 52.5, 13.4, std::nullopt, 0, std::nullopt},
      {dateFromSecondsSinceEpoch(1714554004), 52.6, 13.5, 2.0, 3, 4.0},
  };
  EXPECT_EQ((*found)->storedPoints, expected);
  // The id exists but its recording cannot be read, so asking for it is an error with the same
  // text as in the listing, unlike an unknown id, which is merely not found.
  auto unreadable = container.recording("11111111-2222-3333-4444-555555555555");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message,
            "The walk recording \"11111111-2222-3333-4444-555555555555\" was left out: it has no readable createdAt "
            "date.");
  // Defaults and omissions happen in memory only; the odd values are still in the file.
  EXPECT_EQ(testing::readFile(path), bytes);
}

}  // namespace
}  // namespace velm
