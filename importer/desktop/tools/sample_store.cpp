/*
 * Generates walk recordings and writes them to a store file with plain SQL. A new store gets its
 * schema from the model container first, and the same insert routine then fills it or adds to an
 * existing one. The column names in the statements must therefore match that schema.
 */
#include "sample_store.h"

#include <cmath>
#include <cstdio>
#include <numbers>

#include "velm/sqlite/database.h"
#include "velm/store/model_container.h"

namespace velm::desktop::samples {

Expected<void> addSampleRecordings(const std::filesystem::path& path, const std::vector<SampleRecording>& recordings) {
  VELM_TRY(sqlite::Database database, sqlite::Database::open(path, sqlite::OpenMode::readWrite));
  // One transaction covers all recordings, so a failure that returns early never reaches COMMIT
  // and leaves no partial set behind.
  VELM_TRY_VOID(database.execute("BEGIN"));
  VELM_TRY(sqlite::Statement recording,
           database.prepare("INSERT INTO WalkRecording (id, title, createdAt, duration, distanceMeters, mode, "
                            "recordingSource, routeStartedAt, routeEndedAt) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
  VELM_TRY(sqlite::Statement point,
           database.prepare("INSERT INTO LocationPoint (timestamp, latitude, longitude, horizontalAccuracy, recording) "
                            "VALUES (?1, ?2, ?3, 5, ?4)"));
  for (const SampleRecording& r : recordings) {
    recording.clearBindings();
    VELM_TRY_VOID(recording.bind(1, r.id));
    VELM_TRY_VOID(recording.bind(2, r.title));
    VELM_TRY_VOID(recording.bind(3, r.createdAt));
    VELM_TRY_VOID(recording.bind(4, r.duration));
    VELM_TRY_VOID(recording.bind(5, r.distanceMeters));
    VELM_TRY_VOID(recording.bind(6, r.mode));
    VELM_TRY_VOID(recording.bind(7, r.recordingSource));
    VELM_TRY_VOID(recording.bind(8, r.createdAt));
    // The end comes from the duration, not from the points: 40 points span only 39 seconds,
    // whatever the duration is.
    VELM_TRY_VOID(recording.bind(9, r.createdAt + r.duration));
    VELM_TRY_VOID(recording.run());
    // A loop of about 400 m across.
    for (int i = 0; i < r.points; ++i) {
      // With 4 points the angles are 0, 90, 180 and 270 degrees, so the start is not repeated.
      // Point 0 lies at the recording's own coordinates and point 2 lies 0.006 degrees east of it.
      const double angle = 2 * std::numbers::pi * i / std::max(1, r.points);
      point.clearBindings();
      VELM_TRY_VOID(point.bind(1, r.createdAt + i));
      VELM_TRY_VOID(point.bind(2, r.latitude + 0.0018 * std::sin(angle)));
      VELM_TRY_VOID(point.bind(3, r.longitude + 0.003 * (1 - std::cos(angle))));
      VELM_TRY_VOID(point.bind(4, r.id));
      VELM_TRY_VOID(point.run());
    }
  }
  return database.execute("COMMIT");
}

Expected<void> writeSampleStore(const std::filesystem::path& path, const std::vector<SampleRecording>& recordings) {
  {
    // Creates the empty store with its schema.
    VELM_TRY(ModelContainer created, makeModelContainer(path));
  }
  // The container above is already destroyed here, so the inserts use a connection of their own.
  return addSampleRecordings(path, recordings);
}

std::vector<SampleRecording> manyRecordings(int count, int points) {
  std::vector<SampleRecording> recordings;
  for (int i = 0; i < count; ++i) {
    // 36 characters of UUID text plus the terminating null. The number i + 1 appears in
    // hexadecimal in both end groups, so index 9 gives 0000000A and ids don't repeat within a
    // call.
    char id[37];
    std::snprintf(id, sizeof id, "%08X-0000-4000-8000-%012X", i + 1, i + 1);
    SampleRecording r;
    r.id = id;
    r.title = "Walk " + std::to_string(i + 1);
    // Index 0 is the newest; each further one is a day older.
    r.createdAt = 1714554000 - 86400.0 * i;
    r.duration = 1800 + 60 * (i % 30);
    r.distanceMeters = 2000 + 37 * (i % 50);
    r.mode = i % 4 == 0 ? "videoWalk" : "walk";
    r.recordingSource = i % 3 == 0 ? "appleWatch" : "iPhone";
    r.points = points;
    recordings.push_back(std::move(r));
  }
  return recordings;
}

}  // namespace velm::desktop::samples
