// What `cmake --install` and the Debian package put on a machine, and the
// installed programs used as a user uses them.

#include <gtest/gtest.h>

#include <set>

#include "velm/installation/installation_texts.h"
#include "velm/testing/files.h"
#include "velm/testing/programs.h"
#include "velm/testing/temp_folder.h"

namespace velm {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;
using testing::TempFolder;

// Both folders are relative to the prefix. They are joined to `prefix()` with `/`, and an absolute
// path on the right of that operator would replace the prefix instead of extending it.
const std::string kBin = VELM_BIN_INSTALL_DIR;
const std::string kMan = VELM_MAN_INSTALL_DIR;

// Every file and link below `root`, relative to it; links as "PATH -> TEXT".
std::set<std::string> installedEntries(const fs::path& root) {
  // A sorted set, because directory iteration has no specified order and the lists are compared as
  // text.
  std::set<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Works on the path text alone. `fs::relative` would resolve links first and report a link
    // under its target's path.
    const std::string path = entry.path().lexically_relative(root).string();
    // The link test comes first because `is_directory` follows links: a link to a folder would
    // otherwise be dropped. Plain folders are left out, so an empty one goes unnoticed.
    if (entry.is_symlink()) {
      entries.insert(path + " -> " + fs::read_symlink(entry.path()).string());
    } else if (!entry.is_directory()) {
      entries.insert(path);
    }
  }
  return entries;
}

// What every install holds, relative to its prefix.
std::set<std::string> expectedEntries() {
  // A link's text counts from the folder that holds the link: from `lib/frei0r-1`,
  // `../velm-walk/route-overlay/plugins/velm_route_overlay.so` leads to
  // `lib/velm-walk/route-overlay/plugins/velm_route_overlay.so`, itself listed below. Being
  // relative, the links hold under any prefix, which lets the package test reuse this list under
  // `usr`.
  std::set<std::string> entries{
      kBin + "/velm-walk",
      kBin + "/velm-overlay",
      kBin + "/velm-sample-map",
      kBin + "/velm-route-overlay -> ../lib/velm-walk/route-overlay/velm-route-overlay",
      "lib/frei0r-1/velm_route_overlay.so -> ../velm-walk/route-overlay/plugins/velm_route_overlay.so",
      "lib/frei0r-1/velm_route_overlay_filter.so -> "
      "../velm-walk/route-overlay/plugins/velm_route_overlay_filter.so",
      "lib/velm-walk/route-overlay/velm-route-overlay",
      "lib/velm-walk/route-overlay/plugins/velm_route_overlay.so",
      "lib/velm-walk/route-overlay/plugins/velm_route_overlay_filter.so",
      "lib/velm-walk/route-overlay/mlt/producer_frei0r.velm_route_overlay.yml",
      "lib/velm-walk/route-overlay/mlt/filter_frei0r.velm_route_overlay_filter.yml",
      "lib/velm-walk/route-overlay/kdenlive/velm_route_overlay.xml",
      "lib/velm-walk/route-overlay/kdenlive/velm_route_overlay_filter.xml",
      "share/mlt-7/frei0r/producer_frei0r.velm_route_overlay.yml",
      "share/mlt-7/frei0r/filter_frei0r.velm_route_overlay_filter.yml",
      "share/kdenlive/generators/velm_route_overlay.xml",
      "share/kdenlive/effects/velm_route_overlay_filter.xml",
      "share/shotcut/qml/filters/velm_route_overlay/meta.qml",
      "share/shotcut/qml/filters/velm_route_overlay/ui.qml",
      "share/applications/velm-route-overlay.desktop",
      "share/icons/hicolor/scalable/apps/velm-route-overlay.svg",
  };
  // The macro is read as a value, not with `#ifdef`, so the build must define it even when the app
  // is absent.
  if (VELM_HAS_DESKTOP_APP) {
    entries.insert({kBin + "/velm-walk-importer", "share/applications/velm-walk-importer.desktop",
                    "share/icons/hicolor/scalable/apps/velm-walk-importer.svg"});
    if (VELM_HAS_MAN_PAGES) entries.insert(kMan + "/velm-walk-importer.1");
  }
  if (VELM_HAS_MAN_PAGES) {
    for (const char* page : {"velm-walk", "velm-overlay", "velm-sample-map", "velm-route-overlay"}) {
      entries.insert(kMan + "/" + page + ".1");
    }
  }
  return entries;
}

// One entry per line, so a failed comparison shows the paths that differ. An empty set gives an
// empty string, which the removal check relies on.
std::string joined(const std::set<std::string>& entries) {
  std::string text;
  for (const auto& entry : entries) text += entry + "\n";
  return text;
}

// The installed tree of the build, once per test program.
class InstallTreeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Must come before the install command is built, since `prefix()` dereferences `folder_`.
    folder_ = new TempFolder;
    const RunResult installed = testing::run(
        {VELM_CMAKE_PROGRAM, "--install", VELM_BINARY_DIR, "--prefix", prefix().string(), "--strip"});
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static fs::path prefix() { return folder_->path() / "prefix"; }

  // A user of their own: HOME and XDG_DATA_HOME in the test's folder, no
  // FREI0R_PATH (so frei0r hosts search only their usual folders).
  testing::RunOptions asUser() const {
    // `home` and `data` are siblings, so a program that ignored XDG_DATA_HOME and wrote below HOME
    // would miss the paths the tests expect. The offscreen platform lets Qt programs start without
    // a display, and the unset variables keep the tester's own session from leaking in.
    return {.environment = {{"HOME", (home_.path() / "home").string()},
                            {"XDG_DATA_HOME", (home_.path() / "data").string()},
                            {"QT_QPA_PLATFORM", "offscreen"}},
            .unset = {"FREI0R_PATH", "MLT_DATA", "DISPLAY", "WAYLAND_DISPLAY"}};
  }
  // Starts the program by its full path below the prefix, so a copy elsewhere on PATH is never
  // picked up.
  RunResult runInstalled(const std::string& program, const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{(prefix() / kBin / program).string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return testing::run(argv, asUser());
  }

  // The installed tree is shared by the tests of the suite, while `home_` is new for each test
  // because GoogleTest builds a fresh fixture object every time. What one test registers is
  // therefore invisible to the next.
  static TempFolder* folder_;
  TempFolder home_;
};

TempFolder* InstallTreeTest::folder_ = nullptr;

TEST_F(InstallTreeTest, HoldsWhatAUserRuns) {
  EXPECT_EQ(joined(installedEntries(prefix())), joined(expectedEntries()));
  // Stripped: no debugging sections are left in the programs.
  VELM_REQUIRE_PROGRAM(objdump, "objdump");
  const RunResult sections = testing::run({objdump.string(), "-h", (prefix() / kBin / "velm-walk").string()});
  // Needed before the search below: a failed objdump prints no section list, and the absence check
  // would then pass without having looked at anything.
  ASSERT_EQ(sections.status, 0) << sections.err;
  EXPECT_EQ(sections.out.find(".debug_info"), std::string::npos);
}

TEST_F(InstallTreeTest, EveryProgramAnswersVersionAndStatesItsExitCodes) {
  std::vector<std::string> programs{"velm-walk", "velm-overlay", "velm-sample-map", "velm-route-overlay"};
  if (VELM_HAS_DESKTOP_APP) programs.push_back("velm-walk-importer");
  for (const std::string& program : programs) {
    const RunResult version = runInstalled(program, {"--version"});
    EXPECT_EQ(version.status, 0) << program << ": " << version.err;
    // Compares the whole output, so an extra line or a missing newline fails too.
    EXPECT_EQ(version.out, program + " " VELM_PROJECT_VERSION "\n");
    const RunResult help = runInstalled(program, {"--help"});
    EXPECT_EQ(help.status, 0) << program;
    EXPECT_NE(help.out.find("Exit status:"), std::string::npos) << program << " --help:\n" << help.out;
  }
}

// The wrapper of the install is found from the installed velm-walk, its
// registration makes both ready, and melt then finds the generator in the
// user's frei0r folder without any setting.
TEST_F(InstallTreeTest, RegisteringTheInstalledWrapperMakesTheGeneratorReady) {
  const fs::path wrapper = prefix() / "lib/velm-walk/route-overlay";
  RunResult status = runInstalled("velm-walk", {"plugin-status"});
  // Status 1 is expected although the plugin is already ready: the Kdenlive template is still
  // missing from this user's data folder.
  EXPECT_EQ(status.status, 1);
  EXPECT_EQ(status.out, "plugin ready: Signed frei0r component installed (" +
                            (wrapper / "plugins/velm_route_overlay.so").string() + ")\n" +
                            "template notInstalled: Kdenlive generator template is not installed (" +
                            (home_.path() / "data/kdenlive/generators/velm_route_overlay.xml").string() + ")\n");

  const RunResult registered = runInstalled("velm-walk", {"register-plugin"});
  ASSERT_EQ(registered.status, 0) << registered.err;
  EXPECT_NE(registered.out.find(installation::registrationSucceededMessage()), std::string::npos) << registered.out;
  // `read_symlink` throws when the path is missing or is not a link, so a copied file fails here
  // as well. Unlike the links of the install, these hold the full path into the prefix.
  EXPECT_EQ(fs::read_symlink(home_.path() / "home/.frei0r-1/lib/velm_route_overlay.so"),
            wrapper / "plugins/velm_route_overlay.so");
  EXPECT_EQ(fs::read_symlink(home_.path() / "home/.frei0r-1/lib/velm_route_overlay_filter.so"),
            wrapper / "plugins/velm_route_overlay_filter.so");
  EXPECT_EQ(fs::read_symlink(home_.path() / "data/kdenlive/effects/velm_route_overlay_filter.xml"),
            wrapper / "kdenlive/velm_route_overlay_filter.xml");

  // Runs with the same `home_` as the registration, so it sees the links just made and the status
  // turns from 1 to 0.
  status = runInstalled("velm-walk", {"plugin-status"});
  EXPECT_EQ(status.status, 0) << status.out << status.err;

#ifndef VELM_SANITIZER_RUNTIME
  // (melt with a sanitizer runtime preloaded, as a sanitized module needs,
  // does not exit.)
  VELM_REQUIRE_PROGRAM(melt, "melt");
  // Runs as the same user, so HOME leads melt to the `.frei0r-1/lib` links. Only the output is
  // judged, not the exit status.
  const RunResult producer =
      testing::run({melt.string(), "-query", "producer=frei0r.velm_route_overlay"}, asUser());
  EXPECT_NE(producer.out.find("identifier: frei0r.velm_route_overlay"), std::string::npos)
      << producer.out << producer.err;
#endif
}

TEST(DebianPackage, InstallsAndRemovesTheSameFiles) {
  VELM_REQUIRE_PROGRAM(dpkgDeb, "dpkg-deb");
  VELM_REQUIRE_PROGRAM(dpkg, "dpkg");
  TempFolder folder;
  const fs::path packages = folder.path() / "packages";
  const RunResult packed = testing::run(
      {VELM_CPACK_PROGRAM, "-G", "DEB", "--config", std::string(VELM_BINARY_DIR) + "/CPackConfig.cmake", "-B",
       packages.string()});
  ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
  const fs::path deb = packages / ("velm-walk_" VELM_PROJECT_VERSION "_amd64.deb");
  ASSERT_TRUE(fs::is_regular_file(deb)) << packed.out;

  const RunResult fields = testing::run({dpkgDeb.string(), "--field", deb.string(), "Package", "Version", "Depends"});
  ASSERT_EQ(fields.status, 0) << fields.err;
  EXPECT_NE(fields.out.find("Package: velm-walk\nVersion: " VELM_PROJECT_VERSION "\n"), std::string::npos)
      << fields.out;
  EXPECT_NE(fields.out.find("libqt6widgets6"), std::string::npos) << fields.out;

  // The file list, unpacked.
  const fs::path unpacked = folder.path() / "unpacked";
  // Unpacks the files without touching a package database or running package scripts.
  ASSERT_EQ(testing::run({dpkgDeb.string(), "-x", deb.string(), unpacked.string()}).status, 0);
  std::set<std::string> expected;
  // `share/applications/velm-route-overlay.desktop` becomes
  // `usr/share/applications/velm-route-overlay.desktop`. Listing from the top of the unpacked tree
  // also catches a file packed outside `usr`.
  for (const auto& entry : expectedEntries()) expected.insert("usr/" + entry);
  EXPECT_EQ(joined(installedEntries(unpacked)), joined(expected));

  // Installed into a root of its own with dpkg, then removed: nothing stays.
  const fs::path root = folder.path() / "root";
  for (const char* part : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"}) {
    fs::create_directories(root / part);
  }
  // dpkg expects its database to exist; an empty status file means no package is installed yet.
  testing::writeFile(root / "var/lib/dpkg/status", "");
  // The options let dpkg work without superuser rights and accept dependencies that the empty
  // database cannot satisfy.
  const std::vector<std::string> rooted{dpkg.string(), "--root=" + root.string(), "--force-not-root",
                                        "--force-depends", "--log=/dev/null"};
  auto withRoot = [&](std::vector<std::string> arguments) {
    // A copy for each call, so the arguments of the install do not carry over into the removal.
    std::vector<std::string> argv = rooted;
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return testing::run(argv);
  };
  const RunResult installed = withRoot({"--install", deb.string()});
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  // Looks below `usr` only, because dpkg's own database lies in `var` of the same root.
  EXPECT_EQ(joined(installedEntries(root / "usr")), joined(expectedEntries()));
  // Installing takes the archive's path, removing takes the package's name as given in its
  // `Package` field.
  const RunResult removed = withRoot({"--remove", "velm-walk"});
  ASSERT_EQ(removed.status, 0) << removed.out << removed.err;
  // dpkg may remove `usr` itself once it is empty, and iterating over a missing folder throws, so
  // a missing folder counts as an empty list.
  EXPECT_EQ(joined(fs::exists(root / "usr") ? installedEntries(root / "usr") : std::set<std::string>{}), "");
}

}  // namespace
}  // namespace velm
