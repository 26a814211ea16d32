#pragma once
// Movie files paired with a walk: the reference the importer keeps of one
// (name, durable bookmark, embedded creation time, duration), the loader that
// checks and reads a movie file, and the texts and package record made from a
// reference.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velm/editing/route_preview.h"
#include "velm/package/date.h"
#include "velm/package/expected.h"
#include "velm/package/records.h"

namespace velm {

enum class FileVideoErrorCase {
  unsupportedFormat,
  accessDenied,
  unreadable,
  inaccessible,
  bookmarkCreationFailed,
  invalidBookmark,
  staleBookmark,
};

// Why a movie file could not be paired or found again; `message()` is what
// the importer's status shows.
class FileVideoError : public CaseError<FileVideoErrorCase, FileVideoError> {
 public:
  static constexpr std::string_view kDomain = "FileVideoReference";
  using CaseError::CaseError;
  // The case with its fixed description.
  explicit FileVideoError(Case kind) : CaseError(kind, std::string(description(kind))) {}
  static std::string_view description(Case kind);
};
inline constexpr std::string_view kBookmarkIdentifierPrefix = "security-scoped-bookmark:";

struct FileVideoReference {
  std::string displayName;         // the file's last path component
  std::string bookmarkIdentifier;  // kBookmarkIdentifierPrefix + Base64 of the bookmark
  std::optional<Date> creationDate;
  std::optional<double> duration;  // seconds; finite when present

  // Seconds from the start of the route to the movie's creation time
  // (positive when the movie began later); nothing without a route or a
  // creation date. The route starts at its first remaining point.
  std::optional<double> routeOffsetSeconds(const std::optional<RoutePreview>& preview) const;
  // routeOffsetSeconds as formattedRouteOffset writes it ("00:12").
  std::optional<std::string> routeOffsetText(const std::optional<RoutePreview>& preview) const;
  // "0:01:05" (hours unpadded, whole seconds rounded half to even); nothing
  // without a duration, or for a negative one.
  std::optional<std::string> durationText() const;
  // The package record: kind localVideo, the bookmark identifier as its
  // source, the creation date as its start and routeOffsetSeconds.
  VideoReference videoReference(const std::optional<RoutePreview>& preview) const;

  bool operator==(const FileVideoReference&) const = default;
};

// Minutes and seconds of an offset: at least two digits of whole minutes, a
// colon, two digits of seconds, rounded to a whole second half to even; a
// minus sign before a negative offset ("-01:30"). Nothing for nothing or for
// a value that is not finite.
std::optional<std::string> formattedRouteOffset(std::optional<double> seconds);

// kBookmarkIdentifierPrefix + Base64 of a bookmark of `location`.
Expected<std::string, FileVideoError> makeBookmarkIdentifier(const std::filesystem::path& location);

// The file a bookmark identifier names: invalidBookmark for a text that is
// not such an identifier, inaccessible when nothing is at its path any more,
// staleBookmark when the file there is another file.
Expected<std::filesystem::path, FileVideoError> resolveBookmarkIdentifier(std::string_view identifier);

// The movie types a file must have (by its name) to be paired, in order:
// MPEG-4 movie and QuickTime movie.
const std::vector<std::string>& supportedMovieTypes();

// Loads movie files into references. Implementations are stateless and may
// be called from any thread; a call reads the file and may take a while.
class FileVideoReferenceLoading {
 public:
  virtual ~FileVideoReferenceLoading() = default;
  virtual Expected<FileVideoReference, FileVideoError> loadReference(const std::filesystem::path& location) const = 0;
};

// Reads movie files with libavformat. Only the container's header and index
// are read, never the media data; files that are not regular files (pipes,
// devices) are refused as unreadable without waiting on them.
class FileVideoReferenceLoader final : public FileVideoReferenceLoading {
 public:
  Expected<FileVideoReference, FileVideoError> loadReference(const std::filesystem::path& location) const override;
};

}  // namespace velm
