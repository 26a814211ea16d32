/*
 * Checks the two number parsers, one for decimal numbers and one for whole 64-bit numbers, with
 * tables of accepted and refused texts. Both must use up the entire text: a space, a stray sign or
 * a trailing letter is a refusal and not a partial result.
 */
#include "velm/package/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace velm {
namespace {

// Too small and too large are treated differently: 1e-400 becomes a zero that keeps its sign, but
// 1e400 is refused.
TEST(ParseDecimalTest, AcceptsDecimalNumbersOnly) {
  const struct {
    const char* text;
    double value;
  } accepted[] = {
      {"0", 0},       {"12", 12},         {"-12.5", -12.5}, {"+3", 3},        {".5", 0.5},
      {"5.", 5},      {"-.25", -0.25},    {"1e3", 1000},    {"2E-2", 0.02},   {"1e+2", 100},
      {"007", 7},     {"0.1", 0.1},       {"1e-400", 0},    {"-1e-400", -0.0},
      {"1.7976931348623157e308", 1.7976931348623157e308},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.text);
    const auto value = parseDecimal(c.text);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, c.value);
    // -0.0 == 0.0 holds, so the comparison above cannot tell them apart; the sign bit can.
    EXPECT_EQ(std::signbit(*value), std::signbit(c.value));
  }
  // The last text is the Arabic-Indic digit three in UTF-8, a digit in Unicode but not an ASCII
  // one.
  for (const char* text : {"", " 1", "1 ", "+", "-", ".", "e5", "1e", "1e+", "1.2.3", "--1", "+-1", "1,5",
                           "0x10", "inf", "-inf", "infinity", "nan", "NaN", "1e400", "-1e400", "12a",
                           "\xd9\xa3"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseDecimal(text));
  }
}

TEST(ParseWholeDecimalTest, AcceptsSignedDigitsInRange) {
  EXPECT_EQ(parseWholeDecimal("42"), 42);
  EXPECT_EQ(parseWholeDecimal("+42"), 42);
  EXPECT_EQ(parseWholeDecimal("-42"), -42);
  EXPECT_EQ(parseWholeDecimal("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  // The negative range reaches one further than the positive: 9223372036854775808 fits with a
  // minus sign and is refused without it.
  EXPECT_EQ(parseWholeDecimal("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  for (const char* text : {"", "+", "-", "1.0", "1e3", " 1", "1 ", "+-1", "-+1", "0x1", "9223372036854775808",
                           "-9223372036854775809", "99999999999999999999"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseWholeDecimal(text));
  }
}

}  // namespace
}  // namespace velm
