#include "cpu_p.h"

#include <cpuid.h>

#include <atomic>

namespace velm::raster {

namespace {

// F16C from CPUID leaf 1 itself: clang's __builtin_cpu_supports does not
// know "f16c".
bool hasF16c() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_F16C) != 0;
}

CpuFeatures detected() {
  __builtin_cpu_init();
  CpuFeatures features;
  features.avx2 = __builtin_cpu_supports("avx2");
  features.f16c = hasF16c() && __builtin_cpu_supports("avx");
  return features;
}

// Found on first use, so that a frame drawn by another static initialiser
// sees it too.
const CpuFeatures& processor() {
  static const CpuFeatures features = detected();
  return features;
}

std::atomic<bool> overridden{false};
std::atomic<bool> overriddenAvx2{false};
std::atomic<bool> overriddenF16c{false};

}  // namespace

CpuFeatures cpuFeatures() {
  const CpuFeatures& real = processor();
  if (!overridden.load(std::memory_order_relaxed)) return real;
  return {overriddenAvx2.load(std::memory_order_relaxed) && real.avx2,
          overriddenF16c.load(std::memory_order_relaxed) && real.f16c};
}

void overrideCpuFeaturesForTesting(const CpuFeatures* features) {
  if (features != nullptr) {
    overriddenAvx2.store(features->avx2, std::memory_order_relaxed);
    overriddenF16c.store(features->f16c, std::memory_order_relaxed);
  }
  overridden.store(features != nullptr, std::memory_order_relaxed);
}

}  // namespace velm::raster
