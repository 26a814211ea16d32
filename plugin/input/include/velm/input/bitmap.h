#pragma once
// A decoded map image as the overlay draws it.

#include <cstdint>
#include <memory>
#include <vector>

namespace velm {

// `width` × `height` pixels (both > 0), `rgbaPixels` exactly width × height × 4
// bytes: red, green, blue, alpha per pixel, 8 bits each, colour already
// multiplied by alpha (premultiplied; an opaque pixel keeps the image's colour
// bytes), rows from the top of the image to the bottom, each row exactly
// width × 4 bytes with no padding between rows.
struct VelmRouteOverlayBitmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgbaPixels;

  bool operator==(const VelmRouteOverlayBitmap&) const = default;
};

// Decoded images are immutable and shared between the package cache, the
// segment stores and every render plan that shows them, so handing one out
// copies no pixels. A null pointer stands for "no image".
using SharedBitmap = std::shared_ptr<const VelmRouteOverlayBitmap>;

// Equal when both are null, or both are present with equal pixels.
bool sameBitmap(const SharedBitmap& a, const SharedBitmap& b);

}  // namespace velm
