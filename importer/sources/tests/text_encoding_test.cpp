/*
 * Checks isValidUTF8 against accepted and rejected byte sequences, including the limits of the
 * encoding.
 */
#include "velm/sources/text_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velm {
namespace {

TEST(TextEncodingTest, UTF8Validity) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  // The explicit length 10 keeps the zero byte and what follows it, which a plain literal would
  // lose. Some bad bytes come after eight or more ASCII characters, so a check that stops early
  // would miss them.
  const std::vector<Case> cases = {
      {"", true},
      {"plain ASCII text that is longer than eight bytes", true},
      {std::string("nul\0inside", 10), true},
      {"\xef\xbb\xbf<gpx/>", true},                      // byte order mark
      {"Z\xc3\xbcrich \xe2\x86\x92 \xf0\x9f\x9a\xb6", true},  // 2, 3 and 4 bytes
      {"\xf4\x8f\xbf\xbf", true},                        // U+10FFFF
      {"abcdefgh\xff", false},
      {"\xc3", false},                                   // truncated at the end
      {"abcdefghijk\xe2\x86", false},
      {"\xc0\xaf", false},                               // overlong "/"
      {"\xe0\x80\xaf", false},
      {"\xed\xa0\x80", false},                           // surrogate U+D800
      {"\xf4\x90\x80\x80", false},                       // above U+10FFFF
      {"\x80 continuation first", false},
      {"Latin-1 Z\xfcrich", false},
  };
  for (const Case& c : cases) {
    // PrintToString escapes unprintable bytes, so a failing case stays readable.
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(isValidUTF8(c.bytes), c.valid);
  }
}

}  // namespace
}  // namespace velm
