#pragma once
// One map pixel as the reference samples it: the alpha-weighted bilinear
// average of four image taps, in the reference's order of operations.

#include <cstddef>
#include <cstdint>

#include "rounding_p.h"
#include "velm/render/plan.h"

namespace velm::raster {

// The alpha byte of a map sample: opacity × alpha sum, rounded and clamped
// (not a number gives 0).
inline std::uint8_t mapAlpha(double opacity, double alphaSum) {
  const double alpha = opacity * alphaSum;
  return !(alpha > 0) ? 0
         : alpha >= 255 ? 255
                        : static_cast<std::uint8_t>(roundNonNegative(alpha));
}

// The general bilinear sample of the four taps at byte offsets `offsets`
// of `pixels` (RGBA, `size` bytes) with `weights`. Unless the image is
// `complete` (every pixel present), a tap beyond the bytes or of weight 0 is
// skipped.
VelmRouteOverlayColor mapSample(const std::uint8_t* pixels, const std::size_t offsets[4],
                                const double weights[4], bool complete, std::size_t size,
                                double opacity);

}  // namespace velm::raster
