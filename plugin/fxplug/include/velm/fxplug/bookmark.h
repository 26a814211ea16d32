#pragma once
// Scoped access to files the user chose. Bookmarks themselves are
// velm/package/bookmark.h, shared with the importer.

#include <filesystem>

#include "velm/package/bookmark.h"

namespace velm::fxplug {

// Access to a file the user chose, held for the guard's life: started when
// the guard is made, stopped exactly once when it goes. Here every location
// is accessible, so access is always granted; the pairing marks where the
// code uses user-chosen files.
class SecurityScopedAccess {
 public:
  explicit SecurityScopedAccess(const std::filesystem::path&) : granted_(true) {}
  ~SecurityScopedAccess() = default;
  SecurityScopedAccess(const SecurityScopedAccess&) = delete;
  SecurityScopedAccess& operator=(const SecurityScopedAccess&) = delete;

  bool granted() const { return granted_; }

 private:
  bool granted_ = false;
};

}  // namespace velm::fxplug
