#pragma once
// Instants in time and their internet date-time (RFC 3339) text form.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velm {

// An instant with sub-second precision. Package files carry whole seconds only;
// the fraction is dropped when a date is written.
using Date = std::chrono::sys_time<std::chrono::nanoseconds>;

// Seconds from `from` to `to` as a double (negative when `to` is earlier).
double secondsBetween(Date from, Date to);
// `date` moved by a number of seconds (fractions kept to the nanosecond).
Date addingSeconds(Date date, double seconds);
// Seconds since 1970-01-01T00:00:00Z.
double secondsSinceEpoch(Date date);
Date dateFromSecondsSinceEpoch(double seconds);

// "2024-05-01T08:30:00Z": UTC, the letter Z, whole seconds (fraction dropped,
// rounding towards the past).
std::string formatInternetDate(Date date);

enum class DateFraction { refused, allowed };

// Strict RFC 3339 date-time: YYYY-MM-DDTHH:MM:SS, then "Z" or a signed
// "HH:MM" offset. With DateFraction::allowed a fraction after the seconds
// ("08:30:00.250Z") is accepted too; with DateFraction::refused a fraction
// makes the text unreadable. Anything else (trailing text, a blank instead of
// "T", no zone, out-of-range fields) gives nothing.
std::optional<Date> parseInternetDate(std::string_view text,
                                      DateFraction fraction = DateFraction::refused);

}  // namespace velm
