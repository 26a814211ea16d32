/*
 * Checks the strict Base64 coding and the file bookmarks. A bookmark made for a package is
 * resolved while the package is there, after another directory has taken its path, and after the
 * path is gone.
 */
#include "velm/package/bookmark.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "velm/package/base64.h"
#include "velm/testing/temp_folder.h"

namespace velm {
namespace {

using testing::TempFolder;

std::string textOf(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(Base64, EncodesAndDecodesTheStandardPaddedForm) {
  struct Case {
    std::string_view plain;
    std::string_view encoded;
  };
  // The plain lengths cover no padding, one and two padding characters, and the last two cases
  // bring in "/" and "+", the characters in which the URL form of the alphabet differs.
  for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                        Case{"foob", "Zm9vYg=="}, Case{"\xff\xfe\xfd", "//79"},
                        Case{"\xfb\xff", "+/8="}}) {
    EXPECT_EQ(base64Encode(c.plain), c.encoded);
    auto decoded = base64Decode(c.encoded);
    ASSERT_TRUE(decoded) << c.encoded;
    EXPECT_EQ(textOf(*decoded), c.plain);
  }
}

TEST(Base64, RefusesAnythingButTheExactForm) {
  // "Zh==" and "Zm9=" have the right length and alphabet but leave unused bits set: "h" is 100001,
  // and its last four bits belong to no byte. "Zg==" is the exact form.
  for (std::string_view text : {"Zg", "Zg=", "Zg==\n", " Zm9v", "Zm9v====", "Z===", "Zm=v",
                                "Zm9v_w==", "Zh==", "Zm9=", "Zm-v"}) {
    EXPECT_FALSE(base64Decode(text)) << text;
  }
}

TEST(Bookmark, ResolvesToThePathAndTurnsStaleWhenTheFileIsReplaced) {
  TempFolder folder;
  const auto package = folder.path() / "Walk.velmroute";
  std::filesystem::create_directory(package);
  auto bookmark = makeBookmark(package);
  ASSERT_TRUE(bookmark);
  auto resolved = resolveBookmark(*bookmark);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->path, package);
  EXPECT_FALSE(resolved->isStale);

  // A new directory made while the old one exists has another identity.
  const auto replacement = folder.path() / "new.tmp";
  std::filesystem::create_directory(replacement);
  // Removing the old directory before creating the new one could let the file system reuse its
  // inode number, and the bookmark might not look stale.
  std::filesystem::remove(package);
  std::filesystem::rename(replacement, package);
  resolved = resolveBookmark(*bookmark);
  ASSERT_TRUE(resolved);
  EXPECT_TRUE(resolved->isStale);

  std::filesystem::remove(package);
  EXPECT_FALSE(resolveBookmark(*bookmark));
  EXPECT_FALSE(makeBookmark(package));
  // This is well-formed JSON with all three members, but its path is not absolute.
  const std::string damaged = "{\"path\":\"relative\",\"device\":1,\"inode\":2}";
  EXPECT_FALSE(resolveBookmark(std::vector<std::uint8_t>(damaged.begin(), damaged.end())));
}

}  // namespace
}  // namespace velm
