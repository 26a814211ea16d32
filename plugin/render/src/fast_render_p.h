#pragma once
// The fast rasteriser: the same writes as the reference (renderer_reference.cpp)
// for every pixel, in the same order, but
//   - templated on the sink, so a surface format is chosen once per frame and
//     each pixel is composited without any dispatch;
//   - every bounding box is limited to the frame and, over a map, to the
//     panel's rows and each row's run of panel pixels;
//   - each row of a shape visits only the columns a conservative bound says
//     can be covered, so empty corners and rows cost nothing;
//   - pixels that are plainly inside or outside a shape are told apart by
//     their squared distance, with margins far above any rounding, and a
//     capsule row's fully covered core is written with no distance at all;
//     only pixels near the coverage ramp's ends take the reference's steps;
//   - the map's per-column and per-row sampling terms are computed once, and
//     a neighbourhood of four equal pixels needs no bilinear sums.
// Where a result is computed, the arithmetic is written in exactly the
// reference's order: -ffp-contract=off keeps the compiler from fusing it, so
// both give the same bytes.
//
// Only the templates over the sink live here; the row geometry they call is
// in geometry_p.h and geometry.cpp, the general map sample in map_sample.cpp
// and the scratch buffers in scratch.cpp.

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "cpu_p.h"
#include "geometry_p.h"
#include "map_sample_p.h"
#include "raster_p.h"
#include "rounding_p.h"
#include "scratch_p.h"
#include "velm/render/renderer.h"

namespace velm::raster {

// Map pixels are read as words whose low byte is red, as packed() puts it.
static_assert(std::endian::native == std::endian::little);

// Columns [begin, end) of a row fully covered by `color`, left to right: the
// sink's own run when it has one (blendRun), else pixel by pixel.
template <class Sink>
inline void blendRun(Sink& sink, typename Sink::Row row, int begin, int end,
                     VelmRouteOverlayColor color) {
  if constexpr (requires { sink.blendRun(row, begin, end, color); }) {
    sink.blendRun(row, begin, end, color);
  } else {
    for (int x = begin; x < end; ++x) sink.blend(row, x, color);
  }
}

// What the pixels of one capsule row away from its full core need.
struct CapsuleRow {
  Point p0;
  double dx;
  double dy;
  double lengthSquared;  // > 0
  double inverseLengthSquared;
  double qy;      // the row's centre
  double alongY;  // (qy − p0.y) × dy
  double reach;
  CoverageBands bands;
  VelmRouteOverlayColor color;
};

using Double4 = double __attribute__((vector_size(32)));
using Int64x4 = std::int64_t __attribute__((vector_size(32)));

// The lanes of a comparison's result that are true, one bit each.
__attribute__((always_inline)) inline int laneBits(const Int64x4& mask) {
  __m128d halves[2];
  std::memcpy(halves, &mask, sizeof halves);
  return _mm_movemask_pd(halves[0]) | (_mm_movemask_pd(halves[1]) << 2);
}

// Square roots lane by lane in place (correctly rounded, as std::sqrt): one
// 256-bit instruction in the AVX2 copy of the route loop, two of SSE2
// elsewhere.
__attribute__((target("avx"))) inline void laneSqrtAVX(Double4& value) {
  __m256d lanes;
  std::memcpy(&lanes, &value, sizeof lanes);
  lanes = _mm256_sqrt_pd(lanes);
  std::memcpy(&value, &lanes, sizeof value);
}

template <bool Avx>
__attribute__((always_inline)) inline void laneSqrt(Double4& value) {
  if constexpr (Avx) {
    laneSqrtAVX(value);
  } else {
    __m128d halves[2];
    std::memcpy(halves, &value, sizeof halves);
    halves[0] = _mm_sqrt_pd(halves[0]);
    halves[1] = _mm_sqrt_pd(halves[1]);
    std::memcpy(&value, halves, sizeof value);
  }
}

// Coverage reach − distance of lanes whose squared distances are given, and
// their alphas roundNonNegative(coverage × alpha) where coverage lies in
// 0 ... 1 (the truncation of `faded`).
template <bool Avx>
__attribute__((always_inline)) inline void rampLanes(Double4 distanceSquared, double reach,
                                                     double alpha, Double4& coverage,
                                                     Double4& faded) {
  const Double4 zero = {0, 0, 0, 0};
  const Double4 one = {1, 1, 1, 1};
  const Double4 half = {0.5, 0.5, 0.5, 0.5};
  laneSqrt<Avx>(distanceSquared);
  coverage = reach - distanceSquared;
  const Double4 scaled = coverage * alpha;
  const Double4 usable = scaled < half ? zero : scaled;
  const Double4 ramp = coverage > zero && coverage < one ? usable : zero;
  faded = ramp + half;
}

// The writes of lanes [0, lanes) of columns x ... x + 3, in column order:
// the `full` lanes and those of coverage ≥ 1 in `color`, the other `inside`
// lanes of coverage > 0 faded.
template <class Sink>
__attribute__((always_inline)) inline void writeLanes(Sink& sink, typename Sink::Row row, int x,
                                                      int lanes, int inside, int full,
                                                      const Double4& coverage,
                                                      const Double4& faded,
                                                      VelmRouteOverlayColor color) {
  // Sinks with a pen find what the colour needs once for all the lanes.
  if constexpr (requires { sink.blend(row, x, sink.pen(color), std::uint8_t{}); }) {
    const auto pen = sink.pen(color);
    for (int k = 0; k < lanes; ++k) {
      if (!(inside >> k & 1)) continue;
      if ((full >> k & 1) || coverage[k] >= 1) {
        sink.blend(row, x + k, pen, color.alpha);
      } else if (coverage[k] > 0) {
        sink.blend(row, x + k, pen, static_cast<std::uint8_t>(static_cast<int>(faded[k])));
      }
    }
  } else {
    for (int k = 0; k < lanes; ++k) {
      if (!(inside >> k & 1)) continue;
      if ((full >> k & 1) || coverage[k] >= 1) {
        sink.blend(row, x + k, color);
      } else if (coverage[k] > 0) {
        VelmRouteOverlayColor fadedColor = color;
        fadedColor.alpha = static_cast<std::uint8_t>(static_cast<int>(faded[k]));
        sink.blend(row, x + k, fadedColor);
      }
    }
  }
}

// Columns [begin, end) of a capsule row, four at a time. Each lane takes
// exactly the scalar steps of the reference's pixel, in the same order (the
// basic operations round the same in every lane, and -ffp-contract=off
// keeps them apart), so the bytes do not depend on how wide the lanes are;
// the writes follow in column order. Inlined into one copy per instruction
// set (drawRoute below).
template <bool Avx, class Sink>
__attribute__((always_inline)) inline void capsuleEdgeLanes(Sink& sink, typename Sink::Row row,
                                                            int begin, int end,
                                                            const CapsuleRow& c) {
  const Double4 zero = {0, 0, 0, 0};
  const Double4 one = {1, 1, 1, 1};
  const Double4 offsets = {0.5, 1.5, 2.5, 3.5};
  const Int64x4 laneIndex = {0, 1, 2, 3};
  const double alpha = c.color.alpha;
  for (int x = begin; x < end; x += 4) {
    const int lanes = end - x < 4 ? end - x : 4;
    int settled = 0;
    if constexpr (requires { sink.settledLanes(row, x, c.color); }) {
      if (lanes == 4) {
        settled = sink.settledLanes(row, x, c.color);
        if (settled == 0xF) continue;
      }
    }
    // x + k + 0.5 exactly, as the scalar x + 0.5 of column x + k.
    const Double4 qx = static_cast<double>(x) + offsets;
    const Double4 along = (qx - c.p0.x) * c.dx + c.alongY;
    // First with a product for the quotient: enough to sort out the pixels
    // that are plainly covered or plainly clear.
    Double4 tApprox = along * c.inverseLengthSquared;
    tApprox = tApprox < zero ? zero : (one < tApprox ? one : tApprox);
    const Double4 ax = qx - (c.p0.x + tApprox * c.dx);
    const Double4 ay = c.qy - (c.p0.y + tApprox * c.dy);
    const Double4 approx = ax * ax + ay * ay;
    const int inside = laneBits(approx < c.bands.empty && laneIndex < lanes) & ~settled;
    if (inside == 0) continue;
    const int full = laneBits(approx < c.bands.full) & inside;
    // The pixels on the ramp: coverage reach − distance, and its alpha.
    Double4 coverage = one;
    Double4 faded = zero;
    if (full != inside) {
      Double4 t = along / c.lengthSquared;
      t = t < zero ? zero : (one < t ? one : t);
      const Double4 ex = qx - (c.p0.x + t * c.dx);
      const Double4 ey = c.qy - (c.p0.y + t * c.dy);
      rampLanes<Avx>(ex * ex + ey * ey, c.reach, alpha, coverage, faded);
    }
    writeLanes(sink, row, x, lanes, inside, full, coverage, faded, c.color);
  }
}

// What the pixels of one disc row need.
struct DiscRow {
  double centerX;
  double ey;  // the row's centre less the disc's
  double reach;
  CoverageBands bands;
  VelmRouteOverlayColor color;
};

// Columns [begin, end) of a disc row, four at a time, each lane taking the
// scalar pixel's steps in the same order (as capsuleEdgeLanes): squared
// distance, the bands, then reach − distance and its alpha on the ramp.
template <bool Avx, class Sink>
__attribute__((always_inline)) inline void discRowLanes(Sink& sink, typename Sink::Row row,
                                                        int begin, int end, const DiscRow& d) {
  const Double4 zero = {0, 0, 0, 0};
  const Double4 one = {1, 1, 1, 1};
  const Double4 offsets = {0.5, 1.5, 2.5, 3.5};
  const Int64x4 laneIndex = {0, 1, 2, 3};
  const double alpha = d.color.alpha;
  const double eySquared = d.ey * d.ey;
  for (int x = begin; x < end; x += 4) {
    const int lanes = end - x < 4 ? end - x : 4;
    const Double4 ex = (static_cast<double>(x) + offsets) - d.centerX;
    const Double4 distance = ex * ex + eySquared;
    const int inside = laneBits(distance < d.bands.empty && laneIndex < lanes);
    if (inside == 0) continue;
    const int full = laneBits(distance < d.bands.full) & inside;
    Double4 coverage = one;
    Double4 faded = zero;
    if (full != inside) rampLanes<Avx>(distance, d.reach, alpha, coverage, faded);
    writeLanes(sink, row, x, lanes, inside, full, coverage, faded, d.color);
  }
}

// One capsule, inlined into one copy of the route loop per instruction set
// (drawRoute below).
template <bool Avx, class Sink>
__attribute__((always_inline)) inline void drawSegment(Sink& sink, const Clip& clip, Point p0,
                                                       Point p1, double halfWidth,
                                                       VelmRouteOverlayColor color) {
  if (!std::isfinite(p0.x) || !std::isfinite(p0.y) || !std::isfinite(p1.x) ||
      !std::isfinite(p1.y) || !std::isfinite(halfWidth)) {
    return;
  }
  const PixelBox wholeBox =
      frameBox(std::min(p0.x, p1.x) - halfWidth, std::min(p0.y, p1.y) - halfWidth,
               std::max(p0.x, p1.x) + halfWidth, std::max(p0.y, p1.y) + halfWidth, clip.width,
               clip.height);
  const PixelBox box = clip.rows(wholeBox);
  if (box.empty()) return;
  const double dx = p1.x - p0.x;
  const double dy = p1.y - p0.y;
  const double lengthSquared = dx * dx + dy * dy;
  const double reach = halfWidth + 0.5;
  const double inverseLengthSquared = 1 / lengthSquared;
  const double magnitude = std::max({std::fabs(p0.x), std::fabs(p0.y), std::fabs(p1.x),
                                     std::fabs(p1.y)}) +
                           reach + 1;
  const CoverageBands bands(reach, magnitude);
  // The radius within which every pixel is surely fully covered, kept below
  // the bands' threshold by far more than any rounding of the row intervals.
  const double coreRadius =
      bands.full > 0 ? std::sqrt(bands.full) - 1e-9 * (1 + magnitude) : 0.0;
  // A route of many points is mostly segments shorter than the line is wide.
  // For those, rows are bounded by the disc around the midpoint that holds
  // the whole capsule (with a pixel to spare), and the core by the chords of
  // the two end discs, which lie inside the capsule's core: square roots
  // only, no quotients per row.
  const bool shortSegment = lengthSquared <= reach * reach;
  const Point middle{(p0.x + p1.x) / 2, (p0.y + p1.y) / 2};
  const double hullRadius = reach + std::sqrt(lengthSquared) / 2 + 1;
  const double chordError = 1e-7 * coreRadius + 1e-9 * (1 + magnitude);
  // A short segment's chords (the hull's and both end discs') of four rows
  // at a time, each lane with the scalar steps: the square roots leave the
  // chain of each row's set-up.
  Double4 hullSquared = {};
  Double4 hullHalf = {};
  Double4 endSquared[2] = {};
  Double4 endHalf[2] = {};
  const Double4 rowOffsets = {0.5, 1.5, 2.5, 3.5};
  for (int y = box.y0; y <= box.y1; ++y) {
    const int lane = (y - box.y0) & 3;
    if (shortSegment && lane == 0) {
      // y + k + 0.5 exactly, as the scalar y + 0.5 of row y + k.
      const Double4 rows = static_cast<double>(y) + rowOffsets;
      const Double4 e = rows - middle.y;
      hullSquared = hullRadius * hullRadius - e * e;
      hullHalf = hullSquared;
      laneSqrt<Avx>(hullHalf);
      int j = 0;
      for (const Point end0 : {p0, p1}) {
        const Double4 ee = rows - end0.y;
        endSquared[j] = coreRadius * coreRadius - ee * ee;
        endHalf[j] = endSquared[j];
        laneSqrt<Avx>(endHalf[j]);
        ++j;
      }
    }
    int begin;
    int end;
    if (!clip.row(y, box.x0, box.x1 + 1, begin, end)) continue;
    const double qy = y + 0.5;
    if (shortSegment) {
      const double chordSquared = hullSquared[lane];
      if (chordSquared < 0) continue;
      const double half = hullHalf[lane];
      limitColumns(middle.x - half, middle.x + half, begin, end);
    } else {
      double spanMin;
      double spanMax;
      if (!segmentRowSpan(p0, p1, reach, qy, spanMin, spanMax)) continue;
      limitColumns(spanMin, spanMax, begin, end);
    }
    if (begin >= end) continue;
    const typename Sink::Row row = sink.row(y);
    // Pixels that no write of the route's colour can change any more (where
    // the sink can tell) need neither a distance nor a write.
    if constexpr (requires { sink.trimSettled(row, begin, end, color); }) {
      if (!sink.trimSettled(row, begin, end, color)) continue;
    }
    // The columns whose centres lie surely inside the full-coverage core are
    // written without a distance at all; the rest of the row goes pixel by
    // pixel, in the same left-to-right order.
    int coreBegin = end;
    int coreEnd = end;
    if (coreRadius > 0) {
      double lo = std::numeric_limits<double>::infinity();
      double hi = -lo;
      double error = chordError;
      bool found = false;
      if (shortSegment) {
        // The union of the two chords when they overlap, else the wider.
        double chordLo[2];
        double chordHi[2];
        bool has[2] = {false, false};
        int k = 0;
        for (const Point end0 : {p0, p1}) {
          if (endSquared[k][lane] > 0) {
            const double half = endHalf[k][lane];
            chordLo[k] = end0.x - half;
            chordHi[k] = end0.x + half;
            has[k] = true;
          }
          ++k;
        }
        if (has[0] && has[1] && chordLo[0] <= chordHi[1] && chordLo[1] <= chordHi[0]) {
          lo = std::min(chordLo[0], chordLo[1]);
          hi = std::max(chordHi[0], chordHi[1]);
          found = true;
        } else {
          for (int j = 0; j < 2; ++j) {
            if (has[j] && (!found || chordHi[j] - chordLo[j] > hi - lo)) {
              lo = chordLo[j];
              hi = chordHi[j];
              found = true;
            }
          }
        }
      } else {
        found = capsuleRowInterval(p0, p1, coreRadius, qy, lo, hi, error);
      }
      if (found) rowCore(lo + error, hi - error, begin, end, coreBegin, coreEnd);
    }
    if (lengthSquared > 0) {
      const CapsuleRow lanes{p0, dx, dy, lengthSquared, inverseLengthSquared, qy, (qy - p0.y) * dy,
                             reach, bands, color};
      if (begin < coreBegin) capsuleEdgeLanes<Avx>(sink, row, begin, coreBegin, lanes);
      blendRun(sink, row, coreBegin, coreEnd, color);
      if (coreEnd < end) capsuleEdgeLanes<Avx>(sink, row, coreEnd, end, lanes);
      continue;
    }
    // A segment of no length is a disc about p0.
    const DiscRow disc{p0.x, qy - p0.y, reach, bands, color};
    discRowLanes<Avx>(sink, row, begin, coreBegin, disc);
    blendRun(sink, row, coreBegin, coreEnd, color);
    discRowLanes<Avx>(sink, row, coreEnd, end, disc);
  }
}

// The route's segments in order, each end mapped to the frame as
// p × scale + offset.
struct RouteMapping {
  double scaleX;
  double scaleY;
  double offsetX;
  double offsetY;
  Point toFrame(Point p) const { return Point{p.x * scaleX + offsetX, p.y * scaleY + offsetY}; }
};

// Segments [first, last) of the route, segment i from points[i] to
// points[i + 1].
struct RouteRange {
  const std::vector<Point>* points;
  std::size_t first;
  std::size_t last;
};

template <bool Avx, class Sink>
__attribute__((always_inline)) inline void routeLanes(Sink& sink, const Clip& clip,
                                                      const RouteRange& range,
                                                      const RouteMapping& mapping,
                                                      double halfWidth,
                                                      VelmRouteOverlayColor color) {
  const std::vector<Point>& points = *range.points;
  Point previous = mapping.toFrame(points[range.first]);
  for (std::size_t i = range.first + 1; i <= range.last; ++i) {
    const Point next = mapping.toFrame(points[i]);
    // A segment wholly above or below the clip's rows (a band of the panel)
    // needs no set-up: its box would be empty.
    if (clip.panelOnly && (std::min(previous.y, next.y) - halfWidth >= clip.rowEnd ||
                           std::max(previous.y, next.y) + halfWidth < clip.rowBegin - 1)) {
      previous = next;
      continue;
    }
    drawSegment<Avx>(sink, clip, previous, next, halfWidth, color);
    previous = next;
  }
}

template <class Sink>
__attribute__((target("avx2"), noinline)) void drawRouteAVX2(Sink& sink, const Clip& clip,
                                                             const RouteRange& range,
                                                             const RouteMapping& mapping,
                                                             double halfWidth,
                                                             VelmRouteOverlayColor color) {
  routeLanes<true>(sink, clip, range, mapping, halfWidth, color);
}

// The same for a sink that converts half floats with F16C (see cpu_p.h):
// its conversions inline.
template <class Sink>
__attribute__((target("avx2,f16c"), noinline)) void drawRouteAVX2F16C(
    Sink& sink, const Clip& clip, const RouteRange& range, const RouteMapping& mapping,
    double halfWidth, VelmRouteOverlayColor color) {
  routeLanes<true>(sink, clip, range, mapping, halfWidth, color);
}

template <class Sink>
__attribute__((noinline)) void drawRouteSSE2(Sink& sink, const Clip& clip,
                                             const RouteRange& range, const RouteMapping& mapping,
                                             double halfWidth, VelmRouteOverlayColor color) {
  routeLanes<false>(sink, clip, range, mapping, halfWidth, color);
}

// A route cache that never holds anything.
struct NoRouteCache {
  std::size_t restore(const std::vector<Point>&, double, VelmRouteOverlayColor) { return 0; }
  void keep(const std::vector<Point>&, std::size_t, double, VelmRouteOverlayColor) {}
};

template <class Sink>
void drawDisc(Sink& sink, const Clip& clip, Point center, double radius,
              VelmRouteOverlayColor color) {
  if (!std::isfinite(center.x) || !std::isfinite(center.y) || !std::isfinite(radius)) return;
  const PixelBox box = clip.rows(frameBox(center.x - radius, center.y - radius, center.x + radius,
                                          center.y + radius, clip.width, clip.height));
  if (box.empty()) return;
  const double reach = radius + 0.5;
  const CoverageBands bands(reach, 0);
  for (int y = box.y0; y <= box.y1; ++y) {
    int begin;
    int end;
    if (!clip.row(y, box.x0, box.x1 + 1, begin, end)) continue;
    const double ey = y + 0.5 - center.y;
    const double chordSquared = reach * reach - ey * ey;
    if (chordSquared < -2 * reach - 1) continue;  // the row is clear of the disc
    const double half = chordSquared > 0 ? std::sqrt(chordSquared) : 0.0;
    limitColumns(center.x - half - 1, center.x + half + 1, begin, end);
    if (begin >= end) continue;
    discRowLanes<false>(sink, sink.row(y), begin, end, DiscRow{center.x, ey, reach, bands, color});
  }
}

// One row of map samples: the image rows it reads, their weights, and the
// per-column terms of the panel's columns (indexed from `columnBegin`).
struct MapRow {
  const std::uint8_t* pixels;
  const std::uint8_t* top;
  const std::uint8_t* bottom;
  std::size_t row0;
  std::size_t row1;
  double fy;
  double gy;
  int columnBegin;
  const std::size_t* columnX0;
  const std::size_t* columnX1;
  const double* columnFx;
  const double* columnGx;
  bool complete;
  std::size_t size;
  double opacity;
  // The image rows the next map row reads, where they are not this row's
  // (else null): fetched into the cache while this row is drawn.
  const std::uint8_t* nextTop;
  const std::uint8_t* nextBottom;
};

// Map pixel x of a row, as the reference samples it.
template <class Sink>
__attribute__((always_inline)) inline void mapPixel(Sink& sink, typename Sink::Row row, int x,
                                                    const MapRow& m) {
  const std::size_t i = static_cast<std::size_t>(x - m.columnBegin);
  const double fx = m.columnFx[i];
  const double gx = m.columnGx[i];
  const std::size_t c0 = m.columnX0[i];
  const std::size_t c1 = m.columnX1[i];
  const double weights[4] = {gx * m.gy, fx * m.gy, gx * m.fy, fx * m.fy};
  if (m.complete) {
    // Four equal taps (the flat areas that make up most of a map): every
    // colour sum is that colour times the alpha sum up to a few units in
    // the last place, so the average rounds to the colour itself; only
    // the alpha sum is needed, added up as in the general case.
    std::uint32_t taps[4];
    std::memcpy(&taps[0], m.top + c0, 4);
    std::memcpy(&taps[1], m.top + c1, 4);
    std::memcpy(&taps[2], m.bottom + c0, 4);
    std::memcpy(&taps[3], m.bottom + c1, 4);
    const std::uint32_t tapAlpha = taps[0] >> 24;
    if (((taps[0] ^ taps[1]) | (taps[0] ^ taps[2]) | (taps[0] ^ taps[3])) == 0 && tapAlpha > 0) {
      const double a = static_cast<double>(tapAlpha);
      const double alphaSum = a * weights[0] + a * weights[1] + a * weights[2] + a * weights[3];
      if (alphaSum > 0) {
        VelmRouteOverlayColor color = VelmRouteOverlayColor::unpacked(taps[0]);
        color.alpha = mapAlpha(m.opacity, alphaSum);
        sink.storeCleared(row, x, color);
        return;
      }
    }
  }
  const std::size_t offsets[4] = {m.row0 + c0, m.row0 + c1, m.row1 + c0, m.row1 + c1};
  sink.storeCleared(row, x, mapSample(m.pixels, offsets, weights, m.complete, m.size, m.opacity));
}

using Int4 = std::int32_t __attribute__((vector_size(16)));

// mapSample of a complete image for four pixels at once, lane k from taps
// t0[k] ... t3[k] (packed, red in the low byte) with weights w0[k] ... w3[k]:
// each lane takes mapSample's steps in its order (the sums tap by tap, the
// quotients, the roundings), so the same bits whatever the lane width. The
// samples come back packed.
__attribute__((always_inline)) inline Int4 mapSampleLanes(const Int4& t0, const Int4& t1,
                                                          const Int4& t2, const Int4& t3,
                                                          const Double4& w0, const Double4& w1,
                                                          const Double4& w2, const Double4& w3,
                                                          double opacity) {
  const Double4 zero = {0, 0, 0, 0};
  const Double4 half = {0.5, 0.5, 0.5, 0.5};
  const Double4 top = {255, 255, 255, 255};
  Double4 red = zero;
  Double4 green = zero;
  Double4 blue = zero;
  Double4 alphaSum = zero;
  const auto add = [&](const Int4& tap, const Double4& weight) {
    const Double4 a = __builtin_convertvector((tap >> 24) & 0xFF, Double4);
    red += __builtin_convertvector(tap & 0xFF, Double4) * a * weight;
    green += __builtin_convertvector((tap >> 8) & 0xFF, Double4) * a * weight;
    blue += __builtin_convertvector((tap >> 16) & 0xFF, Double4) * a * weight;
    alphaSum += a * weight;  // 1 × a × weight
  };
  add(t0, w0);
  add(t1, w1);
  add(t2, w2);
  add(t3, w3);
  const Int64x4 present = alphaSum > zero;
  const Double4 divisor = present ? alphaSum : Double4{1, 1, 1, 1};
  // min(roundNonNegative(sum / alphaSum), 255) lane by lane.
  const auto channel = [&](const Double4& sum) {
    const Double4 average = sum / divisor;
    const Double4 usable = present && average >= half ? average : zero;
    const Int4 rounded = __builtin_convertvector(usable + half, Int4);
    return rounded < 255 ? rounded : Int4{255, 255, 255, 255};
  };
  // mapAlpha, as in mapRowLanes.
  const Double4 alpha = opacity * alphaSum;
  const Double4 inRange = alpha >= half && alpha < top ? alpha : zero;
  const Int4 rounded = __builtin_convertvector(inRange + half, Int4);
  const Int4 alphaOut = __builtin_convertvector(alpha >= top, Int4) ? Int4{255, 255, 255, 255} : rounded;
  const Int4 words = channel(red) | (channel(green) << 8) | (channel(blue) << 16) | (alphaOut << 24);
  return __builtin_convertvector(present, Int4) ? words : Int4{0, 0, 0, 0};
}

// Columns [begin, end) of a map row of a complete image, four at a time:
// the flat neighbourhoods of all four lanes take the steps of mapPixel's
// flat case lane by lane (the same products and sums in the same order, so
// the same bits whatever the lane width), the rest go through mapPixel; the
// writes follow in column order. Inlined into one copy per instruction set
// below.
template <class Sink>
__attribute__((always_inline)) inline void mapRowLanes(Sink& sink, typename Sink::Row row,
                                                       int begin, int end, const MapRow& m) {
  const Double4 zero = {0, 0, 0, 0};
  const Double4 half = {0.5, 0.5, 0.5, 0.5};
  const Double4 top = {255, 255, 255, 255};
  int x = begin;
  for (; x + 4 <= end; x += 4) {
    const std::size_t i = static_cast<std::size_t>(x - m.columnBegin);
    Double4 fx;
    Double4 gx;
    std::memcpy(&fx, m.columnFx + i, sizeof fx);
    std::memcpy(&gx, m.columnGx + i, sizeof gx);
    // The next row's image rows at this row's columns, one fetch per four
    // pixels: where the panel is drawn at least a quarter of the image's
    // width (16 image columns to a cache line) every line of them is in the
    // cache before the next row starts.
    if (m.nextTop != nullptr) _mm_prefetch(m.nextTop + m.columnX0[i], _MM_HINT_T1);
    if (m.nextBottom != nullptr) _mm_prefetch(m.nextBottom + m.columnX0[i], _MM_HINT_T1);
    std::uint32_t taps[4][4];
    if (m.columnX1[i + 3] == m.columnX0[i + 3] + 4) {
      // Both taps of a row side by side (the columns are in order, so the
      // last lane's are then every lane's): one word of two pixels each.
      for (int k = 0; k < 4; ++k) {
        const std::size_t c0 = m.columnX0[i + static_cast<std::size_t>(k)];
        std::uint64_t pair[2];
        std::memcpy(&pair[0], m.top + c0, 8);
        std::memcpy(&pair[1], m.bottom + c0, 8);
        taps[0][k] = static_cast<std::uint32_t>(pair[0]);
        taps[1][k] = static_cast<std::uint32_t>(pair[0] >> 32);
        taps[2][k] = static_cast<std::uint32_t>(pair[1]);
        taps[3][k] = static_cast<std::uint32_t>(pair[1] >> 32);
      }
    } else {
      for (int k = 0; k < 4; ++k) {
        const std::size_t c0 = m.columnX0[i + static_cast<std::size_t>(k)];
        const std::size_t c1 = m.columnX1[i + static_cast<std::size_t>(k)];
        std::memcpy(&taps[0][k], m.top + c0, 4);
        std::memcpy(&taps[1][k], m.top + c1, 4);
        std::memcpy(&taps[2][k], m.bottom + c0, 4);
        std::memcpy(&taps[3][k], m.bottom + c1, 4);
      }
    }
    Int4 t0;
    Int4 t1;
    Int4 t2;
    Int4 t3;
    std::memcpy(&t0, taps[0], sizeof t0);
    std::memcpy(&t1, taps[1], sizeof t1);
    std::memcpy(&t2, taps[2], sizeof t2);
    std::memcpy(&t3, taps[3], sizeof t3);
    const Int4 alphaBytes = (t0 >> 24) & 0xFF;
    const Int4 flat = ((t0 ^ t1) | (t0 ^ t2) | (t0 ^ t3)) == 0 && alphaBytes > 0;
    const Double4 a = __builtin_convertvector(alphaBytes, Double4);
    const Double4 w0 = gx * m.gy;
    const Double4 w1 = fx * m.gy;
    const Double4 w2 = gx * m.fy;
    const Double4 w3 = fx * m.fy;
    const Double4 alphaSum = a * w0 + a * w1 + a * w2 + a * w3;
    // mapAlpha lane by lane: not above 0 gives 0, from 255 on 255, below a
    // half 0, else the sum with a half truncated.
    const Double4 alpha = m.opacity * alphaSum;
    const Int64x4 rounds = alpha >= half && alpha < top;
    const Double4 inRange = rounds ? alpha : zero;
    const Int4 rounded = __builtin_convertvector(inRange + half, Int4);
    const Int4 capped = __builtin_convertvector(alpha >= top, Int4);
    const Int4 alphaOut = capped ? Int4{255, 255, 255, 255} : rounded;
    const Int4 usable = flat && __builtin_convertvector(alphaSum > zero, Int4);
    // The samples as packed colours (red in the low byte).
    Int4 words = (t0 & 0x00FFFFFF) | (alphaOut << 24);
    __m128i usableBits;
    std::memcpy(&usableBits, &usable, sizeof usableBits);
    if (_mm_movemask_ps(_mm_castsi128_ps(usableBits)) != 0xF) {
      words = usable ? words : mapSampleLanes(t0, t1, t2, t3, w0, w1, w2, w3, m.opacity);
    }
    if constexpr (requires { sink.storeClearedQuad(row, x, words); }) {
      sink.storeClearedQuad(row, x, words);
    } else {
      for (int k = 0; k < 4; ++k) {
        sink.storeCleared(row, x + k,
                          VelmRouteOverlayColor::unpacked(static_cast<std::uint32_t>(words[k])));
      }
    }
  }
  for (; x < end; ++x) mapPixel(sink, row, x, m);
}

template <class Sink>
__attribute__((target("avx2"), noinline)) void mapRowAVX2(Sink& sink, typename Sink::Row row,
                                                          int begin, int end, const MapRow& m) {
  mapRowLanes(sink, row, begin, end, m);
}

template <class Sink>
__attribute__((noinline)) void mapRowSSE2(Sink& sink, typename Sink::Row row, int begin, int end,
                                          const MapRow& m) {
  mapRowLanes(sink, row, begin, end, m);
}

// The map is the first thing drawn and writes each panel pixel once, so the
// sink's storeCleared (a write over a pixel nothing has touched since the
// clear) takes every sample.
template <class Sink>
void drawMap(Sink& sink, const Panel& panel, const VelmRouteOverlayBitmap& image, double opacity,
             int rowBegin, int rowEnd, const Clip& clip) {
  const int iw = image.width;
  const int ih = image.height;
  const int columnBegin = clampedFloor(panel.originX, 0, clip.width);
  const int columnEnd = clampedCeil(panel.originX + panel.width, 0, clip.width);
  if (columnBegin >= columnEnd || rowBegin >= rowEnd) return;
  const std::uint8_t* pixels = image.rgbaPixels.data();
  const bool complete = image.rgbaPixels.size() >=
                        static_cast<std::size_t>(iw) * static_cast<std::size_t>(ih) * 4;

  const MapColumns columns =
      Scratch::local().mapColumns(static_cast<std::size_t>(columnEnd - columnBegin));
  const double maxX = static_cast<double>(iw - 1);
  const double maxY = static_cast<double>(ih - 1);
  for (int x = columnBegin; x < columnEnd; ++x) {
    const double lx = x + 0.5 - panel.originX;
    const double u = lx / panel.width * iw;
    const double sx = std::clamp(u - 0.5, 0.0, maxX);
    const int x0 = static_cast<int>(sx);
    const std::size_t i = static_cast<std::size_t>(x - columnBegin);
    columns.x0[i] = static_cast<std::size_t>(x0) * 4;
    columns.x1[i] = static_cast<std::size_t>(std::min(x0 + 1, iw - 1)) * 4;
    columns.fx[i] = sx - x0;
    columns.gx[i] = 1 - (sx - x0);
  }

  const std::size_t rowBytes = static_cast<std::size_t>(iw) * 4;
  const bool avx2 = cpuFeatures().avx2;
  // The first image row map row y reads, and its weight.
  const auto imageRow = [&](int y, double& fy) {
    const double ly = y + 0.5 - panel.originY;
    const double v = ly / panel.height * ih;
    const double sy = std::clamp(v - 0.5, 0.0, maxY);
    const int y0 = static_cast<int>(sy);
    fy = sy - y0;
    return y0;
  };
  for (int y = rowBegin; y < rowEnd; ++y) {
    int begin;
    int end;
    if (!clip.row(y, columnBegin, columnEnd, begin, end)) continue;
    double fy;
    const int y0 = imageRow(y, fy);
    const int y1 = std::min(y0 + 1, ih - 1);
    const std::size_t row0 = static_cast<std::size_t>(y0) * rowBytes;
    const std::size_t row1 = static_cast<std::size_t>(y1) * rowBytes;
    const std::uint8_t* nextTop = nullptr;
    const std::uint8_t* nextBottom = nullptr;
    if (complete && y + 1 < rowEnd) {
      double nextFy;
      const int next0 = imageRow(y + 1, nextFy);
      const int next1 = std::min(next0 + 1, ih - 1);
      if (next0 != y0 && next0 != y1) nextTop = pixels + static_cast<std::size_t>(next0) * rowBytes;
      if (next1 != y0 && next1 != y1) nextBottom = pixels + static_cast<std::size_t>(next1) * rowBytes;
    }
    // Plain pointers: the writes into the surface could otherwise alias
    // them and force reloads for every pixel.
    const MapRow m{pixels, pixels + row0, pixels + row1, row0, row1, fy, 1 - fy, columnBegin,
                   columns.x0, columns.x1, columns.fx, columns.gx, complete,
                   image.rgbaPixels.size(), opacity, nextTop, nextBottom};
    const typename Sink::Row row = sink.row(y);
    if (!complete) {
      for (int x = begin; x < end; ++x) mapPixel(sink, row, x, m);
    } else if (avx2) {
      mapRowAVX2(sink, row, begin, end, m);
    } else {
      mapRowSSE2(sink, row, begin, end, m);
    }
  }
  sink.finishCleared();
}

// The whole frame, with the reference's drawing order and mapping.
// `drawPanel(panel, rowBegin, rowEnd, clip)` fills the map panel's rows
// [rowBegin, rowEnd), each within the clip's run, as drawMap does (or from
// a copy of what drawMap once drew); the shapes follow. Over a drawn map,
// `routes.restore(points, halfWidth, colour)` may put back the panel as it
// was after the route's first n segments (returning n, else 0), and
// `routes.keep(points, n, halfWidth, colour)` is told when the first n
// segments, all but the last, are drawn. A drawPanel that answers false has
// left the panel to render(), which then draws it in bands of
// `routes.bandRows()` rows (see below).
template <class Sink, class DrawPanel, class RouteCache = NoRouteCache>
void render(const VelmRouteOverlayRenderPlan& plan, int width, int height,
            const VelmRouteOverlayBitmap* image, Sink& sink, DrawPanel&& drawPanel,
            RouteCache&& routes = {}) {
  if (width <= 0 || height <= 0) return;
  const FrameMetrics metrics = FrameMetrics::of(plan.style, width, height);
  Clip clip;
  clip.width = width;
  clip.height = height;

  bool mapDrawn = false;
  bool banded = false;  // the panel is still to be drawn, in bands
  int panelRowBegin = 0;
  int panelRowEnd = 0;
  Panel panel;
  if (image != nullptr && image->width > 0 && image->height > 0) {
    panel = VelmRouteOverlayRenderer::mapPanel(
        width, height, plan.mapStyle,
        static_cast<double>(image->width) / static_cast<double>(image->height));
    if (panel.width > 0 && panel.height > 0) {
      mapDrawn = true;
      // Runs for one row more on each side than the map loop covers: the
      // clip of later shapes tests every frame pixel, not only the loop's.
      const int runBegin = clampedFloor(panel.originY - 1, 0, height);
      const int runEnd = clampedCeil(panel.originY + panel.height + 1, 0, height);
      const int columnLo = clampedFloor(panel.originX - 1, 0, width);
      const int columnHi = clampedCeil(panel.originX + panel.width + 1, 0, width);
      int* const runs =
          Scratch::local().panelRuns(static_cast<std::size_t>(std::max(runEnd - runBegin, 0)));
      for (int y = runBegin; y < runEnd; ++y) {
        int* run = runs + 2 * (y - runBegin);
        panelRun(panel, y, columnLo, columnHi, run[0], run[1]);
      }
      clip.panelOnly = true;
      clip.rowBegin = runBegin;
      clip.rowEnd = runEnd;
      clip.runs = runs;
      panelRowBegin = clampedFloor(panel.originY, 0, height);
      panelRowEnd = clampedCeil(panel.originY + panel.height, 0, height);
      if constexpr (std::is_void_v<decltype(drawPanel(panel, panelRowBegin, panelRowEnd, clip))>) {
        drawPanel(panel, panelRowBegin, panelRowEnd, clip);
      } else {
        banded = !drawPanel(panel, panelRowBegin, panelRowEnd, clip);
      }
    }
  }

  double scaleX;
  double scaleY;
  double offsetX;
  double offsetY;
  if (mapDrawn) {
    scaleX = panel.width;
    scaleY = panel.height;
    offsetX = panel.originX;
    offsetY = panel.originY;
  } else {
    const double side =
        std::max(0.0, std::min(width - 2 * metrics.padding, height - 2 * metrics.padding));
    scaleX = side;
    scaleY = side;
    offsetX = (width - side) / 2;
    offsetY = (height - side) / 2;
  }
  const RouteMapping mapping{scaleX, scaleY, offsetX, offsetY};
  const auto toFrame = [&](Point p) { return mapping.toFrame(p); };

  const auto& visible = plan.visibleRoutePoints;
  const double halfWidth = metrics.lineWidth / 2;
  const VelmRouteOverlayColor color = plan.style.routeColor;
  const bool avx2 = cpuFeatures().avx2;
  const auto draw = [&](const Clip& within, std::size_t first, std::size_t last) {
    if (first >= last) return;
    const RouteRange range{&visible, first, last};
    if (avx2) {
      if constexpr (requires { requires Sink::usesF16C; }) {
        drawRouteAVX2F16C(sink, within, range, mapping, halfWidth, color);
      } else {
        drawRouteAVX2(sink, within, range, mapping, halfWidth, color);
      }
    } else {
      drawRouteSSE2(sink, within, range, mapping, halfWidth, color);
    }
  };
  const auto drawMarkers = [&](const Clip& within) {
    if (plan.startPosition) {
      drawDisc(sink, within, toFrame(*plan.startPosition), metrics.markerRadius,
               plan.style.markerColor);
    }
    if (plan.endPosition) {
      drawDisc(sink, within, toFrame(*plan.endPosition), metrics.markerRadius,
               plan.style.markerColor);
    }
    if (plan.currentPosition) {
      drawDisc(sink, within, toFrame(*plan.currentPosition), metrics.currentDotRadius,
               plan.style.currentPositionColor);
    }
  };
  const std::size_t segments = visible.size() >= 2 ? visible.size() - 1 : 0;
  if constexpr (requires { routes.bandRows(); }) {
    if (banded) {
      // A panel drawn afresh goes band by band of rows: the map's rows, the
      // route's segments in order and the markers, each clipped to the band,
      // so the route blends into rows the map has just left in the cache.
      // Every pixel lies in one band and gets the writes in the same order.
      // `routes` takes each band's rows after the map and after the settled
      // segments (all but the last).
      const int rows = routes.bandRows();
      for (int first = clip.rowBegin; first < clip.rowEnd; first += rows) {
        const Clip band = clip.band(first, first + rows);
        const int mapBegin = std::max(band.rowBegin, panelRowBegin);
        const int mapEnd = std::min(band.rowEnd, panelRowEnd);
        if (mapBegin < mapEnd) {
          drawMap(sink, panel, *image, plan.mapStyle.opacity, mapBegin, mapEnd, band);
          routes.mapBand(mapBegin, mapEnd);
        }
        if (segments > 0) {
          draw(band, 0, segments - 1);
          if (segments > 1) routes.settledBand(band.rowBegin, band.rowEnd);
          draw(band, segments - 1, segments);
        }
        drawMarkers(band);
      }
      routes.finishBands(visible, segments > 1 ? segments - 1 : 0, halfWidth, color);
      return;
    }
  }
  if (segments > 0) {
    std::size_t drawn = mapDrawn ? std::min(routes.restore(visible, halfWidth, color), segments) : 0;
    const std::size_t settled = segments - 1;
    if (drawn < settled) {
      draw(clip, drawn, settled);
      if (mapDrawn) routes.keep(visible, settled, halfWidth, color);
      drawn = settled;
    }
    draw(clip, drawn, segments);
  }
  drawMarkers(clip);
}

// A box holding every pixel render() may write for this plan: over a map
// the panel's rows and columns (shapes are clipped to the panel), else the
// finite shape positions widened by the largest radius and two pixels.
inline PixelBox drawnBox(const VelmRouteOverlayRenderPlan& plan, int width, int height,
                         const VelmRouteOverlayBitmap* image) {
  if (width <= 0 || height <= 0) return {};
  const PixelBox frame{0, 0, width - 1, height - 1};
  if (image != nullptr && image->width > 0 && image->height > 0) {
    const Panel panel = VelmRouteOverlayRenderer::mapPanel(
        width, height, plan.mapStyle,
        static_cast<double>(image->width) / static_cast<double>(image->height));
    if (panel.width > 0 && panel.height > 0) {
      PixelBox box;
      box.x0 = clampedFloor(panel.originX, 0, width);
      box.x1 = clampedCeil(panel.originX + panel.width, 0, width) - 1;
      box.y0 = clampedFloor(panel.originY, 0, height);
      box.y1 = clampedCeil(panel.originY + panel.height, 0, height) - 1;
      return box;
    }
  }
  const FrameMetrics metrics = FrameMetrics::of(plan.style, width, height);
  const double side =
      std::max(0.0, std::min(width - 2 * metrics.padding, height - 2 * metrics.padding));
  const RouteMapping mapping{side, side, (width - side) / 2, (height - side) / 2};
  double minX = std::numeric_limits<double>::infinity();
  double minY = minX;
  double maxX = -minX;
  double maxY = -minX;
  const auto add = [&](Point p) {
    const Point q = mapping.toFrame(p);
    if (!std::isfinite(q.x) || !std::isfinite(q.y)) return;
    minX = std::min(minX, q.x);
    maxX = std::max(maxX, q.x);
    minY = std::min(minY, q.y);
    maxY = std::max(maxY, q.y);
  };
  if (plan.visibleRoutePoints.size() >= 2) {
    for (const Point& p : plan.visibleRoutePoints) add(p);
  }
  for (const auto& p : {plan.startPosition, plan.endPosition, plan.currentPosition}) {
    if (p) add(*p);
  }
  if (!(minX <= maxX)) return {};
  const double reach = std::max({metrics.lineWidth / 2, metrics.markerRadius, metrics.currentDotRadius});
  if (!std::isfinite(reach)) return frame;
  PixelBox box;
  box.x0 = clampedFloor(minX - reach - 2, 0, width);
  box.x1 = clampedCeil(maxX + reach + 2, 0, width) - 1;
  box.y0 = clampedFloor(minY - reach - 2, 0, height);
  box.y1 = clampedCeil(maxY + reach + 2, 0, height) - 1;
  return box;
}

// The same, sampling the map for every panel pixel.
template <class Sink>
void render(const VelmRouteOverlayRenderPlan& plan, int width, int height,
            const VelmRouteOverlayBitmap* image, Sink& sink) {
  render(plan, width, height, image, sink,
         [&](const Panel& panel, int rowBegin, int rowEnd, const Clip& clip) {
           drawMap(sink, panel, *image, plan.mapStyle.opacity, rowBegin, rowEnd, clip);
         });
}

}  // namespace velm::raster
