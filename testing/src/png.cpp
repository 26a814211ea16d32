/*
 * Turns test images into PNG bytes and back through the program's own PNG code, and splices extra
 * chunks into finished files. encodePng and decodePng mainly translate between plain test
 * structures and the library's types. A failed encoding throws, while a failed decoding returns a
 * DecodedPng as it was constructed.
 */
#include "velm/testing/png.h"

#include <zlib.h>

#include <stdexcept>
#include <string>

#include "velm/png/png.h"

namespace velm::testing {

Bytes encodePng(const PngImage& image) {
  png::Header header;
  header.width = image.width;
  header.height = image.height;
  header.bitDepth = image.bitDepth;
  header.colorType = static_cast<png::ColorType>(image.colorType);
  header.interlaced = image.interlaced;
  png::Chunks chunks;
  chunks.palette = image.palette;
  chunks.paletteAlpha = image.paletteAlpha;
  chunks.transparentGrey = image.transparentGrey;
  chunks.transparentColour = image.transparentColour;
  chunks.gamma = image.gamma;
  chunks.iccProfile = image.iccProfile;
  chunks.iccProfileName = "Test Profile";
  auto bytes = png::encode(header, image.samples, 0, {}, chunks);
  if (!bytes) throw std::runtime_error("PNG encoding failed: " + bytes.error().message());
  return std::move(*bytes);
}

// Inserts the chunk directly after IHDR, ahead of everything that followed it. The bytes are taken
// by value, so a caller that passes a copy keeps its own image unchanged.
Bytes withChunk(Bytes png, std::string_view type, std::span<const std::uint8_t> data) {
  // Signature (8 bytes), then IHDR: length, type, 13 bytes, checksum.
  constexpr std::size_t kAfterHeader = 8 + 4 + 4 + 13 + 4;
  // kAfterHeader comes to 33; a shorter input cannot hold a complete IHDR to insert behind.
  if (png.size() < kAfterHeader || type.size() != 4) throw std::invalid_argument("withChunk");
  Bytes chunk;
  const auto length = static_cast<std::uint32_t>(data.size());
  auto put32 = [&chunk](std::uint32_t v) {
    // PNG stores integers with the highest byte first: 13 becomes 0, 0, 0, 13.
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  put32(length);
  chunk.insert(chunk.end(), type.begin(), type.end());
  chunk.insert(chunk.end(), data.begin(), data.end());
  // The checksum covers the type and the data but not the length, so it starts at byte 4 and spans
  // 4 + data.size() bytes.
  put32(static_cast<std::uint32_t>(::crc32(0, chunk.data() + 4, static_cast<uInt>(4 + data.size()))));
  png.insert(png.begin() + kAfterHeader, chunk.begin(), chunk.end());
  return png;
}

DecodedPng decodePng(std::string_view bytes) {
  DecodedPng image;
  png::Limits limits;
  limits.maximumWidth = 1u << 16;
  limits.maximumHeight = 1u << 16;
  auto decoded = png::decodeRgba8(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), limits);
  if (!decoded) return image;
  image.width = static_cast<int>(decoded->width);
  image.height = static_cast<int>(decoded->height);
  image.bitDepth = decoded->bitDepth;
  image.colorType = static_cast<int>(decoded->colorType);
  image.rgba = std::move(decoded->rgba);
  return image;
}

}  // namespace velm::testing
