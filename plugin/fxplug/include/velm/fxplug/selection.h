#pragma once
// The package a generator instance shows, remembered as the text of its
// hidden "Saved Route Package Selection" parameter, in one of three forms:
//   - empty: no package;
//   - starting with "/": the absolute path of the package directory, used as
//     it is; a path to the manifest.json inside a .velmroute directory (the
//     extension in any case) names that directory;
//   - otherwise Base64 of the compact JSON of a VelmRoutePackageSelection,
//     whose bookmark is itself Base64 inside the JSON.
//
// Thread safety: resolvePackageURL and renewStaleSelection run on any thread.
// The process-wide VelmResolvedPackageURLCache guards its entries with its own
// lock, held only for lookups, stores and removals; bookmark resolution and
// file checks run outside it, so two threads may resolve one text at once and
// both store the same entry.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "velm/package/expected.h"
#include "velm/package/records.h"
#include "velm/package/thread_annotations.h"

namespace velm::fxplug {

struct VelmRoutePackageSelection {
  Bytes bookmarkData;
  // The package directory's name without its extension.
  std::string displayName;
  // Where the package was when the bookmark was made; informational only.
  std::string lastKnownPath;

  bool operator==(const VelmRoutePackageSelection&) const = default;
};

// The selection's text form (JSON, then Base64).
Expected<std::string> encodeSelection(const VelmRoutePackageSelection& selection);
// The record inside a Base64 text; fails on bad Base64, bad JSON or a missing
// key.
Expected<VelmRoutePackageSelection> decodeSelection(std::string_view text);

class VelmResolvedPackageURLCache {
 public:
  struct Entry {
    std::filesystem::path url;
    // The bookmark resolved but should be made again.
    bool isStale = false;

    bool operator==(const Entry&) const = default;
  };

  // The one cache of the process, created on first use; it only grows, except
  // that an entry whose file has gone is removed when next used.
  static VelmResolvedPackageURLCache& shared();

  std::optional<Entry> lookup(std::string_view text) const;
  void store(std::string_view text, Entry entry);
  void remove(std::string_view text);
  std::size_t size() const;

 private:
  mutable Mutex lock_;
  std::map<std::string, Entry, std::less<>> entries_ VELM_GUARDED_BY(lock_);
};

// The package location a selection text names, or nothing: empty text, text
// that is not valid Base64 or JSON of the record, or a bookmark that does not
// resolve. A cached location whose file has gone is dropped and the bookmark
// resolved again.
std::optional<std::filesystem::path> resolvePackageURL(std::string_view text);

// The location resolvePackageURL would give for `text` from the cache alone,
// before its check that the location still exists: nothing when the text is
// empty or its resolution is not cached. For a caller that finds a file it
// knows inside the location at once (which shows the location exists) and
// otherwise asks resolvePackageURL.
std::optional<std::filesystem::path> cachedPackageURL(std::string_view text);

// A fresh selection text when the text's bookmark resolved stale and a new
// bookmark could be made (same display name, current path); otherwise
// nothing.
std::optional<std::string> renewStaleSelection(std::string_view text);

// The selection text for the package at `url`; fails when no bookmark can be
// made.
Expected<std::string> makeSelectionText(const std::filesystem::path& url);

// `url` made absolute (as a selection stores it), without "." and ".."
// components and without a trailing separator: the form used as a package
// cache key, so that a package chosen by a relative path and then found
// through its selection is one entry.
std::filesystem::path standardizedPackageURL(const std::filesystem::path& url);

// The text with white space and line breaks removed from both ends.
std::string trimmedSelectionText(std::string_view text);

}  // namespace velm::fxplug
