// main() for the Google Benchmark programs: the usual console table, then one
// line per declared ratio.

#include "velm/testing/bench_ratio.h"

int main(int argc, char** argv) { return velm::bench::runBenchmarks(argc, argv); }
