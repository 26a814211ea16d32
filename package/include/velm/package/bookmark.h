#pragma once
// Bookmarks of files and folders: what lets a program find a file again that
// the user chose once.
//
// A bookmark's bytes are a small compact JSON record of the absolute path and
// the identity (device and inode) of what was there when it was made:
// {"device":2049,"inode":1234,"path":"/home/ann/Walks/Morning.velmroute"}.
// It resolves while something exists at the path, and is stale when that is
// no longer the same file (replaced, or moved away and another put there).

#include <filesystem>
#include <span>
#include <string>

#include "velm/package/expected.h"
#include "velm/package/records.h"

namespace velm {

struct ResolvedBookmark {
  std::filesystem::path path;
  bool isStale = false;
};

inline constexpr std::string_view kBookmarkErrorDomain = "VelmBookmark";

// The `code` of a bookmark `Error` (domain kBookmarkErrorDomain).
enum class BookmarkErrorCode {
  cannotMake = 1,  // nothing at the location
  damaged = 2,     // the bytes are not a bookmark record
  notFound = 3,    // nothing exists at the recorded path any more
};

// Fails when nothing can be found at `location` (a bookmark is only made of
// something that exists). A relative location is made absolute first.
Expected<Bytes> makeBookmark(const std::filesystem::path& location);

// Fails when the bytes are not a bookmark or nothing exists at its path.
Expected<ResolvedBookmark> resolveBookmark(std::span<const std::uint8_t> bookmark);

}  // namespace velm
