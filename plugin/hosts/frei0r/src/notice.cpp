/*
 * Clears a frame, lays a dark band across its middle and blends one line of text into it with
 * FreeType. The band needs no font and is drawn first, so it remains when the face cannot be
 * loaded. The text is turned into glyph indices once, measured, shrunk until it fits or reaches
 * the smallest size, then rendered glyph by glyph. The process shares one face, whose current size
 * and glyph slot change as it is used, so measuring and rendering happen under one lock.
 */
#include "notice.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "velm/package/utf8.h"

namespace velm::frei0r {
namespace {

constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr std::uint8_t kPanel[4] = {24, 24, 28, 200};
constexpr std::uint8_t kText[3] = {255, 214, 92};

// One face for the process; FreeType faces are not thread-safe, so drawing
// holds the lock.
struct Font {
  std::mutex lock;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  Font() {
    if (FT_Init_FreeType(&library) != 0) {
      library = nullptr;
      return;
    }
    if (FT_New_Face(library, kFontPath, 0, &face) != 0) face = nullptr;
  }
  ~Font() {
    // The face goes first: closing the library also frees its faces and would leave this pointer
    // dangling.
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

Font& font() {
  // Built on the first call, which C++ makes thread-safe. A failed load is not retried.
  static Font shared;
  return shared;
}

std::vector<FT_UInt> glyphsOf(FT_Face face, std::string_view text) {
  std::vector<FT_UInt> glyphs;
  for (const char32_t codepoint : codePointsOf(text)) {
    // A character the font lacks gives index 0, the missing-glyph shape.
    glyphs.push_back(FT_Get_Char_Index(face, static_cast<FT_ULong>(codepoint)));
  }
  return glyphs;
}

long lineAdvance(FT_Face face, const std::vector<FT_UInt>& glyphs) {
  long advance = 0;
  for (FT_UInt glyph : glyphs) {
    if (FT_Load_Glyph(face, glyph, FT_LOAD_DEFAULT) == 0) advance += face->glyph->advance.x;
  }
  // Advances are in 1/64 pixel; shifting the sum loses less than shifting each one. Three of 416
  // units give 1248 >> 6 = 19, not 18.
  return advance >> 6;
}

void setPixel(std::uint8_t* pixel, const std::uint8_t rgba[4]) { std::memcpy(pixel, rgba, 4); }

}  // namespace

void drawNotice(std::uint32_t* out, unsigned width, unsigned height, std::string_view text) {
  if (!out) return;
  auto* bytes = reinterpret_cast<std::uint8_t*>(out);
  std::memset(bytes, 0, static_cast<std::size_t>(width) * height * 4);
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  // At 1920 × 1080 the size is 67, the margin 48, and the panel covers rows 473 to 606.
  int size = std::max(10, h / 16);
  const int margin = std::max(2, w / 40);
  const int panelTop = std::max(0, h / 2 - size);
  const int panelBottom = std::min(h, h / 2 + size);
  for (int y = panelTop; y < panelBottom; ++y) {
    for (int x = margin; x < w - margin; ++x) setPixel(bytes + (static_cast<std::size_t>(y) * width + x) * 4, kPanel);
  }
  Font& shared = font();
  std::lock_guard held(shared.lock);
  FT_Face face = shared.face;
  if (!face) return;
  const std::vector<FT_UInt> glyphs = glyphsOf(face, text);
  // The line fits the panel: the size shrinks with a narrow frame.
  const int room = w - 4 * margin;
  if (room <= 0 || FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size)) != 0) return;
  long advance = lineAdvance(face, glyphs);
  if (advance > room) {
    // Width grows roughly with size, so scale first: 67 × 1728 / 3000 gives 38. Hinting makes that
    // inexact, so the loop remeasures and steps down, stopping at 4 even if the line is still too
    // wide.
    size = std::max(4, static_cast<int>(size * room / advance));
    while (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size)) == 0 &&
           (advance = lineAdvance(face, glyphs)) > room && size > 4) {
      --size;
    }
  }
  // Capping at `room` starts an overlong line at the left inset, so only its end is clipped.
  long penX = (w - std::min<long>(advance, room)) / 2;
  const int baseline = h / 2 + size * 3 / 8;
  for (FT_UInt glyph : glyphs) {
    // Each load overwrites the face's single slot, so a glyph must be blended before the next is
    // loaded.
    if (FT_Load_Glyph(face, glyph, FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    for (unsigned row = 0; row < bitmap.rows; ++row) {
      const int y = baseline - slot->bitmap_top + static_cast<int>(row);
      if (y < panelTop || y >= panelBottom) continue;
      for (unsigned column = 0; column < bitmap.width; ++column) {
        const int x = static_cast<int>(penX) + slot->bitmap_left + static_cast<int>(column);
        if (x < margin || x >= w - margin) continue;
        const unsigned coverage = bitmap.buffer[row * static_cast<unsigned>(bitmap.pitch) + column];
        std::uint8_t* pixel = bytes + (static_cast<std::size_t>(y) * width + x) * 4;
        for (int c = 0; c < 3; ++c) {
          // Adding 127 rounds to nearest: coverage 128 over panel red 24 gives 140.
          pixel[c] = static_cast<std::uint8_t>((kText[c] * coverage + pixel[c] * (255 - coverage) + 127) / 255);
        }
        // Coverage fills the remaining transparency: 128 raises alpha 200 to 228, and 255 raises
        // it to 255.
        pixel[3] = static_cast<std::uint8_t>(pixel[3] + ((255 - pixel[3]) * coverage + 127) / 255);
      }
    }
    penX += slot->advance.x >> 6;
  }
}

}  // namespace velm::frei0r
