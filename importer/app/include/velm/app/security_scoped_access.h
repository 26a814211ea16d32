#pragma once
// Access to a file or folder the user chose, held for as long as the guard
// lives. On this platform there is no sandbox, so access is always granted and
// giving it back does nothing; the start/stop pairing stays so that every file
// operation happens inside a granted scope.

#include <filesystem>
#include <optional>
#include <utility>

namespace velm {

class SecurityScopedAccess {
 public:
  // The granted access, or nothing when it is refused.
  static std::optional<SecurityScopedAccess> start(const std::filesystem::path& location) {
    return SecurityScopedAccess(location);
  }

  SecurityScopedAccess(SecurityScopedAccess&& other) noexcept
      : location_(std::move(other.location_)), held_(std::exchange(other.held_, false)) {}
  SecurityScopedAccess& operator=(SecurityScopedAccess&& other) noexcept {
    if (this != &other) {
      stop();
      location_ = std::move(other.location_);
      held_ = std::exchange(other.held_, false);
    }
    return *this;
  }
  SecurityScopedAccess(const SecurityScopedAccess&) = delete;
  SecurityScopedAccess& operator=(const SecurityScopedAccess&) = delete;
  ~SecurityScopedAccess() { stop(); }

  // Gives the access back; later calls do nothing.
  void stop() { held_ = false; }
  bool isHeld() const { return held_; }
  const std::filesystem::path& location() const { return location_; }

 private:
  explicit SecurityScopedAccess(std::filesystem::path location) : location_(std::move(location)) {}

  std::filesystem::path location_;
  bool held_ = true;
};

}  // namespace velm
