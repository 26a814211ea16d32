/*
 * Replaces control characters and malformed UTF-8 with U+FFFD in text bound for a terminal, which
 * could otherwise act on them; text for other streams is returned unchanged.
 */
#include "velm/package/terminal_text.h"

#include <unistd.h>

#include "velm/package/utf8.h"

namespace velm {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string withoutControlCharacters(std::string_view text) {
  std::string safe;
  safe.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = utf8SequenceLength(text);
    const auto first = static_cast<unsigned char>(text[0]);
    // Newline and tab are below 0x20 and are replaced too. U+0080 to U+009F take two bytes, C2 80
    // to C2 9F.
    const bool control = (length == 1 && (first < 0x20 || first == 0x7F)) ||
                         (length == 2 && first == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0);
    if (length == 0 || control) {
      safe += kReplacement;
      text.remove_prefix(length == 0 ? 1 : length);
    } else {
      safe += text.substr(0, length);
      text.remove_prefix(length);
    }
  }
  return safe;
}

std::string textForStream(std::FILE* stream, std::string_view text) {
  if (stream && ::isatty(::fileno(stream))) return withoutControlCharacters(text);
  return std::string(text);
}

}  // namespace velm
