#pragma once
// File reading and atomic writing with user-facing error messages that name the
// file and the cause.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "velm/package/expected.h"
#include "velm/package/records.h"

namespace velm {

// Largest files a reader of a package accepts, so that a package cannot make
// its reader allocate without bound.
inline constexpr std::uint64_t kMaximumManifestFileSize = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kMaximumRoutePointsFileSize = std::uint64_t{2} << 30;
inline constexpr std::uint64_t kMaximumMapImageFileSize = std::uint64_t{256} << 20;

// Spare capacity that the readers below leave after the content, which lets
// a JSON parser read the text in place instead of copying it.
inline constexpr std::size_t kReadPadding = 64;

// The whole content of a regular file of at most `maximumSize` bytes. Never
// blocks on a named pipe or device: anything but a regular file (a folder, a
// pipe, a socket, a device) is refused at once, as is a larger file.
Expected<std::string> readFileText(const std::filesystem::path& path,
                                   std::uint64_t maximumSize = kMaximumRoutePointsFileSize);
Expected<Bytes> readFileBytes(const std::filesystem::path& path,
                              std::uint64_t maximumSize = kMaximumRoutePointsFileSize);

// Writes the bytes to a temporary file beside `path` and renames it over
// `path`, so readers never see a half-written file. The parent must exist.
Expected<void> writeFileAtomically(const std::filesystem::path& path,
                                   std::span<const std::uint8_t> bytes);
Expected<void> writeFileAtomically(const std::filesystem::path& path, std::string_view text);

// The same for a file written in pieces: the pieces go to a temporary file
// beside `path`, which commit() renames over `path`. Destroyed without a
// successful commit(), the writer removes its temporary file.
class AtomicFileWriter {
 public:
  static Expected<AtomicFileWriter> create(const std::filesystem::path& path);

  AtomicFileWriter(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
  ~AtomicFileWriter();

  Expected<void> write(std::string_view bytes);
  Expected<void> commit();
  // Where the pieces go until commit(), for a writer that is another program.
  const std::string& temporaryPath() const { return temporary_; }

 private:
  AtomicFileWriter(std::filesystem::path path, std::string temporary, int descriptor);
  void discard();

  std::filesystem::path path_;
  std::string temporary_;
  int descriptor_ = -1;
};

inline constexpr std::string_view kFileErrorDomain = "VelmFile";

// A file descriptor, closed once when its owner goes away.
class UniqueDescriptor {
 public:
  UniqueDescriptor() = default;
  explicit UniqueDescriptor(int fd) : fd_(fd) {}
  UniqueDescriptor(UniqueDescriptor&& other) noexcept : fd_(other.release()) {}
  UniqueDescriptor& operator=(UniqueDescriptor&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = other.release();
    }
    return *this;
  }
  ~UniqueDescriptor() { close(); }

  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void close();

 private:
  int fd_ = -1;
};

// A file opened for reading without waiting: opening a named pipe that has no
// writer, or a device, would otherwise hold the open forever. `mode` is the
// opened file's st_mode; readers check isRegularFile(mode) before reading, so
// that what is checked is what is read.
struct OpenedFile {
  UniqueDescriptor descriptor;
  unsigned mode = 0;
  std::uint64_t size = 0;
};
// Errors: "Could not open \"PATH\": REASON." (or "Could not read" when the
// opened file cannot be examined), domain kFileErrorDomain, code errno.
Expected<OpenedFile> openWithoutWaiting(const std::filesystem::path& path);
bool isRegularFile(unsigned mode);
// A regular file kept open so that its content can be read later, in pieces,
// without holding it in memory meanwhile. Its size and modification time are
// noted when it is kept; a file changed in place since then is refused rather
// than read half old, half new. A file replaced under its name (saved by
// renaming a new file over it) is still read as it was, through the open
// descriptor. A change that keeps both the size and the modification time
// (within the file system's clock resolution) cannot be seen.
class RetainedFile {
 public:
  // `file` is a regular file opened for reading; `path` names it in messages.
  static Expected<std::shared_ptr<const RetainedFile>> retain(OpenedFile file, std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }
  std::uint64_t size() const { return size_; }

  // Fails when the file was changed since it was kept:
  //   The file "PATH" was changed after it was imported. Import it again.
  // domain kFileErrorDomain, code ESTALE. Other failures name the file too.
  Expected<void> checkUnchanged() const;
  // Gives the whole content to `write` from its start, in pieces of at most
  // `pieceBytes`. Checked before and after: a change in between fails, after
  // some pieces may already have been written.
  Expected<void> copy(const std::function<Expected<void>(std::string_view)>& write,
                      std::size_t pieceBytes = std::size_t{1} << 20) const;

 private:
  RetainedFile(UniqueDescriptor descriptor, std::filesystem::path path, std::uint64_t size,
               std::int64_t modifiedSeconds, std::int64_t modifiedNanoseconds)
      : descriptor_(std::move(descriptor)),
        path_(std::move(path)),
        size_(size),
        modifiedSeconds_(modifiedSeconds),
        modifiedNanoseconds_(modifiedNanoseconds) {}

  UniqueDescriptor descriptor_;
  std::filesystem::path path_;
  std::uint64_t size_ = 0;
  std::int64_t modifiedSeconds_ = 0;
  std::int64_t modifiedNanoseconds_ = 0;
};

// What a file of `mode` is, for messages: "a folder", "a named pipe",
// "a socket", "a device", else "a special file".
std::string_view fileKind(unsigned mode);

}  // namespace velm
