/*
 * Has mkdtemp choose the name and make the folder in one step, so tests running side by side get
 * separate folders.
 */
#include "velm/testing/temp_folder.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>

namespace velm::testing {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velm-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern then holds the real path.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace velm::testing
