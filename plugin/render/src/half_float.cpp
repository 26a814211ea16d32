/*
 * Decodes, encodes and blends half-float RGBA pixels with the processor's F16C conversions. The
 * single-pixel functions wrap the header's inline helpers, so code built without that target can
 * reach them by a call. A blend decodes, scales by `keep`, adds the source, limits to 0 ... 1 and
 * encodes, two pixels at a time and then one for an odd count. The functions are compiled for AVX
 * and F16C, so callers must know that the processor has both.
 */
#include <immintrin.h>

#include "half_float_p.h"

namespace velm::raster {

__attribute__((target("avx,f16c"))) Float4 F16CHalves::decode(const std::uint8_t* pixel) {
  return decodeF16C(pixel);
}

__attribute__((target("avx,f16c"))) void F16CHalves::encode(Float4 unit, std::uint8_t* pixel) {
  encodeF16C(unit, pixel);
}

// Two pixels per conversion, rounded as encode rounds.
__attribute__((target("avx,f16c"))) void F16CHalves::encodeFour(const Float4 units[4],
                                                                std::uint8_t* pixels) {
  for (int k = 0; k < 4; k += 2) {
    __m256 floats;
    // Takes units[k] and units[k + 1] together, which lie side by side as 32 bytes.
    std::memcpy(&floats, &units[k], sizeof floats);
    const __m128i halves = _mm256_cvtps_ph(floats, _MM_FROUND_TO_NEAREST_INT);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + 8 * k), halves);
  }
}

__attribute__((target("avx,f16c"))) void F16CHalves::blendRun(std::uint8_t* pixel, int count,
                                                              Float4 source, float keep,
                                                              bool skips, std::uint64_t rest) {
  using Float8 = float __attribute__((vector_size(32)));
  const Float8 zero = {};
  const Float8 one = {1, 1, 1, 1, 1, 1, 1, 1};
  const Float8 keeps = {keep, keep, keep, keep, keep, keep, keep, keep};
  const Float8 sources = {source[0], source[1], source[2], source[3],
                          source[0], source[1], source[2], source[3]};
  int i = 0;
  // Two pixels at a time where neither has the all-ones exponent: the steps
  // of the single pixel below, lane by lane (a pixel at the fixed point
  // comes out as it was, so it need not be left out).
  for (; i + 2 <= count; i += 2, pixel += 16) {
    std::uint64_t bits[2];
    std::memcpy(bits, pixel, sizeof bits);
    // The sign is ignored, as in halfToFloat: 0xBC00 is read as 0x3C00, which is 1.
    bits[0] &= 0x7FFF7FFF7FFF7FFFu;
    bits[1] &= 0x7FFF7FFF7FFF7FFFu;
    const std::uint64_t top = 0x8000800080008000u;
    const std::uint64_t exponent = 0x7C007C007C007C00u;
    const std::uint64_t carry = 0x0400040004000400u;
    // One lane with the largest exponent sends both pixels through the single-pixel steps, where
    // decodeF16C tests each again.
    if ((((bits[0] & exponent) + carry) | ((bits[1] & exponent) + carry)) & top) {
      for (int k = 0; k < 2; ++k) {
        std::uint8_t* single = pixel + 8 * k;
        Float4 channels = decodeF16C(single);
        channels = channels * keep + source;
        encodeF16C(clampUnits(channels), single);
      }
      continue;
    }
    __m128i halves;
    std::memcpy(&halves, bits, sizeof halves);
    const __m256 floats = _mm256_cvtph_ps(halves);
    Float8 channels;
    std::memcpy(&channels, &floats, sizeof channels);
    channels = channels * keeps + sources;
    // This must come before the limits: a NaN fails both comparisons and would be stored as it is.
    channels = channels != channels ? one : channels;
    channels = channels < zero ? zero : channels;
    channels = one < channels ? one : channels;
    __m256 result;
    std::memcpy(&result, &channels, sizeof result);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixel),
                     _mm256_cvtps_ph(result, _MM_FROUND_TO_NEAREST_INT));
  }
  // At most one pixel is left: of five, the pairs take 0 to 3 and this takes 4.
  for (; i < count; ++i, pixel += 8) {
    std::uint64_t bits;
    std::memcpy(&bits, pixel, sizeof bits);
    if (skips && bits == rest) continue;
    Float4 channels = decodeF16C(pixel);
    channels = channels * keep + source;
    encodeF16C(clampUnits(channels), pixel);
  }
}

}  // namespace velm::raster
