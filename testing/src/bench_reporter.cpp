/*
 * Prints the usual console table and also keeps each benchmark's real time in seconds for lookup
 * through seconds(). ReportRuns collects first and then passes all runs, failed ones included, to
 * the base class.
 */
#include "velm/testing/bench_reporter.h"

#include <unistd.h>

namespace velm::testing {

namespace {

double unitsPerSecond(benchmark::TimeUnit unit) {
  switch (unit) {
    case benchmark::kNanosecond: return 1e9;
    case benchmark::kMicrosecond: return 1e6;
    case benchmark::kMillisecond: return 1e3;
    case benchmark::kSecond: return 1;
  }
  return 1;
}

}  // namespace

RecordingReporter::RecordingReporter()
    : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

void RecordingReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    if (run.error_occurred) continue;
    const std::string& name = run.run_name.function_name;
    // The adjusted time is in the run's own unit: 250 with kMillisecond gives 250 / 1e3 = 0.25 s.
    const double seconds = run.GetAdjustedRealTime() / unitsPerSecond(run.time_unit);
    if (run.run_type == Run::RT_Aggregate) {
      if (run.aggregate_name == "median") medians_[name] = seconds;
    } else {
      sums_[name] += seconds;
      counts_[name] += 1;
    }
  }
  ConsoleReporter::ReportRuns(runs);
}

double RecordingReporter::seconds(const std::string& name) const {
  // A median exists when repetitions were aggregated and wins over the mean of the single runs.
  if (auto found = medians_.find(name); found != medians_.end()) return found->second;
  auto found = counts_.find(name);
  return found == counts_.end() ? -1 : sums_.at(name) / found->second;
}

}  // namespace velm::testing
