// The four-channel half-float codecs of the 'RGhA' kernels: the F16C one
// must give the software one's bits for every pattern and every value in
// 0 ... 1 that matters for rounding, one pixel or four at a time.

#include "half_float_p.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "cpu_p.h"

namespace velm::raster {
namespace {

std::uint32_t bitsOf(float value) { return std::bit_cast<std::uint32_t>(value); }

// Encodes four values with `Halves` and returns the four patterns, or
// nothing when the four-pixel encoding disagrees: it gets the values in four
// pixels, rotated so that each value is in each lane once.
template <class Halves>
std::vector<std::uint16_t> encoded(Float4 values) {
  std::uint8_t pixel[8];
  Halves::encode(values, pixel);
  std::vector<std::uint16_t> halves(4);
  std::memcpy(halves.data(), pixel, 8);
  Float4 units[4];
  for (int p = 0; p < 4; ++p) {
    for (int k = 0; k < 4; ++k) units[p][k] = values[(k + p) % 4];
  }
  std::uint8_t pixels[32];
  Halves::encodeFour(units, pixels);
  for (int p = 0; p < 4; ++p) {
    for (int k = 0; k < 4; ++k) {
      std::uint16_t half;
      std::memcpy(&half, pixels + 8 * p + 2 * k, sizeof half);
      if (half != halves[static_cast<std::size_t>((k + p) % 4)]) return {};
    }
  }
  return halves;
}

class HalvesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!cpuFeatures().f16c) GTEST_SKIP() << "this processor has no F16C";
  }
};

TEST_F(HalvesTest, EveryPatternDecodesAlike) {
  for (std::uint32_t h = 0; h < 65536; h += 4) {
    std::uint16_t halves[4];
    for (std::uint32_t k = 0; k < 4; ++k) halves[k] = static_cast<std::uint16_t>(h + k);
    std::uint8_t pixel[8];
    std::memcpy(pixel, halves, 8);
    const Float4 hardware = F16CHalves::decode(pixel);
    const Float4 software = SoftwareHalves::decode(pixel);
    for (int k = 0; k < 4; ++k) {
      ASSERT_EQ(bitsOf(hardware[k]), bitsOf(software[k])) << h + k;
      ASSERT_EQ(bitsOf(software[k]), bitsOf(halfToFloat(halves[k]))) << h + k;
    }
  }
  // One odd pattern among ordinary ones takes the whole pixel to software.
  const std::uint16_t mixed[4] = {0x3C00, 0x7C00, 0x8001, 0x1234};
  std::uint8_t pixel[8];
  std::memcpy(pixel, mixed, 8);
  const Float4 hardware = F16CHalves::decode(pixel);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(bitsOf(hardware[k]), bitsOf(halfToFloat(mixed[k]))) << k;
}

// Every half in 0 ... 1, the midpoints between neighbours (ties go to the
// even one) and the floats just either side of each midpoint.
TEST_F(HalvesTest, RoundingBoundariesEncodeAlike) {
  for (std::uint16_t h = 0; h < 0x3C00; ++h) {
    const float low = halfToFloat(h);
    const float high = halfToFloat(static_cast<std::uint16_t>(h + 1));
    const float middle = static_cast<float>((static_cast<double>(low) + high) / 2);
    const Float4 values = {low, middle, std::nextafter(middle, 0.0f), std::nextafter(middle, 2.0f)};
    const std::uint16_t even = (h % 2 == 0) ? h : static_cast<std::uint16_t>(h + 1);
    const std::vector<std::uint16_t> expected = {h, even, h, static_cast<std::uint16_t>(h + 1)};
    ASSERT_EQ(encoded<SoftwareHalves>(values), expected) << h;
    ASSERT_EQ(encoded<F16CHalves>(values), expected) << h;
  }
  const Float4 ends = {0.0f, 1.0f, 0x1p-25f, std::nextafter(0x1p-25f, 1.0f)};
  EXPECT_EQ(encoded<F16CHalves>(ends), (std::vector<std::uint16_t>{0, 0x3C00, 0, 1}));
  EXPECT_EQ(encoded<SoftwareHalves>(ends), (std::vector<std::uint16_t>{0, 0x3C00, 0, 1}));
}

TEST_F(HalvesTest, RandomUnitValuesEncodeAlike) {
  std::mt19937 random(16);
  std::uniform_int_distribution<std::uint32_t> pattern(0, bitsOf(1.0f));
  for (int i = 0; i < 250000; ++i) {
    Float4 values;
    for (int k = 0; k < 4; ++k) values[k] = std::bit_cast<float>(pattern(random));
    ASSERT_EQ(encoded<F16CHalves>(values), encoded<SoftwareHalves>(values))
        << values[0] << " " << values[1] << " " << values[2] << " " << values[3];
  }
}

}  // namespace
}  // namespace velm::raster
