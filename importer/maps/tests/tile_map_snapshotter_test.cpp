/*
 * Checks the tile map renderer, from the pure zoom and rectangle arithmetic up to finished images.
 * The image tests write a small MBTiles fixture into a temporary folder, open it as a tile source,
 * render through a snapshotter and read single pixels back. Fixtures hold tiles at zoom 3 only,
 * where one tile pixel spans 131072 map points (2^28 / 8 / 256), so that number serves as the unit
 * of the request sizes. Flat or numbered tile colours make the expected pixels exact.
 */
#include "velm/maps/tile_map_snapshotter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "test_support.h"
#include "velm/maps/map_background_preparer.h"

namespace velm::maps {
namespace {

using testing::pixelAt;
using testing::Rgb;
using testing::TempFolder;
using testing::uniformTile;
using testing::writeTilesMbtiles;

// The middle of the map-point square is a corner shared by four zoom-3 tiles, so wide requests
// about it also cross tile seams.
constexpr double kWorldCentre = kWorldMapPoints / 2;

// Calls `draw` once per tile, 4^z times in all: 64 at zoom 3, and four times as many with each
// further level. Keys count rows from the north; the fixture writer turns them round.
std::vector<std::pair<TileKey, RgbaImage>> worldAtZoom(int z, const std::function<RgbaImage(TileKey)>& draw) {
  std::vector<std::pair<TileKey, RgbaImage>> tiles;
  for (int x = 0; x < (1 << z); ++x) {
    for (int y = 0; y < (1 << z); ++y) tiles.emplace_back(TileKey{z, x, y}, draw({z, x, y}));
  }
  return tiles;
}

// A failed opening is recorded but does not end the test, and the caller then gets a null source.
// The error text is read only when the expectation fails, because the streamed part is evaluated
// only then.
std::shared_ptr<TileSource> openFixture(const std::filesystem::path& path) {
  auto source = openMbtilesTileSource(path);
  EXPECT_TRUE(source) << source.error().message;
  return source ? *source : nullptr;
}

// A request of `width` map points about the world's centre, at 16:9.
MapSnapshotOptions centreRequest(double width, MapAppearance appearance = MapAppearance::light) {
  MapSnapshotOptions options;
  // Same ratio as the 1280 x 720 image, so fitting leaves the rectangle as it is: a width of 1600
  // gives a height of 900.
  double height = width * 720 / 1280;
  options.mapRect = {kWorldCentre - width / 2, kWorldCentre - height / 2, width, height};
  options.appearance = appearance;
  return options;
}

// The result is nested: an error, or a value that may still hold no snapshot. Both count as
// failures here and yield an empty snapshot, since a fatal assertion cannot be used in a function
// that returns a value.
MapSnapshot take(TileMapSnapshotter& snapshotter, const MapSnapshotOptions& options) {
  auto result = snapshotter.snapshot(options, {});
  EXPECT_TRUE(result) << result.error().message;
  if (!result || !*result) {
    ADD_FAILURE() << "no snapshot";
    return {};
  }
  return std::move(**result);
}

TEST(TileMapSnapshotter, ZoomGivesAtLeastThePixelDensity) {
  struct Row {
    double mapPointsPerPixel;
    int minimum, maximum;
    int zoom;
  };
  // A tile pixel at zoom z covers 2^(20 - z) map points. The expected level is the lowest whose
  // pixels are no larger than asked, held within the source's range: 3.99 rules out zoom 18 (4
  // points) and gives 19 (2 points), while 1 would need zoom 20 and is held at 19.
  const Row rows[] = {
      {4, 0, 19, 18},        // a zoom-18 tile pixel is exactly 4 map points
      {4.01, 0, 19, 18},     // coarser than 4: zoom 18 is dense enough
      {3.99, 0, 19, 19},     // finer: the next level
      {1, 0, 19, 19},        // beyond the source's levels
      {1 << 20, 0, 19, 0},   // the whole world on one tile pixel
      {1 << 20, 3, 19, 3},   // ... but the source starts at 3
  };
  for (const Row& row : rows) {
    EXPECT_EQ(TileMapSnapshotter::zoomFor(row.mapPointsPerPixel, row.minimum, row.maximum), row.zoom)
        << row.mapPointsPerPixel;
  }
}

TEST(TileMapSnapshotter, CoveredRectangleShowsTheWholeRequestAtTheImageAspect) {
  struct Row {
    MapRect requested;
    MapRect covered;
  };
  // The side that is too short grows about its centre and the other stays. A 16000 x 1000 request
  // needs a height of 9000, so its middle at y = 500 puts the top at -4000 - that is, 500 - 4500 -
  // and a position outside the world is not clamped.
  const Row rows[] = {
      {{0, 0, 16000, 1000}, {0, 500 - 4500, 16000, 9000}},     // wide: taller
      {{0, 0, 1000, 9000}, {500 - 8000, 0, 16000, 9000}},      // tall: wider
      {{100, 200, 1600, 900}, {100, 200, 1600, 900}},          // exactly 16:9
  };
  for (const Row& row : rows) {
    MapRect covered = TileMapSnapshotter::coveredRect(row.requested, 1280, 720);
    EXPECT_DOUBLE_EQ(covered.x, row.covered.x);
    EXPECT_DOUBLE_EQ(covered.y, row.covered.y);
    EXPECT_DOUBLE_EQ(covered.width, row.covered.width);
    EXPECT_DOUBLE_EQ(covered.height, row.covered.height);
  }
}

TEST(TileMapSnapshotter, ImageOfTwiceThePointSizeWithItsOwnConversion) {
  TempFolder folder;
  auto path = folder.path() / "uniform.mbtiles";
  writeTilesMbtiles(path, worldAtZoom(3, [](TileKey) { return uniformTile(100, 150, 200); }));
  TileMapSnapshotter snapshotter({openFixture(path)});
  MapSnapshotOptions request = centreRequest(1280 * 131072.0);
  // Makes the request differ from what is covered, so the corner checks below can tell the two
  // rectangles apart.
  request.mapRect.height /= 2;  // wider than 16:9: the fit adds height
  MapSnapshot snapshot = take(snapshotter, request);
  EXPECT_EQ(snapshot.image.width, 2560);
  EXPECT_EQ(snapshot.image.height, 1440);
  EXPECT_EQ(snapshot.pointWidth, 1280);
  EXPECT_EQ(snapshot.pointHeight, 720);
  MapRect covered = TileMapSnapshotter::coveredRect(request.mapRect, 1280, 720);
  // The conversion is measured in points and not in pixels: the far corner lands on 1280, 720
  // although the image is 2560 x 1440. The tolerance absorbs the round trip through degrees.
  ImagePoint topLeft = snapshot.pointForCoordinate(coordinateForMapPoint({covered.x, covered.y}));
  ImagePoint bottomRight = snapshot.pointForCoordinate(coordinateForMapPoint({covered.maxX(), covered.maxY()}));
  EXPECT_NEAR(topLeft.x, 0, 1e-6);
  EXPECT_NEAR(topLeft.y, 0, 1e-6);
  EXPECT_NEAR(bottomRight.x, 1280, 1e-6);
  EXPECT_NEAR(bottomRight.y, 720, 1e-6);
}

TEST(TileMapSnapshotter, ShrinkingAveragesInsteadOfAliasing) {
  // Columns alternating black and white, shrunk by two: every pixel is grey,
  // whatever the phase of the image against the tiles.
  TempFolder folder;
  auto path = folder.path() / "stripes.mbtiles";
  writeTilesMbtiles(path, worldAtZoom(3, [](TileKey) {
                      RgbaImage tile = uniformTile(255, 255, 255);
                      for (int y = 0; y < kTileSize; ++y) {
                        // Blackens the even columns. The tile width is even, so the pattern runs
                        // on unbroken across tile seams.
                        for (int x = 0; x < kTileSize; x += 2) {
                          std::uint8_t* p = tile.row(y) + x * 4;
                          p[0] = p[1] = p[2] = 0;
                        }
                      }
                      return tile;
                    }));
  TileMapSnapshotterOptions options{openFixture(path)};
  // A quarter pixel per point makes the 1280-point image 320 pixels wide.
  options.scale = 0.25;
  TileMapSnapshotter snapshotter(options);
  for (double offset : {0.0, 0.3, 0.5}) {
    // Each image pixel spans 262144 map points, which zoom 2 would satisfy, but the fixture has
    // only zoom 3. Two tile pixels therefore fall on each image pixel.
    MapSnapshotOptions request = centreRequest(320 * 2 * 131072.0);
    // The offset is in tile pixels. At 0.3 an image pixel covers 0.7 of a black column, a whole
    // white one and 0.3 of the next black one, which is still half and half.
    request.mapRect.x += offset * 131072;
    MapSnapshot snapshot = take(snapshotter, request);
    ASSERT_EQ(snapshot.image.width, 320);
    int worst = 0;
    for (int y = 0; y < snapshot.image.height; ++y) {
      for (int x = 0; x < snapshot.image.width; ++x) {
        // Picking single tile pixels would give 0 or 255, at least 127 away from the middle grey;
        // the limit of 2 below leaves room for rounding only.
        worst = std::max(worst, std::abs(pixelAt(snapshot.image, x, y).r - 128));
      }
    }
    EXPECT_LE(worst, 2) << offset;
  }
}

TEST(TileMapSnapshotter, AttributionNearTheBottomRightCornerOnly) {
  TempFolder folder;
  auto path = folder.path() / "uniform.mbtiles";
  writeTilesMbtiles(path, worldAtZoom(3, [](TileKey) { return uniformTile(100, 150, 200); }),
                    "&copy; <a href=\"https://example.org\">Test</a> tiles");
  auto source = openFixture(path);
  // The metadata holds HTML; the source must drop the tags and decode the entity before the text
  // is drawn.
  EXPECT_EQ(source->attribution(), "\u00a9 Test tiles");
  TileMapSnapshotter snapshotter({source});
  MapSnapshot snapshot = take(snapshotter, centreRequest(1280 * 131072.0));
  const RgbaImage& image = snapshot.image;
  int changedInCorner = 0, changedElsewhere = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      Rgb p = pixelAt(image, x, y);
      bool changed = p.r != 100 || p.g != 150 || p.b != 200;
      // The corner is 500 x 140 pixels of the 2560 x 1440 image. A longer attribution or a larger
      // font could outgrow it and fail the test.
      bool corner = x >= image.width - 500 && y >= image.height - 140;
      (corner ? changedInCorner : changedElsewhere) += changed;
    }
  }
  EXPECT_GT(changedInCorner, 1000);
  // Zero also proves that enlarging a flat tile gives back its exact colour.
  EXPECT_EQ(changedElsewhere, 0);
  // Dark text on a light box: some pixels are much darker than the map.
  Rgb text{255, 255, 255};
  // Looks for the darkest red value in the corner. The bare map has 100 there, so a result below
  // 90 can only come from the caption.
  for (int y = image.height - 140; y < image.height; ++y) {
    for (int x = image.width - 500; x < image.width; ++x) {
      Rgb p = pixelAt(image, x, y);
      if (p.r < text.r) text = p;
    }
  }
  EXPECT_LT(text.r, 90);
}

TEST(TileMapSnapshotter, DefaultSourceIsTheOpenStreetMapServerWithItsAttribution) {
  // Only the configuration is inspected and no snapshot is taken, so no tile is requested here.
  auto snapshotter = makeTileMapSnapshotter({});
  ASSERT_TRUE(snapshotter) << snapshotter.error().message;
  const auto& options = (*snapshotter)->options();
  EXPECT_EQ(options.light->description(), "the tile server https://tile.openstreetmap.org/{z}/{x}/{y}.png");
  EXPECT_EQ(options.light->attribution(), "\u00a9 OpenStreetMap contributors");
  // Without a dark source, dark images are derived from the light tiles, as a later test shows.
  EXPECT_FALSE(options.dark);
  EXPECT_EQ(options.scale, 2);
}

TEST(DarkMapColors, InvertsLightnessKeepsHueAndDims) {
  struct Row {
    Rgb in, out;
  };
  // The rows fit a mirrored lightness followed by a squeeze of each channel to 16 + 0.75 v. For
  // 100, 150, 200 the mirror gives 55, 105, 155, and the squeeze then gives 57, 95, 132.
  const Row rows[] = {
      {{255, 255, 255}, {16, 16, 16}},     // white -> near black
      {{0, 0, 0}, {207, 207, 207}},        // black -> light grey
      {{100, 150, 200}, {57, 95, 132}},    // lightness 0.59 -> 0.41, still blue
      {{242, 239, 233}, {33, 30, 26}},     // land
      {{255, 0, 0}, {207, 16, 16}},        // pure red keeps L = 0.5
  };
  for (const Row& row : rows) {
    RgbaImage image(1, 1);
    // The odd alpha of 77 shows that the transform leaves transparency alone.
    image.pixels = {static_cast<std::uint8_t>(row.in.r), static_cast<std::uint8_t>(row.in.g),
                    static_cast<std::uint8_t>(row.in.b), 77};
    darkMapColors(image);
    EXPECT_EQ((std::vector<int>{image.pixels[0], image.pixels[1], image.pixels[2], image.pixels[3]}),
              (std::vector<int>{row.out.r, row.out.g, row.out.b, 77}));
  }
}

TEST(TileMapSnapshotter, DarkImagesFromTheDarkSourceOrTheTransformedLightTiles) {
  TempFolder folder;
  auto lightPath = folder.path() / "light.mbtiles";
  auto darkPath = folder.path() / "dark.mbtiles";
  writeTilesMbtiles(lightPath, worldAtZoom(3, [](TileKey) { return uniformTile(100, 150, 200); }));
  writeTilesMbtiles(darkPath, worldAtZoom(3, [](TileKey) { return uniformTile(10, 20, 30); }));
  auto dark = centreRequest(1280 * 131072.0, MapAppearance::dark);

  // With the light source alone, the pixel must match the transform's own result for this colour
  // in the table above.
  TileMapSnapshotter derived({openFixture(lightPath)});
  Rgb p = pixelAt(take(derived, dark).image, 10, 10);
  EXPECT_EQ((std::vector{p.r, p.g, p.b}), (std::vector{57, 95, 132}));

  // The second member is the dark source. Its tiles must appear as stored, without the transform,
  // and a light request to the same snapshotter must still read the first source.
  TileMapSnapshotter separate({openFixture(lightPath), openFixture(darkPath)});
  p = pixelAt(take(separate, dark).image, 10, 10);
  EXPECT_EQ((std::vector{p.r, p.g, p.b}), (std::vector{10, 20, 30}));
  p = pixelAt(take(separate, centreRequest(1280 * 131072.0)).image, 10, 10);
  EXPECT_EQ((std::vector{p.r, p.g, p.b}), (std::vector{100, 150, 200}));
}

TEST(MbtilesTileSource, RowsNumberedFromTheSouthAreFlipped) {
  TempFolder folder;
  auto path = folder.path() / "numbered.mbtiles";
  // Red carries the column and green the row; the largest value, 30 * 7 = 210, still fits in a
  // byte.
  writeTilesMbtiles(path, worldAtZoom(3, [](TileKey key) {
                      return uniformTile(static_cast<std::uint8_t>(30 * key.x), static_cast<std::uint8_t>(30 * key.y), 7);
                    }));
  TileMapSnapshotter snapshotter({openFixture(path)});
  // Small requests inside tile x = 5, y = 1 (north of the equator) and
  // x = 2, y = 6 (south of it).
  const double tile = kWorldMapPoints / 8;
  // Neither row is its own mirror image: if the flip were left out, row 1 would be read as row 6
  // and green would be 180 instead of 30.
  for (TileKey key : {TileKey{3, 5, 1}, TileKey{3, 2, 6}}) {
    MapSnapshotOptions request;
    // A rectangle about the tile's centre, tiny against the tile's 2^25 map points, so the whole
    // image comes from one tile.
    request.mapRect = {(key.x + 0.5) * tile - 64000, (key.y + 0.5) * tile - 36000, 128000, 72000};
    Rgb p = pixelAt(take(snapshotter, request).image, 1280, 720);
    EXPECT_EQ(p.r, 30 * key.x) << tileKeyText(key);
    EXPECT_EQ(p.g, 30 * key.y) << tileKeyText(key);
  }
}

TEST(MbtilesTileSource, FailuresNameTheFileAndTheCause) {
  TempFolder folder;
  auto partial = folder.path() / "partial.mbtiles";
  // Two opposite corners of the world make zoom 3 present in the file, while the centre request
  // needs columns 1 to 6 and rows 2 to 5, none of which is stored.
  writeTilesMbtiles(partial, {{TileKey{3, 0, 0}, uniformTile(1, 2, 3)}, {TileKey{3, 7, 7}, uniformTile(1, 2, 3)}});
  TileMapSnapshotter snapshotter({openFixture(partial)});
  auto missing = snapshotter.snapshot(centreRequest(1280 * 131072.0), {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().domain, kMapTilesErrorDomain);
  // Finding the text at position 0 means that the message starts with it. The rest is left open,
  // so the test does not depend on which absent tile is met first.
  EXPECT_EQ(missing.error().message.rfind("The offline map file " + partial.string() + " has no tile 3/", 0), 0u)
      << missing.error().message;

  auto notThere = folder.path() / "none.mbtiles";
  auto text = folder.path() / "text.mbtiles";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // file is opened as a database.
  std::ofstream(text) << "not a database";
  struct Row {
    std::filesystem::path path;
    std::string message;
  };
  const Row rows[] = {
      {notThere, "The offline map file " + notThere.string() + " does not exist."},
      {text, "The offline map file " + text.string() + " is not an MBTiles file: file is not a database."},
  };
  for (const Row& row : rows) {
    auto opened = openMbtilesTileSource(row.path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, row.message);
  }
}

}  // namespace
}  // namespace velm::maps
