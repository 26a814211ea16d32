#pragma once
// Map snapshots drawn from Web Mercator raster tiles.
//
// A snapshot shows the whole requested rectangle at the image's aspect ratio
// (so the covered rectangle is wider or taller than requested, about the same
// centre), at `scale` pixels per point, from the zoom level whose tiles are at
// least as dense as the image's pixels (within the source's zoom levels). The
// tiles are composited and resampled with an area-averaging filter (linear
// interpolation where the source has no zoom level dense enough), and the
// source's attribution is drawn in the bottom right corner.
//
// Dark maps come from the dark source when one is set; otherwise from the
// Light tiles through darkMapColors.
//
// Tiles fetched during a preparation (beginPreparation) are kept in memory
// until the preparation ends, so each distinct tile is fetched once however
// many snapshots show it; a Dark snapshot of the Light tiles reuses the Light
// composite of the same rectangle. One snapshot at a time: calls are
// serialised by a lock.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "velm/maps/map_snapshot_service.h"
#include "velm/maps/tile_source.h"
#include "velm/package/thread_annotations.h"

namespace velm::maps {

inline constexpr std::string_view kDefaultAttributionFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct TileMapSnapshotterOptions {
  std::shared_ptr<TileSource> light;
  std::shared_ptr<TileSource> dark;  // none: the Light tiles through darkMapColors
  double scale = 2;                  // pixels per point
  std::filesystem::path attributionFont{kDefaultAttributionFont};
  // A snapshot that would need more tiles than this fails instead of
  // fetching them (a source whose lowest zoom level is too detailed for the
  // rectangle). A 2560 x 1440 image needs at most 21 x 13 tiles at the zoom
  // level it picks; the limit keeps the composite below about 270 MB.
  std::size_t maximumTilesPerSnapshot = 1024;
  // Worker threads for decoding and resampling; 0: a few, by the machine.
  unsigned threads = 0;
};

// The dark map colour transform: the HSL lightness of every pixel is inverted
// (L -> 1 - L) with hue and saturation kept, which for 8-bit channels is
// c' = c + 255 - max(r, g, b) - min(r, g, b); the result is then dimmed into
// 16 ... 207 (c'' = 16 + round(c' x 0.75)), so nothing is pure black or
// glaring. Alpha is kept.
void darkMapColors(RgbaImage& image);

class TileMapSnapshotter final : public MapSnapshotService {
 public:
  explicit TileMapSnapshotter(TileMapSnapshotterOptions options);
  ~TileMapSnapshotter() override;

  Expected<std::optional<MapSnapshot>> snapshot(const MapSnapshotOptions& options,
                                                std::stop_token stop) override;
  std::unique_ptr<PreparationScope> beginPreparation() override;

  const TileMapSnapshotterOptions& options() const { return options_; }

  // The rectangle a snapshot of `requested` shows: the whole request at the
  // image's aspect ratio, about the same centre.
  static MapRect coveredRect(const MapRect& requested, double pointWidth, double pointHeight);
  // The zoom level whose tiles are at least as dense as `mapPointsPerPixel`,
  // within minimum ... maximum.
  static int zoomFor(double mapPointsPerPixel, int minimum, int maximum);

  // What a snapshot of `requested` draws from: its covered rectangle, pixel
  // size, zoom level and the (unwrapped) tile columns and rows it reads.
  struct Plan {
    MapRect covered;
    int pixelWidth = 0;
    int pixelHeight = 0;
    int zoom = 0;
    long long minX = 0, maxX = 0, minY = 0, maxY = 0;
  };
  static Plan plan(const MapRect& requested, double pointWidth, double pointHeight, double scale,
                   int minimumZoom, int maximumZoom);

 private:
  struct State;
  TileMapSnapshotterOptions options_;
  Mutex lock_;  // one snapshot at a time
  const std::unique_ptr<State> state_ VELM_PT_GUARDED_BY(lock_);
};

// Light and Dark tile sources named by texts (URL template or .mbtiles path),
// as the program was given them (its options, else its environment); Light
// defaults to the public OpenStreetMap tile server, Dark to the Light tiles
// through darkMapColors.
struct MapTileSettings {
  std::optional<std::string> light;
  std::optional<std::string> dark;
  // Attribution drawn for URL templates other than the default server.
  std::optional<std::string> attribution;
  // The disk cache of URL templates (see defaultTileCacheDirectory); none: no
  // disk cache.
  std::optional<std::filesystem::path> cacheDirectory;
};
// The settings a program's environment gives, read through `variable` (the
// program looks its environment up; the library reads none itself):
// VELM_MAP_TILES, VELM_MAP_TILES_DARK and VELM_MAP_ATTRIBUTION, and the tile
// cache from XDG_CACHE_HOME and HOME. Null and empty values count as unset.
MapTileSettings mapTileSettingsFromVariables(const std::function<const char*(const char*)>& variable);
// `overrides` wins field by field over `base`.
MapTileSettings mergedSettings(const MapTileSettings& base, const MapTileSettings& overrides);
Expected<std::shared_ptr<TileMapSnapshotter>> makeTileMapSnapshotter(const MapTileSettings& settings);

}  // namespace velm::maps
