// Peak memory of importing the benchmarks' large generated track (200,000
// points, about 30 MB of GPX) from each kind of file: the GPX itself,
// gzip-compressed, and converted from FIT and TCX by gpsbabel; and of refusing
// a gzip bomb (10 GB of zeros in about 10 MB).
//
//   velm_recording_import_bench [BENCHMARK_OPTIONS]
//
// Each import runs in a fresh process (this program, started again with
// --measure-import FILE), so that its peak resident memory is the import's
// own. The converter's memory is its own process's and is shown apart
// (gpsbabel_MB). A converted file is kept in the package beside its GPX, so a
// format larger than GPX (TCX) adds its own size (file_MB) to the peak. Prints
// the table, then one line per kind of file:
//
//   ratio  peak memory importing .gpx.gz / GPX text: 1.62x (goal: at most 4x)

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "generated_gpx.h"
#include "velm/sources/recording_file_importer.h"
#include "velm/testing/bench_ratio.h"
#include "velm/testing/files.h"
#include "velm/testing/programs.h"
#include "velm/testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr double kGoal = 4;

// What one measuring process reports.
struct Measurement {
  double peakBytes = 0;       // this process's peak resident memory
  double converterBytes = 0;  // the converter's, when there was one
  double textBytes = 0;       // the GPX text the route was read from
};

// --measure-import FILE: imports FILE and prints "PEAK_KIB CONVERTER_KIB TEXT_BYTES".
int measureImport(const char* path) {
  const auto package = velm::VelmRecordingFileImporter().importFile(path);
  rusage self{};
  rusage children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  const std::size_t text = package && package->sourceGPX ? package->sourceGPX->size() : 0;
  std::printf("%ld %ld %zu\n", self.ru_maxrss, children.ru_maxrss, text);
  if (!package) std::fprintf(stderr, "%s\n", package.error().message.c_str());
  return 0;
}

// The measurement, or nothing when the measuring process failed; `refusal`
// receives the import's error message, if any.
std::optional<Measurement> measureInNewProcess(const fs::path& file, std::string& refusal) {
  const auto run = velm::testing::run({"/proc/self/exe", "--measure-import", file.string()});
  long peakKiB = 0, converterKiB = 0;
  unsigned long long text = 0;
  if (run.status != 0 || std::sscanf(run.out.c_str(), "%ld %ld %llu", &peakKiB, &converterKiB, &text) != 3) {
    return std::nullopt;
  }
  refusal = run.err;
  return Measurement{peakKiB * 1024.0, converterKiB * 1024.0, static_cast<double>(text)};
}

std::string gzipped(const std::string& text) {
  uLongf size = compressBound(static_cast<uLong>(text.size())) + 64;
  std::string out(size, '\0');
  z_stream stream{};
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// 10 GB of zeros: a member of 100 MB, a hundred times.
std::string gzipBomb() {
  const std::string member = gzipped(std::string(100'000'000, '\0'));
  std::string bomb;
  bomb.reserve(member.size() * 100);
  for (int i = 0; i < 100; ++i) bomb += member;
  return bomb;
}

struct Subject {
  std::string label;  // ".gpx.gz"
  fs::path file;
  bool refused = false;  // measured against the file's size, not the text's
};

std::map<std::string, Measurement>& measured() {
  static std::map<std::string, Measurement> all;
  return all;
}

void BM_Import(benchmark::State& state, const Subject& subject) {
  Measurement last;
  for (auto _ : state) {
    std::string refusal;
    const auto measurement = measureInNewProcess(subject.file, refusal);
    if (!measurement) {
      state.SkipWithError("the measuring process failed");
      return;
    }
    if (refusal.empty() == subject.refused) {
      state.SkipWithError(subject.refused ? "the bomb was not refused" : refusal.c_str());
      return;
    }
    last = *measurement;
  }
  if (subject.refused) last.textBytes = static_cast<double>(fs::file_size(subject.file));
  measured()[subject.label] = last;
  state.counters["peak_MB"] = last.peakBytes / 1e6;
  state.counters["text_MB"] = last.textBytes / 1e6;
  state.counters["file_MB"] = static_cast<double>(fs::file_size(subject.file)) / 1e6;
  if (last.converterBytes > 0) state.counters["gpsbabel_MB"] = last.converterBytes / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--measure-import") == 0) return measureImport(argv[2]);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  const velm::testing::TempFolder temp;
  std::vector<Subject> subjects;
  {
    const std::string text = velm::bench::makeGeneratedGPX(velm::bench::kLargeTrackPoints);
    const fs::path gpx = temp.path() / "Large Walk.gpx";
    velm::testing::writeFile(gpx, text);
    subjects.push_back({".gpx", gpx});
    velm::testing::writeFile(temp.path() / "Large Walk.gpx.gz", gzipped(text));
    subjects.push_back({".gpx.gz", temp.path() / "Large Walk.gpx.gz"});
    velm::testing::writeFile(temp.path() / "bomb.gpx.gz", gzipBomb());
  }
  if (const auto gpsbabel = velm::testing::findProgram("gpsbabel")) {
    for (const auto& [extension, format] : {std::pair{"fit", "garmin_fit"}, std::pair{"tcx", "gtrnctr"}}) {
      const fs::path file = temp.path() / (std::string("Large Walk.") + extension);
      const auto made = velm::testing::run({gpsbabel->string(), "-t", "-i", "gpx", "-f", subjects[0].file.string(),
                                            "-o", format, "-F", file.string()});
      if (made.status == 0) subjects.push_back({std::string(".") + extension, file});
    }
  } else {
    std::fprintf(stderr, "gpsbabel is not installed: FIT and TCX are not measured.\n");
  }
  subjects.push_back({"refusing the gzip bomb", temp.path() / "bomb.gpx.gz", true});

  for (const Subject& subject : subjects) {
    benchmark::RegisterBenchmark(("BM_Import/" + subject.label).c_str(), BM_Import, subject)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  velm::testing::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  for (const Subject& subject : subjects) {
    const auto found = measured().find(subject.label);
    if (found == measured().end() || found->second.textBytes <= 0) continue;
    const double ratio = found->second.peakBytes / found->second.textBytes;
    const std::string name = subject.refused ? subject.label + " / its file size"
                                             : "importing " + subject.label + " / GPX text";
    char detail[64];
    std::snprintf(detail, sizeof detail, "%.1f MB for %.1f MB", found->second.peakBytes / 1e6,
                  found->second.textBytes / 1e6);
    velm::bench::printRatio("peak memory " + name, ratio, kGoal, detail);
  }
  std::fflush(stdout);
  return 0;
}
