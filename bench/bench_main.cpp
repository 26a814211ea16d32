// main() for the benchmark programs: the usual console table, then one line
// per declared ratio.

#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <vector>

#include "bench_ratio.h"
#include "velm/testing/bench_reporter.h"

namespace velm::bench {

namespace {

struct Ratio {
  std::string name;
  std::string numerator;
  std::string denominator;
  double goal;
};

// A function-local static, because VELM_BENCH_RATIO calls registerRatio while namespace-scope
// variables are still being initialised, in an order across source files that is not fixed. The
// vector is built by the first call, whichever that is.
std::vector<Ratio>& ratios() {
  static std::vector<Ratio> all;
  return all;
}


}  // namespace

// Returns the new count so that the macro has a value to initialise its constant with.
int registerRatio(std::string name, std::string numerator, std::string denominator, double goal) {
  ratios().push_back({std::move(name), std::move(numerator), std::move(denominator), goal});
  return static_cast<int>(ratios().size());
}

}  // namespace velm::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  velm::testing::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const auto& ratio : velm::bench::ratios()) {
    const double numerator = reporter.seconds(ratio.numerator);
    const double denominator = reporter.seconds(ratio.denominator);
    // A negative time on either side, or a zero denominator, prints no ratio line.
    if (numerator < 0 || denominator <= 0) continue;
    const double value = numerator / denominator;
    // The unrounded value is compared, so 2.004 against a goal of 2 prints 2.00x and MISSED. The
    // exit status stays 0.
    std::printf("ratio  %s: %.2fx (goal: at most %gx)%s\n", ratio.name.c_str(), value, ratio.goal,
                value <= ratio.goal ? "" : "  MISSED");
  }
  std::fflush(stdout);
  return 0;
}
