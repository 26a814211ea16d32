#pragma once
// Compressed recordings: gzip-compressed text and KMZ archives, unpacked in
// memory under a cap on the unpacked size.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "velm/package/expected.h"

namespace velm::sources {

// The unpacked content, or why there is none.
struct UnpackedTooLarge {};                  // more than the cap
struct UnpackingFailed { std::string reason; };  // the library's description
using Unpacked = std::variant<std::string, UnpackedTooLarge, UnpackingFailed>;

// True when `bytes` begins with the gzip magic bytes.
bool startsWithGzipMagic(std::string_view bytes);

// Every gzip member of `bytes`, decompressed and joined (as gzip -d does; data
// after the last member is ignored). An input that would unpack to more than
// `cap` bytes is refused without holding more than a small buffer of it, so a
// gzip bomb costs time in proportion to the cap and almost no memory. The
// input is inflated twice (counting, then keeping), and the result is held in
// one allocation of its exact size.
Unpacked gunzip(std::string_view bytes, std::size_t cap);

// The KML document of a KMZ (zip) archive: "doc.kml" when present, else the
// first entry whose name ends in ".kml". Refused beyond `cap` bytes, like
// gunzip.
Unpacked kmlOfKMZ(std::string_view bytes, std::size_t cap);

}  // namespace velm::sources
