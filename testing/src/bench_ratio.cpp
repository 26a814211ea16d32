#include "velm/testing/bench_ratio.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace velm::bench {

namespace {

struct Ratio {
  std::string name;
  std::string numerator;
  std::string denominator;
  Goal goal;
};

std::vector<Ratio>& ratios() {
  static std::vector<Ratio> all;
  return all;
}

}  // namespace

void printRatio(std::string_view name, double value, Goal goal) {
  const std::string label(name);
  if (!(value >= 0) || !std::isfinite(value)) {
    std::printf("ratio  %s: not measured\n", label.c_str());
    return;
  }
  switch (goal.kind) {
    case Goal::Kind::none:
      std::printf("ratio  %s: %.3gx\n", label.c_str(), value);
      break;
    case Goal::Kind::atMost:
      std::printf("ratio  %s: %.3gx (goal: at most %gx)%s\n", label.c_str(), value, goal.value,
                  value <= goal.value ? "" : "  MISSED");
      break;
    case Goal::Kind::atLeast:
      std::printf("ratio  %s: %.3gx (goal: at least %gx)%s\n", label.c_str(), value, goal.value,
                  value >= goal.value ? "" : "  MISSED");
      break;
  }
}

int registerRatio(std::string name, std::string numerator, std::string denominator, Goal goal) {
  ratios().push_back({std::move(name), std::move(numerator), std::move(denominator), goal});
  return static_cast<int>(ratios().size());
}

void printRegisteredRatios(const testing::RecordingReporter& reporter) {
  std::fflush(stdout);
  for (const Ratio& ratio : ratios()) {
    const double numerator = reporter.seconds(ratio.numerator);
    const double denominator = reporter.seconds(ratio.denominator);
    printRatio(ratio.name, numerator >= 0 && denominator > 0 ? numerator / denominator : -1, ratio.goal);
  }
  std::fflush(stdout);
}

int runBenchmarks(int argc, char** argv, const std::function<void(const testing::RecordingReporter&)>& after) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  testing::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printRegisteredRatios(reporter);
  if (after) after(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace velm::bench
