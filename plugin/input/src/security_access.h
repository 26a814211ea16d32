#pragma once
// Access to a location the user chose. There is no sandbox here, so access is
// always granted and giving it back does nothing; the start/stop pairing is
// kept so every path that reads a chosen location keeps the same shape.

#include <filesystem>

namespace velm::detail {

class ScopedSecurityAccess {
 public:
  explicit ScopedSecurityAccess(const std::filesystem::path& /*location*/) : granted_(true) {}
  ~ScopedSecurityAccess() {
    if (granted_) granted_ = false;  // nothing to give back without a sandbox
  }
  ScopedSecurityAccess(const ScopedSecurityAccess&) = delete;
  ScopedSecurityAccess& operator=(const ScopedSecurityAccess&) = delete;

  bool granted() const { return granted_; }

 private:
  bool granted_;
};

}  // namespace velm::detail
