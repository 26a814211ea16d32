#include "velm/input/map_background.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "velm/package/files.h"
#include "velm/package/paths.h"
#include "velm/png/png.h"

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

// Side of the Web Mercator plane in map points, the plane map rectangles
// are measured in.
constexpr double kWorldMapPoints = 268435456.0;

// Whether every point of the world projects into the rectangle's unit
// coordinates as a finite number: a rectangle of 5e-324 map points, or one
// far off the world, would give infinities that no plan can carry.
bool projectsFinitely(double origin, double size) {
  return std::isfinite(origin) && std::isfinite((kWorldMapPoints + std::abs(origin)) / size);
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

bool mapMetadataUsable(const MapBackground& m) {
  // Written as "not greater than zero" so that NaN fails too.
  return m.pixelWidth > 0 && m.pixelHeight > 0 && m.scale > 0 && m.mapRectWidth > 0 &&
         m.mapRectHeight > 0 && projectsFinitely(m.mapRectOriginX, m.mapRectWidth) &&
         projectsFinitely(m.mapRectOriginY, m.mapRectHeight);
}

std::uint64_t decodedMapImageBytes(const MapBackground& m) {
  if (m.pixelWidth <= 0 || m.pixelHeight <= 0) return 0;
  const auto side = [](std::int64_t pixels) {
    return static_cast<std::uint64_t>(std::min<std::int64_t>(pixels, kMaximumMapImageSide));
  };
  return side(m.pixelWidth) * side(m.pixelHeight) * 4;
}

SharedBitmap decodeMapBitmap(std::span<const std::uint8_t> bytes, const MapBackground& metadata) {
  if (!mapMetadataUsable(metadata)) return nullptr;
  if (bytes.empty()) return nullptr;

  // An image that promises more than a map can be, or carries larger chunks
  // than an image needs, is refused while its header and chunks are read,
  // before anything is allocated for it (metadata that agrees with it does
  // not help). Anything but a PNG fails on its signature, whatever its name.
  // An image larger than its metadata is refused from its header as well, so
  // that no more than the metadata's size is ever allocated for it.
  png::Limits limits;
  limits.maximumWidth = static_cast<std::uint32_t>(
      std::min<std::int64_t>(metadata.pixelWidth, kMaximumMapImageSide));
  limits.maximumHeight = static_cast<std::uint32_t>(
      std::min<std::int64_t>(metadata.pixelHeight, kMaximumMapImageSide));
  Expected<png::DecodedImage, png::PngError> decoded = png::decodeRgba8(bytes, limits);
  if (!decoded) return nullptr;
  if (static_cast<std::int64_t>(decoded->width) != metadata.pixelWidth ||
      static_cast<std::int64_t>(decoded->height) != metadata.pixelHeight) {
    return nullptr;
  }
  auto bitmap = std::make_shared<VelmRouteOverlayBitmap>();
  bitmap->width = static_cast<int>(decoded->width);
  bitmap->height = static_cast<int>(decoded->height);
  bitmap->rgbaPixels = std::move(decoded->rgba);
  if (decoded->mayBeTranslucent) premultiply(bitmap->rgbaPixels);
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
  Expected<Bytes> bytes = readFileBytes(*location, kMaximumMapImageFileSize);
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
