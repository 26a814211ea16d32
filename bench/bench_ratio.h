#pragma once
// Ratios between benchmarks of one program, printed after the usual table:
//
//   ratio  import GPX / expat floor: 1.62x (goal: at most 2x)
//
// followed by "  MISSED" when the goal is not met.
//
// A benchmark program links velm_bench_main (which provides main()) and
// declares its ratios with VELM_BENCH_RATIO at namespace scope. Benchmarks are
// named by their function name (the part before any "/"); the time compared is
// the real time per iteration (the median when repetitions are asked for).

#include <string>

namespace velm::bench {

int registerRatio(std::string name, std::string numerator, std::string denominator, double goal);

}  // namespace velm::bench

#define VELM_BENCH_RATIO_CONCAT_INNER(a, b) a##b
#define VELM_BENCH_RATIO_CONCAT(a, b) VELM_BENCH_RATIO_CONCAT_INNER(a, b)
#define VELM_BENCH_RATIO(name, numerator, denominator, goal)                       \
  [[maybe_unused]] static const int VELM_BENCH_RATIO_CONCAT(velm_bench_ratio_, __LINE__) = \
      ::velm::bench::registerRatio(name, numerator, denominator, goal)
