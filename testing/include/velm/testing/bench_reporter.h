#pragma once
// The console table of Google Benchmark, recording the real time per
// iteration of each benchmark function so that a program can print ratios
// between them afterwards.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace velm::testing {

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, so that piped output has plain lines.
  RecordingReporter();

  void ReportRuns(const std::vector<Run>& runs) override;

  // Seconds per iteration of the function `name` (the part before any "/"):
  // the median when repetitions were asked for, else the mean; negative when
  // it did not run.
  double seconds(const std::string& name) const;

 private:
  std::map<std::string, double> medians_;
  std::map<std::string, double> sums_;
  std::map<std::string, int> counts_;
};

}  // namespace velm::testing
