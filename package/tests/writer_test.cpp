/*
 * Checks writing a package folder as a whole: the right files with the right bytes, or an error
 * with the earlier package untouched. The tests write to a location inside a temporary folder,
 * then list that folder and its parent, because a staging folder left behind would show up there.
 * Failures are provoked with real means such as a changed recording, an immutable file, a missing
 * folder and a limit on file size. The last test covers the writer for single files, which follows
 * the same rule: nothing appears before the commit.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "velm/package/codec.h"
#include "velm/package/files.h"
#include "velm/package/writer.h"
#include "velm/testing/temp_folder.h"

namespace velm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The smallest consistent package: two points at the start and end times, and a count of 2. The
// identifier is random, so the manifests of two samples differ and a test can tell which one is on
// disk.
VelmRoutePackage samplePackage() {
  VelmRoutePackage package;
  Manifest& m = package.manifest;
  m.packageIdentifier = Uuid::random();
  m.title = "Evening Walk";
  m.createdAt = m.routeStartedAt = Date(sys_days{year{2024} / 5 / 1} + hours{18});
  m.routeEndedAt = m.routeStartedAt + minutes{10};
  m.durationSeconds = 600;
  package.routePoints = {{m.routeStartedAt, 51.5, -0.1, {}, 0, {}}, {m.routeEndedAt, 51.51, -0.1, {}, 0, {}}};
  m.routePointCount = 2;
  return package;
}

// Direct entries only, hidden ones included, which is what exposes a leftover staging folder. A
// set makes the comparison independent of directory order. The directory must exist, or the
// iterator throws.
std::set<std::string> entries(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
  return names;
}

// SetUp() names the location but does not create "nested/out"; a test that needs other folders
// first makes them itself.
class WriteRoutePackage : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = folder_.path();
    location_ = root_ / "nested" / "out" / "Evening-Walk.velmroute";
  }

  velm::testing::TempFolder folder_;
  fs::path root_;
  fs::path location_;
};

TEST_F(WriteRoutePackage, WritesGPXCopyAndCreatesParents) {
  VelmRoutePackage package = samplePackage();
  package.manifest.sourceGPXFile = "source.gpx";
  package.sourceGPX = "<gpx>\r\n\xC3\xA4</gpx>";
  ASSERT_TRUE(writeRoutePackage(location_, package));
  EXPECT_EQ(entries(location_), (std::set<std::string>{"manifest.json", "route-points.json", "source.gpx"}));
  EXPECT_EQ(*readFileText(location_ / "source.gpx"), *package.sourceGPX);
  // The manifest is compared byte for byte with its encoding, the points after decoding.
  EXPECT_EQ(*readFileText(location_ / "manifest.json"), *encodeManifest(package.manifest));
  EXPECT_EQ(*decodeRoutePoints(*readFileText(location_ / "route-points.json")), package.routePoints);
  // Nothing but the package is left beside it.
  EXPECT_EQ(entries(location_.parent_path()), (std::set<std::string>{"Evening-Walk.velmroute"}));
}

TEST_F(WriteRoutePackage, WritesTheConvertedRecordingBesideItsGPX) {
  VelmRoutePackage package = samplePackage();
  package.manifest.sourceGPXFile = "source.gpx";
  package.sourceGPX = "<gpx/>";
  // The length is given because the bytes contain a zero, at which a plain C string would end
  // after two.
  const std::string fit("\x0E\x10\0\xFF.FIT", 8);
  package.sourceRecording = SourceRecording{"source.fit", fit};
  ASSERT_TRUE(writeRoutePackage(location_, package));
  EXPECT_EQ(entries(location_),
            (std::set<std::string>{"manifest.json", "route-points.json", "source.gpx", "source.fit"}));
  EXPECT_EQ(*readFileText(location_ / "source.fit"), fit);
  EXPECT_EQ(*readFileText(location_ / "source.gpx"), "<gpx/>");
}

// The converted recording kept open at import is copied from its descriptor.
// Changed in place since, it fails the write with a message naming it, and
// nothing is written: the previous package stays as it was. Replaced by
// renaming a new file over it, the kept file is the one imported.
TEST_F(WriteRoutePackage, ARecordingChangedSinceItsImportIsRefused) {
  const std::string imported = "\x0E\x10imported recording\xFF";
  struct Case {
    const char* change;
    std::function<void(const fs::path&)> apply;
    bool refused;
  };
  // Truncates and rewrites the same file, so a descriptor opened earlier sees the new content. The
  // stream is a temporary and closes at the end of the statement, which puts the bytes in the file
  // before the next step.
  const auto rewrite = [](const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  };
  // Moves the modification time 2 seconds on and keeps the access time. Without it, a rewrite
  // right after the import could carry the same time stamp.
  const auto later = [](const fs::path& path) {  // past the clock's resolution
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    const timespec times[2] = {info.st_atim, {info.st_mtim.tv_sec + 2, info.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  // "only touched" leaves the bytes as they were and is still refused: a newer time stamp is
  // enough. The lambdas refer to the locals above, which outlive this table.
  const std::vector<Case> cases = {
      {"appended to", [](const fs::path& path) { std::ofstream(path, std::ios::binary | std::ios::app) << "more"; },
       true},
      {"cut short", [&](const fs::path& path) { rewrite(path, "\x0E\x10"); }, true},
      {"rewritten at the same size",
       [&](const fs::path& path) {
         // The size stays equal, so it cannot give the change away; the time stamp has to.
         rewrite(path, std::string(imported.size(), 'x'));
         later(path);
       },
       true},
      {"only touched", [&](const fs::path& path) { later(path); }, true},
      {"replaced by a rename",
       [&](const fs::path& path) {
         // The rename puts another file under the old name. The open descriptor still refers to
         // the imported one, whose content has not changed.
         rewrite(path.string() + ".new", "a new recording");
         fs::rename(path.string() + ".new", path);
       },
       false},
      {"left alone", [](const fs::path&) {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    // Each case starts from an empty folder, without the package or recording of the case before.
    fs::remove_all(root_);
    fs::create_directories(root_);
    const fs::path original = root_ / "Walk.tcx";
    rewrite(original, imported);
    auto opened = openWithoutWaiting(original);
    ASSERT_TRUE(opened);
    // Takes over the descriptor just opened. The path goes along as well and turns up in the error
    // message below.
    auto retained = RetainedFile::retain(std::move(*opened), original);
    ASSERT_TRUE(retained);
    VelmRoutePackage package = samplePackage();
    package.sourceRecording = SourceRecording{"source.tcx", {}, *retained};
    // This earlier package has its own random identifier, so the comparison with previousManifest
    // would notice if the refused write had replaced it.
    ASSERT_TRUE(writeRoutePackage(location_, samplePackage()));
    const std::string previousManifest = *readFileText(location_ / "manifest.json");

    // The change must fall between retaining the file and writing the package; that is the span
    // under test.
    c.apply(original);
    const auto written = writeRoutePackage(location_, package);
    if (c.refused) {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().message,
                "The file \"" + original.string() + "\" was changed after it was imported. Import it again.");
      EXPECT_EQ(written.error().code, ESTALE);
      EXPECT_EQ(*readFileText(location_ / "manifest.json"), previousManifest);
      EXPECT_EQ(entries(location_), (std::set<std::string>{"manifest.json", "route-points.json"}));
      EXPECT_EQ(entries(location_.parent_path()), (std::set<std::string>{"Evening-Walk.velmroute"}));
    } else {
      ASSERT_TRUE(written) << written.error().message;
      // For the renamed case this shows that the bytes come from the kept descriptor, as the path
      // now holds "a new recording".
      EXPECT_EQ(*readFileText(location_ / "source.tcx"), imported);
      EXPECT_EQ(*readFileText(location_ / "manifest.json"), *encodeManifest(package.manifest));
    }
  }
}

// A change while the copy is under way fails it too, once the copy is done.
TEST_F(WriteRoutePackage, ARecordingChangedWhileItIsCopiedIsRefused) {
  fs::create_directories(root_);
  const fs::path original = root_ / "Walk.fit";
  std::ofstream(original, std::ios::binary) << "0123456789";
  auto opened = openWithoutWaiting(original);
  ASSERT_TRUE(opened);
  const auto retained = RetainedFile::retain(std::move(*opened), original);
  ASSERT_TRUE(retained);

  std::string copied;
  // Copies in pieces of 3 bytes, so the ten bytes need several calls. The append happens while
  // nothing has been collected yet, that is during the first piece and just once.
  const auto copyInPieces = [&](bool changeOnTheWay) {
    copied.clear();
    return (*retained)->copy(
        [&](std::string_view piece) -> Expected<void> {
          if (changeOnTheWay && copied.empty()) std::ofstream(original, std::ios::binary | std::ios::app) << "!";
          copied += piece;
          return {};
        },
        3);
  };
  // The run without a change comes first and shows that copying does succeed; the failure below is
  // then due to the added byte.
  ASSERT_TRUE(copyInPieces(false));
  EXPECT_EQ(copied, "0123456789");
  const auto changed = copyInPieces(true);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().code, ESTALE);
  EXPECT_NE(changed.error().message.find(original.string()), std::string::npos);
}

// A name and its bytes must both be there for a file to be written. The dark variant of 002 is
// named but has no bytes, and "unnamed.png" has bytes but no name in the manifest; neither
// appears, and the write still succeeds.
TEST_F(WriteRoutePackage, WritesNamedMapsAndSkipsMissingBytes) {
  VelmRoutePackage package = samplePackage();
  MapBackground first{.filename = "map-background-001.png", .pixelWidth = 2, .pixelHeight = 1, .scale = 2,
                      .mapRectWidth = 1, .mapRectHeight = 1, .darkFilename = "map-background-001-dark.png"};
  MapBackground second = first;
  second.filename = "map-background-002.png";
  second.darkFilename = "map-background-002-dark.png";
  package.manifest.mapBackgrounds = std::vector<MapBackground>{first, second};
  package.mapBackgroundDataByFilename = {{"map-background-001.png", {1}},
                                         {"map-background-001-dark.png", {2}},
                                         {"map-background-002.png", {3}},
                                         {"unnamed.png", {4}}};
  ASSERT_TRUE(writeRoutePackage(location_, package));
  EXPECT_EQ(entries(location_), (std::set<std::string>{"manifest.json", "route-points.json", "map-background-001.png",
                                                       "map-background-001-dark.png", "map-background-002.png"}));
  EXPECT_EQ(*readFileBytes(location_ / "map-background-001-dark.png"), Bytes{2});
}

TEST_F(WriteRoutePackage, ReplacesAnOlderPackageEntirely) {
  fs::create_directories(location_);
  // A file the new package does not have; it would survive if the new files were merely copied
  // over the old folder.
  std::ofstream(location_ / "map-background-007.png") << "old";
  ASSERT_TRUE(writeRoutePackage(location_, samplePackage()));
  EXPECT_EQ(entries(location_), (std::set<std::string>{"manifest.json", "route-points.json"}));

  // A plain file or a link at the location is replaced too.
  fs::remove_all(location_);
  std::ofstream(location_) << "file";
  ASSERT_TRUE(writeRoutePackage(location_, samplePackage()));
  EXPECT_TRUE(fs::is_directory(location_));
}

// A file of the old package that cannot be removed (immutable) leaves the
// hidden folder holding the old package; the write succeeds and says where.
TEST_F(WriteRoutePackage, AnOldPackageThatCannotBeRemovedIsReported) {
  ASSERT_TRUE(writeRoutePackage(location_, samplePackage()));
  const fs::path stuck = location_ / "stuck.png";
  std::ofstream(stuck) << "old";
  // Setting the flag takes privileges as well as support by the file system. If the command fails
  // for whatever reason, the test is skipped.
  const std::string immutable = "chattr +i '" + stuck.string() + "' 2>/dev/null";
  if (std::system(immutable.c_str()) != 0) GTEST_SKIP() << "the file system has no immutable files";

  std::optional<WriteLeftover> leftover;
  const auto written = writeRoutePackage(location_, samplePackage(), &leftover);
  // The flag is cleared before the first assertion, since a failed ASSERT leaves the function and
  // an immutable file would block the removal of the temporary folder. The file may have moved
  // with the old package or still be at the location, so both places are tried.
  std::optional<fs::path> left = leftover ? std::optional(leftover->folder) : std::nullopt;
  if (left) std::system(("chattr -i '" + (*left / "stuck.png").string() + "'").c_str());
  std::system(("chattr -i '" + stuck.string() + "' 2>/dev/null").c_str());

  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(entries(location_), (std::set<std::string>{"manifest.json", "route-points.json"}));
  ASSERT_TRUE(leftover);
  EXPECT_EQ(leftover->folder.parent_path(), location_.parent_path());
  EXPECT_TRUE(leftover->folder.filename().string().starts_with(".Evening-Walk.velmroute."));
  EXPECT_TRUE(fs::exists(leftover->folder / "stuck.png"));
  // Removing an immutable file fails with EPERM, and the text for that error is handed on as the
  // reason.
  EXPECT_EQ(leftover->reason, std::strerror(EPERM));

  // The optional still holds the first result when it is passed in again. A write that leaves
  // nothing behind must empty it.
  ASSERT_TRUE(writeRoutePackage(location_, samplePackage(), &leftover));
  EXPECT_FALSE(leftover);
}

TEST_F(WriteRoutePackage, AFailedWriteKeepsThePreviousPackage) {
  ASSERT_TRUE(writeRoutePackage(location_, samplePackage()));
  const std::string previousManifest = *readFileText(location_ / "manifest.json");

  VelmRoutePackage broken = samplePackage();
  broken.manifest.title = "Broken";
  // JSON cannot express a NaN, so this package fails while its points are encoded.
  broken.routePoints[1].speed = std::nan("");
  const auto notANumber = writeRoutePackage(location_, broken);
  ASSERT_FALSE(notANumber);
  EXPECT_NE(notANumber.error().message.find("nan"), std::string::npos);

  VelmRoutePackage subdirectory = samplePackage();
  subdirectory.manifest.routePointsFile = "data/route-points.json";  // no subdirectories are created
  const auto noFolder = writeRoutePackage(location_, subdirectory);
  ASSERT_FALSE(noFolder);
  EXPECT_EQ(noFolder.error().message,
            "Could not write data/route-points.json of " + location_.string() + ": No such file or directory.");

  EXPECT_EQ(*readFileText(location_ / "manifest.json"), previousManifest);
  EXPECT_EQ(entries(location_), (std::set<std::string>{"manifest.json", "route-points.json"}));
  // The staging folder would lie beside the package, so this listing shows that both failures
  // cleaned up after themselves.
  EXPECT_EQ(entries(location_.parent_path()), (std::set<std::string>{"Evening-Walk.velmroute"}));

  // With no previous package, a failure leaves nothing at all.
  fs::remove_all(location_);
  EXPECT_FALSE(writeRoutePackage(location_, broken));
  // The parent folder itself stays; it is just empty.
  EXPECT_TRUE(entries(location_.parent_path()).empty());
}

// A full disk, as far as this process is concerned: the message names the
// file inside the package and the package, never the hidden staging folder.
TEST_F(WriteRoutePackage, AFailedFileWriteNamesThePackage) {
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  // Going over the size limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
  // the write fail with EFBIG instead.
  auto* const previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = previous;
  // Just the soft limit is lowered. The hard limit stays, so the old value can be set again
  // without privileges.
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked after the limit and the handler are restored: both apply to the
  // whole process, and a failed ASSERT would otherwise leave them changed for later tests.
  const auto tooLarge = writeRoutePackage(location_, samplePackage());
  ::setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, previousHandler);
  ASSERT_FALSE(tooLarge);
  EXPECT_EQ(tooLarge.error().message, "Could not write manifest.json of " + location_.string() + ": File too large.");
  EXPECT_EQ(tooLarge.error().code, EFBIG);
}

TEST_F(WriteRoutePackage, AtomicFileWriterPutsTheFileInPlaceOnlyOnCommit) {
  fs::create_directories(root_);
  const fs::path path = root_ / "file.json";
  ASSERT_TRUE(writeFileAtomically(path, std::string_view("old")));
  {
    // Goes out of scope without a commit, so the written text must vanish together with its
    // temporary file.
    auto dropped = AtomicFileWriter::create(path);
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(dropped->write("never"));
  }
  EXPECT_EQ(*readFileText(path), "old");
  EXPECT_EQ(entries(root_), (std::set<std::string>{"file.json"}));

  auto file = AtomicFileWriter::create(path);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write("new "));
  ASSERT_TRUE(file->write("text"));
  // Both pieces are written, yet a reader at the path gets the old content until commit() puts the
  // new file in place.
  EXPECT_EQ(*readFileText(path), "old");
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(*readFileText(path), "new text");
  EXPECT_EQ(entries(root_), (std::set<std::string>{"file.json"}));
  // Unlike writeRoutePackage(), this does not create missing parent folders.
  EXPECT_FALSE(AtomicFileWriter::create(root_ / "missing" / "file.json"));
}

}  // namespace
}  // namespace velm
