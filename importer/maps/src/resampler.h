#pragma once
// The snapshotter's resampler: a separable filter from a mosaic of tiles to
// the image, in fixed-point weights so that every machine draws the same
// pixels.

#include <cstdint>
#include <vector>

#include "velm/maps/raster.h"

namespace velm::maps {

inline constexpr int kWeightBits = 14;
inline constexpr int kWeightOne = 1 << kWeightBits;

// Filter taps of one axis: for every target pixel the source pixels (as
// positions in the mosaic) and their weights, which sum to kWeightOne. The
// filter is a box of the target pixel's footprint in source pixels, at least
// one source pixel wide: area averaging when shrinking, linear interpolation
// when enlarging.
struct Taps {
  int maximum = 0;
  std::vector<int> first;
  std::vector<int> count;
  std::vector<std::int32_t> weights;  // maximum per target pixel
  long long sourceBegin = 0;          // first source pixel used (absolute)
  long long sourceEnd = 0;            // one past the last
};

// The taps of `targetCount` target pixels whose first starts at source
// position `origin` (in source pixels) and which are `step` source pixels
// apart.
Taps makeTaps(int targetCount, double origin, double step);

// The image of columns.first.size() x rows.first.size() pixels drawn from
// `mosaic`, whose pixel (0, 0) is the source pixel (columns.sourceBegin,
// rows.sourceBegin): a horizontal pass, then a vertical one, each split
// across up to `threads` threads. The mosaic's alpha is ignored; the image is
// opaque. The mosaic is freed before the image is allocated.
RgbaImage resample(RgbaImage mosaic, const Taps& columns, const Taps& rows, unsigned threads);

}  // namespace velm::maps
