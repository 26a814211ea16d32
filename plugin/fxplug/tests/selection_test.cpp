/*
 * Checks that a selection text, either a plain path or Base64 of JSON with a bookmark inside, is
 * turned back into a package path, and that a text with a stale bookmark is renewed. The fixture
 * supplies real directories in a temporary folder, because bookmarks are made from directories on
 * disk. Some tests build a text, then delete, recreate or swap the directory beneath it and
 * resolve again, so the order of disk changes and calls matters. The last test covers the text
 * clean-up alone and needs no fixture.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "test_packages.h"
#include "velm/package/base64.h"
#include "velm/package/bookmark.h"
#include "velm/fxplug/selection.h"
#include "velm/package/json.h"

namespace velm::fxplug {
namespace {

using testing::TempFolder;

std::string textOf(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

class SelectionTest : public ::testing::Test {
 protected:
  // An empty directory is enough: making and resolving a selection text both succeed here without
  // a manifest inside.
  std::filesystem::path makePackageFolder(const std::string& name) {
    auto path = folder_.path() / name;
    std::filesystem::create_directories(path);
    return path;
  }
  // Puts a different directory at `path` (another identity, same place).
  void replaceFolder(const std::filesystem::path& path) {
    // Created while the old directory still exists, so the file system cannot give the new one an
    // identity (such as an inode number) just freed by the old one.
    const auto replacement = folder_.path() / "replacement.tmp";
    std::filesystem::create_directory(replacement);
    std::filesystem::remove_all(path);
    // A rename within the same temporary folder keeps the replacement's own identity and changes
    // only its path.
    std::filesystem::rename(replacement, path);
  }

  TempFolder folder_;
};

TEST_F(SelectionTest, TextFormsResolve) {
  EXPECT_EQ(resolvePackageURL(""), std::nullopt);
  // A leading slash is a plain path, used as it is (it need not exist).
  EXPECT_EQ(resolvePackageURL("/nowhere/Walk.velmroute"),
            std::filesystem::path("/nowhere/Walk.velmroute"));
  // The manifest inside a package names the package; any other file, or a
  // manifest outside a package, stays the path it is.
  const struct {
    const char* text;
    // The expected result, equal to `text` wherever the path is not reduced to its parent.
    const char* package;
  } plainPaths[] = {
      {"/nowhere/Walk.velmroute/manifest.json", "/nowhere/Walk.velmroute"},
      {"/nowhere/Walk.VelmRoute/manifest.json", "/nowhere/Walk.VelmRoute"},
      {"/nowhere/Walk/manifest.json", "/nowhere/Walk/manifest.json"},
      {"/nowhere/Walk.velmroute/route-points.json", "/nowhere/Walk.velmroute/route-points.json"},
      {"/nowhere/Walk.velmroute/Manifest.json", "/nowhere/Walk.velmroute/Manifest.json"},
  };
  // The extension matches in either case (.VelmRoute counts), but the file name must match
  // exactly, so Manifest.json is left alone.
  for (const auto& c : plainPaths) {
    EXPECT_EQ(resolvePackageURL(c.text), std::filesystem::path(c.package)) << c.text;
  }

  const auto package = makePackageFolder("Morning-Walk.velmroute");
  auto text = makeSelectionText(package);
  ASSERT_TRUE(text);
  EXPECT_EQ(resolvePackageURL(*text), package);

  // Base64 of JSON whose bookmark is Base64 again.
  auto json = base64Decode(*text);
  ASSERT_TRUE(json);
  auto value = json::parse(textOf(*json));
  ASSERT_TRUE(value);
  const auto& object = *value->asObject();
  // Pins the exact set of keys: an extra field in the format fails here even if the three below
  // are right.
  EXPECT_EQ(object.size(), 3u);
  EXPECT_EQ(*object.at("displayName").asString(), "Morning-Walk");
  EXPECT_EQ(*object.at("lastKnownPath").asString(), package.string());
  auto bookmark = base64Decode(*object.at("bookmarkData").asString());
  ASSERT_TRUE(bookmark);
  auto resolved = resolveBookmark(*bookmark);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->path, package);
}

TEST_F(SelectionTest, DamagedTextsResolveToNothing) {
  // Lacks lastKnownPath, one of the three keys that an encoded selection carries.
  const std::string missingKey =
      base64Encode(std::string_view("{\"bookmarkData\":\"\",\"displayName\":\"x\"}"));
  // The bookmark field is well-formed Base64 here, so the refusal has to come from a later step
  // than for notBase64Bookmark, whose asterisks already fail to decode.
  const std::string badBookmark = base64Encode(std::string_view(
      "{\"bookmarkData\":\"e30=\",\"displayName\":\"x\",\"lastKnownPath\":\"/x\"}"));
  const std::string notBase64Bookmark = base64Encode(std::string_view(
      "{\"bookmarkData\":\"***\",\"displayName\":\"x\",\"lastKnownPath\":\"/x\"}"));
  // The damage moves inwards: text that is not Base64, JSON that is an array, JSON cut short, then
  // objects with a bad field.
  for (const std::string& text : {std::string("not base64!"), base64Encode(std::string_view("[1,2]")),
                                  base64Encode(std::string_view("{")), missingKey, badBookmark,
                                  notBase64Bookmark}) {
    EXPECT_EQ(resolvePackageURL(text), std::nullopt) << text;
    EXPECT_EQ(renewStaleSelection(text), std::nullopt) << text;
  }
}

TEST_F(SelectionTest, CachedEntryOfADeletedPackageIsDroppedAndResolvedAgain) {
  const auto package = makePackageFolder("Gone.velmroute");
  auto text = makeSelectionText(package);
  ASSERT_TRUE(text);
  auto& cache = VelmResolvedPackageURLCache::shared();
  // The first resolve is what fills the cache; the lookup after it proves there is an entry to go
  // out of date.
  ASSERT_EQ(resolvePackageURL(*text), package);
  ASSERT_TRUE(cache.lookup(*text));

  std::filesystem::remove_all(package);
  // A cached path must not be returned once its directory is gone, and this same call also removes
  // the entry.
  EXPECT_EQ(resolvePackageURL(*text), std::nullopt);
  EXPECT_FALSE(cache.lookup(*text));

  // Something at the same place again: the bookmark resolves once more.
  std::filesystem::create_directory(package);
  EXPECT_EQ(resolvePackageURL(*text), package);
  EXPECT_TRUE(cache.lookup(*text));
}

TEST_F(SelectionTest, StaleSelectionIsRenewedKeepingItsDisplayName) {
  const auto package = makePackageFolder("Renewed.velmroute");
  // A selection made elsewhere: its display name and last known path differ
  // from what the current location would give.
  auto bookmark = makeBookmark(package);
  ASSERT_TRUE(bookmark);
  // The old path alone does not make a selection stale: the bookmark still matches the directory
  // it was made from, so there is nothing to renew.
  auto text = encodeSelection({*bookmark, "Evening Walk", "/Volumes/Old/Renewed.velmroute"});
  ASSERT_TRUE(text);
  EXPECT_EQ(renewStaleSelection(*text), std::nullopt);  // not stale

  // The bookmark now finds its path occupied by a directory with another identity, which makes it
  // stale yet still resolvable.
  replaceFolder(package);
  const std::string staleText = *encodeSelection({*bookmark, "Evening Walk", "/elsewhere"});
  auto renewed = renewStaleSelection(staleText);
  ASSERT_TRUE(renewed);
  auto selection = decodeSelection(*renewed);
  ASSERT_TRUE(selection);
  // Only the display name is carried over; the path and the bookmark are taken from the
  // directory's current location.
  EXPECT_EQ(selection->displayName, "Evening Walk");
  EXPECT_EQ(selection->lastKnownPath, package.string());
  auto resolved = resolveBookmark(selection->bookmarkData);
  ASSERT_TRUE(resolved);
  EXPECT_FALSE(resolved->isStale);
  // Renewal settles after one round, so a renewed text is not renewed again.
  EXPECT_EQ(renewStaleSelection(*renewed), std::nullopt);
}

TEST(SelectionText, TrimsWhiteSpaceAndLineBreaks) {
  EXPECT_EQ(trimmedSelectionText("  \n\t/a b/c.velmroute \r\n"), "/a b/c.velmroute");
  EXPECT_EQ(trimmedSelectionText(" \n "), "");
  // Unicode spaces and line separators too, but nothing inside the text.
  EXPECT_EQ(trimmedSelectionText("\u00A0\u2028/a\u00A0b.velmroute\u3000\u0085"),
            "/a\u00A0b.velmroute");
  EXPECT_EQ(trimmedSelectionText("\u2029"), "");
  // The single dot drops out, b/.. cancels itself and the trailing slash goes.
  EXPECT_EQ(standardizedPackageURL("/a/./b/../c.velmroute/"),
            std::filesystem::path("/a/c.velmroute"));
  // A relative path is completed with the working directory of the process.
  EXPECT_EQ(standardizedPackageURL("b/../c.velmroute/"), std::filesystem::current_path() / "c.velmroute");
}

}  // namespace
}  // namespace velm::fxplug
