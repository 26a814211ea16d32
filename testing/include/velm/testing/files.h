#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "velm/package/records.h"

namespace velm::testing {

// The whole file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);
// Writes `bytes` as the file's whole content, making its folder first.
// Throws std::runtime_error when writing fails.
void writeFile(const std::filesystem::path& path, std::string_view bytes);
void writeFile(const std::filesystem::path& path, const Bytes& bytes);

// Files that are not regular files, as a hostile package may hold them in
// place of its own files.
enum class SpecialFile { namedPipe, device, socket, folder };
// Makes one at `path` (the device is /dev/null's kind, character 1:3).
// False when the system refuses it: a device node needs root.
bool makeSpecialFile(const std::filesystem::path& path, SpecialFile kind);
// Every kind, with a name for test output.
struct NamedSpecialFile {
  SpecialFile kind;
  const char* name;
};
inline constexpr NamedSpecialFile kSpecialFiles[] = {{SpecialFile::namedPipe, "named pipe"},
                                                     {SpecialFile::device, "device node"},
                                                     {SpecialFile::socket, "socket"},
                                                     {SpecialFile::folder, "folder"}};

// A sparse file of `size` bytes (all zeros, taking no space on disk), made
// with truncate(2). Throws std::runtime_error when it cannot be made.
void makeSparseFile(const std::filesystem::path& path, std::uint64_t size);

// Runs `work` and waits at most `timeout` for it to finish. A call that does
// not finish in time ends the test program at once with a failure, since the
// blocked thread cannot be stopped.
void finishesWithin(std::chrono::milliseconds timeout, const std::function<void()>& work);

}  // namespace velm::testing
