#include "velm/testing/png.h"

#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace velm::testing {

Bytes encodePng(const PngImage& image) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr header{};
  header.width = image.width;
  header.height = image.height;
  header.bit_depth = image.bitDepth;
  header.color_type = image.colorType;
  header.interlace_method = image.interlaced ? 1 : 0;
  int rc = spng_set_ihdr(ctx, &header);
  if (!image.palette.empty()) {
    spng_plte plte{};
    plte.n_entries = static_cast<std::uint32_t>(image.palette.size() / 3);
    for (std::uint32_t i = 0; i < plte.n_entries; ++i) {
      plte.entries[i].red = image.palette[i * 3];
      plte.entries[i].green = image.palette[i * 3 + 1];
      plte.entries[i].blue = image.palette[i * 3 + 2];
    }
    rc = rc ? rc : spng_set_plte(ctx, &plte);
  }
  if (!image.paletteAlpha.empty()) {
    spng_trns trns{};
    trns.n_type3_entries = static_cast<std::uint32_t>(image.paletteAlpha.size());
    for (std::size_t i = 0; i < image.paletteAlpha.size(); ++i) {
      trns.type3_alpha[i] = image.paletteAlpha[i];
    }
    rc = rc ? rc : spng_set_trns(ctx, &trns);
  }
  if (image.transparentGrey || image.transparentColour) {
    spng_trns trns{};
    if (image.transparentGrey) trns.gray = *image.transparentGrey;
    if (image.transparentColour) {
      trns.red = (*image.transparentColour)[0];
      trns.green = (*image.transparentColour)[1];
      trns.blue = (*image.transparentColour)[2];
    }
    rc = rc ? rc : spng_set_trns(ctx, &trns);
  }
  if (image.gamma) rc = rc ? rc : spng_set_gama(ctx, *image.gamma);
  std::vector<std::uint8_t> profile;
  if (image.iccProfile) {
    profile = *image.iccProfile;
    spng_iccp iccp{};
    std::snprintf(iccp.profile_name, sizeof iccp.profile_name, "%s", "Test Profile");
    iccp.profile_len = profile.size();
    iccp.profile = reinterpret_cast<char*>(profile.data());
    rc = rc ? rc : spng_set_iccp(ctx, &iccp);
  }
  rc = rc ? rc
          : spng_encode_image(ctx, image.samples.data(), image.samples.size(), SPNG_FMT_PNG,
                              SPNG_ENCODE_FINALIZE);
  if (rc != 0) {
    spng_ctx_free(ctx);
    throw std::runtime_error(std::string("PNG encoding failed: ") + spng_strerror(rc));
  }
  std::size_t size = 0;
  int error = 0;
  auto* buffer = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx, &size, &error));
  spng_ctx_free(ctx);
  if (!buffer) throw std::runtime_error("no PNG buffer");
  Bytes bytes(buffer, buffer + size);
  std::free(buffer);
  return bytes;
}

DecodedPng decodePng(std::string_view bytes) {
  DecodedPng image;
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, bytes.data(), bytes.size());
  spng_ihdr header{};
  std::size_t size = 0;
  if (spng_get_ihdr(ctx, &header) == 0 &&
      spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
    image.rgba.resize(size);
    if (spng_decode_image(ctx, image.rgba.data(), size, SPNG_FMT_RGBA8, 0) == 0) {
      image.width = static_cast<int>(header.width);
      image.height = static_cast<int>(header.height);
      image.bitDepth = header.bit_depth;
      image.colorType = header.color_type;
    } else {
      image.rgba.clear();
    }
  }
  spng_ctx_free(ctx);
  return image;
}

}  // namespace velm::testing
