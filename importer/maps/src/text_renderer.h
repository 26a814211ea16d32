#pragma once
// Lines of text on map images, drawn with FreeType: the attribution of a map
// and the labels of generated tiles.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "velm/maps/map_snapshot_service.h"
#include "velm/maps/raster.h"
#include "velm/package/expected.h"

namespace velm::maps {

class TextRenderer {
 public:
  static Expected<std::unique_ptr<TextRenderer>> load(const std::filesystem::path& font);
  ~TextRenderer();
  TextRenderer(const TextRenderer&) = delete;
  TextRenderer& operator=(const TextRenderer&) = delete;

  struct LineSize {
    int width = 0;
    int ascender = 0;   // pixels above the baseline
    int descender = 0;  // pixels below it
  };
  LineSize measure(std::string_view text, int pixelSize);
  // Draws one line of UTF-8 text with its baseline starting at (x, baseline),
  // blended over the image and clipped to it.
  void draw(RgbaImage& image, std::string_view text, int pixelSize, int x, int baseline,
            const std::uint8_t color[3]);
  // `text` in a 17-point font on a translucent box near the bottom right
  // corner, `scale` pixels per point, placed so that the overlay's rounded
  // map panel corners never clip it.
  void drawAttribution(RgbaImage& image, std::string_view text, double scale, MapAppearance appearance);

 private:
  TextRenderer() = default;
  struct Face;
  std::unique_ptr<Face> face_;
};

}  // namespace velm::maps
