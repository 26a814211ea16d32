/*
 * Works out, one pixel row at a time, how far strokes and the map panel extend along x, and turns
 * a stroke's reach into squared-distance thresholds. The functions share no state and write
 * through reference parameters. segmentRowSpan gives a loose, padded span, capsuleRowInterval
 * solves the crossing itself, and panelRun probes pixels with panelContains. Where a bool is
 * returned, the outputs hold a usable range only on true.
 */
#include "geometry_p.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace velm::raster {

CoverageBands::CoverageBands(double reach, double magnitude) {
  const double margin = 1e-6 * std::max(1.0, std::fabs(reach)) + 1e-9 * magnitude;
  const double inner = reach - 1 - margin;
  // For a reach of 1 or less, `full` stays -1, which no squared distance is below. Reach 3 gives
  // just under 4 here and just over 9 for `empty`.
  if (inner > 0) full = inner * inner;
  const double outer = reach + margin;
  empty = outer > 0 ? outer * outer : 0;
}

bool segmentRowSpan(Point p0, Point p1, double reach, double yc, double& minX, double& maxX) {
  const double slab = reach + 1;
  const double dy = p1.y - p0.y;
  double t0 = 0;
  double t1 = 1;
  // Clips the segment's parameter to the slab; a horizontal segment is wholly inside or outside,
  // so it skips the division.
  if (dy != 0) {
    double ta = (yc - slab - p0.y) / dy;
    double tb = (yc + slab - p0.y) / dy;
    if (ta > tb) std::swap(ta, tb);
    t0 = std::max(ta, 0.0);
    t1 = std::min(tb, 1.0);
    if (t0 > t1) return false;
  } else if (std::fabs(yc - p0.y) > slab) {
    return false;
  }
  const double dx = p1.x - p0.x;
  const double xa = p0.x + t0 * dx;
  const double xb = p0.x + t1 * dx;
  const double ya = p0.y + t0 * dy;
  const double yb = p0.y + t1 * dy;
  // Zero when the row crosses the clipped piece. The slab is one pixel wider than the reach, so
  // `nearest` can exceed it and the chord must be clamped before the root.
  const double nearest = std::max(0.0, std::max(std::min(ya, yb) - yc, yc - std::max(ya, yb)));
  const double chordSquared = reach * reach - nearest * nearest;
  const double half = chordSquared > 0 ? std::sqrt(chordSquared) : 0.0;
  minX = std::min(xa, xb) - half - 1;
  maxX = std::max(xa, xb) + half + 1;
  return true;
}

bool capsuleRowInterval(Point p0, Point p1, double r, double yc, double& lo, double& hi,
                        double& error) {
  // An inverted interval stands for empty, so the final lo <= hi fails if nothing was added.
  lo = std::numeric_limits<double>::infinity();
  hi = -lo;
  error = 0;
  const auto add = [&](double a, double b) {
    lo = std::min(lo, a);
    hi = std::max(hi, b);
  };
  for (const Point end : {p0, p1}) {
    const double e = yc - end.y;
    if (std::fabs(e) <= r) {
      const double half = std::sqrt(r * r - e * e);
      add(end.x - half, end.x + half);
      error = std::max(error, 1e-7 * r);
    }
  }
  const double dx = p1.x - p0.x;
  const double dy = p1.y - p0.y;
  const double lengthSquared = dx * dx + dy * dy;
  // A zero-length segment is left to the discs. Otherwise dx or dy is nonzero, so at least one
  // clip below bounds the row. For (0,0)-(3,4), r = 1, yc = 2, the projection gives about [-2.67,
  // 5.67], the line distance [0.25, 2.75], and the latter remains.
  if (lengthSquared > 0) {
    const double length = std::sqrt(lengthSquared);
    const double ey = yc - p0.y;
    double a = -std::numeric_limits<double>::infinity();
    double b = std::numeric_limits<double>::infinity();
    bool empty = false;
    // Projection t = ((x − p0.x)·dx + ey·dy) / L² within 0 ... 1.
    if (dx != 0) {
      double t0 = p0.x + (0 - ey * dy) / dx;
      double t1 = p0.x + (lengthSquared - ey * dy) / dx;
      if (t0 > t1) std::swap(t0, t1);
      a = std::max(a, t0);
      b = std::min(b, t1);
      error = std::max(error, (lengthSquared + std::fabs(ey * dy)) / std::fabs(dx));
    } else {
      // On a vertical segment the projection is the same for the whole row.
      const double t = ey * dy / lengthSquared;
      empty = empty || t < 0 || t > 1;
    }
    // Distance to the line ((x − p0.x)·dy − ey·dx) / L within ±r.
    if (dy != 0) {
      double s0 = p0.x + (ey * dx - r * length) / dy;
      double s1 = p0.x + (ey * dx + r * length) / dy;
      if (s0 > s1) std::swap(s0, s1);
      a = std::max(a, s0);
      b = std::min(b, s1);
      error = std::max(error, (r * length + std::fabs(ey * dx)) / std::fabs(dy));
    } else {
      empty = empty || std::fabs(ey * dx) / length > r;
    }
    if (!empty && a <= b) add(a, b);
  }
  error = 1e-9 * (1 + std::fabs(p0.x) + std::fabs(p1.x) + error);
  // Dividing by a tiny dx or dy can overflow the bound, and that also returns false.
  return lo <= hi && std::isfinite(error);
}

void panelRun(const Panel& panel, int y, int columnLo, int columnHi, int& begin, int& end) {
  const double ly = y + 0.5 - panel.originY;
  int a = columnLo;
  // If no pixel is accepted, `a` stops at columnHi and the run is empty there.
  while (a < columnHi &&
         !VelmRouteOverlayRenderer::panelContains(panel, a + 0.5 - panel.originX, ly)) {
    ++a;
  }
  int b = columnHi;
  while (b > a &&
         !VelmRouteOverlayRenderer::panelContains(panel, (b - 1) + 0.5 - panel.originX, ly)) {
    --b;
  }
  begin = a;
  end = b;
}

}  // namespace velm::raster
