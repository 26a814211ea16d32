/*
 * Checks the loader that treats a folder as the photo library, and the lookup that picks this
 * folder. The fixture makes real movies with ffmpeg inside the library and one beside it, so that
 * refusals can be told from missing files. A load passes the usage description, then access to the
 * folder, then the identifier, and the tests tell these stages apart by the kind of error. The
 * lookup is tested apart from this, on a map in place of the environment.
 */
#include "velm/video/photo_library.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

#include "movie_files.h"
#include "velm/testing/files.h"
#include "velm/testing/gpx.h"
#include "velm/testing/programs.h"
#include "velm/testing/temp_folder.h"

namespace velm {
namespace {

namespace fs = std::filesystem;
using Case = MetadataError::Case;
using testing::at;
using testing::MovieOptions;

class PhotoLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELM_REQUIRE_PROGRAM(ffmpeg, "ffmpeg");
    fs::create_directories(library_ / "2024");
    MovieOptions located;
    located.seconds = 3;
    located.creationTime = "2024-05-01T10:00:12Z";
    located.textTags = {{"location", "+48.1371+011.5754+520.000/"}};
    testing::makeMovie(ffmpeg, library_ / "2024/walk.mp4", located);
    MovieOptions plain;
    plain.creationTime = "2024-05-01T10:00:40Z";
    testing::makeMovie(ffmpeg, library_ / "plain.mov", plain);
    // The position is followed by text after its closing slash. Such a tag must cost the video its
    // location but not its date and duration, so loading still succeeds.
    MovieOptions malformed;
    malformed.textTags = {{"com.apple.quicktime.location.ISO6709", "+48.1371+011.5754+520.000/garbage"}};
    testing::makeMovie(ffmpeg, library_ / "malformed.mov", malformed);
    testing::makeMovie(ffmpeg, outside_ / "outside.mov");
    testing::writeFile(library_ / "notes.txt", "not a movie");
  }

  Expected<PhotoLibraryVideoMetadata, MetadataError> load(std::string_view identifier) const {
    return PhotoLibraryVideoMetadataLoader(library_).loadMetadata(identifier);
  }

  // Must stay the first member: the two paths below are initialised from it in order of
  // declaration. The outside folder is the library's parent, so "../outside.mov" names a movie
  // that exists.
  testing::TempFolder folder_;
  fs::path library_ = folder_.path() / "Videos";
  fs::path outside_ = folder_.path();
};

TEST_F(PhotoLibraryTest, ReadsCreationDateDurationAndLocation) {
  auto metadata = load("2024/walk.mp4");
  ASSERT_TRUE(metadata) << metadata.error().message();
  EXPECT_EQ(metadata->creationDate, at(12));
  EXPECT_NEAR(metadata->duration, 3, 0.01);
  ASSERT_TRUE(metadata->latitude && metadata->longitude);
  EXPECT_NEAR(*metadata->latitude, 48.1371, 1e-9);
  EXPECT_NEAR(*metadata->longitude, 11.5754, 1e-9);

  for (const char* identifier : {"plain.mov", "malformed.mov"}) {
    metadata = load(identifier);
    ASSERT_TRUE(metadata) << identifier;
    EXPECT_EQ(metadata->latitude, std::nullopt) << identifier;
    EXPECT_EQ(metadata->longitude, std::nullopt) << identifier;
    EXPECT_GT(metadata->duration, 1.9) << identifier;
  }
  EXPECT_EQ(load("plain.mov")->creationDate, at(40));
}

TEST_F(PhotoLibraryTest, IdentifiersNeverLeadOutOfTheLibrary) {
  // What counts is where a link ends: the two that lead out are refused below, while the one whose
  // target lies inside loads.
  fs::create_symlink(outside_ / "outside.mov", library_ / "link-out.mov");
  fs::create_symlink(outside_, library_ / "folder-out");
  fs::create_symlink(library_ / "plain.mov", library_ / "link-in.mov");
  EXPECT_TRUE(load("link-in.mov"));
  EXPECT_FALSE(load("2024/../plain.mov"));  // ".." even when it stays inside

  fs::remove(library_ / "2024/walk.mp4");  // a deleted video
  // All of these give the same error, so a caller cannot learn whether something exists outside
  // the library. The last identifier needs its explicit length of 11 (9 characters, a zero byte
  // and "x"); without it the text would end at the zero byte and name plain.mov, which loads.
  for (const std::string& identifier :
       {std::string("2024/walk.mp4"), std::string(""), std::string("../outside.mov"),
        std::string("2024/../../outside.mov"), (outside_ / "outside.mov").string(), std::string("link-out.mov"),
        std::string("folder-out/outside.mov"), std::string("notes.txt"), std::string("2024"), std::string("."),
        std::string("missing.mov"), std::string("plain.mov\0x", 11)}) {
    auto metadata = load(identifier);
    ASSERT_FALSE(metadata) << identifier;
    EXPECT_EQ(metadata.error().kind(), Case::assetNotFound) << identifier;
  }
  EXPECT_EQ(MetadataError(Case::assetNotFound).message(),
            "The selected Photos video could not be found in the library.");
}

TEST_F(PhotoLibraryTest, TheUsageDescriptionIsCheckedFirst) {
  EXPECT_TRUE(importerApplicationInformation().contains(std::string(kPhotoLibraryUsageDescriptionKey)));
  // Both the folder and the description are absent here, so the kind of error shows which is
  // checked first.
  const PhotoLibraryVideoMetadataLoader loader(folder_.path() / "no-such-library", {{"CFBundleName", "Velm"}});
  auto metadata = loader.loadMetadata("plain.mov");
  ASSERT_FALSE(metadata);
  EXPECT_EQ(metadata.error().kind(), Case::usageDescriptionMissing);
  EXPECT_EQ(metadata.error().message(), "The Mac importer target is missing NSPhotoLibraryUsageDescription.");

  // A library that is not there refuses nothing and finds nothing.
  const PhotoLibraryVideoMetadataLoader missing(folder_.path() / "no-such-library");
  EXPECT_EQ(missing.authorizationStatus(), PHAuthorizationStatus::authorized);
  EXPECT_EQ(missing.loadMetadata("plain.mov").error().kind(), Case::assetNotFound);
}

// Runs `check` in a child process without the rights of the superuser (which
// reads every folder), returning its exit status.
template <class Check>
int runUnprivileged(Check check) {
  const pid_t child = ::fork();
  if (child == 0) {
    // The group goes first, because a process that has given up the superuser's user id may no
    // longer change its group. The child leaves through _exit, so it does not go on to run the
    // remaining tests a second time.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
    ::_exit(check());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // 101 marks a child that did not exit by itself, apart from 100 for rights that could not be
  // dropped and the check's own small numbers.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

TEST_F(PhotoLibraryTest, AFolderThatCannotBeReadDeniesAccess) {
  ::chmod(folder_.path().c_str(), 0755);
  ::chmod(library_.c_str(), 0);
  // The parent folder was opened to everyone first, so that the refusal comes from the library
  // folder itself. Expectations that fail in the child would not reach the parent's test result,
  // so each failed step returns its own number instead.
  const int outcome = runUnprivileged([&] {
    const PhotoLibraryVideoMetadataLoader loader(library_);
    if (loader.authorizationStatus() != PHAuthorizationStatus::denied) return 1;
    auto metadata = loader.loadMetadata("plain.mov");
    if (metadata || metadata.error().kind() != Case::authorizationDenied) return 2;
    return 0;
  });
  ::chmod(library_.c_str(), 0755);
  EXPECT_EQ(outcome, 0);
  EXPECT_EQ(MetadataError(Case::authorizationDenied).message(), "Photos library access was not granted.");
}

TEST(MediaLibraryFolder, FromTheEnvironmentAndTheUserFolders) {
  testing::TempFolder folder;
  const fs::path home = folder.path() / "home";
  testing::writeFile(home / ".config/user-dirs.dirs",
                     "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                     "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
  testing::writeFile(folder.path() / "config/user-dirs.dirs", "XDG_VIDEOS_DIR=\"/srv/videos\"\n");
  // A value that is a shell command instead of a quoted path; it must be passed over, not run.
  testing::writeFile(folder.path() / "odd/user-dirs.dirs", "XDG_VIDEOS_DIR=$(rm -rf /)\n");
  using Environment = std::map<std::string, std::string>;
  auto folderOf = [](const Environment& environment) {
    return mediaLibraryFolder([&](const char* name) -> std::optional<std::string> {
      const auto found = environment.find(name);
      if (found == environment.end()) return std::nullopt;
      return found->second;
    });
  };
  // The program's own variable wins even though the home folder also names a videos folder.
  EXPECT_EQ(folderOf({{"VELM_MEDIA_LIBRARY", "/media/walks"}, {"HOME", home.string()}}), "/media/walks");
  EXPECT_EQ(folderOf({{"HOME", home.string()}}), home / "Filme");
  // XDG_CONFIG_HOME takes the place of ~/.config, so "Filme" from the home folder's file is not
  // used.
  EXPECT_EQ(folderOf({{"HOME", home.string()}, {"XDG_CONFIG_HOME", (folder.path() / "config").string()}}),
            "/srv/videos");
  // An unusable entry leads to the default "Videos", not back to the file in ~/.config, which
  // would give "Filme".
  EXPECT_EQ(folderOf({{"HOME", home.string()}, {"XDG_CONFIG_HOME", (folder.path() / "odd").string()}}),
            home / "Videos");
  EXPECT_EQ(folderOf({{"HOME", (folder.path() / "elsewhere").string()}}), folder.path() / "elsewhere/Videos");
}

}  // namespace
}  // namespace velm
