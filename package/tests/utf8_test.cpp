/*
 * Checks that bytes which are not valid UTF-8 become U+FFFD, both when decoding to code points and
 * when preparing text for a terminal.
 */
#include "velm/package/utf8.h"

#include <gtest/gtest.h>

#include "velm/package/terminal_text.h"

namespace velm {
namespace {

// A bad sequence gives one replacement per byte, not one in total: the cut-off E2 82 gives two.
TEST(Utf8, CodePointsWithAReplacementForEveryBadByte) {
  struct Case {
    const char* text;
    std::u32string points;
  };
  const Case cases[] = {
      {"", U""},
      {"Walk \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"Walk \u00E9\u20AC\U0001F600"},
      {"a\xFF" "b", U"a\uFFFDb"},                  // not a lead byte
      {"\xC0\xAF", U"\uFFFD\uFFFD"},               // overlong "/"
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},     // a surrogate
      {"\xE2\x82", U"\uFFFD\uFFFD"},               // cut short
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(codePointsOf(c.text), c.points) << c.text;
}

// C2 9B is valid UTF-8 for one control character, so its two bytes give a single replacement.
TEST(TerminalText, ControlCharactersAndBadBytesBecomeReplacements) {
  EXPECT_EQ(withoutControlCharacters("A\x1b[2J\xC2\x9B\x7F\xFF\xC3\xA9"),
            "A\xEF\xBF\xBD[2J\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xC3\xA9");
}

}  // namespace
}  // namespace velm
