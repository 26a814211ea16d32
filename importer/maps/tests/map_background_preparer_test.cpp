/*
 * Checks how map backgrounds are framed, cut into segments, measured, named and retried, without
 * drawing a real map. Fake snapshot services stand between the tests and MapBackgroundPreparer:
 * they log each request, then return an image, an error or nothing as scripted. The preparer
 * learns what an image shows through the snapshot's coordinate conversion, so most projection
 * tests work by bending that conversion. Waiting is replaced by a sleeper that records the
 * seconds, which lets the retry tests run at once. Light is requested before Dark throughout, and
 * several tests index the request log on that basis.
 */
#include "velm/maps/map_background_preparer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "test_support.h"
#include "velm/package/date.h"

namespace velm {
namespace {

using maps::Coordinate;
using maps::ImagePoint;
using maps::MapAppearance;
using maps::MapPoint;
using maps::MapRect;
using maps::MapSnapshot;
using maps::MapSnapshotOptions;
using maps::testing::previewOf;
using maps::testing::routeLine;
using Case = MapBackgroundPreparer::PreparationError::Case;

// What the fake service does for one snapshot request.
enum class Outcome { image, error, nothing, unencodable };

// A snapshot service that fits the request into the image like a real map
// renderer and converts coordinates linearly; its image y axis runs down or up.
class FakeService final : public maps::MapSnapshotService {
 public:
  bool yUp = false;
  // The size in pixels is independent of the size in points that the request asks for, and their
  // ratio becomes the scale in the metadata: 1280 pixels over 1280 points is 1.
  int pixelWidth = 1280;
  int pixelHeight = 720;
  // Replaces the conversion (map point of the coordinate -> image point).
  std::function<ImagePoint(MapPoint)> conversion;
  // Added to the Dark image's x, in image points.
  double darkShift = 0;
  std::deque<Outcome> outcomes;  // taken one per request; image when empty
  std::vector<MapAppearance> requests;
  std::vector<MapRect> requestedRects;
  // Written only when a request gets as far as an image; after an error or an empty answer it
  // still holds the previous rectangle.
  MapRect lastCovered;

  Expected<std::optional<MapSnapshot>> snapshot(const MapSnapshotOptions& options, std::stop_token) override {
    // Logging comes before the outcome is chosen, so failed requests count as well. The retry
    // tests depend on that.
    requests.push_back(options.appearance);
    requestedRects.push_back(options.mapRect);
    Outcome outcome = Outcome::image;
    if (!outcomes.empty()) {
      outcome = outcomes.front();
      outcomes.pop_front();
    }
    if (outcome == Outcome::error) return Unexpected(Error{"The tile server is offline.", "FakeMaps", 7});
    // This is a successful call without a map, which the preparer has to tell apart from an error
    // of the service.
    if (outcome == Outcome::nothing) return std::optional<MapSnapshot>();

    const MapRect& r = options.mapRect;
    double aspect = options.pointWidth / options.pointHeight;
    double w = r.width, h = r.height;
    // The rectangle grows along one axis about its centre until it has the image's shape, so the
    // whole request stays visible. At 1280 x 720, a request of 12500 x 2500 is too wide and
    // becomes 12500 x 7031.25, while 1000 x 1000 becomes about 1777.8 x 1000.
    if (w / h > aspect) h = w / aspect; else w = h * aspect;
    MapRect covered{r.midX() - w / 2, r.midY() - h / 2, w, h};
    lastCovered = covered;

    MapSnapshot snapshot;
    snapshot.pointWidth = options.pointWidth;
    snapshot.pointHeight = options.pointHeight;
    snapshot.image = maps::RgbaImage(pixelWidth, pixelHeight);
    // Ten entries cannot fill an image of the stated width and height, so the snapshot itself
    // succeeds and the failure comes later, when the PNG is encoded.
    if (outcome == Outcome::unencodable) snapshot.image.pixels.resize(10);
    double iw = options.pointWidth, ih = options.pointHeight;
    double shift = options.appearance == MapAppearance::dark ? darkShift : 0;
    // Members are copied into locals first. Named inside the lambda they would be reached through
    // the service pointer, and the conversion would then depend on the service's lifetime and
    // later changes.
    auto custom = conversion;
    bool up = yUp;
    snapshot.pointForCoordinate = [=](Coordinate c) {
      MapPoint p = maps::mapPointForCoordinate(c);
      if (custom) return custom(p);
      double x = (p.x - covered.x) / covered.width * iw + shift;
      double y = (p.y - covered.y) / covered.height * ih;
      // With y running up, the top edge of the covered rectangle maps to the image height instead
      // of 0.
      return ImagePoint{x, up ? ih - y : y};
    };
    return std::optional<MapSnapshot>(std::move(snapshot));
  }
};

// A service whose map points are the coordinates themselves (x = longitude,
// y = latitude), for framing arithmetic.
class PlaneService final : public maps::MapSnapshotService {
 public:
  // The inverse of planePoints, which stores x as longitude and y as latitude, so framing sees
  // exactly the numbers written in a test row.
  MapPoint mapPoint(Coordinate c) const override { return {c.longitude, c.latitude}; }
  Expected<std::optional<MapSnapshot>> snapshot(const MapSnapshotOptions&, std::stop_token) override {
    return std::optional<MapSnapshot>();
  }
};

std::vector<RoutePreview::RoutePoint> planePoints(std::vector<MapPoint> at) {
  std::vector<RoutePreview::RoutePoint> points;
  for (MapPoint p : at) {
    RoutePreview::RoutePoint point;
    point.packagePoint.latitude = p.y;
    point.packagePoint.longitude = p.x;
    points.push_back(point);
  }
  return points;
}

struct Recorder {
  // The list is shared, so waits recorded through any copy of the sleeper are visible here, and a
  // sleeper may outlive its Recorder.
  std::shared_ptr<std::vector<double>> waits = std::make_shared<std::vector<double>>();
  MapBackgroundPreparer::Sleeper sleeper() const {
    auto list = waits;
    // Success is reported at once, which the preparer takes as a completed wait.
    return [list](double seconds, std::stop_token) -> Expected<void> {
      list->push_back(seconds);
      return {};
    };
  }
};

void expectPreparationError(const Error& error, Case kind) {
  auto preparation = MapBackgroundPreparer::PreparationError::from(error);
  // A failed ASSERT leaves only this helper; the calling test carries on with its next statement.
  ASSERT_TRUE(preparation) << error.message;
  EXPECT_EQ(preparation->kind(), kind);
  EXPECT_EQ(error.message, preparation->message());
}

TEST(RouteMapRect, FramesTheUnionGrownByAQuarterWithAtLeastAThousandPoints) {
  struct Row {
    std::vector<MapPoint> points;
    MapRect framed;
  };
  // Each route point counts as a square one map point wide. A lone point at 5000 therefore has its
  // centre at 5000.5, and points from 0 to 9999 span 10000. Growth comes before the minimum: 400
  // becomes 500 and is then raised to 1000, about the same centre.
  const Row rows[] = {
      {{{5000, 7000}}, {5000.5 - 500, 7000.5 - 500, 1000, 1000}},
      // Union 10000 x 2000 -> 12500 x 2500 about the centre (5000, 1000).
      {{{0, 0}, {9999, 1999}}, {5000 - 6250, 1000 - 1250, 12500, 2500}},
      // Union 400 x 2000 -> 1000 x 2500.
      {{{0, 0}, {399, 1999}}, {200 - 500, 1000 - 1250, 1000, 2500}},
  };
  PlaneService plane;
  for (const Row& row : rows) {
    MapRect framed = MapBackgroundPreparer::routeMapRect(plane, planePoints(row.points));
    EXPECT_DOUBLE_EQ(framed.x, row.framed.x);
    EXPECT_DOUBLE_EQ(framed.y, row.framed.y);
    EXPECT_DOUBLE_EQ(framed.width, row.framed.width);
    EXPECT_DOUBLE_EQ(framed.height, row.framed.height);
  }
}

TEST(SegmentRanges, OverlapByFivePointsWithAtMostAHundredEach) {
  using R = RoutePointIndexRange;
  struct Row {
    std::int64_t count;
    std::vector<R> ranges;
  };
  // Ranges include both ends and start 95 apart, so neighbours share five points, such as 95 to
  // 99. At 195 points the second range is exactly full; one more point opens a third, which begins
  // at 190 and holds six. Zero and negative counts give no range.
  const Row rows[] = {
      {0, {}},
      {-3, {}},
      {1, {{0, 0}}},
      {100, {{0, 99}}},
      {101, {{0, 99}, {95, 100}}},
      {195, {{0, 99}, {95, 194}}},
      {196, {{0, 99}, {95, 194}, {190, 195}}},
      {250, {{0, 99}, {95, 194}, {190, 249}}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(MapBackgroundPreparer::segmentRanges(row.count), row.ranges) << row.count;
  }
  for (std::int64_t n : {101, 777, 2000}) {
    // This is (n - 5) / 95 rounded up: every range adds 95 new points except that the first also
    // brings the five shared ones. For 777 it is 866 / 95, which gives 9, and for 2000 it is 2089
    // / 95, which gives 21.
    EXPECT_EQ(MapBackgroundPreparer::segmentRanges(n).size(), static_cast<std::size_t>((n - 5 + 94) / 95)) << n;
  }
}

TEST(FileNames, SegmentsAndDarkImages) {
  EXPECT_EQ(MapBackgroundPreparer::segmentFilename(1), "map-background-001.png");
  EXPECT_EQ(MapBackgroundPreparer::segmentFilename(42), "map-background-042.png");
  // Three digits are a minimum width, not a limit, so number 1000 is written out in full.
  EXPECT_EQ(MapBackgroundPreparer::segmentFilename(1000), "map-background-1000.png");
  EXPECT_EQ(MapBackgroundPreparer::darkFilename("map-background-001.png"), "map-background-001-dark.png");
  EXPECT_EQ(MapBackgroundPreparer::darkFilename("map-background.png"), "map-background-dark.png");
}

TEST(PrepareSnapshot, CoveredRectangleIsTheSameForBothImageYDirections) {
  auto points = previewOf(routeLine(30)).routePoints;
  std::vector<MapRect> covered;
  for (bool up : {false, true}) {
    auto service = std::make_shared<FakeService>();
    // The direction of y is not announced to the preparer; it can show only in the converted
    // points. Both runs must still report the same rectangle, with its origin at the same corner.
    service->yUp = up;
    MapBackgroundPreparer preparer(service);
    auto result = preparer.prepareSnapshot(points, "map-background.png", std::nullopt, MapAppearance::light);
    ASSERT_TRUE(result) << result.error().message;
    const MapBackground& m = result->metadata;
    // The fit is wider than requested (the route runs north-east, steeper
    // than 16:9 would need): the measured rectangle is the shown one.
    double pixel = m.mapRectWidth / m.pixelWidth;
    // The tolerance is a thousandth of a pixel, expressed in map points through the width of one
    // pixel.
    EXPECT_NEAR(m.mapRectOriginX, service->lastCovered.x, 0.001 * pixel);
    EXPECT_NEAR(m.mapRectOriginY, service->lastCovered.y, 0.001 * pixel);
    EXPECT_NEAR(m.mapRectWidth, service->lastCovered.width, 0.001 * pixel);
    EXPECT_NEAR(m.mapRectHeight, service->lastCovered.height, 0.001 * pixel);
    EXPECT_GT(m.mapRectWidth, service->requestedRects.front().width);
    covered.push_back({m.mapRectOriginX, m.mapRectOriginY, m.mapRectWidth, m.mapRectHeight});
  }
  // The runs are also compared with each other, and more tightly than with the fake, since only
  // the direction of y separates them.
  EXPECT_NEAR(covered[0].x, covered[1].x, 1e-6);
  EXPECT_NEAR(covered[0].y, covered[1].y, 1e-6);
  EXPECT_NEAR(covered[0].height, covered[1].height, 1e-6);
}

TEST(PrepareSnapshot, UnusableProjectionsAreRefused) {
  const double nan = std::nan("");
  const double inf = INFINITY;
  struct Row {
    const char* name;
    std::function<ImagePoint(MapPoint)> conversion;
    double pointWidth = 1280;
  };
  // Measuring needs two points that differ in both image axes, with x growing eastwards; y may run
  // either way. Equal values leave nothing to divide by. In the last row the differences are not
  // zero but so small that dividing by them overflows: 1 / 1e-320 is beyond the largest double,
  // about 1.8e308, so a check for zero alone would let it through.
  const Row rows[] = {
      {"same image x for A and B", [](MapPoint p) { return ImagePoint{100, p.y / 100}; }},
      {"image x running west", [](MapPoint p) { return ImagePoint{-p.x / 100, p.y / 100}; }},
      {"same image y for A and B", [](MapPoint p) { return ImagePoint{p.x / 100, 5}; }},
      {"not a number", [nan](MapPoint) { return ImagePoint{nan, nan}; }},
      {"infinite", [inf](MapPoint p) { return ImagePoint{inf, p.y}; }},
      {"sub-normal differences overflow the scale",
       [](MapPoint p) { return ImagePoint{p.x * 1e-320, p.y * 1e-320}; }},
  };
  auto points = previewOf(routeLine(5)).routePoints;
  for (const Row& row : rows) {
    auto service = std::make_shared<FakeService>();
    service->conversion = row.conversion;
    MapBackgroundPreparer preparer(service);
    auto result = preparer.prepareSnapshot(points, "m.png", std::nullopt, MapAppearance::light);
    ASSERT_FALSE(result) << row.name;
    expectPreparationError(result.error(), Case::invalidProjection);
  }
  // Image sizes in points that are not usable, with a sound conversion.
  class SizedImage final : public maps::MapSnapshotService {
   public:
    // The conversion below is usable, so a refusal can come only from the size in points given
    // here.
    SizedImage(double width, double height) : width_(width), height_(height) {}
    Expected<std::optional<MapSnapshot>> snapshot(const MapSnapshotOptions&, std::stop_token) override {
      MapSnapshot s;
      s.pointWidth = width_;
      s.pointHeight = height_;
      s.image = maps::RgbaImage(4, 4);
      s.pointForCoordinate = [](Coordinate c) {
        MapPoint p = maps::mapPointForCoordinate(c);
        return ImagePoint{p.x / 100, p.y / 100};
      };
      return std::optional<MapSnapshot>(std::move(s));
    }

   private:
    double width_, height_;
  };
  // One dimension is spoiled at a time, with zero, a negative number, a NaN and an infinity, so
  // width and height each have to be checked.
  const std::pair<double, double> sizes[] = {{0, 720}, {1280, -720}, {nan, 720}, {1280, inf}};
  for (auto [width, height] : sizes) {
    MapBackgroundPreparer preparer(std::make_shared<SizedImage>(width, height));
    auto result = preparer.prepareSnapshot(points, "m.png", std::nullopt, MapAppearance::light);
    ASSERT_FALSE(result) << width << " x " << height;
    expectPreparationError(result.error(), Case::invalidProjection);
  }
  // A service whose map points are not finite frames nothing usable.
  class NowhereService final : public maps::MapSnapshotService {
   public:
    // One coordinate that is not finite is enough to spoil the frame, even though y is an ordinary
    // number.
    MapPoint mapPoint(Coordinate) const override { return {nan_, 5}; }
    Expected<std::optional<MapSnapshot>> snapshot(const MapSnapshotOptions& options, std::stop_token) override {
      // The inner fake would return an image for a usable request, so the refusal has to stem from
      // the frame.
      return inner.snapshot(options, {});
    }
    FakeService inner;

   private:
    // A class defined inside a function cannot use that function's ordinary local variables, so it
    // keeps a NaN of its own.
    double nan_ = std::nan("");
  };
  MapBackgroundPreparer nowhere(std::make_shared<NowhereService>());
  auto framed = nowhere.prepareSnapshot(points, "m.png", std::nullopt, MapAppearance::light);
  ASSERT_FALSE(framed);
  expectPreparationError(framed.error(), Case::invalidProjection);
}

TEST(PrepareMapBackground, MetadataOfTheSingleMap) {
  auto service = std::make_shared<FakeService>();
  // 2560 x 1440 pixels for a map of 1280 x 720 points gives the scale of 2 expected below.
  service->pixelWidth = 2560;
  service->pixelHeight = 1440;
  MapBackgroundPreparer preparer(service);
  auto preview = previewOf(routeLine(150));
  auto result = preparer.mapBackground(preview);
  ASSERT_TRUE(result) << result.error().message;
  const MapBackground& m = result->metadata;
  EXPECT_EQ(m.filename, "map-background.png");
  EXPECT_EQ(m.darkFilename, "map-background-dark.png");
  EXPECT_EQ(m.pixelWidth, 2560);
  EXPECT_EQ(m.pixelHeight, 1440);
  EXPECT_EQ(m.scale, 2.0);
  // A map of the whole route carries no point indices; those belong to segments. Its time span
  // still runs from the first to the last point.
  EXPECT_FALSE(m.firstRoutePointIndex);
  EXPECT_FALSE(m.lastRoutePointIndex);
  EXPECT_EQ(m.startTimestamp, preview.routePoints.front().packagePoint.timestamp);
  EXPECT_EQ(m.endTimestamp, preview.routePoints.back().packagePoint.timestamp);
  ASSERT_TRUE(result->darkImageData);
  // The size is tested before the first four bytes are copied. Shorter data is replaced by an
  // empty vector, which fails the comparison with the PNG signature without reading past the end.
  EXPECT_EQ(result->imageData.size() > 8 ? std::vector<std::uint8_t>(result->imageData.begin(), result->imageData.begin() + 4)
                                         : std::vector<std::uint8_t>(),
            (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}));
  EXPECT_EQ(service->requests, (std::vector{MapAppearance::light, MapAppearance::dark}));
  // Both appearances must ask for the same rectangle, otherwise one set of metadata could not
  // describe the two images.
  EXPECT_EQ(service->requestedRects[0], service->requestedRects[1]);
  EXPECT_EQ(service->requestedRects[0], MapBackgroundPreparer::routeMapRect(*service, preview.routePoints));
}

TEST(PrepareMapBackground, ScaleFollowsThePixelWidth) {
  auto service = std::make_shared<FakeService>();
  // 3840 pixels across 1280 points is a scale of 3.
  service->pixelWidth = 1280 * 3;
  service->pixelHeight = 720 * 3;
  auto result = MapBackgroundPreparer(service).mapBackground(previewOf(routeLine(3)));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->metadata.scale, 3.0);
  EXPECT_EQ(result->metadata.pixelHeight, 2160);
}

TEST(PrepareMapSegments, MetadataOfEverySegment) {
  auto service = std::make_shared<FakeService>();
  std::vector<std::pair<std::size_t, std::size_t>> progress;
  MapBackgroundPreparer::Options options;
  // Progress counts finished segments from 1, so three segments report 1, 2 and 3 of 3.
  options.progress = [&](std::size_t k, std::size_t n) { progress.emplace_back(k, n); };
  MapBackgroundPreparer preparer(service, options);
  auto preview = previewOf(routeLine(196));
  auto result = preparer.mapSegments(preview);
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_EQ(result->size(), 3u);
  // First and last index of each segment for 196 points, both included; the final one holds just
  // six points.
  const std::int64_t bounds[3][2] = {{0, 99}, {95, 194}, {190, 195}};
  for (std::size_t k = 0; k < 3; ++k) {
    const MapBackground& m = (*result)[k].metadata;
    EXPECT_EQ(m.filename, MapBackgroundPreparer::segmentFilename(k + 1));
    EXPECT_EQ(m.darkFilename, "map-background-00" + std::to_string(k + 1) + "-dark.png");
    EXPECT_EQ(m.firstRoutePointIndex, bounds[k][0]);
    EXPECT_EQ(m.lastRoutePointIndex, bounds[k][1]);
    EXPECT_EQ(m.startTimestamp, preview.routePoints[bounds[k][0]].packagePoint.timestamp);
    EXPECT_EQ(m.endTimestamp, preview.routePoints[bounds[k][1]].packagePoint.timestamp);
    // The last index belongs to the segment, while an iterator range stops before its end, hence
    // the added 1.
    std::vector<RoutePreview::RoutePoint> framed(preview.routePoints.begin() + bounds[k][0],
                                                 preview.routePoints.begin() + bounds[k][1] + 1);
    // Each segment makes a Light and then a Dark request, so the Light requests of the three
    // segments sit at 0, 2 and 4.
    EXPECT_EQ(service->requestedRects[2 * k], MapBackgroundPreparer::routeMapRect(*service, framed));
  }
  EXPECT_EQ(progress, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 3}, {2, 3}, {3, 3}}));
}

TEST(MetadataMatches, ToAThousandthOfAPixel) {
  MapBackground light;
  light.pixelWidth = 2560;
  light.pixelHeight = 1440;
  light.scale = 2;
  light.mapRectOriginX = 1000;
  light.mapRectOriginY = 2000;
  light.mapRectWidth = 25600;  // 10 map points per pixel across
  light.mapRectHeight = 7200;  // 5 per pixel down: the tolerance is 0.005
  struct Row {
    const char* name;
    std::function<void(MapBackground&)> change;
    bool matches;
  };
  // The finer axis sets one tolerance for both directions: 7200 / 1440 is 5 map points per pixel,
  // and a thousandth of that is 0.005. A shift of 0.0051 in x is therefore refused, although a
  // pixel is 10 map points wide there. Pixel sizes and scale must be equal exactly, and names are
  // ignored.
  const Row rows[] = {
      {"identical", [](MapBackground&) {}, true},
      {"origin x within", [](MapBackground& m) { m.mapRectOriginX += 0.0049; }, true},
      {"origin x beyond", [](MapBackground& m) { m.mapRectOriginX += 0.0051; }, false},
      {"origin y beyond", [](MapBackground& m) { m.mapRectOriginY -= 0.0051; }, false},
      {"width beyond", [](MapBackground& m) { m.mapRectWidth += 0.0051; }, false},
      {"height within", [](MapBackground& m) { m.mapRectHeight -= 0.0049; }, true},
      {"pixel width", [](MapBackground& m) { m.pixelWidth = 2561; }, false},
      {"pixel height", [](MapBackground& m) { m.pixelHeight = 1439; }, false},
      {"scale", [](MapBackground& m) { m.scale = 2.0000001; }, false},
      {"file names do not count", [](MapBackground& m) { m.filename = "other.png"; }, true},
  };
  for (const Row& row : rows) {
    // Starting from a full copy leaves the row's one change as the only difference.
    MapBackground dark = light;
    row.change(dark);
    EXPECT_EQ(MapBackgroundPreparer::metadataMatches(light, dark), row.matches) << row.name;
  }
}

TEST(PrepareMapBackground, DarkImageOfAnotherProjectionIsRefused) {
  auto service = std::make_shared<FakeService>();
  // The shift is ten times the tolerance of a thousandth of a pixel. It moves the measured origin
  // but not the size, so the comparison of origins is what has to catch it.
  service->darkShift = 0.01;  // a hundredth of a pixel at scale 1
  auto result = MapBackgroundPreparer(service).mapBackground(previewOf(routeLine(20)));
  ASSERT_FALSE(result);
  expectPreparationError(result.error(), Case::invalidProjection);
}

TEST(PrepareMapBackground, FailuresAreTheFirstAndFinal) {
  struct Row {
    Outcome outcome;
    std::optional<Case> kind;  // none: the service's own error
  };
  const Row rows[] = {
      {Outcome::error, std::nullopt},
      {Outcome::nothing, Case::snapshotUnavailable},
      {Outcome::unencodable, Case::imageEncodingFailed},
  };
  for (const Row& row : rows) {
    for (bool inDark : {false, true}) {
      auto service = std::make_shared<FakeService>();
      // A scripted image for Light lets the request for Dark be the one that fails.
      if (inDark) service->outcomes.push_back(Outcome::image);
      service->outcomes.push_back(row.outcome);
      Recorder recorder;
      MapBackgroundPreparer preparer(service, {recorder.sleeper(), {}, {}});
      auto result = preparer.mapBackground(previewOf(routeLine(10)));
      ASSERT_FALSE(result);
      if (row.kind) {
        expectPreparationError(result.error(), *row.kind);
      } else {
        // The service's own error comes through unchanged, with its text, domain and code.
        EXPECT_EQ(result.error(), (Error{"The tile server is offline.", "FakeMaps", 7}));
      }
      // One request, or two when Dark fails, together with an empty list of waits shows that a
      // single map is not retried, unlike a segment.
      EXPECT_EQ(service->requests.size(), inDark ? 2u : 1u);
      EXPECT_TRUE(recorder.waits->empty());
    }
  }
}

TEST(PreparationErrors, Messages) {
  using E = MapBackgroundPreparer::PreparationError;
  EXPECT_EQ(E(Case::emptyRoute).message(), "Load a route before preparing a map background.");
  EXPECT_EQ(E(Case::snapshotUnavailable).message(),
            "MapKit did not return a map image. Route-only export is still available.");
  EXPECT_EQ(E(Case::imageEncodingFailed).message(),
            "The prepared map could not be encoded as a PNG. Route-only export is still available.");
  EXPECT_EQ(E(Case::invalidProjection).message(),
            "MapKit returned an unusable map projection. Prepare the map again.");
}

TEST(EmptyRoute, SingleMapFailsWhileSegmentsAreAnEmptyList) {
  auto service = std::make_shared<FakeService>();
  MapBackgroundPreparer preparer(service);
  RoutePreview empty = previewOf({});
  // The outer optional stays empty until the callback has run, so the check after the call also
  // proves that the result is delivered before the call returns.
  std::optional<Expected<PreparedMapBackground>> single;
  preparer.prepareMapBackground(empty, [&](Expected<PreparedMapBackground> r) { single = std::move(r); });
  // The first test asks whether the callback ran, the second whether it was handed an error.
  ASSERT_TRUE(single && !*single);
  EXPECT_EQ(single->error().message, "Load a route before preparing a map background.");
  std::optional<Expected<std::vector<PreparedMapBackground>>> segments;
  preparer.prepareMapSegments(empty, [&](auto r) { segments = std::move(r); });
  ASSERT_TRUE(segments && *segments);
  EXPECT_TRUE((*segments)->empty());
  // An empty route is settled before the service is asked, for the single map as well as for the
  // segments.
  EXPECT_TRUE(service->requests.empty());
}

TEST(PrepareMapSegments, RetriesASegmentTwiceAfterHalfASecondAndASecond) {
  using L = MapAppearance;
  struct Row {
    const char* name;
    std::vector<Outcome> outcomes;  // of the second segment's requests
    bool succeeds;
    std::vector<double> waits;
    std::vector<L> appearances;  // of the second segment's requests
  };
  // Requests past the end of a row's list get an image. An attempt is a whole pair, so a failure
  // in Dark throws away the finished Light image and draws it again. Two waits allow three
  // attempts; the third failure ends the preparation without another wait.
  const Row rows[] = {
      {"Light fails twice, then both succeed", {Outcome::error, Outcome::error}, true, {0.5, 1.0},
       {L::light, L::light, L::light, L::dark}},
      {"Dark fails once: the retry starts again with Light", {Outcome::image, Outcome::nothing}, true, {0.5},
       {L::light, L::dark, L::light, L::dark}},
      {"three failures fail the whole preparation", {Outcome::error, Outcome::unencodable, Outcome::error}, false,
       {0.5, 1.0}, {L::light, L::light, L::light}},
  };
  for (const Row& row : rows) {
    auto service = std::make_shared<FakeService>();
    // 101 points make two segments. The first takes these two images, so the row's outcomes begin
    // with the second segment.
    service->outcomes = {Outcome::image, Outcome::image};  // the first segment
    service->outcomes.insert(service->outcomes.end(), row.outcomes.begin(), row.outcomes.end());
    Recorder recorder;
    MapBackgroundPreparer preparer(service, {recorder.sleeper(), {}, {}});
    auto result = preparer.mapSegments(previewOf(routeLine(101)));
    EXPECT_EQ(*recorder.waits, row.waits) << row.name;
    // Leaves out the first segment's Light and Dark, which also shows that the retries do not draw
    // that segment again.
    std::vector<L> second(service->requests.begin() + 2, service->requests.end());
    EXPECT_EQ(second, row.appearances) << row.name;
    if (row.succeeds) {
      ASSERT_TRUE(result) << row.name;
      EXPECT_EQ(result->size(), 2u);
      EXPECT_EQ((*result)[1].metadata.filename, "map-background-002.png");
    } else {
      ASSERT_FALSE(result) << row.name;
      // The second attempt failed with an encoding error, so this also shows that an error from
      // the middle of the series is not the one reported.
      EXPECT_EQ(result.error(), (Error{"The tile server is offline.", "FakeMaps", 7})) << row.name;
    }
  }
}

TEST(PrepareMapSegments, CancellationEndsTheWaitAndThePreparation) {
  auto service = std::make_shared<FakeService>();
  // One failure is enough to bring the preparation into its first wait, where the stop is
  // requested.
  service->outcomes = {Outcome::error};
  std::stop_source stop;
  MapBackgroundPreparer::Options options;
  options.stop = stop.get_token();
  // The stop is requested first and the real waiting function called second, so it finds a stopped
  // token and returns a cancellation. That must end the preparation instead of leading to another
  // attempt, hence the single request below.
  options.sleeper = [&](double seconds, std::stop_token token) {
    stop.request_stop();
    return sleepUnlessStopped(seconds, token);
  };
  auto result = MapBackgroundPreparer(service, options).mapSegments(previewOf(routeLine(150)));
  ASSERT_FALSE(result);
  EXPECT_TRUE(maps::isCancellation(result.error()));
  EXPECT_EQ(service->requests.size(), 1u);

  // A stopped preparation starts no snapshot.
  auto untouched = std::make_shared<FakeService>();
  // These options carry the token that was stopped above.
  auto stopped = MapBackgroundPreparer(untouched, options).mapBackground(previewOf(routeLine(5)));
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(maps::isCancellation(stopped.error()));
  EXPECT_TRUE(untouched->requests.empty());
}

TEST(SleepUnlessStopped, WaitsOrEndsEarly) {
  auto begin = std::chrono::steady_clock::now();
  // An empty token can never be stopped, so this wait has to run its full 50 ms.
  EXPECT_TRUE(sleepUnlessStopped(0.05, {}));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(50));

  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.request_stop();
  });
  // The limit of a minute is far beyond the 20 ms after which the other thread requests the stop,
  // so the wait ends through the token.
  auto waited = sleepUnlessStopped(60, stop.get_token());
  // The thread is joined before the assertion, since an early return would destroy it while still
  // joinable and end the program.
  stopper.join();
  ASSERT_FALSE(waited);
  EXPECT_TRUE(maps::isCancellation(waited.error()));
}

}  // namespace
}  // namespace velm
