#pragma once
// PNG reading and writing over libspng, for every part of the product that
// handles PNG bytes: package map images, map tiles, overlay frames, tests.
//
// Reading is for untrusted bytes: the caller's limits on the image size and on
// the size of ancillary chunks (text, colour profiles, …) are set before the
// header is read, so a file that promises a huge image or carries a huge chunk
// is refused before anything large is allocated or inflated.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velm/package/expected.h"
#include "velm/package/records.h"

namespace velm::png {

enum class PngErrorCase {
  noPixels = 1,
  pixelBufferMismatch,
  encoderUnavailable,
  decoderUnavailable,
  imageTooLarge,
  unexpectedDecodedSize,
  unreadable,
  undecodable,
  headerNotWritable,
  notEncodable,
  outputUnavailable,
};

// A failure to read or write a PNG. Each case has one fixed description;
// failures reported by libspng add libspng's own text for its code.
class PngError : public CaseError<PngErrorCase, PngError> {
 public:
  static constexpr std::string_view kDomain = "VelmPNG";
  using CaseError::CaseError;

  // The cases without values:
  // "The image has no pixels."
  // "The image's pixel buffer does not match its size."
  // "The PNG encoder could not be created."
  // "The PNG decoder could not be created."
  // "The PNG has an unexpected decoded size."
  static PngError of(Case kind);
  // "The PNG measures {width} x {height} pixels, more than allowed."
  static PngError imageTooLarge(std::uint32_t width, std::uint32_t height);
  // "{fixed text}: {libspng's text for the code}", the fixed texts being
  // "The PNG could not be read" (unreadable), "The PNG could not be decoded"
  // (undecodable), "The PNG header could not be written" (headerNotWritable),
  // "The image could not be encoded as PNG" (notEncodable) and "The encoded
  // PNG could not be read back" (outputUnavailable).
  static PngError fromLibrary(Case kind, int libspngCode);
};

enum class ColorType : std::uint8_t {
  grey = 0,
  rgb = 2,
  palette = 3,
  greyAlpha = 4,
  rgba = 6,
};

struct Limits {
  // The largest image accepted, in pixels in each direction.
  std::uint32_t maximumWidth = 8192;
  std::uint32_t maximumHeight = 8192;
  // The largest ancillary chunk, and all ancillary chunks together, in bytes
  // (after decompression, for compressed chunks). A PNG beyond either is
  // refused.
  std::size_t maximumChunkSize = std::size_t{1} << 24;
  std::size_t maximumChunkCache = std::size_t{1} << 24;
  // Whether a damaged ancillary chunk (a wrong checksum) makes the whole PNG
  // unreadable; otherwise the chunk is skipped. A damaged critical chunk is
  // always an error.
  bool refuseDamagedAncillaryChunks = false;
};

// A PNG as 8-bit RGBA, rows top to bottom without padding. Colour bytes are
// taken as stored: gamma and colour-profile chunks do not change them.
struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // As the header gives them.
  std::uint8_t bitDepth = 0;
  ColorType colorType = ColorType::rgba;
  // Whether an alpha below 255 can occur: the colour type has alpha or the
  // PNG has a transparency chunk.
  bool mayBeTranslucent = false;
  std::vector<std::uint8_t> rgba;
};

// Any PNG (grey, palette, 16 bits, interlaced, with transparency) as 8-bit
// straight RGBA. The transparency chunk becomes alpha.
Expected<DecodedImage, PngError> decodeRgba8(std::span<const std::uint8_t> bytes,
                                             const Limits& limits);

// What an encoded PNG's header says.
struct Header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ColorType colorType = ColorType::rgba;
  std::uint8_t bitDepth = 8;
  bool interlaced = false;
};

// Ancillary and palette chunks to write with the image.
struct Chunks {
  std::vector<std::uint8_t> palette;       // RGB triples
  std::vector<std::uint8_t> paletteAlpha;  // tRNS of a palette image
  std::optional<std::uint16_t> transparentGrey;
  std::optional<std::array<std::uint16_t, 3>> transparentColour;
  std::optional<double> gamma;
  std::optional<std::vector<std::uint8_t>> iccProfile;
  std::string iccProfileName = "ICC Profile";
};

struct EncodeOptions {
  // zlib's compression level of the image data; -1 is libspng's default.
  int compressionLevel = -1;
  // The "up" filter on every row instead of choosing a filter per row.
  bool upFilterOnly = false;
};

// The PNG of `samples`: rows in the header's own layout (packed samples, no
// filter bytes, 16-bit samples big-endian), each `bytesPerRow` apart (0: rows
// follow each other). An interlaced image needs rows that follow each other.
Expected<Bytes, PngError> encode(const Header& header, std::span<const std::uint8_t> samples,
                                 std::size_t bytesPerRow = 0, const EncodeOptions& options = {},
                                 const Chunks& chunks = {});

}  // namespace velm::png
