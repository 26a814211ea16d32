/*
 * Reads whole files under a size limit, replaces files by writing a temporary beside them first,
 * and copies out files that are kept open after checking that they did not change. Reading opens
 * the path once and takes type, size and content from that descriptor, so a path swapped meanwhile
 * does not matter. Writing goes from create() through any number of write() calls to commit(); a
 * writer dropped before commit() removes its temporary. Failures come back as an Error carrying
 * the errno number, which is why errno is saved before any cleanup.
 */
#include "velm/package/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <random>
#include <utility>

#include "files_p.h"

namespace velm {

namespace {

Error fileError(const std::string& what, const std::filesystem::path& path, int errorNumber) {
  return Error{what + " \"" + path.string() + "\": " + std::strerror(errorNumber) + ".",
               std::string(kFileErrorDomain), errorNumber};
}


// The shift turns bytes into whole MiB, rounded down: a limit of 67108864 is shown as 64 MiB.
Error tooLarge(const std::filesystem::path& path, std::uint64_t maximumSize) {
  return Error{"Could not read \"" + path.string() + "\": it is larger than " +
                   std::to_string(maximumSize >> 20) + " MiB.",
               std::string(kFileErrorDomain), EFBIG};
}

}  // namespace

namespace detail {

Error fileReadError(const std::filesystem::path& path, int errorNumber) {
  return fileError("Could not read", path, errorNumber);
}

Error fileTooLargeError(const std::filesystem::path& path, std::uint64_t maximumSize) {
  return tooLarge(path, maximumSize);
}

// Opened without blocking (a named pipe with no writer would otherwise hold
// the open forever), checked to be a regular file of at most `maximumSize`
// bytes, and then read through the descriptor that was checked.
Expected<OpenedFile> openFileForReading(const std::filesystem::path& path, std::uint64_t maximumSize) {
  VELM_TRY(OpenedFile file, openWithoutWaiting(path));
  if (!isRegularFile(file.mode)) {
    // A folder gets its own error number, so callers can tell it from pipes, sockets and devices,
    // which share EINVAL.
    const int e = S_ISDIR(file.mode) ? EISDIR : EINVAL;
    return Unexpected(Error{"Could not read \"" + path.string() + "\": it is " + std::string(fileKind(file.mode)) +
                                ", not a regular file.",
                            std::string(kFileErrorDomain), e});
  }
  // A file of exactly the limit is accepted.
  if (file.size > maximumSize) return Unexpected(tooLarge(path, maximumSize));
  return file;
}

}  // namespace detail

namespace {

// Shared by the text and byte readers. The size from fstat only sets the first buffer; the reads
// themselves decide where the data ends.
template <class Container>
Expected<Container> readWhole(const std::filesystem::path& path, std::uint64_t maximumSize) {
  VELM_TRY(const OpenedFile file, detail::openFileForReading(path, maximumSize));
  const int fd = file.descriptor.get();
  const std::uint64_t size = file.size;
  // The file may grow or shrink while it is read: read until the end, but
  // never more than the limit.
  Container data;
  try {
    // Reserving first puts the padding into the same allocation. It stays spare capacity past the
    // end and never counts as data.
    data.reserve(static_cast<std::size_t>(size) + kReadPadding);
    data.resize(static_cast<std::size_t>(size));
    std::size_t filled = 0;
    for (;;) {
      if (filled == data.size()) {
        // Full: the end of the file is the usual case, so look for more in a
        // small buffer before growing.
        char more[4096];
        // For a file that did not change, the first pass fills the buffer exactly and this read
        // returns 0, so the buffer is never enlarged just to find the end.
        const ssize_t n = ::read(fd, more, sizeof more);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Unexpected(fileError("Could not read", path, errno));
        if (n == 0) break;
        const auto extra = static_cast<std::size_t>(n);
        // Checked before growing: once it passes, the limit is at least filled + extra, so capping
        // the new size below still leaves room for the copy.
        if (filled + extra > maximumSize) return Unexpected(tooLarge(path, maximumSize));
        // Doubles, with a floor of 64 KiB. A file that reports size 0 but yields 100 bytes gets
        // max(0, 100, 65536) = 65536 bytes, or the limit if that is smaller.
        const auto grown = static_cast<std::size_t>(std::min<std::uint64_t>(
            maximumSize, std::max<std::uint64_t>({data.size() * 2, filled + extra, 1 << 16})));
        data.reserve(grown + kReadPadding);
        data.resize(grown);
        std::memcpy(data.data() + filled, more, extra);
        filled += extra;
        continue;
      }
      // A read may return less than asked, so the loop continues from the new fill mark.
      const ssize_t n = ::read(fd, data.data() + filled, data.size() - filled);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Unexpected(fileError("Could not read", path, errno));
      }
      // The file ended before its reported size, so what was read so far is the result.
      if (n == 0) break;
      filled += static_cast<std::size_t>(n);
    }
    // Cuts off the unused tail left by a file that shrank or by a buffer that was grown ahead.
    data.resize(filled);
  } catch (const std::bad_alloc&) {
    return Unexpected(fileError("Could not read", path, ENOMEM));
  }
  return data;
}

// Repeats after partial writes: if 4096 of 10000 bytes are taken, the next round offers the other
// 5904. On failure errno is still that of write(), for the caller to report.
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

// Must equal the length of the "XXXXXX" ending, since that many trailing characters are
// overwritten.
constexpr std::size_t kRandomLength = 6;
constexpr int kNameAttempts = 100;

// Replaces the last six characters of `path` with random letters and digits.
void randomizeName(std::string& path) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // One generator per thread, seeded at its first use, so no lock is needed.
  thread_local std::mt19937_64 random{std::random_device{}()};
  // Both bounds are inclusive. The array has 62 characters and a terminator, so 63 - 2 = 61 is the
  // last usable index.
  std::uniform_int_distribution<std::size_t> letter(0, sizeof kLetters - 2);
  for (std::size_t i = path.size() - kRandomLength; i < path.size(); ++i) path[i] = kLetters[letter(random)];
}

bool endsInPlaceholder(const std::string& path) {
  return path.size() >= kRandomLength && path.ends_with("XXXXXX");
}

}  // namespace

namespace detail {

int createUniqueFile(std::string& path) {
  // Checked once before the loop, because the first attempt already overwrites the placeholder.
  if (!endsInPlaceholder(path)) {
    errno = EINVAL;
    return -1;
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    randomizeName(path);
    // O_EXCL makes the test for an existing name and the creation one step, so two processes
    // cannot both get the same file.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a taken name is worth another try. After the last attempt errno is still EEXIST.
    if (descriptor >= 0 || errno != EEXIST) return descriptor;
  }
  return -1;
}

bool createUniqueFolder(std::string& path) {
  if (!endsInPlaceholder(path)) {
    errno = EINVAL;
    return false;
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    randomizeName(path);
    // mkdir fails on an existing name by itself, so it needs no counterpart to O_EXCL.
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace detail

Expected<std::string> readFileText(const std::filesystem::path& path, std::uint64_t maximumSize) {
  return readWhole<std::string>(path, maximumSize);
}

Expected<Bytes> readFileBytes(const std::filesystem::path& path, std::uint64_t maximumSize) {
  return readWhole<Bytes>(path, maximumSize);
}

Expected<AtomicFileWriter> AtomicFileWriter::create(const std::filesystem::path& path) {
  // For "/a/b.json" this gives "/a/.b.json.tmp-XXXXXX". Staying in the same folder keeps the later
  // rename within one file system, where it can replace the destination in one step.
  std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  const int descriptor = detail::createUniqueFile(temporary);
  if (descriptor < 0) return Unexpected(fileError("Could not write", path, errno));
  return AtomicFileWriter(path, std::move(temporary), descriptor);
}

AtomicFileWriter::AtomicFileWriter(std::filesystem::path path, std::string temporary, int descriptor)
    : path_(std::move(path)), temporary_(std::move(temporary)), descriptor_(descriptor) {}

// The source must give up both the descriptor and the name. A moved-from string may still hold
// text, so it is cleared explicitly; otherwise the source's destructor could delete the temporary
// now owned here.
AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : path_(std::move(other.path_)),
      temporary_(std::move(other.temporary_)),
      descriptor_(std::exchange(other.descriptor_, -1)) {
  other.temporary_.clear();
}

AtomicFileWriter::~AtomicFileWriter() { discard(); }

// Can be called repeatedly: -1 and an empty name mean there is nothing left to close or delete.
// path_ stays, as error messages still need it.
void AtomicFileWriter::discard() {
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

// After a failed write the temporary is gone and the descriptor is -1, so further write() or
// commit() calls report EBADF.
Expected<void> AtomicFileWriter::write(std::string_view bytes) {
  if (descriptor_ < 0) return Unexpected(fileError("Could not write", path_, EBADF));
  if (!writeAll(descriptor_, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) {
    // Saved first, since close and unlink in discard() can overwrite errno.
    const int e = errno;
    discard();
    return Unexpected(fileError("Could not write", path_, e));
  }
  return {};
}

Expected<void> AtomicFileWriter::commit() {
  if (descriptor_ < 0) return Unexpected(fileError("Could not write", path_, EBADF));
  // Closed before the rename, so an error reported only at close still leaves the destination
  // untouched.
  const int closed = ::close(descriptor_);
  // Reset even when close failed, so discard() does not close the same number again after another
  // thread may have received it.
  descriptor_ = -1;
  if (closed != 0) {
    const int e = errno;
    discard();
    return Unexpected(fileError("Could not write", path_, e));
  }
  // Replaces an existing destination in one step: someone opening the path gets either the old
  // file or the complete new one.
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
    const int e = errno;
    discard();
    return Unexpected(fileError("Could not write", path_, e));
  }
  // The temporary name no longer exists, so the destructor must not try to delete it.
  temporary_.clear();
  return {};
}

Expected<void> writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // If a later step returns early, the destructor of this writer removes the temporary.
  VELM_TRY(AtomicFileWriter file, AtomicFileWriter::create(path));
  VELM_TRY_VOID(file.write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  return file.commit();
}

Expected<void> writeFileAtomically(const std::filesystem::path& path, std::string_view text) {
  return writeFileAtomically(
      path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void UniqueDescriptor::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Expected<OpenedFile> openWithoutWaiting(const std::filesystem::path& path) {
  OpenedFile file;
  // O_NONBLOCK keeps a pipe without a writer from holding the open, and O_NOCTTY keeps a terminal
  // from becoming the controlling one.
  file.descriptor = UniqueDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.descriptor.get() < 0) return Unexpected(fileError("Could not open", path, errno));
  struct stat info {};
  if (::fstat(file.descriptor.get(), &info) != 0) return Unexpected(fileError("Could not read", path, errno));
  file.mode = info.st_mode;
  // A negative size would turn into a huge unsigned number, so it counts as 0.
  file.size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  return file;
}

// Takes over the descriptor and records size and modification time afresh; checkUnchanged() later
// compares against these.
Expected<std::shared_ptr<const RetainedFile>> RetainedFile::retain(OpenedFile file, std::filesystem::path path) {
  struct stat info {};
  if (::fstat(file.descriptor.get(), &info) != 0) return Unexpected(fileError("Could not read", path, errno));
  if (!S_ISREG(info.st_mode)) return Unexpected(fileError("Could not read", path, EINVAL));
  const std::uint64_t size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  return std::shared_ptr<const RetainedFile>(new RetainedFile(std::move(file.descriptor), std::move(path), size,
                                                              info.st_mtim.tv_sec, info.st_mtim.tv_nsec));
}

namespace {

Error changedFileError(const std::filesystem::path& path) {
  return Error{"The file \"" + path.string() + "\" was changed after it was imported. Import it again.",
               std::string(kFileErrorDomain), ESTALE};
}

}  // namespace

// Looks at the open descriptor, not the path. Another file moved onto the path is therefore not a
// change, while a new size or modification time is.
Expected<void> RetainedFile::checkUnchanged() const {
  struct stat info {};
  if (::fstat(descriptor_.get(), &info) != 0) return Unexpected(fileError("Could not read", path_, errno));
  const std::uint64_t size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  if (size != size_ || info.st_mtim.tv_sec != modifiedSeconds_ || info.st_mtim.tv_nsec != modifiedNanoseconds_) {
    return Unexpected(changedFileError(path_));
  }
  return {};
}

// Hands the content to `write` in order, in pieces of at most `pieceBytes`: 10 bytes in pieces of
// 4 arrive as 4, 4 and 2 if no read falls short. Each view is valid only during its call, because
// the buffer is reused.
Expected<void> RetainedFile::copy(const std::function<Expected<void>(std::string_view)>& write,
                                  std::size_t pieceBytes) const {
  VELM_TRY_VOID(checkUnchanged());
  // At least one byte, because a zero-length read would look like the end of the file, and no more
  // than the file holds. An empty file skips the loop.
  std::string piece(static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::size_t>(pieceBytes, 1), size_)),
                    '\0');
  std::uint64_t offset = 0;
  while (offset < size_) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size_ - offset));
    // pread takes its own offset and leaves the descriptor's position alone, so one copy does not
    // disturb another.
    const ssize_t n = ::pread(descriptor_.get(), piece.data(), wanted, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Unexpected(fileError("Could not read", path_, errno));
    }
    if (n == 0) return Unexpected(changedFileError(path_));  // shorter than it was
    VELM_TRY_VOID(write(std::string_view(piece.data(), static_cast<std::size_t>(n))));
    offset += static_cast<std::uint64_t>(n);
  }
  // Catches a change made during the copy. The pieces are already delivered by then, so the caller
  // must drop them when this fails.
  return checkUnchanged();
}

bool isRegularFile(unsigned mode) { return S_ISREG(mode); }

// The article is part of the text, as it goes straight into "it is a folder, not a regular file".
std::string_view fileKind(unsigned mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "a special file";
}

}  // namespace velm
