/*
 * Checks the conversion of interface texts to their Linux wording from two sides. The first test
 * runs whole sentences through linuxWording and compares them with the exact expected text. The
 * second looks at the rule list itself and holds its order to one rule: no reference phrase may
 * occur inside the reference of a rule listed after it.
 */
#include "velm/installation/linux_wording.h"

#include <gtest/gtest.h>

namespace velm::installation {
namespace {

TEST(LinuxWording, NamesTheLinuxCounterparts) {
  struct Case {
    const char* reference;
    const char* onLinux;
  };
  // The same words can need different results: "Final Cut Pro plugin" becomes "Video editor
  // plugin", but "Final Cut Pro" alone becomes "Kdenlive or Shotcut". Rows with equal texts on
  // both sides must pass through unchanged.
  const Case cases[] = {
      {"Final Cut Pro plugin is installed", "Video editor plugin is installed"},
      {"Final Cut Pro plugin needs repair", "Video editor plugin needs repair"},
      {"Final Cut Pro Plugin", "Video Editor Plugin"},
      {"Final Cut Pro Plugin…", "Video Editor Plugin…"},
      {"FxPlug component is not installed", "frei0r component is not installed"},
      {"Signed FxPlug component installed", "Signed frei0r component installed"},
      {"FxPlug generator installed", "frei0r generator installed"},
      {"Final Cut Pro generator template is not installed", "Kdenlive generator template is not installed"},
      {"Open Motion or Final Cut Pro to use the Velm Walk generator.",
       "Open Kdenlive or Shotcut to use the Velm Walk generator."},
      {"The Final Cut Pro plugin installation is incomplete. Run the Velm Walk installer again.",
       "The video editor plugin installation is incomplete. Run the Velm Walk installer again."},
      {"The plugin wrapper launched. Quit and reopen Final Cut Pro or Motion before checking for the generator.",
       "The plugin wrapper launched. Quit and reopen Kdenlive or Shotcut before checking for the generator."},
      {"Run the Velm Walk Mac Tools installer again to repair only the Velm Walk-owned components, then "
       "reopen Final Cut Pro and Motion.",
       "Run the Velm Walk Mac Tools installer again to repair only the Velm Walk-owned components, then "
       "reopen Kdenlive or Shotcut."},
      {"Show in Finder", "Show in the file manager"},
      {"Finder shows it. Finder again", "The file manager shows it. The file manager again"},
      {"Use Final Cut Pro.", "Use Kdenlive or Shotcut."},
      // Whole words only; the product's own names stay.
      {"Motionless Finders", "Motionless Finders"},
      {"Velm Walk Mac Importer reads iCloud and Photos", "Velm Walk Mac Importer reads iCloud and Photos"},
      {"", ""},
  };
  // EXPECT_EQ carries on after a mismatch, so one run reports each failing row, identified by its
  // reference text.
  for (const Case& c : cases) EXPECT_EQ(linuxWording(c.reference), c.onLinux) << c.reference;
}

TEST(LinuxWording, LongerPhrasesComeFirst) {
  const auto rules = linuxWordingRules();
  for (std::size_t i = 0; i < rules.size(); ++i) {
    // Only later rules are searched. "Final Cut Pro" ahead of "Final Cut Pro plugin" is found at
    // position 0 and fails; the reverse order passes. Two equal references fail too.
    for (std::size_t j = i + 1; j < rules.size(); ++j) {
      EXPECT_EQ(rules[j].reference.find(rules[i].reference), std::string_view::npos)
          << rules[i].reference << " hides " << rules[j].reference;
    }
  }
}

}  // namespace
}  // namespace velm::installation
