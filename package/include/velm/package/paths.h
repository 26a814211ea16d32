#pragma once
// Path rules for the files a manifest names.

#include <filesystem>
#include <optional>
#include <string_view>

namespace velm {

// True when `path` is not empty, does not begin with "/" or "~", and has no
// component (split at every "/") that is exactly "..".
bool isSafeRelativePath(std::string_view path);

// The location of `path` inside `packageDirectory`, or nothing when the text is
// unsafe or the location, with every symbolic link resolved, lies outside the
// package directory (itself resolved the same way). The result is the
// unresolved candidate `packageDirectory / path`. Touches the file system
// (reads links); the file need not exist.
std::optional<std::filesystem::path> resolvePackageFile(
    const std::filesystem::path& packageDirectory, std::string_view path);

}  // namespace velm
