/*
 * Tells whether a byte string is valid UTF-8, skipping runs of ASCII quickly and letting utf8proc
 * decode the rest one character at a time.
 */
#include "velm/sources/text_encoding.h"

#include <cstdint>
#include <cstring>

#include <utf8proc.h>

namespace velm {

bool isValidUTF8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const utf8proc_uint8_t*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    // Eight ASCII bytes at a time: GPX files are mostly ASCII.
    while (i + 8 <= size) {
      std::uint64_t word;
      // Copying avoids a misaligned read at odd offsets.
      std::memcpy(&word, data + i, sizeof word);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= size) break;
    if (data[i] < 0x80) {
      ++i;
      continue;
    }
    utf8proc_int32_t codePoint;
    // Passing the remaining size gets a sequence cut off at the end refused.
    const utf8proc_ssize_t length =
        utf8proc_iterate(data + i, static_cast<utf8proc_ssize_t>(size - i), &codePoint);
    if (length <= 0 || codePoint < 0) return false;
    i += static_cast<std::size_t>(length);
  }
  return true;
}

}  // namespace velm
