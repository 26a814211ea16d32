/*
 * Turns the text of a package selection into a filesystem path, and a path back into such text.
 * Text that starts with '/' is a plain path and is used directly; other non-empty text is Base64
 * around a JSON record that carries a bookmark. Bookmark text goes through a process-wide cache
 * first and is decoded and resolved only on a miss or when the cached path no longer exists.
 * Renewal follows the same route, then writes new text if the bookmark was stale.
 */
#include "velm/fxplug/selection.h"

#include "velm/package/access.h"
#include "velm/package/base64.h"
#include "velm/package/bookmark.h"
#include "velm/package/json.h"

namespace velm::fxplug {
namespace {

inline constexpr std::string_view kSelectionErrorDomain = "VelmRoutePackageSelection";

Error selectionError(std::string message) {
  return Error{std::move(message), std::string(kSelectionErrorDomain), 1};
}

// Stops at one character so that the root "/" survives; "/a/b//" becomes "/a/b".
std::string withoutTrailingSeparators(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The package a plain path names: the path itself, or for the manifest.json
// inside a .velmroute folder (what a file chooser picks) that folder.
std::filesystem::path packageOfPlainPath(std::string_view text) {
  std::filesystem::path path(text);
  // The file name must match exactly, while the folder's extension is compared without regard to
  // ASCII case: "/x/Trip.VelmRoute/manifest.json" gives "/x/Trip.VelmRoute", but
  // "/x/other/manifest.json" comes back unchanged.
  if (path.filename() != "manifest.json") return path;
  std::string extension = path.parent_path().extension().string();
  for (char& c : extension) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return extension == ".velmroute" ? path.parent_path() : path;
}

// Resolves through the cache and gives the entry, so renewal can see whether
// the bookmark was stale.
std::optional<VelmResolvedPackageURLCache::Entry> resolveEntry(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Encoded selections cannot be mistaken for paths: their JSON starts with '{', which Base64
  // turns into a leading 'e'. Plain paths are never stale and bypass the cache.
  if (text.front() == '/') return VelmResolvedPackageURLCache::Entry{packageOfPlainPath(text), false};

  auto& cache = VelmResolvedPackageURLCache::shared();
  // A hit counts only while its path still exists. Otherwise the entry is dropped and the bookmark
  // is resolved again below, which can find a package that has moved.
  if (auto entry = cache.lookup(text)) {
    bool exists = false;
    {
      // Access must be held during the existence check, since a sandboxed process may not see the
      // path without it. The inner block limits its lifetime to that check.
      const auto access = SecurityScopedAccess::start(entry->url);
      std::error_code ec;
      // The error_code overload does not throw; an error yields false, so an unreadable path is
      // treated like a missing one.
      exists = std::filesystem::exists(entry->url, ec);
    }
    if (exists) return entry;
    cache.remove(text);
  }

  auto selection = decodeSelection(text);
  if (!selection) return std::nullopt;
  auto resolved = resolveBookmark(selection->bookmarkData);
  if (!resolved) return std::nullopt;
  // The stale flag is cached with the path, so a later renewal still sees it on a cache hit.
  VelmResolvedPackageURLCache::Entry entry{resolved->path, resolved->isStale};
  cache.store(text, entry);
  return entry;
}

}  // namespace

// Base64 is applied twice: to the bookmark bytes, because JSON strings cannot hold raw binary, and
// then to the whole record.
Expected<std::string> encodeSelection(const VelmRoutePackageSelection& selection) {
  json::Object record;
  record.emplace("bookmarkData", base64Encode(selection.bookmarkData));
  record.emplace("displayName", selection.displayName);
  record.emplace("lastKnownPath", selection.lastKnownPath);
  VELM_TRY(std::string encoded, json::write(json::Value(std::move(record)), json::Layout::compact));
  return base64Encode(encoded);
}

Expected<VelmRoutePackageSelection> decodeSelection(std::string_view text) {
  auto bytes = base64Decode(text);
  if (!bytes) return Unexpected(selectionError("The package selection is not valid Base64."));
  // This view borrows from bytes, which must stay alive until parsing is done.
  const std::string_view jsonText(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  VELM_TRY(json::Value value, json::parse(jsonText));
  VELM_TRY(json::ObjectView object, json::asObjectView(value));
  VELM_TRY(std::string bookmarkText, object.string("bookmarkData"));
  VELM_TRY(std::string displayName, object.string("displayName"));
  VELM_TRY(std::string lastKnownPath, object.string("lastKnownPath"));
  auto bookmark = base64Decode(bookmarkText);
  if (!bookmark) {
    // Damage in the inner Base64 is reported against the bookmarkData field, unlike damage in the
    // outer layer, which gives a selection error.
    return Unexpected(json::wrongTypeError("bookmarkData", "Base64 data"));
  }
  return VelmRoutePackageSelection{std::move(*bookmark), std::move(displayName),
                                   std::move(lastKnownPath)};
}

// The function-local static is built on first use, and C++ guarantees that concurrent first calls
// build it once.
VelmResolvedPackageURLCache& VelmResolvedPackageURLCache::shared() {
  static VelmResolvedPackageURLCache cache;
  return cache;
}

// Returns a copy made under the lock, so the caller can keep using it after another thread
// replaces or removes the entry.
std::optional<VelmResolvedPackageURLCache::Entry> VelmResolvedPackageURLCache::lookup(
    std::string_view text) const {
  MutexLock held(lock_);
  auto found = entries_.find(text);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

// Two threads may miss on the same text and both resolve it; the later store simply replaces the
// earlier one.
void VelmResolvedPackageURLCache::store(std::string_view text, Entry entry) {
  MutexLock held(lock_);
  entries_.insert_or_assign(std::string(text), std::move(entry));
}

void VelmResolvedPackageURLCache::remove(std::string_view text) {
  MutexLock held(lock_);
  auto found = entries_.find(text);
  if (found != entries_.end()) entries_.erase(found);
}

std::size_t VelmResolvedPackageURLCache::size() const {
  MutexLock held(lock_);
  return entries_.size();
}

std::optional<std::filesystem::path> resolvePackageURL(std::string_view text) {
  auto entry = resolveEntry(text);
  if (!entry) return std::nullopt;
  return std::move(entry->url);
}

// Never decodes, resolves or checks the disk. For bookmark text, an empty result means only that
// nothing is cached, not that the selection is invalid.
std::optional<std::filesystem::path> cachedPackageURL(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.front() == '/') return packageOfPlainPath(text);
  auto entry = VelmResolvedPackageURLCache::shared().lookup(text);
  if (!entry) return std::nullopt;
  return std::move(entry->url);
}

// An empty result covers both "nothing to renew" and every failure, so the caller can keep the old
// text in either case.
std::optional<std::string> renewStaleSelection(std::string_view text) {
  auto entry = resolveEntry(text);
  if (!entry || !entry->isStale) return std::nullopt;
  auto selection = decodeSelection(text);
  if (!selection) return std::nullopt;
  // Held until the function returns, so that the new bookmark is made while access is open.
  const auto access = SecurityScopedAccess::start(entry->url);
  auto bookmark = makeBookmark(entry->url);
  if (!bookmark) return std::nullopt;
  // The display name is kept, while the last known path is refreshed from the resolved location.
  VelmRoutePackageSelection renewed{std::move(*bookmark), selection->displayName,
                                    withoutTrailingSeparators(entry->url.string())};
  auto renewedText = encodeSelection(renewed);
  if (!renewedText) return std::nullopt;
  return std::move(*renewedText);
}

Expected<std::string> makeSelectionText(const std::filesystem::path& url) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(url, ec);
  if (ec) absolute = url;
  // Separators must go before stem() is taken: "/x/Trip.velmroute/" has an empty file name and
  // would give an empty display name instead of "Trip".
  const std::filesystem::path path(withoutTrailingSeparators(absolute.lexically_normal().string()));
  VELM_TRY(Bytes bookmark, makeBookmark(path));
  VelmRoutePackageSelection selection{std::move(bookmark), path.stem().string(), path.string()};
  return encodeSelection(selection);
}

// Normalizes by text alone, so "/x/a/../b/" becomes "/x/b" and symbolic links are not followed. If
// no absolute form can be made, the given path is normalized as it is.
std::filesystem::path standardizedPackageURL(const std::filesystem::path& url) {
  std::error_code ec;
  std::filesystem::path absolute = url.is_absolute() ? url : std::filesystem::absolute(url, ec);
  if (ec) absolute = url;
  return std::filesystem::path(withoutTrailingSeparators(absolute.lexically_normal().string()));
}

namespace {

// White space and line breaks in UTF-8: the ASCII ones and the Unicode
// space separators, NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR.
constexpr std::string_view kWideSpaces[] = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

// Gives the byte length of one leading space, or 0 for none, which ends the caller's loop.
std::size_t spaceAtStart(std::string_view text) {
  if (text.empty()) return 0;
  if (std::string_view(" \t\n\r\v\f").find(text.front()) != std::string_view::npos) return 1;
  for (std::string_view space : kWideSpaces) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

std::size_t spaceAtEnd(std::string_view text) {
  if (text.empty()) return 0;
  if (std::string_view(" \t\n\r\v\f").find(text.back()) != std::string_view::npos) return 1;
  for (std::string_view space : kWideSpaces) {
    // Whole sequences are compared, not single bytes: "à" ends in the same byte as U+00A0 (C3 A0
    // against C2 A0) and must not be cut.
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

}  // namespace

// Strips one space character per pass from each end; text made only of spaces becomes empty.
std::string trimmedSelectionText(std::string_view text) {
  while (std::size_t n = spaceAtStart(text)) text.remove_prefix(n);
  while (std::size_t n = spaceAtEnd(text)) text.remove_suffix(n);
  return std::string(text);
}

}  // namespace velm::fxplug
