// velm-overlay end to end: the built program run on packages written into a
// temporary folder.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "test_packages.h"
#include "velm/fxplug/selection.h"
#include "velm/testing/files.h"
#include "velm/testing/png.h"
#include "velm/testing/programs.h"

namespace velm::overlay_cli {
namespace {

namespace fs = std::filesystem;
using fxplug::testing::SamplePackageOptions;
using fxplug::testing::TempFolder;
using fxplug::testing::writeSamplePackage;

using velm::testing::readFile;
using velm::testing::RunResult;
using velm::testing::shellQuoted;

// Runs a shell command line in `folder` with LC_ALL=C, its streams captured.
RunResult shell(const fs::path& folder, const std::string& commandLine) {
  // The C locale keeps system messages in English, and tests here compare such text, for example
  // "No such file or directory".
  return velm::testing::runShell(commandLine, {.environment = {{"LC_ALL", "C"}}, .folder = folder});
}

// Runs the program with the arguments as separate strings, so callers pass paths unquoted; with
// shell() they have to quote them. Relative output names end up in `folder`, where the tests look
// for them.
RunResult overlay(const fs::path& folder, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{VELM_OVERLAY_PROGRAM};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return velm::testing::run(argv, {.environment = {{"LC_ALL", "C"}}, .folder = folder});
}

using Image = velm::testing::DecodedPng;

// velm-overlay writes 8-bit RGBA PNGs; anything else decodes to nothing.
Image decodePNG(const std::string& bytes) {
  Image image = velm::testing::decodePng(bytes);
  // Colour type 6 is RGB with alpha. The empty image returned otherwise has no pixels, so the size
  // checks in the tests fail instead of comparing bytes of another layout.
  if (image.bitDepth != 8 || image.colorType != 6) return {};
  return image;
}

// Holds two packages that differ in the two things the status texts report, map and timing.
// GoogleTest builds a new fixture for each test, so a test may write into the folder without
// affecting the next.
class VelmOverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SamplePackageOptions withMap;
    withMap.title = "Lake Loop";
    withMap.pointCount = 60;
    withMap.mapSize = std::pair{96, 64};
    withMap.darkMap = true;
    // A single video reference makes the package's timing unambiguous; its offset of 12.5 comes
    // back as "12.50 s of route time" in the check test.
    VideoReference video;
    video.kind = "localVideo";
    video.displayName = "Clip.mov";
    video.offsetSeconds = 12.5;
    withMap.videoReferences = {video};
    mapPackage_ = writeSamplePackage(folder_.path(), "Lake-Loop", withMap);

    // No map is asked for here, and two references with different offsets, 12.5 and 30, leave no
    // single package timing to use.
    SamplePackageOptions plain;
    plain.title = "Plain Walk";
    VideoReference second = video;
    second.offsetSeconds = 30;
    plain.videoReferences = {video, second};
    plainPackage_ = writeSamplePackage(folder_.path(), "Plain-Walk", plain);
  }

  TempFolder folder_;
  fs::path mapPackage_;
  fs::path plainPackage_;
};

TEST_F(VelmOverlayTest, CheckPrintsTheThreeStatusTexts) {
  struct Case {
    std::string package;
    int status;
    std::string out;
    std::string err;
  };
  // A missing map or ambiguous timing is a normal state and exits with 0. A package that cannot be
  // opened exits with 1, yet the three status lines still go to standard output, and the reason
  // goes to standard error alone.
  const std::vector<Case> cases = {
      {mapPackage_.string(), 0,
       "Route Package: Lake Loop \u2014 Ready\n"
       "Timing Status: Package timing: 12.50 s of route time\n"
       "Map Status: Map Background available\n",
       ""},
      {plainPackage_.string(), 0,
       "Route Package: Plain Walk \u2014 Ready\n"
       "Timing Status: Multiple video references; using manual offset only\n"
       "Map Status: Route Only \u2014 this package does not contain a map background\n",
       ""},
      {(folder_.path() / "Missing.velmroute").string(), 1,
       "Route Package: Route package is unavailable \u2014 choose it again\n"
       "Timing Status: Package timing unavailable\n"
       "Map Status: Route Only \u2014 the map background is missing, corrupt, unsupported, or "
       "does not match its metadata\n",
       "Error: Could not open \"" + (folder_.path() / "Missing.velmroute/manifest.json").string() +
           "\": No such file or directory.\n"},
  };
  for (const Case& c : cases) {
    const RunResult run = overlay(folder_.path(), {"check", c.package});
    EXPECT_EQ(run.status, c.status) << c.package;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

TEST_F(VelmOverlayTest, SelectionPrintsTheTextThatNamesThePackage) {
  const RunResult run = overlay(folder_.path(), {"selection", mapPackage_.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(run.out.ends_with("\n"));
  // Removes the one line break that ends the output; what is left must decode as it is, so any
  // extra text printed around it would fail below.
  const std::string text = run.out.substr(0, run.out.size() - 1);
  EXPECT_EQ(fxplug::resolvePackageURL(text), mapPackage_);
  auto selection = fxplug::decodeSelection(text);
  ASSERT_TRUE(selection);
  // The display name follows the package's name on disk, "Lake-Loop", not the title inside it,
  // which is "Lake Loop".
  EXPECT_EQ(selection->displayName, "Lake-Loop");

  const RunResult missing =
      overlay(folder_.path(), {"selection", (folder_.path() / "None.velmroute").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.err.starts_with("Error: ")) << missing.err;
  // A failure prints nothing on standard output, so a script that captures it cannot mistake an
  // error for a selection.
  EXPECT_EQ(missing.out, "");
}

TEST_F(VelmOverlayTest, EverySubcommandHasHelpAndUnknownValuesFail) {
  for (const char* subcommand : {"check", "selection", "frame", "render"}) {
    const RunResult run = overlay(folder_.path(), {subcommand, "--help"});
    EXPECT_EQ(run.status, 0) << subcommand;
    EXPECT_TRUE(run.out.starts_with(std::string("Usage: velm-overlay ") + subcommand)) << run.out;
  }
  const RunResult refused = overlay(folder_.path(), {"frame", mapPackage_.string(), "--time", "1",
                                               "--size", "8x8", "--output", "x.png",
                                               "--map-position", "middle"});
  // Status 2 means the command line was refused; failures while doing the work, such as a missing
  // package, exit with 1. The refusal comes before any output file is created.
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err,
            "Error: unknown --map-position value \"middle\" (expected top-left, top-right, "
            "bottom-left, bottom-right or center)\n");
  EXPECT_FALSE(fs::exists(folder_.path() / "x.png"));
}

TEST_F(VelmOverlayTest, FrameWritesSurfaceBytesOrAStraightAlphaPNG) {
  constexpr int kW = 120, kH = 68;
  const std::vector<std::string> common = {"frame", mapPackage_.string(), "--time", "200",
                                           "--size", "120x68", "--timing", "gpx"};
  // Runs frame with the common arguments plus `extra` and returns the bytes of the written file.
  // It uses EXPECT because the ASSERT macros return without a value and so cannot be used in a
  // lambda that returns one.
  auto frame = [&](std::vector<std::string> extra, const std::string& output) {
    std::vector<std::string> arguments = common;
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.insert(arguments.end(), {"--output", output});
    const RunResult run = overlay(folder_.path(), arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    return readFile(folder_.path() / output);
  };

  const std::string rgba = frame({}, "rgba.raw");
  // The rows are packed without padding: 120 x 68 pixels of 4 bytes are 32640 bytes. The index
  // arithmetic below relies on this.
  ASSERT_EQ(rgba.size(), std::size_t{kW} * kH * 4);
  const Image png = decodePNG(frame({}, "frame.png"));
  ASSERT_EQ(png.width, kW);
  ASSERT_EQ(png.height, kH);

  // The raw bytes are premultiplied, the PNG is the same frame before that
  // pass; and there is a map under the route.
  std::size_t opaque = 0;
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    const unsigned a = png.rgba[i + 3];
    // The cast matters because char may be signed: a byte of 200 would read as -56 and never equal
    // the unsigned value from the PNG.
    ASSERT_EQ(static_cast<std::uint8_t>(rgba[i + 3]), a) << i;
    for (std::size_t c = 0; c < 3; ++c) {
      // Multiplies by alpha and rounds to the nearest step. A colour of 201 at alpha 128 gives
      // (25728 + 127) / 255 = 101, where plain division would cut 100.9 down to 100.
      ASSERT_EQ(static_cast<std::uint8_t>(rgba[i + c]), (png.rgba[i + c] * a + 127) / 255) << i;
    }
    // Counts pixels with any coverage, including faint ones. With the map drawn, more than a tenth
    // of the frame, 816 pixels, has to be covered.
    if (a > 0) ++opaque;
  }
  EXPECT_GT(opaque, std::size_t{kW} * kH / 10);

  // Other formats and the bottom-left origin: the same frame in other bytes.
  const std::string bgra = frame({"--format", "BGRA"}, "bgra.raw");
  const std::string flipped = frame({"--origin", "bottom-left"}, "flipped.raw");
  ASSERT_EQ(bgra.size(), rgba.size());
  ASSERT_EQ(flipped.size(), rgba.size());
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const std::size_t i = (std::size_t{static_cast<unsigned>(y)} * kW + x) * 4;
      // The same pixel in the mirrored row: row 0 of the top-left image is row 67 of the
      // bottom-left one. Columns do not change.
      const std::size_t f = (std::size_t{static_cast<unsigned>(kH - 1 - y)} * kW + x) * 4;
      // BGRA exchanges bytes 0 and 2 of a pixel; green and alpha keep their places.
      ASSERT_EQ(bgra.substr(i, 4), std::string({rgba[i + 2], rgba[i + 1], rgba[i], rgba[i + 3]}));
      ASSERT_EQ(flipped.substr(f, 4), rgba.substr(i, 4));
    }
  }
  // The PNG is always top-down RGBA, whatever the surface's layout.
  EXPECT_EQ(decodePNG(frame({"--origin", "bottom-left", "--format", "BGRA"}, "flipped.png")).rgba,
            png.rgba);
  // Four channels of 2 bytes make 8 bytes a pixel for half floats, and four of 4 bytes make 16 for
  // full floats.
  EXPECT_EQ(frame({"--format", "RGhA"}, "half.raw").size(), std::size_t{kW} * kH * 8);
  EXPECT_EQ(frame({"--format", "RGfA"}, "float.raw").size(), std::size_t{kW} * kH * 16);
  // A PNG from a float surface is the same frame within rounding.
  const Image fromFloat = decodePNG(frame({"--format", "RGfA"}, "float.png"));
  ASSERT_EQ(fromFloat.rgba.size(), png.rgba.size());
  for (std::size_t i = 0; i < png.rgba.size(); i += 4) {
    // Compares alpha, the fourth byte of each pixel, and allows one 8-bit step for the rounding
    // between the two surface formats.
    ASSERT_NEAR(fromFloat.rgba[i + 3], png.rgba[i + 3], 1) << i;
  }

  // --no-map: the route alone, so far fewer pixels are drawn.
  const Image routeOnly = decodePNG(frame({"--no-map"}, "route.png"));
  std::size_t drawn = 0;
  // Starts at the first alpha byte and steps a pixel at a time; the comparison adds 1 for a drawn
  // pixel and 0 for an empty one.
  for (std::size_t i = 3; i < routeOnly.rgba.size(); i += 4) drawn += routeOnly.rgba[i] > 0;
  EXPECT_GT(drawn, 0u);
  EXPECT_LT(drawn, opaque);
}

TEST_F(VelmOverlayTest, RenderKeepsFrameOrderInFoldersAndOnStdout) {
  // Both renders below must yield these 12 frames, at 1, 1.25 and so on up to 3.75 s: one asks for
  // 12 frames at 4 fps, the other for 3 seconds, and 3 x 4 is 12.
  constexpr int kW = 96, kH = 54, kFrames = 12;
  const std::vector<std::string> settings = {"--timing", "gpx", "--offset", "40",
                                             "--map-position", "bottom-left", "--size", "96x54"};
  auto withSettings = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), settings.begin(), settings.end());
    return arguments;
  };

  const RunResult folder = overlay(folder_.path(),
                             withSettings({"render", mapPackage_.string(), "--fps", "4", "--start",
                                           "1", "--frames", "12", "--output", "frames"}));
  ASSERT_EQ(folder.status, 0) << folder.err;
  // Progress goes to standard error, which leaves standard output free for the pixels of a piped
  // render.
  EXPECT_NE(folder.err.find("12/12 frames"), std::string::npos) << folder.err;
  const RunResult piped = overlay(folder_.path(),
                            withSettings({"render", mapPackage_.string(), "--fps", "4", "--start",
                                          "1", "--duration", "3", "--jobs", "3", "--output", "-"}));
  ASSERT_EQ(piped.status, 0) << piped.err;
  // The stream is bare pixels with no header or separator: 96 x 54 x 4 = 20736 bytes a frame,
  // 248832 in all. A reader finds frame i by its offset alone.
  ASSERT_EQ(piped.out.size(), std::size_t{kW} * kH * 4 * kFrames);

  std::size_t distinct = 0;
  std::string previous;
  for (int i = 0; i < kFrames; ++i) {
    // Quarters of a second are exact both in binary and in the six decimals std::to_string prints,
    // so "1.250000" names precisely the time of the rendered frame.
    const std::string time = std::to_string(1 + i / 4.0);
    const std::string name = "single-" + std::to_string(i) + ".png";
    // Each reference picture comes from its own run of frame, so it cannot share an ordering
    // mistake with the renders.
    const RunResult single = overlay(folder_.path(), withSettings({"frame", mapPackage_.string(),
                                                             "--time", time, "--output", name}));
    ASSERT_EQ(single.status, 0) << single.err;
    const Image expected = decodePNG(readFile(folder_.path() / name));
    char numbered[32];
    std::snprintf(numbered, sizeof numbered, "frame-%06d.png", i + 1);
    const Image rendered = decodePNG(readFile(folder_.path() / "frames" / numbered));
    ASSERT_EQ(rendered.rgba, expected.rgba) << numbered;
    const std::string chunk = piped.out.substr(std::size_t{kW} * kH * 4 * i, std::size_t{kW} * kH * 4);
    // The piped bytes equal the decoded PNG, so the stream is top-down RGBA with straight alpha,
    // unlike the premultiplied .raw file that frame writes. A program reading the pipe depends on
    // that.
    ASSERT_EQ(chunk, std::string(expected.rgba.begin(), expected.rgba.end())) << i;
    // The first frame is compared with an empty string and so counts; after that, each frame that
    // differs from the one before adds one.
    if (chunk != previous) ++distinct;
    previous = chunk;
  }
  EXPECT_EQ(fs::exists(folder_.path() / "frames" / "frame-000013.png"), false);
  // The walk moves on at every frame, so a swapped pair would show.
  EXPECT_EQ(distinct, std::size_t{kFrames});
}

// A non-interactive shell starts background commands with SIGINT ignored, so this passes only if
// the program sets up its own handling of the signal. The final wait hands the render's exit
// status on as that of the whole command line.
TEST_F(VelmOverlayTest, InterruptedRenderStopsWithStatus130) {
  // Far more frames than can be drawn before the interrupt arrives.
  const RunResult run = shell(
      folder_.path(), "sh -c " + shellQuoted(shellQuoted(VELM_OVERLAY_PROGRAM) + " render " +
                                             shellQuoted(mapPackage_.string()) +
                                             " --fps 30 --frames 100000 --size 1920x1080"
                                             " --output frames & pid=$!;"
                                             // Interrupt once the first frame is out, however
                                             // busy the machine is (at most a minute).
                                             " i=0; while [ ! -e frames/frame-000001.png ] &&"
                                             " [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done;"
                                             " kill -INT $pid; wait $pid"));
  // 130 is 128 plus 2, the number of SIGINT, which is what shells report for an interrupted
  // command.
  EXPECT_EQ(run.status, 130);
  EXPECT_NE(run.err.find("Error: Cancelled\n"), std::string::npos) << run.err;
  // Frames finished before the interrupt stay in the folder, and the absent last frame shows that
  // the render stopped early instead of running to its end.
  EXPECT_TRUE(fs::exists(folder_.path() / "frames" / "frame-000001.png"));
  EXPECT_FALSE(fs::exists(folder_.path() / "frames" / "frame-100000.png"));
}

// Each codec's file, decoded by ffmpeg, against the frames `velm-overlay
// frame` draws at the same times. The differences are taken of the alpha and
// of the colour weighted by alpha (a transparent pixel's colour carries
// nothing), in 8-bit steps: none for the lossless codecs; for ProRes 4444 at
// most 2 anywhere; VP9 keeps colour at half resolution, so a thin line's
// edge may be far off: at most 1 % of the samples more than 16, and a mean
// of at most 1.
TEST_F(VelmOverlayTest, RenderEncodesVideosWithAlphaThroughFfmpeg) {
  VELM_REQUIRE_PROGRAM(ffmpeg, "ffmpeg");
  VELM_REQUIRE_PROGRAM(ffprobe, "ffprobe");
  constexpr int kW = 160, kH = 90, kFrames = 6;
  const std::vector<std::string> settings = {"--timing", "gpx", "--size", "160x90"};
  std::vector<Image> expected;
  for (int i = 0; i < kFrames; ++i) {
    // Every pass overwrites expected.png, so it is decoded before the next run. The times, 100 s
    // plus quarters, are those of the renders below at 4 fps from 100.
    std::vector<std::string> arguments = {"frame", mapPackage_.string(), "--time",
                                          std::to_string(100 + i / 4.0), "--output", "expected.png"};
    arguments.insert(arguments.end(), settings.begin(), settings.end());
    const RunResult run = overlay(folder_.path(), arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    expected.push_back(decodePNG(readFile(folder_.path() / "expected.png")));
    ASSERT_EQ(expected.back().rgba.size(), std::size_t{kW} * kH * 4);
  }

  struct Case {
    std::string file;
    std::string codec;        // --codec; empty: the default
    std::string probed;       // ffprobe's codec_name
    std::string decoder;      // ffmpeg's decoder, when the default one drops alpha
    int bound;                // largest difference of most samples
    double shareBeyond;       // share of samples allowed beyond `bound`
    double meanBound;         // mean difference of all samples
  };
  // A bound of 0 with no share beyond it demands equality in all samples. There are 160 x 90 x 4 x
  // 6 = 345600 samples, so the 1 % granted to VP9 is 3456 of them.
  const std::vector<Case> cases = {
      {"walk.mov", "", "prores", "", 2, 0, 0.2},
      {"walk-qtrle.mov", "qtrle", "qtrle", "", 0, 0, 0},
      {"walk-png.mov", "png", "png", "", 0, 0, 0},
      {"walk.mkv", "", "ffv1", "", 0, 0, 0},
      {"walk.webm", "", "vp9", "libvpx-vp9", 16, 0.01, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> arguments = {"render", mapPackage_.string(), "--fps", "4", "--start",
                                          "100", "--frames", std::to_string(kFrames),
                                          "--output", c.file};
    if (!c.codec.empty()) arguments.insert(arguments.end(), {"--codec", c.codec});
    arguments.insert(arguments.end(), settings.begin(), settings.end());
    const RunResult run = overlay(folder_.path(), arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    // The csv=p=0 format drops the section name, so the output is the codec name and a line break.
    const RunResult probe =
        shell(folder_.path(), "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " +
                                  shellQuoted(c.file));
    EXPECT_EQ(probe.out, c.probed + "\n") << probe.err;
    // ffmpeg applies an option to the file named after it, so the decoder has to stand before -i;
    // placed later it would choose an encoder.
    const std::string decoder = c.decoder.empty() ? "" : "-c:v " + c.decoder + " ";
    const RunResult decoded =
        shell(folder_.path(), "ffmpeg -v error " + decoder + "-i " + shellQuoted(c.file) +
                                  " -f rawvideo -pix_fmt rgba -");
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    // Checks the length before the raw pointer below walks through all six frames; a shorter
    // stream would be read past its end.
    ASSERT_EQ(decoded.out.size(), std::size_t{kW} * kH * 4 * kFrames);
    std::size_t beyond = 0;
    double sum = 0;
    const std::size_t samples = std::size_t{kW} * kH * 4 * kFrames;
    for (int i = 0; i < kFrames; ++i) {
      const auto* got = reinterpret_cast<const std::uint8_t*>(decoded.out.data()) +
                        std::size_t{kW} * kH * 4 * i;
      const std::vector<std::uint8_t>& want = expected[static_cast<std::size_t>(i)].rgba;
      for (std::size_t p = 0; p < want.size(); p += 4) {
        // The first slot is the alpha difference; the other three start at zero and are filled
        // next. The bytes are promoted to int before subtracting, so a negative difference does
        // not wrap.
        int differences[4] = {std::abs(got[p + 3] - want[p + 3])};
        for (std::size_t k = 0; k < 3; ++k) {
          // Weighting by alpha ignores colour that cannot be seen: at alpha 10 on both sides,
          // colours 20 apart give 200 / 255 = 0, while at alpha 255 the same gap counts as 20.
          differences[k + 1] = std::abs(got[p + k] * got[p + 3] - want[p + k] * want[p + 3]) / 255;
        }
        for (int d : differences) {
          sum += d;
          beyond += d > c.bound;
        }
      }
    }
    // Alpha and colour samples count alike here. With a share of 0 a single sample beyond the
    // bound fails the case.
    EXPECT_LE(static_cast<double>(beyond), c.shareBeyond * static_cast<double>(samples));
    EXPECT_LE(sum / static_cast<double>(samples), c.meanBound);
  }

  // Without the program the render fails with a clear message.
  const RunResult missing = shell(folder_.path(), "VELM_FFMPEG=/nonexistent/ffmpeg " +
                                                shellQuoted(VELM_OVERLAY_PROGRAM) + " render " +
                                                shellQuoted(mapPackage_.string()) +
                                                " --fps 30 --frames 2 --size 16x16 --output x.mov");
  // VELM_FFMPEG names the program to start, and set in front of the command it holds for that run
  // only.
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("Error: Could not start /nonexistent/ffmpeg"), std::string::npos)
      << missing.err;
}

// ffmpeg writes beside the video and the result replaces it only when the
// render succeeded: a failed render leaves an earlier video as it was, and
// no temporary file behind. ffmpeg's messages name the video, not the file
// it was writing.
TEST_F(VelmOverlayTest, FailedRenderKeepsTheEarlierVideo) {
  VELM_REQUIRE_PROGRAM(ffmpeg, "ffmpeg");
  VELM_REQUIRE_PROGRAM(ffprobe, "ffprobe");
  // Names its last argument (the file it was told to write) in its message.
  const fs::path failing = folder_.path() / "failing-ffmpeg";
  {
    // The inner block closes the stream before the script is run: its text must have reached the
    // file, and Linux refuses to execute a file that is still open for writing.
    std::ofstream script(failing);
    // A for loop without a list walks the script's arguments, so `last` ends up as the final one.
    // The script writes no video and exits with 1.
    script << "#!/bin/sh\nfor a; do last=$a; done\necho \"$last: Invalid argument\" >&2\nexit 1\n";
  }
  fs::permissions(failing, fs::perms::owner_all);
  struct Case {
    std::string name;
    std::string package;
    std::string environment;
    std::string message;
  };
  // The two failures arise at different points, one from the route package and one from the
  // encoder. The environment text is either empty or ends with a space, because it is put directly
  // before the quoted program.
  const std::vector<Case> cases = {
      {"package missing", (folder_.path() / "Nothing.velmroute").string(), "",
       "Error: Could not open"},
      {"ffmpeg fails", mapPackage_.string(), "VELM_FFMPEG=" + shellQuoted(failing.string()) + " ",
       "walk.mov: Invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One folder per case, so the listing below sees the files of that case alone. The name
    // contains spaces, so the paths are tried with them too.
    const fs::path videos = folder_.path() / ("videos " + c.name);
    fs::create_directories(videos);
    const std::string earlier = "an earlier video";
    velm::testing::writeFile(videos / "walk.mov", earlier);
    const RunResult run =
        shell(videos, c.environment + shellQuoted(VELM_OVERLAY_PROGRAM) + " render " +
                          shellQuoted(c.package) +
                          " --fps 30 --frames 8 --size 64x36 --codec qtrle --output walk.mov");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // The script echoes the name it was given, so this fails if the temporary name is passed on to
    // the user instead of being replaced by walk.mov.
    EXPECT_EQ(run.err.find(".tmp-"), std::string::npos) << run.err;
    EXPECT_EQ(readFile(videos / "walk.mov"), earlier);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(videos)) {
      names.push_back(entry.path().filename().string());
    }
    // Comparing the whole listing catches both a temporary file left behind and an earlier video
    // that was removed.
    EXPECT_EQ(names, std::vector<std::string>{"walk.mov"});
  }

  // A render that succeeds replaces the video and leaves nothing else.
  const fs::path videos = folder_.path() / "videos replaced";
  fs::create_directories(videos);
  velm::testing::writeFile(videos / "walk.mov", "an earlier video");
  // The same starting state, a walk.mov that is plain text, but this time the render runs to its
  // end.
  const RunResult run = overlay(videos, {"render", mapPackage_.string(), "--fps", "30", "--frames",
                                         "8", "--size", "64x36", "--codec", "qtrle", "--output",
                                         "walk.mov"});
  ASSERT_EQ(run.status, 0) << run.err;
  const RunResult probe = shell(
      videos, "ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 walk.mov");
  // Counting makes ffprobe read the frames instead of trusting the header. Eight of them prove
  // that the text file was replaced by a finished video.
  EXPECT_EQ(probe.out, "8\n") << probe.err;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(videos)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"walk.mov"});
}

// A failing ffmpeg: its own message comes after the progress line has ended,
// as part of the error, on a terminal too.
TEST_F(VelmOverlayTest, FfmpegFailureFollowsTheProgressLine) {
  VELM_REQUIRE_PROGRAM(ffmpeg, "ffmpeg");
  VELM_REQUIRE_PROGRAM(script, "script");
  // The folder "missing" does not exist, so ffmpeg cannot open its output and fails by itself,
  // with no substitute script.
  const std::string render = shellQuoted(VELM_OVERLAY_PROGRAM) + " render " +
                             shellQuoted(mapPackage_.string()) +
                             " --fps 30 --frames 40 --size 320x180 --output missing/walk.mov";
  const RunResult piped = shell(folder_.path(), render);
  EXPECT_EQ(piped.status, 1);
  // On a terminal (standard error of the pseudo-terminal `script` makes).
  const RunResult terminal =
      shell(folder_.path(), "script -qec " + shellQuoted(render + " 2>&1") + " /dev/null");
  // The -e option makes script exit with the status of the command it ran; otherwise the failure
  // would be lost here.
  EXPECT_EQ(terminal.status, 1);
  // What is written to the pseudo-terminal comes back through the standard output of script, so
  // that run is examined in `out` and the plain one in `err`.
  for (const std::string& output : {piped.err, terminal.out}) {
    const std::size_t error = output.find("Error: ffmpeg ");
    ASSERT_NE(error, std::string::npos) << output;
    // The error has to begin a line, which shows that the progress line was ended first and the
    // message not appended to it.
    EXPECT_TRUE(error == 0 || output[error - 1] == '\n') << output;
    // ffmpeg's reason is in the error line, the last one, and nowhere before.
    EXPECT_GT(output.find("No such file or directory"), error) << output;
    // Strips the closing line break, which a terminal turns into a carriage return and a line
    // feed. If no line feed then follows the start of the error, the error is the last line.
    const std::string lines = output.substr(0, output.find_last_not_of("\r\n") + 1);
    EXPECT_EQ(lines.find('\n', error), std::string::npos) << output;
  }
  EXPECT_NE(terminal.out.find('\r'), std::string::npos) << "no progress redrawn in place";
}

}  // namespace
}  // namespace velm::overlay_cli
