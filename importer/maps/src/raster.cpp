/*
 * Converts between RGBA images in memory and PNG bytes. Encoding checks the buffer against the
 * image size and drops an alpha channel that carries nothing; decoding yields RGBA within a size
 * limit.
 */
#include "velm/maps/raster.h"

#include "velm/png/png.h"

namespace velm::maps {

namespace {

// Alpha is the fourth byte of each pixel, hence the start at 3 and the step of 4.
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
    return Unexpected(Error(png::PngError::of(png::PngErrorCase::noPixels)));
  }
  const std::size_t pixelCount = static_cast<std::size_t>(image.width) * image.height;
  // The loops below rely on this exact size and do no bounds checks of their own.
  if (image.pixels.size() != pixelCount * 4) {
    return Unexpected(Error(png::PngError::of(png::PngErrorCase::pixelBufferMismatch)));
  }
  png::Header header;
  header.width = static_cast<std::uint32_t>(image.width);
  header.height = static_cast<std::uint32_t>(image.height);
  header.colorType = png::ColorType::rgba;
  // Map images are flat colours and smooth gradients: the "up" filter alone
  // compresses them about as well as trying every filter on every row, in a
  // third of the time.
  png::EncodeOptions options;
  options.upFilterOnly = true;

  std::span<const std::uint8_t> samples = image.pixels;
  std::vector<std::uint8_t> rgb;
  // Opaque pixels are stored as RGB, a quarter less data to filter and compress: 256 x 256 pixels
  // shrink from 262144 to 196608 bytes.
  if (isOpaque(image)) {
    rgb.resize(pixelCount * 3);
    const std::uint8_t* source = image.pixels.data();
    std::uint8_t* target = rgb.data();
    for (std::size_t i = 0; i < pixelCount; ++i) {
      target[0] = source[0];
      target[1] = source[1];
      target[2] = source[2];
      source += 4;
      target += 3;
    }
    // This only points into rgb, which must therefore outlive the encode call.
    samples = rgb;
    header.colorType = png::ColorType::rgb;
  }
  auto bytes = png::encode(header, samples, 0, options);
  if (!bytes) return Unexpected(Error(bytes.error()));
  return std::move(*bytes);
}

Expected<RgbaImage> decodePng(std::span<const std::uint8_t> bytes, int maximumSide) {
  png::Limits limits;
  // The limit applies to each side separately, and it also keeps the sizes within int for the
  // casts below.
  limits.maximumWidth = static_cast<std::uint32_t>(maximumSide);
  limits.maximumHeight = static_cast<std::uint32_t>(maximumSide);
  limits.refuseDamagedAncillaryChunks = true;
  auto decoded = png::decodeRgba8(bytes, limits);
  if (!decoded) return Unexpected(Error(decoded.error()));
  RgbaImage image;
  image.width = static_cast<int>(decoded->width);
  image.height = static_cast<int>(decoded->height);
  image.pixels = std::move(decoded->rgba);
  return image;
}

}  // namespace velm::maps
