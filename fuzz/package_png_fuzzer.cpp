// Map images of a package on arbitrary bytes, through the decoder the plug-in
// uses inside the video host. The metadata takes the size the bytes' header
// claims, so that every image that can decode does. A decoded image has
// exactly that size and premultiplied pixels (no colour above its alpha).

#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_check.h"
#include "velm/input/map_background.h"

namespace {

std::int64_t bigEndian32(const std::uint8_t* p) {
  return (std::int64_t{p[0]} << 24) | (std::int64_t{p[1]} << 16) | (std::int64_t{p[2]} << 8) | p[3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velm::MapBackground metadata;
  metadata.filename = "map.png";
  metadata.pixelWidth = size >= 24 ? bigEndian32(data + 16) : 1;
  metadata.pixelHeight = size >= 24 ? bigEndian32(data + 20) : 1;
  metadata.scale = 1;
  metadata.mapRectWidth = 1;
  metadata.mapRectHeight = 1;
  const velm::SharedBitmap bitmap = velm::decodeMapBitmap(std::span(data, size), metadata);
  if (!bitmap) return 0;
  VELM_FUZZ_CHECK(bitmap->width == metadata.pixelWidth && bitmap->height == metadata.pixelHeight);
  VELM_FUZZ_CHECK(bitmap->width <= static_cast<int>(velm::kMaximumMapImageSide) &&
                  bitmap->height <= static_cast<int>(velm::kMaximumMapImageSide));
  const auto& pixels = bitmap->rgbaPixels;
  VELM_FUZZ_CHECK(pixels.size() == static_cast<std::size_t>(bitmap->width) * bitmap->height * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    VELM_FUZZ_CHECK(pixels[i] <= pixels[i + 3] && pixels[i + 1] <= pixels[i + 3] && pixels[i + 2] <= pixels[i + 3]);
  }
  return 0;
}
