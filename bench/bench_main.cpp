// main() for the benchmark programs: the usual console table, then one line
// per declared ratio.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <vector>

#include "bench_ratio.h"

namespace velm::bench {

namespace {

struct Ratio {
  std::string name;
  std::string numerator;
  std::string denominator;
  double goal;
};

std::vector<Ratio>& ratios() {
  static std::vector<Ratio> all;
  return all;
}

// Keeps the real time per iteration of each benchmark function while the
// console reporter prints as usual.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only for a terminal, as the library's own reporter does.
  RecordingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") medians_[name] = run.GetAdjustedRealTime() * unitSeconds(run);
      } else {
        iterations_[name].push_back(run.GetAdjustedRealTime() * unitSeconds(run));
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Seconds per iteration, or a negative value when the benchmark did not run.
  double seconds(const std::string& name) const {
    if (auto found = medians_.find(name); found != medians_.end()) return found->second;
    auto found = iterations_.find(name);
    if (found == iterations_.end() || found->second.empty()) return -1;
    double sum = 0;
    for (double value : found->second) sum += value;
    return sum / static_cast<double>(found->second.size());
  }

 private:
  static double unitSeconds(const Run& run) {
    switch (run.time_unit) {
      case benchmark::kNanosecond: return 1e-9;
      case benchmark::kMicrosecond: return 1e-6;
      case benchmark::kMillisecond: return 1e-3;
      case benchmark::kSecond: return 1;
    }
    return 1;
  }

  std::map<std::string, double> medians_;
  std::map<std::string, std::vector<double>> iterations_;
};

}  // namespace

int registerRatio(std::string name, std::string numerator, std::string denominator, double goal) {
  ratios().push_back({std::move(name), std::move(numerator), std::move(denominator), goal});
  return static_cast<int>(ratios().size());
}

}  // namespace velm::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  velm::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const auto& ratio : velm::bench::ratios()) {
    const double numerator = reporter.seconds(ratio.numerator);
    const double denominator = reporter.seconds(ratio.denominator);
    if (numerator < 0 || denominator <= 0) continue;
    const double value = numerator / denominator;
    std::printf("ratio  %s: %.2fx (goal: at most %gx)%s\n", ratio.name.c_str(), value, ratio.goal,
                value <= ratio.goal ? "" : "  MISSED");
  }
  std::fflush(stdout);
  return 0;
}
