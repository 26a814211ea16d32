/*
 * Checks how a movie's text tags become an instant and a map position. Each test runs one parser
 * over texts it must accept, then over texts that must give nothing, printing the text with a
 * failure.
 */
#include "movie_probe_p.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velm::video {
namespace {

TEST(MovieDate, ReadsTheTagForms) {
  // Asserted first, since an empty value here would equal an empty result below and hide a parser
  // that reads nothing.
  const auto expected = parseInternetDate("2024-05-01T10:00:12Z");
  ASSERT_TRUE(expected);
  for (const char* text : {"2024-05-01T10:00:12Z", "2024-05-01T10:00:12.000000Z", "2024-05-01T12:00:12+02:00",
                           "2024-05-01T12:00:12+0200", "2024-05-01T08:30:12-0130"}) {
    EXPECT_EQ(parseMovieDate(text), expected) << text;
  }
  for (const char* text : {"garbage", "", "99999-01-01T00:00:00Z", "2024-05-01", "2024-05-01 10:00:12Z",
                           "2024-05-01T10:00:12", "2024-05-01T10:00:12+2", "20240501+0200",
                           "2024-05-01T10:00:12Z trailing"}) {
    EXPECT_EQ(parseMovieDate(text), std::nullopt) << text;
  }
}

TEST(ISO6709, ReadsPointsAndRefusesMalformedTexts) {
  struct Case {
    const char* text;
    double latitude;
    double longitude;
  };
  // The digits before the point set the unit: 4808.226 is 48 + 8.226 / 60 = 48.1371, and 480813.56
  // is 48 + 8 / 60 + 13.56 / 3600, again 48.1371.
  for (const Case& c : {Case{"+48.1371+011.5754+520.000/", 48.1371, 11.5754},
                        Case{"+48.1371+011.5754/", 48.1371, 11.5754}, Case{"-33.8688+151.2093", -33.8688, 151.2093},
                        Case{"+4808.226+01134.524/", 48.137100, 11.575400},
                        Case{"+480813.56-0113431.44+12CRSWGS_84/", 48.137100, -11.575400},
                        Case{"+90-180/", 90, -180}}) {
    const auto point = parseISO6709(c.text);
    ASSERT_TRUE(point) << c.text;
    EXPECT_NEAR(point->latitude, c.latitude, 1e-6) << c.text;
    EXPECT_NEAR(point->longitude, c.longitude, 1e-6) << c.text;
  }
  // Among these, +11.5754 lacks the third degree digit of a longitude, and 4860.0 has 60 minutes,
  // one past the range.
  for (const char* text : {"", "/", "48.1371+011.5754/", "+48.1371/", "+48.1371+11.5754/", "+48.+011.5754/",
                           "+91.0+011.5754/", "+48.0+181.0/", "+4860.0+01100.0/", "+48.1371+011.5754+520/x",
                           "+48.1371+011.5754//", "+48.1371+011.5754 ", "+48.1371 +011.5754/", "garbage",
                           "+1+002/"}) {
    EXPECT_EQ(parseISO6709(text).has_value(), false) << text;
  }
}

}  // namespace
}  // namespace velm::video
