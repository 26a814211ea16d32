#pragma once
// Web Mercator raster tiles (256 x 256 pixels, XYZ numbering: x eastwards and y
// southwards from the north-west corner) from a tile server's URL template or
// from an MBTiles file.

#include <chrono>
#include <compare>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "velm/package/expected.h"
#include "velm/package/records.h"

namespace velm::maps {

inline constexpr int kTileSize = 256;
inline constexpr std::string_view kDefaultTileUrlTemplate = "https://tile.openstreetmap.org/{z}/{x}/{y}.png";
inline constexpr std::string_view kOpenStreetMapAttribution = "\u00a9 OpenStreetMap contributors";
inline constexpr std::string_view kMapTilesErrorDomain = "VelmMapTiles";

// The `code` of a map tiles `Error` (domain kMapTilesErrorDomain).
enum class MapTilesErrorCode {
  invalidSource = 1,      // the tile source is not one that can be used
  sourceUnavailable = 2,  // the source cannot be reached or opened
  tileUnavailable = 3,    // a tile could not be fetched or read
  tileUnusable = 4,       // a tile is no usable image
  areaNotDrawable = 5,    // the map area or image size cannot be drawn
  fontUnavailable = 6,    // the font of the map texts cannot be loaded
  notWritable = 7,        // a map file could not be written
};

// An error of that domain.
inline Error mapTilesError(MapTilesErrorCode code, std::string message) {
  return Error{std::move(message), std::string(kMapTilesErrorDomain), static_cast<int>(code)};
}

struct TileKey {
  int z = 0;
  int x = 0;
  int y = 0;

  auto operator<=>(const TileKey&) const = default;
};

// "z/x/y".
std::string tileKeyText(TileKey key);

class TileSource {
 public:
  virtual ~TileSource() = default;
  // The source for people, as it appears inside a sentence: "the tile server
  // https://tile.openstreetmap.org/{z}/{x}/{y}.png", "the offline map file
  // /home/me/walk.mbtiles".
  virtual std::string description() const = 0;
  // The text that must be shown on every map drawn from these tiles; may be
  // empty.
  virtual std::string attribution() const = 0;
  virtual int minimumZoom() const = 0;
  virtual int maximumZoom() const = 0;
  // The encoded images of `keys`, in the same order. Fails as a whole with one
  // description naming the source, the tile and the cause; a requested stop
  // ends the work with cancellationError().
  virtual Expected<std::vector<Bytes>> fetchTiles(std::span<const TileKey> keys, std::stop_token stop) = 0;
};

struct HttpTileSourceOptions {
  // https:// or http:// URL with {z}, {x} and {y}.
  std::string urlTemplate{kDefaultTileUrlTemplate};
  std::string attribution{kOpenStreetMapAttribution};
  // Folder of the disk cache shared by every snapshot and process; none: no
  // disk cache. The source keeps its tiles in a subfolder of its own.
  std::optional<std::filesystem::path> cacheDirectory;
  // A cached tile younger than this is used without asking the server.
  std::chrono::seconds cacheLifetime = std::chrono::hours(24 * 7);
  std::chrono::milliseconds connectTimeout{10000};
  std::chrono::milliseconds transferTimeout{30000};
  // Parallel connections to the server.
  int maximumConnections = 2;
  int minimumZoom = 0;
  int maximumZoom = 19;
};

// Fails when the template is not an http(s) URL naming {z}, {x} and {y}.
Expected<std::shared_ptr<TileSource>> makeHttpTileSource(HttpTileSourceOptions options);

// Opens an MBTiles file read-only. Its rows are numbered from the south (TMS)
// and are flipped here. Fails when the file is missing, not an SQLite file,
// has no tiles table, or holds tiles that are not PNG.
Expected<std::shared_ptr<TileSource>> openMbtilesTileSource(const std::filesystem::path& path);

// The disk cache's folder from the values of XDG_CACHE_HOME and HOME (empty:
// unset), which the program reads: XDG_CACHE_HOME/velm-walk/tiles when that
// is an absolute path, else HOME/.cache/velm-walk/tiles, else none.
std::optional<std::filesystem::path> defaultTileCacheDirectory(std::string_view xdgCacheHome,
                                                               std::string_view home);

// A source named by a text: an http(s) URL template with {z}, {x} and {y}, or
// the path of an .mbtiles file. A template gets `httpDefaults` for everything
// but the template itself.
Expected<std::shared_ptr<TileSource>> openTileSource(std::string_view text,
                                                     const HttpTileSourceOptions& httpDefaults);

// "Velm Walk/<version>".
std::string tileUserAgent();

}  // namespace velm::maps
