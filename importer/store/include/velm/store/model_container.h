#pragma once
// The synced store of walk recordings: one SQLite file that the companion
// recorder (or any exporter) writes and the importer only reads. Its format is
// documented in docs/walk-store.md; kWalkStoreSchemaScript creates it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velm/package/expected.h"
#include "velm/store/walk_recording.h"

namespace velm {

// Schema version 1.0.0, stored as PRAGMA user_version (major * 10000 +
// minor * 100 + patch).
inline constexpr int kWalkStoreSchemaVersion = 10000;
inline constexpr std::string_view kModelContainerErrorDomain = "VelmWalkStore";
// The complete script that creates an empty store.
extern const std::string_view kWalkStoreSchemaScript;

// Where the store lives: `walkStoreSetting` (VELM_WALK_STORE) when given, else
// `xdgDataHome`/velm-walk/walk-store.sqlite, else
// `home`/.local/share/velm-walk/walk-store.sqlite. Empty texts count as not
// given; nothing when no location can be made.
std::optional<std::filesystem::path> walkStoreLocation(std::optional<std::string_view> walkStoreSetting,
                                                       std::optional<std::string_view> xdgDataHome,
                                                       std::optional<std::string_view> home);

// The recordings of the store, newest first, and a sentence for each row that
// could not be read (an id that is not a UUID, no usable createdAt).
struct WalkRecordingList {
  std::vector<WalkRecording> recordings;
  std::vector<std::string> skipped;
};

// An open store. Opened read-only: it never writes the store's file (a store
// in WAL mode gets SQLite's "-shm" index and possibly an empty "-wal" beside
// it; a store in rollback-journal mode gets nothing).
//
// Thread rule: used by one thread at a time (the importer's main thread); it
// may move to another thread between uses.
class ModelContainer {
 public:
  ModelContainer(ModelContainer&&) noexcept;
  ModelContainer& operator=(ModelContainer&&) noexcept;
  ~ModelContainer();

  const std::filesystem::path& location() const;

  // Every recording, newest first by createdAt, with storedPointCount set and
  // storedPoints left unread. Points are counted with one grouped query.
  Expected<WalkRecordingList> recordings();
  // The recording with that id (canonical UUID text, either case), with all
  // its points in store order; nothing when the store has none with that id.
  Expected<std::optional<WalkRecording>> recording(std::string_view id);
  // Reads the points of a recording from the list (replacing storedPoints).
  Expected<void> loadStoredPoints(WalkRecording& recording);

  // A number that grows whenever the store changed since it was last asked:
  // a commit by another connection, or another file put in place at the
  // store's location (which is then read from here on). Cheap enough to poll
  // a few times a second from a window's timer.
  std::uint64_t changeCount();

 private:
  struct State;
  explicit ModelContainer(std::unique_ptr<State> state);
  friend Expected<ModelContainer> makeModelContainer(const std::filesystem::path& location);
  std::unique_ptr<State> state_;
};

// Opens the store at `location`, creating an empty one (and its folder) when
// nothing is there. Fails with "Failed to create Velm Walk Mac Importer model
// container: {error}" when the file is not SQLite, has another schema version
// or lacks a table or column of the schema.
Expected<ModelContainer> makeModelContainer(const std::filesystem::path& location);

}  // namespace velm
