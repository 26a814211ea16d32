#pragma once
// The instruction sets the kernels may use, found once at run time. The
// build never assumes any beyond x86-64's SSE2, and every kernel gives the
// same bytes whichever set it runs on.

namespace velm::raster {

struct CpuFeatures {
  bool avx2 = false;  // 4 doubles per coverage step instead of 2
  bool f16c = false;  // hardware half-float conversion

  bool operator==(const CpuFeatures&) const = default;
};

// What this processor offers, or what a test made it pretend.
CpuFeatures cpuFeatures();

// Makes cpuFeatures() answer `features` (limited to what the processor
// really has) until it is called again with nothing; for tests, which
// compare the kernels with each other. Not to be called while frames are
// drawn.
void overrideCpuFeaturesForTesting(const CpuFeatures* features);

}  // namespace velm::raster
