#include "velm/maps/raster.h"

#include <spng.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace velm::maps {

namespace {

struct ContextDeleter {
  void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

Error pngError(const std::string& what, int code) {
  return Error{what + ": " + spng_strerror(code), "VelmPNG", code};
}

bool isOpaque(const RgbaImage& image) {
  const std::uint8_t* p = image.pixels.data();
  std::size_t count = image.pixels.size();
  for (std::size_t i = 3; i < count; i += 4) {
    if (p[i] != 255) return false;
  }
  return true;
}

}  // namespace

Expected<Bytes> encodePng(const RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0) {
    return Unexpected(Error{"The image has no pixels.", "VelmPNG", -1});
  }
  std::size_t expected = static_cast<std::size_t>(image.width) * image.height * 4;
  if (image.pixels.size() != expected) {
    return Unexpected(Error{"The image's pixel buffer does not match its size.", "VelmPNG", -2});
  }
  Context context(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!context) return Unexpected(Error{"The PNG encoder could not be created.", "VelmPNG", -3});
  spng_set_option(context.get(), SPNG_ENCODE_TO_BUFFER, 1);
  // Map images are flat colours and smooth gradients: the "up" filter alone
  // compresses them about as well as trying every filter on every row, in a
  // third of the time.
  spng_set_option(context.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_UP);

  bool opaque = isOpaque(image);
  std::vector<std::uint8_t> rgb;
  const void* data = image.pixels.data();
  std::size_t length = image.pixels.size();
  if (opaque) {
    rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    const std::uint8_t* source = image.pixels.data();
    std::uint8_t* target = rgb.data();
    std::size_t pixelCount = static_cast<std::size_t>(image.width) * image.height;
    for (std::size_t i = 0; i < pixelCount; ++i) {
      target[0] = source[0];
      target[1] = source[1];
      target[2] = source[2];
      source += 4;
      target += 3;
    }
    data = rgb.data();
    length = rgb.size();
  }

  spng_ihdr header{};
  header.width = static_cast<std::uint32_t>(image.width);
  header.height = static_cast<std::uint32_t>(image.height);
  header.bit_depth = 8;
  header.color_type = opaque ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  if (int rc = spng_set_ihdr(context.get(), &header); rc != 0) {
    return Unexpected(pngError("The PNG header could not be written", rc));
  }
  if (int rc = spng_encode_image(context.get(), data, length, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
      rc != 0) {
    return Unexpected(pngError("The image could not be encoded as PNG", rc));
  }
  std::size_t size = 0;
  int error = 0;
  void* buffer = spng_get_png_buffer(context.get(), &size, &error);
  if (!buffer) return Unexpected(pngError("The encoded PNG could not be read back", error));
  Bytes bytes(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + size);
  std::free(buffer);
  return bytes;
}

Expected<RgbaImage> decodePng(std::span<const std::uint8_t> png, int maximumSide) {
  Context context(spng_ctx_new(0));
  if (!context) return Unexpected(Error{"The PNG decoder could not be created.", "VelmPNG", -3});
  spng_set_crc_action(context.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  spng_set_chunk_limits(context.get(), 1u << 24, 1u << 24);
  if (int rc = spng_set_png_buffer(context.get(), png.data(), png.size()); rc != 0) {
    return Unexpected(pngError("The PNG could not be read", rc));
  }
  spng_ihdr header{};
  if (int rc = spng_get_ihdr(context.get(), &header); rc != 0) {
    return Unexpected(pngError("The PNG could not be read", rc));
  }
  if (header.width == 0 || header.height == 0 || header.width > static_cast<std::uint32_t>(maximumSide) ||
      header.height > static_cast<std::uint32_t>(maximumSide)) {
    return Unexpected(Error{"The PNG measures " + std::to_string(header.width) + " x " +
                                std::to_string(header.height) + " pixels, more than allowed.",
                            "VelmPNG", -4});
  }
  std::size_t size = 0;
  if (int rc = spng_decoded_image_size(context.get(), SPNG_FMT_RGBA8, &size); rc != 0) {
    return Unexpected(pngError("The PNG could not be read", rc));
  }
  RgbaImage image(static_cast<int>(header.width), static_cast<int>(header.height));
  if (size != image.pixels.size()) {
    return Unexpected(Error{"The PNG has an unexpected decoded size.", "VelmPNG", -5});
  }
  if (int rc = spng_decode_image(context.get(), image.pixels.data(), size, SPNG_FMT_RGBA8,
                                 SPNG_DECODE_TRNS);
      rc != 0) {
    return Unexpected(pngError("The PNG could not be decoded", rc));
  }
  return image;
}

}  // namespace velm::maps
