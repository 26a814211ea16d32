#pragma once
// Access to a file or folder the user chose, held for as long as the guard
// lives: started when the guard is made, given back exactly once, by stop()
// or when the guard goes. There is no sandbox on this platform, so access is
// always granted and giving it back does nothing; the pairing stays so that
// every operation on a user-chosen location happens inside a granted scope.

#include <filesystem>
#include <optional>
#include <utility>

namespace velm {

class SecurityScopedAccess {
 public:
  // The granted access, or nothing when it is refused.
  [[nodiscard]] static std::optional<SecurityScopedAccess> start(
      const std::filesystem::path& location) {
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
