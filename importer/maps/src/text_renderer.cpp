#include "text_renderer.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "velm/maps/tile_source.h"
#include "velm/package/utf8.h"

namespace velm::maps {

// FreeType objects are not thread-safe; one renderer is used by one thread at
// a time.
struct TextRenderer::Face {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~Face() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

TextRenderer::~TextRenderer() = default;

Expected<std::unique_ptr<TextRenderer>> TextRenderer::load(const std::filesystem::path& font) {
  std::unique_ptr<TextRenderer> renderer(new TextRenderer());
  renderer->face_ = std::make_unique<Face>();
  auto fail = [&](FT_Error code) {
    const char* text = FT_Error_String(code);
    std::string cause = text ? std::string(text) : "FreeType error " + std::to_string(code);
    return Unexpected(mapTilesError(MapTilesErrorCode::fontUnavailable,
                                    "The map text font " + font.string() + " could not be loaded: " + cause + "."));
  };
  if (FT_Error e = FT_Init_FreeType(&renderer->face_->library); e != 0) return fail(e);
  if (FT_Error e = FT_New_Face(renderer->face_->library, font.c_str(), 0, &renderer->face_->face); e != 0) {
    return fail(e);
  }
  return renderer;
}

namespace {

struct Glyph {
  FT_UInt index = 0;
  FT_Pos penX = 0;  // 26.6 fixed point
};

// Glyphs of the line with their pen positions (kerning applied); `advance`
// receives the whole line's advance.
std::vector<Glyph> layout(FT_Face face, std::string_view text, FT_Pos& advance) {
  std::vector<Glyph> glyphs;
  FT_Pos pen = 0;
  FT_UInt previous = 0;
  for (const char32_t codepoint : codePointsOf(text)) {
    FT_UInt index = FT_Get_Char_Index(face, static_cast<FT_ULong>(codepoint));
    if (previous && index && FT_HAS_KERNING(face)) {
      FT_Vector kerning{};
      FT_Get_Kerning(face, previous, index, FT_KERNING_DEFAULT, &kerning);
      pen += kerning.x;
    }
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0) continue;
    glyphs.push_back({index, pen});
    pen += face->glyph->advance.x;
    previous = index;
  }
  advance = pen;
  return glyphs;
}

void blend(std::uint8_t* pixel, const std::uint8_t color[3], int alpha) {
  for (int c = 0; c < 3; ++c) {
    pixel[c] = static_cast<std::uint8_t>((pixel[c] * (255 - alpha) + color[c] * alpha + 127) / 255);
  }
}

}  // namespace

TextRenderer::LineSize TextRenderer::measure(std::string_view text, int pixelSize) {
  FT_Face face = face_->face;
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(std::max(1, pixelSize))) != 0) return {};
  FT_Pos advance = 0;
  layout(face, text, advance);
  return LineSize{static_cast<int>((advance + 63) >> 6), static_cast<int>(face->size->metrics.ascender >> 6),
                  static_cast<int>(-(face->size->metrics.descender >> 6))};
}

void TextRenderer::draw(RgbaImage& image, std::string_view text, int pixelSize, int x, int baseline,
                        const std::uint8_t color[3]) {
  FT_Face face = face_->face;
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(std::max(1, pixelSize))) != 0) return;
  FT_Pos advance = 0;
  std::vector<Glyph> glyphs = layout(face, text, advance);
  for (const Glyph& glyph : glyphs) {
    if (FT_Load_Glyph(face, glyph.index, FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) continue;
    int left = x + static_cast<int>(glyph.penX >> 6) + slot->bitmap_left;
    int top = baseline - slot->bitmap_top;
    for (unsigned gy = 0; gy < bitmap.rows; ++gy) {
      int py = top + static_cast<int>(gy);
      if (py < 0 || py >= image.height) continue;
      const unsigned char* coverage = bitmap.buffer + static_cast<std::ptrdiff_t>(gy) * bitmap.pitch;
      std::uint8_t* row = image.row(py);
      for (unsigned gx = 0; gx < bitmap.width; ++gx) {
        int px = left + static_cast<int>(gx);
        if (px < 0 || px >= image.width || coverage[gx] == 0) continue;
        blend(row + static_cast<std::size_t>(px) * 4, color, coverage[gx]);
      }
    }
  }
}

void TextRenderer::drawAttribution(RgbaImage& image, std::string_view text, double scale,
                                   MapAppearance appearance) {
  if (text.empty() || image.width <= 0 || image.height <= 0) return;
  // A map image of 1280 points is shown smallest 806 pixels wide (a Medium
  // panel in a 1920 x 1080 frame): 17 points keep the lettering (capitals to
  // descenders) 10 pixels tall there.
  constexpr double kTextPoints = 17;
  // The overlay draws the image in a panel of the image's proportions whose
  // corners are rounded by at most this share of its shorter side.
  constexpr double kRoundestCorner = 0.16;
  // Room for the anti-aliased edge of the panel in the smallest panel.
  constexpr double kEdgeMarginPoints = 4;
  int pixelSize = static_cast<int>(std::max(6.0, std::round(kTextPoints * scale)));
  LineSize line = measure(text, pixelSize);
  int padX = static_cast<int>(std::round(4 * scale));
  int padY = static_cast<int>(std::round(1 * scale));
  // The box's outer corner sits on the diagonal of the image's corner, just
  // inside the roundest panel corner's arc, so no corner style clips it.
  const double radius = kRoundestCorner * std::min(image.width, image.height);
  const int inset = static_cast<int>(std::ceil(radius * (1 - std::sqrt(0.5)) + kEdgeMarginPoints * scale));
  int boxWidth = std::min(image.width, line.width + 2 * padX);
  int boxHeight = std::min(image.height, line.ascender + line.descender + 2 * padY);
  int boxX = std::max(0, image.width - inset - boxWidth);
  int boxY = std::max(0, image.height - inset - boxHeight);

  bool dark = appearance == MapAppearance::dark;
  const std::uint8_t boxValue = dark ? 0 : 255;
  const std::uint8_t boxColor[3] = {boxValue, boxValue, boxValue};
  const int boxAlpha = dark ? 150 : 190;
  const std::uint8_t textValue = dark ? 215 : 51;
  const std::uint8_t textColor[3] = {textValue, textValue, textValue};
  for (int y = boxY; y < std::min(image.height, boxY + boxHeight); ++y) {
    std::uint8_t* row = image.row(y);
    for (int x = boxX; x < std::min(image.width, boxX + boxWidth); ++x) {
      blend(row + static_cast<std::size_t>(x) * 4, boxColor, boxAlpha);
    }
  }
  draw(image, text, pixelSize, boxX + padX, boxY + padY + line.ascender, textColor);
}

}  // namespace velm::maps
