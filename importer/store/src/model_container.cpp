/*
 * Creates, checks and reads the SQLite store of walk recordings, and tells when it changed.
 * makeModelContainer makes an empty store when nothing is at the location, then State::open runs
 * openStore, which refuses a wrong version or table before a recording is read. The read methods
 * prepare a fresh query for each call on the one connection and pass the rows through helpers that
 * judge each value by how it is stored. changeCount may swap that connection for one to a new
 * file. Creating and opening report bare reasons, to which makeModelContainer adds the common
 * prefix.
 */
#include "velm/store/model_container.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <span>
#include <system_error>
#include <utility>

#include "velm/sources/text_encoding.h"
#include "velm/sqlite/database.h"

namespace velm {

namespace fs = std::filesystem;

// createStore runs this script inside its own transaction, so it holds no BEGIN or COMMIT. The
// user_version line must agree with kWalkStoreSchemaVersion, and the names with the column lists
// below, or openStore would refuse the store just made.
const std::string_view kWalkStoreSchemaScript = R"(PRAGMA user_version = 10000;

CREATE TABLE WalkRecording (
  id TEXT PRIMARY KEY NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  createdAt REAL NOT NULL,
  duration REAL NOT NULL DEFAULT 0,
  distanceMeters REAL NOT NULL DEFAULT 0,
  mode TEXT NOT NULL DEFAULT 'walk',
  walkDescription TEXT NOT NULL DEFAULT '',
  generatedPlaceName TEXT,
  metadataGeneratedAt REAL,
  isTitleUserEdited INTEGER NOT NULL DEFAULT 0,
  isDescriptionUserEdited INTEGER NOT NULL DEFAULT 0,
  titleEditedAt REAL,
  descriptionEditedAt REAL,
  recordingSource TEXT NOT NULL DEFAULT 'iPhone',
  captureDeviceName TEXT,
  routeStartedAt REAL,
  routeEndedAt REAL,
  externalVideoReference TEXT,
  externalVideoStartedAt REAL,
  videoURL TEXT,
  videoAssetIdentifier TEXT,
  videoStoragePolicy TEXT NOT NULL DEFAULT 'localOnly',
  thumbnailURL TEXT,
  thumbnailStyleVersion INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX WalkRecording_createdAt ON WalkRecording(createdAt);

CREATE TABLE LocationPoint (
  timestamp REAL NOT NULL,
  latitude REAL NOT NULL DEFAULT 0,
  longitude REAL NOT NULL DEFAULT 0,
  altitude REAL,
  horizontalAccuracy REAL NOT NULL DEFAULT 0,
  speed REAL,
  recording TEXT REFERENCES WalkRecording(id) ON DELETE CASCADE
);
CREATE INDEX LocationPoint_recording ON LocationPoint(recording);
)";

namespace {

constexpr std::string_view kFailurePrefix = "Failed to create Velm Walk Mac Importer model container: ";

// The columns of each table in schema order; the queries below read them in
// this order.
constexpr std::string_view kRecordingColumns[] = {
    "id",
    "title",
    "createdAt",
    "duration",
    "distanceMeters",
    "mode",
    "walkDescription",
    "generatedPlaceName",
    "metadataGeneratedAt",
    "isTitleUserEdited",
    "isDescriptionUserEdited",
    "titleEditedAt",
    "descriptionEditedAt",
    "recordingSource",
    "captureDeviceName",
    "routeStartedAt",
    "routeEndedAt",
    "externalVideoReference",
    "externalVideoStartedAt",
    "videoURL",
    "videoAssetIdentifier",
    "videoStoragePolicy",
    "thumbnailURL",
    "thumbnailStyleVersion",
};
constexpr std::string_view kPointColumns[] = {"timestamp", "latitude", "longitude", "altitude",
                                              "horizontalAccuracy", "speed", "recording"};

// readRecording reads by position, 0 for id up to 23 for thumbnailStyleVersion, and 24 is the
// point count that both queries append. A column added in the middle shifts the numbers after it.
#define VELM_RECORDING_COLUMNS                                                                              \
  "r.id, r.title, r.createdAt, r.duration, r.distanceMeters, r.mode, r.walkDescription, "                   \
  "r.generatedPlaceName, r.metadataGeneratedAt, r.isTitleUserEdited, r.isDescriptionUserEdited, "           \
  "r.titleEditedAt, r.descriptionEditedAt, r.recordingSource, r.captureDeviceName, r.routeStartedAt, "      \
  "r.routeEndedAt, r.externalVideoReference, r.externalVideoStartedAt, r.videoURL, r.videoAssetIdentifier, " \
  "r.videoStoragePolicy, r.thumbnailURL, r.thumbnailStyleVersion"

// Points are counted in one grouped pass over the points' index, not once per
// recording.
constexpr std::string_view kListQuery =
    "SELECT " VELM_RECORDING_COLUMNS
    ", coalesce(c.n, 0) FROM WalkRecording r "
    "LEFT JOIN (SELECT recording, count(*) AS n FROM LocationPoint GROUP BY recording) c ON c.recording = r.id "
    "ORDER BY r.createdAt DESC, r.rowid DESC";
// The 0 fills column 24, the point count, until loadStoredPoints sets it. Only the column is
// folded to upper case, so the bound id must already be upper case.
constexpr std::string_view kRecordingQuery =
    "SELECT " VELM_RECORDING_COLUMNS ", 0 FROM WalkRecording r WHERE upper(r.id) = ?1";
// Store order is rowid order. Points name their recording by its id exactly
// as the recording row holds it, in whichever case that is.
constexpr std::string_view kPointsQuery =
    "SELECT timestamp, latitude, longitude, altitude, horizontalAccuracy, speed FROM LocationPoint "
    "WHERE recording = (SELECT id FROM WalkRecording WHERE upper(id) = ?1) ORDER BY rowid";

#undef VELM_RECORDING_COLUMNS

Error containerError(std::string reason) {
  return Error{std::string(kFailurePrefix) + reason, std::string(kModelContainerErrorDomain), 1};
}

std::string versionText(std::int64_t version) {
  // user_version is a signed number that another program may have set, so a negative one is shown
  // as it is. Otherwise 10203 reads as 1.2.3.
  if (version < 0) return std::to_string(version);
  return std::to_string(version / 10000) + "." + std::to_string(version / 100 % 100) + "." +
         std::to_string(version % 100);
}

// --- Reading one column under the store's rules for careless writers -------

// A REAL column's number; nothing for NULL, a text or blob, and for NaN and
// the infinities, which no package can hold.
std::optional<double> finiteReal(const sqlite::Statement& row, int column) {
  const sqlite::ColumnType type = row.columnType(column);
  // The type is tested first because SQLite would turn a text like 12abc into 12 and a NULL into
  // 0, which would pass for real measurements.
  if (type != sqlite::ColumnType::real && type != sqlite::ColumnType::integer) return std::nullopt;
  const double value = row.columnDouble(column);
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// A date within the range of Date (about the years 1678 to 2261).
std::optional<Date> date(const sqlite::Statement& row, int column) {
  const std::optional<double> seconds = finiteReal(row, column);
  // 9.2e9 seconds are about 291.5 years, counted to either side of 1970.
  if (!seconds || std::fabs(*seconds) > 9.2e9) return std::nullopt;
  return dateFromSecondsSinceEpoch(*seconds);
}

// A text; nothing for NULL and for bytes that are not UTF-8 (a package file
// could not carry them).
std::optional<std::string> text(const sqlite::Statement& row, int column) {
  // Tested apart, because columnText gives an empty text for NULL, and an absent name must differ
  // from an empty one.
  if (row.isNull(column)) return std::nullopt;
  const std::string_view value = row.columnText(column);
  if (!isValidUTF8(value)) return std::nullopt;
  return std::string(value);
}

// Reads a real as a real, since 0.5 taken as an integer would be 0 and so false. NULL, texts and
// blobs are false.
bool boolean(const sqlite::Statement& row, int column) {
  const sqlite::ColumnType type = row.columnType(column);
  if (type == sqlite::ColumnType::integer) return row.columnInt64(column) != 0;
  if (type == sqlite::ColumnType::real) return row.columnDouble(column) != 0;
  return false;
}

// Only a value stored as an integer counts; a real 2.5 gives 0, not 2.
std::int64_t integer(const sqlite::Statement& row, int column) {
  if (row.columnType(column) == sqlite::ColumnType::integer) return row.columnInt64(column);
  return 0;
}

std::string quotedId(const sqlite::Statement& row) {
  if (row.isNull(0)) return "without an id";
  return "\"" + std::string(row.columnText(0)) + "\"";
}

// One recording row of kListQuery or kRecordingQuery. Required fields that
// hold nothing usable take their defaults; optional ones become absent. A
// recording without a UUID or a usable createdAt cannot be shown: the reason
// is returned instead.
Expected<WalkRecording, std::string> readRecording(const sqlite::Statement& row) {
  WalkRecording r;
  // The id and the date are settled first, since only they can reject the row; the other fields
  // have a fallback.
  const std::optional<std::string> idText = text(row, 0);
  const std::optional<Uuid> id = idText ? Uuid::parse(*idText) : std::nullopt;
  if (!id) return Unexpected("The walk recording " + quotedId(row) + " was left out: its id is not a UUID.");
  r.id = *id;
  const std::optional<Date> createdAt = date(row, 2);
  if (!createdAt) {
    return Unexpected("The walk recording " + quotedId(row) + " was left out: it has no readable createdAt date.");
  }
  r.createdAt = *createdAt;
  r.title = text(row, 1).value_or("");
  r.duration = finiteReal(row, 3).value_or(0);
  r.distanceMeters = finiteReal(row, 4).value_or(0);
  r.mode = text(row, 5) == "videoWalk" ? RecordingMode::videoWalk : RecordingMode::walk;
  r.walkDescription = text(row, 6).value_or("");
  r.generatedPlaceName = text(row, 7);
  r.metadataGeneratedAt = date(row, 8);
  r.isTitleUserEdited = boolean(row, 9);
  r.isDescriptionUserEdited = boolean(row, 10);
  r.titleEditedAt = date(row, 11);
  r.descriptionEditedAt = date(row, 12);
  r.recordingSource = text(row, 13).value_or("iPhone");
  r.captureDeviceName = text(row, 14);
  r.routeStartedAt = date(row, 15);
  r.routeEndedAt = date(row, 16);
  r.externalVideoReference = text(row, 17);
  r.externalVideoStartedAt = date(row, 18);
  r.videoURL = text(row, 19);
  r.videoAssetIdentifier = text(row, 20);
  r.videoStoragePolicy = text(row, 21).value_or("localOnly");
  r.thumbnailURL = text(row, 22);
  r.thumbnailStyleVersion = integer(row, 23);
  r.storedPointCount = row.columnInt64(24);
  return r;
}

// --- Opening ---------------------------------------------------------------

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// stat follows symbolic links, so pointing a link at another store also counts as another file.
std::optional<FileIdentity> identityOf(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino};
}

Expected<std::int64_t> pragmaValue(sqlite::Database& database, std::string_view pragma) {
  VELM_TRY(sqlite::Statement statement, database.prepare(pragma));
  VELM_TRY(const bool row, statement.step());
  if (!row) return Unexpected(Error{"no answer to " + std::string(pragma), std::string(sqlite::kErrorDomain), 0});
  return statement.columnInt64(0);
}

// Nothing when the table holds every column; else what is wrong.
Expected<std::optional<std::string>> missingColumn(sqlite::Database& database, std::string_view table,
                                                   std::span<const std::string_view> columns) {
  VELM_TRY(sqlite::Statement statement, database.prepare("SELECT name FROM pragma_table_info(?1)"));
  VELM_TRY_VOID(statement.bind(1, table));
  std::vector<std::string> present;
  for (;;) {
    VELM_TRY(const bool row, statement.step());
    if (!row) break;
    present.emplace_back(statement.columnText(0));
  }
  if (present.empty()) return std::optional<std::string>("the table " + std::string(table) + " is missing");
  for (std::string_view column : columns) {
    // Names must match exactly, in case too. Extra columns are accepted, and types are not looked
    // at, because the column readers test each value.
    if (std::find(present.begin(), present.end(), column) == present.end()) {
      return std::optional<std::string>("the table " + std::string(table) + " has no column " + std::string(column));
    }
  }
  return std::optional<std::string>();
}

// Opens an existing store read-only and checks its schema. The error's
// message is the reason alone.
Expected<sqlite::Database> openStore(const fs::path& path) {
  VELM_TRY(sqlite::Database database, sqlite::Database::open(path, sqlite::OpenMode::readOnly));
  // Set before the first query, so a store locked by a writer is waited for up to two seconds
  // instead of failing at once.
  database.setBusyTimeout(2000);
  VELM_TRY(const std::int64_t version, pragmaValue(database, "PRAGMA user_version"));
  // Older and newer versions are both refused: 10100 is reported as 1.1.0, and a plain database,
  // whose number is 0, as 0.0.0.
  if (version != kWalkStoreSchemaVersion) {
    return Unexpected(Error{"schema version " + versionText(version) + " is not " +
                                versionText(kWalkStoreSchemaVersion),
                            std::string(kModelContainerErrorDomain), 1});
  }
  using Table = std::pair<std::string_view, std::span<const std::string_view>>;
  for (const Table& table : {Table{"WalkRecording", kRecordingColumns}, Table{"LocationPoint", kPointColumns}}) {
    VELM_TRY(const std::optional<std::string> missing, missingColumn(database, table.first, table.second));
    if (missing) return Unexpected(Error{*missing, std::string(kModelContainerErrorDomain), 1});
  }
  // SQLite's own tables (sqlite_sequence, sqlite_stat1, ...) may come and go.
  VELM_TRY(sqlite::Statement others,
           database.prepare("SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
                            "ESCAPE '\\' AND name NOT IN ('WalkRecording', 'LocationPoint') ORDER BY name"));
  // The underscore is escaped because LIKE takes it for any one character, which would let a table
  // named sqliteXnotes through. One foreign table is enough to refuse, and the ordering makes the
  // one named predictable.
  VELM_TRY(const bool other, others.step());
  if (other) {
    return Unexpected(Error{"the table " + std::string(others.columnText(0)) + " is not part of a walk store",
                            std::string(kModelContainerErrorDomain), 1});
  }
  return database;
}

// Creates an empty store at `path` and its folder. The store is made under
// a temporary name and linked into place, so no half-made store is ever seen
// there and a store that another program put there meanwhile is kept.
Expected<void> createStore(const fs::path& path) {
  std::error_code error;
  if (!path.parent_path().empty()) fs::create_directories(path.parent_path(), error);
  if (error) {
    return Unexpected(Error{"the folder " + path.parent_path().string() + " could not be made: " + error.message(),
                            std::string(kModelContainerErrorDomain), 1});
  }
  fs::path partial = path;
  // The process id keeps apart two programs that create the store at once. The file sits in the
  // target's own folder because a hard link cannot cross file systems.
  partial += ".new-" + std::to_string(::getpid());
  // A file left by an earlier run with the same id would make CREATE TABLE fail.
  fs::remove(partial, error);
  // The lambda's scope closes the database before the link is made, so the file is complete and no
  // connection holds the temporary name.
  Expected<void> made = [&]() -> Expected<void> {
    VELM_TRY(sqlite::Database database, sqlite::Database::open(partial, sqlite::OpenMode::readWriteCreate));
    // One transaction for the whole script, version number included: if a statement fails, closing
    // the connection rolls all of it back.
    VELM_TRY_VOID(database.execute("BEGIN"));
    VELM_TRY_VOID(database.execute(kWalkStoreSchemaScript));
    return database.execute("COMMIT");
  }();
  // link fails with EEXIST where a rename would replace the file. That counts as success here, and
  // makeModelContainer then opens and checks whichever store is there.
  if (made && ::link(partial.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    const std::error_code cause(errno, std::generic_category());
    made = Unexpected(Error{"the store could not be put in place: " + cause.message(),
                            std::string(kModelContainerErrorDomain), 1});
  }
  // The link gave the file a second name, so removing this one leaves the store in place; after a
  // failure it clears the remains.
  fs::remove(partial, error);
  return made;
}

}  // namespace

std::optional<fs::path> walkStoreLocation(std::optional<std::string_view> walkStoreSetting,
                                          std::optional<std::string_view> xdgDataHome,
                                          std::optional<std::string_view> home) {
  if (walkStoreSetting && !walkStoreSetting->empty()) return fs::path(*walkStoreSetting);
  // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules say.
  if (xdgDataHome && !xdgDataHome->empty() && xdgDataHome->front() == '/') {
    return fs::path(*xdgDataHome) / "velm-walk" / "walk-store.sqlite";
  }
  if (home && !home->empty()) return fs::path(*home) / ".local" / "share" / "velm-walk" / "walk-store.sqlite";
  return std::nullopt;
}

// --- ModelContainer --------------------------------------------------------

struct ModelContainer::State {
  fs::path location;
  // Empty only until the first successful open. The methods use it without asking, as
  // makeModelContainer hands out no container before that.
  std::optional<sqlite::Database> database;
  std::optional<FileIdentity> identity;
  // The last data_version seen. SQLite's numbers are comparable only within one connection, so
  // open reads it anew.
  std::int64_t dataVersion = 0;
  std::uint64_t changes = 0;

  Expected<void> open() {
    // The new store is opened and checked before the old one is dropped, so a failure leaves this
    // state as it was.
    VELM_TRY(sqlite::Database opened, openStore(location));
    database.reset();
    database.emplace(std::move(opened));
    identity = identityOf(location);
    dataVersion = pragmaValue(*database, "PRAGMA data_version").value_or(0);
    return {};
  }
};

ModelContainer::ModelContainer(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here, where State is complete, as unique_ptr needs for destroying it. A container moved
// from has no state, so it may only be assigned to or destroyed.
ModelContainer::ModelContainer(ModelContainer&&) noexcept = default;
ModelContainer& ModelContainer::operator=(ModelContainer&&) noexcept = default;
ModelContainer::~ModelContainer() = default;

const fs::path& ModelContainer::location() const { return state_->location; }

Expected<WalkRecordingList> ModelContainer::recordings() {
  VELM_TRY(sqlite::Statement query, state_->database->prepare(kListQuery));
  WalkRecordingList list;
  for (;;) {
    VELM_TRY(const bool row, query.step());
    if (!row) break;
    auto recording = readRecording(query);
    if (recording) {
      list.recordings.push_back(std::move(*recording));
    } else {
      // An unreadable row costs only itself, while a failing step ends the read with an error and
      // no partial list.
      list.skipped.push_back(std::move(recording).error());
    }
  }
  return list;
}

Expected<std::optional<WalkRecording>> ModelContainer::recording(std::string_view id) {
  const std::optional<Uuid> wanted = Uuid::parse(id);
  if (!wanted) return std::optional<WalkRecording>();
  VELM_TRY(sqlite::Statement query, state_->database->prepare(kRecordingQuery));
  VELM_TRY_VOID(query.bind(1, wanted->string()));
  // The query stays on its row while loadStoredPoints runs, which keeps the read transaction open,
  // so the recording and its points come from one state of the store.
  VELM_TRY(const bool row, query.step());
  if (!row) return std::optional<WalkRecording>();
  auto recording = readRecording(query);
  // Here the caller asked for this very row, so the reason becomes an error and not an entry in a
  // skipped list; code 2 sets it apart from the code 1 of opening.
  if (!recording) return Unexpected(Error{recording.error(), std::string(kModelContainerErrorDomain), 2});
  VELM_TRY_VOID(loadStoredPoints(*recording));
  return std::optional<WalkRecording>(std::move(*recording));
}

Expected<void> ModelContainer::loadStoredPoints(WalkRecording& recording) {
  // If the recording has gone since the list was read, the inner SELECT gives NULL, which equals
  // nothing: the points come back empty, without an error.
  VELM_TRY(sqlite::Statement query, state_->database->prepare(kPointsQuery));
  VELM_TRY_VOID(query.bind(1, recording.id.string()));
  std::vector<LocationPoint> points;
  std::int64_t rows = 0;
  for (;;) {
    VELM_TRY(const bool row, query.step());
    if (!row) break;
    // Counted before the checks, so that the number agrees with the list's count: five rows with
    // one unusable latitude give four points and a count of 5.
    ++rows;
    // A point without a usable time, latitude or longitude is left out, as a
    // GPX point without a readable position is.
    const std::optional<Date> timestamp = date(query, 0);
    const std::optional<double> latitude = finiteReal(query, 1);
    const std::optional<double> longitude = finiteReal(query, 2);
    if (!timestamp || !latitude || !longitude) continue;
    points.push_back(LocationPoint{*timestamp, *latitude, *longitude, finiteReal(query, 3),
                                   finiteReal(query, 4).value_or(0), finiteReal(query, 5)});
  }
  // Handed over only after the last row, so a failed read leaves the recording untouched.
  recording.storedPoints = std::move(points);
  recording.storedPointCount = rows;
  return {};
}

std::uint64_t ModelContainer::changeCount() {
  State& state = *state_;
  const std::optional<FileIdentity> identity = identityOf(state.location);
  // A path with nothing there is not a change; the open connection goes on being asked below.
  if (identity && identity != state.identity) {
    // Another file was put in place: read that one from now on. Until it can
    // be opened (a store being written), the old one stays in use.
    if (state.open()) ++state.changes;
    return state.changes;
  }
  const auto version = pragmaValue(*state.database, "PRAGMA data_version");
  if (version && *version != state.dataVersion) {
    state.dataVersion = *version;
    ++state.changes;
  }
  return state.changes;
}

Expected<ModelContainer> makeModelContainer(const fs::path& location) {
  auto state = std::make_unique<ModelContainer::State>();
  state->location = location;
  std::error_code error;
  const fs::file_status status = fs::status(location, error);
  if (!fs::exists(status)) {
    if (auto created = createStore(location); !created) return Unexpected(containerError(created.error().message));
  } else if (fs::is_directory(status)) {
    return Unexpected(containerError(location.string() + " is a folder, not a store file"));
  }
  if (auto opened = state->open(); !opened) return Unexpected(containerError(opened.error().message));
  return ModelContainer(std::move(state));
}

}  // namespace velm
