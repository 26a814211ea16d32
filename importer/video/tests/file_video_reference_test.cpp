/*
 * Checks the way from a movie file to a video reference paired with a walk: reading the movie,
 * showing its duration and its offset from the route's start, and finding the file again by its
 * bookmark identifier. The tests of texts fill in references by hand; the loader tests make movies
 * with ffmpeg in a temporary folder and read them back. Times are written as at(n), n seconds
 * after 2024-05-01T10:00:00Z, so a creation date and a route start can be compared by their
 * numbers.
 */
#include "velm/video/file_video_reference.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "movie_files.h"
#include "velm/package/base64.h"
#include "velm/testing/files.h"
#include "velm/testing/gpx.h"
#include "velm/testing/png.h"
#include "velm/testing/programs.h"
#include "velm/testing/temp_folder.h"

namespace velm {
namespace {

namespace fs = std::filesystem;
using Case = FileVideoError::Case;
using testing::at;
using testing::MovieOptions;

// Makes a route of `count` points one second apart, so the last lies at start + count - 1: three
// points from at(0) end at at(2). The spacing matters to tests that remove a point, since each one
// removed from the front moves the start by one second.
RoutePreview previewStartingAt(Date start, int count = 3) {
  VelmRoutePackage package;
  package.manifest.packageIdentifier = Uuid::random();
  package.manifest.title = "Walk";
  for (int i = 0; i < count; ++i) {
    package.routePoints.push_back({addingSeconds(start, i), 52.5 + i * 0.0001, 13.4, std::nullopt, 5, std::nullopt});
  }
  package.manifest.routePointCount = count;
  package.manifest.routeStartedAt = start;
  package.manifest.routeEndedAt = addingSeconds(start, count - 1);
  return RoutePreview::create(std::move(package), "GPX file: walk.gpx");
}

TEST(FileVideoTexts, FormattedRouteOffset) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // Inside this test the name hides the file-wide alias for FileVideoError::Case.
  struct Case {
    std::optional<double> seconds;
    std::optional<std::string> text;
  };
  // Seconds are rounded first, with halves going to the even number, and only then split: 0.5
  // gives 0, 1.5 gives 2, and 59.5 gives 60, shown as "01:00" and not "00:60". Minutes run on past
  // 59, as 6000 / 60 = 100 shows. The sign belongs to the rounded value, so -0.4 has none.
  for (const Case& c : {Case{12, "00:12"}, Case{65.4, "01:05"}, Case{5, "00:05"}, Case{754.5, "12:34"},
                        Case{0.5, "00:00"}, Case{1.5, "00:02"}, Case{59.5, "01:00"}, Case{6000, "100:00"},
                        Case{-90, "-01:30"}, Case{-0.4, "00:00"}, Case{-65.4, "-01:05"}, Case{nan, std::nullopt},
                        Case{infinity, std::nullopt}, Case{std::nullopt, std::nullopt}}) {
    // The -1 only labels a failed row that has no seconds.
    EXPECT_EQ(formattedRouteOffset(c.seconds), c.text) << c.seconds.value_or(-1);
  }
}

TEST(FileVideoTexts, DurationText) {
  struct Case {
    std::optional<double> duration;
    std::optional<std::string> text;
  };
  // Hours are split off here, unlike in the offset: 3725 = 1 * 3600 + 2 * 60 + 5. Halves again go
  // to the even second (2.5 to 2, 3.5 to 4). A negative duration has no text, whereas a negative
  // offset does.
  for (const Case& c : {Case{65, "0:01:05"}, Case{3725, "1:02:05"}, Case{0, "0:00:00"}, Case{2.5, "0:00:02"},
                        Case{3.5, "0:00:04"}, Case{36000, "10:00:00"}, Case{-1, std::nullopt},
                        Case{std::numeric_limits<double>::infinity(), std::nullopt},
                        Case{std::numeric_limits<double>::quiet_NaN(), std::nullopt},
                        Case{std::nullopt, std::nullopt}}) {
    FileVideoReference reference;
    reference.duration = c.duration;
    EXPECT_EQ(reference.durationText(), c.text) << c.duration.value_or(-99);
  }
}

TEST(FileVideoTexts, VideoReferenceAgainstTheRoute) {
  // The identifier is passed through as plain text here; nothing resolves it, so no file has to
  // exist.
  FileVideoReference reference{"walk.mov", "security-scoped-bookmark:e30=", at(12), 65};
  RoutePreview preview = previewStartingAt(at(0));
  VideoReference video = reference.videoReference(preview);
  EXPECT_EQ(video.kind, "localVideo");
  EXPECT_EQ(video.displayName, "walk.mov");
  EXPECT_EQ(video.sourceIdentifier, "security-scoped-bookmark:e30=");
  EXPECT_EQ(video.startsAt, at(12));
  EXPECT_EQ(video.offsetSeconds, 12.0);
  EXPECT_FALSE(video.isEmbedded);
  EXPECT_EQ(reference.routeOffsetText(preview), "00:12");

  // The route starts at its first remaining point.
  preview.removeRoutePoint(preview.routePoints.front().id);
  // The points are one second apart, so the first one left is at(1) and the offset is 12 - 1 = 11.
  EXPECT_EQ(reference.routeOffsetSeconds(preview), 11.0);

  // The start time comes from the movie alone, so it survives without a route; the offset needs
  // both.
  EXPECT_EQ(reference.videoReference(std::nullopt).offsetSeconds, std::nullopt);
  EXPECT_EQ(reference.videoReference(std::nullopt).startsAt, at(12));
  reference.creationDate.reset();
  EXPECT_EQ(reference.videoReference(preview).offsetSeconds, std::nullopt);
  EXPECT_EQ(reference.videoReference(preview).startsAt, std::nullopt);
  EXPECT_EQ(reference.routeOffsetText(preview), std::nullopt);
}

TEST(BookmarkIdentifier, RefusesTextsThatAreNotIdentifiers) {
  // Each row breaks one more layer than a real identifier may: the prefix, the base64 text
  // including its padding ("e30" lacks the final "="), the JSON object inside, and the absolute
  // path in that object. They share one error, so the user sees the same advice for each.
  for (const std::string& text :
       {std::string(""), std::string("e30="), std::string("bookmark:e30="), std::string("security-scoped-bookmark:"),
        std::string("security-scoped-bookmark:not base64!"), std::string("security-scoped-bookmark:e30"),
        "security-scoped-bookmark:" + base64Encode(std::string_view("[1,2]")),
        "security-scoped-bookmark:" + base64Encode(std::string_view("{\"path\":\"relative\",\"device\":1,\"inode\":2}"))}) {
    auto resolved = resolveBookmarkIdentifier(text);
    ASSERT_FALSE(resolved) << text;
    EXPECT_EQ(resolved.error().kind(), Case::invalidBookmark) << text;
    EXPECT_EQ(resolved.error().message(), "The saved video reference is invalid. Choose the video file again.");
  }
}

class FileVideoLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELM_REQUIRE_PROGRAM(program, "ffmpeg");
    ffmpeg_ = program;
  }

  // Makes a movie in the test's folder and returns its path. The extension picks the container,
  // and a file already there under that name is overwritten.
  fs::path movie(const std::string& name, const MovieOptions& options = {}) {
    const fs::path path = folder_.path() / name;
    testing::makeMovie(ffmpeg_, path, options);
    return path;
  }

  Expected<FileVideoReference, FileVideoError> load(const fs::path& path) const {
    return FileVideoReferenceLoader().loadReference(path);
  }

  fs::path ffmpeg_;
  testing::TempFolder folder_;
};

TEST_F(FileVideoLoaderTest, ReadsDurationCreationDateAndABookmark) {
  MovieOptions options;
  options.seconds = 65;
  options.creationTime = "2024-05-01T10:00:12Z";
  const fs::path path = movie("walk.mov", options);
  auto reference = load(path);
  ASSERT_TRUE(reference) << reference.error().message();
  EXPECT_EQ(reference->displayName, "walk.mov");
  ASSERT_TRUE(reference->duration);
  EXPECT_NEAR(*reference->duration, 65, 0.01);
  EXPECT_EQ(reference->durationText(), "0:01:05");
  EXPECT_EQ(reference->creationDate, at(12));
  EXPECT_EQ(reference->routeOffsetText(previewStartingAt(at(0))), "00:12");
  // This route starts at at(102), after the movie was made at at(12), so the offset is 12 - 102 =
  // -90.
  EXPECT_EQ(reference->videoReference(previewStartingAt(at(90 + 12))).offsetSeconds, -90.0);

  const std::string& identifier = reference->bookmarkIdentifier;
  ASSERT_TRUE(identifier.starts_with("security-scoped-bookmark:"));
  // 25 is the length of "security-scoped-bookmark:"; what follows must be base64 by itself.
  EXPECT_TRUE(base64Decode(std::string_view(identifier).substr(25)));
  auto resolved = resolveBookmarkIdentifier(identifier);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(*resolved, path);
}

TEST_F(FileVideoLoaderTest, MP4AndM4VMoviesWithoutACreationTime) {
  // The upper-case name shows that the extension is matched without regard to case.
  for (const char* name : {"walk.mp4", "walk.m4v", "WALK.MOV"}) {
    auto reference = load(movie(name));
    ASSERT_TRUE(reference) << name << ": " << reference.error().message();
    EXPECT_EQ(reference->creationDate, std::nullopt) << name;
    EXPECT_EQ(reference->videoReference(previewStartingAt(at(0))).startsAt, std::nullopt);
    EXPECT_EQ(reference->videoReference(previewStartingAt(at(0))).offsetSeconds, std::nullopt);
  }
}

TEST_F(FileVideoLoaderTest, CreationDateTags) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> tags;
    std::optional<Date> creationDate;
  };
  // In the first row 12:00:30+0200 is 10:00:30Z, at(30), so the result tells which of the two tags
  // was used. The last row shows there is no falling back: an unreadable QuickTime date hides a
  // good creation_time.
  const std::vector<Case> cases{
      // The QuickTime date with its zone offset comes first.
      {{{"com.apple.quicktime.creationdate", "2024-05-01T12:00:30+0200"}, {"creation_time", "2024-05-01T10:00:12Z"}},
       at(30)},
      {{{"creation_time", "2024-05-01T10:00:12.250000Z"}}, addingSeconds(at(12), 0.25)},
      {{{"creation_time", "garbage"}}, std::nullopt},
      {{{"creation_time", "99999-01-01T00:00:00Z"}}, std::nullopt},
      {{{"com.apple.quicktime.creationdate", "garbage"}, {"creation_time", "2024-05-01T10:00:12Z"}}, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    MovieOptions options;
    // Stored as text tags because rows such as "garbage" must reach the file unchanged.
    options.textTags = cases[i].tags;
    auto reference = load(movie("tags" + std::to_string(i) + ".mov", options));
    ASSERT_TRUE(reference) << i << ": " << reference.error().message();
    EXPECT_EQ(reference->creationDate, cases[i].creationDate) << i;
    // A bad date costs only the date; the movie is still accepted and its duration read.
    EXPECT_TRUE(reference->duration) << i;
  }
}

TEST_F(FileVideoLoaderTest, FilesThatAreNotPlayableMovies) {
  const fs::path& dir = folder_.path();
  testing::writeFile(dir / "notes.txt", "A walk in the park.\n");
  testing::writeFile(dir / "text.mov", "A walk in the park.\n");
  testing::writeFile(dir / "empty.mp4", "");
  testing::PngImage image;
  image.width = 2;
  image.height = 2;
  // 2 * 2 pixels with 3 samples each make 12.
  image.samples.assign(12, 200);
  testing::writeFile(dir / "picture.mov", testing::encodePng(image));
  {
    // The fixed seed gives the same 50 MiB on every run, so a failure can be repeated.
    std::mt19937 random(12);
    std::string bytes(50 << 20, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    testing::writeFile(dir / "random.mov", bytes);
  }
  {
    const std::string whole = testing::readFile(movie("whole.mov"));
    // ffmpeg writes the index of a MOV file at its end by default, so the first half has media
    // data but no index.
    testing::writeFile(dir / "truncated.mov", whole.substr(0, whole.size() / 2));
    MovieOptions faststart;
    // This moves the index to the front. The cut then keeps the beginning of the file and loses
    // media data, the opposite damage to the cut above.
    faststart.outputOptions = {"-movflags", "+faststart"};
    const std::string front = testing::readFile(movie("front.mov", faststart));
    testing::writeFile(dir / "truncated-faststart.mov", front.substr(0, front.size() / 4));
  }
  {
    // A sound MP4 container without a video stream, so the container alone must not be enough.
    const auto run = testing::run({ffmpeg_.string(), "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=duration=2",
                                   "-c:a", "aac", (dir / "audio.mp4").string()});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  MovieOptions unknownCodec;
  // The stream is written as usual but labelled "abcd", a tag that names no known codec, so no
  // decoder can be chosen for it.
  unknownCodec.outputOptions = {"-strict", "unofficial", "-tag:v", "abcd"};
  movie("undecodable.mov", unknownCodec);
  // Nothing ever writes to this pipe: a loader that opened it in blocking mode would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "pipe.mp4").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.mov");

  // Not called Case, since the rows need that name for the error kinds.
  struct Expectation {
    const char* name;
    Case error;
  };
  // "missing.txt" is inaccessible and not unsupported, so a missing file is reported ahead of a
  // wrong type; "notes.txt" exists and fails on its type. The pipe and the folder have movie
  // names, so they get past the type check and fail as unreadable.
  for (const Expectation& e : {Expectation{"notes.txt", Case::unsupportedFormat},
                               Expectation{"missing.mov", Case::inaccessible},
                               Expectation{"missing.txt", Case::inaccessible},
                               Expectation{"text.mov", Case::unreadable}, Expectation{"empty.mp4", Case::unreadable},
                               Expectation{"picture.mov", Case::unreadable},
                               Expectation{"random.mov", Case::unreadable},
                               Expectation{"truncated.mov", Case::unreadable},
                               Expectation{"truncated-faststart.mov", Case::unreadable},
                               Expectation{"audio.mp4", Case::unreadable},
                               Expectation{"undecodable.mov", Case::unreadable},
                               Expectation{"pipe.mp4", Case::unreadable}, Expectation{"folder.mov", Case::unreadable}}) {
    auto reference = load(dir / e.name);
    ASSERT_FALSE(reference) << e.name;
    EXPECT_EQ(reference.error().kind(), e.error) << e.name;
  }
  EXPECT_EQ(FileVideoError(Case::unsupportedFormat).message(), "Choose a readable MP4 or MOV video file.");
  EXPECT_EQ(FileVideoError(Case::unreadable).message(),
            "The selected video file could not be read as a playable movie.");
}

TEST_F(FileVideoLoaderTest, MovedAndReplacedFilesAreNoLongerTheBookmarkedFile) {
  const fs::path path = movie("walk.mov");
  auto reference = load(path);
  ASSERT_TRUE(reference);
  const std::string identifier = reference->bookmarkIdentifier;

  // The file itself survives under a new name, but the identifier is tied to the old path and does
  // not follow it.
  fs::rename(path, folder_.path() / "moved.mov");
  auto resolved = resolveBookmarkIdentifier(identifier);
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().kind(), Case::inaccessible);
  EXPECT_EQ(resolved.error().message(),
            "The selected video file is missing or inaccessible. Choose it again to restore access.");

  // Another file of the same name (made while the first one still exists, so
  // that it cannot reuse its inode).
  movie("walk.mov");
  // The path exists again, but the identifier also records the device and inode, and these now
  // belong to another file. That makes it stale rather than inaccessible.
  resolved = resolveBookmarkIdentifier(identifier);
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().kind(), Case::staleBookmark);
  EXPECT_EQ(resolved.error().message(),
            "The selected video moved or its saved access expired. Choose the video file again.");

  auto again = load(path);
  ASSERT_TRUE(again);
  // Same path, different file: the new identifier must differ, and it resolves while the old one
  // stays stale.
  EXPECT_NE(again->bookmarkIdentifier, identifier);
  EXPECT_TRUE(resolveBookmarkIdentifier(again->bookmarkIdentifier));
}

}  // namespace
}  // namespace velm
