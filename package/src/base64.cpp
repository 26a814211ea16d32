/*
 * Converts bytes to Base64 text and back, with "=" padding. Both directions pass groups of three
 * bytes and four characters through one 24-bit number, filled from the high end. The decoder's
 * table is built at compile time from the alphabet the encoder indexes, so the two cannot drift
 * apart.
 */
#include "velm/package/base64.h"

#include <array>

namespace velm {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> makeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  // -1 marks a character outside the alphabet, which is why the entries are signed.
  for (auto& entry : table) entry = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}

constexpr auto kDecodeTable = makeDecodeTable();

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) |
                            std::uint32_t{bytes[i + 2]};
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The lone byte sits where a full group has its first, so the same shifts apply: 0x4D gives 19
    // and 16, "TQ==".
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

std::string base64Encode(std::string_view bytes) {
  return base64Encode(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
  // Keeps text[i + k] below in range; empty text passes and decodes to no bytes.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = 1;
  if (text.size() >= 2 && text[text.size() - 2] == '=') padding = 2;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=') {
        // Padding only in the final positions of the last group.
        if (!last || k < 4 - padding) return std::nullopt;
        // Zero bits stand in for the missing character, keeping the real ones at the top of v.
        v <<= 6;
        continue;
      }
      // The cast keeps bytes above 0x7F from becoming negative indexes where char is signed.
      const std::int8_t d = kDecodeTable[static_cast<unsigned char>(c)];
      if (d < 0) return std::nullopt;
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    const std::size_t produced = last ? 3 - padding : 3;
    // Bits beyond the produced bytes must be zero: "QUI=" gives 0x414200 and passes, "QUJ=" gives
    // 0x414240 and is refused.
    if (last && padding == 1 && (v & 0xFF) != 0) return std::nullopt;
    if (last && padding == 2 && (v & 0xFFFF) != 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (produced > 1) out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (produced > 2) out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

}  // namespace velm
