#include "gpx_text_p.h"

#include <cstdint>

#include <utf8proc.h>

namespace velm::gpx {
namespace {

bool isBlankCodePoint(utf8proc_int32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85) return true;
  if (c < 0xA0) return false;
  const utf8proc_category_t category = utf8proc_category(c);
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
         category == UTF8PROC_CATEGORY_ZP;
}

bool isContinuationByte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::string_view trimmed(std::string_view text) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end) {
    utf8proc_int32_t c = bytes[begin];
    utf8proc_ssize_t length = 1;
    if (c >= 0x80) {
      length = utf8proc_iterate(bytes + begin, static_cast<utf8proc_ssize_t>(end - begin), &c);
      if (length <= 0) break;
    }
    if (!isBlankCodePoint(c)) break;
    begin += static_cast<std::size_t>(length);
  }
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && isContinuationByte(bytes[start])) --start;
    utf8proc_int32_t c = bytes[start];
    if (c >= 0x80) {
      const utf8proc_ssize_t length =
          utf8proc_iterate(bytes + start, static_cast<utf8proc_ssize_t>(end - start), &c);
      if (length <= 0 || static_cast<std::size_t>(length) != end - start) break;
    } else if (start != end - 1) {
      break;
    }
    if (!isBlankCodePoint(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::optional<Date> parseDate(std::string_view text) {
  if (auto date = parseInternetDate(text, DateFraction::refused)) return date;
  return parseInternetDate(text, DateFraction::allowed);
}

double secondsBetweenDates(Date from, Date to) {
  const std::int64_t a = from.time_since_epoch().count();
  const std::int64_t b = to.time_since_epoch().count();
  std::int64_t difference = 0;
  if (!__builtin_sub_overflow(b, a, &difference)) {
    return static_cast<double>(difference) / 1e9;
  }
  return static_cast<double>(b) / 1e9 - static_cast<double>(a) / 1e9;
}

}  // namespace velm::gpx
