#pragma once
// Decoding map images (PNG) and pairing the Light and Dark image of one map.
// None of these fails loudly: a missing, unreadable, out-of-package, non-PNG,
// oversized or wrongly sized image is simply absent.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "velm/input/bitmap.h"
#include "velm/input/loader.h"
#include "velm/package/records.h"

namespace velm {

// The largest decoded image accepted, in each direction. Generously above the
// largest map the importer makes (2560 × 1440); an image whose header claims
// more is refused as not decodable rather than allocated (a PNG can promise a
// huge size in a few bytes).
inline constexpr std::uint32_t kMaximumMapImageSide = 8192;

// One map (the single map or a segment) decoded.
struct DecodedMapBackground {
  MapBackground metadata;
  // The Light image; the Dark image when the Light one did not decode. Never
  // null in a DecodedMapBackground that was returned.
  SharedBitmap bitmap;
  // The Dark image, when `darkFilename` is present and decodes; else null.
  SharedBitmap darkBitmap;
  bool lightUsesDarkFallback = false;

  // Metadata field by field, bitmaps by their pixels.
  bool operator==(const DecodedMapBackground& other) const;
};

// Whether images can decode under `metadata` at all: its pixel sizes, scale
// and map rectangle are > 0, and its map rectangle projects every point of the
// world to finite coordinates.
bool mapMetadataUsable(const MapBackground& metadata);

// Bytes of one image decoded under `metadata` (width × height × 4), at most
// that of a kMaximumMapImageSide square; 0 for sizes that are not > 0.
std::uint64_t decodedMapImageBytes(const MapBackground& metadata);

// The PNG in `bytes` as premultiplied 8-bit RGBA, or null when the metadata's
// pixelWidth, pixelHeight, scale, mapRectWidth or mapRectHeight is not > 0,
// the bytes are not a PNG, the image is not exactly pixelWidth × pixelHeight,
// is larger than kMaximumMapImageSide in either direction, or does not decode.
// Every PNG variant (grey, grey+alpha, palette with transparency, 16 bits,
// interlaced) is converted; colour bytes are taken as stored (gamma and
// colour-profile chunks do not change them).
SharedBitmap decodeMapBitmap(std::span<const std::uint8_t> bytes, const MapBackground& metadata);

// Reads and decodes the Light and Dark files of `metadata` inside
// `packageDirectory` (each resolved with resolvePackageFile). Nothing when
// neither image decodes.
std::optional<DecodedMapBackground> decodeMapBackground(
    const MapBackground& metadata, const std::filesystem::path& packageDirectory);

// The same from bytes already read: `lightBytes` for the Light image and the
// package's mapBackgroundDataByFilename[darkFilename] for the Dark one.
std::optional<DecodedMapBackground> decodeMapBackgroundFromData(
    const MapBackground& metadata, const std::optional<Bytes>& lightBytes,
    const VelmRoutePackageInput& package);

}  // namespace velm
