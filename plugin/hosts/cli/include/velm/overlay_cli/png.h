#pragma once
// 8-bit RGBA PNG files of overlay frames (straight alpha, rows top to bottom).

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "velm/package/expected.h"

namespace velm::overlay_cli {

// The PNG bytes of a width × height image whose rows are `bytesPerRow`
// apart in `rgba`.
Expected<std::vector<std::uint8_t>> encodePNG(std::span<const std::uint8_t> rgba, int width,
                                              int height, std::size_t bytesPerRow);

// Writes the PNG to `path` (replacing a file there).
Expected<void> writePNG(const std::filesystem::path& path, std::span<const std::uint8_t> rgba,
                        int width, int height, std::size_t bytesPerRow);

}  // namespace velm::overlay_cli
