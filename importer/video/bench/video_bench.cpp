// Pairing a movie file against a bare libavformat open.
//
// Two 1 GB movies are made with the ffmpeg program: one with its index (the
// "moov" box) after the media data, as cameras write it, and one with the
// index in front (+faststart). For each:
//
//   ratio  bytes read pairing 1 GB movie, index at end / 16 MB: 0.00x (goal: at most 1x)
//   ratio  pairing / open + find stream info, index at end: 0.40x (goal: at most 1.5x)
//
// Bytes read are the process's rchar (/proc/self/io) around one loading. The
// floor is avformat_open_input + avformat_find_stream_info on the same file,
// measured in the same run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "movie_files.h"
#include "velm/testing/bench_ratio.h"
#include "velm/testing/programs.h"
#include "velm/testing/temp_folder.h"
#include "velm/video/file_video_reference.h"

namespace {

namespace fs = std::filesystem;

constexpr double kByteGoal = 16.0 * 1024 * 1024;

struct Movies {
  velm::testing::TempFolder folder;
  fs::path indexAtEnd = folder.path() / "index-at-end.mov";
  fs::path faststart = folder.path() / "faststart.mov";
};

Movies* movies = nullptr;

// 170 uncompressed 1920x1080 frames: 1.06 GB of media data.
void makeMovies(const fs::path& ffmpeg) {
  movies = new Movies();
  velm::testing::MovieOptions options;
  options.size = "1920x1080";
  options.framesPerSecond = 30;
  options.seconds = 170.0 / 30;
  options.codec = "rawvideo";
  options.creationTime = "2024-05-01T10:00:12Z";
  options.outputOptions = {"-pix_fmt", "rgb24"};
  velm::testing::makeMovie(ffmpeg, movies->indexAtEnd, options);
  options.outputOptions.insert(options.outputOptions.end(), {"-movflags", "+faststart"});
  velm::testing::makeMovie(ffmpeg, movies->faststart, options);
}

std::optional<long long> bytesRead() {
  std::ifstream io("/proc/self/io");
  for (std::string key; io >> key;) {
    long long value = 0;
    io >> value;
    if (key == "rchar:") return value;
  }
  return std::nullopt;
}

void pair(benchmark::State& state, const fs::path& path) {
  const velm::FileVideoReferenceLoader loader;
  for (auto _ : state) {
    auto reference = loader.loadReference(path);
    if (!reference) state.SkipWithError(std::string(reference.error().message()).c_str());
    benchmark::DoNotOptimize(reference);
  }
}

void bareOpen(benchmark::State& state, const fs::path& path) {
  for (auto _ : state) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
      state.SkipWithError("avformat_open_input failed");
      break;
    }
    if (avformat_find_stream_info(format, nullptr) < 0) state.SkipWithError("avformat_find_stream_info failed");
    avformat_close_input(&format);
  }
}

void BM_PairIndexAtEnd(benchmark::State& state) { pair(state, movies->indexAtEnd); }
void BM_BareOpenIndexAtEnd(benchmark::State& state) { bareOpen(state, movies->indexAtEnd); }
void BM_PairFaststart(benchmark::State& state) { pair(state, movies->faststart); }
void BM_BareOpenFaststart(benchmark::State& state) { bareOpen(state, movies->faststart); }

BENCHMARK(BM_PairIndexAtEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareOpenIndexAtEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairFaststart)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareOpenFaststart)->Unit(benchmark::kMillisecond);

VELM_BENCH_RATIO("pairing / open + find stream info, index at end", "BM_PairIndexAtEnd", "BM_BareOpenIndexAtEnd",
                 1.5);
VELM_BENCH_RATIO("pairing / open + find stream info, faststart", "BM_PairFaststart", "BM_BareOpenFaststart", 1.5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const auto ffmpeg = velm::testing::findProgram("ffmpeg");
  if (!ffmpeg) {
    std::fprintf(stderr, "velm_video_bench: the ffmpeg program is needed to make the movies\n");
    return 1;
  }
  makeMovies(*ffmpeg);

  // Bytes first, with the type database already loaded by a first pairing.
  const velm::FileVideoReferenceLoader loader;
  struct Measured {
    const char* name;
    fs::path path;
    long long bytes = -1;
  };
  Measured measured[] = {{"index at end", movies->indexAtEnd}, {"faststart", movies->faststart}};
  (void)loader.loadReference(movies->faststart);
  for (Measured& m : measured) {
    const auto before = bytesRead();
    const bool loaded = loader.loadReference(m.path).has_value();
    const auto after = bytesRead();
    if (loaded && before && after) m.bytes = *after - *before;
    std::printf("pairing %s (%.0f MB): %lld bytes read\n", m.name,
                static_cast<double>(fs::file_size(m.path)) / 1e6, m.bytes);
  }

  velm::testing::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  for (const Measured& m : measured) {
    if (m.bytes >= 0) {
      velm::bench::printRatio(std::string("bytes read pairing 1 GB movie, ") + m.name + " / 16 MB",
                              static_cast<double>(m.bytes) / kByteGoal, 1);
    }
  }
  velm::bench::printRegisteredRatios(reporter);
  std::fflush(stdout);
  delete movies;
  return 0;
}
