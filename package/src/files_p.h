#pragma once
// New files and folders under names no one else has, created with the
// permissions the process's umask leaves of 0666 (files) and 0777 (folders).
// The umask is applied by the system as they are created; it is never read
// or changed here, so other threads creating files meanwhile are not
// affected.

#include <cstdint>
#include <filesystem>
#include <string>

#include "velm/package/expected.h"
#include "velm/package/files.h"

namespace velm::detail {

// The regular file at `path` opened for reading as readFileText opens it,
// refused at once when it is anything but a regular file or larger than
// `maximumSize`.
Expected<OpenedFile> openFileForReading(const std::filesystem::path& path, std::uint64_t maximumSize);
// readFileText's failures while reading and for a file past its limit.
Error fileReadError(const std::filesystem::path& path, int errorNumber);
Error fileTooLargeError(const std::filesystem::path& path, std::uint64_t maximumSize);

// `path` ends in "XXXXXX", which becomes six random letters and digits.
// The descriptor of the new file opened for writing, or -1 with errno set.
int createUniqueFile(std::string& path);

// The same for a folder: whether it was made (errno set when not).
bool createUniqueFolder(std::string& path);

}  // namespace velm::detail
