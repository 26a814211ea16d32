// Writes the benchmarks' large generated GPX file, for measurements outside a
// benchmark program (peak memory of the command line).
//
// Usage: velm-bench-make-gpx OUTPUT [POINTS]

#include <cstdio>
#include <cstdlib>
#include <string>

#include "generated_gpx.h"

int main(int argc, char** argv) {
  // The count is tested first, so argv[1] is read only when it exists. A call without arguments is
  // an error: usage on stderr and status 2.
  if (argc < 2 || argc > 3 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
    std::fprintf(argc < 2 ? stderr : stdout,
                 "Usage: velm-bench-make-gpx OUTPUT [POINTS]\n"
                 "Writes the benchmarks' generated GPX track (200000 points, about 30 MB, unless\n"
                 "POINTS says otherwise) to OUTPUT.\n");
    return argc < 2 ? 2 : 0;
  }
  std::size_t points = velm::bench::kLargeTrackPoints;
  if (argc == 3) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(argv[2], &end, 10);
    // strtoull leaves end at the first character it did not take, so "12k" stops at the k and is
    // refused. An empty argument also leaves end at the terminator, hence its own test.
    if (*argv[2] == '\0' || *end != '\0' || value == 0) {
      std::fprintf(stderr, "velm-bench-make-gpx: POINTS must be a positive number, not '%s'.\n", argv[2]);
      return 2;
    }
    points = static_cast<std::size_t>(value);
  }
  const std::string text = velm::bench::makeGeneratedGPX(points);
  std::FILE* file = std::fopen(argv[1], "wb");
  // The order matters: fclose runs once everything has been handed over, and its result counts
  // because buffered bytes may reach the disk, and fail, only then.
  if (!file || std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fclose(file) != 0) {
    std::fprintf(stderr, "velm-bench-make-gpx: could not write %s.\n", argv[1]);
    return 1;
  }
  return 0;
}
