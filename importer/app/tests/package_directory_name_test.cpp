#include "velm/app/package_directory_name.h"

#include <gtest/gtest.h>

namespace velm {
namespace {

TEST(PackageDirectoryName, KeepsRunsOfLettersMarksAndDigits) {
  struct Case {
    const char* title;
    const char* expected;
  };
  const Case cases[] = {
      {"Morning Walk: Park & Lake", "Morning-Walk-Park-Lake"},
      {"  ", "Velm-Walk"},
      {"", "Velm-Walk"},
      {"?!.,;-", "Velm-Walk"},
      {"Spaziergang \xC3\xBC" "ber B\xC3\xA4" "che", "Spaziergang-\xC3\xBC" "ber-B\xC3\xA4" "che"},
      {"Evening Walk", "Evening-Walk"},
      {"Walk-2024_05_01", "Walk-2024-05-01"},        // hyphen and underscore separate
      {"  Lake  Loop  ", "Lake-Loop"},                // empty pieces are dropped
      {"Cafe\xCC\x81 Run", "Cafe\xCC\x81-Run"},       // combining accent (Mn) stays
      {"Walk \xE2\x84\x96" "5", "Walk-5"},            // NUMERO SIGN is a symbol
      {"Lap \xE2\x85\xAB", "Lap-\xE2\x85\xAB"},       // ROMAN NUMERAL TWELVE (Nl)
      {"\xC2\xBD Loop", "\xC2\xBD-Loop"},             // VULGAR FRACTION ONE HALF (No)
      {"\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x80\x80\xE6\x95\xA3\xE6\xAD\xA9", "\xE6\x9D\xB1\xE4\xBA\xAC-\xE6\x95\xA3\xE6\xAD\xA9"},
      {"Sun \xE2\x98\x80 Walk", "Sun-Walk"},                // a symbol (So)
      {"A/B\\C", "A-B-C"},                            // path separators never survive
      {"..", "Velm-Walk"},
      {"A\xFF" "B", "A-B"},                           // a stray byte separates
  };
  for (const Case& c : cases) {
    EXPECT_EQ(packageDirectoryName(c.title), c.expected) << "title: " << c.title;
  }
}

TEST(PackageDirectoryName, ALongNameIsCutSoThatTheStagingFolderNameFits) {
  EXPECT_EQ(kMaximumPackageNameBytes, 233u);
  const std::string fits(233, 'a');
  EXPECT_EQ(packageDirectoryName(fits), fits);
  EXPECT_EQ(packageDirectoryName(fits + "b"), fits);
  // Never inside a character: "ü" is two bytes.
  std::string umlauts;
  for (int i = 0; i < 200; ++i) umlauts += "\xC3\xBC";
  EXPECT_EQ(packageDirectoryName(umlauts), umlauts.substr(0, 232));
  EXPECT_EQ(packageDirectoryName("a" + umlauts), "a" + umlauts.substr(0, 232));
  // A cut right after a separator drops it.
  EXPECT_EQ(packageDirectoryName(std::string(233, 'a') + " bc"), std::string(233, 'a'));
  EXPECT_EQ(packageDirectoryName(std::string(232, 'a') + " bc"), std::string(232, 'a'));
}

}  // namespace
}  // namespace velm
