/*
 * Checks the two steps that keep file names from a package inside it. The first looks at the text
 * of a relative path alone; the second resolves it against a real package folder and follows
 * links, which the text cannot reveal. The fixture builds a package with a link that stays inside,
 * a link that leads out and a link to the package itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "velm/package/paths.h"
#include "velm/testing/temp_folder.h"

namespace velm {
namespace {

namespace fs = std::filesystem;

TEST(SafeRelativePath, Examples) {
  struct Case {
    const char* path;
    bool safe;
  };
  // ".." is refused as a whole component, wherever it leads: "a/.." would stay inside and is
  // refused, while "a..b" is an ordinary name.
  for (const Case& c : {Case{"route-points.json", true}, Case{"data/./route-points.json", true},
                        Case{"a..b/x.png", true}, Case{"a//b/", true}, Case{".", true},
                        Case{"../route-points.json", false}, Case{"/tmp/route-points.json", false},
                        Case{"~/x.json", false}, Case{"", false}, Case{"sub/../../x.png", false},
                        Case{"a/..", false}, Case{"..", false}}) {
    EXPECT_EQ(isSafeRelativePath(c.path), c.safe) << c.path;
  }
}

class ResolvePackageFile : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = folder_.path();
    package_ = root_ / "Walk.velmroute";
    fs::create_directories(package_ / "data");
    std::ofstream(root_ / "outside.json") << "[]";
    std::ofstream(package_ / "route-points.json") << "[]";
    fs::create_symlink(root_ / "outside.json", package_ / "escape.json");
    // A relative target is resolved from the link's own folder, so this leads to the package's
    // data folder.
    fs::create_symlink("data", package_ / "inner");
    fs::create_symlink(package_, root_ / "Linked.velmroute");
  }

  velm::testing::TempFolder folder_;
  fs::path root_;
  fs::path package_;
};

TEST_F(ResolvePackageFile, KeepsFilesInsideAndRefusesLinksOut) {
  EXPECT_EQ(resolvePackageFile(package_, "route-points.json"), package_ / "route-points.json");
  // The file need not exist, and the path comes back as it was joined, with "./" and links still
  // in it.
  EXPECT_EQ(resolvePackageFile(package_, "data/./missing.json"), package_ / "data/./missing.json");
  EXPECT_EQ(resolvePackageFile(package_, "inner/x.png"), package_ / "inner/x.png");
  EXPECT_EQ(resolvePackageFile(package_, "escape.json"), std::nullopt);
  EXPECT_EQ(resolvePackageFile(package_, "../outside.json"), std::nullopt);
  // A package reached through a link resolves against its real location.
  EXPECT_EQ(resolvePackageFile(root_ / "Linked.velmroute", "route-points.json"),
            root_ / "Linked.velmroute" / "route-points.json");
  // Reaching the package through a link does not widen what counts as inside.
  EXPECT_EQ(resolvePackageFile(root_ / "Linked.velmroute", "escape.json"), std::nullopt);
}

}  // namespace
}  // namespace velm
