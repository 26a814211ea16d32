// The fast rasteriser's row geometry on its own: exact answers where they are
// plain, and the superset rule (no pixel the reference would touch is left
// out) checked against brute force.

#include "geometry_p.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace velm::raster {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(RowGeometryTest, RowCoreTakesTheColumnsWhoseCentresLieInside) {
  const struct {
    double lo, hi;
    int begin, end;
    int coreBegin, coreEnd;
  } table[] = {
      {2.0, 5.0, 0, 10, 2, 5},       // centres 2.5, 3.5, 4.5; both bounds inclusive
      {2.5, 2.5, 0, 10, 2, 3},       // one centre exactly
      {2.6, 3.4, 0, 10, 10, 10},     // between two centres: none
      {-100, 100, 3, 7, 3, 7},       // limited to [begin, end)
      {8, 20, 0, 10, 8, 10},
      {-5, 0.4, 0, 10, 10, 10},      // entirely left of the columns
      {kNaN, 5, 0, 10, 10, 10},
      {1, kNaN, 0, 10, 10, 10},
  };
  for (const auto& row : table) {
    int coreBegin = -1;
    int coreEnd = -1;
    rowCore(row.lo, row.hi, row.begin, row.end, coreBegin, coreEnd);
    EXPECT_EQ(coreBegin, row.coreBegin) << row.lo << " " << row.hi;
    EXPECT_EQ(coreEnd, row.coreEnd) << row.lo << " " << row.hi;
  }
}

TEST(RowGeometryTest, LimitColumnsIntersectsWithHugeAndMissingBounds) {
  const struct {
    double lo, hi;
    int begin, end;
    int limitedBegin, limitedEnd;
  } table[] = {
      {2.3, 5.7, 0, 10, 2, 6},
      {-1e300, 1e300, 0, 10, 0, 10},
      {12, 20, 0, 10, 10, 10},
      {-5, -1, 0, 10, 0, 0},
      {kNaN, kNaN, 0, 10, 0, 0},
      {3, 3, 0, 10, 3, 4},
  };
  for (const auto& row : table) {
    int begin = row.begin;
    int end = row.end;
    limitColumns(row.lo, row.hi, begin, end);
    EXPECT_EQ(begin, row.limitedBegin) << row.lo << " " << row.hi;
    EXPECT_EQ(end, row.limitedEnd) << row.lo << " " << row.hi;
  }
}

TEST(RowGeometryTest, CapsuleRowIntervals) {
  const double root3 = std::sqrt(3.0);
  const struct {
    Point p0, p1;
    double r, yc;
    bool meets;
    double lo, hi;
  } table[] = {
      {{0, 0}, {10, 0}, 2, 0, true, -2, 12},                    // through the axis
      {{0, 0}, {10, 0}, 2, 1, true, -root3, 10 + root3},        // through both end discs
      {{0, 0}, {10, 0}, 2, 2, true, 0, 10},                     // touching the body's edge
      {{0, 0}, {10, 0}, 2, 2.5, false, 0, 0},
      {{5, 0}, {5, 10}, 1, 5, true, 4, 6},                      // vertical body
      {{5, 0}, {5, 10}, 1, -0.5, true, 5 - std::sqrt(0.75), 5 + std::sqrt(0.75)},  // end disc only
      {{5, 0}, {5, 10}, 1, -2, false, 0, 0},
      {{0, 0}, {10, 10}, std::sqrt(2.0), 5, true, 3, 7},        // diagonal
      {{10, 10}, {0, 0}, std::sqrt(2.0), 5, true, 3, 7},        // the same reversed
      {{3, 3}, {3, 3}, 2, 3, true, 1, 5},                       // a point: its disc
  };
  for (const auto& row : table) {
    double lo = 0;
    double hi = 0;
    double error = 0;
    const bool meets = capsuleRowInterval(row.p0, row.p1, row.r, row.yc, lo, hi, error);
    ASSERT_EQ(meets, row.meets) << row.yc;
    if (!meets) continue;
    EXPECT_LT(error, 1e-6);
    EXPECT_NEAR(lo, row.lo, error + 1e-12) << row.yc;
    EXPECT_NEAR(hi, row.hi, error + 1e-12) << row.yc;
  }
}

TEST(RowGeometryTest, CoverageBandsSitJustInsideTheRamp) {
  for (const double reach : {0.5, 1.0, 3.0, 40.0}) {
    const CoverageBands bands(reach, 2000);
    const double inner = reach - 1;
    if (inner > 0) {
      EXPECT_LT(bands.full, inner * inner);
      EXPECT_GT(bands.full, inner * inner * (1 - 1e-4));
    } else {
      EXPECT_LT(bands.full, 0);  // nothing is surely full
    }
    EXPECT_GT(bands.empty, reach * reach);
    EXPECT_LT(bands.empty, reach * reach * (1 + 1e-4));
  }
}

// The row span must hold every column whose centre lies within reach of the
// segment, for segments of every direction and length.
TEST(RowGeometryTest, SegmentRowSpanHoldsEveryCoveredColumn) {
  std::mt19937 random(3);
  std::uniform_real_distribution<double> coordinate(0, 60);
  std::uniform_real_distribution<double> width(0.5, 8);
  for (int i = 0; i < 300; ++i) {
    Point p0{coordinate(random), coordinate(random)};
    Point p1 = i % 5 == 0 ? Point{p0.x, coordinate(random)}   // vertical
               : i % 5 == 1 ? Point{coordinate(random), p0.y}  // horizontal
                            : Point{coordinate(random), coordinate(random)};
    const double reach = width(random);
    const double dx = p1.x - p0.x;
    const double dy = p1.y - p0.y;
    const double lengthSquared = dx * dx + dy * dy;
    for (int y = -10; y < 70; ++y) {
      const double qy = y + 0.5;
      double minX = 0;
      double maxX = 0;
      const bool found = segmentRowSpan(p0, p1, reach, qy, minX, maxX);
      for (int x = -10; x < 70; ++x) {
        const double qx = x + 0.5;
        const double t = lengthSquared > 0
                             ? std::clamp(((qx - p0.x) * dx + (qy - p0.y) * dy) / lengthSquared, 0.0, 1.0)
                             : 0.0;
        const double ex = qx - (p0.x + t * dx);
        const double ey = qy - (p0.y + t * dy);
        if (std::sqrt(ex * ex + ey * ey) >= reach) continue;
        ASSERT_TRUE(found) << i << " row " << y << " column " << x;
        ASSERT_GE(qx, minX) << i << " row " << y;
        ASSERT_LE(qx, maxX) << i << " row " << y;
      }
    }
  }
}

// Each row's run is exactly the pixels the per-pixel test accepts.
TEST(RowGeometryTest, PanelRunIsExactlyThePanelPixels) {
  const Panel panels[] = {{3.2, 4.7, 40.5, 22.25, 6.0},
                          {-5, -3, 30, 20, 10},   // radius of half the shorter side
                          {0, 0, 17, 9, 0},       // square corners
                          {10.5, 2.5, 0.4, 30, 0.1}};
  for (const Panel& panel : panels) {
    for (int y = 0; y < 40; ++y) {
      int begin = -1;
      int end = -1;
      panelRun(panel, y, 0, 60, begin, end);
      for (int x = 0; x < 60; ++x) {
        const bool inside = VelmRouteOverlayRenderer::panelContains(panel, x + 0.5 - panel.originX,
                                                                    y + 0.5 - panel.originY);
        ASSERT_EQ(inside, x >= begin && x < end) << "row " << y << " column " << x;
      }
    }
  }
}

}  // namespace
}  // namespace velm::raster
