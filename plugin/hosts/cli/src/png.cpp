#include "velm/overlay_cli/png.h"

#include "velm/package/files.h"
#include "velm/png/png.h"

namespace velm::overlay_cli {
namespace {

Unexpected<Error> pngError(std::string message) {
  return Unexpected(Error{std::move(message), "velm-overlay", 2});
}

}  // namespace

Expected<std::vector<std::uint8_t>> encodePNG(std::span<const std::uint8_t> rgba, int width,
                                              int height, std::size_t bytesPerRow) {
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  if (width < 1 || height < 1 || bytesPerRow < rowBytes ||
      rgba.size() < bytesPerRow * static_cast<std::size_t>(height - 1) + rowBytes) {
    return pngError("PNG encoding needs a whole RGBA image");
  }
  png::Header header;
  header.width = static_cast<std::uint32_t>(width);
  header.height = static_cast<std::uint32_t>(height);
  header.colorType = png::ColorType::rgba;
  // Overlays are mostly transparent: fast compression keeps files small
  // enough and the writer quick.
  png::EncodeOptions options;
  options.compressionLevel = 3;
  auto bytes = png::encode(header, rgba, bytesPerRow, options);
  if (!bytes) return pngError("PNG encoding failed: " + bytes.error().message());
  return std::move(*bytes);
}

Expected<void> writePNG(const std::filesystem::path& path, std::span<const std::uint8_t> rgba,
                        int width, int height, std::size_t bytesPerRow) {
  VELM_TRY(std::vector<std::uint8_t> bytes, encodePNG(rgba, width, height, bytesPerRow));
  // Through a temporary sibling: a failed write leaves no partial image, and
  // a link at `path` is replaced rather than written through.
  auto written = writeFileAtomically(path, bytes);
  if (!written) return pngError(std::move(written).error().message);
  return {};
}

}  // namespace velm::overlay_cli
