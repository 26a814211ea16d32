// The walk store: listing a store of 10,000 recordings (2,000,000 points)
// with `velm-walk recordings`, and converting a 200,000-point recording into
// a written package, each against the bare SQLite work underneath.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <streambuf>

#include "velm/testing/bench_ratio.h"
#include "generated_store.h"
#include "velm/cli/recording_commands.h"
#include "velm/package/writer.h"
#include "velm/store/model_container.h"
#include "velm/store/route_conversion.h"
#include "velm/testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The folder is shared by all four benchmarks, so the two stores in it are written once and
// reused.
const fs::path& scratchFolder() {
  static const velm::testing::TempFolder folder;
  return folder.path();
}

// The 10,000 walks are written on the first call. Both listing benchmarks call this before their
// loop, so the writing is not timed and both read the same file.
const fs::path& listingStore() {
  static const fs::path path = [] {
    fs::path store = scratchFolder() / "listing.sqlite";
    velm::bench::writeListingStore(store);
    return store;
  }();
  return path;
}

// The id is kept with the path because it is known only once the store is written, and both the
// conversion and the bare SELECT look the walk up by it.
struct LargeStore {
  fs::path path;
  velm::Uuid id;
};
const LargeStore& largeStore() {
  static const LargeStore store = [] {
    LargeStore made{scratchFolder() / "large.sqlite", {}};
    made.id = velm::bench::writeLargeRecordingStore(made.path);
    return made;
  }();
  return store;
}

// Output that is formatted but goes nowhere.
class DiscardingBuffer final : public std::streambuf {
 protected:
  // No buffer area is ever set, so single characters arrive here. Returning the character, which
  // is not EOF, tells the stream that it was taken.
  int overflow(int c) override { return c; }
  // Claims the full length. A smaller number would put the stream into a failed state, and later
  // output would no longer be formatted.
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Opens for reading only, so a benchmark cannot change the store that the others share. NOMUTEX
// drops SQLite's locking of the connection, so it must stay on one thread at a time. The caller
// closes it.
sqlite3* openRaw(const fs::path& path) {
  sqlite3* database = nullptr;
  if (sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    std::abort();
  }
  return database;
}

// Steps through every row reading every column, as any reader must.
std::size_t readAll(sqlite3* database, const char* sql, const std::string& parameter = {}) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(database, sql, -1, &statement, nullptr) != SQLITE_OK) std::abort();
  // An empty parameter binds nothing, which is what the list query needs, as it has no
  // placeholder. SQLITE_TRANSIENT makes SQLite take its own copy of the text.
  if (!parameter.empty()) sqlite3_bind_text(statement, 1, parameter.c_str(), -1, SQLITE_TRANSIENT);
  std::size_t bytes = 0;
  const int columns = sqlite3_column_count(statement);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    for (int i = 0; i < columns; ++i) {
      // The type is asked for before any value is read, since reading a column as another type may
      // convert it. Text adds its length to the total; everything else is read as a double, with
      // NULL giving 0.
      if (sqlite3_column_type(statement, i) == SQLITE_TEXT) {
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(statement, i));
      } else {
        benchmark::DoNotOptimize(sqlite3_column_double(statement, i));
      }
    }
  }
  sqlite3_finalize(statement);
  return bytes;
}

void BM_ListRecordings(benchmark::State& state) {
  // A named string, because the string_view in arguments points into it and must stay valid
  // through the whole loop.
  const std::string path = listingStore().string();
  DiscardingBuffer buffer;
  std::ostream out(&buffer);
  std::ostream err(&buffer);
  const std::string_view arguments[] = {"--store", path};
  for (auto _ : state) {
    // Called inside this process, so starting a program is not part of the time, while formatting
    // the table is.
    if (velm::cli::runRecordings(arguments, out, err) != 0) {
      state.SkipWithError("velm-walk recordings failed");
      break;
    }
  }
}
BENCHMARK(BM_ListRecordings)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareSelectOfTheList(benchmark::State& state) {
  const fs::path& path = listingStore();
  for (auto _ : state) {
    // Opened and closed in every iteration, so the cost of a new connection belongs to the floor.
    sqlite3* database = openRaw(path);
    // Points are counted once per walk in the grouped subquery. The LEFT JOIN keeps walks without
    // points, whose missing count coalesce turns into 0, and rowid settles the order of walks
    // created at the same moment. The returned total is passed on so that the reading is not
    // optimised away.
    benchmark::DoNotOptimize(readAll(
        database,
        "SELECT r.id, r.title, r.createdAt, r.duration, r.distanceMeters, r.mode, r.walkDescription, "
        "r.generatedPlaceName, r.metadataGeneratedAt, r.isTitleUserEdited, r.isDescriptionUserEdited, "
        "r.titleEditedAt, r.descriptionEditedAt, r.recordingSource, r.captureDeviceName, r.routeStartedAt, "
        "r.routeEndedAt, r.externalVideoReference, r.externalVideoStartedAt, r.videoURL, r.videoAssetIdentifier, "
        "r.videoStoragePolicy, r.thumbnailURL, r.thumbnailStyleVersion, coalesce(c.n, 0) FROM WalkRecording r "
        "LEFT JOIN (SELECT recording, count(*) AS n FROM LocationPoint GROUP BY recording) c "
        "ON c.recording = r.id ORDER BY r.createdAt DESC, r.rowid DESC"));
    sqlite3_close(database);
  }
}
BENCHMARK(BM_BareSelectOfTheList)->Unit(benchmark::kMillisecond)->UseRealTime();

// Times the whole path: open the store, load the walk with its points, convert it, write the
// package. The floor below does the same write but replaces loading and conversion with a plain
// SELECT.
void BM_ConvertRecording(benchmark::State& state) {
  const LargeStore& store = largeStore();
  const fs::path location = scratchFolder() / "Long-Walk.velmroute";
  for (auto _ : state) {
    auto container = velm::makeModelContainer(store.path);
    if (!container) std::abort();
    auto recording = container->recording(store.id.string());
    // Two different failures: the lookup itself went wrong, or it succeeded and found no walk with
    // this id. The double dereference below needs both ruled out.
    if (!recording || !*recording) std::abort();
    const velm::VelmRoutePackage package = velm::makeRoutePackage(**recording);
    if (!velm::writeRoutePackage(location, package)) std::abort();
  }
}
BENCHMARK(BM_ConvertRecording)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareSelectOfPointsAndPackageWrite(benchmark::State& state) {
  const LargeStore& store = largeStore();
  const fs::path location = scratchFolder() / "Plain.velmroute";
  // Declared outside the block so that it outlives the container, which is gone before the loop
  // starts. The conversion is therefore untimed, and the loop writes the same finished package
  // each time.
  velm::VelmRoutePackage package;
  {
    auto container = velm::makeModelContainer(store.path);
    auto recording = container->recording(store.id.string());
    package = velm::makeRoutePackage(**recording);
  }
  for (auto _ : state) {
    sqlite3* database = openRaw(store.path);
    // Binds the walk's id to ?1. Ordering by rowid gives the points in the order they were
    // inserted.
    benchmark::DoNotOptimize(readAll(database,
                                     "SELECT timestamp, latitude, longitude, altitude, horizontalAccuracy, speed "
                                     "FROM LocationPoint WHERE recording = ?1 ORDER BY rowid",
                                     store.id.string()));
    sqlite3_close(database);
    if (!velm::writeRoutePackage(location, package)) std::abort();
  }
}
BENCHMARK(BM_BareSelectOfPointsAndPackageWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

VELM_BENCH_RATIO("velm-walk recordings / bare SELECT of the list", "BM_ListRecordings", "BM_BareSelectOfTheList",
                 1.5);
// Both sides include a package write, which dampens the ratio. If the SELECT took 0.1 s and the
// write 0.3 s, the conversion benchmark could take 0.6 s and still meet the goal of 1.5.
VELM_BENCH_RATIO("convert and write a recording / bare SELECT of its points and package write",
                 "BM_ConvertRecording", "BM_BareSelectOfPointsAndPackageWrite", 1.5);

}  // namespace
