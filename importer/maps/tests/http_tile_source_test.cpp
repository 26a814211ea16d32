/*
 * Checks tile downloads over HTTP, the disk cache behind them, and the settings that choose a
 * source. The download tests write an .mbtiles file into a temporary folder, let a local
 * TileServer serve it, and fetch through a TileSource. Orders given through server.control make
 * the server slow or failing. What counts as proof is often the server's own log of requested
 * tiles, which shows whether a tile came from the network or from disk. The last two tests put a
 * snapshotter and a MapBackgroundPreparer on top of the same source, so downloading, sharing and
 * retrying are checked together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "test_support.h"
#include "velm/maps/map_background_preparer.h"
#include "velm/maps/tile_map_snapshotter.h"
#include "velm/maps/tile_source.h"
#include "velm/testing/programs.h"

namespace velm::maps {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::TileServer;

// Tiles 3/0/0 ... 3/3/3 of one colour each.
fs::path smallFixture(const TempFolder& folder) {
  std::vector<std::pair<TileKey, RgbaImage>> tiles;
  for (int x = 0; x < 4; ++x) {
    // The colour encodes the position: red is 10 * x and green 10 * y, so tile 3/1/2 is (10, 20,
    // 0). One pixel is then enough to tell that the right tile arrived.
    for (int y = 0; y < 4; ++y) tiles.emplace_back(TileKey{3, x, y}, testing::uniformTile(10 * x, 10 * y, 0));
  }
  fs::path path = folder.path() / "small.mbtiles";
  testing::writeTilesMbtiles(path, tiles);
  return path;
}

// Without a cache folder a fetch has no disk copy to fall back on, so failures reach the caller.
// The transfer limit of 5000 ms lies above the longest delay used with it here, 3000 ms; a test
// that wants a timeout has to lower it.
HttpTileSourceOptions optionsFor(const TileServer& server, std::optional<fs::path> cache = std::nullopt) {
  HttpTileSourceOptions options;
  options.urlTemplate = server.urlTemplate();
  options.cacheDirectory = std::move(cache);
  options.connectTimeout = std::chrono::milliseconds(2000);
  options.transferTimeout = std::chrono::milliseconds(5000);
  return options;
}

std::shared_ptr<TileSource> makeSource(const HttpTileSourceOptions& options) {
  auto source = makeHttpTileSource(options);
  EXPECT_TRUE(source) << source.error().message;
  return *source;
}

// The keys are listed in ascending order, so their texts match a sorted request log, and index 1
// of a result is tile 3/1/2.
const std::vector<TileKey> kThreeTiles = {{3, 0, 0}, {3, 1, 2}, {3, 3, 3}};

TEST(HttpTileSource, DownloadsWithItsUserAgentAndKeepsTilesOnDisk) {
  VELM_REQUIRE_PROGRAM(python3, "python3");
  TempFolder folder;
  TileServer server(smallFixture(folder));
  ASSERT_TRUE(server.running());
  fs::path cache = folder.path() / "cache";

  // Each fetch in this test goes through a newly made source, so nothing held in memory can carry
  // over. Only the cache folder links the three fetches.
  auto fetched = makeSource(optionsFor(server, cache))->fetchTiles(kThreeTiles, {});
  ASSERT_TRUE(fetched) << fetched.error().message;
  // Results follow the order of the keys, not the order of arrival: entry 1 is tile 3/1/2, hence
  // red 10 and green 20 below.
  auto tile = decodePng((*fetched)[1]);
  ASSERT_TRUE(tile);
  EXPECT_EQ(testing::pixelAt(*tile, 5, 5).r, 10);
  EXPECT_EQ(testing::pixelAt(*tile, 5, 5).g, 20);
  std::vector<std::string> requested = server.requestedTiles();  // in arrival order, two at a time
  std::sort(requested.begin(), requested.end());
  EXPECT_EQ(requested, (std::vector<std::string>{"3/0/0", "3/1/2", "3/3/3"}));
  EXPECT_EQ(tileUserAgent(), std::string("Velm Walk/") + VELM_VERSION);
  for (const std::string& agent : server.userAgents()) EXPECT_EQ(agent, tileUserAgent());
  // The cache holds whole tiles only: each written beside its place, then renamed.
  int cachedTiles = 0;
  for (const auto& entry : fs::recursive_directory_iterator(cache)) {
    // The walk also yields folders, which are neither tiles nor counted. A file left under some
    // other extension would fail the next check.
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(entry.path().extension(), ".tile") << entry.path();
    ++cachedTiles;
  }
  EXPECT_EQ(cachedTiles, 3);

  // Another source of the same template (another snapshot, another process)
  // reads the disk cache instead of the server.
  auto again = makeSource(optionsFor(server, cache))->fetchTiles(kThreeTiles, {});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *fetched);
  // The log is cumulative, so a count still at 3 means that the second fetch sent no request.
  EXPECT_EQ(server.requestedTiles().size(), 3u);

  // Tiles older than the cache lifetime are asked for again.
  for (const auto& entry : fs::recursive_directory_iterator(cache)) {
    if (entry.is_regular_file()) {
      // A cached tile's age is read from its file time, so setting the files back 192 hours is
      // enough to expire them. The options leave the lifetime at its default, which must therefore
      // stay below eight days for this step to work.
      fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::hours(24 * 8));
    }
  }
  auto stale = makeSource(optionsFor(server, cache))->fetchTiles(kThreeTiles, {});
  ASSERT_TRUE(stale);
  // Three requests from the first fetch and three from this one; the fetch between them added
  // none.
  EXPECT_EQ(server.requestedTiles().size(), 6u);
}

TEST(HttpTileSource, FailuresNameTheTileTheServerAndTheCause) {
  VELM_REQUIRE_PROGRAM(python3, "python3");
  TempFolder folder;
  TileServer server(smallFixture(folder));
  ASSERT_TRUE(server.running());
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  const int closed = testing::closedPort();
  struct Row {
    const char* name;
    std::string control;  // sent to the server first
    TileKey key;
    std::string url;
    std::string cause;  // the message's ending, after the URL
    int port = 0;       // another port than the server's
    int transferTimeoutMs = 5000;
  };
  // Each row produces one cause. Tile 3/5/5 lies outside the fixture, whose x and y end at 3. A
  // single failure suffices for 503 because one tile is requested. The slow answer takes 2000 ms
  // against a limit of 300 ms. The last row is sent to a port that refuses connections.
  const Row rows[] = {
      {"missing tile", "reset", {3, 5, 5}, base + "/3/5/5.png", ": the server answered with HTTP status 404."},
      {"failing server", "fail?count=1&status=503", {3, 1, 1}, base + "/3/1/1.png",
       ": the server answered with HTTP status 503."},
      {"slow server", "delay?ms=2000", {3, 1, 1}, base + "/3/1/1.png", ": Operation timed out after", 0, 300},
      {"no server", "reset", {3, 1, 1}, "http://127.0.0.1:" + std::to_string(closed) + "/3/1/1.png",
       ": Failed to connect to 127.0.0.1 port " + std::to_string(closed), closed},
  };
  for (const Row& row : rows) {
    // The order must precede the fetch, and it goes to the running server even in the row whose
    // download is aimed at another port.
    server.control(row.control);
    HttpTileSourceOptions options = optionsFor(server);
    if (row.port) options.urlTemplate = "http://127.0.0.1:" + std::to_string(row.port) + "/{z}/{x}/{y}.png";
    options.transferTimeout = std::chrono::milliseconds(row.transferTimeoutMs);
    auto fetched = makeSource(options)->fetchTiles(std::vector{row.key}, {});
    ASSERT_FALSE(fetched) << row.name;
    const std::string& message = fetched.error().message;
    std::string start = "Map tile " + tileKeyText(row.key) + " could not be downloaded from " + row.url + row.cause;
    // Only the beginning is compared, because the text of a timeout or a refused connection goes
    // on with details such as elapsed time that differ between runs.
    EXPECT_EQ(message.substr(0, start.size()), start) << row.name << ": " << message;
    EXPECT_EQ(fetched.error().domain, kMapTilesErrorDomain);
  }
  server.control("reset");
}

TEST(HttpTileSource, StaleCachedTileStandsInWhenTheServerFails) {
  VELM_REQUIRE_PROGRAM(python3, "python3");
  TempFolder folder;
  TileServer server(smallFixture(folder));
  ASSERT_TRUE(server.running());
  HttpTileSourceOptions options = optionsFor(server, folder.path() / "cache");
  auto first = makeSource(options)->fetchTiles(kThreeTiles, {});
  ASSERT_TRUE(first);
  // A lifetime of zero makes the tiles just stored count as expired, so the second source has to
  // ask the server before it may fall back on them.
  options.cacheLifetime = std::chrono::seconds(0);
  // Ten failures are more than the three tiles need, so no request of the second fetch can be
  // answered with a fresh tile.
  server.control("fail?count=10&status=500");
  auto second = makeSource(options)->fetchTiles(kThreeTiles, {});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*second, *first);
}

TEST(HttpTileSource, AtMostTheConfiguredConnectionsAtOnce) {
  VELM_REQUIRE_PROGRAM(python3, "python3");
  TempFolder folder;
  TileServer server(smallFixture(folder));
  ASSERT_TRUE(server.running());
  server.control("delay?ms=150");
  std::vector<TileKey> keys;
  for (int x = 0; x < 4; ++x) {
    // Four columns by two rows give eight tiles, more than the largest connection limit tried, so
    // the limit and not the amount of work sets the peak.
    for (int y = 0; y < 2; ++y) keys.push_back({3, x, y});
  }
  for (int connections : {1, 3}) {
    server.control("reset");
    // The delay is set after the reset. Holding each answer for 150 ms makes simultaneous requests
    // overlap long enough to be counted.
    server.control("delay?ms=150");
    HttpTileSourceOptions options = optionsFor(server);
    options.maximumConnections = connections;
    auto fetched = makeSource(options)->fetchTiles(keys, {});
    ASSERT_TRUE(fetched) << fetched.error().message;
    // Equality checks both sides: a higher peak would break the limit, and a lower one would mean
    // that the allowed connections were not used.
    EXPECT_EQ(server.control("peak"), std::to_string(connections));
  }
}

TEST(HttpTileSource, StopRequestEndsADownload) {
  VELM_REQUIRE_PROGRAM(python3, "python3");
  TempFolder folder;
  TileServer server(smallFixture(folder));
  ASSERT_TRUE(server.running());
  server.control("delay?ms=3000");
  std::stop_source stop;
  // The stop arrives after about 100 ms, while the server holds its answers for 3000 ms and the
  // transfer limit is 5000 ms. The fetch is thus still waiting when it is cancelled.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
  });
  auto fetched = makeSource(optionsFor(server))->fetchTiles(kThreeTiles, stop.get_token());
  // Joining comes before the assertions because a failed ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the whole program.
  stopper.join();
  ASSERT_FALSE(fetched);
  EXPECT_TRUE(isCancellation(fetched.error())) << fetched.error().message;
}

TEST(HttpTileSource, CacheFolderFollowsTheValuesTheProgramPassesIn) {
  struct Case {
    std::string_view xdgCacheHome, home;
    std::optional<fs::path> folder;
  };
  // An absolute first value wins and gets velm-walk/tiles appended. An empty or relative one is
  // passed over in favour of .cache under the home folder, and with no home folder either there is
  // no cache folder at all.
  const Case cases[] = {
      {"/var/cache/me", "/home/me", fs::path("/var/cache/me/velm-walk/tiles")},
      {"", "/home/me", fs::path("/home/me/.cache/velm-walk/tiles")},
      {"relative/cache", "/home/me", fs::path("/home/me/.cache/velm-walk/tiles")},
      {"relative/cache", "", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(defaultTileCacheDirectory(c.xdgCacheHome, c.home), c.folder) << c.xdgCacheHome << " " << c.home;
  }
}

TEST(HttpTileSource, SettingsComeFromTheVariablesTheProgramLooksUp) {
  const std::map<std::string, std::string> variables = {
      {"VELM_MAP_TILES", "/maps/light.mbtiles"}, {"VELM_MAP_TILES_DARK", ""},
      {"VELM_MAP_ATTRIBUTION", "Made up"},       {"HOME", "/home/me"}};
  std::vector<std::string> asked;
  // The returned pointers refer to strings inside the map, which outlives the call. An unknown
  // name gives null, while VELM_MAP_TILES_DARK gives an empty string, so both forms of unset are
  // exercised.
  const MapTileSettings settings = mapTileSettingsFromVariables([&](const char* name) -> const char* {
    asked.emplace_back(name);
    auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  });
  EXPECT_EQ(settings.light, "/maps/light.mbtiles");
  EXPECT_EQ(settings.dark, std::nullopt);  // empty counts as unset
  EXPECT_EQ(settings.attribution, "Made up");
  EXPECT_EQ(settings.cacheDirectory, fs::path("/home/me/.cache/velm-walk/tiles"));
  // Repeated lookups are recorded too, so asking twice for one variable would push the count above
  // five.
  EXPECT_EQ(asked.size(), 5u);
}

TEST(HttpTileSource, SourceTextsAreCheckedAndQueriesKeptOutOfMessages) {
  HttpTileSourceOptions defaults;
  struct Row {
    std::string text;
    std::string message;
  };
  // The rows fail for different reasons: an unsupported scheme, a template without {y}, and no
  // text. In the second, the quoted source ends before the question mark, so a key in the query
  // does not reach the message.
  const Row rows[] = {
      {"ftp://tiles.example/{z}/{x}/{y}.png",
       "The map tile source \"ftp://tiles.example/{z}/{x}/{y}.png\" is neither an http or https URL template nor an "
       ".mbtiles file."},
      {"https://tiles.example/{z}/{x}.png?key=secret",
       "The map tile source \"https://tiles.example/{z}/{x}.png\" is not an http or https URL template with {z}, {x} "
       "and {y}."},
      {"", "The map tile source is empty."},
  };
  for (const Row& row : rows) {
    auto source = openTileSource(row.text, defaults);
    ASSERT_FALSE(source) << row.text;
    EXPECT_EQ(source.error().message, row.message);
  }
  auto keyed = openTileSource("https://tiles.example/{z}/{x}/{y}.png?key=secret", defaults);
  ASSERT_TRUE(keyed);
  // A valid template keeps its query for downloading, yet the description drops it, as the error
  // messages do.
  EXPECT_EQ((*keyed)->description(), "the tile server https://tiles.example/{z}/{x}/{y}.png");
}

// One preparation of segmented maps over a tile server: every distinct tile
// is downloaded once, although segments overlap and each is drawn twice.
TEST(HttpTileSource, EachTileOncePerPreparationAcrossSegmentsAndAppearances) {
  VELM_REQUIRE_PROGRAM(python3, "python3");
  TempFolder folder;
  // 250 points make three segments, 0 to 99, 95 to 194 and 190 to 249, whose shared points make
  // neighbouring maps need some of the same tiles.
  auto points = testing::routeLine(250);
  fs::path path = folder.path() / "route.mbtiles";
  testing::writeRouteMbtiles(path, points);
  TileServer server(path);
  ASSERT_TRUE(server.running());
  RoutePreview preview = testing::previewOf(points);

  for (bool darkSource : {false, true}) {
    server.control("reset");
    TileMapSnapshotterOptions options;
    HttpTileSourceOptions http = optionsFor(server);
    http.maximumZoom = 18;
    options.light = makeSource(http);
    if (darkSource) {
      // The added query makes this a different template while the server still serves the same
      // tiles and logs them under the same names. Light and Dark then each download a tile once,
      // giving a count of 2; with one source for both appearances the count is 1.
      http.urlTemplate += "?style=dark";
      options.dark = makeSource(http);
    }
    MapBackgroundPreparer preparer(std::make_shared<TileMapSnapshotter>(options));
    auto segments = preparer.mapSegments(preview);
    ASSERT_TRUE(segments) << segments.error().message;
    ASSERT_EQ(segments->size(), 3u);

    std::map<std::string, int> counts;
    for (const std::string& tile : server.requestedTiles()) ++counts[tile];
    // With no requests at all the loop below would check nothing and pass.
    ASSERT_FALSE(counts.empty());
    for (const auto& [tile, count] : counts) EXPECT_EQ(count, darkSource ? 2 : 1) << tile;
  }
}

TEST(HttpTileSource, SegmentRetriedAfterAServerFailure) {
  VELM_REQUIRE_PROGRAM(python3, "python3");
  TempFolder folder;
  auto points = testing::routeLine(120);
  fs::path path = folder.path() / "route.mbtiles";
  testing::writeRouteMbtiles(path, points);
  TileServer server(path);
  ASSERT_TRUE(server.running());
  HttpTileSourceOptions http = optionsFor(server);
  http.maximumZoom = 18;
  http.maximumConnections = 1;  // a failed attempt stops at its first answer
  auto snapshotter = std::make_shared<TileMapSnapshotter>(TileMapSnapshotterOptions{makeSource(http)});
  std::vector<double> waits;
  MapBackgroundPreparer::Options options;
  // Waits are recorded instead of slept through. The lambda refers to the vector itself, so
  // clearing it later also starts the second run with an empty list.
  options.sleeper = [&](double seconds, std::stop_token) -> Expected<void> {
    waits.push_back(seconds);
    return {};
  };
  MapBackgroundPreparer preparer(snapshotter, options);

  // With one connection each failed attempt uses up one of the two failures, so the third attempt
  // succeeds after waits of 0.5 and 1.0 seconds. Parallel requests could spend both failures in
  // one attempt and leave a single wait.
  server.control("fail?count=2&status=503");
  auto segments = preparer.mapSegments(testing::previewOf(points));
  ASSERT_TRUE(segments) << segments.error().message;
  EXPECT_EQ(segments->size(), 2u);
  EXPECT_EQ(waits, (std::vector{0.5, 1.0}));

  waits.clear();
  // The failures now outlast the three attempts. The same snapshotter is used again, so this also
  // shows that a new preparation asks the server again instead of living on the tiles of the last
  // one.
  server.control("fail?count=1000&status=503");
  auto failed = preparer.mapSegments(testing::previewOf(points));
  ASSERT_FALSE(failed);
  // Searching backwards from position 0 can match only at the start, which makes this a test for
  // the prefix.
  EXPECT_EQ(failed.error().message.rfind("Map tile ", 0), 0u) << failed.error().message;
  EXPECT_NE(failed.error().message.find("the server answered with HTTP status 503."), std::string::npos);
  EXPECT_EQ(waits, (std::vector{0.5, 1.0}));
}

}  // namespace
}  // namespace velm::maps
