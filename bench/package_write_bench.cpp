// Writing the package of a large route against writing the same number of
// bytes to one plain file in the same folder.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "velm/testing/bench_ratio.h"
#include "generated_gpx.h"
#include "velm/package/writer.h"
#include "velm/sources/gpx_importer.h"
#include "velm/testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// A scratch folder that lives as long as the program.
const fs::path& scratchFolder() {
  static const velm::testing::TempFolder folder;
  return folder.path();
}

// Made once, by importing the generated GPX, so that the package written has the shape a real
// import gives it. Without it there is nothing to measure, hence the abort.
const velm::VelmRoutePackage& largePackage() {
  static const velm::VelmRoutePackage package = [] {
    auto imported = velm::VelmGPXRouteImporter().importPackage(
        velm::bench::makeGeneratedGPX(velm::bench::kLargeTrackPoints), "Large Walk.gpx");
    if (!imported) std::abort();
    return std::move(*imported);
  }();
  return package;
}

// Total size of the files of the written package.
std::uintmax_t packageBytes() {
  // Found by writing the package once and adding up the entries directly inside its folder. That
  // copy has its own name and is removed, so BM_WritePackage does not start with a package already
  // at its location.
  static const std::uintmax_t bytes = [] {
    const fs::path location = scratchFolder() / "Measure.velmroute";
    if (!velm::writeRoutePackage(location, largePackage())) std::abort();
    std::uintmax_t total = 0;
    for (const auto& entry : fs::directory_iterator(location)) total += entry.file_size();
    fs::remove_all(location);
    return total;
  }();
  return bytes;
}

// The package, the folder and the byte count are all obtained before the loop, so importing and
// measuring stay out of the time. From the second iteration on, the location already holds the
// previous iteration's package.
void BM_WritePackage(benchmark::State& state) {
  const velm::VelmRoutePackage& package = largePackage();
  const fs::path location = scratchFolder() / "Large-Walk.velmroute";
  const std::uintmax_t bytes = packageBytes();
  for (auto _ : state) {
    auto written = velm::writeRoutePackage(location, package);
    if (!written) {
      state.SkipWithError(written.error().message.c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WritePackage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WritePlainFile(benchmark::State& state) {
  // As long as the package's files together, so both sides of the ratio move the same number of
  // bytes.
  const std::string bytes(packageBytes(), 'x');
  const fs::path path = scratchFolder() / "plain.bin";
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
      // write() may take fewer bytes than offered, so the loop goes on from done until nothing is
      // left.
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      // Zero counts as failure too; otherwise a write that makes no progress would repeat forever.
      ok = n > 0;
      if (ok) done += static_cast<std::size_t>(n);
    }
    // A failed close can be the first report of a failed write, so it fails the iteration. A file
    // that never opened is not closed.
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    if (!ok) {
      state.SkipWithError("the plain file could not be written");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_WritePlainFile)->Unit(benchmark::kMillisecond)->UseRealTime();

VELM_BENCH_RATIO("write package / plain write of the same bytes", "BM_WritePackage", "BM_WritePlainFile", 3);

}  // namespace
