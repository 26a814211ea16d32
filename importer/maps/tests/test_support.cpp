/*
 * Supplies the map tests with routes, MBTiles files and flat tiles, and with a tile server run as
 * a Python child process on the loopback address. The TileServer constructor waits until the child
 * prints its port; the URL template and the control requests then build on that port, and the
 * destructor ends the child. Helpers report their failures to the running test themselves.
 */
#include "test_support.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "velm/package/date.h"
#include "velm/sqlite/database.h"

#ifndef VELM_TILE_SERVER_SCRIPT
#error "VELM_TILE_SERVER_SCRIPT must name tests/tile_server.py"
#endif

namespace velm::maps::testing {

namespace fs = std::filesystem;

// Points lie one second apart and move 1.5 times as far in longitude as in latitude. With a step
// of 0.001, point 2 is two seconds, 0.002 degrees of latitude and 0.003 of longitude from the
// start.
std::vector<RoutePoint> routeLine(std::size_t count, Coordinate start, double step) {
  const Date origin = *parseInternetDate("2024-05-01T08:30:00Z");
  std::vector<RoutePoint> points;
  for (std::size_t i = 0; i < count; ++i) {
    RoutePoint point;
    point.timestamp = addingSeconds(origin, static_cast<double>(i));
    point.latitude = start.latitude + step * static_cast<double>(i);
    point.longitude = start.longitude + step * static_cast<double>(i) * 1.5;
    points.push_back(point);
  }
  return points;
}

RoutePreview previewOf(const std::vector<RoutePoint>& points) {
  VelmRoutePackage package;
  package.manifest.title = "Test Walk";
  package.routePoints = points;
  package.manifest.routePointCount = static_cast<std::int64_t>(points.size());
  return RoutePreview::create(std::move(package), "test");
}

// A failed ASSERT leaves only this helper, so the calling test runs on. The keys come first
// because both the bounds and the written tiles derive from them.
void writeRouteMbtiles(const fs::path& path, const std::vector<RoutePoint>& points, std::vector<Coordinate> markers,
                       int minimumZoom, int maximumZoom) {
  tools::SampleTilesOptions options;
  options.minimumZoom = minimumZoom;
  options.maximumZoom = maximumZoom;
  options.labels = true;
  options.markers = std::move(markers);
  options.attribution = "Test tiles";
  std::vector<TileKey> keys = tools::tileKeysForRouteMaps(points, minimumZoom, maximumZoom);
  setBoundsFromTiles(options, keys);
  auto written = writeSampleMbtiles(path, options, keys);
  ASSERT_TRUE(written) << written.error().message;
}

void writeTilesMbtiles(const fs::path& path, const std::vector<std::pair<TileKey, RgbaImage>>& tiles,
                       const std::string& attribution) {
  auto database = sqlite::Database::open(path, sqlite::OpenMode::readWriteCreate);
  ASSERT_TRUE(database) << database.error().message;
  // The tables are created unconditionally, so a path that already holds them fails here.
  auto created = database->execute(
      "CREATE TABLE metadata (name TEXT, value TEXT);"
      "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);"
      "INSERT INTO metadata VALUES ('format', 'png');");
  ASSERT_TRUE(created) << created.error().message;
  // An empty attribution leaves the row out altogether instead of storing an empty value.
  if (!attribution.empty()) {
    auto meta = database->prepare("INSERT INTO metadata VALUES ('attribution', ?1)");
    ASSERT_TRUE(meta) << meta.error().message;
    ASSERT_TRUE(meta->bind(1, attribution));
    ASSERT_TRUE(meta->run());
  }
  auto insert = database->prepare("INSERT INTO tiles VALUES (?1, ?2, ?3, ?4)");
  ASSERT_TRUE(insert) << insert.error().message;
  for (const auto& [key, image] : tiles) {
    auto png = encodePng(image);
    ASSERT_TRUE(png);
    ASSERT_TRUE(insert->bind(1, key.z));
    ASSERT_TRUE(insert->bind(2, key.x));
    // MBTiles counts rows from the south, tile keys from the north: at zoom 3, y 2 is stored as
    // row 5.
    ASSERT_TRUE(insert->bind(3, (1 << key.z) - 1 - key.y));
    ASSERT_TRUE(insert->bind(4, std::span<const std::uint8_t>(*png)));
    auto inserted = insert->run();
    ASSERT_TRUE(inserted) << inserted.error().message;
  }
}

RgbaImage uniformTile(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  RgbaImage tile(kTileSize, kTileSize);
  for (std::size_t i = 0; i < tile.pixels.size(); i += 4) {
    tile.pixels[i] = r;
    tile.pixels[i + 1] = g;
    tile.pixels[i + 2] = b;
    tile.pixels[i + 3] = 255;
  }
  return tile;
}

TileServer::TileServer(const fs::path& mbtiles) {
  int toChild[2];
  int fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    // The child must not keep the writing end of its own input, or it would never see end of file
    // when the parent closes input_.
    close(toChild[0]);
    close(toChild[1]);
    close(fromChild[0]);
    close(fromChild[1]);
    execlp("python3", "python3", VELM_TILE_SERVER_SCRIPT, mbtiles.c_str(), static_cast<char*>(nullptr));
    // Reached only when exec fails. _exit skips the exit handlers and buffered output copied from
    // the test process; the parent then reads end of file and gets port 0.
    _exit(127);
  }
  close(toChild[0]);
  // While the parent held this end open, the read loop below would hang if the child died without
  // printing a line.
  close(fromChild[1]);
  input_ = toChild[1];
  std::string line;
  char c = 0;
  while (read(fromChild[0], &c, 1) == 1 && c != '\n') line += c;
  close(fromChild[0]);
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) ADD_FAILURE() << "the tile server did not start";
}

TileServer::~TileServer() {
  if (input_ >= 0) close(input_);
  // The guard matters because kill with 0 or -1 signals whole groups of processes. Waiting
  // afterwards reaps the child, so no zombie is left.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

std::string TileServer::urlTemplate() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/{z}/{x}/{y}.png";
}

namespace {

std::size_t append(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  // curl aborts the transfer if the callback returns fewer bytes than it was handed.
  return size * count;
}

}  // namespace

// Only a failed transfer is reported; an HTTP error status still returns its body.
std::string TileServer::control(const std::string& request) const {
  std::string body;
  CURL* easy = curl_easy_init();
  std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/_control/" + request;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 5000L);
  CURLcode code = curl_easy_perform(easy);
  curl_easy_cleanup(easy);
  if (code != CURLE_OK) ADD_FAILURE() << "control request " << request << " failed: " << curl_easy_strerror(code);
  return body;
}

namespace {

std::vector<std::string> logColumn(const std::string& log, int column) {
  std::vector<std::string> values;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::size_t tab = line.find('\t');
    // Column 0 is the text before the first tab, any other number the text after it. A line
    // without a tab comes back whole either way, since npos + 1 wraps to 0.
    values.push_back(column == 0 ? line.substr(0, tab) : line.substr(tab + 1));
  }
  return values;
}

}  // namespace

std::vector<std::string> TileServer::requestedTiles() const { return logColumn(control("log"), 0); }
std::vector<std::string> TileServer::userAgents() const { return logColumn(control("log"), 1); }

int closedPort() {
  int socketFd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname then reads back.
  address.sin_port = 0;
  bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(socketFd, reinterpret_cast<sockaddr*>(&address), &length);
  int port = ntohs(address.sin_port);
  close(socketFd);  // nothing listens there any more
  return port;
}

// The caller keeps x and y inside the image; alpha is dropped.
Rgb pixelAt(const RgbaImage& image, int x, int y) {
  const std::uint8_t* p = image.row(y) + static_cast<std::size_t>(x) * 4;
  return {p[0], p[1], p[2]};
}

// Limits are strict but leave room for blended edges: (200, 60, 80) passes, (200, 90, 80) does
// not.
bool isMarkerRed(Rgb colour) {
  return colour.r > 180 && colour.g < 90 && colour.b < 110;
}

}  // namespace velm::maps::testing
