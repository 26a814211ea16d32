#pragma once
// Shared pieces of the map tests: temporary folders, routes, generated MBTiles
// fixtures and the loopback tile server.

#include <gtest/gtest.h>

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "velm/editing/route_preview.h"
#include "velm/maps/map_geometry.h"
#include "velm/maps/raster.h"
#include "velm/package/records.h"
#include "velm/testing/temp_folder.h"
#include "velm/tools/sample_tiles.h"

namespace velm::maps::testing {

using velm::testing::TempFolder;

// `count` points from `start`, each `step` degrees further north-east than the
// last, one second apart from 2024-05-01T08:30:00Z.
std::vector<RoutePoint> routeLine(std::size_t count, Coordinate start = {52.52, 13.40}, double step = 0.0001);
RoutePreview previewOf(const std::vector<RoutePoint>& points);

// An MBTiles file of the tiles every map of `points` reads, each labelled
// with its own z/x/y, and red discs on `markers`.
void writeRouteMbtiles(const std::filesystem::path& path, const std::vector<RoutePoint>& points,
                       std::vector<Coordinate> markers = {}, int minimumZoom = 10, int maximumZoom = 18);

// An MBTiles file holding exactly `tiles` (XYZ keys; rows are stored from the
// south), with "attribution" in its metadata unless it is empty.
void writeTilesMbtiles(const std::filesystem::path& path, const std::vector<std::pair<TileKey, RgbaImage>>& tiles,
                       const std::string& attribution = {});
// A 256 x 256 tile of one colour.
RgbaImage uniformTile(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// tests/tile_server.py serving an MBTiles file on 127.0.0.1, stopped when the
// object goes away.
class TileServer {
 public:
  explicit TileServer(const std::filesystem::path& mbtiles);
  ~TileServer();
  TileServer(const TileServer&) = delete;
  TileServer& operator=(const TileServer&) = delete;

  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  std::string urlTemplate() const;
  // GET /_control/<request>; the body.
  std::string control(const std::string& request) const;
  // The tile requests so far, "z/x/y", in arrival order.
  std::vector<std::string> requestedTiles() const;
  std::vector<std::string> userAgents() const;

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int port_ = 0;
};

// A free loopback port with nothing listening on it.
int closedPort();

// The colour of pixel (x, y).
struct Rgb {
  int r = 0, g = 0, b = 0;
};
Rgb pixelAt(const RgbaImage& image, int x, int y);
bool isMarkerRed(Rgb colour);

}  // namespace velm::maps::testing
