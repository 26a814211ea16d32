#pragma once
// Ratios that benchmark programs print after their figures, one line each:
//
//   ratio  import GPX / expat floor: 1.62x (goal: at most 2x)
//
// followed by "  MISSED" when the goal is not met. scripts/bench collects the
// lines beginning with "ratio".
//
// A Google Benchmark program declares its ratios between benchmark functions
// with VELM_BENCH_RATIO at namespace scope and links velm::bench_main (which
// provides main(); velm_bench() does both). Benchmarks are named by their
// function name (the part before any "/"); the time compared is the real time
// per iteration (the median when repetitions are asked for). A program that
// measures by itself prints its ratios with printRatio().

#include <functional>
#include <string>
#include <string_view>

#include "velm/testing/bench_reporter.h"

namespace velm::bench {

// What a ratio should be: at most or at least a value, or nothing (a ratio
// printed for information).
struct Goal {
  enum class Kind { none, atMost, atLeast };
  Kind kind = Kind::none;
  double value = 0;

  Goal() = default;
  Goal(double atMostValue) : kind(Kind::atMost), value(atMostValue) {}  // NOLINT: a plain number is "at most"
  static Goal atLeast(double value) {
    Goal goal;
    goal.kind = Kind::atLeast;
    goal.value = value;
    return goal;
  }
  static Goal none() { return Goal(); }
};

// Prints the ratio line; a negative or not finite value reads "not measured".
// A `detail` (what was measured) goes into the parentheses before the goal:
//   ratio  peak memory: 1.62x (1.2 MB for 0.8 MB; goal: at most 4x)
void printRatio(std::string_view name, double value, Goal goal, std::string_view detail = {});

// Declares a ratio between two benchmark functions (see VELM_BENCH_RATIO).
int registerRatio(std::string name, std::string numerator, std::string denominator, Goal goal);

// Prints every declared ratio from the times `reporter` recorded.
void printRegisteredRatios(const testing::RecordingReporter& reporter);

// Runs the benchmarks named on the command line through a recording
// reporter, prints the declared ratios, then calls `after` (for figures of
// the program's own). The main() of velm::bench_main.
int runBenchmarks(int argc, char** argv,
                  const std::function<void(const testing::RecordingReporter&)>& after = {});

}  // namespace velm::bench

#define VELM_BENCH_RATIO_CONCAT_INNER(a, b) a##b
#define VELM_BENCH_RATIO_CONCAT(a, b) VELM_BENCH_RATIO_CONCAT_INNER(a, b)
#define VELM_BENCH_RATIO(name, numerator, denominator, goal)                                   \
  [[maybe_unused]] static const int VELM_BENCH_RATIO_CONCAT(velm_bench_ratio_, __LINE__) = \
      ::velm::bench::registerRatio(name, numerator, denominator, goal)
