#include "velm/package/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velm {

namespace {

Error fileError(const std::string& what, const std::filesystem::path& path, int errorNumber) {
  return Error{what + " \"" + path.string() + "\": " + std::strerror(errorNumber) + ".",
               std::string(kFileErrorDomain), errorNumber};
}

template <class Container>
Expected<Container> readWhole(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Unexpected(fileError("Could not open", path, errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int e = errno;
    ::close(fd);
    return Unexpected(fileError("Could not read", path, e));
  }
  if (S_ISDIR(info.st_mode)) {
    ::close(fd);
    return Unexpected(fileError("Could not read", path, EISDIR));
  }
  Container data;
  if (info.st_size > 0) data.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return Unexpected(fileError("Could not read", path, e));
    }
    if (n == 0) break;
    data.insert(data.end(), buffer, buffer + n);
  }
  ::close(fd);
  return data;
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Expected<std::string> readFileText(const std::filesystem::path& path) { return readWhole<std::string>(path); }

Expected<Bytes> readFileBytes(const std::filesystem::path& path) { return readWhole<Bytes>(path); }

Expected<void> writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return Unexpected(fileError("Could not write", path, errno));
  const bool written = writeAll(fd, bytes.data(), bytes.size());
  const int writeErrno = errno;
  // mkstemp creates 0600; give the file the usual permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  if (::close(fd) != 0 && written) {
    const int e = errno;
    ::unlink(temporary.c_str());
    return Unexpected(fileError("Could not write", path, e));
  }
  if (!written) {
    ::unlink(temporary.c_str());
    return Unexpected(fileError("Could not write", path, writeErrno));
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(temporary.c_str());
    return Unexpected(fileError("Could not write", path, e));
  }
  return {};
}

Expected<void> writeFileAtomically(const std::filesystem::path& path, std::string_view text) {
  return writeFileAtomically(
      path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace velm
