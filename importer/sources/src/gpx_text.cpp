/*
 * Turns the raw text of GPX elements into trimmed views, dates and spans of seconds. Trimming
 * works inward from both ends and returns a view into the caller's text, so nothing is copied and
 * the result lives only as long as that text. A date is first read as it stands; only when the
 * strict reader refuses it is a rewritten copy made and read the same way. The functions share no
 * state and can be called in any order.
 */
#include "gpx_text_p.h"

#include <cstdint>
#include <string>

#include <utf8proc.h>

namespace velm::gpx {
namespace {

// Below U+00A0 the answer comes from the listed ranges alone, so ASCII text never needs the
// category lookup.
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
      // A malformed sequence ends the trimming and stays in the result; a length of zero or less
      // must not reach the addition below.
      if (length <= 0) break;
    }
    if (!isBlankCodePoint(c)) break;
    begin += static_cast<std::size_t>(length);
  }
  while (end > begin) {
    // Finds the lead byte by stepping back over at most three continuation bytes. For U+00A0,
    // stored as C2 A0, start moves from A0 to C2.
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

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool allDigits(std::string_view text) {
  for (const char c : text) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// The forms that loggers and exporters write besides the internet date-time,
// rewritten into it: a lower-case "t" or a blank for "T", a lower-case "z",
// and the basic offsets "+hhmm" and "+hh". Nothing when the text is none of
// these; the strict reader then decides about the result.
std::optional<std::string> withExtendedFormsRewritten(std::string_view text) {
  constexpr std::size_t kSeparator = 10;  // after YYYY-MM-DD
  constexpr std::size_t kZone = 19;       // after YYYY-MM-DDTHH:MM:SS
  // Besides refusing texts without a zone, this keeps the fixed positions used below within the
  // string.
  if (text.size() <= kZone) return std::nullopt;
  std::string rewritten(text);
  bool changed = false;
  if (rewritten[kSeparator] == 't' || rewritten[kSeparator] == ' ') {
    rewritten[kSeparator] = 'T';
    changed = true;
  }
  std::size_t zone = kZone;
  // Steps over a fraction of any length. In "2024-05-01 10:00:00.25+0200" zone moves from 19 to
  // 22, the place of the plus sign.
  if (rewritten[zone] == '.') {
    ++zone;
    while (zone < rewritten.size() && isDigit(rewritten[zone])) ++zone;
  }
  // This view points into rewritten, so it must not be used after the insert or append below,
  // which may move the characters.
  const std::string_view offset = std::string_view(rewritten).substr(zone);
  if (offset == "z") {
    rewritten[zone] = 'Z';
    changed = true;
  } else if (!offset.empty() && (offset[0] == '+' || offset[0] == '-') && allDigits(offset.substr(1))) {
    if (offset.size() == 5) {
      // The sign and two hour digits fill three places, so "+0200" becomes "+02:00".
      rewritten.insert(zone + 3, 1, ':');
      changed = true;
    } else if (offset.size() == 3) {
      rewritten += ":00";
      changed = true;
    }
  }
  if (!changed) return std::nullopt;
  return rewritten;
}

std::optional<Date> parseInternetDateWithOrWithoutFraction(std::string_view text) {
  if (auto date = parseInternetDate(text, DateFraction::refused)) return date;
  return parseInternetDate(text, DateFraction::allowed);
}

}  // namespace

std::optional<Date> parseDate(std::string_view text) {
  // The internet date-time first: the form nearly every file uses costs no copy.
  if (auto date = parseInternetDateWithOrWithoutFraction(text)) return date;
  const std::optional<std::string> rewritten = withExtendedFormsRewritten(text);
  if (!rewritten) return std::nullopt;
  return parseInternetDateWithOrWithoutFraction(*rewritten);
}

double secondsBetweenDates(Date from, Date to) {
  const std::int64_t a = from.time_since_epoch().count();
  const std::int64_t b = to.time_since_epoch().count();
  std::int64_t difference = 0;
  // Subtracting as integers keeps the nanoseconds exact until the division. On overflow each date
  // is converted by itself, which loses some precision.
  if (!__builtin_sub_overflow(b, a, &difference)) {
    return static_cast<double>(difference) / 1e9;
  }
  return static_cast<double>(b) / 1e9 - static_cast<double>(a) / 1e9;
}

}  // namespace velm::gpx
