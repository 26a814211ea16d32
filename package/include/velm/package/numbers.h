#pragma once
// Strict decimal numbers, as people type them and as text formats write them.
// The whole text must be the number: no blanks around it, no trailing
// characters.

#include <cstdint>
#include <optional>
#include <string_view>

namespace velm {

// An optional sign ("+" or "-"), digits with an optional fraction ("12",
// "12.5", ".5", "12."), and an optional exponent ("1e-3", "2E6"). Refused:
// the empty text, "inf", "nan" and their spellings, hexadecimal, a number
// beyond the double range. A number too small for a double is zero (with its
// sign), as its nearest value.
std::optional<double> parseDecimal(std::string_view text);

// An optional sign and decimal digits only, within the range of int64_t.
std::optional<std::int64_t> parseWholeDecimal(std::string_view text);

}  // namespace velm
