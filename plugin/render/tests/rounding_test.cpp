// The fast path's own rounding must agree with std::round (halves away from
// zero) everywhere it is used: coverage alphas, map samples, composited bytes.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "rounding_p.h"

namespace velm::raster {
namespace {

TEST(RoundNonNegativeTest, MatchesStdRound) {
  const double table[] = {0.0,
                          0.49999999999999994,
                          0.5,
                          std::nextafter(0.5, 1.0),
                          1.4999999999999998,
                          1.5,
                          2.5,
                          254.49999999999997,
                          254.5,
                          255.0,
                          4503599627370495.5 / 4096,
                          2147483647.0};
  for (const double v : table) {
    EXPECT_EQ(roundNonNegative(v), static_cast<int>(std::round(v))) << v;
  }
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> wide(0, 300);
  for (int i = 0; i < 200000; ++i) {
    const double v = wide(random);
    // Values next to halves are where a cheap rounding goes wrong.
    const double half = std::floor(v) + 0.5;
    for (const double probe : {v, half, std::nextafter(half, 0.0), std::nextafter(half, 400.0)}) {
      ASSERT_EQ(roundNonNegative(probe), static_cast<int>(std::round(probe))) << probe;
    }
  }
}

}  // namespace
}  // namespace velm::raster
