#pragma once
// Helpers shared by the reference and the fast rasteriser: which pixels a
// shape may touch. Nothing here takes part in the colour arithmetic.

#include <cmath>
#include <cstdint>
#include <limits>

namespace velm::raster {

// An inclusive pixel box inside the frame.
struct PixelBox {
  int x0 = 0;
  int y0 = 0;
  int x1 = -1;
  int y1 = -1;
  bool empty() const { return x1 < x0 || y1 < y0; }
};

inline bool fitsInt(double v) {
  return std::isfinite(v) && v >= static_cast<double>(std::numeric_limits<int>::min()) &&
         v <= static_cast<double>(std::numeric_limits<int>::max());
}

// The box of columns ⌊minX⌋ ... ⌈maxX⌉ and rows ⌊minY⌋ ... ⌈maxY⌉, limited to
// a width × height frame. Empty when a bound is not finite or leaves the int
// range: such a shape is skipped.
inline PixelBox frameBox(double minX, double minY, double maxX, double maxY, int width,
                         int height) {
  const double fx0 = std::floor(minX);
  const double fy0 = std::floor(minY);
  const double fx1 = std::ceil(maxX);
  const double fy1 = std::ceil(maxY);
  if (!fitsInt(fx0) || !fitsInt(fy0) || !fitsInt(fx1) || !fitsInt(fy1)) return {};
  PixelBox box;
  box.x0 = fx0 < 0 ? 0 : static_cast<int>(fx0);
  box.y0 = fy0 < 0 ? 0 : static_cast<int>(fy0);
  box.x1 = fx1 > width - 1 ? width - 1 : static_cast<int>(fx1);
  box.y1 = fy1 > height - 1 ? height - 1 : static_cast<int>(fy1);
  return box;
}

// ⌊v⌋ or ⌈v⌉ limited to lo ... hi, for loop bounds of values that may be huge
// or not finite (not finite gives lo).
inline int clampedFloor(double v, int lo, int hi) {
  if (!(v >= lo)) return lo;
  if (v >= hi) return hi;
  return static_cast<int>(std::floor(v));
}
inline int clampedCeil(double v, int lo, int hi) {
  if (!(v >= lo)) return lo;
  if (v >= hi) return hi;
  return static_cast<int>(std::ceil(v));
}

}  // namespace velm::raster
