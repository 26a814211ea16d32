/*
 * Tests the resampler in two stages: first the weight table that makeTaps builds for one axis,
 * then whole images resampled with one table for the columns and one for the rows. The image test
 * relies on what the table test checks, since the weights decide both the exact copy and the
 * averages.
 */
#include "resampler.h"

#include <gtest/gtest.h>

#include <random>

namespace velm::maps {
namespace {

TEST(Resampler, TapsCoverEachTargetPixelWithWeightsSummingToOne) {
  struct Case {
    int count;
    double origin, step;
  };
  // Steps above one shrink and 0.4 enlarges. The origin -7.5 starts before source pixel zero, so
  // first counts from sourceBegin, not from zero.
  const Case cases[] = {{8, 0, 1}, {8, 0.5, 1}, {5, 0, 2.5}, {9, 3.25, 0.4}, {4, -7.5, 3}, {3, 1000.125, 17.3}};
  for (const Case& c : cases) {
    const Taps taps = makeTaps(c.count, c.origin, c.step);
    ASSERT_EQ(taps.first.size(), static_cast<std::size_t>(c.count));
    for (int j = 0; j < c.count; ++j) {
      // Each pixel's weights start at a fixed stride of maximum; only the leading count[j] entries
      // belong to it.
      const std::int32_t* w = &taps.weights[static_cast<std::size_t>(j) * taps.maximum];
      std::int32_t sum = 0;
      for (int t = 0; t < taps.count[j]; ++t) {
        EXPECT_GT(w[t], 0) << c.origin << " " << c.step << " pixel " << j;
        sum += w[t];
      }
      EXPECT_EQ(sum, kWeightOne) << c.origin << " " << c.step << " pixel " << j;
      // The taps stay inside the source span the mosaic holds.
      EXPECT_GE(taps.first[j], 0);
      EXPECT_LE(taps.sourceBegin + taps.first[j] + taps.count[j], taps.sourceEnd);
    }
  }
}

TEST(Resampler, OneToOneCopiesAndTwoToOneAverages) {
  RgbaImage mosaic(6, 4);
  std::mt19937 random(7);
  for (auto& byte : mosaic.pixels) byte = static_cast<std::uint8_t>(random());

  const RgbaImage same = resample(mosaic, makeTaps(6, 0, 1), makeTaps(4, 0, 1), 2);
  ASSERT_EQ(same.width, 6);
  ASSERT_EQ(same.height, 4);
  for (std::size_t i = 0; i < same.pixels.size(); ++i) {
    // The random alpha is not carried over: output is opaque.
    EXPECT_EQ(same.pixels[i], i % 4 == 3 ? 255 : mosaic.pixels[i]) << i;
  }

  const RgbaImage half = resample(mosaic, makeTaps(3, 0, 2), makeTaps(2, 0, 2), 1);
  ASSERT_EQ(half.width, 3);
  ASSERT_EQ(half.height, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      for (int c = 0; c < 3; ++c) {
        auto at = [&](int sx, int sy) { return int{mosaic.row(sy)[sx * 4 + c]}; };
        // Target (1, 0) averages source columns 2 and 3 of rows 0 and 1.
        const int sum = at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1);
        // Two rounded passes: within one of the exact mean.
        EXPECT_NEAR(half.row(y)[x * 4 + c], sum / 4.0, 1.0) << x << "," << y << " channel " << c;
      }
      EXPECT_EQ(half.row(y)[x * 4 + 3], 255);
    }
  }
}

}  // namespace
}  // namespace velm::maps
