/*
 * Decodes PNG bytes to 8-bit RGBA and encodes raw samples to PNG bytes, with one libspng context
 * per call that is freed on every way out. Decoding sets the limits, attaches the input, reads the
 * header, checks the output size, asks for transparency and only then allocates and fills the
 * pixels. Encoding checks the sample buffer first, then sets the header, the extra chunks and the
 * pixels, in that order. Each step runs only if the one before it succeeded, and libspng's codes
 * become PngError values tied to the step that failed.
 */
#include "velm/png/png.h"

#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace velm::png {

namespace {

// The one libspng context type: freed with its owner.
struct ContextFree {
  void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

std::uint32_t bigEndian32(const std::uint8_t* p) {
  // Each byte is widened before its shift, since a byte of 128 or more shifted by 24 would
  // overflow a signed int. The bytes 0, 0, 1, 44 give 256 + 44 = 300.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// A palette pixel counts as one sample because it stores an index, not its colour.
std::size_t samplesPerPixel(ColorType type) {
  switch (type) {
    case ColorType::grey:
    case ColorType::palette: return 1;
    case ColorType::greyAlpha: return 2;
    case ColorType::rgb: return 3;
    case ColorType::rgba: return 4;
  }
  return 4;
}

// Returns 0 or the first libspng error, after which the remaining chunks are not set. The header
// must already be set, because libspng checks palette and transparency against its colour type.
int setChunks(spng_ctx* context, const Chunks& chunks) {
  int rc = 0;
  if (!chunks.palette.empty()) {
    spng_plte plte{};
    // The entry array holds 256 colours, so more are dropped, as are bytes that do not fill a
    // triple: 7 bytes give 2 entries.
    plte.n_entries = static_cast<std::uint32_t>(std::min<std::size_t>(chunks.palette.size() / 3, 256));
    for (std::uint32_t i = 0; i < plte.n_entries; ++i) {
      plte.entries[i].red = chunks.palette[i * 3];
      plte.entries[i].green = chunks.palette[i * 3 + 1];
      plte.entries[i].blue = chunks.palette[i * 3 + 2];
    }
    rc = spng_set_plte(context, &plte);
  }
  // This follows the palette because libspng refuses palette transparency without a palette to
  // match it.
  if (!rc && !chunks.paletteAlpha.empty()) {
    spng_trns trns{};
    trns.n_type3_entries = static_cast<std::uint32_t>(std::min<std::size_t>(chunks.paletteAlpha.size(), 256));
    for (std::uint32_t i = 0; i < trns.n_type3_entries; ++i) trns.type3_alpha[i] = chunks.paletteAlpha[i];
    rc = spng_set_trns(context, &trns);
  }
  if (!rc && (chunks.transparentGrey || chunks.transparentColour)) {
    spng_trns trns{};
    if (chunks.transparentGrey) trns.gray = *chunks.transparentGrey;
    if (chunks.transparentColour) {
      trns.red = (*chunks.transparentColour)[0];
      trns.green = (*chunks.transparentColour)[1];
      trns.blue = (*chunks.transparentColour)[2];
    }
    rc = spng_set_trns(context, &trns);
  }
  if (!rc && chunks.gamma) rc = spng_set_gama(context, *chunks.gamma);
  if (!rc && chunks.iccProfile) {
    spng_iccp iccp{};
    // A name too long for the fixed field is cut, and the field still ends with a null.
    std::snprintf(iccp.profile_name, sizeof iccp.profile_name, "%s", chunks.iccProfileName.c_str());
    iccp.profile_len = chunks.iccProfile->size();
    // libspng copies the profile; it only reads through this pointer.
    iccp.profile = reinterpret_cast<char*>(const_cast<std::uint8_t*>(chunks.iccProfile->data()));
    rc = spng_set_iccp(context, &iccp);
  }
  return rc;
}

}  // namespace

PngError PngError::of(Case kind) {
  switch (kind) {
    case Case::noPixels: return PngError(kind, "The image has no pixels.");
    case Case::pixelBufferMismatch: return PngError(kind, "The image's pixel buffer does not match its size.");
    case Case::encoderUnavailable: return PngError(kind, "The PNG encoder could not be created.");
    case Case::decoderUnavailable: return PngError(kind, "The PNG decoder could not be created.");
    case Case::unexpectedDecodedSize: return PngError(kind, "The PNG has an unexpected decoded size.");
    // No size is known here, so the message reads "0 x 0"; callers that know the size use
    // imageTooLarge directly.
    case Case::imageTooLarge: return imageTooLarge(0, 0);
    case Case::unreadable:
    case Case::undecodable:
    case Case::headerNotWritable:
    case Case::notEncodable:
    case Case::outputUnavailable: return fromLibrary(kind, SPNG_EINTERNAL);
  }
  return PngError(kind, "The PNG could not be read.");
}

PngError PngError::imageTooLarge(std::uint32_t width, std::uint32_t height) {
  return PngError(Case::imageTooLarge, "The PNG measures " + std::to_string(width) + " x " +
                                           std::to_string(height) + " pixels, more than allowed.");
}

PngError PngError::fromLibrary(Case kind, int libspngCode) {
  // This text serves unreadable and also any kind the switch does not list, so a new library case
  // needs its own line below.
  const char* what = "The PNG could not be read";
  switch (kind) {
    case Case::undecodable: what = "The PNG could not be decoded"; break;
    case Case::headerNotWritable: what = "The PNG header could not be written"; break;
    case Case::notEncodable: what = "The image could not be encoded as PNG"; break;
    case Case::outputUnavailable: what = "The encoded PNG could not be read back"; break;
    default: break;
  }
  return PngError(kind, std::string(what) + ": " + spng_strerror(libspngCode));
}

Expected<DecodedImage, PngError> decodeRgba8(std::span<const std::uint8_t> bytes,
                                             const Limits& limits) {
  Context context(spng_ctx_new(0));
  if (!context) return Unexpected(PngError::of(PngErrorCase::decoderUnavailable));
  if (limits.refuseDamagedAncillaryChunks) {
    // The arguments are the actions for critical and for ancillary chunks. Without this call
    // libspng discards an ancillary chunk with a wrong checksum and goes on.
    spng_set_crc_action(context.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  }
  // Both limits must be set before spng_get_ihdr, which is where the image size is checked.
  spng_set_image_limits(context.get(), limits.maximumWidth, limits.maximumHeight);
  spng_set_chunk_limits(context.get(), limits.maximumChunkSize, limits.maximumChunkCache);
  // Anything but a PNG fails here on its signature.
  if (int rc = spng_set_png_buffer(context.get(), bytes.data(), bytes.size()); rc != 0) {
    return Unexpected(PngError::fromLibrary(PngErrorCase::unreadable, rc));
  }
  spng_ihdr header{};
  if (int rc = spng_get_ihdr(context.get(), &header); rc != 0) {
    // The header was read and is sound, only too large: its size is the
    // first thing after the signature and the chunk's length and type.
    if ((rc == SPNG_EUSER_WIDTH || rc == SPNG_EUSER_HEIGHT) && bytes.size() >= 24) {
      // The signature takes 8 bytes, the length 4 and the type 4, so the width starts at 16 and
      // the height at 20, ending at byte 24.
      return Unexpected(PngError::imageTooLarge(bigEndian32(bytes.data() + 16), bigEndian32(bytes.data() + 20)));
    }
    return Unexpected(PngError::fromLibrary(PngErrorCase::unreadable, rc));
  }
  std::size_t size = 0;
  if (int rc = spng_decoded_image_size(context.get(), SPNG_FMT_RGBA8, &size); rc != 0) {
    return Unexpected(PngError::fromLibrary(PngErrorCase::unreadable, rc));
  }
  // Guarantees callers exactly four bytes per pixel, 60 for a 5 x 3 image. Widening the width
  // first keeps the product from wrapping at 32 bits.
  if (size != std::size_t{header.width} * header.height * 4) {
    return Unexpected(PngError::of(PngErrorCase::unexpectedDecodedSize));
  }
  DecodedImage image;
  image.width = header.width;
  image.height = header.height;
  image.bitDepth = header.bit_depth;
  image.colorType = static_cast<ColorType>(header.color_type);
  // Asked before decoding (which reads every chunk before the image data, so
  // the chunk limits apply here): a damaged chunk after the image data can
  // leave the context unable to answer afterwards, although the pixels
  // decoded with the transparency applied.
  spng_trns trns{};
  const int transparency = spng_get_trns(context.get(), &trns);
  // SPNG_ECHUNKAVAIL only means that the PNG has no transparency chunk; any other code is a real
  // failure.
  if (transparency != 0 && transparency != SPNG_ECHUNKAVAIL) {
    return Unexpected(PngError::fromLibrary(PngErrorCase::unreadable, transparency));
  }
  // The pixels are not inspected, so an image with an alpha channel that is 255 throughout still
  // counts as possibly translucent.
  image.mayBeTranslucent =
      image.colorType == ColorType::greyAlpha || image.colorType == ColorType::rgba || transparency == 0;
  image.rgba.resize(size);
  // SPNG_DECODE_TRNS turns the transparency chunk into alpha; without it those pixels would come
  // out opaque.
  if (int rc = spng_decode_image(context.get(), image.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
      rc != 0) {
    return Unexpected(PngError::fromLibrary(PngErrorCase::undecodable, rc));
  }
  return image;
}

Expected<Bytes, PngError> encode(const Header& header, std::span<const std::uint8_t> samples,
                                 std::size_t bytesPerRow, const EncodeOptions& options, const Chunks& chunks) {
  // Must come before the size check below, where a height of 0 would make height - 1 wrap around.
  if (header.width == 0 || header.height == 0) return Unexpected(PngError::of(PngErrorCase::noPixels));
  // Rounds up to whole bytes, as samples may be smaller than a byte: 5 grey pixels of 1 bit give
  // (5 + 7) / 8 = 1.
  const std::size_t rowBytes =
      (std::size_t{header.width} * samplesPerPixel(header.colorType) * header.bitDepth + 7) / 8;
  if (bytesPerRow == 0) bytesPerRow = rowBytes;
  // The last row needs no padding after it. Two rows of 8 bytes placed 10 apart need 10 + 8 = 18
  // bytes, not 20.
  if (bytesPerRow < rowBytes || (header.interlaced && bytesPerRow != rowBytes) ||
      samples.size() < bytesPerRow * (header.height - 1) + rowBytes) {
    return Unexpected(PngError::of(PngErrorCase::pixelBufferMismatch));
  }
  Context context(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!context) return Unexpected(PngError::of(PngErrorCase::encoderUnavailable));
  // Makes libspng collect the output in memory, which spng_get_png_buffer needs later.
  spng_set_option(context.get(), SPNG_ENCODE_TO_BUFFER, 1);
  if (options.compressionLevel >= 0) {
    spng_set_option(context.get(), SPNG_IMG_COMPRESSION_LEVEL, options.compressionLevel);
  }
  if (options.upFilterOnly) spng_set_option(context.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_UP);

  spng_ihdr ihdr{};
  ihdr.width = header.width;
  ihdr.height = header.height;
  ihdr.bit_depth = header.bitDepth;
  ihdr.color_type = static_cast<std::uint8_t>(header.colorType);
  ihdr.interlace_method = header.interlaced ? 1 : 0;
  int rc = spng_set_ihdr(context.get(), &ihdr);
  if (!rc) rc = setChunks(context.get(), chunks);
  if (rc) return Unexpected(PngError::fromLibrary(PngErrorCase::headerNotWritable, rc));
  // Packed rows go in with one call, which interlaced images also take because the check above
  // refuses them otherwise. The exact length is passed, so surplus samples are ignored.
  if (bytesPerRow == rowBytes) {
    rc = spng_encode_image(context.get(), samples.data(), rowBytes * header.height, SPNG_FMT_PNG,
                           SPNG_ENCODE_FINALIZE);
  } else {
    // Only starts the encoding, without pixels; the rows follow one by one so that the padding
    // between them is never passed on.
    rc = spng_encode_image(context.get(), nullptr, 0, SPNG_FMT_PNG,
                           SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
    for (std::uint32_t y = 0; !rc && y < header.height; ++y) {
      rc = spng_encode_row(context.get(), samples.data() + bytesPerRow * y, rowBytes);
    }
    // libspng answers the last row with SPNG_EOI, which here means success.
    if (rc == SPNG_EOI) rc = 0;
  }
  if (rc) return Unexpected(PngError::fromLibrary(PngErrorCase::notEncodable, rc));
  std::size_t size = 0;
  int error = 0;
  auto* buffer = static_cast<std::uint8_t*>(spng_get_png_buffer(context.get(), &size, &error));
  if (!buffer) return Unexpected(PngError::fromLibrary(PngErrorCase::outputUnavailable, error));
  Bytes bytes(buffer, buffer + size);
  // The buffer belongs to the caller once fetched and comes from malloc, so freeing the context
  // would not release it.
  std::free(buffer);
  return bytes;
}

}  // namespace velm::png
