#include "velm/package/text_limits.h"

namespace velm {

std::string_view utf8Prefix(std::string_view text, std::size_t maximumBytes) {
  if (text.size() <= maximumBytes) return text;
  std::size_t end = maximumBytes;
  // Back over continuation bytes (10xxxxxx) to the start of the character
  // that the cut would split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace velm
