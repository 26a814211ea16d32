#pragma once
// The fast path's rounding of non-negative values, in the reference's
// std::round sense (halves away from zero), for coverage alphas, map samples
// and composited bytes.

#include <cstdint>

namespace velm::raster {

// round(v) half away from zero for 0 ≤ v < 2^31, without a library call.
// v + 0.5 is exact or rounds harmlessly for every v ≥ 0.5 below 2^52; only
// values just under 0.5 could round up to 1, and those are answered first.
inline int roundNonNegative(double v) { return v < 0.5 ? 0 : static_cast<int>(v + 0.5); }

inline std::uint8_t coverageAlpha(double coverage, std::uint8_t alpha) {
  return static_cast<std::uint8_t>(roundNonNegative(coverage * alpha));
}

}  // namespace velm::raster
