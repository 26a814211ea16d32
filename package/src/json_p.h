#pragma once
// Pieces of the JSON writer shared with the route points encoder, which writes
// its records straight into a buffer.

#include <string>

namespace velm::json {

// The longest text formatNumber writes.
inline constexpr std::size_t kMaximumNumberLength = 32;

// Writes a finite `value` in its shortest round-trip form at `out` and returns
// the end of the text.
char* formatNumber(double value, char* out);

// The error text for a number that is not finite.
std::string nonFiniteNumberMessage(double value);

}  // namespace velm::json
