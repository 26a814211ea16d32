#include "velm/overlay_cli/png.h"

#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace velm::overlay_cli {
namespace {

Unexpected<Error> pngError(std::string message) {
  return Unexpected(Error{std::move(message), "velm-overlay", 2});
}

struct ContextFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

}  // namespace

Expected<std::vector<std::uint8_t>> encodePNG(std::span<const std::uint8_t> rgba, int width,
                                              int height, std::size_t bytesPerRow) {
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  if (width < 1 || height < 1 || bytesPerRow < rowBytes ||
      rgba.size() < bytesPerRow * static_cast<std::size_t>(height - 1) + rowBytes) {
    return pngError("PNG encoding needs a whole RGBA image");
  }
  std::unique_ptr<spng_ctx, ContextFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return pngError("PNG encoding failed: out of memory");
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  // Overlays are mostly transparent: fast compression keeps files small
  // enough and the writer quick.
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 3);
  spng_ihdr header{};
  header.width = static_cast<std::uint32_t>(width);
  header.height = static_cast<std::uint32_t>(height);
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  int rc = spng_set_ihdr(ctx.get(), &header);
  if (!rc) rc = spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG,
                                   SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
  for (int y = 0; !rc && y < height; ++y) {
    rc = spng_encode_row(ctx.get(), rgba.data() + bytesPerRow * static_cast<std::size_t>(y),
                         rowBytes);
  }
  if (rc == SPNG_EOI) rc = 0;
  if (rc) return pngError(std::string("PNG encoding failed: ") + spng_strerror(rc));
  std::size_t size = 0;
  int error = 0;
  auto* buffer = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx.get(), &size, &error));
  if (!buffer) return pngError(std::string("PNG encoding failed: ") + spng_strerror(error));
  std::vector<std::uint8_t> bytes(buffer, buffer + size);
  std::free(buffer);
  return bytes;
}

Expected<void> writePNG(const std::filesystem::path& path, std::span<const std::uint8_t> rgba,
                        int width, int height, std::size_t bytesPerRow) {
  VELM_TRY(std::vector<std::uint8_t> bytes, encodePNG(rgba, width, height, bytesPerRow));
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                       &std::fclose);
  if (!file) return pngError("Could not write " + path.string());
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() ||
      std::fclose(file.release()) != 0) {
    return pngError("Could not write " + path.string());
  }
  return {};
}

}  // namespace velm::overlay_cli
