#pragma once
// The 'RGhA' half-float codec, inline for the per-pixel kernels; the public
// decodeHalf and encodeHalf (surface.h) are these.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

namespace velm::raster {

using Float4 = float __attribute__((vector_size(16)));

// The value of a half float, sign ignored.
inline float halfToFloat(std::uint16_t bits) {
  const std::uint32_t exponent = (bits >> 10) & 0x1Fu;
  const std::uint32_t mantissa = bits & 0x3FFu;
  if (exponent == 0) return static_cast<float>(mantissa) * 0x1p-24f;
  return std::bit_cast<float>((exponent << 23) + (mantissa << 13) + 0x38000000u);
}

// The nearest half float (ties to even) of a value in 0 ... 1.
inline std::uint16_t floatToHalf(float value) {
  if (value < 0x1p-14f) {
    // Adding 2^23 leaves no fraction bits in a float: the sum is the integer
    // nearest to value × 2^24, ties to even (the default rounding).
    const float scaled = value * 0x1p24f;
    return static_cast<std::uint16_t>((scaled + 0x1p23f) - 0x1p23f);
  }
  const std::uint32_t u = std::bit_cast<std::uint32_t>(value);
  return static_cast<std::uint16_t>((u + 0xFFFu + ((u >> 13) & 1u) - 0x38000000u) >> 13);
}

// A composited channel limited to what a half-float surface stores: 0 ... 1,
// not a number as 1.
inline float clampUnit(float value) {
  if (std::isnan(value)) return 1.0f;
  return std::clamp(value, 0.0f, 1.0f);
}

// Limits each channel as clampUnit does, all four at once.
inline Float4 clampUnits(Float4 channels) {
  const Float4 zero = {0, 0, 0, 0};
  const Float4 one = {1, 1, 1, 1};
  channels = channels != channels ? one : channels;
  channels = channels < zero ? zero : channels;
  return one < channels ? one : channels;
}

// The four channels of an 'RGhA' pixel at once, as its eight little-endian
// bytes hold them: decoded as halfToFloat does, encoded from values already
// in 0 ... 1 as floatToHalf does. In software, or with the processor's F16C
// conversions where cpuFeatures() has them: both give the same bits.
struct SoftwareHalves {
  static Float4 decode(const std::uint8_t* pixel) {
    std::uint16_t halves[4];
    std::memcpy(halves, pixel, sizeof halves);
    return Float4{halfToFloat(halves[0]), halfToFloat(halves[1]), halfToFloat(halves[2]),
                  halfToFloat(halves[3])};
  }
  static void encode(Float4 unit, std::uint8_t* pixel) {
    std::uint16_t halves[4];
    for (int k = 0; k < 4; ++k) halves[k] = floatToHalf(unit[k]);
    std::memcpy(pixel, halves, sizeof halves);
  }
  // Four pixels side by side.
  static void encodeFour(const Float4 units[4], std::uint8_t* pixels) {
    for (int k = 0; k < 4; ++k) encode(units[k], pixels + 8 * k);
  }
};

struct F16CHalves {
  static Float4 decode(const std::uint8_t* pixel);
  static void encode(Float4 unit, std::uint8_t* pixel);
  static void encodeFour(const Float4 units[4], std::uint8_t* pixels);
  // Source-over of `source` (premultiplied) with `keep` = 1 − its alpha onto
  // `count` pixels from `pixel` on, as decode, the products and sums,
  // clampUnits and encode give it pixel by pixel; with `skips`, pixels whose
  // bits are `rest` (a value no such write changes) are left as they are.
  static void blendRun(std::uint8_t* pixel, int count, Float4 source, float keep, bool skips,
                       std::uint64_t rest);
  // The same for one pixel. Inline where the caller has F16C too (the
  // route loop's copy for this sink), else a call.
  static void blend(std::uint8_t* pixel, Float4 source, float keep);
};

// vcvtph2ps reads the sign bit and the all-ones exponent (infinities, not a
// number) as IEEE does, where halfToFloat ignores the one and reads the other
// as a plain power of two: patterns with that exponent, which no write of
// ours makes, go to the software path.
__attribute__((target("avx,f16c"), always_inline)) inline Float4 decodeF16C(
    const std::uint8_t* pixel) {
  std::uint64_t bits;
  std::memcpy(&bits, pixel, sizeof bits);
  bits &= 0x7FFF7FFF7FFF7FFFu;
  // Adding 0x0400 to an exponent field of 0x7C00 (the largest) carries into
  // the lane's top bit, which is clear after the mask: no carry crosses lanes.
  if (((bits & 0x7C007C007C007C00u) + 0x0400040004000400u) & 0x8000800080008000u) {
    return SoftwareHalves::decode(pixel);
  }
  const __m128 floats = _mm_cvtph_ps(_mm_cvtsi64_si128(static_cast<long long>(bits)));
  Float4 result;
  std::memcpy(&result, &floats, sizeof result);
  return result;
}

// Round to nearest, ties to even, as floatToHalf does, for every input in
// 0 ... 1 (normal or subnormal results alike).
__attribute__((target("avx,f16c"), always_inline)) inline void encodeF16C(Float4 unit,
                                                                         std::uint8_t* pixel) {
  __m128 floats;
  std::memcpy(&floats, &unit, sizeof floats);
  const long long bits = _mm_cvtsi128_si64(_mm_cvtps_ph(floats, _MM_FROUND_TO_NEAREST_INT));
  std::memcpy(pixel, &bits, 8);
}

__attribute__((target("avx,f16c"))) inline void F16CHalves::blend(std::uint8_t* pixel,
                                                                  Float4 source, float keep) {
  Float4 channels = decodeF16C(pixel);
  channels = channels * keep + source;
  encodeF16C(clampUnits(channels), pixel);
}

}  // namespace velm::raster
