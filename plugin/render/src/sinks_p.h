#pragma once
// The fast path's sinks, one per host pixel format: each composites exactly
// as writeSurfacePixel does for its format, skipping only the bounds check
// (the rasteriser hands it frame pixels only) and the format switch. A sink
// belongs to one frame of one thread; its memo tables make blend and
// storeCleared change the sink itself.
//
// Every sink offers
//   Row row(int y)                    the memory row of drawing row y
//   void blend(Row, int x, colour)    source-over onto pixel x
//   void storeCleared(Row, int x, colour)
//                                     the same over a pixel still as the
//                                     clear left it (all zero bytes)
//   void finishCleared()              after the last storeCleared

#include <emmintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "half_float_p.h"
#include "rounding_p.h"
#include "velm/render/plan.h"

namespace velm::raster {


struct RowAddressing {
  std::uint8_t* base;
  std::size_t bytesPerRow;
  int height;
  bool flips;
  std::uint8_t* row(int y) const {
    return base + static_cast<std::size_t>(flips ? height - 1 - y : y) * bytesPerRow;
  }
};

inline std::uint8_t fastRoundedByte(double value) {
  if (!(value > 0)) return 0;
  if (value >= 255) return 255;
  return static_cast<std::uint8_t>(roundNonNegative(value));
}

// i / 255 for every byte, as the compositing formulas divide.
// Computed by the compiler (correctly rounded, as at run time), so the table
// is ready before any other static initialiser could draw.
struct ByteFractions {
  double doubles[256] = {};
  float floats[256] = {};
  constexpr ByteFractions() {
    for (int i = 0; i < 256; ++i) {
      doubles[i] = i / 255.0;
      floats[i] = static_cast<float>(i) / 255.0f;
    }
  }
};
inline constexpr ByteFractions kByteFractions;

// Four colours as packed() gives them.
using PackedColours = std::int32_t __attribute__((vector_size(16)));

// Two doubles processed lane by lane: each lane sees exactly the scalar
// operations of the reference, in the same order, so the results are the
// same bits; the pairs only halve the instruction count.
using Double2 = double __attribute__((vector_size(16)));

template <int RedIndex, int BlueIndex>
struct StraightSink {
  using Row = std::uint8_t*;
  RowAddressing addressing;
  Row row(int y) const { return addressing.row(y); }

  // The pixel's four bytes as one word, red, green and blue in memory order.
  static std::uint32_t word(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                            std::uint8_t alpha) {
    std::uint8_t bytes[4];
    bytes[RedIndex] = red;
    bytes[1] = green;
    bytes[BlueIndex] = blue;
    bytes[3] = alpha;
    std::uint32_t value;
    std::memcpy(&value, bytes, 4);
    return value;
  }

  __attribute__((always_inline)) void blend(Row row, int x, VelmRouteOverlayColor color) {
    std::uint8_t* pixel = row + 4 * static_cast<std::size_t>(x);
    std::uint32_t destination;
    std::memcpy(&destination, pixel, 4);
    const std::uint8_t sourceAlpha = color.alpha;
    const std::uint8_t destinationAlpha = static_cast<std::uint8_t>(destination >> 24);
    // An opaque source, or any source over a transparent pixel, stores the
    // source itself: the general formula rounds back to the very same bytes
    // (its relative error stays far below half a unit).
    if (sourceAlpha == 255 || (destinationAlpha == 0 && sourceAlpha != 0)) {
      const std::uint32_t result = word(color.red, color.green, color.blue, sourceAlpha);
      std::memcpy(pixel, &result, 4);
      return;
    }
    // A colour over an opaque pixel of the same colour gives that pixel back
    // for every source alpha (checked for all colours and alphas): where a
    // translucent route overlaps itself the pixels soon settle there.
    if (destination == word(color.red, color.green, color.blue, 255)) return;
    // A frame's writes repeat few (colour, background) pairs: the route's
    // colour and its coverage fades over the map's flat areas and over the
    // route itself, and the next frame of a clip repeats them again. Results
    // are kept in a table of the thread indexed by the pair.
    const std::uint64_t key = (std::uint64_t{color.packed()} << 32) | destination;
    MemoEntry& entry = memo[(key * 0x9E3779B97F4A7C15u) >> (64 - kMemoBits)];
    if (entry.key != key) {
      entry.key = key;
      entry.result = composite(destination, color);
    }
    std::memcpy(pixel, &entry.result, 4);
  }

  // Columns [begin, end) blended with `color` as blend does one by one. An
  // opaque pixel of the colour itself stays as it is whatever the source's
  // alpha (see blend), and the middle of a dense route is mostly such
  // pixels: four of them at a time are told apart with one comparison.
  void blendRun(Row row, int begin, int end, VelmRouteOverlayColor color) {
    const __m128i settled = _mm_set1_epi32(static_cast<int>(word(color.red, color.green, color.blue, 255)));
    int x = begin;
    for (; x + 4 <= end; x += 4) {
      const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * static_cast<std::size_t>(x)));
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(pixels, settled)) == 0xFFFF) continue;
      for (int k = 0; k < 4; ++k) blend(row, x + k, color);
    }
    for (; x < end; ++x) blend(row, x, color);
  }

  // Narrows columns [begin, end) of a row to those from its first to its last
  // pixel that a write of `color`, at any alpha, could change: the opaque
  // pixels of the colour itself (see blend) are left out at both ends. False
  // when none is left.
  bool trimSettled(Row row, int& begin, int& end, VelmRouteOverlayColor color) const {
    const std::uint32_t settled = word(color.red, color.green, color.blue, 255);
    const __m128i settledLanes = _mm_set1_epi32(static_cast<int>(settled));
    const auto at = [&](int x) {
      std::uint32_t value;
      std::memcpy(&value, row + 4 * static_cast<std::size_t>(x), 4);
      return value;
    };
    const auto quad = [&](int x) {
      const __m128i pixels =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * static_cast<std::size_t>(x)));
      return _mm_movemask_epi8(_mm_cmpeq_epi32(pixels, settledLanes));
    };
    while (end - begin >= 4 && quad(begin) == 0xFFFF) begin += 4;
    while (begin < end && at(begin) == settled) ++begin;
    while (end - begin >= 4 && quad(end - 4) == 0xFFFF) end -= 4;
    while (begin < end && at(end - 1) == settled) --end;
    return begin < end;
  }

  // Bit k set when pixel x + k (of four) is the opaque colour itself.
  int settledLanes(Row row, int x, VelmRouteOverlayColor color) const {
    const __m128i settled =
        _mm_set1_epi32(static_cast<int>(word(color.red, color.green, color.blue, 255)));
    const __m128i pixels =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * static_cast<std::size_t>(x)));
    return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(pixels, settled)));
  }

  // A write over a pixel still as the clear left it (all zero): any source
  // with alpha stores itself, one without leaves the zeros.
  __attribute__((always_inline)) void storeCleared(Row row, int x,
                                                   VelmRouteOverlayColor color) {
    const std::uint32_t result =
        color.alpha != 0 ? word(color.red, color.green, color.blue, color.alpha) : 0;
    std::memcpy(row + 4 * static_cast<std::size_t>(x), &result, 4);
  }
  // storeCleared of four pixels x ... x + 3 at once, their colours packed
  // (red in the low byte).
  void storeClearedQuad(Row row, int x, const PackedColours& colours) {
    __m128i words;
    std::memcpy(&words, &colours, sizeof words);
    if constexpr (RedIndex == 2) {
      const __m128i greenAlpha = _mm_and_si128(words, _mm_set1_epi32(static_cast<int>(0xFF00FF00u)));
      const __m128i red = _mm_and_si128(words, _mm_set1_epi32(0xFF));
      const __m128i blue = _mm_and_si128(_mm_srli_epi32(words, 16), _mm_set1_epi32(0xFF));
      words = _mm_or_si128(greenAlpha, _mm_or_si128(_mm_slli_epi32(red, 16), blue));
    }
    // A colour without alpha leaves the zeros.
    const __m128i clear = _mm_cmpeq_epi32(_mm_srli_epi32(words, 24), _mm_setzero_si128());
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 4 * static_cast<std::size_t>(x)),
                     _mm_andnot_si128(clear, words));
  }
  void finishCleared() const {}

  static std::uint32_t composite(std::uint32_t destination, VelmRouteOverlayColor color) {
    std::uint8_t stored[4];
    std::memcpy(stored, &destination, 4);
    const double* fraction = kByteFractions.doubles;
    const double sa = fraction[color.alpha];
    const double da = fraction[stored[3]];
    const double oa = (1 - sa) * da + sa;
    if (oa <= 0) return destination;
    const double keep = 1 - sa;
    // (src / 255 × sa + dst / 255 × da × (1 − sa)) / oa × 255 per channel.
    const Double2 source = {fraction[color.red], fraction[color.green]};
    const Double2 below = {fraction[stored[RedIndex]], fraction[stored[1]]};
    const Double2 redGreen = (source * sa + below * da * keep) / oa * 255;
    const double blue =
        (fraction[color.blue] * sa + fraction[stored[BlueIndex]] * da * keep) / oa * 255;
    return word(fastRoundedByte(redGreen[0]), fastRoundedByte(redGreen[1]), fastRoundedByte(blue),
                fastRoundedByte(oa * 255));
  }

  // Key 0 is one no write reaches: source alpha 0 over alpha 0 returns early.
  // A result depends on the pair alone, so the table outlives the frame:
  // one per thread and channel order (this class), grown once, never
  // cleared. Growing may throw std::bad_alloc.
  struct MemoEntry {
    std::uint64_t key = 0;
    std::uint32_t result = 0;
  };
  static constexpr int kMemoBits = 15;
  static MemoEntry* threadMemo() {
    thread_local std::vector<MemoEntry> table(std::size_t{1} << kMemoBits);
    return table.data();
  }
  MemoEntry* memo = threadMemo();
};

// (r / 255 × t, g / 255 × t, b / 255 × t, t) with t = alpha / 255.
inline Float4 premultipliedSource(VelmRouteOverlayColor color) {
  const float* fraction = kByteFractions.floats;
  const float t = fraction[color.alpha];
  return Float4{fraction[color.red] * t, fraction[color.green] * t, fraction[color.blue] * t, t};
}

// premultipliedSource of four colours packed (red in the low byte): the
// byte fractions divided out in lanes (the table holds the same correctly
// rounded quotients), each colour channel times its pixel's alpha fraction.
__attribute__((always_inline)) inline void premultipliedSources(const PackedColours& colours,
                                                                Float4 sources[4]) {
  __m128i words;
  std::memcpy(&words, &colours, sizeof words);
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = _mm_unpacklo_epi8(words, zero);
  const __m128i high = _mm_unpackhi_epi8(words, zero);
  const __m128i channels[4] = {_mm_unpacklo_epi16(low, zero), _mm_unpackhi_epi16(low, zero),
                               _mm_unpacklo_epi16(high, zero), _mm_unpackhi_epi16(high, zero)};
  const __m128 colourLanes = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
  for (int k = 0; k < 4; ++k) {
    const __m128 fractions = _mm_div_ps(_mm_cvtepi32_ps(channels[k]), _mm_set1_ps(255.0f));
    const __m128 alpha = _mm_shuffle_ps(fractions, fractions, 0xFF);
    const __m128 source = _mm_or_ps(_mm_and_ps(colourLanes, _mm_mul_ps(fractions, alpha)),
                                    _mm_andnot_ps(colourLanes, alpha));
    std::memcpy(&sources[k], &source, sizeof source);
  }
}

// The last colour's premultiplied source, and the last (colour, stored
// value) pair with its result: writes in a row mostly repeat both.
template <std::size_t Bytes>
struct FloatMemo {
  std::uint32_t colour = 0;  // alpha 0: never a real key below (see blend)
  bool valid = false;
  Float4 source{};
  float keep = 1;
  std::uint8_t before[Bytes] = {};
  std::uint8_t after[Bytes] = {};
  bool pairValid = false;

  void prepare(VelmRouteOverlayColor color) {
    const std::uint32_t packed = color.packed();
    if (valid && packed == colour) return;
    colour = packed;
    valid = true;
    pairValid = false;
    source = premultipliedSource(color);
    keep = 1 - source[3];
  }
  bool replay(std::uint8_t* pixel) const {
    if (!pairValid) return false;
    // Compared as whole words (the byte patterns, so -0 and +0 differ).
    std::uint64_t stored[Bytes / 8];
    std::uint64_t expected[Bytes / 8];
    std::memcpy(stored, pixel, Bytes);
    std::memcpy(expected, before, Bytes);
    for (std::size_t k = 0; k < Bytes / 8; ++k) {
      if (stored[k] != expected[k]) return false;
    }
    std::memcpy(pixel, after, Bytes);
    return true;
  }
  void remember(const std::uint8_t* oldBytes, const std::uint8_t* pixel) {
    std::memcpy(before, oldBytes, Bytes);
    std::memcpy(after, pixel, Bytes);
    pairValid = true;
  }
};

// The premultiplied sources of one colour at all 256 alphas, and their
// keep factors, as FloatMemo::prepare finds them one alpha at a time.
struct FadedSources {
  std::uint32_t colour = 0;  // alpha 0
  bool valid = false;
  Float4 source[256];
  float keep[256];

  __attribute__((always_inline)) const FadedSources* prepare(VelmRouteOverlayColor color) {
    VelmRouteOverlayColor clear = color;
    clear.alpha = 0;
    if (!valid || clear.packed() != colour) fill(clear);
    return this;
  }
  __attribute__((noinline)) void fill(VelmRouteOverlayColor clear) {
    colour = clear.packed();
    valid = true;
    for (int alpha = 0; alpha < 256; ++alpha) {
      VelmRouteOverlayColor faded = clear;
      faded.alpha = static_cast<std::uint8_t>(alpha);
      source[alpha] = premultipliedSource(faded);
      keep[alpha] = 1 - source[alpha][3];
    }
  }
};

struct FloatSink {
  using Row = std::uint8_t*;
  RowAddressing addressing;
  Row row(int y) const { return addressing.row(y); }

  // A colour's sources at every alpha, for the route's lane groups.
  using Pen = const FadedSources*;
  Pen pen(VelmRouteOverlayColor color) { return faded.prepare(color); }
  // blend of the pen's colour at `alpha` (a cleared pixel, +0 everywhere,
  // gives the source itself through the products and sums too).
  __attribute__((always_inline)) void blend(Row row, int x, Pen pen, std::uint8_t alpha) {
    std::uint8_t* pixel = row + 16 * static_cast<std::size_t>(x);
    Float4 channels;
    std::memcpy(&channels, pixel, sizeof channels);
    channels = channels * pen->keep[alpha] + pen->source[alpha];
    std::memcpy(pixel, &channels, sizeof channels);
  }
  void blend(Row row, int x, VelmRouteOverlayColor color) {
    std::uint8_t* pixel = row + 16 * static_cast<std::size_t>(x);
    memo.prepare(color);
    Float4 channels;
    std::memcpy(&channels, pixel, sizeof channels);
    // The blend is four products and sums: cheaper than any lookup, except
    // over a cleared pixel (+0 everywhere), which takes the source as it is.
    std::uint64_t words[2];
    std::memcpy(words, pixel, sizeof words);
    if ((words[0] | words[1]) == 0) {
      std::memcpy(pixel, &memo.source, sizeof memo.source);
      return;
    }
    channels = channels * memo.keep + memo.source;
    std::memcpy(pixel, &channels, sizeof channels);
  }
  // Columns [begin, end) blended with `color` as blend does one by one: the
  // source prepared once, and every pixel through the four products and
  // sums, a cleared one too (+0 × keep + source is the source itself, bit
  // for bit, as the source has no −0).
  void blendRun(Row row, int begin, int end, VelmRouteOverlayColor color) {
    memo.prepare(color);
    const Float4 source = memo.source;
    const float keep = memo.keep;
    std::uint8_t* pixel = row + 16 * static_cast<std::size_t>(begin);
    for (int x = begin; x < end; ++x, pixel += 16) {
      Float4 channels;
      std::memcpy(&channels, pixel, sizeof channels);
      channels = channels * keep + source;
      std::memcpy(pixel, &channels, sizeof channels);
    }
  }
  // Over a cleared pixel the blend is the premultiplied source itself.
  __attribute__((always_inline)) void storeCleared(Row row, int x,
                                                   VelmRouteOverlayColor color) {
    const Float4 source = premultipliedSource(color);
    std::memcpy(row + 16 * static_cast<std::size_t>(x), &source, sizeof source);
  }
  // storeCleared of four pixels x ... x + 3 at once, their colours packed
  // (red in the low byte): the byte fractions divided out in lanes (the
  // table holds the same correctly rounded quotients), each colour channel
  // times its pixel's alpha fraction.
  __attribute__((always_inline)) void storeClearedQuad(Row row, int x,
                                                       const PackedColours& colours) {
    Float4 sources[4];
    premultipliedSources(colours, sources);
    std::memcpy(row + 16 * static_cast<std::size_t>(x), sources, sizeof sources);
  }
  void finishCleared() const {}
  FloatMemo<16> memo;
  FadedSources faded;
};

template <class Halves>
struct HalfSink {
  // The route loop may then use F16C itself (the sink is only made where
  // the processor has it).
  static constexpr bool usesF16C = std::is_same_v<Halves, F16CHalves>;
  using Row = std::uint8_t*;
  RowAddressing addressing;
  Row row(int y) const { return addressing.row(y); }

  // Source-over of `source` (premultiplied) with `keep` = 1 − its alpha
  // onto the pixel's eight bytes.
  static void composite(std::uint8_t* pixel, Float4 source, float keep) {
    Float4 channels = Halves::decode(pixel);
    channels = channels * keep + source;
    Halves::encode(clampUnits(channels), pixel);
  }

  // A colour's sources at every alpha, for the route's lane groups: their
  // neighbouring pixels rarely share alpha and value, so no replay.
  using Pen = const FadedSources*;
  Pen pen(VelmRouteOverlayColor color) { return faded.prepare(color); }
  __attribute__((always_inline)) void blend(Row row, int x, Pen pen, std::uint8_t alpha) {
    std::uint8_t* pixel = row + 8 * static_cast<std::size_t>(x);
    if constexpr (requires { Halves::blend(pixel, pen->source[alpha], pen->keep[alpha]); }) {
      Halves::blend(pixel, pen->source[alpha], pen->keep[alpha]);
    } else {
      composite(pixel, pen->source[alpha], pen->keep[alpha]);
    }
  }

  void blend(Row row, int x, VelmRouteOverlayColor color) {
    std::uint8_t* pixel = row + 8 * static_cast<std::size_t>(x);
    memo.prepare(color);
    if (memo.replay(pixel)) return;
    std::uint8_t old[8];
    std::memcpy(old, pixel, sizeof old);
    composite(pixel, memo.source, memo.keep);
    memo.remember(old, pixel);
  }

  // Columns [begin, end) blended with `color` as blend does one by one, the
  // colour's source and fixed point prepared once; pixels at the fixed
  // point stay as they are.
  void blendRun(Row row, int begin, int end, VelmRouteOverlayColor color) {
    if (begin >= end) return;
    memo.prepare(color);
    settled.prepare(color);
    const bool skips = settled.exists;
    const std::uint64_t rest = settled.bits;
    std::uint8_t* pixel = row + 8 * static_cast<std::size_t>(begin);
    if constexpr (requires { Halves::blendRun(pixel, 1, memo.source, memo.keep, skips, rest); }) {
      Halves::blendRun(pixel, end - begin, memo.source, memo.keep, skips, rest);
      return;
    }
    for (int x = begin; x < end; ++x, pixel += 8) {
      std::uint64_t value;
      std::memcpy(&value, pixel, sizeof value);
      if (skips && value == rest) continue;
      if (memo.replay(pixel)) continue;
      composite(pixel, memo.source, memo.keep);
      std::memcpy(memo.before, &value, sizeof value);
      std::memcpy(memo.after, pixel, sizeof memo.after);
      memo.pairValid = true;
    }
  }

  // As StraightSink's: the pixels at both ends of [begin, end) that no write
  // of `color` at any alpha changes are left out. Such a value, where the
  // colour has one, is where repeated full writes of the colour come to
  // rest; it is checked against every alpha before it is used.
  bool trimSettled(Row row, int& begin, int& end, VelmRouteOverlayColor color) {
    settled.prepare(color);
    if (!settled.exists) return true;
    const auto at = [&](int x) {
      std::uint64_t value;
      std::memcpy(&value, row + 8 * static_cast<std::size_t>(x), 8);
      return value == settled.bits;
    };
    while (begin < end && at(begin)) ++begin;
    while (begin < end && at(end - 1)) --end;
    return begin < end;
  }

  // Bit k set when pixel x + k (of four) rests at the colour's fixed point.
  int settledLanes(Row row, int x, VelmRouteOverlayColor color) {
    settled.prepare(color);
    if (!settled.exists) return 0;
    int bits = 0;
    for (int k = 0; k < 4; ++k) {
      std::uint64_t value;
      std::memcpy(&value, row + 8 * static_cast<std::size_t>(x + k), 8);
      bits |= (value == settled.bits) << k;
    }
    return bits;
  }

  // Over a cleared pixel (+0 everywhere) the blend is the premultiplied
  // source, which lies in 0 ... 1 already.
  __attribute__((always_inline)) void storeCleared(Row row, int x,
                                                   VelmRouteOverlayColor color) {
    std::uint8_t* pixel = row + 8 * static_cast<std::size_t>(x);
    const std::uint32_t packed = color.packed();
    if (packed != clearedColour || !clearedValid) {
      Halves::encode(premultipliedSource(color), clearedBytes);
      clearedColour = packed;
      clearedValid = true;
    }
    std::memcpy(pixel, clearedBytes, 8);
  }
  // storeCleared of four pixels x ... x + 3 at once, their colours packed
  // (red in the low byte): four equal colours (a flat area) are one check
  // and one store, others four sources in lanes and one encoding.
  __attribute__((always_inline)) void storeClearedQuad(Row row, int x,
                                                       const PackedColours& colours) {
    __m128i words;
    std::memcpy(&words, &colours, sizeof words);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(words, _mm_shuffle_epi32(words, 0))) != 0xFFFF) {
      Float4 sources[4];
      premultipliedSources(colours, sources);
      Halves::encodeFour(sources, row + 8 * static_cast<std::size_t>(x));
      return;
    }
    const auto packed = static_cast<std::uint32_t>(colours[0]);
    if (packed != clearedColour || !clearedValid) {
      Halves::encode(premultipliedSource(VelmRouteOverlayColor::unpacked(packed)), clearedBytes);
      clearedColour = packed;
      clearedValid = true;
    }
    long long bits;
    std::memcpy(&bits, clearedBytes, sizeof bits);
    const __m128i pair = _mm_set1_epi64x(bits);
    std::uint8_t* pixel = row + 8 * static_cast<std::size_t>(x);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixel), pair);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixel + 16), pair);
  }
  void finishCleared() const {}

  struct Settled {
    std::uint32_t colour = 0;
    bool prepared = false;
    bool exists = false;
    std::uint64_t bits = 0;

    // Asked for every row and lane group of the route: the check inline,
    // the search (once per colour) out of line.
    __attribute__((always_inline)) void prepare(VelmRouteOverlayColor color) {
      const std::uint32_t packed = color.packed();
      if (prepared && packed == colour) return;
      find(packed, color);
    }

    __attribute__((noinline)) void find(std::uint32_t packed, VelmRouteOverlayColor color) {
      colour = packed;
      prepared = true;
      exists = false;
      // Full writes from a cleared pixel until one changes nothing.
      const Float4 source = premultipliedSource(color);
      const float keep = 1 - source[3];
      std::uint8_t pixel[8] = {};
      bool rests = false;
      for (int i = 0; i < 64 && !rests; ++i) {
        std::uint8_t before[8];
        std::memcpy(before, pixel, 8);
        composite(pixel, source, keep);
        rests = std::memcmp(before, pixel, 8) == 0;
      }
      if (!rests) return;
      for (int alpha = 0; alpha < 256; ++alpha) {
        VelmRouteOverlayColor faded = color;
        faded.alpha = static_cast<std::uint8_t>(alpha);
        const Float4 fadedSource = premultipliedSource(faded);
        std::uint8_t after[8];
        std::memcpy(after, pixel, 8);
        composite(after, fadedSource, 1 - fadedSource[3]);
        if (std::memcmp(after, pixel, 8) != 0) return;
      }
      std::memcpy(&bits, pixel, 8);
      exists = true;
    }
  };

  FloatMemo<8> memo;
  FadedSources faded;
  Settled settled;
  // The last colour stored over a cleared pixel and its halves.
  std::uint32_t clearedColour = 0;
  bool clearedValid = false;
  std::uint8_t clearedBytes[8] = {};
};

}  // namespace velm::raster
