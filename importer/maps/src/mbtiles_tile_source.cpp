// Tiles from an MBTiles file: an SQLite database with a `tiles` table (rows
// numbered from the south) and an optional `metadata` table.

#include <cctype>
#include <charconv>
#include <map>
#include <mutex>
#include <system_error>

#include "velm/maps/map_snapshot_service.h"
#include "velm/maps/tile_source.h"
#include "velm/package/thread_annotations.h"
#include "velm/sqlite/database.h"

namespace velm::maps {

namespace fs = std::filesystem;

namespace {

Error tileError(MapTilesErrorCode code, std::string message) { return mapTilesError(code, std::move(message)); }

// The whole text must be a number: from_chars skips no leading space and accepts no plus sign, and
// the end check refuses trailing characters. So "12" gives 12, while "12 ", "+12" and "" give
// nothing.
std::optional<int> parseInteger(std::string_view text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Attribution texts in MBTiles metadata are often HTML: the text without its
// tags, with the common character references replaced.
std::string plainAttribution(std::string_view html) {
  std::string text;
  bool inTag = false;
  for (std::size_t i = 0; i < html.size(); ++i) {
    char c = html[i];
    if (inTag) {
      if (c == '>') inTag = false;
      continue;
    }
    // A tag that is never closed swallows the rest of the text.
    if (c == '<') {
      inTag = true;
      continue;
    }
    if (c == '&') {
      static const std::map<std::string_view, std::string_view> names = {
          {"&copy;", "\u00a9"}, {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"},
          {"&quot;", "\""},     {"&#169;", "\u00a9"}, {"&nbsp;", " "}};
      bool replaced = false;
      // Each name ends in a semicolon and none is the beginning of another, so the order of the
      // map does not matter.
      for (const auto& [name, value] : names) {
        if (html.substr(i, name.size()) == name) {
          text += value;
          // The loop's own ++i steps over the last character. The inserted value is not scanned
          // again, so "&amp;lt;" becomes "&lt;" and not "<".
          i += name.size() - 1;
          replaced = true;
          break;
        }
      }
      // An ampersand that starts none of the known references falls through and is kept as it is.
      if (replaced) continue;
    }
    text += c;
  }
  std::size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  std::size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

class MbtilesTileSource final : public TileSource {
 public:
  MbtilesTileSource(fs::path path, sqlite::Database database, sqlite::Statement select)
      : path_(std::move(path)), database_(std::move(database)), select_(std::move(select)) {}

  static Expected<std::shared_ptr<TileSource>> open(const fs::path& path) {
    std::error_code error;
    // Checked before opening so that a missing file or a directory gets its own message. The
    // error_code overload reports file system errors as false instead of throwing.
    if (!fs::is_regular_file(path, error)) {
      return Unexpected(tileError(MapTilesErrorCode::sourceUnavailable, "The offline map file " + path.string() + " does not exist."));
    }
    auto database = sqlite::Database::open(path, sqlite::OpenMode::readOnly);
    if (!database) {
      return Unexpected(tileError(MapTilesErrorCode::sourceUnavailable, "The offline map file " + path.string() + " could not be opened: " +
                                  database.error().message + "."));
    }
    // Waits up to two seconds for a lock held by another connection before a read fails as busy.
    database->setBusyTimeout(2000);
    // Preparing the query also tests the format: it fails when the table or one of its columns is
    // missing. The statement is then reused for all tile reads.
    auto select = database->prepare(
        "SELECT tile_data FROM tiles WHERE zoom_level = ?1 AND tile_column = ?2 AND tile_row = ?3");
    if (!select) {
      return Unexpected(tileError(MapTilesErrorCode::invalidSource, "The offline map file " + path.string() + " is not an MBTiles file: " +
                                  select.error().message + "."));
    }
    auto source = std::make_shared<MbtilesTileSource>(path, std::move(*database), std::move(*select));
    VELM_TRY_VOID(source->readMetadata());
    return std::shared_ptr<TileSource>(source);
  }

  std::string description() const override { return "the offline map file " + path_.string(); }
  std::string attribution() const override { return attribution_; }
  int minimumZoom() const override { return minimumZoom_; }
  int maximumZoom() const override { return maximumZoom_; }

  // Results are in the order of the keys. One failing tile fails the whole call, and tiles already
  // read are discarded. The lock is held for the whole batch, so concurrent calls run one after
  // the other.
  Expected<std::vector<Bytes>> fetchTiles(std::span<const TileKey> keys, std::stop_token stop) override {
    MutexLock guard(lock_);
    std::vector<Bytes> results;
    results.reserve(keys.size());
    for (TileKey key : keys) {
      // Asked before each tile, so a cancelled batch stops after at most one more read.
      if (stop.stop_requested()) return Unexpected(cancellationError());
      VELM_TRY(Bytes bytes, fetch(key));
      results.push_back(std::move(bytes));
    }
    return results;
  }

 private:
  Expected<Bytes> fetch(TileKey key) VELM_REQUIRES(lock_) {
    // Keys count rows from the north, the table from the south. At zoom 3 there are 8 rows, so y =
    // 2 is stored as row 8 - 1 - 2 = 5.
    const long long rows = 1LL << key.z;
    const long long row = rows - 1 - key.y;
    // An earlier call that found no tile or failed returned without resetting, and SQLite refuses
    // to bind parameters of a statement that is still being stepped.
    select_.reset();
    auto unreadable = [&](const Error& cause) {
      return Unexpected(tileError(MapTilesErrorCode::tileUnavailable, "Tile " + tileKeyText(key) + " could not be read from the offline map file " +
                                  path_.string() + ": " + cause.message + "."));
    };
    // The list is evaluated in full, so all three values are bound before the first result is
    // looked at; the first failure is the one reported.
    for (auto bound : {select_.bind(1, key.z), select_.bind(2, key.x), select_.bind(3, row)}) {
      if (!bound) return unreadable(bound.error());
    }
    auto found = select_.step();
    if (!found) return unreadable(found.error());
    if (!*found) {
      return Unexpected(tileError(MapTilesErrorCode::tileUnavailable, "The offline map file " + path_.string() + " has no tile " +
                                  tileKeyText(key) + "."));
    }
    const std::span<const std::uint8_t> data = select_.columnBlob(0);
    // Copied before the reset, because SQLite's column memory is valid only until the statement is
    // stepped or reset. Resetting here also ends the read instead of leaving it open until the
    // next fetch.
    Bytes bytes(data.begin(), data.end());
    select_.reset();
    if (bytes.empty()) {
      return Unexpected(tileError(MapTilesErrorCode::tileUnusable, "The offline map file " + path_.string() + " has an empty tile " +
                                  tileKeyText(key) + "."));
    }
    return bytes;
  }

  // Settles format, attribution and zoom range once, while the source is being opened. A failure
  // here makes open() fail.
  Expected<void> readMetadata() {
    // The metadata table is optional.
    std::map<std::string, std::string> values;
    // Without the table the prepare fails, the map stays empty and the defaults below apply.
    if (auto statement = database_.prepare("SELECT name, value FROM metadata")) {
      for (auto row = statement->step(); row && *row; row = statement->step()) {
        if (statement->isNull(0) || statement->isNull(1)) continue;
        // If a name occurs more than once, the row read last wins.
        values[std::string(statement->columnText(0))] = std::string(statement->columnText(1));
      }
    }

    // A file that names no format is accepted here; a wrong one then shows when its tiles are
    // decoded.
    if (auto format = values.find("format"); format != values.end()) {
      std::string lower;
      // The cast matters: tolower is undefined for negative char values other than EOF.
      for (char c : format->second) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower != "png") {
        return Unexpected(tileError(MapTilesErrorCode::invalidSource, "The offline map file " + path_.string() + " holds " + format->second +
                                    " tiles; only PNG tiles can be drawn."));
      }
    }
    if (auto text = values.find("attribution"); text != values.end()) attribution_ = plainAttribution(text->second);

    std::optional<int> low, high;
    if (auto v = values.find("minzoom"); v != values.end()) low = parseInteger(v->second);
    if (auto v = values.find("maxzoom"); v != values.end()) high = parseInteger(v->second);
    // An entry that is not a whole number counts as absent. Only the absent end is taken from the
    // tiles: with minzoom "3" and no maxzoom, low stays 3 and high becomes the largest stored
    // level.
    if (!low || !high) {
      if (auto statement = database_.prepare("SELECT MIN(zoom_level), MAX(zoom_level) FROM tiles")) {
        auto row = statement->step();
        // MIN and MAX over an empty table still give one row, holding nulls, so the row alone does
        // not prove that there are tiles.
        if (row && *row && !statement->isNull(0)) {
          if (!low) low = static_cast<int>(statement->columnInt64(0));
          if (!high) high = static_cast<int>(statement->columnInt64(1));
        }
      }
    }
    if (!low || !high) {
      return Unexpected(tileError(MapTilesErrorCode::invalidSource, "The offline map file " + path_.string() + " holds no tiles."));
    }
    // At zoom 30 the highest column is 2^30 - 1, which still fits the int fields of a tile key.
    if (*low < 0 || *high > 30 || *low > *high) {
      return Unexpected(tileError(MapTilesErrorCode::invalidSource, "The offline map file " + path_.string() + " names unusable zoom levels " +
                                  std::to_string(*low) + " to " + std::to_string(*high) + "."));
    }
    minimumZoom_ = *low;
    maximumZoom_ = *high;
    return {};
  }

  fs::path path_;
  // The connection and its statement serve one call at a time; the
  // connection is read without the lock only while opening, before the
  // source is shared.
  Mutex lock_;
  // Declared before the statement, so it is destroyed after it: the statement must be finalized
  // while its connection is still open.
  sqlite::Database database_;
  sqlite::Statement select_ VELM_GUARDED_BY(lock_);
  // This and the zoom levels are written only by readMetadata() during opening, which is why their
  // accessors take no lock.
  std::string attribution_;
  int minimumZoom_ = 0;
  int maximumZoom_ = 0;
};

}  // namespace

Expected<std::shared_ptr<TileSource>> openMbtilesTileSource(const fs::path& path) {
  return MbtilesTileSource::open(path);
}

}  // namespace velm::maps
