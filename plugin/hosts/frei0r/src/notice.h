#pragma once
// The notice a frame shows instead of the overlay when its package cannot be
// found: one line of text on a dark panel across the middle of the frame.

#include <cstdint>
#include <string_view>

namespace velm::frei0r {

// Draws `text` centred on a translucent dark panel into `out` (width × height
// RGBA pixels, straight alpha, rows top to bottom; everything else becomes
// transparent). Without its font the panel is drawn alone. Throws only when
// memory runs out.
void drawNotice(std::uint32_t* out, unsigned width, unsigned height, std::string_view text);

}  // namespace velm::frei0r
