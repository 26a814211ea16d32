#include "velm/render/surface.h"

#include <algorithm>
#include <array>
#include <bit>
#include <emmintrin.h>
#include <cmath>
#include <cstring>
#include <string>

#include "fast_render_p.h"

namespace velm {

namespace {

using Format = VelmRouteOverlayPixelFormat;

std::uint8_t roundedByte(double value) {
  return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0, 255.0));
}

// Straight-alpha source-over in double precision, as the host formats 'RGBA'
// and 'BGRA' are drawn; `redIndex` and `blueIndex` give the channel order.
void compositeStraight(std::uint8_t* pixel, int redIndex, int blueIndex,
                       VelmRouteOverlayColor color) {
  const double sa = color.alpha / 255.0;
  const double da = pixel[3] / 255.0;
  const double oa = (1 - sa) * da + sa;
  if (oa <= 0) return;
  const auto channel = [&](std::uint8_t source, std::uint8_t destination) {
    return roundedByte((source / 255.0 * sa + destination / 255.0 * da * (1 - sa)) / oa * 255);
  };
  const std::uint8_t red = channel(color.red, pixel[redIndex]);
  const std::uint8_t green = channel(color.green, pixel[1]);
  const std::uint8_t blue = channel(color.blue, pixel[blueIndex]);
  pixel[redIndex] = red;
  pixel[1] = green;
  pixel[blueIndex] = blue;
  pixel[3] = static_cast<std::uint8_t>(std::min(std::round(oa * 255), 255.0));
}

// Premultiplied source-over in single precision for 'RGhA' and 'RGfA'.
void compositeFloat(float* channels, VelmRouteOverlayColor color) {
  const float t = color.alpha / 255.0f;
  const float source[4] = {color.red / 255.0f * t, color.green / 255.0f * t,
                           color.blue / 255.0f * t, t};
  for (int k = 0; k < 4; ++k) channels[k] = channels[k] * (1 - t) + source[k];
}

float clampUnit(float value) {
  if (std::isnan(value)) return 1.0f;
  return std::clamp(value, 0.0f, 1.0f);
}

}  // namespace

std::uint32_t surfaceCode(VelmRouteOverlayPixelFormat format) {
  switch (format) {
    case Format::rgba: return kSurfaceCodeRGBA;
    case Format::bgra: return kSurfaceCodeBGRA;
    case Format::rgbaHalf: return kSurfaceCodeRGBAHalf;
    case Format::rgbaFloat: return kSurfaceCodeRGBAFloat;
  }
  return 0;
}

int bytesPerPixel(VelmRouteOverlayPixelFormat format) {
  switch (format) {
    case Format::rgba:
    case Format::bgra: return 4;
    case Format::rgbaHalf: return 8;
    case Format::rgbaFloat: return 16;
  }
  return 0;
}

Expected<VelmRouteOverlayPixelFormat> pixelFormatForSurfaceCode(std::uint32_t code) {
  switch (code) {
    case kSurfaceCodeRGBA: return Format::rgba;
    case kSurfaceCodeBGRA: return Format::bgra;
    case kSurfaceCodeRGBAHalf: return Format::rgbaHalf;
    case kSurfaceCodeRGBAFloat: return Format::rgbaFloat;
    default: break;
  }
  return Unexpected(Error{"Unsupported host pixel format: " + std::to_string(code),
                          std::string(kOverlayErrorDomain), kUnsupportedPixelFormatCode});
}

float decodeHalf(std::uint16_t bits) {
  const std::uint32_t exponent = (bits >> 10) & 0x1Fu;
  const std::uint32_t mantissa = bits & 0x3FFu;
  if (exponent == 0) return static_cast<float>(mantissa) * 0x1p-24f;
  return std::bit_cast<float>((exponent << 23) + (mantissa << 13) + 0x38000000u);
}

std::uint16_t encodeHalf(float value) {
  if (value < 0x1p-14f) {
    // Adding 2^23 leaves no fraction bits in a float: the sum is the integer
    // nearest to value × 2^24, ties to even (the default rounding).
    const float scaled = value * 0x1p24f;
    return static_cast<std::uint16_t>((scaled + 0x1p23f) - 0x1p23f);
  }
  const std::uint32_t u = std::bit_cast<std::uint32_t>(value);
  return static_cast<std::uint16_t>((u + 0xFFFu + ((u >> 13) & 1u) - 0x38000000u) >> 13);
}

void writeSurfacePixel(const SurfaceTarget& target, int x, int y, VelmRouteOverlayColor color) {
  if (x < 0 || x >= target.width || y < 0 || y >= target.height) return;
  const std::size_t row = static_cast<std::size_t>(target.flipsVertically ? target.height - 1 - y : y);
  std::uint8_t* pixel = target.baseAddress + row * target.bytesPerRow +
                        static_cast<std::size_t>(x) * static_cast<std::size_t>(bytesPerPixel(target.format));
  switch (target.format) {
    case Format::rgba:
      compositeStraight(pixel, 0, 2, color);
      break;
    case Format::bgra:
      compositeStraight(pixel, 2, 0, color);
      break;
    case Format::rgbaFloat: {
      float channels[4];
      std::memcpy(channels, pixel, sizeof channels);
      compositeFloat(channels, color);
      std::memcpy(pixel, channels, sizeof channels);
      break;
    }
    case Format::rgbaHalf: {
      std::uint16_t halves[4];
      std::memcpy(halves, pixel, sizeof halves);
      float channels[4];
      for (int k = 0; k < 4; ++k) channels[k] = decodeHalf(halves[k]);
      compositeFloat(channels, color);
      for (int k = 0; k < 4; ++k) halves[k] = encodeHalf(clampUnit(channels[k]));
      std::memcpy(pixel, halves, sizeof halves);
      break;
    }
  }
}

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

namespace {

// ---- Per-format kernels of the fast path. Each composites exactly as
// writeSurfacePixel does for its format; the sink only skips the bounds
// check (the rasteriser hands it frame pixels only) and the format switch.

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
  return static_cast<std::uint8_t>(raster::roundNonNegative(value));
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
constexpr ByteFractions kByteFractions;

using Double2 = raster::Double2;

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

  __attribute__((always_inline)) void blend(Row row, int x, VelmRouteOverlayColor color) const {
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
    // route itself. Results are kept in a small table indexed by the pair.
    const std::uint64_t key = (std::uint64_t{color.packed()} << 32) | destination;
    MemoEntry& entry = memo[(key * 0x9E3779B97F4A7C15u) >> (64 - kMemoBits)];
    if (entry.key != key) {
      entry.key = key;
      entry.result = composite(destination, color);
    }
    std::memcpy(pixel, &entry.result, 4);
  }

  // A write over a pixel still as the clear left it (all zero): any source
  // with alpha stores itself, one without leaves the zeros.
  __attribute__((always_inline)) void storeCleared(Row row, int x,
                                                   VelmRouteOverlayColor color) const {
    const std::uint32_t result =
        color.alpha != 0 ? word(color.red, color.green, color.blue, color.alpha) : 0;
    std::memcpy(row + 4 * static_cast<std::size_t>(x), &result, 4);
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
  struct MemoEntry {
    std::uint64_t key = 0;
    std::uint32_t result = 0;
  };
  static constexpr int kMemoBits = 10;
  mutable std::array<MemoEntry, std::size_t{1} << kMemoBits> memo{};
};

using Float4 = float __attribute__((vector_size(16)));

// (r / 255 × t, g / 255 × t, b / 255 × t, t) with t = alpha / 255.
inline Float4 premultipliedSource(VelmRouteOverlayColor color) {
  const float* fraction = kByteFractions.floats;
  const float t = fraction[color.alpha];
  return Float4{fraction[color.red] * t, fraction[color.green] * t, fraction[color.blue] * t, t};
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

struct FloatSink {
  using Row = std::uint8_t*;
  RowAddressing addressing;
  Row row(int y) const { return addressing.row(y); }
  void blend(Row row, int x, VelmRouteOverlayColor color) const {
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
  // Over a cleared pixel the blend is the premultiplied source itself.
  __attribute__((always_inline)) void storeCleared(Row row, int x,
                                                   VelmRouteOverlayColor color) const {
    const Float4 source = premultipliedSource(color);
    std::memcpy(row + 16 * static_cast<std::size_t>(x), &source, sizeof source);
  }
  void finishCleared() const {}
  mutable FloatMemo<16> memo;
};

struct HalfSink {
  using Row = std::uint8_t*;
  RowAddressing addressing;
  Row row(int y) const { return addressing.row(y); }
  void blend(Row row, int x, VelmRouteOverlayColor color) const {
    std::uint8_t* pixel = row + 8 * static_cast<std::size_t>(x);
    memo.prepare(color);
    if (memo.replay(pixel)) return;
    std::uint8_t old[8];
    std::memcpy(old, pixel, sizeof old);
    std::uint16_t halves[4];
    std::memcpy(halves, pixel, sizeof halves);
    Float4 channels = {decodeHalf(halves[0]), decodeHalf(halves[1]), decodeHalf(halves[2]),
                       decodeHalf(halves[3])};
    channels = channels * memo.keep + memo.source;
    for (int k = 0; k < 4; ++k) halves[k] = encodeHalf(clampUnit(channels[k]));
    std::memcpy(pixel, halves, sizeof halves);
    memo.remember(old, pixel);
  }
  // Over a cleared pixel (+0 everywhere) the blend is the premultiplied
  // source, which lies in 0 ... 1 already.
  __attribute__((always_inline)) void storeCleared(Row row, int x,
                                                   VelmRouteOverlayColor color) const {
    const Float4 source = premultipliedSource(color);
    std::uint16_t halves[4];
    for (int k = 0; k < 4; ++k) halves[k] = encodeHalf(source[k]);
    std::memcpy(row + 8 * static_cast<std::size_t>(x), halves, sizeof halves);
  }
  void finishCleared() const {}
  mutable FloatMemo<8> memo;
};

template <class Draw>
Expected<void> drawIntoSurface(OverlaySurface& surface, ImageOrigin origin,
                               const VelmRouteOverlayRenderPlan& plan, SurfaceAlpha alpha,
                               Draw&& draw) {
  const int width = surface.width();
  const int height = surface.height();
  const std::size_t bytesPerRow = surface.bytesPerRow();
  VELM_TRY(const Format format, pixelFormatForSurfaceCode(surface.pixelFormatCode()));
  surface.lock();
  std::uint8_t* base = surface.baseAddress();
  if (base != nullptr && width > 0 && height > 0 &&
      bytesPerRow >= static_cast<std::size_t>(width) * static_cast<std::size_t>(bytesPerPixel(format))) {
    std::memset(base, 0, static_cast<std::size_t>(height) * bytesPerRow);
    if (!plan.routePoints.empty()) {
      SurfaceTarget target{width, height, origin == ImageOrigin::bottomLeft, bytesPerRow, format, base};
      draw(target);
    }
    if ((format == Format::rgba || format == Format::bgra) && alpha == SurfaceAlpha::premultiplied) {
      premultiplySurface(base, width, height, bytesPerRow);
    }
  }
  surface.unlock();
  return {};
}

}  // namespace

Expected<void> renderIntoSurface(OverlaySurface& surface, ImageOrigin origin,
                                 const VelmRouteOverlayRenderPlan& plan,
                                 const VelmRouteOverlayBitmap* image, SurfaceAlpha alpha) {
  return drawIntoSurface(surface, origin, plan, alpha, [&](const SurfaceTarget& target) {
    const RowAddressing addressing{target.baseAddress, target.bytesPerRow, target.height,
                                   target.flipsVertically};
    switch (target.format) {
      case Format::rgba: {
        StraightSink<0, 2> sink{addressing};
        raster::render(plan, target.width, target.height, image, sink);
        break;
      }
      case Format::bgra: {
        StraightSink<2, 0> sink{addressing};
        raster::render(plan, target.width, target.height, image, sink);
        break;
      }
      case Format::rgbaHalf: {
        HalfSink sink{addressing};
        raster::render(plan, target.width, target.height, image, sink);
        break;
      }
      case Format::rgbaFloat: {
        FloatSink sink{addressing};
        raster::render(plan, target.width, target.height, image, sink);
        break;
      }
    }
  });
}

Expected<void> renderIntoSurfaceReference(OverlaySurface& surface, ImageOrigin origin,
                                          const VelmRouteOverlayRenderPlan& plan,
                                          const VelmRouteOverlayBitmap* image, SurfaceAlpha alpha) {
  return drawIntoSurface(surface, origin, plan, alpha, [&](const SurfaceTarget& target) {
    SurfacePixelWriter writer(target);
    VelmRouteOverlayRenderer::renderReference(plan, target.width, target.height, image, writer);
  });
}

}  // namespace velm
