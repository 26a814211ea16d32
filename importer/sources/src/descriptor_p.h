/*
 * Holds one descriptor, or -1 for none; moving hands it over, and the declared moves rule out
 * copies that would close it twice.
 */
#pragma once
// A file descriptor closed once, when its owner goes away.

#include <unistd.h>

#include <utility>

namespace velm::sources {

class UniqueDescriptor {
 public:
  UniqueDescriptor() = default;
  explicit UniqueDescriptor(int fd) : fd_(fd) {}
  UniqueDescriptor(UniqueDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueDescriptor& operator=(UniqueDescriptor&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~UniqueDescriptor() { close(); }

  int get() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a repeated close harmless, as the old number may by then belong to another file.
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace velm::sources
