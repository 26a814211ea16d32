// The final pass of the 8-bit formats: straight alpha to premultiplied.

#include <emmintrin.h>

#include "velm/render/surface.h"

namespace velm {

namespace {

// (c × a + 127) / 255 for the colour bytes of four pixels in eight 16-bit
// lanes each half: t / 255 = (t + 1 + (t >> 8)) >> 8 for every t up to
// 255 × 255 + 127, and that sum stays below 2^16.
inline __m128i premultipliedHalf(__m128i pixels) {
  const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(pixels, 0xFF), 0xFF);
  const __m128i t = _mm_add_epi16(_mm_mullo_epi16(pixels, alpha), _mm_set1_epi16(127));
  return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_set1_epi16(1)), _mm_srli_epi16(t, 8)), 8);
}

}  // namespace

void premultiplySurface(std::uint8_t* base, int width, int height, std::size_t bytesPerRow) {
  const __m128i alphaBytes = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i zero = _mm_setzero_si128();
  for (int y = 0; y < height; ++y) {
    std::uint8_t* p = base + static_cast<std::size_t>(y) * bytesPerRow;
    int x = 0;
    // Four pixels at a time; the blocks a frame is mostly made of (all
    // clear, or all opaque) stay as they are.
    for (; x + 4 <= width; x += 4, p += 16) {
      const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i alphas = _mm_and_si128(pixels, alphaBytes);
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(pixels, zero)) == 0xFFFF ||
          _mm_movemask_epi8(_mm_cmpeq_epi32(alphas, alphaBytes)) == 0xFFFF) {
        continue;
      }
      const __m128i low = premultipliedHalf(_mm_unpacklo_epi8(pixels, zero));
      const __m128i high = premultipliedHalf(_mm_unpackhi_epi8(pixels, zero));
      const __m128i colours = _mm_andnot_si128(alphaBytes, _mm_packus_epi16(low, high));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(colours, alphas));
    }
    for (; x < width; ++x, p += 4) {
      const unsigned a = p[3];
      p[0] = static_cast<std::uint8_t>((p[0] * a + 127) / 255);
      p[1] = static_cast<std::uint8_t>((p[1] * a + 127) / 255);
      p[2] = static_cast<std::uint8_t>((p[2] * a + 127) / 255);
    }
  }
}

}  // namespace velm
