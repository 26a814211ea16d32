#pragma once
// The one table of texts that name an application of the reference platform,
// with the Linux counterpart every window and message shows instead. Code
// keeps the original texts and passes them through linuxWording(), so a text
// reads the same in the code as where it was specified, and the table stays
// the only place that knows the Linux names.
//
// Toolkit-free: the wrapper, the installation texts, the desktop app and the
// command line all use it.

#include <span>
#include <string>
#include <string_view>

namespace velm::installation {

struct WordingRule {
  std::string_view reference;  // the phrase as the reference platform says it
  std::string_view onLinux;     // what Linux users read instead
  // Begins with a capital letter at the start of a sentence ("frei0r" never
  // does: it is a name written in lower case).
  bool capitalAtSentenceStart = false;
};

// The rules, longest phrase first, so that "Motion or Final Cut Pro" wins over
// "Motion" and "Final Cut Pro". "Velm Walk Mac Importer", "iCloud" and "Photos"
// name this product and its sources and are not in it.
std::span<const WordingRule> linuxWordingRules();

// `text` with every phrase of the table replaced. A phrase counts only as a
// whole word (no ASCII letter or digit right before or after it); a
// replacement that starts a sentence (the start of `text`, or after ". ",
// "! ", "? ") begins with a capital letter when its rule says so, so "Final Cut Pro plugin is installed" gives
// "Video editor plugin is installed" and "The Final Cut Pro plugin
// installation" gives "The video editor plugin installation".
std::string linuxWording(std::string_view text);

}  // namespace velm::installation
