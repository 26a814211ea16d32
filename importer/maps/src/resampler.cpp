/*
 * Computes filter weights for each axis and applies them in two passes, first along the rows and
 * then down the columns. Splitting the filter makes the cost per pixel grow with the sum of the
 * two tap counts, not their product. Both passes use the same integer arithmetic, which relies on
 * the weights of a target pixel summing to exactly kWeightOne.
 */
#include "resampler.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "parallel.h"

namespace velm::maps {

Taps makeTaps(int targetCount, double origin, double step) {
  Taps taps;
  double width = std::max(step, 1.0);
  // A box of this width touches at most ceil(width) + 1 source pixels; the remaining slot is
  // spare.
  taps.maximum = static_cast<int>(std::ceil(width)) + 2;
  taps.first.resize(targetCount);
  taps.count.resize(targetCount);
  taps.weights.assign(static_cast<std::size_t>(targetCount) * taps.maximum, 0);
  std::vector<long long> absoluteFirst(targetCount);
  taps.sourceBegin = std::numeric_limits<long long>::max();
  taps.sourceEnd = std::numeric_limits<long long>::min();
  for (int j = 0; j < targetCount; ++j) {
    // With origin 0 and step 2.5, the first box runs from 0 to 2.5 and covers three pixels by 1, 1
    // and 0.5. That gives weights 6554, 6554 and 3277, one too many in total, so the first becomes
    // 6553 below.
    double centre = origin + (j + 0.5) * step;
    double low = centre - width / 2;
    double high = centre + width / 2;
    long long k0 = static_cast<long long>(std::floor(low));
    long long k1 = static_cast<long long>(std::ceil(high));  // exclusive
    int n = 0;
    std::int32_t* w = &taps.weights[static_cast<std::size_t>(j) * taps.maximum];
    long long firstUsed = k0;
    for (long long k = k0; k < k1 && n < taps.maximum; ++k) {
      double overlap = std::min(high, static_cast<double>(k + 1)) - std::max(low, static_cast<double>(k));
      if (overlap <= 0) {
        // Keeps the first position in step with the first stored weight when leading pixels are
        // skipped.
        if (n == 0) firstUsed = k + 1;
        continue;
      }
      w[n++] = static_cast<std::int32_t>(std::lround(overlap / width * kWeightOne));
    }
    // Without an overlap the pixel under the centre gets the full weight, so the sum still holds.
    if (n == 0) {
      w[0] = kWeightOne;
      n = 1;
      firstUsed = static_cast<long long>(std::floor(centre));
    }
    // Exact sum: the rounding difference goes to the largest weight.
    std::int32_t sum = 0;
    int largest = 0;
    for (int t = 0; t < n; ++t) {
      sum += w[t];
      if (w[t] > w[largest]) largest = t;
    }
    // With an exact sum a flat colour passes unchanged: (255 * 16384 + 8192) >> 14 is 255.
    w[largest] += kWeightOne - sum;
    absoluteFirst[j] = firstUsed;
    taps.count[j] = n;
    taps.sourceBegin = std::min(taps.sourceBegin, firstUsed);
    taps.sourceEnd = std::max(taps.sourceEnd, firstUsed + n);
  }
  // Positions become relative in a second loop because the smallest one is known only after all
  // targets are done.
  for (int j = 0; j < targetCount; ++j) {
    taps.first[j] = static_cast<int>(absoluteFirst[j] - taps.sourceBegin);
  }
  return taps;
}

RgbaImage resample(RgbaImage mosaic, const Taps& columns, const Taps& rows, unsigned threads) {
  const int width = static_cast<int>(columns.first.size());
  const int height = static_cast<int>(rows.first.size());
  const int mosaicHeight = mosaic.height;
  // Horizontal pass into (width x mosaicHeight), then vertical into the image.
  RgbaImage across(width, mosaicHeight);
  parallelFor(mosaicHeight, threads, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      const std::uint8_t* from = mosaic.row(y);
      std::uint8_t* to = across.row(y);
      for (int j = 0; j < width; ++j) {
        const std::int32_t* w = &columns.weights[static_cast<std::size_t>(j) * columns.maximum];
        const std::uint8_t* p = from + static_cast<std::size_t>(columns.first[j]) * 4;
        // Starting at half a unit makes the final shift round to nearest instead of down.
        std::int32_t r = kWeightOne / 2, g = kWeightOne / 2, b = kWeightOne / 2;
        for (int t = 0; t < columns.count[j]; ++t, p += 4) {
          r += p[0] * w[t];
          g += p[1] * w[t];
          b += p[2] * w[t];
        }
        to[j * 4 + 0] = static_cast<std::uint8_t>(r >> kWeightBits);
        to[j * 4 + 1] = static_cast<std::uint8_t>(g >> kWeightBits);
        to[j * 4 + 2] = static_cast<std::uint8_t>(b >> kWeightBits);
        to[j * 4 + 3] = 255;
      }
    }
  });
  mosaic = RgbaImage();  // freed before the image is allocated
  RgbaImage image(width, height);
  parallelFor(height, threads, [&](int begin, int end) {
    // Allocated inside the body, so each part has its own sums and the threads share no written
    // memory.
    std::vector<std::int32_t> sums(static_cast<std::size_t>(width) * 3);
    for (int i = begin; i < end; ++i) {
      std::fill(sums.begin(), sums.end(), kWeightOne / 2);
      const std::int32_t* w = &rows.weights[static_cast<std::size_t>(i) * rows.maximum];
      // Whole rows are added up in turn, which reads memory in order instead of jumping down a
      // column for each pixel.
      for (int t = 0; t < rows.count[i]; ++t) {
        const std::uint8_t* p = across.row(rows.first[i] + t);
        std::int32_t weight = w[t];
        for (int j = 0; j < width; ++j) {
          sums[j * 3 + 0] += p[j * 4 + 0] * weight;
          sums[j * 3 + 1] += p[j * 4 + 1] * weight;
          sums[j * 3 + 2] += p[j * 4 + 2] * weight;
        }
      }
      std::uint8_t* to = image.row(i);
      for (int j = 0; j < width; ++j) {
        to[j * 4 + 0] = static_cast<std::uint8_t>(sums[j * 3 + 0] >> kWeightBits);
        to[j * 4 + 1] = static_cast<std::uint8_t>(sums[j * 3 + 1] >> kWeightBits);
        to[j * 4 + 2] = static_cast<std::uint8_t>(sums[j * 3 + 2] >> kWeightBits);
        to[j * 4 + 3] = 255;
      }
    }
  });
  return image;
}

}  // namespace velm::maps
