/*
 * Reads and creates ordinary and special files for tests, and puts a time limit on work that may
 * hang. The functions that create files make missing parent folders first, so a test can name a
 * deep path directly.
 */
#include "velm/testing/files.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <stdexcept>

namespace velm::testing {

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in its failed state too, so this one check covers both opening
  // and writing.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
  writeFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool makeSpecialFile(const std::filesystem::path& path, SpecialFile kind) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  switch (kind) {
    case SpecialFile::namedPipe:
      return ::mkfifo(path.c_str(), 0644) == 0;
    case SpecialFile::device:
      // Linux lets only a privileged process make a device node, so an ordinary user gets false.
      return ::mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
    case SpecialFile::socket: {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // strcpy also writes the closing null, so a path exactly as long as sun_path is refused.
      if (path.native().size() >= sizeof address.sun_path) return false;
      std::strcpy(address.sun_path, path.c_str());
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (fd < 0) return false;
      // bind creates the file, which stays in place after the descriptor is closed.
      const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
      ::close(fd);
      return bound;
    }
    case SpecialFile::folder:
      return std::filesystem::create_directory(path);
  }
  return false;
}

void makeSparseFile(const std::filesystem::path& path, std::uint64_t size) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Extending the file writes no data, so a huge size takes hardly any disk space where the file
  // system supports holes.
  const bool made = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  if (fd >= 0) ::close(fd);
  if (!made) throw std::runtime_error("cannot make " + path.string());
}

void finishesWithin(std::chrono::milliseconds timeout, const std::function<void()>& work) {
  auto done = std::async(std::launch::async, work);
  if (done.wait_for(timeout) == std::future_status::ready) {
    // Rethrows in the caller's thread whatever the work threw.
    done.get();
    return;
  }
  // The future from std::async waits for its thread when destroyed, so returning or throwing here
  // would hang on the stuck work. _Exit skips destructors and leaves stdio buffers unwritten,
  // hence the two flushes before it.
  std::fprintf(stderr, "Failure: still running after %lld ms\n",
               static_cast<long long>(timeout.count()));
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace velm::testing
