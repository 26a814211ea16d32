#pragma once
// Lengths that texts from outside (a GPX file, the walk store) are cut to
// before they become part of a package.

#include <cstddef>
#include <string_view>

namespace velm {

// Longest title a package gets; a longer one is cut.
inline constexpr std::size_t kMaximumTitleBytes = std::size_t{64} << 10;

// The longest start of the UTF-8 `text` of at most `maximumBytes` bytes that
// ends at a character boundary (never inside a multi-byte sequence).
std::string_view utf8Prefix(std::string_view text, std::size_t maximumBytes);

}  // namespace velm
