#pragma once
// The fast rasteriser's geometry: which columns of a row a shape or the map
// panel may touch. Each bound is a superset of the pixels the reference's
// per-pixel tests accept, or an exact subset where the tests would surely
// agree, so the per-pixel decisions stay the reference's own. Nothing here
// computes a colour.

#include <algorithm>
#include <cmath>

#include "velm/render/plan.h"
#include "velm/render/renderer.h"

namespace velm::raster {

using Point = VelmRouteOverlayRenderPlan::Point;

// Where shapes may write: every frame pixel, or a map panel's pixels.
struct Clip {
  bool panelOnly = false;
  int rowBegin = 0;  // with panelOnly: rows [rowBegin, rowEnd) hold runs
  int rowEnd = 0;
  const int* runs = nullptr;  // two ints per row: first column, end column
  int width = 0;
  int height = 0;

  // Columns [begin, end) of row y that may be written.
  void row(int y, int& begin, int& end) const {
    if (!panelOnly) {
      begin = 0;
      end = width;
    } else if (y < rowBegin || y >= rowEnd) {
      begin = 0;
      end = 0;
    } else {
      begin = runs[2 * (y - rowBegin)];
      end = runs[2 * (y - rowBegin) + 1];
    }
  }

  // Rows [first, last) of a panel clip alone, for drawing the panel in
  // bands (every other row gets no run).
  Clip band(int first, int last) const {
    Clip part = *this;
    part.rowBegin = std::max(first, rowBegin);
    part.rowEnd = std::max(part.rowBegin, std::min(last, rowEnd));
    part.runs = runs + 2 * (part.rowBegin - rowBegin);
    return part;
  }

  // A box's rows narrowed to those that may hold a run.
  template <class Box>
  Box rows(Box box) const {
    if (panelOnly) {
      box.y0 = std::max(box.y0, rowBegin);
      box.y1 = std::min(box.y1, rowEnd - 1);
    }
    return box;
  }

  // The same, narrowed to columns [first, last); false when nothing is left.
  bool row(int y, int first, int last, int& begin, int& end) const {
    row(y, begin, end);
    begin = std::max(begin, first);
    end = std::min(end, last);
    return begin < end;
  }
};

// Sorts squared distances from a shape's edge without a square root where
// the answer is plain: coverage (reach − √d²) is surely ≥ 1 below `full` and
// surely ≤ 0 from `empty` on. The margin lies far above the rounding of the
// square root and the subtraction, and above the error of a distance that was
// computed slightly differently from the reference's (a product instead of a
// quotient) for shapes whose coordinates are at most `magnitude`; only pixels
// near the two thresholds take the reference's exact path.
struct CoverageBands {
  double full = -1;
  double empty = 0;

  CoverageBands(double reach, double magnitude);
};

// The columns [coreBegin, coreEnd) of [begin, end) whose centres x + 0.5
// lie within [lo, hi]; both set to `end` when there are none.
// Inline: the route calls it for every row of every segment.
inline void rowCore(double lo, double hi, int begin, int end, int& coreBegin, int& coreEnd) {
  coreBegin = end;
  coreEnd = end;
  const double first = std::ceil(lo - 0.5);
  const double last = std::floor(hi - 0.5);
  if (!(first <= last) || !(last >= begin) || !(first < end)) return;
  coreBegin = first <= begin ? begin : static_cast<int>(first);
  coreEnd = last >= end - 1 ? end : static_cast<int>(last) + 1;
}

// Columns of row centre yc that may lie within `reach` of the segment p0-p1:
// the piece of the segment inside the slab yc ± (reach + 1), widened by the
// disc half-chord at its nearest y and one more pixel. A superset of the
// covered columns, so the per-pixel test decides as in the reference.
bool segmentRowSpan(Point p0, Point p1, double reach, double yc, double& minX, double& maxX);

// Intersects [lo, hi] (doubles, possibly huge) with the columns [begin, end).
inline void limitColumns(double lo, double hi, int& begin, int& end) {
  if (!(hi >= begin)) {
    end = begin;
    return;
  }
  if (lo > begin) begin = lo >= end ? end : static_cast<int>(lo);
  if (hi < end - 1) end = static_cast<int>(hi) + 1;
}

// The x interval [lo, hi] where the row y = yc meets the capsule of radius r
// around p0-p1: the union of the segment's body (projection 0 ... 1, distance
// to the line at most r) and the discs at both ends, one interval because the
// capsule is convex. `error` receives a bound well above the rounding of lo
// and hi. False when the row misses the capsule.
bool capsuleRowInterval(Point p0, Point p1, double r, double yc, double& lo, double& hi,
                        double& error);

// The run [begin, end) of row y's columns in [columnLo, columnHi) inside the
// panel: the rounded rectangle is convex and the test is monotone along a row
// on each side of its middle, so scanning in from both ends finds exactly the
// pixels the per-pixel test accepts.
void panelRun(const Panel& panel, int y, int columnLo, int columnHi, int& begin, int& end);

}  // namespace velm::raster
