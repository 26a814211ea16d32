/*
 * Draws invented map tiles and stores them in an MBTiles file. A pixel's colour depends only on
 * its place in the map-point plane, the zoom level and a small shared scene, so neighbouring tiles
 * join up and can be drawn in any order on several threads. The keys come either from an area or
 * from the rectangles that the maps of a route request; in the second case the bounds must be set
 * from the keys before writing. The writer draws and encodes in parallel batches, inserts on the
 * calling thread, and finally commits, closes and renames.
 */
#include "velm/tools/sample_tiles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>
#include <system_error>

#include "parallel.h"
#include "velm/maps/map_background_preparer.h"
#include "velm/maps/tile_map_snapshotter.h"
#include "velm/sqlite/database.h"
#include "text_renderer.h"

namespace velm::tools {

using namespace velm::maps;

namespace fs = std::filesystem;

namespace {

constexpr double kBlock = 2048;  // map points between streets
constexpr std::uint8_t kLand[3] = {242, 239, 233};
constexpr std::uint8_t kPark[3] = {205, 235, 176};
constexpr std::uint8_t kWater[3] = {170, 211, 223};
constexpr std::uint8_t kBuilding[3] = {217, 208, 201};
constexpr std::uint8_t kStreet[3] = {255, 255, 255};
constexpr std::uint8_t kStreetCasing[3] = {210, 204, 196};
constexpr std::uint8_t kMajor[3] = {252, 214, 164};
constexpr std::uint8_t kMajorCasing[3] = {205, 170, 125};

// The SplitMix64 step: unsigned arithmetic that wraps on overflow, so the same input gives the
// same result on each run and platform. Changing a constant would move the parks, ponds and
// buildings of the generated map.
std::uint64_t mix(std::uint64_t value) {
  value += 0x9E3779B97F4A7C15ull;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
  return value ^ (value >> 31);
}

// Mixing `b` before it is combined with `a` keeps the cells (a, b) and (b, a) apart. The salt
// separates independent choices: 1 for blocks, 7 for building lots.
std::uint64_t cellHash(long long a, long long b, std::uint64_t salt) {
  return mix(static_cast<std::uint64_t>(a) * 0x100000001B3ull ^ mix(static_cast<std::uint64_t>(b) + salt));
}

// Distance to the nearest multiple on either side: 2000 with a step of 2048 gives min(2000, 48) =
// 48. Rounding down keeps the remainder non-negative for negative values too.
double distanceToMultiple(double value, double step) {
  double r = value - std::floor(value / step) * step;
  return std::min(r, step - r);
}

// What all tiles of one map have in common; worker threads read it at the same time, so it must
// not change while they draw. Marker positions are map points, but the radius is in tile pixels,
// which gives the discs the same size at each zoom level.
struct Scene {
  double riverBaseY = 0;
  std::vector<MapPoint> markers;
  double markerRadius = 0;
};

Scene sceneFor(const SampleTilesOptions& options) {
  Scene scene;
  MapPoint north = mapPointForCoordinate({options.north, options.west});
  MapPoint south = mapPointForCoordinate({options.south, options.west});
  // Map-point y grows southwards, so this lies 70 percent of the way down from the north edge.
  // Tiles drawn with different bounds would have the river at different heights and would not
  // join.
  scene.riverBaseY = north.y + 0.7 * (south.y - north.y);
  for (const Coordinate& marker : options.markers) scene.markers.push_back(mapPointForCoordinate(marker));
  scene.markerRadius = options.markerRadius;
  return scene;
}

// The tests run from the topmost layer down and the first match wins. Widths are map distances
// with a minimum in pixels, so streets stay visible from afar: at zoom 19 (2 points per pixel) a
// minor half-width is 28 points, at zoom 12 (256 per pixel) it is 179.2. The pointer refers to a
// constant and stays valid.
const std::uint8_t* colourAt(double x, double y, double perPixel, const Scene& scene) {
  double majorHalf = std::max(60.0, 1.3 * perPixel);
  double minorHalf = std::max(28.0, 0.7 * perPixel);
  double casing = std::max(10.0, 0.6 * perPixel);
  // Each fourth street, 8192 points apart, is a major one. Those lines are multiples of kBlock as
  // well, so they must be tested before the minor streets.
  double majorDistance = std::min(distanceToMultiple(x, 4 * kBlock), distanceToMultiple(y, 4 * kBlock));
  if (majorDistance <= majorHalf) return kMajor;
  if (majorDistance <= majorHalf + casing) return kMajorCasing;
  double minorDistance = std::min(distanceToMultiple(x, kBlock), distanceToMultiple(y, kBlock));
  if (minorDistance <= minorHalf) return kStreet;
  if (minorDistance <= minorHalf + casing) return kStreetCasing;

  // Swings 2600 points to either side of the base line and repeats after about 32700 points (2 pi
  // * 5200). Streets were tested earlier and so cross the water like bridges.
  double riverY = scene.riverBaseY + 2600 * std::sin(x / 5200);
  if (std::fabs(y - riverY) <= std::max(260.0, perPixel)) return kWater;

  long long bx = static_cast<long long>(std::floor(x / kBlock));
  long long by = static_cast<long long>(std::floor(y / kBlock));
  // One draw per block: 0 to 7 make a park (8 percent) and 8 to 10 a pond (3 percent).
  std::uint64_t kind = cellHash(bx, by, 1) % 100;
  if (kind < 8) return kPark;
  if (kind < 11) return kWater;
  // True from zoom 17 on, where a pixel covers 8 points; at zoom 16 it covers exactly 16 and
  // buildings are left out.
  if (perPixel < 16) {
    // Four by four lots per block, most with a building.
    double lot = kBlock / 4;
    long long lx = static_cast<long long>(std::floor(x / lot));
    long long ly = static_cast<long long>(std::floor(y / lot));
    double fx = x - lx * lot;
    double fy = y - ly * lot;
    // About two lots in three are built on. The margins leave the stretch from 90 to 442 of a
    // lot's 512 points.
    if (cellHash(lx, ly, 7) % 3 != 0 && fx > 90 && fx < lot - 70 && fy > 90 && fy < lot - 70) return kBuilding;
  }
  return kLand;
}

void drawTile(RgbaImage& image, TileKey key, const SampleTilesOptions&, const Scene& scene,
              TextRenderer* labels) {
  image = RgbaImage(kTileSize, kTileSize);
  // Map points per tile pixel: 1 at zoom 20, 256 at zoom 12 and 0.25 at zoom 22.
  double perPixel = std::ldexp(1.0, 20 - key.z);
  for (int py = 0; py < kTileSize; ++py) {
    std::uint8_t* row = image.row(py);
    // The half moves the sample to the pixel's centre. Counting from the world's origin and not
    // from the tile's corner is what makes adjacent tiles continue each other.
    double y = (static_cast<double>(key.y) * kTileSize + py + 0.5) * perPixel;
    for (int px = 0; px < kTileSize; ++px) {
      double x = (static_cast<double>(key.x) * kTileSize + px + 0.5) * perPixel;
      const std::uint8_t* colour = colourAt(x, y, perPixel, scene);
      // Each tile tests all markers, so a disc cut by a tile edge continues in the neighbour. The
      // distance is taken in pixels to match the radius, and the disc covers whatever was chosen
      // before.
      for (const MapPoint& marker : scene.markers) {
        double dx = (x - marker.x) / perPixel;
        double dy = (y - marker.y) / perPixel;
        if (dx * dx + dy * dy <= scene.markerRadius * scene.markerRadius) colour = kSampleMarkerColor;
      }
      std::uint8_t* p = row + px * 4;
      p[0] = colour[0];
      p[1] = colour[1];
      p[2] = colour[2];
      p[3] = 255;
    }
  }
  if (labels) {
    for (int i = 0; i < kTileSize; ++i) {
      // One step paints a pixel on each of the four edges. Alpha keeps the 255 set above, and the
      // text comes last so that nothing covers it.
      for (std::uint8_t* p : {image.row(0) + i * 4, image.row(kTileSize - 1) + i * 4, image.row(i),
                              image.row(i) + (kTileSize - 1) * 4}) {
        p[0] = p[1] = p[2] = 120;
      }
    }
    const std::uint8_t ink[3] = {40, 40, 40};
    labels->draw(image, tileKeyText(key), 15, 6, 20, ink);
  }
}

// Adds the final full stop, so causes are passed without one.
Error sampleError(const fs::path& path, const std::string& cause) {
  return mapTilesError(MapTilesErrorCode::notWritable,
                       "The sample map " + path.string() + " could not be written: " + cause + ".");
}

}  // namespace

TileRange tileRangeFor(const SampleTilesOptions& options, int zoom) {
  // The world is 2^28 map points wide, so a tile spans 65536 of them at zoom 12.
  double perTile = std::ldexp(1.0, 28 - zoom);
  long long last = (1LL << zoom) - 1;
  MapPoint northWest = mapPointForCoordinate({options.north, options.west});
  MapPoint southEast = mapPointForCoordinate({options.south, options.east});
  auto index = [&](double value) {
    // The world's right edge would give index 4096 at zoom 12, one past the last tile; clamping
    // brings it back to 4095.
    return static_cast<int>(std::clamp<long long>(static_cast<long long>(std::floor(value / perTile)), 0, last));
  };
  return TileRange{zoom, index(northWest.x), index(southEast.x), index(northWest.y), index(southEast.y)};
}

// Loads the font and builds the scene anew on each call, which suits single tiles. For many tiles
// writeSampleMbtiles builds them once.
Expected<RgbaImage> drawSampleTile(TileKey key, const SampleTilesOptions& options) {
  std::unique_ptr<TextRenderer> labels;
  if (options.labels) {
    VELM_TRY(labels, TextRenderer::load(options.labelFont));
  }
  RgbaImage image;
  drawTile(image, key, options, sceneFor(options), labels.get());
  return image;
}

std::vector<TileKey> sampleTileKeys(const SampleTilesOptions& options) {
  std::vector<TileKey> keys;
  // Levels outside 0 to 22 are dropped silently here, whereas writeSampleMbtiles refuses them.
  // Each further level adds roughly four times as many tiles.
  for (int z = std::max(0, options.minimumZoom); z <= std::min(22, options.maximumZoom); ++z) {
    TileRange range = tileRangeFor(options, z);
    for (int x = range.minX; x <= range.maxX; ++x) {
      for (int y = range.minY; y <= range.maxY; ++y) keys.push_back({z, x, y});
    }
  }
  return keys;
}

// Repeats the framing and zoom choice used for map backgrounds by calling the same functions, so
// the keys follow any change made there. Without points there is no frame for the single map.
std::vector<TileKey> tileKeysForRouteMaps(const std::vector<RoutePoint>& points, int minimumZoom,
                                          int maximumZoom, double scale) {
  std::vector<RoutePreview::RoutePoint> preview;
  preview.reserve(points.size());
  for (const RoutePoint& point : points) preview.push_back({Uuid{}, 0, point});
  std::vector<std::vector<RoutePreview::RoutePoint>> framed;
  if (!preview.empty()) framed.push_back(preview);
  for (const auto& range : MapBackgroundPreparer::segmentRanges(static_cast<std::int64_t>(preview.size()))) {
    // `last` is inclusive, hence the one added for the end iterator.
    framed.emplace_back(preview.begin() + range.first, preview.begin() + range.last + 1);
  }
  // Maps of one route overlap. The set drops repeated keys, which the unique index of the written
  // file would reject, and leaves them sorted.
  std::set<TileKey> keys;
  // routeMapRect asks for a snapshot service, but only the rectangle is wanted here, so this one
  // draws nothing and reports success with no snapshot.
  struct Projection final : MapSnapshotService {
    Expected<std::optional<MapSnapshot>> snapshot(const MapSnapshotOptions&, std::stop_token) override {
      return std::optional<MapSnapshot>();
    }
  } projection;
  for (const auto& run : framed) {
    MapRect requested = MapBackgroundPreparer::routeMapRect(projection, run);
    auto plan = TileMapSnapshotter::plan(requested, MapBackgroundPreparer::kImagePointWidth,
                                         MapBackgroundPreparer::kImagePointHeight, scale, minimumZoom,
                                         maximumZoom);
    long long side = 1LL << plan.zoom;
    for (long long ty = plan.minY - 1; ty <= plan.maxY + 1; ++ty) {
      // Nothing exists north of the first row or south of the last, so margin rows there are
      // skipped. Columns go round the world instead.
      if (ty < 0 || ty >= side) continue;
      for (long long tx = plan.minX - 1; tx <= plan.maxX + 1; ++tx) {
        // The remainder of a negative number is negative in C++, hence the second step: with 8
        // columns, -1 becomes 7 and 8 becomes 0.
        long long wrapped = ((tx % side) + side) % side;
        keys.insert({plan.zoom, static_cast<int>(wrapped), static_cast<int>(ty)});
      }
    }
  }
  return {keys.begin(), keys.end()};
}

// Without keys the options keep their bounds. Keys on both sides of the 180 degree meridian give
// bounds that span the whole width of the world, since west is the minimum and east the maximum.
void setBoundsFromTiles(SampleTilesOptions& options, const std::vector<TileKey>& keys) {
  if (keys.empty()) return;
  double north = 90, south = -90, west = 180, east = -180;
  bool first = true;
  for (const TileKey& key : keys) {
    // Taken per key, because the keys may mix zoom levels. Rows count southwards, so key.y is the
    // north edge and key.y + 1 the south edge.
    double perTile = std::ldexp(1.0, 28 - key.z);
    Coordinate northWest = coordinateForMapPoint({key.x * perTile, key.y * perTile});
    Coordinate southEast = coordinateForMapPoint({(key.x + 1) * perTile, (key.y + 1) * perTile});
    if (first) {
      north = northWest.latitude;
      west = northWest.longitude;
      south = southEast.latitude;
      east = southEast.longitude;
      first = false;
    }
    north = std::max(north, northWest.latitude);
    west = std::min(west, northWest.longitude);
    south = std::min(south, southEast.latitude);
    east = std::max(east, southEast.longitude);
  }
  options.north = north;
  options.south = south;
  options.west = west;
  options.east = east;
}

// Builds the database beside the target under the name plus ".part" and renames it at the end.
// Until then an existing file at `path` stays as it was, also when an error ends the work early.
Expected<std::size_t> writeSampleMbtiles(const fs::path& path, const SampleTilesOptions& options,
                                         std::vector<TileKey> keys,
                                         const std::function<void(std::size_t, std::size_t)>& progress) {
  // Written as negated comparisons so that a NaN bound is refused too. The bounds matter even when
  // keys are passed, for the metadata and for the river.
  if (!(options.south < options.north) || !(options.west < options.east) || options.minimumZoom < 0 ||
      options.maximumZoom > 22 || options.minimumZoom > options.maximumZoom) {
    return Unexpected(sampleError(path, "the area or the zoom levels are not usable"));
  }
  if (keys.empty()) keys = sampleTileKeys(options);
  // The zoom range in the metadata comes from the keys and not from the options: a route drawn
  // from levels 15 and 17 is recorded as 15 to 17 even if 12 to 19 were allowed.
  int lowest = keys.empty() ? options.minimumZoom : keys.front().z;
  int highest = lowest;
  for (const TileKey& key : keys) {
    lowest = std::min(lowest, key.z);
    highest = std::max(highest, key.z);
  }

  fs::path partial = path;
  partial += ".part";
  std::error_code ignored;
  // Clears what an interrupted run may have left; otherwise creating the tables in the old file
  // would fail.
  fs::remove(partial, ignored);
  // Every failure removes the partial file, after the statements and the
  // connection (declared below it) are closed.
  struct PartialFile {
    const fs::path& path;
    bool keep = false;
    ~PartialFile() {
      std::error_code ignoredError;
      if (!keep) fs::remove(path, ignoredError);
    }
  } partialFile{partial};
  auto failed = [&](const std::string& cause) { return Unexpected(sampleError(path, cause)); };

  auto opened = sqlite::Database::open(partial, sqlite::OpenMode::readWriteCreate);
  if (!opened) return failed(opened.error().message);
  // Optional, so that the connection can be closed explicitly before the rename.
  std::optional<sqlite::Database> database(std::move(*opened));
  // Without a journal there is no rollback, which is acceptable because a failed file is deleted
  // whole. The open transaction spans all inserts, sparing a commit for each tile.
  const char* schema =
      "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
      "CREATE TABLE metadata (name TEXT, value TEXT);"
      "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);"
      "CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, tile_row);"
      "BEGIN;";
  if (auto created = database->execute(schema); !created) return failed(created.error().message);

  {
    // The statement lives only in this block and is closed before the first tile is inserted.
    auto meta = database->prepare("INSERT INTO metadata (name, value) VALUES (?1, ?2)");
    if (!meta) return failed(meta.error().message);
    char bounds[128];
    // MBTiles expects west, south, east, north; seven decimals resolve about a centimetre.
    std::snprintf(bounds, sizeof bounds, "%.7f,%.7f,%.7f,%.7f", options.west, options.south, options.east,
                  options.north);
    const std::pair<std::string, std::string> entries[] = {
        {"name", options.name},
        {"format", "png"},
        {"type", "baselayer"},
        {"version", "1"},
        {"description", "Generated map-like tiles"},
        {"attribution", options.attribution},
        {"bounds", bounds},
        {"minzoom", std::to_string(lowest)},
        {"maxzoom", std::to_string(highest)}};
    for (const auto& [name, value] : entries) {
      Expected<void> stored = meta->bind(1, name);
      if (stored) stored = meta->bind(2, value);
      if (stored) stored = meta->run();
      if (!stored) return failed(stored.error().message);
    }
  }

  auto prepared = database->prepare(
      "INSERT INTO tiles (zoom_level, tile_column, tile_row, tile_data) VALUES (?1, ?2, ?3, ?4)");
  if (!prepared) return failed(prepared.error().message);
  std::optional<sqlite::Statement> insert(std::move(*prepared));

  Scene scene = sceneFor(options);
  unsigned threads = options.threads ? options.threads : defaultWorkerThreads();
  // One renderer per part, so threads do not share one. There are at most `threads` parts, which
  // keeps the index in range, and the entries stay null when no labels are wanted.
  std::vector<std::unique_ptr<TextRenderer>> renderers(threads);
  if (options.labels) {
    for (auto& renderer : renderers) {
      auto loaded = TextRenderer::load(options.labelFont);
      if (!loaded) return failed(loaded.error().message);
      renderer = std::move(*loaded);
    }
  }
  // Limits how many encoded tiles are in memory at once and sets the step of the progress reports.
  constexpr std::size_t kBatch = 256;
  std::vector<Bytes> encoded(kBatch);
  std::vector<std::string> errors(kBatch);
  for (std::size_t start = 0; start < keys.size(); start += kBatch) {
    std::size_t count = std::min(kBatch, keys.size() - start);
    int parts = static_cast<int>(std::min<std::size_t>(threads, count));
    parallelFor(parts, threads, [&](int partBegin, int partEnd) {
      for (int part = partBegin; part < partEnd; ++part) {
        RgbaImage image;
        // The parts are adjacent slices: 256 tiles in 3 parts give 0-85, 85-170 and 170-256, ends
        // excluded. No two threads write the same element, so `encoded` and `errors` need no lock.
        for (std::size_t i = count * part / parts; i < count * (part + 1) / parts; ++i) {
          drawTile(image, keys[start + i], options, scene, renderers[part] ? renderers[part].get() : nullptr);
          auto png = encodePng(image);
          if (png) {
            encoded[i] = std::move(*png);
          } else {
            errors[i] = png.error().message;
          }
        }
      }
    });
    // Inserts run on the calling thread, as there is a single statement, and in key order.
    // Encoding errors surface here, since a worker cannot return from the outer function.
    for (std::size_t i = 0; i < count; ++i) {
      if (!errors[i].empty()) return failed(errors[i]);
      const TileKey& key = keys[start + i];
      Expected<void> stored = insert->bind(1, key.z);
      if (stored) stored = insert->bind(2, key.x);
      // MBTiles numbers rows from the south: at zoom 3, row 1 is stored as 6.
      if (stored) stored = insert->bind(3, (1LL << key.z) - 1 - key.y);
      // The bytes stay untouched until the next batch is drawn, which is after run() has used
      // them.
      if (stored) stored = insert->bindStatic(4, encoded[i]);
      if (stored) stored = insert->run();
      if (!stored) return failed(stored.error().message);
    }
    // Reported once a batch is inserted, so the last report comes before the commit and the
    // rename, either of which can still fail.
    if (progress) progress(start + count, keys.size());
  }
  if (auto committed = database->execute("COMMIT;"); !committed) return failed(committed.error().message);
  // The statement belongs to the connection and goes first; both are closed before the file is
  // moved.
  insert.reset();
  database.reset();
  std::error_code moved;
  fs::rename(partial, path, moved);
  // `keep` is still false here, so the partial file is removed when the move fails.
  if (moved) return Unexpected(sampleError(path, "the finished file could not be moved into place"));
  partialFile.keep = true;
  return keys.size();
}

}  // namespace velm::tools
