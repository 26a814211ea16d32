// Writes the benchmarks' store with one walk of 200,000 points to the path
// given, and prints the walk's id: the input of the import-recording memory
// measurement of scripts/bench.

#include <iostream>

#include "generated_store.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "Usage: velm-bench-make-store STORE.sqlite\n";
    return 2;
  }
  try {
    std::cout << velm::bench::writeLargeRecordingStore(argv[1]).string() << '\n';
  } catch (const std::exception& error) {
    std::cerr << "velm-bench-make-store: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
