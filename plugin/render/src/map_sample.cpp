#include "map_sample_p.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace velm::raster {

namespace {

// Map pixels are read as words whose low byte is red, as packed() puts it.
static_assert(std::endian::native == std::endian::little);

// Four doubles processed lane by lane: each lane sees exactly the scalar
// operations of the reference, in the same order, so the results are the
// same bits; the lanes only cut the instruction count.
using Double4 = double __attribute__((vector_size(32)));
using Bytes4 = std::uint8_t __attribute__((vector_size(4)));

// Adds one bilinear tap of an RGBA pixel: (r·a·w, g·a·w, b·a·w, a·w).
__attribute__((always_inline)) inline void addMapTap(Double4& sums, const std::uint8_t* pixel,
                                                     double weight) {
  Bytes4 bytes;
  std::memcpy(&bytes, pixel, sizeof bytes);
  const double a = bytes[3];
  const Double4 channels = __builtin_shufflevector(__builtin_convertvector(bytes, Double4),
                                                   Double4{1, 1, 1, 1}, 0, 1, 2, 4);
  sums += channels * a * weight;
}

}  // namespace

VelmRouteOverlayColor mapSample(const std::uint8_t* pixels, const std::size_t offsets[4],
                                const double weights[4], bool complete, std::size_t size,
                                double opacity) {
  // Lanes: the red, green and blue sums and the alpha sum (a × 1 × weight).
  // A tap of weight 0 adds +0, which leaves every sum as skipping it would;
  // so a complete image needs no tests at all.
  Double4 sums = {0, 0, 0, 0};
  if (complete) {
    addMapTap(sums, pixels + offsets[0], weights[0]);
    addMapTap(sums, pixels + offsets[1], weights[1]);
    addMapTap(sums, pixels + offsets[2], weights[2]);
    addMapTap(sums, pixels + offsets[3], weights[3]);
  } else {
    for (int k = 0; k < 4; ++k) {
      if (weights[k] <= 0 || offsets[k] + 3 >= size) continue;
      addMapTap(sums, pixels + offsets[k], weights[k]);
    }
  }
  const double alphaSum = sums[3];
  VelmRouteOverlayColor color{};
  if (alphaSum > 0) {
    const Double4 averages = sums / alphaSum;
    color.red = static_cast<std::uint8_t>(std::min(roundNonNegative(averages[0]), 255));
    color.green = static_cast<std::uint8_t>(std::min(roundNonNegative(averages[1]), 255));
    color.blue = static_cast<std::uint8_t>(std::min(roundNonNegative(averages[2]), 255));
    color.alpha = mapAlpha(opacity, alphaSum);
  }
  return color;
}

}  // namespace velm::raster
