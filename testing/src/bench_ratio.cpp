/*
 * Runs the benchmarks through a RecordingReporter, then prints one line for each declared ratio of
 * two benchmark times. registerRatio fills a list shared by the whole program, and runBenchmarks
 * reads it once the runs are over, so a ratio registered after that is not printed.
 */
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

// The list is built on the first call, so registerRatio can be used from static initialisers in
// other source files, whatever order they run in.
std::vector<Ratio>& ratios() {
  static std::vector<Ratio> all;
  return all;
}

}  // namespace

void printRatio(std::string_view name, double value, Goal goal, std::string_view detail) {
  const std::string label(name);
  // The negated comparison also catches NaN, for which value < 0 would be false.
  if (!(value >= 0) || !std::isfinite(value)) {
    std::printf("ratio  %s: not measured\n", label.c_str());
    return;
  }
  std::string note(detail);
  bool met = true;
  char text[64];
  if (goal.kind != Goal::Kind::none) {
    const bool atMost = goal.kind == Goal::Kind::atMost;
    std::snprintf(text, sizeof text, "goal: at %s %gx", atMost ? "most" : "least", goal.value);
    note += (note.empty() ? "" : "; ") + std::string(text);
    // Equality meets either kind of goal: with "at most 1.5x", a value of 1.5 passes and 1.51 is
    // marked MISSED.
    met = atMost ? value <= goal.value : value >= goal.value;
  }
  if (!note.empty()) note = " (" + note + ")";
  std::printf("ratio  %s: %.3gx%s%s\n", label.c_str(), value, note.c_str(), met ? "" : "  MISSED");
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
    // seconds() gives -1 for a name without a recorded time; passing -1 on makes printRatio say
    // "not measured".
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
