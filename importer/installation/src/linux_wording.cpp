/*
 * Replaces phrases in one pass from left to right, copying the bytes between them unchanged. At
 * each position that can begin a word, linuxWording() tries kRules in order, takes the first
 * whole-word match and goes on after the phrase. Replacements are not scanned again, so the output
 * of one rule cannot trigger another.
 */
#include "velm/installation/linux_wording.h"

#include <array>

namespace velm::installation {

namespace {

constexpr std::string_view kEditors = "Kdenlive or Shotcut";

// The first match wins, so a phrase must stand before any shorter one that begins it. With "Final
// Cut Pro" first, "Final Cut Pro or Motion" would become "Kdenlive or Shotcut or Kdenlive or
// Shotcut".
constexpr std::array kRules = {
    // The editor to use, however the two reference editors are named together.
    WordingRule{"Final Cut Pro generator template", "Kdenlive generator template"},
    WordingRule{"Final Cut Pro and Motion", kEditors},
    WordingRule{"Motion or Final Cut Pro", kEditors},
    WordingRule{"Final Cut Pro or Motion", kEditors},
    WordingRule{"Motion generator template", "Kdenlive generator template"},
    // The window and menu item, and the headers.
    WordingRule{"Final Cut Pro Plugin", "Video Editor Plugin"},
    WordingRule{"Final Cut Pro plugin", "video editor plugin", true},
    WordingRule{"FxPlug component", "frei0r component"},
    WordingRule{"FxPlug generator", "frei0r generator"},
    WordingRule{"Final Cut Pro", kEditors},
    WordingRule{"Motion", kEditors},
    WordingRule{"Finder", "the file manager", true},
};

// Bytes of multi-byte UTF-8 characters are not word characters, so a phrase may touch an ellipsis
// or a curly quote.
bool isWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool startsSentence(std::string_view written) {
  if (written.empty()) return true;
  if (written.size() < 2 || written.back() != ' ') return false;
  const char end = written[written.size() - 2];
  return end == '.' || end == '!' || end == '?';
}

}  // namespace

std::span<const WordingRule> linuxWordingRules() { return kRules; }

std::string linuxWording(std::string_view text) {
  std::string result;
  result.reserve(text.size() + 16);
  std::size_t i = 0;
  while (i < text.size()) {
    const WordingRule* matched = nullptr;
    if (i == 0 || !isWordCharacter(text[i - 1])) {
      for (const WordingRule& rule : kRules) {
        const std::size_t end = i + rule.reference.size();
        if (text.substr(i).starts_with(rule.reference) &&
            (end == text.size() || !isWordCharacter(text[end]))) {
          matched = &rule;
          break;
        }
      }
    }
    if (!matched) {
      result += text[i++];
      continue;
    }
    // Tested on the output so far, before the replacement is added: after "Done. " Finder becomes
    // "The file manager", after "in " it becomes "the file manager".
    const bool capital = matched->capitalAtSentenceStart && startsSentence(result);
    const std::size_t at = result.size();
    result += matched->onLinux;
    if (capital && result[at] >= 'a' && result[at] <= 'z') result[at] = static_cast<char>(result[at] - 'a' + 'A');
    i += matched->reference.size();
  }
  return result;
}

}  // namespace velm::installation
