#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "velm/package/records.h"

namespace velm::testing {

// One PNG as the encoder takes it: `samples` in the PNG's own layout (rows
// packed, no filter bytes; 16-bit samples big-endian).
struct PngImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t colorType = 2;  // 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
  std::uint8_t bitDepth = 8;
  bool interlaced = false;
  std::vector<std::uint8_t> samples;
  std::vector<std::uint8_t> palette;  // RGB triples
  std::vector<std::uint8_t> paletteAlpha;
  std::optional<std::uint16_t> transparentGrey;
  std::optional<std::array<std::uint16_t, 3>> transparentColour;
  std::optional<double> gamma;
  std::optional<std::vector<std::uint8_t>> iccProfile;
};

// Throws std::runtime_error when the encoder refuses the image.
Bytes encodePng(const PngImage& image);

// The PNG with one more chunk right after its header (IHDR), with a correct
// checksum: `type` is the four-letter chunk type.
Bytes withChunk(Bytes png, std::string_view type, std::span<const std::uint8_t> data);

// A PNG decoded to 8-bit RGBA, rows top to bottom, with the bit depth and
// colour type its header gives; all empty when the bytes do not decode.
struct DecodedPng {
  int width = 0;
  int height = 0;
  int bitDepth = 0;
  int colorType = 0;
  std::vector<std::uint8_t> rgba;
};

DecodedPng decodePng(std::string_view bytes);

}  // namespace velm::testing
