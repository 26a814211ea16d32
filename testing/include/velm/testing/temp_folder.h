#pragma once

#include <filesystem>

namespace velm::testing {

// A fresh folder under the system's temporary folder, removed with its
// content when the object goes away. Throws std::runtime_error when the
// folder cannot be made.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace velm::testing
