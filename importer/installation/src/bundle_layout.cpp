/*
 * Works out the folders of an installation and of the user's home from the environment, the
 * password database and the program's own path. The user folders build on homeFolder(), and those
 * for Kdenlive go through userDataFolder(), which an absolute XDG_DATA_HOME overrides. Paths are
 * only put together here: no folder is created or checked.
 */
#include "velm/installation/bundle_layout.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#ifndef VELM_BIN_INSTALL_DIR
#define VELM_BIN_INSTALL_DIR "bin"
#endif
#ifndef VELM_APPLICATIONS_INSTALL_DIR
#define VELM_APPLICATIONS_INSTALL_DIR "lib/velm-walk"
#endif

namespace velm::installation {

namespace fs = std::filesystem;

fs::path wrapperProgram(const fs::path& wrapperURL) { return wrapperURL / kWrapperProgramName; }

fs::path homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // getpwuid_r with a buffer of the size the system suggests.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when there is no fixed limit, so 16384 bytes stand in.
  std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
    return found->pw_dir;
  }
  return "/";
}

fs::path userDataFolder() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') return data;
  return homeFolder() / ".local" / "share";
}

fs::path userFrei0rFolder() { return homeFolder() / ".frei0r-1" / "lib"; }

fs::path kdenliveGeneratorsFolder() { return userDataFolder() / "kdenlive" / "generators"; }

fs::path kdenliveEffectsFolder() { return userDataFolder() / "kdenlive" / "effects"; }

fs::path defaultApplicationsDirectory() {
  std::error_code error;
  const fs::path program = fs::canonical("/proc/self/exe", error);
  if (error) return {};
  fs::path prefix = program.parent_path();
  // Goes up once per folder named in the bin setting: with "bin", /usr/bin/x leads to /usr and the
  // result is /usr/lib/velm-walk.
  for (const auto& part : fs::path(VELM_BIN_INSTALL_DIR)) {
    if (!part.empty() && part != ".") prefix = prefix.parent_path();
  }
  return prefix / VELM_APPLICATIONS_INSTALL_DIR;
}

}  // namespace velm::installation
