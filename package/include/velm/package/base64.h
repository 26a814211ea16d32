#pragma once
// Base64 in the standard alphabet with padding and without line breaks, the
// form of the plug-in's selection text and of the importer's video bookmark
// identifiers.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velm {

std::string base64Encode(std::span<const std::uint8_t> bytes);
std::string base64Encode(std::string_view bytes);

// Nothing when `text` is not exactly such an encoding: a length that is not a
// multiple of four, a character outside the alphabet (white space included),
// padding anywhere but at the end, or set bits in the padding.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace velm
