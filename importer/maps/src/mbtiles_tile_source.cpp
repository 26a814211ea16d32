// Tiles from an MBTiles file: an SQLite database with a `tiles` table (rows
// numbered from the south) and an optional `metadata` table.

#include <sqlite3.h>

#include <cctype>
#include <charconv>
#include <map>
#include <mutex>
#include <system_error>

#include "velm/maps/map_snapshot_service.h"
#include "velm/maps/tile_source.h"

namespace velm::maps {

namespace fs = std::filesystem;

namespace {

Error tileError(std::string message) {
  return Error{std::move(message), std::string(kMapTilesErrorDomain), 0};
}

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
    if (c == '<') {
      inTag = true;
      continue;
    }
    if (c == '&') {
      static const std::map<std::string_view, std::string_view> names = {
          {"&copy;", "\u00a9"}, {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"},
          {"&quot;", "\""},     {"&#169;", "\u00a9"}, {"&nbsp;", " "}};
      bool replaced = false;
      for (const auto& [name, value] : names) {
        if (html.substr(i, name.size()) == name) {
          text += value;
          i += name.size() - 1;
          replaced = true;
          break;
        }
      }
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
  ~MbtilesTileSource() override {
    if (select_) sqlite3_finalize(select_);
    if (database_) sqlite3_close(database_);
  }

  static Expected<std::shared_ptr<TileSource>> open(const fs::path& path) {
    auto source = std::make_shared<MbtilesTileSource>();
    source->path_ = path;
    std::string where = source->description();
    std::error_code error;
    if (!fs::is_regular_file(path, error)) {
      return Unexpected(tileError("The offline map file " + path.string() + " does not exist."));
    }
    int rc = sqlite3_open_v2(path.c_str(), &source->database_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
      std::string cause = source->database_ ? sqlite3_errmsg(source->database_) : sqlite3_errstr(rc);
      return Unexpected(tileError("The offline map file " + path.string() + " could not be opened: " + cause + "."));
    }
    sqlite3_busy_timeout(source->database_, 2000);
    rc = sqlite3_prepare_v2(source->database_,
                            "SELECT tile_data FROM tiles WHERE zoom_level = ?1 AND tile_column = ?2 "
                            "AND tile_row = ?3",
                            -1, &source->select_, nullptr);
    if (rc != SQLITE_OK) {
      return Unexpected(tileError("The offline map file " + path.string() +
                                  " is not an MBTiles file: " + sqlite3_errmsg(source->database_) + "."));
    }
    VELM_TRY_VOID(source->readMetadata());
    return std::shared_ptr<TileSource>(source);
  }

  std::string description() const override { return "the offline map file " + path_.string(); }
  std::string attribution() const override { return attribution_; }
  int minimumZoom() const override { return minimumZoom_; }
  int maximumZoom() const override { return maximumZoom_; }

  Expected<std::vector<Bytes>> fetchTiles(std::span<const TileKey> keys, std::stop_token stop) override {
    std::lock_guard guard(lock_);
    std::vector<Bytes> results;
    results.reserve(keys.size());
    for (TileKey key : keys) {
      if (stop.stop_requested()) return Unexpected(cancellationError());
      VELM_TRY(Bytes bytes, fetch(key));
      results.push_back(std::move(bytes));
    }
    return results;
  }

 private:
  Expected<Bytes> fetch(TileKey key) {
    long long rows = 1LL << key.z;
    long long row = rows - 1 - key.y;
    sqlite3_reset(select_);
    sqlite3_bind_int(select_, 1, key.z);
    sqlite3_bind_int64(select_, 2, key.x);
    sqlite3_bind_int64(select_, 3, row);
    int rc = sqlite3_step(select_);
    if (rc == SQLITE_ROW) {
      const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(select_, 0));
      int size = sqlite3_column_bytes(select_, 0);
      Bytes bytes(data, data + size);
      sqlite3_reset(select_);
      if (bytes.empty()) {
        return Unexpected(tileError("The offline map file " + path_.string() + " has an empty tile " +
                                    tileKeyText(key) + "."));
      }
      return bytes;
    }
    sqlite3_reset(select_);
    if (rc == SQLITE_DONE) {
      return Unexpected(tileError("The offline map file " + path_.string() + " has no tile " +
                                  tileKeyText(key) + "."));
    }
    return Unexpected(tileError("Tile " + tileKeyText(key) + " could not be read from the offline map file " +
                                path_.string() + ": " + sqlite3_errmsg(database_) + "."));
  }

  Expected<void> readMetadata() {
    std::map<std::string, std::string> values;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(database_, "SELECT name, value FROM metadata", -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char* name = sqlite3_column_text(statement, 0);
        const unsigned char* value = sqlite3_column_text(statement, 1);
        if (name && value) values[reinterpret_cast<const char*>(name)] = reinterpret_cast<const char*>(value);
      }
    }
    sqlite3_finalize(statement);

    if (auto format = values.find("format"); format != values.end()) {
      std::string lower;
      for (char c : format->second) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower != "png") {
        return Unexpected(tileError("The offline map file " + path_.string() + " holds " + format->second +
                                    " tiles; only PNG tiles can be drawn."));
      }
    }
    if (auto text = values.find("attribution"); text != values.end()) attribution_ = plainAttribution(text->second);

    std::optional<int> low, high;
    if (auto v = values.find("minzoom"); v != values.end()) low = parseInteger(v->second);
    if (auto v = values.find("maxzoom"); v != values.end()) high = parseInteger(v->second);
    if (!low || !high) {
      statement = nullptr;
      if (sqlite3_prepare_v2(database_, "SELECT MIN(zoom_level), MAX(zoom_level) FROM tiles", -1, &statement,
                             nullptr) == SQLITE_OK &&
          sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_type(statement, 0) != SQLITE_NULL) {
        if (!low) low = sqlite3_column_int(statement, 0);
        if (!high) high = sqlite3_column_int(statement, 1);
      }
      sqlite3_finalize(statement);
    }
    if (!low || !high) {
      return Unexpected(tileError("The offline map file " + path_.string() + " holds no tiles."));
    }
    if (*low < 0 || *high > 30 || *low > *high) {
      return Unexpected(tileError("The offline map file " + path_.string() + " names unusable zoom levels " +
                                  std::to_string(*low) + " to " + std::to_string(*high) + "."));
    }
    minimumZoom_ = *low;
    maximumZoom_ = *high;
    return {};
  }

  fs::path path_;
  std::mutex lock_;  // the connection and its statement serve one call at a time
  sqlite3* database_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  std::string attribution_;
  int minimumZoom_ = 0;
  int maximumZoom_ = 0;
};

}  // namespace

Expected<std::shared_ptr<TileSource>> openMbtilesTileSource(const fs::path& path) {
  return MbtilesTileSource::open(path);
}

}  // namespace velm::maps
