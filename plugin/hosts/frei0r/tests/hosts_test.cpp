// The module in the real hosts: ffmpeg's frei0r_src and melt render frames of
// a test package, and every frame must equal the generator's own frame
// through the memory host at the time that host passes.
//
// What the hosts pass (checked here through the pixels):
//   ffmpeg: parameters once, by position, "|"-separated, bools y/n; time in
//           integer milliseconds, frame n at round(n × 1000 / rate).
//   melt:   parameters by name before every frame; time in seconds,
//           (position − in) / fps; with real_time=-N one instance per worker
//           thread, frames out of order.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "test_support.h"
#include "velm/frei0r/binding.h"
#include "velm/fxplug/selection.h"
#include "velm/testing/png.h"

namespace velm::frei0r {
namespace {

using namespace testing;

const std::filesystem::path kModuleFolder = std::filesystem::path(VELM_FREI0R_MODULE).parent_path();

// The environment of a host program: where it finds the module, and the
// sanitizer runtime when the module is built with one.
std::map<std::string, std::string> hostEnvironment(
    std::map<std::string, std::string> environment = {}) {
  environment["FREI0R_PATH"] = kModuleFolder.string();
#ifdef VELM_SANITIZER_RUNTIME
  environment["LD_PRELOAD"] = VELM_SANITIZER_RUNTIME;
  environment["ASAN_OPTIONS"] = "detect_leaks=0";
  environment["UBSAN_OPTIONS"] = "halt_on_error=1:print_stacktrace=1";
#endif
  return environment;
}

class HostsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder();
    singleMap_ = writeTestPackage(folder_->path(), "Single", MapKind::single);
    segmented_ = writeTestPackage(folder_->path(), "Segments", MapKind::segmented);
  }
  static void TearDownTestSuite() { delete folder_; }

  static TempFolder* folder_;
  static std::filesystem::path singleMap_, segmented_;
};
TempFolder* HostsTest::folder_ = nullptr;
std::filesystem::path HostsTest::singleMap_, HostsTest::segmented_;

// ffmpeg's frame time: n × 1000 / rate milliseconds, rounded to nearest.
long long ffmpegMilliseconds(long long n, long long rate) { return (2 * n * 1000 + rate) / (2 * rate); }

#ifdef VELM_OVERLAY_PROGRAM
Frame decodePNG(const std::string& png) { return velm::testing::decodePng(png).rgba; }

// The same frame from `velm-overlay frame` (its PNG is straight alpha).
Frame commandLineFrame(const OverlaySettings& s, const std::filesystem::path& package,
                       double seconds, int width, int height,
                       const std::filesystem::path& folder) {
  static const char* const kPositions[] = {"top-left", "top-right", "bottom-left",
                                           "bottom-right", "center"};
  static const char* const kSizes[] = {"small", "medium", "large"};
  static const char* const kCorners[] = {"square", "rounded", "very-rounded"};
  static const char* const kOpacities[] = {"50", "75", "90", "100"};
  auto number = [](double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return std::string(text);
  };
  const auto output = folder / "cli-frame.png";
  std::vector<std::string> argv = {VELM_OVERLAY_PROGRAM, "frame", package.string(),
                                   "--time", number(seconds),
                                   "--size", std::to_string(width) + "x" + std::to_string(height),
                                   "--timing", s.gpxTimestamps ? "gpx" : "clip",
                                   "--offset", number(s.timingOffset),
                                   "--clip-start", number(s.clipStart),
                                   "--map-appearance", s.darkMap ? "dark" : "light",
                                   "--map-position", kPositions[s.mapPosition],
                                   "--map-size", kSizes[s.mapSize],
                                   "--map-corners", kCorners[s.mapCorners],
                                   "--map-opacity", kOpacities[s.mapOpacity],
                                   "--output", output.string()};
  if (s.clipDuration > 0) {
    argv.push_back("--clip-duration");
    argv.push_back(number(s.clipDuration));
  }
  if (!s.showsCurrentPosition) argv.push_back("--no-current-position");
  if (!s.showsMarkers) argv.push_back("--no-markers");
  if (!s.showsMap) argv.push_back("--no-map");
  const RunResult result = run(argv);
  if (result.status != 0) {
    ADD_FAILURE() << "velm-overlay frame failed: " << result.err;
    return {};
  }
  return decodePNG(readFile(output));
}
#endif

// Checks host frames against the reference (and, when built, the command-line
// host given the package itself) at the given host times in seconds.
void expectFrames(const std::vector<Frame>& frames, const std::vector<double>& seconds,
                  const OverlaySettings& settings,
                  [[maybe_unused]] const std::filesystem::path& package, int width, int height,
                  [[maybe_unused]] const std::filesystem::path& folder) {
  ASSERT_EQ(frames.size(), seconds.size());
  int visible = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Frame expected = referenceFrame(settings, seconds[i], width, height);
    visible += hasVisiblePixels(expected) ? 1 : 0;
    EXPECT_TRUE(frames[i] == expected)
        << "frame " << i << " at " << seconds[i]
        << " s: " << firstDifference(frames[i], expected, width);
#ifdef VELM_OVERLAY_PROGRAM
    if (i % 4 == 0) {
      const Frame cli = commandLineFrame(settings, package, seconds[i], width, height, folder);
      EXPECT_TRUE(cli == expected) << "velm-overlay frame " << i << " at " << seconds[i]
                                   << " s: " << firstDifference(cli, expected, width);
    }
#endif
  }
  EXPECT_EQ(visible, static_cast<int>(frames.size()));
}

// Values become one token of frei0r_src's option text only without these.
bool plainFilterText(const std::string& text) {
  return text.find_first_of(":,|'\\[];=") == std::string::npos;
}

TEST_F(HostsTest, FfmpegFrei0rSourceGivesTheGeneratorsFrames) {
  VELM_REQUIRE_PROGRAM(ffmpeg, "ffmpeg");
  struct Case {
    const char* what;
    OverlaySettings settings;
    int rate;
    int frames;
  };
  OverlaySettings gpx;
  gpx.selection = singleMap_.string();
  gpx.gpxTimestamps = true;
  gpx.timingOffset = 100.25;
  OverlaySettings stretched;
  stretched.selection = segmented_.string();
  stretched.clipDuration = 2.5;
  stretched.clipStart = 0.25;
  stretched.darkMap = true;
  stretched.mapPosition = 4;
  stretched.mapSize = 0;
  stretched.mapCorners = 0;
  stretched.mapOpacity = 3;
  stretched.showsMarkers = false;
  const Case cases[] = {
      {"GPX timing at 30 fps (milliseconds rounded)", gpx, 30, 6},
      {"clip duration over two segments", stretched, 4, 12},
  };
  constexpr int kWidth = 192, kHeight = 112;  // ffmpeg 5.1 pads rows of other widths
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto texts = frei0rTexts(c.settings, "0.001", "y", "n");
    std::string params;
    for (const auto& text : texts) {
      ASSERT_TRUE(plainFilterText(text)) << text;
      params += (params.empty() ? "" : "|") + text;
    }
    const auto output = folder_->path() / "ffmpeg.rgba";
    const std::string source = "frei0r_src=size=" + std::to_string(kWidth) + "x" +
                               std::to_string(kHeight) + ":framerate=" + std::to_string(c.rate) +
                               ":filter_name=velm_route_overlay:filter_params=" + params;
    const RunResult result =
        run({ffmpeg.string(), "-hide_banner", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
             // One encoder thread: ffmpeg's own frame threads race as far as a
             // thread sanitizer loaded into it can tell, and the module is
             // called from one thread either way.
             source, "-frames:v", std::to_string(c.frames), "-threads", "1", "-f", "rawvideo",
             "-pix_fmt", "rgba",
             "-y", output.string()},
            {.environment = hostEnvironment()});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto frames = splitFrames(readFile(output), kWidth, kHeight);
    std::vector<double> seconds;
    for (int n = 0; n < c.frames; ++n) {
      seconds.push_back(static_cast<double>(ffmpegMilliseconds(n, c.rate)) * 0.001);
    }
    expectFrames(frames, seconds, c.settings, c.settings.selection, kWidth, kHeight, folder_->path());
  }
}

struct MeltRun {
  RunResult result;
  std::vector<Frame> frames;
};

const std::vector<std::string> kRawConsumer = {"f=rawvideo", "vcodec=rawvideo", "pix_fmt=rgba",
                                               "an=1"};

// Runs melt rendering `frames` frames of `width` × `height` RGBA into
// `output`. On a busy machine melt now and then exits with status 0 before
// its consumer has written all the frames (or any), whatever it renders; such
// a run is repeated, a few times at most, so the frames compared are the ones
// melt was asked for.
RunResult runMeltToFile(const std::vector<std::string>& argv, const velm::testing::RunOptions& options,
                        const std::filesystem::path& output, int frames, int width, int height) {
  const auto bytes = static_cast<std::uintmax_t>(frames) * width * height * 4;
  RunResult result;
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::error_code error;
    std::filesystem::remove(output, error);
    result = run(argv, options);
    if (result.status != 0) break;
    if (std::filesystem::file_size(output, error) == bytes && !error) break;
  }
  return result;
}

// The overlay as a source (`underColor` empty), or as the filter on a colour
// clip of `underColor` (RRGGBBAA); `withOverlay` false renders that clip alone.
struct MeltSource {
  std::string underColor;
  bool withOverlay = true;
};

MeltRun runMelt(const std::filesystem::path& melt, const std::filesystem::path& folder,
                const OverlaySettings& settings, int width, int height, int in, int out,
                int realTime, const std::string& consumer = "avformat",
                const MeltSource& source = {}) {
  const auto profile = folder / "profile";
  {
    std::ofstream file(profile);
    file << "description=velm test\nframe_rate_num=25\nframe_rate_den=1\nwidth=" << width
         << "\nheight=" << height
         << "\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\n"
            "display_aspect_num="
         << width << "\ndisplay_aspect_den=" << height << "\ncolorspace=709\n";
  }
  static const char* const kNames[] = {
      "Saved Route Package Selection", "Host Time Unit", "Route Timing", "Timing Offset",
      "Clip Start", "Clip Duration", "Show Current Position", "Show Start and End Markers",
      "Map Background", "Map Appearance", "Map Position", "Map Size", "Map Corners",
      "Map Opacity"};
  const auto texts = frei0rTexts(settings, "1", "1", "0");
  const auto output = folder / "melt.rgba";
  std::vector<std::string> argv = {melt.string(), "-quiet", "-profile", profile.string()};
  const auto addParameters = [&] {
    for (std::size_t i = 0; i < texts.size(); ++i) argv.push_back(std::string(kNames[i]) + "=" + texts[i]);
  };
  if (source.underColor.empty()) {
    argv.push_back("frei0r.velm_route_overlay");
    addParameters();
    argv.insert(argv.end(), {"in=" + std::to_string(in), "out=" + std::to_string(out)});
  } else {
    argv.insert(argv.end(), {"color:0x" + source.underColor, "in=" + std::to_string(in),
                             "out=" + std::to_string(out)});
    if (source.withOverlay) {
      argv.push_back("-filter");
      argv.push_back("frei0r.velm_route_overlay_filter");
      addParameters();
    }
  }
  argv.insert(argv.end(), {"-consumer",
                           consumer + ":" + (consumer == "xml" ? folder / "project.mlt" : output).string(),
                           "real_time=" + std::to_string(realTime)});
  if (consumer == "avformat") argv.insert(argv.end(), kRawConsumer.begin(), kRawConsumer.end());
  MeltRun runResult;
  if (consumer == "avformat") {
    runResult.result = runMeltToFile(argv, {.environment = hostEnvironment()}, output,
                                     out - in + 1, width, height);
  } else {
    runResult.result = run(argv, {.environment = hostEnvironment()});
  }
  runResult.frames = splitFrames(readFile(output), width, height);
  return runResult;
}

// With frame threads (real_time below -1) melt now and then hands its
// consumer a wrong frame on a busy machine, for a bare colour clip as well
// (a frame of zeros). Such a run is repeated, a few times at most; a fault of
// the module's shows in every run, and the last run's frames are checked.
MeltRun rerunUnlessFramesAre(const std::vector<Frame>& expected, const std::function<MeltRun()>& render) {
  MeltRun melted = render();
  for (int attempt = 1; attempt < 3 && melted.result.status == 0 && melted.frames != expected; ++attempt) {
    melted = render();
  }
  return melted;
}

TEST_F(HostsTest, MeltGivesTheGeneratorsFrames) {
  VELM_REQUIRE_PROGRAM(melt, "melt");
  struct Case {
    const char* what;
    OverlaySettings settings;
    int in;
    int out;
    int realTime;
  };
  OverlaySettings gpx;
  gpx.selection = singleMap_.string();
  gpx.gpxTimestamps = true;
  gpx.timingOffset = 30;
  gpx.mapPosition = 0;
  gpx.mapSize = 2;
  gpx.mapOpacity = 1;
  OverlaySettings stretched;
  stretched.selection = segmented_.string();
  stretched.clipDuration = 1.92;  // 48 frames at 25 fps: the whole route
  stretched.darkMap = true;
  stretched.mapCorners = 2;
  const Case cases[] = {
      {"GPX timing from an in point, one thread", gpx, 20, 27, -1},
      {"clip duration, four threads", stretched, 0, 47, -4},
  };
  constexpr int kWidth = 200, kHeight = 120;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> seconds;
    std::vector<Frame> expected;
    for (int position = 0; position <= c.out - c.in; ++position) {
      seconds.push_back(position / 25.0);
      expected.push_back(referenceFrame(c.settings, seconds.back(), kWidth, kHeight));
    }
    const MeltRun melted = rerunUnlessFramesAre(expected, [&] {
      return runMelt(melt, folder_->path(), c.settings, kWidth, kHeight, c.in, c.out, c.realTime);
    });
    ASSERT_EQ(melted.result.status, 0) << melted.result.err;
    expectFrames(melted.frames, seconds, c.settings, c.settings.selection, kWidth, kHeight,
                 folder_->path());
  }
}

// A project saved by MLT keeps the Base64 selection text, which is not
// path-like (MLT rewrites values under the project's folder as relative
// paths, and loading does not turn them back), so the saved project renders
// the same frames. MLT reads "=" in a string as keyframe syntax, so the text
// goes without its padding.
TEST_F(HostsTest, MeltProjectKeepsTheSelectionText) {
  VELM_REQUIRE_PROGRAM(melt, "melt");
  auto padded = fxplug::makeSelectionText(segmented_);
  ASSERT_TRUE(padded) << padded.error().message;
#ifdef VELM_OVERLAY_PROGRAM
  // The text a user gets from the command-line host.
  const RunResult printed = run({VELM_OVERLAY_PROGRAM, "selection", segmented_.string()});
  ASSERT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(printed.out, *padded + "\n");
#endif
  std::string text = *padded;
  while (!text.empty() && text.back() == '=') text.pop_back();
  OverlaySettings settings;
  settings.selection = text;
  settings.clipDuration = 0.4;
  OverlaySettings reference = settings;
  reference.selection = *padded;
  constexpr int kWidth = 160, kHeight = 96;
  const MeltRun saved =
      runMelt(melt, folder_->path(), settings, kWidth, kHeight, 0, 9, -1, "xml");
  ASSERT_EQ(saved.result.status, 0) << saved.result.err;
  const auto project = folder_->path() / "project.mlt";
  EXPECT_NE(readFile(project).find("\">" + text + "</"), std::string::npos);

  const auto output = folder_->path() / "reloaded.rgba";
  std::vector<std::string> argv = {melt.string(), "-quiet", project.string(), "-consumer",
                                   "avformat:" + output.string(), "real_time=-1"};
  argv.insert(argv.end(), kRawConsumer.begin(), kRawConsumer.end());
  const RunResult result =
      runMeltToFile(argv, {.environment = hostEnvironment()}, output, 10, kWidth, kHeight);
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<double> seconds;
  for (int position = 0; position < 10; ++position) seconds.push_back(position / 25.0);
  expectFrames(splitFrames(readFile(output), kWidth, kHeight), seconds, reference, segmented_,
               kWidth, kHeight, folder_->path());
}

// The filter module lays the generator's frame over the incoming video:
// every host frame equals the reference composited over the host's frame
// without the filter.
Frame overlaid(const Frame& overlay, const Frame& under) {
  if (overlay.size() != under.size()) return {};
  Frame result(under.size());
  compositeOver(reinterpret_cast<const std::uint32_t*>(overlay.data()),
                reinterpret_cast<const std::uint32_t*>(under.data()),
                reinterpret_cast<std::uint32_t*>(result.data()), under.size() / 4);
  return result;
}

void expectOverlaidFrames(const std::vector<Frame>& frames, const std::vector<Frame>& under,
                          const std::vector<double>& seconds, const OverlaySettings& settings,
                          int width, int height) {
  ASSERT_EQ(frames.size(), seconds.size());
  ASSERT_EQ(under.size(), seconds.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Frame overlay = referenceFrame(settings, seconds[i], width, height);
    EXPECT_TRUE(hasVisiblePixels(overlay));
    const Frame expected = overlaid(overlay, under[i]);
    EXPECT_NE(expected, under[i]) << "frame " << i << " shows no overlay";
    EXPECT_TRUE(frames[i] == expected)
        << "frame " << i << " at " << seconds[i]
        << " s: " << firstDifference(frames[i], expected, width);
  }
}

TEST(CompositeOver, MixesStraightAlphaSourceOver) {
  struct Case {
    std::array<std::uint8_t, 4> source, under, expected;
  };
  const Case cases[] = {
      {{10, 20, 30, 0}, {200, 100, 50, 255}, {200, 100, 50, 255}},   // transparent overlay
      {{10, 20, 30, 255}, {200, 100, 50, 255}, {10, 20, 30, 255}},   // opaque overlay
      {{255, 0, 0, 128}, {0, 0, 255, 255}, {128, 0, 127, 255}},      // half over opaque
      {{255, 0, 0, 128}, {0, 0, 255, 0}, {255, 0, 0, 128}},          // over nothing
      {{255, 255, 255, 128}, {0, 0, 0, 128}, {170, 170, 170, 192}},  // half over half
      {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::uint32_t source, under, out;
    std::memcpy(&source, c.source.data(), 4);
    std::memcpy(&under, c.under.data(), 4);
    compositeOver(&source, &under, &out, 1);
    std::array<std::uint8_t, 4> result;
    std::memcpy(result.data(), &out, 4);
    EXPECT_EQ(result, c.expected) << int(c.source[3]) << " over " << int(c.under[3]);
    compositeOver(&source, &under, &under, 1);  // in place
    EXPECT_EQ(under, out);
  }
}

// Given only the package and the time unit, the filter follows the GPX
// timestamps from the package's video offset.
TEST_F(HostsTest, FfmpegFrei0rFilterLaysTheFramesOverTheVideo) {
  VELM_REQUIRE_PROGRAM(ffmpeg, "ffmpeg");
  OverlaySettings settings;
  settings.selection = singleMap_.string();
  settings.gpxTimestamps = true;
  constexpr int kWidth = 192, kHeight = 112, kRate = 30, kFrames = 5;
  ASSERT_TRUE(plainFilterText(settings.selection));
  const std::string params = settings.selection + "|0.001";
  auto render = [&](const std::string& filters, const std::filesystem::path& output) {
    const RunResult result =
        run({ffmpeg.string(), "-hide_banner", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
             "testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                 ":rate=" + std::to_string(kRate),
             "-vf", filters, "-frames:v", std::to_string(kFrames), "-threads", "1", "-f",
             "rawvideo", "-pix_fmt", "rgba", "-y", output.string()},
            {.environment = hostEnvironment()});
    EXPECT_EQ(result.status, 0) << result.err;
    return splitFrames(readFile(output), kWidth, kHeight);
  };
  const auto under = render("format=rgba", folder_->path() / "ffmpeg-under.rgba");
  const auto frames = render("format=rgba,frei0r=velm_route_overlay_filter:" + params,
                             folder_->path() / "ffmpeg-filter.rgba");
  // The frei0r filter passes pts × time base × 1000, not rounded.
  std::vector<double> seconds;
  for (int n = 0; n < kFrames; ++n) seconds.push_back(n * (1.0 / kRate) * 1000 * 0.001);
  expectOverlaidFrames(frames, under, seconds, settings, kWidth, kHeight);
}

// MLT gives a filter the time from the start of the clip it filters (its in
// point on the timeline), with one instance per worker thread.
TEST_F(HostsTest, MeltFilterLaysTheFramesOverTheClip) {
  VELM_REQUIRE_PROGRAM(melt, "melt");
  OverlaySettings clip;
  clip.selection = segmented_.string();
  clip.clipDuration = 1.2;
  clip.mapCorners = 0;
  OverlaySettings gpx;
  gpx.selection = singleMap_.string();
  gpx.gpxTimestamps = true;
  gpx.darkMap = true;
  struct Case {
    const char* what;
    OverlaySettings settings;
    int in, out, realTime;
  };
  const Case cases[] = {
      {"clip duration, four threads", clip, 0, 29, -4},
      {"GPX timing from an in point, one thread", gpx, 40, 45, -1},
  };
  constexpr int kWidth = 200, kHeight = 120;
  const std::string color = "3070a0ff";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MeltRun under = runMelt(melt, folder_->path(), c.settings, kWidth, kHeight, c.in, c.out,
                                  -1, "avformat", {color, false});
    ASSERT_EQ(under.result.status, 0) << under.result.err;
    std::vector<double> seconds;
    std::vector<Frame> expected;
    for (int position = 0; position <= c.out - c.in; ++position) {
      seconds.push_back(position / 25.0);
      if (static_cast<std::size_t>(position) < under.frames.size()) {
        expected.push_back(overlaid(referenceFrame(c.settings, seconds.back(), kWidth, kHeight),
                                    under.frames[static_cast<std::size_t>(position)]));
      }
    }
    const MeltRun melted = rerunUnlessFramesAre(expected, [&] {
      return runMelt(melt, folder_->path(), c.settings, kWidth, kHeight, c.in, c.out, c.realTime,
                     "avformat", {color, true});
    });
    ASSERT_EQ(melted.result.status, 0) << melted.result.err;
    expectOverlaidFrames(melted.frames, under.frames, seconds, c.settings, kWidth, kHeight);
  }
}

// On a transparent colour clip (in Kdenlive, a color clip with alpha 0) the
// filter draws exactly the source's frames: an overlay clip of its own that,
// unlike a Kdenlive generator clip, keeps its package path in the project.
TEST_F(HostsTest, MeltFilterOnATransparentClipDrawsTheSourcesFrames) {
  VELM_REQUIRE_PROGRAM(melt, "melt");
  OverlaySettings settings;
  settings.selection = segmented_.string();
  settings.clipDuration = 0.6;
  settings.mapPosition = 2;
  constexpr int kWidth = 160, kHeight = 96, kFrames = 15;
  const MeltRun melted = runMelt(melt, folder_->path(), settings, kWidth, kHeight, 0, kFrames - 1,
                                 -1, "avformat", {"00000000", true});
  ASSERT_EQ(melted.result.status, 0) << melted.result.err;
  std::vector<double> seconds;
  for (int position = 0; position < kFrames; ++position) seconds.push_back(position / 25.0);
  expectFrames(melted.frames, seconds, settings, settings.selection, kWidth, kHeight,
               folder_->path());
}

// A package file that is not a regular file (a named pipe without a writer,
// a device) holds neither host: melt and ffmpeg go on at once and draw what
// they draw for a package whose route points are missing, the notice.
TEST_F(HostsTest, PackageFilesThatAreNotRegularFilesDoNotHoldTheHosts) {
  VELM_REQUIRE_PROGRAM(melt, "melt");
  VELM_REQUIRE_PROGRAM(ffmpeg, "ffmpeg");
  constexpr int kWidth = 192, kHeight = 112, kFrames = 3;
  const auto render = [&](const std::filesystem::path& package, const std::string& name) {
    const auto folder = folder_->path() / name;
    std::filesystem::create_directories(folder);
    OverlaySettings settings;
    settings.selection = package.string();
    settings.clipDuration = 2;
    const MeltRun melted = runMelt(melt, folder, settings, kWidth, kHeight, 0, kFrames - 1, -1);
    EXPECT_EQ(melted.result.status, 0) << melted.result.err;
    std::string params;
    for (const auto& text : frei0rTexts(settings, "0.001", "y", "n")) params += (params.empty() ? "" : "|") + text;
    const auto output = folder / "ffmpeg.rgba";
    const RunResult ffmpegRun =
        run({ffmpeg.string(), "-hide_banner", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
             "frei0r_src=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                 ":framerate=25:filter_name=velm_route_overlay:filter_params=" + params,
             "-frames:v", std::to_string(kFrames), "-threads", "1", "-f", "rawvideo", "-pix_fmt",
             "rgba", "-y", output.string()},
            {.environment = hostEnvironment()});
    EXPECT_EQ(ffmpegRun.status, 0) << ffmpegRun.err;
    return std::pair{melted.frames, splitFrames(readFile(output), kWidth, kHeight)};
  };
  const auto missing = writeTestPackage(folder_->path() / "missing", "Walk", MapKind::single);
  std::filesystem::remove(missing / "route-points.json");
  const auto [meltMissing, ffmpegMissing] = render(missing, "missing-run");
  ASSERT_EQ(meltMissing.size(), static_cast<std::size_t>(kFrames));
  EXPECT_TRUE(hasVisiblePixels(meltMissing[0])) << "the notice";
  for (const auto& special : velm::testing::kSpecialFiles) {
    SCOPED_TRACE(special.name);
    const auto folder = folder_->path() / ("special-" + std::to_string(static_cast<int>(special.kind)));
    const auto package = writeTestPackage(folder, "Walk", MapKind::single);
    std::filesystem::remove(package / "route-points.json");
    if (!velm::testing::makeSpecialFile(package / "route-points.json", special.kind)) {
      ASSERT_EQ(special.kind, velm::testing::SpecialFile::device) << "cannot make it";
      continue;
    }
    velm::testing::finishesWithin(std::chrono::seconds(60), [&] {
      const auto [meltFrames, ffmpegFrames] = render(package, "run-" + folder.filename().string());
      EXPECT_EQ(meltFrames, meltMissing);
      EXPECT_EQ(ffmpegFrames, ffmpegMissing);
    });
  }
}

// A project saved with the package's path keeps it relative to the
// project's folder, and MLT resolves it against the project's root folder
// again (the <mlt> element's root attribute, else the project file's folder):
// a project moved together with its package still shows the overlay; without
// the package it shows the notice. melt keeps a root attribute as it is, so
// the moved project goes without it, as Kdenlive replaces a root that no
// longer exists with the project's folder.
TEST_F(HostsTest, MeltProjectMovedWithItsPackageStillShowsTheOverlay) {
  VELM_REQUIRE_PROGRAM(melt, "melt");
  constexpr int kWidth = 160, kHeight = 96, kFrames = 6;
  const auto saved = folder_->path() / "Trip";
  const auto package = writeTestPackage(saved, "Walk", MapKind::single);
  const std::string color = "3070a0ff";
  OverlaySettings settings;
  settings.selection = (package / "manifest.json").string();
  settings.clipDuration = 0.24;
  // The package goes in as the file chooser's path, with no saved selection.
  OverlaySettings asPath = settings;
  asPath.selection = "";
  const auto profile = folder_->path() / "profile";
  const MeltRun under = runMelt(melt, folder_->path(), asPath, kWidth, kHeight, 0, kFrames - 1, -1,
                                "avformat", {color, false});
  ASSERT_EQ(under.result.status, 0) << under.result.err;
  std::vector<std::string> argv = {melt.string(), "-quiet", "-profile", profile.string(),
                                   "color:0x" + color, "out=" + std::to_string(kFrames - 1),
                                   "-filter", "frei0r.velm_route_overlay_filter",
                                   "filename=" + settings.selection, "Route Timing=Clip Duration",
                                   "Clip Duration=0.24", "-consumer",
                                   "xml:" + (saved / "project.mlt").string(),
                                   "root=" + saved.string()};
  const RunResult save = run(argv, {.environment = hostEnvironment()});
  ASSERT_EQ(save.status, 0) << save.err;
  EXPECT_NE(readFile(saved / "project.mlt").find(">Walk.velmroute/manifest.json<"), std::string::npos)
      << readFile(saved / "project.mlt");

  const auto moved = folder_->path() / "Elsewhere" / "Trip";
  std::filesystem::create_directories(moved.parent_path());
  std::filesystem::rename(saved, moved);
  {
    std::string project = readFile(moved / "project.mlt");
    const std::string root = " root=\"" + saved.string() + "\"";
    const auto at = project.find(root);
    ASSERT_NE(at, std::string::npos) << project;
    project.erase(at, root.size());
    std::ofstream(moved / "project.mlt") << project;
  }
  auto render = [&](const std::string& name) {
    const auto output = folder_->path() / name;
    std::vector<std::string> args = {melt.string(), "-quiet", (moved / "project.mlt").string(),
                                     "-consumer", "avformat:" + output.string(), "real_time=-1"};
    args.insert(args.end(), kRawConsumer.begin(), kRawConsumer.end());
    // Opened from another folder than the project's.
    const RunResult result =
        runMeltToFile(args, {.environment = hostEnvironment(), .folder = folder_->path()},
                      output, kFrames, kWidth, kHeight);
    EXPECT_EQ(result.status, 0) << result.err;
    return std::pair{splitFrames(readFile(output), kWidth, kHeight), result.err};
  };
  settings.selection = (moved / "Walk.velmroute").string();
  std::vector<double> seconds;
  for (int position = 0; position < kFrames; ++position) seconds.push_back(position / 25.0);
  const auto [frames, err] = render("moved.rgba");
  expectOverlaidFrames(frames, under.frames, seconds, settings, kWidth, kHeight);
  EXPECT_EQ(err, "");

  std::filesystem::remove_all(moved / "Walk.velmroute");
  const auto [notices, noticeErr] = render("removed.rgba");
  ASSERT_EQ(notices.size(), static_cast<std::size_t>(kFrames));
  for (const Frame& frame : notices) {
    // The panel across the middle, the clip above it.
    const std::size_t middle = (static_cast<std::size_t>(kHeight / 2) * kWidth + kWidth / 2) * 4;
    EXPECT_NE(std::vector(frame.begin() + middle, frame.begin() + middle + 3),
              std::vector(under.frames[0].begin() + middle, under.frames[0].begin() + middle + 3));
    EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + kWidth * 4, under.frames[0].begin()));
  }
  EXPECT_NE(noticeErr.find("Route package is unavailable \u2014 choose it again ("), std::string::npos)
      << noticeErr;
}

// Projects saved by Kdenlive 22.12 and Shotcut 22.12 with the filter on their
// video clip (tests/fixtures/README.md says how they were made). Copied with
// their package and video to another folder, melt renders the overlay over
// the clip; without the package the frame shows the notice. Both editors keep
// the package's path relative. Shotcut writes no root attribute, so MLT
// resolves it against the project file's folder; Kdenlive writes one and,
// opening a project whose root folder no longer exists, puts the project's
// own folder there, which the test does as well.
TEST_F(HostsTest, EditorProjectsRenderTheOverlayWhereverTheyAreCopied) {
  VELM_REQUIRE_PROGRAM(melt, "melt");
  VELM_REQUIRE_PROGRAM(ffmpeg, "ffmpeg");
  struct Case {
    const char* fixture;
    const char* storedPath;
    bool rootAttribute;
    OverlaySettings settings;  // as saved, without the selection
  };
  // Kdenlive: Clip Duration timing without a clip duration. Shotcut: GPX
  // timing, its filter panel setting Clip Start and Clip Duration from the
  // clip. Both with the markers switched off in the editor.
  OverlaySettings kdenlive;
  kdenlive.showsMarkers = false;
  OverlaySettings shotcut;
  shotcut.showsMarkers = false;
  shotcut.gpxTimestamps = true;
  shotcut.clipDuration = 4;
  const Case cases[] = {
      {"kdenlive-walk.kdenlive", "Morning-Walk.velmroute/manifest.json", true, kdenlive},
      {"shotcut-walk.mlt", "Morning-Walk.velmroute", false, shotcut},
  };
  constexpr int kWidth = 320, kHeight = 180, kFrames = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const auto trip = folder_->path() / "Copied" / (std::string(c.fixture) + " trip");
    std::filesystem::create_directories(trip);
    const auto package = writeTestPackage(trip, "Morning-Walk", MapKind::single);
    const RunResult video =
        run({ffmpeg.string(), "-hide_banner", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
             "testsrc2=size=640x360:rate=25", "-t", "4", "-pix_fmt", "yuv420p", "-y",
             (trip / "walk.mp4").string()});
    ASSERT_EQ(video.status, 0) << video.err;
    std::string project = readFile(std::filesystem::path(VELM_FREI0R_FIXTURES_DIR) / c.fixture);
    ASSERT_NE(project.find(std::string(">") + c.storedPath + "<"), std::string::npos);
    const auto rootAt = project.find(" root=\"");
    ASSERT_EQ(rootAt != std::string::npos, c.rootAttribute);
    if (c.rootAttribute) {
      project.replace(rootAt, project.find('"', rootAt + 7) + 1 - rootAt,
                      " root=\"" + trip.string() + "\"");
    }
    std::string withoutFilter = project;
    const auto filterAt = withoutFilter.find("<filter id=\"filter0\"");
    ASSERT_NE(filterAt, std::string::npos);
    withoutFilter.erase(filterAt, withoutFilter.find("</filter>", filterAt) + 9 - filterAt);
    std::ofstream(trip / "walk.mlt") << project;
    std::ofstream(trip / "plain.mlt") << withoutFilter;

    auto render = [&](const std::string& name) {
      const auto output = folder_->path() / (name + ".rgba");
      std::vector<std::string> args = {
          melt.string(), "-quiet", "xml:" + (trip / (name + ".mlt")).string(), "in=0",
          "out=" + std::to_string(kFrames - 1), "-consumer", "avformat:" + output.string(),
          "width=" + std::to_string(kWidth), "height=" + std::to_string(kHeight), "real_time=-1"};
      args.insert(args.end(), kRawConsumer.begin(), kRawConsumer.end());
      const RunResult result =
          runMeltToFile(args, {.environment = hostEnvironment(), .folder = folder_->path()},
                        output, kFrames, kWidth, kHeight);
      EXPECT_EQ(result.status, 0) << result.err;
      return std::pair{splitFrames(readFile(output), kWidth, kHeight), result.err};
    };
    OverlaySettings settings = c.settings;
    settings.selection = package.string();
    std::vector<double> seconds;
    for (int position = 0; position < kFrames; ++position) seconds.push_back(position / 25.0);
    const auto [under, underErr] = render("plain");
    const auto [frames, err] = render("walk");
    expectOverlaidFrames(frames, under, seconds, settings, kWidth, kHeight);
    EXPECT_EQ(err, "");

    std::filesystem::remove_all(package);
    const auto [notices, noticeErr] = render("walk");
    ASSERT_EQ(notices.size(), static_cast<std::size_t>(kFrames));
    const std::size_t middle = (static_cast<std::size_t>(kHeight / 2) * kWidth + kWidth / 2) * 4;
    for (std::size_t i = 0; i < notices.size(); ++i) {
      EXPECT_NE(std::vector(notices[i].begin() + middle, notices[i].begin() + middle + 3),
                std::vector(under[i].begin() + middle, under[i].begin() + middle + 3));
      EXPECT_TRUE(std::equal(notices[i].begin(), notices[i].begin() + kWidth * 4, under[i].begin()));
    }
    EXPECT_NE(noticeErr.find("Route package is unavailable \u2014 choose it again (" +
                             (trip / c.storedPath).string() + ")"),
              std::string::npos)
        << noticeErr;
  }
}

// Kdenlive 22.12 keeps a generator clip (Project ▸ Generators) as an MLT file
// of its own, written by MLT's xml consumer when the generator's dialog is
// accepted (tests/fixtures/README.md): its root attribute is Kdenlive's
// working folder, and the package path, in the producer's resource, is
// relative to that folder. The project refers to the file relative to its own
// root. MLT resolves a producer's relative resource against the root of the
// file it is in, so where the clip was made melt renders the generator's
// frames, the clip's file alone and the whole project alike. Moved elsewhere, Kdenlive puts the
// project's new folder in the project's root, but the clip's file keeps its
// old root: MLT looks for the package at its old place, and the frame shows
// the notice with that path, until the clip's file is mended by hand.
TEST_F(HostsTest, KdenliveGeneratorClipFindsItsPackageWhereItWasMade) {
  VELM_REQUIRE_PROGRAM(melt, "melt");
  const auto fixtures = std::filesystem::path(VELM_FREI0R_FIXTURES_DIR) / "kdenlive-generator";
  const auto home = folder_->path() / "Generator" / "home";  // Kdenlive's working folder
  const auto trip = home / "Trip";
  std::filesystem::create_directories(trip);
  const auto package = writeTestPackage(trip, "Morning-Walk", MapKind::single);
  auto withRoot = [](std::string text, const std::filesystem::path& root) {
    const auto at = text.find(" root=\"");
    if (at == std::string::npos) return std::string();
    text.replace(at, text.find('"', at + 7) + 1 - at, " root=\"" + root.string() + "\"");
    return text;
  };
  const std::string project = readFile(fixtures / "walk-generator.kdenlive");
  const std::string clip = readFile(fixtures / "route-overlay.mlt");
  // What Kdenlive stored.
  ASSERT_NE(project.find("<property name=\"resource\">route-overlay.mlt</property>"),
            std::string::npos);
  ASSERT_NE(clip.find("<property name=\"resource\">Trip/Morning-Walk.velmroute/manifest.json<"),
            std::string::npos);
  ASSERT_NE(clip.find(">frei0r.velm_route_overlay</property>"), std::string::npos);
  std::ofstream(trip / "walk-generator.kdenlive") << withRoot(project, trip);
  std::ofstream(trip / "route-overlay.mlt") << withRoot(clip, home);

  constexpr int kWidth = 320, kHeight = 180, kFrames = 6;
  auto render = [&](const std::filesystem::path& file, const std::string& name) {
    const auto output = folder_->path() / (name + ".rgba");
    std::vector<std::string> args = {
        melt.string(), "-quiet", "xml:" + file.string(), "in=0",
        "out=" + std::to_string(kFrames - 1), "-consumer", "avformat:" + output.string(),
        "width=" + std::to_string(kWidth), "height=" + std::to_string(kHeight), "real_time=-1"};
    args.insert(args.end(), kRawConsumer.begin(), kRawConsumer.end());
    const RunResult result =
        runMeltToFile(args, {.environment = hostEnvironment(), .folder = folder_->path()}, output,
                      kFrames, kWidth, kHeight);
    EXPECT_EQ(result.status, 0) << result.err;
    return std::pair{splitFrames(readFile(output), kWidth, kHeight), result.err};
  };
  // As saved: Clip Duration timing without a clip duration, the markers
  // switched off in the generator's dialog.
  OverlaySettings settings;
  settings.selection = package.string();
  settings.showsMarkers = false;
  std::vector<double> seconds;
  for (int position = 0; position < kFrames; ++position) seconds.push_back(position / 25.0);

  const auto [frames, err] = render(trip / "route-overlay.mlt", "generator-clip");
  expectFrames(frames, seconds, settings, package, kWidth, kHeight, folder_->path());
  EXPECT_EQ(err, "");
  // The whole project: the clip on V2 from its start, over a black track
  // that is transparent, gives the same frames.
  const auto [projectFrames, projectErr] =
      render(trip / "walk-generator.kdenlive", "generator-project");
  expectFrames(projectFrames, seconds, settings, package, kWidth, kHeight, folder_->path());
  EXPECT_EQ(projectErr, "");

  const auto moved = folder_->path() / "Generator" / "elsewhere" / "Trip";
  std::filesystem::create_directories(moved.parent_path());
  std::filesystem::rename(trip, moved);
  std::ofstream(moved / "walk-generator.kdenlive") << withRoot(project, moved);
  const auto [notices, noticeErr] = render(moved / "walk-generator.kdenlive", "generator-moved");
  ASSERT_EQ(notices.size(), static_cast<std::size_t>(kFrames));
  const std::size_t middle = (static_cast<std::size_t>(kHeight / 2) * kWidth + kWidth / 2) * 4;
  for (const Frame& frame : notices) {
    EXPECT_NE(std::vector(frame.begin() + middle, frame.begin() + middle + 3),
              std::vector<std::uint8_t>(3, 0));
  }
  EXPECT_NE(noticeErr.find("Route package is unavailable \u2014 choose it again (" +
                           (package / "manifest.json").string() + ")"),
            std::string::npos)
      << noticeErr;

  // Mended by hand (README): without a root attribute MLT resolves the clip
  // file's paths against the file's own folder, so with the package path
  // relative to that folder the clip follows its project from then on.
  std::string mended = clip;
  const auto rootAt = mended.find(" root=\"");
  mended.erase(rootAt, mended.find('"', rootAt + 7) + 1 - rootAt);
  const std::string stored = ">Trip/Morning-Walk.velmroute/manifest.json<";
  mended.replace(mended.find(stored), stored.size(), ">Morning-Walk.velmroute/manifest.json<");
  std::ofstream(moved / "route-overlay.mlt") << mended;
  const auto again = folder_->path() / "Generator" / "again" / "Trip";
  std::filesystem::create_directories(again.parent_path());
  std::filesystem::rename(moved, again);
  std::ofstream(again / "walk-generator.kdenlive") << withRoot(project, again);
  settings.selection = (again / "Morning-Walk.velmroute").string();
  const auto [mendedFrames, mendedErr] = render(again / "walk-generator.kdenlive", "generator-mended");
  expectFrames(mendedFrames, seconds, settings, settings.selection, kWidth, kHeight,
               folder_->path());
  EXPECT_EQ(mendedErr, "");
}

// A screenshot of the whole screen, RGB rows top to bottom.
struct Screenshot {
  int width = 0, height = 0;
  std::string rgb;

  // The pixels of the upper right part, where Kdenlive shows its project
  // monitor, for which `matches` holds.
  int monitorPixels(const std::function<bool(const unsigned char*)>& matches) const {
    int count = 0;
    for (int y = 0; y < height * 2 / 5; ++y) {
      for (int x = width / 3; x < width; ++x) {
        count += matches(reinterpret_cast<const unsigned char*>(rgb.data()) +
                         (static_cast<std::size_t>(y) * width + x) * 3)
                     ? 1
                     : 0;
      }
    }
    return count;
  }
};

// Kdenlive itself, under Xvfb, opens the Kdenlive fixture, copied with its
// video to a new folder and with the test package beside it as
// Morning-Walk.velmroute when `withPackage`. A screenshot every two seconds
// until `shown` holds on one, for up to a minute; `shot` is the last.
void watchKdenliveMonitor(bool withPackage, const std::function<bool(const Screenshot&)>& shown,
                          Screenshot& shot) {
  VELM_REQUIRE_PROGRAM(kdenlive, "kdenlive");
  VELM_REQUIRE_PROGRAM(xvfb, "Xvfb");
  VELM_REQUIRE_PROGRAM(dbus, "dbus-daemon");
  VELM_REQUIRE_PROGRAM(ffmpeg, "ffmpeg");
  TempFolder home;
  const auto trip = home.path() / "trip";
  std::filesystem::create_directories(trip);
  const RunResult video = run({ffmpeg.string(), "-hide_banner", "-nostdin", "-v", "error", "-f",
                               "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-t", "4",
                               "-pix_fmt", "yuv420p", "-y", (trip / "walk.mp4").string()});
  ASSERT_EQ(video.status, 0) << video.err;
  if (withPackage) writeTestPackage(trip, "Morning-Walk", MapKind::single);
  std::string project =
      readFile(std::filesystem::path(VELM_FREI0R_FIXTURES_DIR) / "kdenlive-walk.kdenlive");
  const auto rootAt = project.find(" root=\"");
  ASSERT_NE(rootAt, std::string::npos);
  project.replace(rootAt, project.find('"', rootAt + 7) + 1 - rootAt,
                  " root=\"" + trip.string() + "\"");
  std::ofstream(trip / "walk.kdenlive") << project;
  // Kdenlive's effect description, where Kdenlive looks for them.
  const auto effects = home.path() / "share" / "kdenlive" / "effects";
  std::filesystem::create_directories(effects);
  std::filesystem::copy_file(
      std::filesystem::path(VELM_FREI0R_DATA_DIR) / "velm_route_overlay_filter.xml",
      effects / "velm_route_overlay_filter.xml");
  const auto runtime = home.path() / "runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  // Kdenlive keeps a lock file in the temporary folder while it starts, and
  // one left by another instance makes it ask whether it crashed.
  const auto temporary = home.path() / "tmp";
  std::filesystem::create_directories(temporary);

  int display = 100 + static_cast<int>(::getpid() % 800);
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(display))) ++display;
  constexpr int kScreenWidth = 1600, kScreenHeight = 1000;
  const std::string screen = ":" + std::to_string(display);
  velm::testing::BackgroundProgram server(
      {xvfb.string(), screen, "-screen", "0",
       std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24", "-nolisten",
       "tcp"});
  ASSERT_TRUE(server.started());
  // A session bus of the test's own, ended with it.
  const std::string bus = "unix:path=" + (runtime / "bus").string();
  velm::testing::BackgroundProgram session(
      {dbus.string(), "--session", "--nofork", "--address=" + bus});
  ASSERT_TRUE(session.started());
  auto environment =
      hostEnvironment({{"DISPLAY", screen},
                       {"HOME", home.path().string()},
                       {"XDG_RUNTIME_DIR", runtime.string()},
                       {"DBUS_SESSION_BUS_ADDRESS", bus},
                       {"TMPDIR", temporary.string()},
                       {"XDG_DATA_DIRS", (home.path() / "share").string() + ":/usr/share"}});
  environment["FREI0R_PATH"] += ":/usr/lib/frei0r-1";
  velm::testing::BackgroundProgram editor({kdenlive.string(), (trip / "walk.kdenlive").string()},
                                          {.environment = environment, .folder = home.path()});
  ASSERT_TRUE(editor.started());

  const auto file = home.path() / "screen.rgb";
  auto grab = [&] {
    const RunResult result = run(
        {ffmpeg.string(), "-hide_banner", "-nostdin", "-v", "error", "-f", "x11grab", "-video_size",
         std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight), "-i", screen,
         "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-y", file.string()});
    std::string pixels = result.status == 0 ? readFile(file) : std::string();
    if (pixels.size() != static_cast<std::size_t>(kScreenWidth) * kScreenHeight * 3) return false;
    shot = {kScreenWidth, kScreenHeight, std::move(pixels)};
    return true;
  };
  bool seen = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!seen && std::chrono::steady_clock::now() < deadline && editor.running()) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    seen = grab() && shown(shot);
  }
  // Kdenlive may take its time over SIGTERM; it has nothing to save.
  editor.signal(SIGTERM);
  if (!editor.waitFor(std::chrono::seconds(2))) editor.signal(SIGKILL);
  editor.waitFor(std::chrono::seconds(5));
  session.stop();
  server.stop();
}

// The notice's yellow text.
bool noticeYellow(const unsigned char* p) {
  return p[0] > 235 && p[1] > 195 && p[1] < 235 && p[2] > 60 && p[2] < 125;
}

// The fixture's first frame as Kdenlive's project monitor shows it, at the
// project's size: the video alone, and with the overlay the package gives.
struct MonitorFrames {
  static constexpr int kWidth = 1280, kHeight = 720;
  Frame plain, overlaid;
  std::vector<std::pair<int, int>> samples;  // where the overlay tells apart, away from edges

  void learn(const std::filesystem::path& ffmpeg, const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    const auto file = folder / "monitor-plain.rgba";
    const RunResult video =
        run({ffmpeg.string(), "-hide_banner", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
             "testsrc2=size=640x360:rate=25", "-frames:v", "1", "-vf",
             "scale=" + std::to_string(kWidth) + ":" + std::to_string(kHeight), "-f", "rawvideo",
             "-pix_fmt", "rgba", "-y", file.string()});
    ASSERT_EQ(video.status, 0) << video.err;
    const std::string bytes = readFile(file);
    plain = Frame(bytes.begin(), bytes.end());
    ASSERT_EQ(plain.size(), static_cast<std::size_t>(kWidth) * kHeight * 4);
    // As saved: Clip Duration timing without a clip duration, no markers.
    OverlaySettings settings;
    settings.selection = writeTestPackage(folder, "Morning-Walk", MapKind::single).string();
    settings.showsMarkers = false;
    const Frame overlay = referenceFrame(settings, 0, kWidth, kHeight);
    ASSERT_TRUE(hasVisiblePixels(overlay));
    overlaid = velm::frei0r::overlaid(overlay, plain);
    // Points on a grid where the overlay changes the video plainly, and
    // neither picture changes within a few of the monitor's pixels.
    auto at = [](const Frame& f, int x, int y) {
      return f.data() + (static_cast<std::size_t>(y) * kWidth + x) * 4;
    };
    auto distance = [](const std::uint8_t* a, const std::uint8_t* b) {
      return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
    };
    constexpr int kReach = 8;
    for (int y = kReach; y < kHeight - kReach; y += 6) {
      for (int x = kReach; x < kWidth - kReach; x += 6) {
        if (distance(at(overlaid, x, y), at(plain, x, y)) < 90) continue;
        bool flat = true;
        for (int dy = -kReach; dy <= kReach && flat; dy += 2) {
          for (int dx = -kReach; dx <= kReach && flat; dx += 2) {
            flat = distance(at(plain, x + dx, y + dy), at(plain, x, y)) < 24 &&
                   distance(at(overlaid, x + dx, y + dy), at(overlaid, x, y)) < 24;
          }
        }
        if (flat) samples.emplace_back(x, y);
      }
    }
    ASSERT_GT(samples.size(), 100u);
  }

  // The share of the samples that look like the overlay rather than the
  // video alone in the monitor, or nothing when the monitor shows no
  // picture. The picture is where the video's saturated colours are in the
  // monitor's part of the screen.
  std::optional<double> overlayShare(const Screenshot& shot) const {
    int left = shot.width, right = -1, top = shot.height, bottom = -1;
    for (int y = 0; y < shot.height * 2 / 5; ++y) {
      for (int x = shot.width / 3; x < shot.width; ++x) {
        const auto* p = reinterpret_cast<const unsigned char*>(shot.rgb.data()) +
                        (static_cast<std::size_t>(y) * shot.width + x) * 3;
        if (std::max({p[0], p[1], p[2]}) > 240 && std::min({p[0], p[1], p[2]}) < 15) {
          left = std::min(left, x), right = std::max(right, x);
          top = std::min(top, y), bottom = std::max(bottom, y);
        }
      }
    }
    const double width = right + 1 - left, height = bottom + 1 - top;
    if (width < 160 || std::abs(width * kHeight / (height * kWidth) - 1) > 0.05)
      return std::nullopt;
    int like = 0;
    for (const auto& sample : samples) {
      const int x = sample.first, y = sample.second;
      const int sx = left + static_cast<int>((x + 0.5) * width / kWidth);
      const int sy = top + static_cast<int>((y + 0.5) * height / kHeight);
      const auto* p = reinterpret_cast<const unsigned char*>(shot.rgb.data()) +
                      (static_cast<std::size_t>(sy) * shot.width + sx) * 3;
      auto distance = [p, x, y](const Frame& f) {
        const auto* q = f.data() + (static_cast<std::size_t>(y) * kWidth + x) * 4;
        return std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]);
      };
      like += distance(overlaid) < 45 && distance(overlaid) < distance(plain) ? 1 : 0;
    }
    return static_cast<double>(like) / samples.size();
  }
};

// Without its package, Kdenlive's project monitor shows the module's notice,
// and nothing of the overlay.
TEST_F(HostsTest, KdenliveShowsTheNoticeInItsMonitor) {
  VELM_REQUIRE_PROGRAM(ffmpeg, "ffmpeg");
  MonitorFrames frames;
  ASSERT_NO_FATAL_FAILURE(frames.learn(ffmpeg, folder_->path() / "Notice"));
  Screenshot shot;
  watchKdenliveMonitor(
      false, [](const Screenshot& s) { return s.monitorPixels(noticeYellow) > 20; }, shot);
  if (IsSkipped() || HasFatalFailure()) return;
  EXPECT_GT(shot.monitorPixels(noticeYellow), 20)
      << "no notice in Kdenlive's monitor within a minute";
  const auto share = frames.overlayShare(shot);
  ASSERT_TRUE(share) << "no picture in Kdenlive's monitor";
  EXPECT_LT(*share, 0.2);
}

// With its package beside it, Kdenlive's project monitor shows the overlay
// over the video, and no notice.
TEST_F(HostsTest, KdenliveShowsTheOverlayInItsMonitor) {
  VELM_REQUIRE_PROGRAM(ffmpeg, "ffmpeg");
  MonitorFrames frames;
  ASSERT_NO_FATAL_FAILURE(frames.learn(ffmpeg, folder_->path() / "Overlay"));
  Screenshot shot;
  watchKdenliveMonitor(
      true, [&](const Screenshot& s) { return frames.overlayShare(s) > 0.9; }, shot);
  if (IsSkipped() || HasFatalFailure()) return;
  EXPECT_GT(frames.overlayShare(shot), 0.9) << "no overlay in Kdenlive's monitor within a minute";
  EXPECT_LT(shot.monitorPixels(noticeYellow), 20);
}

// MLT reads the installed metadata for the service's real names and ranges.
TEST_F(HostsTest, MeltReadsTheMetadata) {
  VELM_REQUIRE_PROGRAM(melt, "melt");
  // An MLT data folder like the system's, with the metadata installed.
  const std::filesystem::path system = "/usr/share/mlt-7";
  if (!std::filesystem::is_directory(system)) {
    if (underCI()) FAIL() << "MLT's data folder is missing";
    GTEST_SKIP() << "MLT's data folder is missing";
  }
  const auto data = folder_->path() / "mlt-data";
  std::filesystem::create_directories(data / "frei0r");
  for (const auto& entry : std::filesystem::directory_iterator(system)) {
    if (entry.path().filename() != "frei0r") {
      std::filesystem::create_symlink(entry.path(), data / entry.path().filename());
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(system / "frei0r")) {
    std::filesystem::create_symlink(entry.path(), data / "frei0r" / entry.path().filename());
  }
  const auto metadata = std::filesystem::path(VELM_FREI0R_DATA_DIR) /
                        "producer_frei0r.velm_route_overlay.yml";
  std::filesystem::copy_file(metadata, data / "frei0r" / metadata.filename());

  const RunResult result =
      run({melt.string(), "-query", "producer=frei0r.velm_route_overlay"},
          {.environment = hostEnvironment({{"MLT_DATA", data.string()}})});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string& text = result.out;
  for (const char* expected :
       {"title: Velm Walk Route Overlay", "identifier: Timing Offset", "title: Timing Offset (seconds)",
        "minimum: -86400", "maximum: 86400", "- GPX Timestamps", "- Very Rounded",
        "identifier: Host Time Unit"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
  }
}

}  // namespace
}  // namespace velm::frei0r
