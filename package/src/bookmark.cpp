/*
 * Records a file as compact JSON with its path, device and inode, and later finds it again from
 * that record. Resolving goes by path alone; the two numbers only tell whether the path still
 * leads to the same file. A file moved elsewhere is therefore not found, while another put in its
 * place is returned marked stale.
 */
#include "velm/package/bookmark.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "velm/package/json.h"

namespace velm {
namespace {

Error bookmarkError(std::string message, BookmarkErrorCode code) {
  return Error{std::move(message), std::string(kBookmarkErrorDomain), static_cast<int>(code)};
}

}  // namespace

Expected<Bytes> makeBookmark(const std::filesystem::path& location) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(location, ec);
  if (ec) absolute = location;
  absolute = absolute.lexically_normal();
  // The normal form of "/a/b/" keeps its last slash, with which stat fails on a regular file; the
  // size test leaves the root "/" whole.
  std::string text = absolute.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  struct stat info {};
  if (::stat(text.c_str(), &info) != 0) {
    return Unexpected(bookmarkError(
        "Could not make a bookmark of " + text + ": " + std::strerror(errno), BookmarkErrorCode::cannotMake));
  }
  json::Object record;
  record.emplace("path", text);
  // resolveBookmark casts the same way, so an inode beyond the int64_t range still compares equal
  // to itself.
  record.emplace("device", static_cast<std::int64_t>(info.st_dev));
  record.emplace("inode", static_cast<std::int64_t>(info.st_ino));
  VELM_TRY(std::string encoded, json::write(json::Value(std::move(record)), json::Layout::compact));
  return Bytes(encoded.begin(), encoded.end());
}

Expected<ResolvedBookmark> resolveBookmark(std::span<const std::uint8_t> bookmark) {
  const std::string_view text(reinterpret_cast<const char*>(bookmark.data()), bookmark.size());
  auto value = json::parse(text);
  if (!value) return Unexpected(bookmarkError("The bookmark data is damaged.", BookmarkErrorCode::damaged));
  auto object = json::asObjectView(*value);
  if (!object) return Unexpected(bookmarkError("The bookmark data is damaged.", BookmarkErrorCode::damaged));
  auto path = object->string("path");
  auto device = object->integer("device");
  auto inode = object->integer("inode");
  // The presence checks come first because the later tests dereference path.
  if (!path || !device || !inode || path->empty() || path->front() != '/') {
    return Unexpected(bookmarkError("The bookmark data is damaged.", BookmarkErrorCode::damaged));
  }
  struct stat info {};
  if (::stat(path->c_str(), &info) != 0) {
    return Unexpected(bookmarkError("The bookmarked file " + *path + " cannot be found.", BookmarkErrorCode::notFound));
  }
  ResolvedBookmark resolved;
  resolved.path = *path;
  // Inode numbers are unique only within a device, so both must match. stat follows symbolic
  // links, so a link pointed at another file also counts as stale.
  resolved.isStale = static_cast<std::int64_t>(info.st_dev) != *device ||
                     static_cast<std::int64_t>(info.st_ino) != *inode;
  return resolved;
}

}  // namespace velm
