// Files and folders the library makes get the permissions the umask leaves,
// and the library never changes the umask to find it: a file that another
// thread creates in between would get the wrong permissions.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "velm/package/files.h"
#include "velm/package/writer.h"
#include "velm/testing/temp_folder.h"

namespace {

std::atomic<int> umaskCalls{0};

mode_t setUmask(mode_t mask) { return static_cast<mode_t>(::syscall(SYS_umask, mask)); }

}  // namespace

// Every call of umask() in this program, the library's included, comes here.
extern "C" mode_t umask(mode_t mask) {
  ++umaskCalls;
  return setUmask(mask);
}

namespace velm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

mode_t permissions(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST(UmaskTest, WritesWithTheUmasksPermissionsAndLeavesTheUmaskAlone) {
  velm::testing::TempFolder folder;
  const mode_t previous = setUmask(027);
  umaskCalls = 0;

  ASSERT_TRUE(writeFileAtomically(folder.path() / "a.txt", std::string_view("text")));
  VelmRoutePackage package;
  package.manifest.packageIdentifier = Uuid::random();
  package.manifest.title = "Walk";
  package.manifest.createdAt = package.manifest.routeStartedAt = package.manifest.routeEndedAt =
      Date(sys_days{year{2024} / 5 / 1});
  ASSERT_TRUE(writeRoutePackage(folder.path() / "Walk.velmroute", package));

  EXPECT_EQ(umaskCalls, 0);
  EXPECT_EQ(permissions(folder.path() / "a.txt"), 0640u);
  EXPECT_EQ(permissions(folder.path() / "Walk.velmroute"), 0750u);
  EXPECT_EQ(permissions(folder.path() / "Walk.velmroute" / "manifest.json"), 0640u);
  setUmask(previous);
}

}  // namespace
}  // namespace velm
