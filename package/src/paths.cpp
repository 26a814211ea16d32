/*
 * Turns a path named relative to a package into a file path, and only if it stays inside the
 * package directory. The text is checked first; then the base and the joined path are compared
 * with their symbolic links resolved, so a link that leads out is refused as well.
 */
#include "velm/package/paths.h"

#include <system_error>

namespace velm {

bool isSafeRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.front() == '~') return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == "..") return false;
    // At the last component `end` equals the size, so `start` passes it and the loop ends; "a/"
    // still gets its empty tail looked at.
    start = end + 1;
  }
  return true;
}

namespace {

// Every symbolic link of the existing part resolved, "." and ".." removed, no
// trailing separator.
std::string resolvedText(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  if (error) resolved = path.lexically_normal();
  std::string text = resolved.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::optional<std::filesystem::path> resolvePackageFile(const std::filesystem::path& packageDirectory,
                                                        std::string_view path) {
  if (!isSafeRelativePath(path)) return std::nullopt;
  const std::filesystem::path candidate = packageDirectory / std::filesystem::path(path);
  const std::string base = resolvedText(packageDirectory);
  const std::string resolved = resolvedText(candidate);
  // The added slash keeps siblings out: "/a/pkg2/x" starts with "/a/pkg" but not with "/a/pkg/".
  const std::string prefix = base.ends_with('/') ? base : base + "/";
  if (resolved == base || resolved.starts_with(prefix)) return candidate;
  return std::nullopt;
}

}  // namespace velm
