/*
 * Converts dates held as 64-bit nanosecond counts to and from seconds in floating point, and to
 * and from text such as 2024-05-01T08:30:00Z. Writing splits a date into a day and the seconds
 * within it, then fills a fixed 20-character layout in UTC. Reading moves one position through the
 * text from field to field, checks the ranges once the whole text is consumed, and only then
 * combines the parts into nanoseconds. Text that does not fit the form or the range gives an empty
 * result rather than an error.
 */
#include "velm/package/date.h"

#include <cmath>
#include <cstdint>

#include "date_p.h"

namespace velm {

using namespace std::chrono;

double secondsBetween(Date from, Date to) {
  const std::int64_t a = from.time_since_epoch().count();
  const std::int64_t b = to.time_since_epoch().count();
  std::int64_t difference = 0;
  // Dates near the two ends of the range lie further apart than 64 bits of
  // nanoseconds reach.
  if (!__builtin_sub_overflow(b, a, &difference)) return static_cast<double>(difference) / 1e9;
  // Converting each side first cannot overflow, but it costs precision: doubles near 9.2e9 seconds
  // lie about two microseconds apart.
  return static_cast<double>(b) / 1e9 - static_cast<double>(a) / 1e9;
}

Date addingSeconds(Date date, double seconds) {
  // The cast truncates toward zero, so any part of a nanosecond is dropped.
  return date + duration_cast<nanoseconds>(duration<double>(seconds));
}

double secondsSinceEpoch(Date date) {
  return duration<double>(date.time_since_epoch()).count();
}

Date dateFromSecondsSinceEpoch(double seconds) {
  return Date(duration_cast<nanoseconds>(duration<double>(seconds)));
}

namespace {

// Holds only for values below 100; 7 becomes "07".
void twoDigits(char* out, unsigned value) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

// Fills out[0] to out[19] and adds no terminating null, so the caller must provide the room.
// Fractions of a second are not written.
void writeInternetDate(Date date, char* out) {
  // Rounding down, not toward zero, keeps dates before 1970 right: half a second before the epoch
  // becomes second -1, which is 23:59:59 on 1969-12-31.
  const auto secondsPart = floor<seconds>(date);
  const auto dayPart = floor<days>(secondsPart);
  const year_month_day ymd{dayPart};
  const auto secondsOfDay = static_cast<unsigned>((secondsPart - dayPart).count());
  // A Date holds the years 1677 to 2262, so the year has four digits.
  const auto y = static_cast<unsigned>(static_cast<int>(ymd.year()));
  twoDigits(out, y / 100);
  twoDigits(out + 2, y % 100);
  out[4] = '-';
  twoDigits(out + 5, static_cast<unsigned>(ymd.month()));
  out[7] = '-';
  twoDigits(out + 8, static_cast<unsigned>(ymd.day()));
  out[10] = 'T';
  twoDigits(out + 11, secondsOfDay / 3600);
  out[13] = ':';
  twoDigits(out + 14, secondsOfDay / 60 % 60);
  out[16] = ':';
  twoDigits(out + 17, secondsOfDay % 60);
  out[19] = 'Z';
}

std::string formatInternetDate(Date date) {
  std::string text(kInternetDateLength, '\0');
  writeInternetDate(date, text.data());
  return text;
}

namespace {

// Reads exactly `count` ASCII digits at `pos`.
bool digits(std::string_view text, std::size_t& pos, int count, int& value) {
  if (pos + static_cast<std::size_t>(count) > text.size()) return false;
  value = 0;
  for (int i = 0; i < count; ++i) {
    const char c = text[pos + static_cast<std::size_t>(i)];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // The position moves only on success, whereas `value` may already have changed when a later
  // character fails.
  pos += static_cast<std::size_t>(count);
  return true;
}

bool literal(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<Date> parseInternetDate(std::string_view text, DateFraction fraction) {
  std::size_t pos = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!digits(text, pos, 4, y) || !literal(text, pos, '-') || !digits(text, pos, 2, mo) ||
      !literal(text, pos, '-') || !digits(text, pos, 2, d) || !literal(text, pos, 'T') ||
      !digits(text, pos, 2, h) || !literal(text, pos, ':') || !digits(text, pos, 2, mi) ||
      !literal(text, pos, ':') || !digits(text, pos, 2, s)) {
    return std::nullopt;
  }
  nanoseconds fractionPart{0};
  if (pos < text.size() && text[pos] == '.') {
    if (fraction == DateFraction::refused) return std::nullopt;
    ++pos;
    const std::size_t start = pos;
    std::int64_t nanos = 0;
    int scale = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits after the ninth are consumed but dropped, so the fraction is cut off, not rounded.
      if (scale < 9) {
        nanos = nanos * 10 + (text[pos] - '0');
        ++scale;
      }
      ++pos;
    }
    if (pos == start) return std::nullopt;
    // Scales a short fraction up to nanoseconds: ".25" gives 25 after two digits, then 250000000.
    for (; scale < 9; ++scale) nanos *= 10;
    fractionPart = nanoseconds(nanos);
  }
  int offsetMinutes = 0;
  if (pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int oh = 0, om = 0;
    if (!digits(text, pos, 2, oh) || !literal(text, pos, ':') || !digits(text, pos, 2, om)) {
      return std::nullopt;
    }
    if (oh > 23 || om > 59) return std::nullopt;
    offsetMinutes = sign * (oh * 60 + om);
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // ok() refuses days the month lacks, such as 30 February. A leap second written as 60 is refused
  // too.
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  // The offset is subtracted because it says how far local time is ahead of UTC: 10:00 at +02:00
  // is 08:00Z.
  const sys_seconds utc = sys_days{ymd} + hours{h} + minutes{mi} + seconds{s} - minutes{offsetMinutes};
  // Date counts nanoseconds in 64 bits (the years 1677 to 2262); an instant
  // outside that range is unreadable rather than wrapped around.
  std::int64_t nanos = 0;
  // The fraction counts forward from the whole second even before 1970: 23:59:59.5 on 1969-12-31
  // is -1000000000 + 500000000 nanoseconds.
  if (__builtin_mul_overflow(static_cast<std::int64_t>(utc.time_since_epoch().count()),
                             std::int64_t{1'000'000'000}, &nanos) ||
      __builtin_add_overflow(nanos, static_cast<std::int64_t>(fractionPart.count()), &nanos)) {
    return std::nullopt;
  }
  return Date(nanoseconds(nanos));
}

}  // namespace velm
