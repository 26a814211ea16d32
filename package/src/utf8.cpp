/*
 * Measures and decodes UTF-8 sequences; codePointsOf() does its bit arithmetic only on sequences
 * whose length utf8SequenceLength() has accepted.
 */
#include "velm/package/utf8.h"

namespace velm {

// `text` must not be empty, as its first byte is read unasked. Returns 0 for a malformed or
// cut-off sequence.
std::size_t utf8SequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned low = 0x80;
  unsigned high = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The narrowed second byte refuses overlong forms such as E0 80 80 and, after F4, values above
    // U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

std::u32string codePointsOf(std::string_view text) {
  std::u32string points;
  points.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = utf8SequenceLength(text);
    if (length == 0) {
      points.push_back(U'\uFFFD');
      text.remove_prefix(1);
      continue;
    }
    auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[i])); };
    // The mask keeps the payload of the lead byte. For E2 82 AC it is 0x0F: 0x2, then 0x82, then
    // 0x20AC.
    char32_t point = length == 1 ? byte(0) : byte(0) & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) point = (point << 6) | (byte(i) & 0x3Fu);
    points.push_back(point);
    text.remove_prefix(length);
  }
  return points;
}

}  // namespace velm
