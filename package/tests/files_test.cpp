// Reading a file never blocks and never takes more memory than the file's
// limit allows, whatever stands at the path.

#include <gtest/gtest.h>

#include <cerrno>

#include "velm/package/files.h"
#include "velm/testing/files.h"
#include "velm/testing/temp_folder.h"

namespace velm {
namespace {

using namespace std::chrono_literals;

TEST(ReadFile, RefusesEveryKindOfFileButARegularOneAtOnce) {
  testing::TempFolder dir;
  for (const auto& special : testing::kSpecialFiles) {
    SCOPED_TRACE(special.name);
    const auto path = dir.path() / special.name;
    if (!testing::makeSpecialFile(path, special.kind)) {
      if (special.kind == testing::SpecialFile::device) continue;  // needs root
      FAIL() << "cannot make " << path;
    }
    testing::finishesWithin(5s, [&] {
      Expected<std::string> text = readFileText(path);
      ASSERT_FALSE(text.has_value());
      EXPECT_EQ(text.error().domain, kFileErrorDomain);
      // A socket cannot even be opened; everything else is opened and refused.
      if (special.kind != testing::SpecialFile::socket) {
        EXPECT_NE(text.error().message.find("not a regular file"), std::string::npos)
            << text.error().message;
      }
      EXPECT_FALSE(readFileBytes(path, kMaximumMapImageFileSize).has_value());
    });
  }
}

TEST(ReadFile, RefusesAFileLargerThanItsLimitBeforeReadingIt) {
  testing::TempFolder dir;
  const auto path = dir.path() / "route-points.json";
  // Sparse: the size of a file that would exhaust memory, no space on disk.
  testing::makeSparseFile(path, kMaximumRoutePointsFileSize + 1);
  Expected<std::string> text = readFileText(path, kMaximumRoutePointsFileSize);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().code, EFBIG);
  EXPECT_EQ(text.error().message,
            "Could not read \"" + path.string() + "\": it is larger than 2048 MiB.");

  testing::makeSparseFile(path, 1000);
  EXPECT_FALSE(readFileBytes(path, 999).has_value());
  Expected<Bytes> exact = readFileBytes(path, 1000);
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->size(), 1000u);
}

TEST(ReadFile, ReadsEmptyAndOrdinaryFilesWhole) {
  testing::TempFolder dir;
  testing::writeFile(dir.path() / "empty", std::string_view());
  EXPECT_EQ(readFileText(dir.path() / "empty").value(), "");
  const std::string text(200'000, 'x');
  testing::writeFile(dir.path() / "text", text);
  EXPECT_EQ(readFileText(dir.path() / "text").value(), text);
  // A file whose size says 0 but that has content is read to its end.
  const Expected<std::string> status = readFileText("/proc/self/status");
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->starts_with("Name:")) << *status;
  EXPECT_FALSE(readFileText("/proc/self/status", 16).has_value());
}

}  // namespace
}  // namespace velm
