// velm-overlay's performance figures, all measured in one run and printed as
// ratios:
//   1. sequence throughput at 1920 × 1080 with a map: all cores (up to 8)
//      against one core;
//   2. the share of a frame spent in the state step and the state blob's
//      JSON round trip;
//   3. frames per second of `velm-overlay render --output -` against ffmpeg's
//      own transparent colour source writing the same raw frames into the
//      same kind of pipe;
//   4. frames per second of `velm-overlay render --codec qtrle` into a .mov
//      against ffmpeg encoding the same frames, read as raw RGBA from a file,
//      with the same codec and arguments.
//
// Usage: velm_overlay_cli_bench [--frames N] [--jobs N]

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "test_packages.h"
#include "velm/fxplug/plugin.h"
#include "velm/overlay_cli/outputs.h"
#include "velm/overlay_cli/sequence.h"
#include "velm/overlay_cli/session.h"
#include "velm/testing/bench_ratio.h"
#include "velm/testing/programs.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace velm;
using namespace velm::overlay_cli;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Throws frames away: measures rendering alone.
class DiscardSink final : public FrameSink {
 public:
  Expected<void> write(std::int64_t, std::vector<std::uint8_t>&) override { return {}; }
  Expected<void> finish(bool) override { return {}; }
};

double sequenceFPS(const OverlaySession& session, std::int64_t frames, int jobs) {
  DiscardSink sink;
  SequenceRequest request;
  request.width = kWidth;
  request.height = kHeight;
  request.frameCount = frames;
  request.timeOfFrame = [](std::int64_t i) { return 5.0 + static_cast<double>(i) / 30.0; };
  request.jobs = jobs;
  const auto start = Clock::now();
  if (!renderSequence(session, request, sink)) {
    std::fprintf(stderr, "rendering failed\n");
    std::exit(1);
  }
  return static_cast<double>(frames) / secondsSince(start);
}

// Reads a command's stdout to the end through a pipe; frames per second of
// `frames` frames, or 0 when the command failed or gave too few bytes.
double pipeFPS(const std::string& commandLine, std::int64_t frames) {
  const auto start = Clock::now();
  std::FILE* pipe = ::popen(commandLine.c_str(), "r");
  if (!pipe) return 0;
  std::vector<char> buffer(1 << 20);
  std::size_t total = 0;
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe);
    if (n == 0) break;
    total += n;
  }
  const int status = ::pclose(pipe);
  const double seconds = secondsSince(start);
  const std::size_t expected = static_cast<std::size_t>(frames) * kWidth * kHeight * 4;
  if (status != 0 || total != expected) {
    std::fprintf(stderr, "%s: status %d, %zu of %zu bytes\n", commandLine.c_str(), status, total,
                 expected);
    return 0;
  }
  return static_cast<double>(frames) / seconds;
}

// Frames per second of a shell command line that makes `frames` frames, or 0
// when it fails.
double commandFPS(const std::string& commandLine, std::int64_t frames) {
  const auto start = Clock::now();
  const int status = std::system(commandLine.c_str());
  const double seconds = secondsSince(start);
  if (status != 0) {
    std::fprintf(stderr, "%s: status %d\n", commandLine.c_str(), status);
    return 0;
  }
  return static_cast<double>(frames) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t frames = 240;
  int jobs = std::min(8, workerCount(0));
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--frames") == 0) frames = std::atoll(argv[i + 1]);
    if (std::strcmp(argv[i], "--jobs") == 0) jobs = std::atoi(argv[i + 1]);
  }

  fxplug::testing::TempFolder folder;
  fxplug::testing::SamplePackageOptions options;
  options.title = "Bench Walk";
  options.pointCount = 1200;
  options.secondsBetweenPoints = 2;
  options.mapSize = std::pair{1280, 960};
  const auto package = fxplug::testing::writeSamplePackage(folder.path(), "Bench-Walk", options);
  OverlaySettings settings;
  settings.usesGPXTimestamps = true;
  auto session = OverlaySession::open(package, settings);
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().message.c_str());
    return 1;
  }
  std::printf("velm-overlay at %dx%d with a %dx%d map, %lld frames, %d cores\n", kWidth, kHeight,
              options.mapSize->first, options.mapSize->second, static_cast<long long>(frames),
              workerCount(0));

  // Warm the caches (package load, map decode, timed points) once.
  sequenceFPS(**session, 4, 1);

  // 1. Throughput, one core against `jobs` cores.
  const double oneCore = sequenceFPS(**session, frames / 4, 1);
  std::printf("\n1. throughput: %.1f fps on 1 core\n", oneCore);
  double speedUpPerCore = 1;
  for (int n = 2; n <= jobs; n = n * 2 > jobs && n < jobs ? jobs : n * 2) {
    const double fps = sequenceFPS(**session, frames, n);
    const double speedUp = fps / oneCore;
    std::printf("   %.1f fps on %d cores: speed-up %.2fx = %.2f x cores%s\n", fps, n, speedUp,
                speedUp / n, n == jobs ? " (goal >= 0.70 x cores)" : "");
    speedUpPerCore = speedUp / n;
  }

  // 2. The state step (parameters, cache lookup, plan, JSON encoding) and
  // decoding the blob, against the whole frame, on one thread.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight * 4);
  MemorySurface surface(pixels.data(), kWidth, kHeight, kWidth * 4, kSurfaceCodeRGBA);
  const int samples = static_cast<int>(std::max<std::int64_t>(frames / 4, 20));
  double stateSeconds = 0;
  double frameSeconds = 0;
  std::size_t blobBytes = 0;
  for (int i = 0; i < samples; ++i) {
    const double t = 5.0 + i / 30.0;
    auto start = Clock::now();
    auto blob = (*session)->frameState(t);
    auto decoded = fxplug::decodePluginState(*blob);
    stateSeconds += secondsSince(start);
    if (!decoded) return 1;
    blobBytes = blob->size();
    start = Clock::now();
    if (!(*session)->renderFrame(t, surface, ImageOrigin::topLeft, SurfaceAlpha::straight)) {
      return 1;
    }
    frameSeconds += secondsSince(start);
  }
  std::printf("\n2. state step + blob round trip: %.3f ms of %.3f ms per frame = %.1f %% "
              "(goal < 10 %%), blob %zu bytes\n",
              1000 * stateSeconds / samples, 1000 * frameSeconds / samples,
              100 * stateSeconds / frameSeconds, blobBytes);

  // 3. Raw frames into a pipe: velm-overlay against ffmpeg's colour source.
  const std::string n = std::to_string(frames);
  const std::string overlay = std::string("'") + VELM_OVERLAY_PROGRAM + "' render '" +
                              package.string() + "' --timing gpx --fps 30 --start 5 --frames " +
                              n + " --size 1920x1080 --output - 2>/dev/null";
  const std::string ffmpeg =
      "ffmpeg -hide_banner -loglevel error -f lavfi -i color=black@0:s=1920x1080,format=rgba "
      "-frames:v " + n + " -f rawvideo - 2>/dev/null";
  const double overlayFPS = pipeFPS(overlay, frames);
  const double ffmpegFPS = pipeFPS(ffmpeg, frames);
  std::printf("\n3. raw RGBA into a pipe: velm-overlay %.1f fps, ffmpeg color source %.1f fps, "
              "ratio %.2f\n",
              overlayFPS, ffmpegFPS, ffmpegFPS > 0 ? overlayFPS / ffmpegFPS : 0.0);

  // 4. Encoding QuickTime Animation: velm-overlay rendering and handing its
  // frames to ffmpeg, against ffmpeg alone encoding the same frames from a
  // file (read from the page cache once written), best of three runs each.
  using velm::testing::shellQuoted;
  const std::int64_t encoded = frames;
  const std::string rendering =
      shellQuoted(VELM_OVERLAY_PROGRAM) + " render " + shellQuoted(package.string()) +
      " --timing gpx --fps 30 --start 5 --frames " + std::to_string(encoded) + " --size 1920x1080";
  const auto raw = folder.path() / "frames.raw";
  const auto ours = folder.path() / "ours.mov";
  const auto theirs = folder.path() / "ffmpeg.mov";
  double ffmpegQtrleFPS = 0;
  double overlayQtrleFPS = 0;
  if (std::system(
          (rendering + " --output - >" + shellQuoted(raw.string()) + " 2>/dev/null").c_str()) ==
      0) {
    std::string encode;
    for (const std::string& a : ffmpegArguments(VideoCodec::qtrle, FrameSize{kWidth, kHeight},
                                                FrameRate{30, 1}, theirs, true)) {
      encode += shellQuoted(a) + " ";
    }
    // The best of a few runs each, taken in turns, so that a burst of load
    // on the machine counts against neither side.
    for (int run = 0; run < 3; ++run) {
      ffmpegQtrleFPS =
          std::max(ffmpegQtrleFPS, commandFPS(encode + "<" + shellQuoted(raw.string()), encoded));
      overlayQtrleFPS =
          std::max(overlayQtrleFPS, commandFPS(rendering + " --codec qtrle --output " +
                                                   shellQuoted(ours.string()) + " 2>/dev/null",
                                               encoded));
    }
  }
  std::filesystem::remove(raw);
  std::printf(
      "\n4. QuickTime Animation at 1920x1080, %lld frames: velm-overlay %.1f fps, ffmpeg "
      "from raw RGBA %.1f fps, ratio %.2f (goal >= 0.9)\n",
      static_cast<long long>(encoded), overlayQtrleFPS, ffmpegQtrleFPS,
      ffmpegQtrleFPS > 0 ? overlayQtrleFPS / ffmpegQtrleFPS : 0.0);

  // The summary lines scripts/bench collects.
  std::printf("\n");
  velm::bench::printRatio("speed-up on " + std::to_string(jobs) + " cores / cores", speedUpPerCore,
                          velm::bench::Goal::atLeast(0.7));
  velm::bench::printRatio("state step and blob round trip / frame", stateSeconds / frameSeconds, 0.1);
  velm::bench::printRatio("velm-overlay render --output - / ffmpeg colour source, fps",
                          ffmpegFPS > 0 ? overlayFPS / ffmpegFPS : -1, velm::bench::Goal::none());
  velm::bench::printRatio("velm-overlay render --codec qtrle / ffmpeg qtrle from raw RGBA, fps",
                          ffmpegQtrleFPS > 0 ? overlayQtrleFPS / ffmpegQtrleFPS : -1,
                          velm::bench::Goal::atLeast(0.9));
  return 0;
}
