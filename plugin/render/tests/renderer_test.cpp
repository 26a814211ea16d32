/*
 * Checks the renderer's geometry down to single pixel writes, before any blending takes place. A
 * plan goes into the renderer with a writer that records its calls, and the recording is compared
 * with an independently computed disc, with hand-worked panel numbers or with an expected order of
 * colours. Plan coordinates are fractions that reach pixels through a padded, centred square, or
 * through the map panel when there is a usable image, so a wrong mapping shows up as a disc in the
 * wrong place. Helpers build one-dot plans and single-colour images so that the drawn things can
 * be told apart.
 */
#include "velm/render/renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <utility>
#include <vector>

namespace velm {
namespace {

using Point = VelmRouteOverlayRenderPlan::Point;
using R = VelmRouteOverlayRenderer;

// One recorded call, with the colour as the renderer passed it: alpha is already scaled by edge
// coverage, but nothing is blended.
struct Write {
  int x;
  int y;
  VelmRouteOverlayColor color;
};

// Keeps the calls in arrival order, so tests can see drawing order and repeated writes, which a
// finished image would hide.
class RecordingWriter final : public PixelWriter {
 public:
  void write(int x, int y, VelmRouteOverlayColor color) override { writes.push_back({x, y, color}); }
  // A later write to the same pixel replaces the earlier one here, so overlapping shapes show the
  // alpha of the last one. Tests about overlap or order have to read writes instead.
  std::map<std::pair<int, int>, int> alphas() const {
    std::map<std::pair<int, int>, int> result;
    for (const Write& w : writes) result[{w.x, w.y}] = w.color.alpha;
    return result;
  }
  std::vector<Write> writes;
};

// The writes a disc of radius r at (cx, cy) makes in an unbounded frame.
std::map<std::pair<int, int>, int> discAlphas(double cx, double cy, double r, int alpha) {
  std::map<std::pair<int, int>, int> result;
  // A pixel has coverage when its centre is nearer than r + 0.5, so the range from floor(c - r) to
  // ceil(c + r) holds all candidates on both axes.
  for (int y = static_cast<int>(std::floor(cy - r)); y <= static_cast<int>(std::ceil(cy + r)); ++y) {
    for (int x = static_cast<int>(std::floor(cx - r)); x <= static_cast<int>(std::ceil(cx + r)); ++x) {
      // For r = 1 at (15, 15), the pixel centre (15.5, 15.5) is 0.707 away: coverage 0.793, alpha
      // 202 of 255. The next pixel to the right is 1.58 away and gets nothing.
      const double coverage = r + 0.5 - std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      if (coverage >= 1) {
        result[{x, y}] = alpha;
      } else if (coverage > 0) {
        // Pixels without coverage get no entry, while a tiny coverage that rounds to alpha 0 still
        // does. Comparing whole maps therefore also checks where the renderer makes no write.
        result[{x, y}] = static_cast<int>(std::round(coverage * alpha));
      }
    }
  }
  return result;
}

// Builds a plan whose sole output is the current-position dot: one route point makes no segment,
// and neither a start nor an end marker is set. The radius fraction of 0 relies on the one-pixel
// minimum.
VelmRouteOverlayRenderPlan dotAt(Point p) {
  VelmRouteOverlayRenderPlan plan;
  plan.routePoints = {p};
  plan.visibleRoutePoints = {p};
  plan.currentPosition = p;
  plan.style.currentDotRadiusFraction = 0;  // radius 1
  return plan;
}

VelmRouteOverlayBitmap solidImage(int width, int height, VelmRouteOverlayColor c) {
  VelmRouteOverlayBitmap image;
  image.width = width;
  image.height = height;
  for (int i = 0; i < width * height; ++i) image.rgbaPixels.insert(image.rgbaPixels.end(), {c.red, c.green, c.blue, c.alpha});
  return image;
}

TEST(FrameMetricsTest, FractionsOfTheShorterSideAtLeastOnePixel) {
  const auto style = VelmRouteOverlayStyle::defaultStyle();
  // The shorter side is 1080, so the line width of 12.96 corresponds to a fraction of 0.012 and
  // the padding of 129.6 to 0.12.
  const FrameMetrics hd = FrameMetrics::of(style, 1920, 1080);
  EXPECT_DOUBLE_EQ(hd.lineWidth, 12.96);
  EXPECT_DOUBLE_EQ(hd.currentDotRadius, 23.76);
  EXPECT_DOUBLE_EQ(hd.markerRadius, 18.36);
  EXPECT_DOUBLE_EQ(hd.padding, 129.6);
  // With a side of 9 the line would come to 0.108 pixels and the dot radius to 0.198, so both rise
  // to 1. The padding is the plain 0.12 × 9.
  const FrameMetrics tiny = FrameMetrics::of(style, 40, 9);
  EXPECT_EQ(tiny.lineWidth, 1.0);
  EXPECT_EQ(tiny.currentDotRadius, 1.0);
  EXPECT_EQ(tiny.markerRadius, 1.0);
  EXPECT_DOUBLE_EQ(tiny.padding, 1.08);
}

TEST(RendererMappingTest, UnitSquareCentredWithPaddingWithoutMap) {
  const struct {
    int width;
    int height;
    Point plan;
    double x;
    double y;
  } table[] = {
      {1000, 1000, {0, 0}, 120, 120},     {1000, 1000, {1, 1}, 880, 880},
      {1000, 1000, {0.5, 0.5}, 500, 500}, {1920, 1080, {0, 0}, 549.6, 129.6},
      {1920, 1080, {1, 1}, 1370.4, 950.4}, {1920, 1080, {-0.25, 0.5}, 344.4, 540},
  };
  for (const auto& row : table) {
    RecordingWriter writer;
    R::render(dotAt(row.plan), row.width, row.height, nullptr, writer);
    // 0.76 is what padding of 0.12 at both ends leaves of the shorter side. For 1920 × 1080 the
    // square has side 820.8 and starts at x = 549.6, so plan x = -0.25 gives 549.6 - 205.2 =
    // 344.4: points outside 0 to 1 are not clamped.
    const double side = std::min(row.width, row.height) * 0.76;
    const double x = row.plan.x * side + (row.width - side) / 2;
    const double y = row.plan.y * side + (row.height - side) / 2;
    // The table and the formula are checked against each other first, so a failure here points to
    // the expectation and one below to the renderer.
    EXPECT_NEAR(x, row.x, 1e-9);
    EXPECT_NEAR(y, row.y, 1e-9);
    EXPECT_EQ(writer.alphas(), discAlphas(x, y, 1, 255)) << row.width << " " << row.plan.x;
  }
}

TEST(RendererMappingTest, PaddingBeyondTheFrameCollapsesToTheCentre) {
  VelmRouteOverlayRenderPlan plan = dotAt({0, 0});
  // Padding is 0.6 × 10 = 6 on both sides, more than the 10 pixels there are, so the square
  // shrinks to side 0 instead of turning negative and mirroring the points. The opposite corners
  // (0, 0) and (1, 1) then share one spot; a marker anywhere else would add pixels and fail the
  // comparison.
  plan.style.paddingFraction = 0.6;
  plan.startPosition = Point{1, 1};
  plan.style.markerRadiusFraction = 0;
  RecordingWriter writer;
  R::render(plan, 21, 10, nullptr, writer);
  EXPECT_EQ(writer.alphas(), discAlphas(10.5, 5, 1, 255));
}

TEST(RendererShapesTest, DiscAndCapsuleCoverageRamp) {
  const VelmRouteOverlayColor c{10, 20, 30, 200};
  RecordingWriter disc;
  R::drawDisc({5, 5}, 2, c, 100, 100, disc);
  EXPECT_EQ(disc.alphas(), discAlphas(5, 5, 2, 200));
  for (const Write& w : disc.writes) {
    EXPECT_EQ(w.color.red, 10);
    EXPECT_EQ(w.color.blue, 30);
  }

  // A horizontal capsule: full inside the half-width, a ramp over one pixel,
  // round ends.
  RecordingWriter capsule;
  // The third argument is half the line width, so coverage is 1.25 + 0.5 - d, capped at 1. Pixel
  // (9, 9) has its centre one pixel left of the end and 0.5 above the line: d = 1.118, coverage
  // 0.632, alpha 126.
  R::drawSegment({10.5, 10}, {20.5, 10}, 1.25, c, 100, 100, capsule);
  const auto alphas = capsule.alphas();
  EXPECT_EQ(alphas.at({15, 9}), 200);   // d = 0.5
  EXPECT_EQ(alphas.at({15, 10}), 200);
  EXPECT_EQ(alphas.at({15, 8}), 50);    // d = 1.5: coverage 0.25
  EXPECT_EQ(alphas.at({15, 11}), 50);
  EXPECT_EQ(alphas.count({15, 7}), 0u);  // d = 2.5
  EXPECT_EQ(alphas.at({9, 9}), 126);     // past the end: d = 1.118
  EXPECT_EQ(alphas.count({8, 9}), 0u);
  // A segment of zero length is a disc of the half-width.
  RecordingWriter dot;
  R::drawSegment({5, 5}, {5, 5}, 2, c, 100, 100, dot);
  EXPECT_EQ(dot.alphas(), discAlphas(5, 5, 2, 200));
}

TEST(RendererShapesTest, CoordinatesThatAreNotFiniteOrHugeAreSkipped) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Besides NaN and infinities there are finite values beyond the range of a 32-bit int, since
  // converting such a double to int is undefined in C++.
  const Point bad[] = {{nan, 1}, {1, inf}, {-inf, 0}, {1e300, 1e300}, {-1e12, 5}, {3e9, -3e9}};
  for (const Point p : bad) {
    RecordingWriter writer;
    R::drawDisc(p, 3, {1, 2, 3, 255}, 50, 50, writer);
    R::drawSegment(p, {10, 10}, 2, {1, 2, 3, 255}, 50, 50, writer);
    R::drawSegment({10, 10}, p, 2, {1, 2, 3, 255}, 50, 50, writer);
    // These calls may draw nothing or a clipped part; what counts is that no write leaves the 50 ×
    // 50 frame.
    for (const Write& w : writer.writes) {
      EXPECT_TRUE(w.x >= 0 && w.x < 50 && w.y >= 0 && w.y < 50);
    }
    VelmRouteOverlayRenderPlan plan = dotAt(p);
    // The bad point comes first, so the segment leaving it must not keep the next one, from 0.5 to
    // 0.6, from being drawn.
    plan.visibleRoutePoints = {p, {0.5, 0.5}, {0.6, 0.5}};
    plan.startPosition = p;
    RecordingWriter whole;
    R::render(plan, 50, 50, nullptr, whole);
    R::renderReference(plan, 50, 50, nullptr, whole);
    EXPECT_FALSE(whole.writes.empty());  // the finite segment is still drawn
  }
  RecordingWriter none;
  // A radius or half-width that is not finite draws nothing, even at good coordinates.
  R::drawDisc({5, 5}, nan, {1, 2, 3, 255}, 50, 50, none);
  R::drawSegment({5, 5}, {6, 6}, inf, {1, 2, 3, 255}, 50, 50, none);
  EXPECT_TRUE(none.writes.empty());
}

TEST(RendererShapesTest, SinglePointRouteDrawsOnlyItsDot) {
  VelmRouteOverlayRenderPlan plan = dotAt({0.5, 0.5});
  // The dot depends on currentPosition and not on the last route point, so without it a one-point
  // route leaves the frame empty.
  plan.currentPosition.reset();
  RecordingWriter nothing;
  R::render(plan, 30, 30, nullptr, nothing);
  EXPECT_TRUE(nothing.writes.empty());
  plan.currentPosition = Point{0.5, 0.5};
  RecordingWriter dot;
  R::render(plan, 30, 30, nullptr, dot);
  EXPECT_EQ(dot.alphas(), discAlphas(15, 15, 1, 255));
}

TEST(MapPanelTest, WorkedExampleAndSizes) {
  const VelmRouteOverlayMapStyle medium = VelmRouteOverlayMapStyle::defaultMapStyle();
  // The box is 0.42 of the frame, 806.4 × 453.6. An aspect of 1.5 narrows it to 453.6 × 1.5 =
  // 680.4 about the centre (1440, 270), so it starts at 1440 - 340.2 = 1099.8. The radius is 0.06
  // of the shorter panel side.
  const Panel panel = R::mapPanel(1920, 1080, medium, 1.5);
  EXPECT_DOUBLE_EQ(panel.width, 680.4);
  EXPECT_DOUBLE_EQ(panel.height, 453.6);
  EXPECT_DOUBLE_EQ(panel.originX, 1099.8);
  EXPECT_DOUBLE_EQ(panel.originY, 43.2);
  EXPECT_DOUBLE_EQ(panel.radius, 27.216);

  // In a 400 × 300 frame a half-size box is 200 × 150; aspect 0.5 gives width 75 and origin 200 -
  // 37.5 = 162.5. Fractions of 2 act as 1, and aspect 2 cuts 400 × 300 to 400 × 200. A zero width
  // keeps the height of 150 instead of fitting it to the aspect. The last box would start at
  // (-100, -75) and is shifted to (0, 0).
  const struct {
    VelmRouteOverlayMapStyle style;
    double aspect;
    Panel expected;
  } table[] = {
      // A tall image shrinks the width instead.
      {{0.5, 0.5, 0.5, 0.5, 0, 1}, 0.5, {162.5, 75, 75, 150, 0}},
      // Fractions are clamped to 0 ... 1; a negative radius counts as 0.
      {{0.5, 0.5, 2, 2, -1, 1}, 2, {0, 50, 400, 200, 0}},
      {{0.5, 0.5, 0, 0.5, 0.16, 1}, 2, {200, 75, 0, 150, 0}},
      // Without an aspect the box keeps its size; about the frame's corner
      // it moves inside.
      {{0, 0, 0.5, 0.5, 0.16, 1}, 0, {0, 0, 200, 150, 24}},
  };
  for (const auto& row : table) {
    const Panel p = R::mapPanel(400, 300, row.style, row.aspect);
    EXPECT_DOUBLE_EQ(p.originX, row.expected.originX);
    EXPECT_DOUBLE_EQ(p.originY, row.expected.originY);
    EXPECT_DOUBLE_EQ(p.width, row.expected.width);
    EXPECT_DOUBLE_EQ(p.height, row.expected.height);
    EXPECT_DOUBLE_EQ(p.radius, row.expected.radius);
  }
}

// Large (0.62 of the frame) about a corner's centre would leave the frame by
// 0.06 of it on two sides: it moves inward just enough, keeping its size.
// Every other size and position already lies inside and stays as it is.
TEST(MapPanelTest, LargeCornerPanelsMoveInsideTheFrame) {
  const double w = 0.62 * 1920;
  const double h = 0.62 * 1080;
  const struct {
    double centerX;
    double centerY;
    double originX;
    double originY;
  } corners[] = {{0.25, 0.25, 0, 0},
                 {0.75, 0.25, 1920 - w, 0},
                 {0.25, 0.75, 0, 1080 - h},
                 {0.75, 0.75, 1920 - w, 1080 - h}};
  for (const auto& corner : corners) {
    // The aspect equals the frame's, so fitting leaves 1190.4 × 669.6 alone and the shift is seen
    // by itself. About x = 480 the panel would start at -115.2 and moves to 0.
    const Panel p = R::mapPanel(1920, 1080, {corner.centerX, corner.centerY, 0.62, 0.62, 0.06, 0.9}, 16.0 / 9);
    EXPECT_DOUBLE_EQ(p.originX, corner.originX) << corner.centerX << "," << corner.centerY;
    EXPECT_DOUBLE_EQ(p.originY, corner.originY) << corner.centerX << "," << corner.centerY;
    EXPECT_DOUBLE_EQ(p.width, w);
    EXPECT_DOUBLE_EQ(p.height, h);
  }
  // Medium at the bottom left and Large at the centre are where they were.
  const Panel medium = R::mapPanel(1920, 1080, {0.25, 0.75, 0.42, 0.42, 0.06, 0.9}, 16.0 / 9);
  EXPECT_DOUBLE_EQ(medium.originX, 1920 * 0.25 - 0.42 * 1920 / 2);
  EXPECT_DOUBLE_EQ(medium.originY, 1080 * 0.75 - 0.42 * 1080 / 2);
  const Panel centre = R::mapPanel(1920, 1080, {0.5, 0.5, 0.62, 0.62, 0.06, 0.9}, 16.0 / 9);
  EXPECT_DOUBLE_EQ(centre.originX, 960 - w / 2);
  EXPECT_DOUBLE_EQ(centre.originY, 540 - h / 2);
}

TEST(PanelContainsTest, InclusiveEdgesAndCircularCorners) {
  const Panel rounded{0, 0, 100, 50, 10};
  const Panel square{0, 0, 100, 50, 0};
  // Points are relative to the panel's origin. The top-left arc has its centre at (10, 10) and
  // radius 10: an offset of 7.07 on both axes is 9.998 away, one of 7.08 is 10.013 away.
  const struct {
    double lx;
    double ly;
    bool rounded;
    bool square;
  } table[] = {
      {0, 25, true, true},       {100, 25, true, true},  {50, 0, true, true},
      {50, 50, true, true},      {-0.01, 25, false, false}, {50, 50.01, false, false},
      {0, 0, false, true},       {100, 50, false, true},
      {10 - 7.07, 10 - 7.07, true, true},   // just inside the arc
      {10 - 7.08, 10 - 7.08, false, true},  // just outside
      {10, 0, true, true},       {0, 10, true, true},
  };
  for (const auto& row : table) {
    EXPECT_EQ(R::panelContains(rounded, row.lx, row.ly), row.rounded) << row.lx << "," << row.ly;
    EXPECT_EQ(R::panelContains(square, row.lx, row.ly), row.square) << row.lx << "," << row.ly;
  }
}

TEST(SampleBitmapTest, AlphaWeightedBilinearWithOpacityOnAlpha) {
  VelmRouteOverlayBitmap image;
  image.width = 2;
  image.height = 2;
  // One opaque pixel has transparent black neighbours, which would darken its colour if the
  // average were not weighted by alpha.
  image.rgbaPixels = {200, 100, 50, 255, 0, 0, 0, 0,  //
                      0,   0,   0,  0,   0, 0, 0, 0};
  // Pixel centres lie at half-integers, so (0.5, 0.5) reads the first pixel alone, while (1.0,
  // 1.0) gives it a quarter of the weight: 255 / 4 = 63.75, rounded to 64.
  const struct {
    double u;
    double v;
    double opacity;
    VelmRouteOverlayColor expected;
  } table[] = {
      {0.5, 0.5, 1, {200, 100, 50, 255}},
      {1.0, 0.5, 1, {200, 100, 50, 128}},   // half-transparent edge: colour kept
      {1.0, 0.5, 0.9, {200, 100, 50, 115}},  // 114.75 rounds to 115
      {-5, -5, 0.5, {200, 100, 50, 128}},   // clamped to the first pixel
      {1.5, 1.5, 1, {0, 0, 0, 0}},          // transparent neighbourhood
      {1.0, 1.0, 1, {200, 100, 50, 64}},
  };
  for (const auto& row : table) {
    EXPECT_EQ(R::sampleBitmap(image, row.u, row.v, row.opacity), row.expected) << row.u << "," << row.v;
  }
  // Taps beyond a short pixel array are skipped.
  VelmRouteOverlayBitmap shortImage = image;
  // Seven bytes leave the second pixel without its alpha, so it counts as missing. Its weight is
  // not handed to the other pixel: at u = 1.0 alpha is still 127.5, rounded to 128.
  shortImage.rgbaPixels.resize(7);
  EXPECT_EQ(R::sampleBitmap(shortImage, 1.0, 0.5, 1), (VelmRouteOverlayColor{200, 100, 50, 128}));
  EXPECT_EQ(R::sampleBitmap(shortImage, 1.5, 0.5, 1), (VelmRouteOverlayColor{}));
}

// A 200 × 100 frame with a 2:1 map filling a panel of 100 × 50 at (50, 25).
struct MapFrame {
  VelmRouteOverlayBitmap image = solidImage(4, 2, {9, 9, 9, 255});
  VelmRouteOverlayMapStyle style{0.5, 0.5, 0.5, 0.5, 0.0, 1};
  // Worked out from the current style, so a test must change the style before it asks for the
  // panel. The aspect of 2 matches the 4 × 2 image.
  Panel panel() const { return R::mapPanel(200, 100, style, 2); }
};

TEST(RendererMapTest, EverythingOverTheMapIsClippedToThePanel) {
  for (const double cornerFraction : {0.0, 0.16, 0.06}) {
    MapFrame frame;
    frame.style.cornerRadiusFraction = cornerFraction;
    const Panel panel = frame.panel();
    ASSERT_DOUBLE_EQ(panel.radius, cornerFraction * 50);
    VelmRouteOverlayRenderPlan plan;
    plan.mapStyle = frame.style;
    // A route running out through the top-left corner and beyond the map.
    plan.routePoints = plan.visibleRoutePoints = {{0.5, 0.5}, {0, 0}, {-0.5, -0.5}, {1.5, 0.2}};
    plan.startPosition = Point{0, 0};
    plan.endPosition = Point{1, 1};
    plan.currentPosition = Point{-0.2, 0.5};
    RecordingWriter writer;
    R::render(plan, 200, 100, &frame.image, writer);

    std::size_t mapWrites = 0;
    // The map is drawn first and in a colour of its own, so the leading run of that colour is the
    // map's share of the recording.
    while (mapWrites < writer.writes.size() && writer.writes[mapWrites].color == VelmRouteOverlayColor{9, 9, 9, 255}) {
      ++mapWrites;
    }
    // The map covers exactly the panel's pixels.
    int inside = 0;
    for (int y = 0; y < 100; ++y) {
      for (int x = 0; x < 200; ++x) inside += R::panelContains(panel, x + 0.5 - panel.originX, y + 0.5 - panel.originY);
    }
    EXPECT_EQ(static_cast<int>(mapWrites), inside);
    ASSERT_GT(writer.writes.size(), mapWrites);
    bool cornerPixel = false;
    for (std::size_t i = mapWrites; i < writer.writes.size(); ++i) {
      const Write& w = writer.writes[i];
      ASSERT_TRUE(R::panelContains(panel, w.x + 0.5 - panel.originX, w.y + 0.5 - panel.originY))
          << w.x << "," << w.y << " corner " << cornerFraction;
      // This pixel's centre is (0.5, 0.5) within the panel. For radius 8 it lies 10.6 from the
      // arc's centre and for radius 3 it lies 3.54 away, so both roundings cut it off.
      cornerPixel |= (w.x == 50 && w.y == 25);
    }
    // The start marker sits on the corner: its corner pixel survives only
    // with square corners.
    EXPECT_EQ(cornerPixel, cornerFraction == 0.0);
  }
}

TEST(RendererMapTest, PlanPointsMapOntoThePanel) {
  MapFrame frame;
  VelmRouteOverlayRenderPlan plan = dotAt({0.25, 0.5});
  plan.mapStyle = frame.style;
  RecordingWriter writer;
  R::render(plan, 200, 100, &frame.image, writer);
  std::map<std::pair<int, int>, int> dot;
  for (const Write& w : writer.writes) {
    // The map is painted with red 9, so red 255 picks out the dot.
    if (w.color.red == 255) dot[{w.x, w.y}] = w.color.alpha;
  }
  EXPECT_EQ(dot, discAlphas(50 + 0.25 * 100, 25 + 0.5 * 50, 1, 255));
}

TEST(RendererMapTest, EmptyImageOrPanelFallsBackToTheNoMapMapping) {
  VelmRouteOverlayBitmap empty;
  empty.width = 0;
  empty.height = 4;
  MapFrame zeroPanel;
  // Here the image is usable but the panel has no area, so it must count as no map just like the
  // empty image.
  zeroPanel.style.widthFraction = 0;
  const struct {
    const VelmRouteOverlayBitmap* image;
    VelmRouteOverlayMapStyle style;
  } table[] = {{&empty, MapFrame().style}, {&zeroPanel.image, zeroPanel.style}};
  for (const auto& row : table) {
    VelmRouteOverlayRenderPlan plan = dotAt({0, 0});
    plan.mapStyle = row.style;
    RecordingWriter writer;
    R::render(plan, 200, 100, row.image, writer);
    // On the panel this point would land on its origin; here it is the corner of the padded
    // square, at x = (200 - 76) / 2. Equality also shows that no map pixel was written.
    EXPECT_EQ(writer.alphas(), discAlphas(62, 12, 1, 255));  // padding 12, side 76
  }
}

TEST(RendererOrderTest, MapRouteMarkersThenDot) {
  MapFrame frame;
  VelmRouteOverlayRenderPlan plan;
  plan.mapStyle = frame.style;
  // Red serves as a stage number: edge coverage changes alpha and leaves red alone, so soft edges
  // keep their number.
  plan.style.routeColor = {1, 0, 0, 255};
  plan.style.markerColor = {2, 0, 0, 255};
  plan.style.currentPositionColor = {3, 0, 0, 255};
  plan.routePoints = plan.visibleRoutePoints = {{0.2, 0.2}, {0.8, 0.8}, {0.2, 0.8}};
  plan.startPosition = Point{0.2, 0.2};
  plan.endPosition = Point{0.8, 0.8};
  plan.currentPosition = Point{0.5, 0.5};
  for (const bool fast : {true, false}) {
    RecordingWriter writer;
    if (fast) {
      R::render(plan, 200, 100, &frame.image, writer);
    } else {
      R::renderReference(plan, 200, 100, &frame.image, writer);
    }
    std::vector<int> stages;
    for (const Write& w : writer.writes) {
      const int stage = w.color.red == 9 ? 0 : w.color.red;
      // Runs collapse to one entry, so a stage that came back later, such as a route segment after
      // a marker, would show up as an extra entry.
      if (stages.empty() || stages.back() != stage) stages.push_back(stage);
    }
    // Two route segments, start and end markers, the dot.
    EXPECT_EQ(stages, (std::vector<int>{0, 1, 2, 3})) << fast;
    // The overlap of the two segments at their join is written twice.
    int joinWrites = 0;
    // Plan point (0.8, 0.8) falls on (50 + 80, 25 + 40). The segments are separate shapes, so a
    // translucent route gets denser at its joins once writes are blended. The end marker covers
    // this pixel too, but with red 2.
    for (const Write& w : writer.writes) joinWrites += (w.color.red == 1 && w.x == 130 && w.y == 65);
    EXPECT_EQ(joinWrites, 2);
  }
}

}  // namespace
}  // namespace velm
