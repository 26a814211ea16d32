/*
 * Runs registerPlugin on a temporary folder tree and checks both the report it returns and the
 * links it leaves on disk. The fixture fills a wrapper folder with four files and names three
 * target folders that don't exist yet. A test may then put obstacles in place, calls
 * registerPlugin and compares the outcomes by position. The expected lists rely on the report's
 * order: module, generator, filter module, filter effect.
 */
#include "velm/wrapper/registration.h"

#include <gtest/gtest.h>

#include "velm/testing/files.h"
#include "velm/testing/temp_folder.h"

namespace velm::wrapper {
namespace {

namespace fs = std::filesystem;
using Outcome = RegistrationItem::Outcome;
using testing::readFile;
using testing::writeFile;

class RegistrationTest : public ::testing::Test {
 protected:
  RegistrationTest() {
    makeWrapperFolder(wrapper());
    // Filled in the body, when temp_ already exists. The order is that of the struct's fields:
    // wrapper folder, frei0r folder, Kdenlive generators, Kdenlive effects.
    folders_ = {wrapper(), temp_.path() / "home/.frei0r-1/lib", temp_.path() / "data/kdenlive/generators",
                temp_.path() / "data/kdenlive/effects"};
  }

  fs::path wrapper() const { return temp_.path() / "prefix/lib/velm-walk/route-overlay"; }
  fs::path moduleLink() const { return folders_.frei0rFolder / "velm_route_overlay.so"; }
  fs::path generatorLink() const { return folders_.kdenliveGeneratorsFolder / "velm_route_overlay.xml"; }

  // Each file has its own content, so reading through a link shows which file it reached. Static
  // and given a folder, it can also lay out a second install beside the fixture's own.
  static void makeWrapperFolder(const fs::path& folder) {
    writeFile(folder / "plugins/velm_route_overlay.so", "module");
    writeFile(folder / "kdenlive/velm_route_overlay.xml", "<generator/>");
    writeFile(folder / "plugins/velm_route_overlay_filter.so", "filter module");
    writeFile(folder / "kdenlive/velm_route_overlay_filter.xml", "<effect/>");
  }
  // Reduces a report to its outcomes in order, so one comparison checks their number, their order
  // and each value.
  static std::vector<Outcome> outcomes(const RegistrationReport& report) {
    std::vector<Outcome> result;
    for (const auto& item : report.items) result.push_back(item.outcome);
    return result;
  }

  testing::TempFolder temp_;
  RegistrationFolders folders_;
};

TEST_F(RegistrationTest, LinksEveryCarriedFileAndIsIdempotent) {
  const RegistrationReport first = registerPlugin(folders_);
  // The parentheses select the count form: four copies of linked, one for each file in the wrapper
  // folder.
  EXPECT_EQ(outcomes(first), (std::vector(4, Outcome::linked)));
  EXPECT_TRUE(first.succeeded());
  EXPECT_EQ(fs::read_symlink(moduleLink()), wrapper() / "plugins/velm_route_overlay.so");
  EXPECT_EQ(fs::read_symlink(generatorLink()), wrapper() / "kdenlive/velm_route_overlay.xml");
  // read_symlink gives only the stored target; reading through the link shows that it resolves to
  // the real file.
  EXPECT_EQ(readFile(moduleLink()), "module");
  EXPECT_EQ(readFile(folders_.frei0rFolder / "velm_route_overlay_filter.so"), "filter module");
  EXPECT_EQ(fs::read_symlink(folders_.kdenliveEffectsFolder / "velm_route_overlay_filter.xml"),
            wrapper() / "kdenlive/velm_route_overlay_filter.xml");
  EXPECT_EQ(first.items[0].description(), moduleLink().string() + " now points to " +
                                              (wrapper() / "plugins/velm_route_overlay.so").string() + ".");

  // The same call on the tree the first one left: the links already have the right targets, so
  // every outcome changes from linked to alreadyLinked and the call still succeeds.
  const RegistrationReport second = registerPlugin(folders_);
  EXPECT_EQ(outcomes(second), (std::vector(4, Outcome::alreadyLinked)));
  EXPECT_TRUE(second.succeeded());
  EXPECT_EQ(fs::read_symlink(moduleLink()), wrapper() / "plugins/velm_route_overlay.so");
  // Nothing is left behind beside the links.
  EXPECT_EQ(std::distance(fs::directory_iterator(folders_.frei0rFolder), fs::directory_iterator()), 2);
}

// Covers two kinds of foreign entry: a regular file, and a link to an existing file outside a
// wrapper folder. Both must stay as they are, and the two filter files must still be linked, so a
// blocked item doesn't stop the later ones.
TEST_F(RegistrationTest, LeavesAForeignFileUntouched) {
  writeFile(moduleLink(), "someone else's module");
  const fs::path elsewhere = temp_.path() / "own-build/velm_route_overlay.xml";
  writeFile(elsewhere, "<generator tag='mine'/>");
  // create_symlink doesn't make missing parent folders, so the folder has to come first.
  fs::create_directories(generatorLink().parent_path());
  fs::create_symlink(elsewhere, generatorLink());

  const RegistrationReport report = registerPlugin(folders_);
  EXPECT_EQ(outcomes(report), (std::vector{Outcome::blocked, Outcome::blocked, Outcome::linked, Outcome::linked}));
  EXPECT_FALSE(report.succeeded());
  EXPECT_EQ(readFile(moduleLink()), "someone else's module");
  // Needed beside the content check, since readFile would follow a link.
  EXPECT_FALSE(fs::is_symlink(moduleLink()));
  EXPECT_EQ(fs::read_symlink(generatorLink()), elsewhere);
  EXPECT_NE(report.items[0].description().find("is a file Velm Walk did not make"), std::string::npos);
}

TEST_F(RegistrationTest, RepairsDanglingLinksAndLinksOfAnotherInstall) {
  // A link into an install that was removed, and one into another prefix's
  // wrapper folder that still exists.
  fs::create_directories(folders_.frei0rFolder);
  fs::create_symlink(temp_.path() / "gone/plugins/velm_route_overlay.so", moduleLink());
  const fs::path other = temp_.path() / "old-prefix/lib/velm-walk/route-overlay";
  makeWrapperFolder(other);
  fs::create_directories(folders_.kdenliveGeneratorsFolder);
  // Unlike the own-build link in the test above, this one leads into a folder laid out like a
  // wrapper folder. It is expected to be replaced even though its target exists.
  fs::create_symlink(other / "kdenlive/velm_route_overlay.xml", generatorLink());

  const RegistrationReport report = registerPlugin(folders_);
  EXPECT_EQ(outcomes(report), (std::vector{Outcome::relinked, Outcome::relinked, Outcome::linked, Outcome::linked}));
  EXPECT_TRUE(report.succeeded());
  EXPECT_EQ(fs::read_symlink(moduleLink()), wrapper() / "plugins/velm_route_overlay.so");
  EXPECT_EQ(fs::read_symlink(generatorLink()), wrapper() / "kdenlive/velm_route_overlay.xml");
}

TEST_F(RegistrationTest, ReportsWhatCouldNotBeLinked) {
  // Sets up two separate causes of failure. The missing module fails the first item; the file at
  // data/kdenlive keeps both the generators and the effects folder from being made, which fails
  // the second and fourth. Only the filter module has both its source and a usable folder, so it
  // alone is linked.
  fs::remove(wrapper() / "plugins/velm_route_overlay.so");
  writeFile(temp_.path() / "data/kdenlive", "a file where a folder belongs");

  const RegistrationReport report = registerPlugin(folders_);
  EXPECT_EQ(outcomes(report), (std::vector{Outcome::failed, Outcome::failed, Outcome::linked, Outcome::failed}));
  EXPECT_EQ(report.items[0].description(), moduleLink().string() + " could not be linked: the wrapper folder has no " +
                                               (wrapper() / "plugins/velm_route_overlay.so").string() + ".");
  EXPECT_NE(report.items[1].description().find(folders_.kdenliveGeneratorsFolder.string() + " could not be made"),
            std::string::npos)
      << report.items[1].description();
  EXPECT_FALSE(fs::exists(moduleLink()));
}

}  // namespace
}  // namespace velm::wrapper
