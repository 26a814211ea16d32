// The host pixel formats: their codes and sizes, the half-float codec, and
// the reference's per-pixel compositing into each of them.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "half_float_p.h"
#include "velm/render/surface.h"

namespace velm {

namespace {

using Format = VelmRouteOverlayPixelFormat;

// Halves round away from zero, so 127.5 gives 128. The limits come before the cast, which is
// undefined for values a byte cannot hold.
std::uint8_t roundedByte(double value) {
  return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0, 255.0));
}

// Straight-alpha source-over in double precision, as the host formats 'RGBA'
// and 'BGRA' are drawn; `redIndex` and `blueIndex` give the channel order.
void compositeStraight(std::uint8_t* pixel, int redIndex, int blueIndex,
                       VelmRouteOverlayColor color) {
  // Colours are weighted by their alphas and divided by the resulting alpha, since the pixel is
  // not premultiplied. Red 255 with alpha 51 over opaque black: sa = 0.2, da = 1, oa = 1, so red
  // becomes 51 and alpha stays 255.
  const double sa = color.alpha / 255.0;
  const double da = pixel[3] / 255.0;
  const double oa = (1 - sa) * da + sa;
  // Both sides are fully transparent: the pixel is left alone, and the division by oa below is
  // avoided.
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
  // Alpha follows the same formula as the colours, with t as its source. Nothing is limited here:
  // the half-float caller does that before encoding, while the float caller stores the result as
  // it is.
  const float t = color.alpha / 255.0f;
  const float source[4] = {color.red / 255.0f * t, color.green / 255.0f * t,
                           color.blue / 255.0f * t, t};
  for (int k = 0; k < 4; ++k) channels[k] = channels[k] * (1 - t) + source[k];
}

}  // namespace

std::uint32_t surfaceCode(VelmRouteOverlayPixelFormat format) {
  switch (format) {
    case Format::rgba: return kSurfaceCodeRGBA;
    case Format::bgra: return kSurfaceCodeBGRA;
    case Format::rgbaHalf: return kSurfaceCodeRGBAHalf;
    case Format::rgbaFloat: return kSurfaceCodeRGBAFloat;
  }
  // Reached only by a value that is none of the enumerators, such as one cast from an integer.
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

// The inverse of surfaceCode for the four known codes; the error message gives an unknown code in
// decimal.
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

// Every bit pattern gives a finite, non-negative value: 0xBC00 gives 1, and the infinity pattern
// 0x7C00 gives 65536.
float decodeHalf(std::uint16_t bits) { return raster::halfToFloat(bits); }

// The value must already be in 0 ... 1, which is not checked here; writeSurfacePixel passes it
// through clampUnit first.
std::uint16_t encodeHalf(float value) { return raster::floatToHalf(value); }

void writeSurfacePixel(const SurfaceTarget& target, int x, int y, VelmRouteOverlayColor color) {
  if (x < 0 || x >= target.width || y < 0 || y >= target.height) return;
  // Flipped surfaces store the bottom row first: with height 100, y = 0 lands in row 99. The
  // bounds test above keeps this subtraction from going negative.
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
      // Copying in and out lets the pixel lie at any address, without the alignment a float
      // pointer would need.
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
      // The limit is needed before encoding, as floatToHalf handles only 0 ... 1. It also turns a
      // NaN into 1.
      for (int k = 0; k < 4; ++k) halves[k] = encodeHalf(raster::clampUnit(channels[k]));
      std::memcpy(pixel, halves, sizeof halves);
      break;
    }
  }
}

}  // namespace velm
