#pragma once
// Text conversions of the GPX reader: trimming and dates. Numbers are read
// with parseDecimal (velm/package/numbers.h).

#include <optional>
#include <string_view>

#include "velm/package/date.h"

namespace velm::gpx {

// `text` without leading and trailing white space and line breaks (Unicode
// separators, U+0009 to U+000D and U+0085). The text must be valid UTF-8.
std::string_view trimmed(std::string_view text);

// An internet date-time without a fraction of a second, else the same with
// one; nothing when neither form matches or the instant lies outside the years
// that Date can hold. Also read: a lower-case "t" or a blank in place of "T",
// a lower-case "z", and the offsets "+hhmm" and "+hh" (either sign).
std::optional<Date> parseDate(std::string_view text);

// Seconds from `from` to `to`, also for dates so far apart that their
// difference in nanoseconds does not fit 64 bits.
double secondsBetweenDates(Date from, Date to);

}  // namespace velm::gpx
