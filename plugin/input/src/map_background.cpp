#include "velm/input/map_background.h"

#include <spng.h>

#include <memory>

#include "velm/package/files.h"
#include "velm/package/paths.h"

namespace velm {

bool sameBitmap(const SharedBitmap& a, const SharedBitmap& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return *a == *b;
}

bool DecodedMapBackground::operator==(const DecodedMapBackground& other) const {
  return metadata == other.metadata && sameBitmap(bitmap, other.bitmap) &&
         sameBitmap(darkBitmap, other.darkBitmap) &&
         lightUsesDarkFallback == other.lightUsesDarkFallback;
}

namespace {

struct ContextDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

bool metadataUsable(const MapBackground& m) {
  // Written as "not greater than zero" so that NaN fails too.
  return m.pixelWidth > 0 && m.pixelHeight > 0 && m.scale > 0 && m.mapRectWidth > 0 &&
         m.mapRectHeight > 0;
}

// Whether the decoded RGBA can hold an alpha below 255.
bool mayBeTranslucent(spng_ctx* ctx, const spng_ihdr& header) {
  if (header.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
      header.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA) {
    return true;
  }
  spng_trns trns{};
  return spng_get_trns(ctx, &trns) == 0;
}

// Colour times alpha / 255, rounded to nearest, for every pixel.
void premultiply(std::vector<std::uint8_t>& rgba) {
  std::uint8_t* p = rgba.data();
  const std::size_t n = rgba.size();
  for (std::size_t i = 0; i < n; i += 4) {
    const unsigned a = p[i + 3];
    if (a == 255) continue;
    for (std::size_t c = 0; c < 3; ++c) {
      const unsigned t = p[i + c] * a + 128;
      p[i + c] = static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
    }
  }
}

}  // namespace

SharedBitmap decodeMapBitmap(std::span<const std::uint8_t> bytes, const MapBackground& metadata) {
  if (!metadataUsable(metadata)) return nullptr;
  if (bytes.empty()) return nullptr;

  Context ctx(spng_ctx_new(0));
  if (!ctx) return nullptr;
  // Refuse, while the header is read and before anything is allocated, an
  // image that promises more than a map can be (metadata that agrees with it
  // does not help).
  if (spng_set_image_limits(ctx.get(), kMaximumMapImageSide, kMaximumMapImageSide) != 0) {
    return nullptr;
  }
  // Anything but a PNG fails here on its signature, whatever its file name.
  if (spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()) != 0) return nullptr;
  spng_ihdr header{};
  if (spng_get_ihdr(ctx.get(), &header) != 0) return nullptr;
  if (static_cast<std::int64_t>(header.width) != metadata.pixelWidth ||
      static_cast<std::int64_t>(header.height) != metadata.pixelHeight) {
    return nullptr;
  }

  std::size_t size = 0;
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0) return nullptr;
  if (size != static_cast<std::size_t>(header.width) * header.height * 4) return nullptr;

  auto bitmap = std::make_shared<VelmRouteOverlayBitmap>();
  bitmap->width = static_cast<int>(header.width);
  bitmap->height = static_cast<int>(header.height);
  bitmap->rgbaPixels.resize(size);
  // Colour bytes as stored: gamma and colour-profile chunks are not applied.
  if (spng_decode_image(ctx.get(), bitmap->rgbaPixels.data(), size, SPNG_FMT_RGBA8,
                        SPNG_DECODE_TRNS) != 0) {
    return nullptr;
  }
  if (mayBeTranslucent(ctx.get(), header)) premultiply(bitmap->rgbaPixels);
  return bitmap;
}

namespace {

std::optional<DecodedMapBackground> pair(const MapBackground& metadata, SharedBitmap light,
                                         SharedBitmap dark) {
  if (!light && !dark) return std::nullopt;
  DecodedMapBackground decoded;
  decoded.metadata = metadata;
  if (light) {
    decoded.bitmap = std::move(light);
    decoded.darkBitmap = std::move(dark);
    decoded.lightUsesDarkFallback = false;
  } else {
    decoded.bitmap = dark;
    decoded.darkBitmap = std::move(dark);
    decoded.lightUsesDarkFallback = true;
  }
  return decoded;
}

SharedBitmap decodePackageFile(const std::filesystem::path& package, std::string_view name,
                               const MapBackground& metadata) {
  std::optional<std::filesystem::path> location = resolvePackageFile(package, name);
  if (!location) return nullptr;
  Expected<Bytes> bytes = readFileBytes(*location);
  if (!bytes) return nullptr;
  return decodeMapBitmap(*bytes, metadata);
}

}  // namespace

std::optional<DecodedMapBackground> decodeMapBackground(
    const MapBackground& metadata, const std::filesystem::path& packageDirectory) {
  SharedBitmap light = decodePackageFile(packageDirectory, metadata.filename, metadata);
  SharedBitmap dark;
  if (metadata.darkFilename) {
    dark = decodePackageFile(packageDirectory, *metadata.darkFilename, metadata);
  }
  return pair(metadata, std::move(light), std::move(dark));
}

std::optional<DecodedMapBackground> decodeMapBackgroundFromData(
    const MapBackground& metadata, const std::optional<Bytes>& lightBytes,
    const VelmRoutePackageInput& package) {
  SharedBitmap light;
  if (lightBytes) light = decodeMapBitmap(*lightBytes, metadata);
  SharedBitmap dark;
  if (metadata.darkFilename) {
    auto found = package.mapBackgroundDataByFilename.find(*metadata.darkFilename);
    if (found != package.mapBackgroundDataByFilename.end()) {
      dark = decodeMapBitmap(found->second, metadata);
    }
  }
  return pair(metadata, std::move(light), std::move(dark));
}

}  // namespace velm
