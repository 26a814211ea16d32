/*
 * Checks how file names lead to MIME types, how a type conforms to another through aliases and
 * parents, and how a type gets its description. Three tests read the machine's own shared MIME
 * database and depend on what is installed there. The test of weights writes two small databases
 * of its own, and the last test only compares folder lists worked out from given values.
 */
#include "velm/video/mime_types.h"

#include <gtest/gtest.h>

#include "velm/testing/files.h"
#include "velm/testing/temp_folder.h"

namespace velm::video {
namespace {

TEST(MimeDatabase, SystemTypesOfMovieNames) {
  const MimeDatabase& types = MimeDatabase::system();
  struct Case {
    const char* name;
    std::optional<std::string> type;
  };
  // Only the extension counts: folders in front are ignored, and so is its case. A name without
  // one has no type.
  for (const Case& c : {Case{"walk.mov", "video/quicktime"}, Case{"/videos/Walk.MOV", "video/quicktime"},
                        Case{"walk.mp4", "video/mp4"}, Case{"clip.m4v", "video/mp4"},
                        Case{"song.m4a", "audio/mp4"}, Case{"notes.txt", "text/plain"},
                        Case{"no-extension", std::nullopt}, Case{"", std::nullopt}}) {
    EXPECT_EQ(types.typeForFileName(c.name), c.type) << c.name;
  }
}

TEST(MimeDatabase, ConformanceFollowsAliasesAndParents) {
  const MimeDatabase& types = MimeDatabase::system();
  EXPECT_TRUE(types.conforms("video/mp4", "video/mp4"));
  EXPECT_TRUE(types.conforms("video/x-m4v", "video/mp4"));  // an alias
  EXPECT_TRUE(types.conforms("video/3gpp", "video/mp4"));   // a kind of MPEG-4
  // Sharing the MP4 container is not enough; audio and video are separate types.
  EXPECT_FALSE(types.conforms("audio/mp4", "video/mp4"));
  EXPECT_FALSE(types.conforms("video/quicktime", "video/mp4"));
  EXPECT_FALSE(types.conforms("text/plain", "video/quicktime"));
}

TEST(MimeDatabase, DescriptionsOfSystemTypes) {
  const MimeDatabase& types = MimeDatabase::system();
  EXPECT_EQ(types.description("video/mp4"), "MPEG-4 video");
  EXPECT_EQ(types.description("video/x-m4v"), "MPEG-4 video");
  EXPECT_EQ(types.description("video/quicktime"), "QuickTime video");
  // A type is also a relative file name in the database ("video/x-walk" is read from
  // "video/x-walk.xml"), so types that would climb out of the folder, start at the root or name a
  // hidden file must give nothing.
  for (const char* type : {"video/x-velm-unknown", "", "video", "../video/mp4", "video/../../etc/passwd",
                           "video/.hidden", "/etc/passwd"}) {
    EXPECT_EQ(types.description(type), std::nullopt) << type;
  }
}

TEST(MimeDatabase, ReadsWeightsCaseRulesAndEnglishComments) {
  testing::TempFolder folder;
  const auto user = folder.path() / "user";
  const auto system = folder.path() / "system";
  // Fields are weight, type, pattern and an optional "cs" for case-sensitive. The last two lines
  // have no fields and no numeric weight; they must be skipped without losing the good ones.
  testing::writeFile(system / "globs2",
                     "# comment\n"
                     "50:video/x-walk:*.walk\n"
                     "60:video/x-long-walk:*.long.walk\n"
                     "50:video/x-case:*.Case:cs\n"
                     "bad line\n"
                     "x:video/x-bad:*.bad\n");
  // At 80 this outweighs both system patterns. It even wins for "a.long.walk", where the system's
  // "*.long.walk" is longer but weighs 60: weight is compared before length.
  testing::writeFile(user / "globs2", "80:video/x-mine:*.walk\n");
  testing::writeFile(system / "aliases", "video/x-old-walk video/x-walk\n");
  // The two types name each other as parent, so a search that did not remember where it had been
  // would never end.
  testing::writeFile(system / "subclasses", "video/x-long-walk video/x-walk\nvideo/x-walk video/x-long-walk\n");
  testing::writeFile(system / "video/x-walk.xml",
                     "<?xml version=\"1.0\"?>\n"
                     "<mime-type xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\" type=\"video/x-walk\">"
                     "<comment xml:lang=\"de\">Spaziergang</comment><comment>Walk &amp; video</comment>"
                     "</mime-type>");
  testing::writeFile(system / "video/x-broken.xml", "<mime-type><comment>never closed");
  const MimeDatabase types({user, system});

  EXPECT_EQ(types.typeForFileName("a.walk"), "video/x-mine");  // higher weight
  EXPECT_EQ(types.typeForFileName("a.long.walk"), "video/x-mine");
  EXPECT_EQ(types.typeForFileName("a.Case"), "video/x-case");
  EXPECT_EQ(types.typeForFileName("a.case"), std::nullopt);  // case-sensitive pattern
  EXPECT_EQ(types.typeForFileName("a.bad"), std::nullopt);
  // Takes two steps: the alias video/x-old-walk stands for video/x-walk, which is the parent of
  // video/x-long-walk.
  EXPECT_TRUE(types.conforms("video/x-long-walk", "video/x-old-walk"));
  EXPECT_FALSE(types.conforms("video/x-walk", "video/x-case"));  // a cycle of parents ends
  // The comment without a language is chosen although the German one comes first, and "&amp;" is
  // decoded.
  EXPECT_EQ(types.description("video/x-walk"), "Walk & video");
  EXPECT_EQ(types.description("video/x-old-walk"), "Walk & video");
  EXPECT_EQ(types.description("video/x-broken"), std::nullopt);
}

TEST(MimeDatabase, FoldersOfTheDataDirectories) {
  using Paths = std::vector<std::filesystem::path>;
  EXPECT_EQ(mimeFolders(std::nullopt, std::nullopt, "/home/ann"),
            (Paths{"/home/ann/.local/share/mime", "/usr/local/share/mime", "/usr/share/mime"}));
  // The relative and the empty entry of the list are dropped, and a given data folder replaces the
  // one under the home folder.
  EXPECT_EQ(mimeFolders("/data", "/opt/share:relative::/usr/share", "/home/ann"),
            (Paths{"/data/mime", "/opt/share/mime", "/usr/share/mime"}));
  // A relative data folder is ignored, and without a home folder there is nothing to put in its
  // place.
  EXPECT_EQ(mimeFolders("relative", std::nullopt, std::nullopt),
            (Paths{"/usr/local/share/mime", "/usr/share/mime"}));
}

}  // namespace
}  // namespace velm::video
