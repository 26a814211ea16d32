/*
 * Builds walk stores for tests and benchmarks by inserting recordings and points through prepared
 * statements, and turns the error results of the database layer into exceptions, so a fixture
 * stops at the statement that failed. The constructor creates the schema before any row can be
 * added. A single add runs in a transaction of its own, while adds between begin and commit share
 * one, tracked by a flag. Two free functions supply sample recordings and points to feed into it.
 */
#include "velm/store_testing/store_writer.h"

#include <stdexcept>

#include "velm/store/model_container.h"

namespace velm::store_testing {

namespace {

// Lets the database member be set in the constructor's initializer list, with a failed open thrown
// before the writer exists.
sqlite::Database openNew(const std::filesystem::path& path) {
  auto database = sqlite::Database::open(path, sqlite::OpenMode::readWriteCreate);
  if (!database) throw std::runtime_error("cannot create " + path.string() + ": " + database.error().message);
  return std::move(*database);
}

template <class T>
Expected<void> bindOptional(sqlite::Statement& statement, int index, const std::optional<T>& value) {
  if (!value) return statement.bind(index, std::nullopt);
  return statement.bind(index, *value);
}

// Dates are stored as seconds since 1970, so they need a conversion the template does not make.
// For an optional Date this non-template overload is preferred.
Expected<void> bindOptional(sqlite::Statement& statement, int index, const std::optional<Date>& value) {
  if (!value) return statement.bind(index, std::nullopt);
  return statement.bind(index, secondsSinceEpoch(*value));
}

}  // namespace

void check(const Expected<void>& result, const std::string& what) {
  if (!result) throw std::runtime_error(what + ": " + result.error().message);
}

StoreWriter::StoreWriter(const std::filesystem::path& path, JournalMode journal) : database_(openNew(path)) {
  check(database_.execute(kWalkStoreSchemaScript), "schema");
  // SQLite then does not wait for the disk at each commit, which makes fixtures fast. The rows
  // outlive the process, and only a crash of the system or a power loss could damage the file.
  check(database_.execute("PRAGMA synchronous = OFF"), "synchronous");
  // WAL mode is recorded in the file itself, so connections opened later use it too. SQLite cannot
  // switch to it inside a transaction, hence the change here.
  if (journal == JournalMode::wal) check(database_.execute("PRAGMA journal_mode = WAL"), "journal mode");
}

void StoreWriter::begin() {
  check(database_.execute("BEGIN"), "begin");
  inTransaction_ = true;
}

void StoreWriter::commit() {
  check(database_.execute("COMMIT"), "commit");
  inTransaction_ = false;
}

void StoreWriter::add(const WalkRecording& r, std::span<const LocationPoint> points) {
  // Must be read before begin(), which sets the flag. Without it an add inside a batch would start
  // a nested BEGIN, which SQLite refuses.
  const bool own = !inTransaction_;
  if (own) begin();
  // Column list, placeholders and the bind calls below share one order from 1 to 24; a new column
  // has to be entered in all three.
  auto insert = database_.prepare(
      "INSERT INTO WalkRecording (id, title, createdAt, duration, distanceMeters, mode, walkDescription, "
      "generatedPlaceName, metadataGeneratedAt, isTitleUserEdited, isDescriptionUserEdited, titleEditedAt, "
      "descriptionEditedAt, recordingSource, captureDeviceName, routeStartedAt, routeEndedAt, "
      "externalVideoReference, externalVideoStartedAt, videoURL, videoAssetIdentifier, videoStoragePolicy, "
      "thumbnailURL, thumbnailStyleVersion) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, "
      "?22, ?23, ?24)");
  if (!insert) throw std::runtime_error("prepare: " + insert.error().message);
  // The same text goes into the recording's row and into each of its points, which is what links
  // them.
  const std::string id = r.id.string();
  const Expected<void> bound[] = {
      insert->bind(1, id),
      insert->bind(2, r.title),
      insert->bind(3, secondsSinceEpoch(r.createdAt)),
      insert->bind(4, r.duration),
      insert->bind(5, r.distanceMeters),
      insert->bind(6, recordingModeName(r.mode)),
      insert->bind(7, r.walkDescription),
      bindOptional(*insert, 8, r.generatedPlaceName),
      bindOptional(*insert, 9, r.metadataGeneratedAt),
      insert->bind(10, r.isTitleUserEdited),
      insert->bind(11, r.isDescriptionUserEdited),
      bindOptional(*insert, 12, r.titleEditedAt),
      bindOptional(*insert, 13, r.descriptionEditedAt),
      insert->bind(14, r.recordingSource),
      bindOptional(*insert, 15, r.captureDeviceName),
      bindOptional(*insert, 16, r.routeStartedAt),
      bindOptional(*insert, 17, r.routeEndedAt),
      bindOptional(*insert, 18, r.externalVideoReference),
      bindOptional(*insert, 19, r.externalVideoStartedAt),
      bindOptional(*insert, 20, r.videoURL),
      bindOptional(*insert, 21, r.videoAssetIdentifier),
      insert->bind(22, r.videoStoragePolicy),
      bindOptional(*insert, 23, r.thumbnailURL),
      insert->bind(24, r.thumbnailStyleVersion),
  };
  // The binds have all been made by now, in order; the first failure among them is thrown before
  // the statement runs.
  for (const auto& result : bound) check(result, "bind");
  check(insert->run(), "insert recording");

  auto point = database_.prepare(
      "INSERT INTO LocationPoint (timestamp, latitude, longitude, altitude, horizontalAccuracy, speed, recording) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!point) throw std::runtime_error("prepare: " + point.error().message);
  // The recording's id is the same for all points, so it is bound once; the loop relies on run()
  // leaving it in place.
  check(point->bind(7, id), "bind");
  for (const LocationPoint& p : points) {
    check(point->bind(1, secondsSinceEpoch(p.timestamp)), "bind");
    check(point->bind(2, p.latitude), "bind");
    check(point->bind(3, p.longitude), "bind");
    // An absent altitude or speed is bound as null for each point, or the value of the point
    // before would be stored again.
    check(bindOptional(*point, 4, p.altitude), "bind");
    check(point->bind(5, p.horizontalAccuracy), "bind");
    check(bindOptional(*point, 6, p.speed), "bind");
    check(point->run(), "insert point");
  }
  // In a batch the rows stay uncommitted until the caller's commit().
  if (own) commit();
}

// Fields not set here keep the defaults of WalkRecording.
WalkRecording recordingAt(double createdAt, std::string title) {
  WalkRecording recording;
  recording.id = Uuid::random();
  recording.title = std::move(title);
  recording.createdAt = dateFromSecondsSinceEpoch(createdAt);
  return recording;
}

std::vector<LocationPoint> pointLine(std::size_t count, double start) {
  std::vector<LocationPoint> points;
  points.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    LocationPoint point;
    // Computed from the index instead of adding up steps, so that rounding errors do not
    // accumulate and two calls with equal arguments give equal points.
    point.timestamp = dateFromSecondsSinceEpoch(start + static_cast<double>(i));
    point.latitude = 52.5 + 1e-5 * static_cast<double>(i);
    point.longitude = 13.4 + 1.5e-5 * static_cast<double>(i);
    // Cycles through 34 to 40 metres: index 6 gives 40 and index 7 gives 34 again.
    point.altitude = 34.0 + static_cast<double>(i % 7);
    point.horizontalAccuracy = 5;
    point.speed = 1.4;
    points.push_back(point);
  }
  return points;
}

}  // namespace velm::store_testing
