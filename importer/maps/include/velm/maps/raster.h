#pragma once
// 8-bit RGBA images and their PNG form.

#include <cstdint>
#include <span>
#include <vector>

#include "velm/package/expected.h"
#include "velm/package/records.h"

namespace velm::maps {

// Straight-alpha RGBA, 4 bytes per pixel, rows top to bottom without padding.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  RgbaImage() = default;
  RgbaImage(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 4) {}

  std::uint8_t* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * width * 4; }
  const std::uint8_t* row(int y) const {
    return pixels.data() + static_cast<std::size_t>(y) * width * 4;
  }
  bool operator==(const RgbaImage&) const = default;
};

// A PNG of the image; written as 8-bit RGB when every pixel is opaque, else
// as 8-bit RGBA, every row with the "up" filter. Fails (with the encoder's reason) for an empty image or a
// pixel buffer that does not match the size.
Expected<Bytes> encodePng(const RgbaImage& image);

// Any PNG as 8-bit RGBA. Images wider or taller than `maximumSide` are refused
// before anything is decoded.
Expected<RgbaImage> decodePng(std::span<const std::uint8_t> png, int maximumSide = 8192);

}  // namespace velm::maps
