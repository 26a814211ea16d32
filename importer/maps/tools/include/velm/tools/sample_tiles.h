#pragma once
// Generated map-like tiles (streets on a regular grid, parks, ponds and
// buildings, all fixed in the map-point plane so every zoom level agrees),
// written as an MBTiles file: the offline map of the sample walk, and test
// fixtures.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "velm/maps/map_geometry.h"
#include "velm/maps/raster.h"
#include "velm/maps/tile_source.h"
#include "velm/package/expected.h"
#include "velm/package/records.h"

namespace velm::tools {

struct SampleTilesOptions {
  // The area to cover, in degrees.
  double south = 0;
  double west = 0;
  double north = 0;
  double east = 0;
  int minimumZoom = 12;
  int maximumZoom = 19;
  std::string name = "Velm Walk sample map";
  std::string attribution = "Velm Walk sample map";
  // Red discs of `markerRadius` tile pixels centred on these coordinates.
  std::vector<maps::Coordinate> markers;
  int markerRadius = 6;
  // Each tile shows its own "z/x/y" in its top left corner, inside a grey
  // frame along its edges.
  bool labels = false;
  std::filesystem::path labelFont{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};
  unsigned threads = 0;  // 0: a few, by the machine
};

inline constexpr std::uint8_t kSampleMarkerColor[3] = {220, 20, 60};

// The tiles of the area at one zoom level: x from west to east, y from north
// to south (inclusive bounds).
struct TileRange {
  int z = 0;
  int minX = 0, maxX = 0, minY = 0, maxY = 0;
};
TileRange tileRangeFor(const SampleTilesOptions& options, int zoom);

// One tile; fails only when labels are asked for and the font cannot be
// loaded.
Expected<maps::RgbaImage> drawSampleTile(maps::TileKey key, const SampleTilesOptions& options);

// Every tile of the area from minimumZoom to maximumZoom.
std::vector<maps::TileKey> sampleTileKeys(const SampleTilesOptions& options);

// The tiles that the single map and every map segment of a route read (with
// one tile of margin around each), at `scale` pixels per point from a source
// offering minimumZoom ... maximumZoom.
std::vector<maps::TileKey> tileKeysForRouteMaps(const std::vector<RoutePoint>& points, int minimumZoom,
                                          int maximumZoom, double scale = 2);

// The south, west, north and east bounds of `keys`, in degrees.
void setBoundsFromTiles(SampleTilesOptions& options, const std::vector<maps::TileKey>& keys);

// Writes `keys` (sampleTileKeys(options) when empty) to a new MBTiles file at
// `path`, replacing one that is there, reporting progress(done, total).
// Returns the number of tiles written.
Expected<std::size_t> writeSampleMbtiles(const std::filesystem::path& path, const SampleTilesOptions& options,
                                         std::vector<maps::TileKey> keys = {},
                                         const std::function<void(std::size_t, std::size_t)>& progress = {});

}  // namespace velm::tools
