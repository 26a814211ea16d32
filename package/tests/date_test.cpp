/*
 * Checks how dates are turned into internet date text, read back from it and moved by seconds. The
 * expected values are built by utc() straight from calendar fields, so they do not depend on the
 * parser under test. The parsing cases run through one table that pairs a text with the rule for
 * fractions and the expected date, or with nullopt for a refusal.
 */
#include <gtest/gtest.h>

#include "velm/package/date.h"

namespace velm {
namespace {

using namespace std::chrono;

// Does not check the calendar fields, so pass a day that exists: a day past the month's end would
// run into the next month.
Date utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
  return Date(sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms});
}

TEST(InternetDate, FormatsUTCWithWholeSeconds) {
  EXPECT_EQ(formatInternetDate(utc(2024, 5, 1, 8, 30, 0)), "2024-05-01T08:30:00Z");
  // The fraction is dropped, never rounded up.
  EXPECT_EQ(formatInternetDate(utc(2024, 5, 1, 8, 30, 0, 999)), "2024-05-01T08:30:00Z");
  // Before 1970 the count is negative, here -400 ms. Cutting towards zero would give
  // 1970-01-01T00:00:00Z; the second has to be found by rounding down.
  EXPECT_EQ(formatInternetDate(utc(1969, 12, 31, 23, 59, 59, 600)), "1969-12-31T23:59:59Z");
}

TEST(InternetDate, ParsesTheStrictForms) {
  struct Case {
    const char* text;
    DateFraction fraction;
    std::optional<Date> expected;
  };
  // An offset is subtracted to reach UTC: 10:00 at +02:00 is 08:00, and 10:00 at -01:30 is 11:30.
  const Case cases[] = {
      {"2024-05-01T10:00:00Z", DateFraction::refused, utc(2024, 5, 1, 10, 0, 0)},
      {"2024-05-01T10:00:00+02:00", DateFraction::refused, utc(2024, 5, 1, 8, 0, 0)},
      {"2024-05-01T10:00:00-01:30", DateFraction::refused, utc(2024, 5, 1, 11, 30, 0)},
      {"2024-05-01T10:00:00.250+02:00", DateFraction::allowed, utc(2024, 5, 1, 8, 0, 0, 250)},
      {"2024-05-01T08:30:00.250Z", DateFraction::refused, std::nullopt},
      {"2024-05-01 10:00:00", DateFraction::allowed, std::nullopt},
      {"2024-05-01T10:00:00", DateFraction::allowed, std::nullopt},
      {"2024-05-01T10:00:00Z ", DateFraction::allowed, std::nullopt},
      {"2024-02-30T10:00:00Z", DateFraction::allowed, std::nullopt},
      {"2024-05-01T24:00:00Z", DateFraction::allowed, std::nullopt},
      {"2024-05-01T10:00:00.Z", DateFraction::allowed, std::nullopt},
      {"2024-05-01t10:00:00z", DateFraction::allowed, std::nullopt},
      {"", DateFraction::allowed, std::nullopt},
      // The ends of the range a Date holds; beyond them a date is unreadable.
      {"2262-04-11T23:47:16Z", DateFraction::refused, Date(seconds(9'223'372'036))},
      {"2262-04-11T23:47:16.854775807Z", DateFraction::allowed, Date::max()},
      {"2262-04-11T23:47:16.854775808Z", DateFraction::allowed, std::nullopt},
      {"2262-04-11T23:47:17Z", DateFraction::refused, std::nullopt},
      {"1677-09-21T00:12:44Z", DateFraction::refused, Date(seconds(-9'223'372'036))},
      {"1677-09-21T00:12:43Z", DateFraction::refused, std::nullopt},
      {"9999-12-31T23:59:59Z", DateFraction::refused, std::nullopt},
      {"0000-01-01T00:00:00+23:59", DateFraction::refused, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseInternetDate(c.text, c.fraction), c.expected) << c.text;
  }
}

TEST(InternetDate, SecondsArithmetic) {
  const Date start = utc(2024, 5, 1, 10, 0, 0);
  EXPECT_DOUBLE_EQ(secondsBetween(start, utc(2024, 5, 1, 10, 30, 0)), 1800);
  EXPECT_EQ(addingSeconds(start, 1.5), utc(2024, 5, 1, 10, 0, 1, 500));
  // Further apart than 64 bits of nanoseconds reach.
  EXPECT_DOUBLE_EQ(secondsBetween(Date::min(), Date::max()), 2 * 9'223'372'036.854775807);
}

}  // namespace
}  // namespace velm
