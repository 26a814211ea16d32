/*
 * Checks how velm-overlay reads its command line and output names, without starting the program.
 * Argument lists go through parseCommandLine, and the resulting command, or the exact text of its
 * error, is compared with an expectation written beside the input. The later tests cover what a
 * render derives from its options: frame count and times, the kind of output a name stands for,
 * the codec that fits it and the numbered file names. The tests share no state, so their order
 * does not matter, but a reworded message or a renumbered choice has to be changed here as well.
 */
#include "velm/overlay_cli/options.h"

#include <gtest/gtest.h>

#include "velm/overlay_cli/outputs.h"

namespace velm::overlay_cli {
namespace {

// Turns string literals into the std::string vector the parser takes. Like the parser's own input,
// the list starts at the subcommand, without a program name.
std::vector<std::string> words(std::initializer_list<const char*> list) {
  return std::vector<std::string>(list.begin(), list.end());
}

TEST(Options, FrameReadsEveryOption) {
  // The offset is given as --offset=-3.5 while the other values follow their option as a separate
  // word, so both forms are covered, the joined one with a value that itself begins with a dash.
  auto command = parseCommandLine(words(
      {"frame", "Walk.velmroute", "--time", "12.5", "--size", "640x360", "--format", "RGhA",
       "--origin", "bottom-left", "--timing", "gpx", "--offset=-3.5", "--clip-start", "10",
       "--clip-duration", "20", "--no-current-position", "--no-markers", "--no-map",
       "--map-appearance", "dark", "--map-position", "center", "--map-size", "large",
       "--map-corners", "very-rounded", "--map-opacity", "75", "--output", "f.raw"}));
  // Stops here on a refused command line, because the lines below dereference the result, which
  // holds a command only on success.
  ASSERT_TRUE(command) << command.error().message;
  ASSERT_EQ(command->kind, Command::Kind::frame);
  const FrameCommand& f = command->frame;
  EXPECT_EQ(f.package, "Walk.velmroute");
  EXPECT_EQ(f.timeSeconds, 12.5);
  EXPECT_EQ(f.size, (FrameSize{640, 360}));
  EXPECT_EQ(f.format, VelmRouteOverlayPixelFormat::rgbaHalf);
  EXPECT_EQ(f.origin, ImageOrigin::bottomLeft);
  EXPECT_EQ(f.output, "f.raw");
  // Starts from the defaults and changes just what the command line sets, so the single comparison
  // at the end also catches an option that disturbs a field it should leave alone.
  OverlaySettings expected;
  expected.usesGPXTimestamps = true;
  expected.timingOffsetSeconds = -3.5;
  expected.clipStartSeconds = 10;
  expected.clipDurationSeconds = 20;
  expected.showsCurrentPosition = false;
  expected.showsMarkers = false;
  expected.forcesMapOff = true;
  // The map choices are stored as positions in their lists, not as the values typed: dark is 1,
  // center is 4, and an opacity of 75 is stored as 1.
  expected.mapAppearance = 1;
  expected.mapPosition = 4;
  expected.mapSize = 2;
  expected.mapCorners = 2;
  expected.mapOpacity = 1;
  EXPECT_EQ(f.settings, expected);
}

TEST(Options, MapOptionsTakeTheParametersOwnSpellingsInAnyCase) {
  struct Case {
    const char* option;
    const char* text;
    // A pointer to member lets one table cover five different fields; the loop applies it to the
    // parsed settings with .* to read the field that the row names.
    int OverlaySettings::*field;
    int value;
  };
  // Case is ignored, and a space and a hyphen are interchangeable: "Bottom Left" and "bottom-LEFT"
  // both give 2. Opacity may carry a percent sign, so "90%" gives 2 just as a plain "100" gives 3.
  const Case cases[] = {
      {"--map-appearance", "Dark", &OverlaySettings::mapAppearance, 1},
      {"--map-appearance", "LIGHT", &OverlaySettings::mapAppearance, 0},
      {"--map-position", "Bottom Left", &OverlaySettings::mapPosition, 2},
      {"--map-position", "bottom-LEFT", &OverlaySettings::mapPosition, 2},
      {"--map-position", "Top Right", &OverlaySettings::mapPosition, 1},
      {"--map-position", "Center", &OverlaySettings::mapPosition, 4},
      {"--map-size", "Small", &OverlaySettings::mapSize, 0},
      {"--map-corners", "Very Rounded", &OverlaySettings::mapCorners, 2},
      {"--map-corners", "Very-Rounded", &OverlaySettings::mapCorners, 2},
      {"--map-opacity", "90%", &OverlaySettings::mapOpacity, 2},
      {"--map-opacity", "100", &OverlaySettings::mapOpacity, 3},
  };
  for (const Case& c : cases) {
    // A complete frame command with the option under test added at the end, so a refusal can come
    // only from that option.
    auto command = parseCommandLine(words(
        {"frame", "W.velmroute", "--time", "0", "--size", "8x8", "--output", "x.png", c.option, c.text}));
    ASSERT_TRUE(command) << c.option << " " << c.text << ": " << command.error().message;
    EXPECT_EQ(command->frame.settings.*c.field, c.value) << c.option << " " << c.text;
  }
  // Spellings of no choice are still refused.
  for (const char* text : {"Top Middle", "bottomleft", "90%%", "Bottom  Left Corner"}) {
    // The separator may vary but not vanish: "bottomleft" is refused although "bottom-left" is
    // accepted.
    EXPECT_FALSE(parseCommandLine(words(
        {"frame", "W.velmroute", "--time", "0", "--size", "8x8", "--output", "x.png", "--map-position", text})))
        << text;
  }
}

TEST(Options, DefaultsMatchTheGeneratorsParameterDefaults) {
  auto command = parseCommandLine(
      words({"frame", "W.velmroute", "--time", "0", "--size", "8x8", "--output", "x.png"}));
  ASSERT_TRUE(command);
  // Parsing with the required options alone must leave the settings equal to a default-constructed
  // OverlaySettings, so a default changed in the parser but not in the struct fails here.
  EXPECT_EQ(command->frame.settings, OverlaySettings{});
  EXPECT_EQ(command->frame.format, VelmRouteOverlayPixelFormat::rgba);
  EXPECT_EQ(command->frame.origin, ImageOrigin::topLeft);
  // An absent clip duration stays empty instead of becoming 0, so code using it can tell "not
  // given" from a length.
  EXPECT_EQ(command->frame.settings.clipDurationSeconds, std::nullopt);
}

TEST(Options, RenderFrameCountsAndTimes) {
  struct Case {
    std::vector<std::string> timing;
    std::int64_t frames;
    double lastTime;
  };
  // A duration that ends within a frame is rounded up: 25 fps for 0.05 s is 1.25 frames, hence 2,
  // the last at 1/25 = 0.04 s. Even 0.001 s gives one frame. At 30000/1001 fps, 1.001 s is exactly
  // 30 frames, and rounding noise must not make it 31. The start shifts the times but not the
  // count.
  const std::vector<Case> cases = {
      {words({"--fps", "30", "--duration", "10"}), 300, 299.0 / 30},
      {words({"--fps", "30", "--duration", "0.5", "--start", "2"}), 15, 2 + 14.0 / 30},
      {words({"--fps", "25", "--duration", "0.05"}), 2, 0.04},
      {words({"--fps", "30", "--duration", "0.001"}), 1, 0},
      {words({"--fps", "30000/1001", "--duration", "1.001"}), 30, 29 * 1001.0 / 30000},
      {words({"--fps", "29.97", "--frames", "3"}), 3, 2 / 29.97},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = words({"render", "W.velmroute", "--size", "8x8",
                                                "--output", "-"});
    arguments.insert(arguments.end(), c.timing.begin(), c.timing.end());
    auto command = parseCommandLine(arguments);
    ASSERT_TRUE(command) << command.error().message;
    EXPECT_EQ(command->render.frames(), c.frames) << c.timing[1];
    // Frames are numbered from zero, so the last one is at start + (frames - 1) / fps. The
    // tolerance leaves room for the last bits of a double, which depend on the order of the
    // arithmetic.
    EXPECT_NEAR(command->render.frameTime(c.frames - 1), c.lastTime, 1e-12) << c.timing[1];
  }
}

TEST(Options, RefusedCommandLinesSayWhy) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // Apart from the rows about a missing or surplus argument, a row has one mistake, so its message
  // does not depend on which check runs first. The short rows "--time" without a value and
  // "--no-map=yes" also lack --size and --output, which shows that a malformed option is reported
  // ahead of a missing one. Giving both --duration and --frames earns the same message as giving
  // neither, since exactly one is needed.
  const std::vector<Case> cases = {
      {{}, "no command given (see velm-overlay --help)"},
      {words({"draw", "W.velmroute"}),
       "unknown command \"draw\" (expected check, selection, frame or render)"},
      {words({"selection"}), "selection needs a route package"},
      {words({"check"}), "check needs a route package"},
      {words({"check", "A.velmroute", "B.velmroute"}),
       "unexpected argument \"B.velmroute\" (one package only)"},
      {words({"check", "A.velmroute", "--no-map"}),
       "unknown option --no-map for check (see velm-overlay check --help)"},
      {words({"frame", "W", "--time", "1", "--size", "8x8", "--output", "f.raw", "--map-size",
              "huge"}),
       "unknown --map-size value \"huge\" (expected small, medium or large)"},
      {words({"frame", "W", "--time", "1", "--size", "8x8", "--output", "f.raw", "--map-opacity",
              "80"}),
       "unknown --map-opacity value \"80\" (expected 50, 75, 90 or 100)"},
      {words({"frame", "W", "--time", "1", "--size", "8x8", "--output", "f.raw", "--format",
              "rgba"}),
       "unknown --format value \"rgba\" (expected RGBA, BGRA, RGhA or RGfA)"},
      {words({"frame", "W", "--time", "1", "--size", "8x8", "--output", "f.raw", "--timing",
              "video"}),
       "unknown --timing value \"video\" (expected clip or gpx)"},
      {words({"frame", "W", "--time", "1s", "--size", "8x8", "--output", "f.raw"}),
       "--time needs a number, not \"1s\""},
      {words({"frame", "W", "--time", "nan", "--size", "8x8", "--output", "f.raw"}),
       "--time needs a number, not \"nan\""},
      {words({"frame", "W", "--time", "1", "--size", "8x", "--output", "f.raw"}),
       "--size needs WIDTHxHEIGHT in pixels (for example 1920x1080), not \"8x\""},
      {words({"frame", "W", "--time", "1", "--size", "0x8", "--output", "f.raw"}),
       "--size must be between 1x1 and 16384x16384, not \"0x8\""},
      {words({"frame", "W", "--size", "8x8", "--output", "f.raw"}), "frame needs --time"},
      {words({"frame", "W", "--time", "1", "--size", "8x8", "--output", "f.jpg"}),
       "--output of frame must end in .raw or .png, not \"f.jpg\""},
      {words({"frame", "W", "--time"}), "--time needs a value"},
      {words({"frame", "W", "--no-map=yes"}), "--no-map takes no value"},
      {words({"render", "W", "--fps", "30", "--size", "8x8", "--output", "-"}),
       "render needs either --duration or --frames"},
      {words({"render", "W", "--fps", "30", "--size", "8x8", "--output", "-", "--frames", "2",
              "--duration", "1"}),
       "render needs either --duration or --frames"},
      {words({"render", "W", "--fps", "0", "--size", "8x8", "--output", "-", "--frames", "2"}),
       "--fps needs a positive rate such as 30, 29.97 or 30000/1001, not \"0\""},
      {words({"render", "W", "--fps", "30", "--size", "8x8", "--output", "-", "--frames", "0"}),
       "--frames must be at least 1"},
      {words({"render", "W", "--fps", "30", "--size", "8x8", "--frames", "2"}),
       "render needs --output"},
      {words({"render", "W", "--fps", "30", "--size", "8x8", "--frames", "2", "--output", "r.avi"}),
       "--output \"r.avi\": no codec writes .avi files (a folder is a name without an extension "
       "or ending in \"/\"; videos are .mov, .mkv or .webm)"},
      {words({"render", "W", "--fps", "30", "--size", "8x8", "--frames", "2", "--output", "a.mov",
              "--codec", "ffv1"}),
       "--codec ffv1 writes .mkv files, not .mov"},
      {words({"render", "W", "--fps", "30", "--size", "8x8", "--frames", "2", "--output", "a.mov",
              "--codec", "h264"}),
       "unknown --codec value \"h264\" (expected prores, qtrle, png, ffv1 or vp9)"},
      {words({"render", "W", "--fps", "30", "--size", "8x8", "--frames", "2", "--output", "f/",
              "--codec", "png"}),
       "--codec needs a .mov, .mkv or .webm output"},
  };
  for (const Case& c : cases) {
    auto command = parseCommandLine(c.arguments);
    // Prints the expected message when a command line is wrongly accepted, as there is no error
    // text to show then.
    ASSERT_FALSE(command) << c.message;
    EXPECT_EQ(command.error().message, c.message);
  }
}

TEST(Options, HelpOnEverySubcommand) {
  for (const char* subcommand : {"check", "selection", "frame", "render"}) {
    // Help is granted although the package is absent, which without --help would be an error for
    // check and selection.
    auto command = parseCommandLine(words({subcommand, "--help"}));
    ASSERT_TRUE(command) << subcommand;
    EXPECT_EQ(command->kind, Command::Kind::help);
    EXPECT_EQ(command->help.text, usageText(subcommand));
    EXPECT_TRUE(command->help.text.starts_with(std::string("Usage: velm-overlay ") + subcommand));
  }
  auto top = parseCommandLine(words({"--help"}));
  ASSERT_TRUE(top);
  EXPECT_EQ(top->help.text, usageText());
}

TEST(Outputs, KindsCodecsAndFrameNames) {
  struct Kind {
    const char* output;
    std::optional<OutputKind> kind;  // none: refused
  };
  // A trailing slash decides before the extension does: "r.avi" is refused but "r.avi/" is a
  // folder. A leading dot does not start an extension, so "out/.hidden" is a folder too, while
  // "frames.d" has an unknown extension and is refused. The case of the extension is ignored.
  for (const Kind& c : std::vector<Kind>{
           {"-", OutputKind::standardOutput},
           {"a/b.MOV", OutputKind::quickTime},
           {"walk.mkv", OutputKind::matroska},
           {"walk.webm", OutputKind::webM},
           {"frames", OutputKind::folder},
           {"frames.d/", OutputKind::folder},
           {"r.avi/", OutputKind::folder},
           {"out/.hidden", OutputKind::folder},
           {"r.avi", std::nullopt},
           {"walk.mp4", std::nullopt},
           {"frames.d", std::nullopt},
       }) {
    auto kind = outputKind(c.output);
    EXPECT_EQ(kind.has_value(), c.kind.has_value()) << c.output;
    // A disagreement about success has been reported by the line above; the values are compared
    // only when both sides have one, since reading an empty one is undefined.
    if (kind && c.kind) {
      EXPECT_EQ(*kind, *c.kind) << c.output;
    }
  }
  EXPECT_EQ(outputKind("r.avi").error().message,
            "--output \"r.avi\": no codec writes .avi files (a folder is a name without an "
            "extension or ending in \"/\"; videos are .mov, .mkv or .webm)");

  struct Codec {
    OutputKind kind;
    std::optional<VideoCodec> requested;
    std::optional<VideoCodec> codec;  // none: refused
  };
  // Without a request the container picks the codec: ProRes for QuickTime, FFV1 for Matroska, VP9
  // for WebM. A requested codec must fit the container, and a folder takes none, not even png,
  // although its frames are PNG files.
  for (const Codec& c : std::vector<Codec>{
           {OutputKind::quickTime, std::nullopt, VideoCodec::prores},
           {OutputKind::quickTime, VideoCodec::qtrle, VideoCodec::qtrle},
           {OutputKind::quickTime, VideoCodec::png, VideoCodec::png},
           {OutputKind::matroska, std::nullopt, VideoCodec::ffv1},
           {OutputKind::webM, std::nullopt, VideoCodec::vp9},
           {OutputKind::quickTime, VideoCodec::ffv1, std::nullopt},
           {OutputKind::webM, VideoCodec::prores, std::nullopt},
           {OutputKind::folder, VideoCodec::png, std::nullopt},
       }) {
    auto codec = videoCodec(c.kind, c.requested);
    EXPECT_EQ(codec.has_value(), c.codec.has_value());
    if (codec && c.codec) {
      EXPECT_EQ(*codec, *c.codec);
    }
  }
  // The index counts from zero and the name from one. Six digits are the least width, not a limit:
  // index 1234566 becomes the seven-digit 1234567 with nothing cut off.
  EXPECT_EQ(frameFileName(0), "frame-000001.png");
  EXPECT_EQ(frameFileName(1234566), "frame-1234567.png");
}

}  // namespace
}  // namespace velm::overlay_cli
