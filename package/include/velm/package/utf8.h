#pragma once
// Reading UTF-8 text that may not be valid.

#include <cstddef>
#include <string>
#include <string_view>

namespace velm {

// Length of the valid UTF-8 sequence at the start of `text` (1 to 4), or 0
// when its first byte does not start one (overlong forms and surrogates are
// not valid).
std::size_t utf8SequenceLength(std::string_view text);

// The code points of `text`, with U+FFFD for every byte that is not part of
// valid UTF-8.
std::u32string codePointsOf(std::string_view text);

}  // namespace velm
