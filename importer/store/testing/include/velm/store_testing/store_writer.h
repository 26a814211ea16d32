#pragma once
// Stores written the way an exporter of the companion app writes them, for
// tests and benchmarks. Failures throw std::runtime_error.

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "velm/sqlite/database.h"
#include "velm/store/walk_recording.h"

namespace velm::store_testing {

enum class JournalMode { rollback, wal };

class StoreWriter {
 public:
  // A new store at `path` with the schema (kWalkStoreSchemaScript).
  explicit StoreWriter(const std::filesystem::path& path, JournalMode journal = JournalMode::rollback);

  // Inserts the recording (every field; storedPoints and storedPointCount are
  // ignored) and `points` in the given order, naming it by `id.string()`.
  void add(const WalkRecording& recording, std::span<const LocationPoint> points = {});
  // Many add()s in one transaction.
  void begin();
  void commit();

  // For rows that the typed add() cannot write (broken values). Values are
  // bound, never spliced into the SQL.
  sqlite::Database& database() { return database_; }

 private:
  sqlite::Database database_;
  bool inTransaction_ = false;
};

// Fails the calling test's helper with `what` when `result` failed.
void check(const Expected<void>& result, const std::string& what);

// A recording created at `createdAt` seconds since 1970 with the given title
// and a fresh random id.
WalkRecording recordingAt(double createdAt, std::string title = "Walk");
// `count` points from `start` seconds since 1970, one second apart, going
// north-east from 52.5, 13.4.
std::vector<LocationPoint> pointLine(std::size_t count, double start);

}  // namespace velm::store_testing
