/*
 * Tests how velm-walk attaches a video to a route package, and how velm-overlay then uses the
 * stored offset. VideoCommandsTest makes a 30-point route and short movies with ffmpeg, and its
 * tests run the built programs and decode the manifest that results. Most expected offsets come
 * from one sum: a movie created 12 seconds after the route starts gives 12.0. Option errors are
 * tested on parseImportGPXArguments directly, without files or a started program.
 */
#include "velm/cli/video_commands.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "movie_files.h"
#include "velm/cli/velm_walk.h"
#include "velm/package/codec.h"
#include "velm/package/files.h"
#include "velm/store_testing/store_writer.h"
#include "velm/testing/files.h"
#include "velm/testing/gpx.h"
#include "velm/testing/programs.h"
#include "velm/testing/temp_folder.h"

namespace velm::cli {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;

// Runs velm-walk with the map tile variables of the caller removed. Settings that a test needs,
// such as the media library, are passed in `env`.
RunResult velmWalk(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& env = {}) {
  std::vector<std::string> argv{VELM_WALK_PROGRAM};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return testing::run(argv, {.environment = env, .unset = {"VELM_MAP_TILES", "VELM_MAP_TILES_DARK"}});
}

// Runs velm-overlay, which reads the packages that velmWalk has written.
RunResult velmOverlay(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{VELM_OVERLAY_PROGRAM};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return testing::run(argv);
}

// Decodes the manifest of a package, or returns a default one when the file cannot be read or
// decoded. A failure thus shows up in the checks that follow, which is why callers assert the
// number of video references before they index the list.
Manifest manifestOf(const fs::path& package) {
  auto text = readFileText(package / "manifest.json");
  if (!text) return {};
  auto manifest = decodeManifest(*text);
  return manifest ? *manifest : Manifest{};
}

// A 30-point walk from 10:00:00 and movies about it.
class VideoCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELM_REQUIRE_PROGRAM(ffmpeg, "ffmpeg");
    // The macro declares `ffmpeg` as a local variable, so the path is kept in a member for movie()
    // to use.
    ffmpeg_ = ffmpeg;
    testing::writeFile(gpx_, testing::gpxWithPoints(30));
  }

  // Makes a movie of 20 seconds unless told otherwise and returns its path, so that the call can
  // stand inside an argument list. Without a creation time the file carries none, and no offset
  // can be worked out from it.
  fs::path movie(const fs::path& path, std::optional<std::string> creationTime, double seconds = 20) {
    testing::MovieOptions options;
    options.seconds = seconds;
    options.creationTime = std::move(creationTime);
    testing::makeMovie(ffmpeg_, path, options);
    return path;
  }

  // Imports the common route with extra video arguments added at the end. With none, it writes a
  // package of the route alone. It passes no environment, so a test that needs one calls velmWalk
  // itself.
  RunResult importWith(const std::vector<std::string>& videoArguments, const fs::path& output) {
    std::vector<std::string> arguments{"import-gpx", gpx_.string(), "--output-folder", output.string()};
    arguments.insert(arguments.end(), videoArguments.begin(), videoArguments.end());
    return velmWalk(arguments);
  }

  fs::path ffmpeg_;
  testing::TempFolder temp_;
  // Its initializer reads temp_, so it must stay declared after it; members are initialized in the
  // order of declaration.
  fs::path gpx_ = temp_.path() / "walk.gpx";
};

// Pairs a movie created at 10:00:12 with a route that starts at 10:00:00, then follows the 12
// seconds from the printed message through the manifest to the rendered overlay.
TEST_F(VideoCommandsTest, APairedMovieAlignsTheOverlay) {
  const fs::path walk = movie(temp_.path() / "walk.mov", "2024-05-01T10:00:12Z");
  const fs::path paired = temp_.path() / "paired";
  const RunResult run = importWith({"--video", walk.string()}, paired);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const fs::path package = paired / "walk.velmroute";
  EXPECT_EQ(run.out,
            "Route Loaded\n30 route points are ready to preview.\n"
            "Video File Paired\n"
            "walk.mov will remain external to the package. Duration: 0:00:20. Embedded creation time gives a route "
            "offset of 00:12.\n"
            "Package Created\n30 route points were written to walk.velmroute.\n" +
                package.string() + "\n");

  const Manifest manifest = manifestOf(package);
  ASSERT_EQ(manifest.videoReferences.size(), 1u);
  const VideoReference& video = manifest.videoReferences[0];
  EXPECT_EQ(video.kind, "localVideo");
  EXPECT_EQ(video.displayName, "walk.mov");
  ASSERT_TRUE(video.sourceIdentifier);
  EXPECT_TRUE(resolveBookmarkIdentifier(*video.sourceIdentifier));
  // The manifest stores an identifier and not a plain path. Resolving it must lead back to the
  // very file that was given.
  EXPECT_EQ(resolveBookmarkIdentifier(*video.sourceIdentifier).value(), walk);
  EXPECT_EQ(video.startsAt, testing::at(12));
  EXPECT_EQ(video.offsetSeconds, 12.0);
  EXPECT_EQ(manifest.primaryVideoReferenceIndex, 0);

  const RunResult check = velmOverlay({"check", package.string()});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_NE(check.out.find("Package timing: 12.00 s of route time"), std::string::npos) << check.out;

  // Video time 0 of the paired package is route time 12 s of the route alone.
  const fs::path routeOnly = temp_.path() / "route-only";
  ASSERT_EQ(importWith({}, routeOnly).status, 0);
  // Renders one small frame of a package at the given time and returns the bytes of the PNG, so
  // that frames can be compared exactly. Each call needs its own file name, or it would overwrite
  // an earlier picture.
  auto frame = [&](const fs::path& of, const std::string& time, const std::string& name) {
    const fs::path png = temp_.path() / name;
    const RunResult rendered = velmOverlay({"frame", of.string(), "--time", time, "--size", "320x180", "--timing",
                                            "gpx", "--output", png.string()});
    EXPECT_EQ(rendered.status, 0) << rendered.err;
    return testing::readFile(png);
  };
  const std::string pairedAtZero = frame(package, "0", "paired-0.png");
  // Two missing pictures would also compare equal, so the first must be shown to hold something.
  EXPECT_FALSE(pairedAtZero.empty());
  EXPECT_EQ(pairedAtZero, frame(routeOnly / "walk.velmroute", "12", "route-12.png"));
  // The route alone must look different at 0 than at 12 seconds. Otherwise the equality above
  // would hold even if the offset were ignored.
  EXPECT_NE(pairedAtZero, frame(routeOnly / "walk.velmroute", "0", "route-0.png"));
}

// Any video that cannot be paired stops the whole import with status 1, unlike a map that cannot
// be loaded, and no package is written.
TEST_F(VideoCommandsTest, AMovieThatCannotBePairedWritesNoPackage) {
  testing::writeFile(temp_.path() / "notes.mov", "not a movie\n");
  testing::writeFile(temp_.path() / "notes.txt", "not a movie\n");
  // Opening a pipe for reading normally waits until something writes to it, and nothing does here.
  // The import has to refuse it without hanging.
  ASSERT_EQ(::mkfifo((temp_.path() / "pipe.mp4").c_str(), 0600), 0);
  struct Case {
    const char* name;
    const char* message;
  };
  // notes.mov and notes.txt have the same content, so their different messages come from the file
  // extension alone. missing.mov is never created.
  for (const Case& c : {Case{"notes.mov", "The selected video file could not be read as a playable movie."},
                        Case{"pipe.mp4", "The selected video file could not be read as a playable movie."},
                        Case{"notes.txt", "Choose a readable MP4 or MOV video file."},
                        Case{"missing.mov",
                             "The selected video file is missing or inaccessible. Choose it again to restore "
                             "access."}}) {
    const fs::path output = temp_.path() / "out";
    const RunResult run = importWith({"--video", (temp_.path() / c.name).string()}, output);
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.err, std::string("Import Failed\n") + c.message + "\n") << c.name;
    EXPECT_FALSE(fs::exists(output / "walk.velmroute")) << c.name;
  }
}

// Covers library videos, which are named by a path inside a media library. Unlike a movie file
// given with --video, one that cannot be found is still referenced, only without a start time or
// an offset.
TEST_F(VideoCommandsTest, LibraryVideosPairWithOrWithoutTheirMetadata) {
  const fs::path library = temp_.path() / "Library";
  movie(library / "2024/walk.mp4", "2024-05-01T10:00:12Z");
  const fs::path output = temp_.path() / "out";

  RunResult run = importWith({"--library-video", "2024/walk.mp4", "--media-library", library.string()}, output);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Photos Video Paired\nPhotos video (MPEG-4 video) will be referenced in the next "
                         ".velmroute package. Estimated route offset: 00:12.\n"),
            std::string::npos)
      << run.out;
  Manifest manifest = manifestOf(output / "walk.velmroute");
  ASSERT_EQ(manifest.videoReferences.size(), 1u);
  EXPECT_EQ(manifest.videoReferences[0].kind, "photosAsset");
  // The identifier is stored as given, relative to the library, so it holds no absolute path.
  EXPECT_EQ(manifest.videoReferences[0].sourceIdentifier, "2024/walk.mp4");
  EXPECT_EQ(manifest.videoReferences[0].offsetSeconds, 12.0);

  // VELM_MEDIA_LIBRARY names the library; an identifier leading out of it
  // keeps the video paired without metadata.
  run = velmWalk({"import-gpx", gpx_.string(), "--output-folder", output.string(), "--library-video",
                  "../Library/2024/walk.mp4"},
                 {{"VELM_MEDIA_LIBRARY", library.string()}});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Photos Video Paired\nThe Photos video is selected, but its timestamp, duration, and "
                         "location metadata could not be loaded: The selected Photos video could not be found in "
                         "the library.\n"),
            std::string::npos)
      << run.out;
  manifest = manifestOf(output / "walk.velmroute");
  ASSERT_EQ(manifest.videoReferences.size(), 1u);
  EXPECT_EQ(manifest.videoReferences[0].kind, "photosAsset");
  EXPECT_EQ(manifest.videoReferences[0].startsAt, std::nullopt);
  EXPECT_EQ(manifest.videoReferences[0].offsetSeconds, std::nullopt);

  // The two imports above left a package here, which would make the last check of this test fail.
  fs::remove_all(output);
  run = importWith({"--library-video", ""}, output);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Import Failed\nThe selected Photos video could not be referenced.\n");
  EXPECT_FALSE(fs::exists(output / "walk.velmroute"));
}

// The recording already names a clip that started 30 seconds into the walk, while the movie given
// with --video started after 12. The given movie must become the primary one, so the expected
// offset is 12 and not 30.
TEST_F(VideoCommandsTest, ImportRecordingPairsAMovieToo) {
  // A watch walk from 2024-05-01T09:00:00Z that names its camera's clip.
  WalkRecording walk = store_testing::recordingAt(1714554000, "Canal Loop");
  walk.externalVideoReference = "GX010042.MP4";
  walk.externalVideoStartedAt = dateFromSecondsSinceEpoch(1714554030);
  const fs::path store = temp_.path() / "walk-store.sqlite";
  {
    // The inner block destroys the writer before velm-walk opens the same store.
    store_testing::StoreWriter writer(store);
    writer.add(walk, store_testing::pointLine(60, 1714554000));
  }
  const fs::path canal = movie(temp_.path() / "canal.mp4", "2024-05-01T09:00:12Z");
  const fs::path output = temp_.path() / "out";
  const RunResult run = velmWalk({"import-recording", walk.id.string(), "--store", store.string(), "--output-folder",
                                  output.string(), "--video", canal.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Video File Paired\ncanal.mp4 will remain external to the package. Duration: 0:00:20. "
                         "Embedded creation time gives a route offset of 00:12.\n"),
            std::string::npos)
      << run.out;
  const fs::path package = output / "Canal-Loop.velmroute";
  const Manifest manifest = manifestOf(package);
  ASSERT_TRUE(manifest.primaryVideoReferenceIndex);
  // The list may also hold the recording's own clip, so the position is taken from the manifest
  // and not assumed. A negative index would turn into a huge number in this cast and fail the
  // range check below.
  const auto primary = static_cast<std::size_t>(*manifest.primaryVideoReferenceIndex);
  ASSERT_LT(primary, manifest.videoReferences.size());
  EXPECT_EQ(manifest.videoReferences[primary].displayName, "canal.mp4");
  EXPECT_EQ(manifest.videoReferences[primary].offsetSeconds, 12.0);
  const RunResult check = velmOverlay({"check", package.string()});
  EXPECT_NE(check.out.find("Package timing: 12.00 s of route time"), std::string::npos) << check.out;
}

// Checks that a wrong use of the video options gives no options and the exact error text. The
// parser is called directly, with views of string literals that live as long as the program.
TEST(VideoOptions, UsageErrors) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {{"walk.gpx", "--output-folder", "out", "--video"}, "--video needs a movie file."},
           {{"walk.gpx", "--output-folder", "out", "--video="}, "--video needs a movie file."},
           {{"walk.gpx", "--output-folder", "out", "--video", "a.mov", "--video", "b.mov"},
            "--video may be given only once."},
           {{"walk.gpx", "--output-folder", "out", "--video", "a.mov", "--library-video", "b.mov"},
            "--video and --library-video cannot be given together."},
           {{"walk.gpx", "--output-folder", "out", "--media-library", "lib"},
            "--media-library is used only with --library-video."},
           {{"walk.gpx", "--output-folder", "out", "--library-video"},
            "--library-video needs the video's path inside the media library."},
       }) {
    const ParsedImportGPX parsed = parseImportGPXArguments(c.arguments);
    EXPECT_FALSE(parsed.options) << c.error;
    EXPECT_EQ(parsed.error, c.error);
  }
  // --media-library is accepted here because --library-video comes with it; on its own it is one
  // of the errors above.
  const std::vector<std::string_view> good{"walk.gpx", "--output-folder", "out", "--library-video=",
                                           "--media-library=/lib"};
  const ParsedImportGPX parsed = parseImportGPXArguments(good);
  ASSERT_TRUE(parsed.options) << parsed.error;
  EXPECT_EQ(parsed.options->video.libraryVideo, "");
  EXPECT_EQ(parsed.options->video.mediaLibrary, fs::path("/lib"));
}

// Checks the plain text that probe-video prints for one movie, and how it reports a movie without
// a date, an unreadable one and a wrong number of arguments.
TEST_F(VideoCommandsTest, ProbeVideoPrintsTheReference) {
  testing::MovieOptions options;
  // More than a minute, so that the text form has to carry over: 65 seconds become 0:01:05.
  options.seconds = 65;
  // The tag is written directly to give it six decimals. The output drops the trailing zeros, so
  // 12.250000 is printed as 12.25.
  options.textTags = {{"creation_time", "2024-05-01T10:00:12.250000Z"}};
  const fs::path walk = temp_.path() / "walk.mov";
  testing::makeMovie(ffmpeg_, walk, options);
  RunResult run = velmWalk({"probe-video", walk.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string prefix =
      "displayName: walk.mov\nduration: 65\ndurationText: 0:01:05\ncreationDate: 2024-05-01T10:00:12.25Z\n"
      "bookmarkIdentifier: security-scoped-bookmark:";
  // The rest of the bookmark depends on the temporary folder, so only the text up to its prefix is
  // compared.
  EXPECT_EQ(run.out.substr(0, prefix.size()), prefix);
  // Five line breaks mean one line for each of the five fields in the prefix and nothing after
  // them.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 5);

  run = velmWalk({"probe-video", movie(temp_.path() / "undated.mp4", std::nullopt, 2).string()});
  // An undated movie keeps the label with nothing after the colon, not even a space, so the number
  // of lines stays the same.
  EXPECT_NE(run.out.find("\ncreationDate:\n"), std::string::npos) << run.out;

  ASSERT_EQ(::mkfifo((temp_.path() / "pipe.mov").c_str(), 0600), 0);
  run = velmWalk({"probe-video", (temp_.path() / "pipe.mov").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Import Failed\nThe selected video file could not be read as a playable movie.\n");
  // No file or more than one is a usage error with status 2, whereas an unreadable file gives 1 as
  // above.
  EXPECT_EQ(velmWalk({"probe-video"}).status, 2);
  EXPECT_EQ(velmWalk({"probe-video", "a.mov", "b.mov"}).status, 2);
  EXPECT_EQ(velmWalk({"probe-video", "--help"}).status, 0);
}

}  // namespace
}  // namespace velm::cli
