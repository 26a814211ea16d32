// velm-overlay on packages and outputs that try to freeze it, exhaust it or
// make it lie: named pipes and devices in place of package files, a stuck
// output, failed writes, absurd frame counts and texts holding terminal
// controls.

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "test_packages.h"
#include "velm/package/writer.h"
#include "velm/testing/files.h"
#include "velm/testing/programs.h"

namespace velm::overlay_cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fxplug::testing::SamplePackageOptions;
using fxplug::testing::TempFolder;
using fxplug::testing::writeSamplePackage;
using velm::testing::BackgroundProgram;
using velm::testing::RunResult;
using velm::testing::shellQuoted;
using velm::testing::SpecialFile;

std::vector<std::string> overlayArguments(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{VELM_OVERLAY_PROGRAM};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

// The program's result, failing the test when it has not ended within 10 s.
RunResult overlayWithin(const std::vector<std::string>& arguments) {
  // The C locale keeps system error texts in English, so the tests can compare them.
  BackgroundProgram program(overlayArguments(arguments), {.environment = {{"LC_ALL", "C"}}});
  std::optional<RunResult> result = program.waitFor(10s);
  if (!result) {
    // ADD_FAILURE() is used because the fatal assertions work only in functions returning void.
    // The caller goes on with an empty result, but the test has already failed.
    ADD_FAILURE() << "velm-overlay still runs after 10 s";
    return {};
  }
  return *result;
}

// Runs a whole command line, for tests that need shell features such as traps, limits or a
// pseudo-terminal. Unlike overlayWithin(), it sets no time limit of its own.
RunResult shell(const std::string& commandLine) {
  return velm::testing::runShell(commandLine, {.environment = {{"LC_ALL", "C"}}});
}

// Quoted for use inside a shell command line, so a build path with spaces stays one word.
std::string program() { return shellQuoted(VELM_OVERLAY_PROGRAM); }

class HostilePackageTest : public ::testing::Test {
 protected:
  // Writes a sample package into the test's folder. The small map and its Dark variant are forced
  // whatever `options` says, since the map tests remove or replace those files.
  fs::path package(const std::string& name, SamplePackageOptions options = {}) {
    options.mapSize = std::pair{64, 48};
    options.darkMap = true;
    return writeSamplePackage(folder_.path(), name, options);
  }

  TempFolder folder_;
};

// Opening a named pipe for reading normally blocks until a writer appears, so a program that
// simply opened these files would hang and run into the 10 s limit of overlayWithin().
TEST_F(HostilePackageTest, PackageFilesThatAreNotRegularFilesEndCheckAndFrameAtOnce) {
  for (const auto& special : velm::testing::kSpecialFiles) {
    SCOPED_TRACE(special.name);
    const fs::path points = package("Points", {});
    fs::remove(points / "route-points.json");
    if (!velm::testing::makeSpecialFile(points / "route-points.json", special.kind)) {
      // Making a device can need privileges the test lacks, so only that kind may be skipped;
      // failing to make any other kind ends the test.
      ASSERT_EQ(special.kind, SpecialFile::device) << "cannot make it";
      continue;
    }
    // The route points are needed: the package does not load.
    const RunResult check = overlayWithin({"check", points.string()});
    EXPECT_EQ(check.status, 1) << check.err;
    EXPECT_NE(check.out.find("Route package is unavailable"), std::string::npos) << check.out;
    const RunResult frame = overlayWithin({"frame", points.string(), "--time", "1", "--size",
                                           "16x16", "--output", (folder_.path() / "f.png").string()});
    EXPECT_EQ(frame.status, 1) << frame.err;

    // A map is skipped as missing: the package loads with the Dark map standing in.
    const fs::path map = package("Map", {});
    fs::remove(map / "map-background.png");
    // Where a device cannot be made, the map file is simply absent, and the expectations below
    // hold for that case too.
    ASSERT_TRUE(velm::testing::makeSpecialFile(map / "map-background.png", special.kind) ||
                special.kind == SpecialFile::device);
    const RunResult mapCheck = overlayWithin({"check", map.string()});
    EXPECT_EQ(mapCheck.status, 0) << mapCheck.err;
    EXPECT_NE(mapCheck.out.find("Map Status: Map Background available"), std::string::npos)
        << mapCheck.out;
    // The next round writes packages under the same names, so these are cleared away first.
    fs::remove_all(points);
    fs::remove_all(map);
  }
}

TEST_F(HostilePackageTest, SparseFilesOverTheirLimitsAreRefusedWithoutReadingThem) {
  const fs::path points = package("Points", {});
  // 6 GiB is 6144 MiB, well over the 2048 MiB limit, yet a sparse file takes up hardly any disk
  // space. The 64-bit type matters: 6 << 30 does not fit a 32-bit int.
  velm::testing::makeSparseFile(points / "route-points.json", std::uint64_t{6} << 30);
  const RunResult check = overlayWithin({"check", points.string()});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.err.find("it is larger than 2048 MiB"), std::string::npos) << check.err;

  const fs::path map = package("Map", {});
  velm::testing::makeSparseFile(map / "map-background.png", std::uint64_t{6} << 30);
  // Both maps are over the limit, so neither can stand in for the other. The package still loads,
  // with status 0 and the route alone.
  velm::testing::makeSparseFile(map / "map-background-dark.png", std::uint64_t{6} << 30);
  const RunResult mapCheck = overlayWithin({"check", map.string()});
  EXPECT_EQ(mapCheck.status, 0) << mapCheck.err;
  EXPECT_NE(mapCheck.out.find("Map Status: Route Only \u2014 the map background is missing"),
            std::string::npos)
      << mapCheck.out;
}

// A render whose output nobody reads is stuck in a write: the pipe is opened
// for reading and writing by the shell, so that the open succeeds, and never
// read.
std::vector<std::string> stuckRender(const fs::path& package, const fs::path& pipe) {
  // The second exec replaces the shell, so a signal sent to this process reaches velm-overlay
  // itself. Descriptor 3 stays open in it and counts as a reader, which makes writes block on a
  // full pipe instead of failing with EPIPE. One frame is 256 * 256 * 4 = 262144 bytes, more than
  // a pipe usually holds.
  return {"/bin/sh", "-c",
          "exec 3<>" + shellQuoted(pipe.string()) + "; exec " + program() + " render " +
              shellQuoted(package.string()) +
              " --fps 30 --duration 600 --size 256x256 --output - >" + shellQuoted(pipe.string())};
}

TEST_F(HostilePackageTest, AStuckRenderEndsSoonAfterOneSignalAndAtOnceAfterTwo) {
  const fs::path walk = package("Walk", {});
  const fs::path pipe = folder_.path() / "frames";
  ASSERT_TRUE(velm::testing::makeSpecialFile(pipe, SpecialFile::namedPipe));

  BackgroundProgram once(stuckRender(walk, pipe));
  // Gives the program time to start, load the package and fill the pipe. The check after it makes
  // sure the render is really stuck rather than already over.
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(once.running());
  once.signal(SIGTERM);
  const auto sent = std::chrono::steady_clock::now();
  std::optional<RunResult> ended = once.waitFor(8s);
  ASSERT_TRUE(ended) << "still stuck after SIGTERM";
  // 143 is 128 + 15, the usual status for an end by SIGTERM; 130 further down is 128 + 2, for
  // SIGINT.
  EXPECT_EQ(ended->status, 143);
  // One signal leaves the render a grace period of at least 2 s before it is ended by force; the 8
  // s wait above is the upper bound.
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 2s);

  BackgroundProgram twice(stuckRender(walk, pipe));
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(twice.running());
  twice.signal(SIGINT);
  // Two pending signals of the same number can merge into one, so the pause lets the first be
  // delivered before the second is sent.
  std::this_thread::sleep_for(100ms);
  twice.signal(SIGINT);
  // The 1 s limit is shorter than the 2 s grace period checked above, so passing shows that the
  // second signal cut it short.
  ended = twice.waitFor(1s);
  ASSERT_TRUE(ended) << "still stuck after two SIGINTs";
  EXPECT_EQ(ended->status, 130);
}

TEST_F(HostilePackageTest, AFailedWriteLeavesNoPartialOutputAndSaysWhy) {
  const fs::path walk = package("Walk", {});
  const fs::path out = folder_.path() / "out";
  fs::create_directories(out / "frames");
  // Files of at most 512 bytes: every output below is larger. SIGXFSZ stays
  // ignored in the program, so the write fails with EFBIG.
  const std::string limited = "trap '' XFSZ; ulimit -f 1; exec " + program() + " ";
  // Covers both branches of the frame command: raw pixels, here 64 * 64 * 4 = 16384 bytes, and the
  // encoded PNG.
  for (const char* name : {"f.raw", "f.png"}) {
    SCOPED_TRACE(name);
    const RunResult frame = shell(limited + "frame " + shellQuoted(walk.string()) +
                                  " --time 5 --size 64x64 --output " +
                                  shellQuoted((out / name).string()));
    EXPECT_EQ(frame.status, 1);
    EXPECT_NE(frame.err.find("File too large"), std::string::npos) << frame.err;
  }
  const RunResult render = shell(limited + "render " + shellQuoted(walk.string()) +
                                 " --fps 1 --frames 2 --size 128x128 --output " +
                                 shellQuoted((out / "frames").string()));
  EXPECT_EQ(render.status, 1);
  EXPECT_NE(render.err.find("File too large"), std::string::npos) << render.err;
  std::vector<std::string> left;
  // Every file counts, whatever its name, so a temporary file left beside the output fails the
  // test as surely as a partial image.
  for (const auto& entry : fs::recursive_directory_iterator(out)) {
    if (!entry.is_directory()) left.push_back(entry.path().filename().string());
  }
  EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
}

TEST_F(HostilePackageTest, AnOutputThatIsALinkIsReplacedNotWrittenThrough) {
  const fs::path walk = package("Walk", {});
  const fs::path target = folder_.path() / "precious.txt";
  velm::testing::writeFile(target, std::string_view("keep me"));
  const fs::path output = folder_.path() / "f.png";
  // The output path is a link to an existing file. A writer that followed it would overwrite the
  // target; the checks below want the link gone, a PNG in its place and the target's text
  // unchanged.
  fs::create_symlink(target, output);
  const RunResult frame = overlayWithin({"frame", walk.string(), "--time", "5", "--size", "32x32",
                                         "--output", output.string()});
  ASSERT_EQ(frame.status, 0) << frame.err;
  EXPECT_FALSE(fs::is_symlink(output));
  EXPECT_TRUE(velm::testing::readFile(output).starts_with("\x89PNG"));
  EXPECT_EQ(velm::testing::readFile(target), "keep me");
}

TEST_F(HostilePackageTest, ARenderOfTooManyFramesIsRefused) {
  const fs::path walk = package("Walk", {});
  struct Case {
    std::vector<std::string> timing;
    std::string err;
  };
  // The first case is 1e18 s * 30 fps = 3e19 frames, more than a 64-bit signed integer holds, so
  // the count has to be judged before it becomes one. The second is a single frame over the limit;
  // its message shows 1e+08 because the number is printed with few digits.
  const std::vector<Case> cases = {
      {{"--duration", "1e18"},
       "Error: render makes at most 100000000 frames, and this one would make 3e+19\n"},
      {{"--frames", "100000001"},
       "Error: render makes at most 100000000 frames, and this one would make 1e+08\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{"render", walk.string(), "--fps", "30", "--size", "8x8",
                                       "--output", (folder_.path() / "frames").string()};
    arguments.insert(arguments.end(), c.timing.begin(), c.timing.end());
    const RunResult render = overlayWithin(arguments);
    // Status 2 is what runVelmOverlay() returns for a command line that does not parse, so the
    // refusal comes before the package is opened and before an output folder is made.
    EXPECT_EQ(render.status, 2);
    EXPECT_EQ(render.err, c.err);
    EXPECT_FALSE(fs::exists(folder_.path() / "frames"));
  }
}

TEST_F(HostilePackageTest, ASegmentThatCannotBeProjectedIsUnusableAndTheRouteStays) {
  SamplePackageOptions options;
  options.pointCount = 40;
  options.segmentCount = 2;
  options.pointsPerSegment = 20;
  // Built in memory and written with writeRoutePackage() so that one value can be spoiled in
  // between. 5e-324 is the smallest positive double: it passes a test for being above zero, yet
  // dividing an ordinary number by it overflows to infinity.
  VelmRoutePackage broken = fxplug::testing::samplePackage(options);
  (*broken.manifest.mapBackgrounds)[0].mapRectWidth = 5e-324;
  const fs::path walk = folder_.path() / "Walk.velmroute";
  ASSERT_TRUE(writeRoutePackage(walk, broken));

  // Two segments of 20 points each, one of them spoiled, give the "1 of 2" in the status. The
  // check still succeeds, because a lost map does not make the package unusable.
  const RunResult check = overlayWithin({"check", walk.string()});
  ASSERT_EQ(check.status, 0) << check.err;
  EXPECT_NE(check.out.find("Map Status: Segmented Map Background degraded — 1 of 2 local "
                           "segments available"),
            std::string::npos)
      << check.out;
  // At a moment of the broken segment: the route is drawn, without its map.
  const fs::path frame = folder_.path() / "f.raw";
  const RunResult drawn = overlayWithin({"frame", walk.string(), "--time", "0.1", "--size",
                                         "64x64", "--output", frame.string()});
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  const std::string pixels = velm::testing::readFile(frame);
  ASSERT_EQ(pixels.size(), 64u * 64 * 4);
  std::size_t opaque = 0;
  // Starts at byte 3 and steps by 4, so it looks at alpha alone; any value other than 0 means
  // something was drawn there.
  for (std::size_t i = 3; i < pixels.size(); i += 4) opaque += pixels[i] != 0;
  EXPECT_GT(opaque, 0u);
}

TEST_F(HostilePackageTest, ATitleCannotControlTheTerminal) {
  SamplePackageOptions options;
  // Holds a sequence that sets the window title, one that clears the screen, and U+009B, a
  // one-character form of ESC [ written as two UTF-8 bytes. The literal is split before "end"
  // because the hex escape would otherwise take in the "e".
  options.title = "Walk\x1b]0;owned\x07\x1b[2J\xc2\x9b" "end";
  const fs::path walk = package("Walk", options);
  // On a terminal: the controls are shown, not obeyed.
  const RunResult onTerminal = shell(
      "python3 -c 'import pty, sys; pty.spawn(sys.argv[1:])' " + program() + " check " +
      shellQuoted(walk.string()));
  ASSERT_EQ(onTerminal.status, 0) << onTerminal.err;
  const std::string replacement = "\xEF\xBF\xBD";
  // Each control becomes one U+FFFD while the printable rest of its sequence stays. The two bytes
  // of U+009B count as one character, so there are four replacements in all.
  EXPECT_NE(onTerminal.out.find("Route Package: Walk" + replacement + "]0;owned" + replacement +
                                replacement + "[2J" + replacement + "end \u2014 Ready"),
            std::string::npos)
      << onTerminal.out;
  EXPECT_EQ(onTerminal.out.find('\x1b'), std::string::npos);
  // Into a file or a pipe: the text as it is.
  const RunResult piped = overlayWithin({"check", walk.string()});
  EXPECT_NE(piped.out.find("Route Package: " + options.title + " \u2014 Ready"), std::string::npos);
}

}  // namespace
}  // namespace velm::overlay_cli
