#include "velm/package/numbers.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace velm {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The sign of `text` taken off; whether it was "-".
bool takeSign(std::string_view& text) {
  if (text.empty() || (text.front() != '+' && text.front() != '-')) return false;
  const bool negative = text.front() == '-';
  text.remove_prefix(1);
  return negative;
}

// For a decimal text that the double parser found out of range: whether its
// magnitude is below one (an underflow) rather than above the double range.
bool isUnderflow(std::string_view text) {
  std::size_t i = 0;
  std::int64_t integerDigits = 0;
  bool seenNonZero = false;
  while (i < text.size() && isDigit(text[i])) {
    if (text[i] != '0') seenNonZero = true;
    if (seenNonZero) ++integerDigits;
    ++i;
  }
  std::int64_t leadingFractionZeros = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isDigit(text[i])) {
      if (!seenNonZero) {
        if (text[i] == '0') {
          ++leadingFractionZeros;
        } else {
          seenNonZero = true;
        }
      }
      ++i;
    }
  }
  std::int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      negative = text[i] == '-';
      ++i;
    }
    for (; i < text.size() && isDigit(text[i]); ++i) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  const std::int64_t magnitude =
      integerDigits > 0 ? integerDigits + exponent : exponent - leadingFractionZeros;
  return magnitude <= 0;
}

}  // namespace

std::optional<double> parseDecimal(std::string_view text) {
  // std::from_chars takes no "+" and would take "inf", "nan" and their
  // spellings; the sign is handled here and the first character after it
  // must start a decimal number.
  const bool negative = takeSign(text);
  if (text.empty() || !(isDigit(text.front()) || text.front() == '.')) return std::nullopt;
  double value = 0;
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(text.data(), last, value, std::chars_format::general);
  if (end != last) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    if (!isUnderflow(text)) return std::nullopt;
    value = 0;
  } else if (error != std::errc{}) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<std::int64_t> parseWholeDecimal(std::string_view text) {
  const bool negative = takeSign(text);
  if (text.empty() || !isDigit(text.front())) return std::nullopt;
  std::uint64_t magnitude = 0;
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(text.data(), last, magnitude);
  if (error != std::errc{} || end != last) return std::nullopt;
  constexpr std::uint64_t kLargest = std::numeric_limits<std::int64_t>::max();
  if (magnitude > kLargest + (negative ? 1 : 0)) return std::nullopt;
  if (!negative) return static_cast<std::int64_t>(magnitude);
  return magnitude == kLargest + 1 ? std::numeric_limits<std::int64_t>::min()
                                   : -static_cast<std::int64_t>(magnitude);
}

}  // namespace velm
