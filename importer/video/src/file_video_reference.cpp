/*
 * Turns a movie file into a reference that can be stored and resolved later, and formats its times
 * for display. Loading checks in order that the file exists, that its name maps to a supported
 * type, that access starts and that the container opens; then it makes a bookmark and resolves it
 * once as a trial. Making and resolving share one text form, the prefix followed by Base64.
 * Offsets and durations share one rounding step, so both texts round alike. Failures come back as
 * FileVideoError values, not as exceptions thrown here.
 */
#include "velm/video/file_video_reference.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>

#include "movie_probe_p.h"
#include "velm/package/access.h"
#include "velm/package/base64.h"
#include "velm/package/bookmark.h"
#include "velm/video/mime_types.h"

namespace velm {

std::string_view FileVideoError::description(Case kind) {
  switch (kind) {
    case Case::unsupportedFormat:
      return "Choose a readable MP4 or MOV video file.";
    case Case::accessDenied:
      return "The selected video file could not be accessed.";
    case Case::unreadable:
      return "The selected video file could not be read as a playable movie.";
    case Case::inaccessible:
      return "The selected video file is missing or inaccessible. Choose it again to restore access.";
    case Case::bookmarkCreationFailed:
      return "Velm Walk could not save durable access to the selected video. Choose a different file or location.";
    case Case::invalidBookmark:
      return "The saved video reference is invalid. Choose the video file again.";
    case Case::staleBookmark:
      return "The selected video moved or its saved access expired. Choose the video file again.";
  }
  // Reached only by a value outside the enumerators, which gets an empty description.
  return {};
}

namespace {

FileVideoError failure(FileVideoError::Case kind) { return FileVideoError(kind); }

// Whole seconds, rounded half to even (the default rounding mode).
std::optional<long long> wholeSeconds(double seconds) {
  // NaN and infinity must be turned away first, because converting them to an integer is
  // undefined.
  if (!std::isfinite(seconds)) return std::nullopt;
  // Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
  const double rounded = std::nearbyint(seconds);
  // The bound keeps the cast within long long and stays below 2^53, where a double still holds
  // each whole number exactly.
  if (std::abs(rounded) > 9.0e15) return std::nullopt;
  return static_cast<long long>(rounded);
}

}  // namespace

std::optional<std::string> formattedRouteOffset(std::optional<double> seconds) {
  if (!seconds) return std::nullopt;
  const auto whole = wholeSeconds(*seconds);
  if (!whole) return std::nullopt;
  // The sign comes from the rounded value, so -0.4 becomes "00:00" without a minus. For -90 the
  // magnitude is 90, which gives "-01:30".
  const long long magnitude = *whole < 0 ? -*whole : *whole;
  char text[48];
  // Minutes are not carried into hours: 3725 seconds gives "62:05".
  std::snprintf(text, sizeof text, "%s%02lld:%02lld", *whole < 0 ? "-" : "", magnitude / 60, magnitude % 60);
  return std::string(text);
}

std::optional<double> FileVideoReference::routeOffsetSeconds(const std::optional<RoutePreview>& preview) const {
  if (!preview || !creationDate) return std::nullopt;
  return secondsBetween(preview->routeStartedAt(), *creationDate);
}

std::optional<std::string> FileVideoReference::routeOffsetText(const std::optional<RoutePreview>& preview) const {
  return formattedRouteOffset(routeOffsetSeconds(preview));
}

std::optional<std::string> FileVideoReference::durationText() const {
  // The sign is tested before rounding, so -0.4 gives nothing here, although it would round to
  // zero.
  if (!duration || !std::isfinite(*duration) || *duration < 0) return std::nullopt;
  const auto whole = wholeSeconds(*duration);
  if (!whole) return std::nullopt;
  char text[48];
  // Rounding comes before the split, so a carry reaches the minutes: 59.7 becomes 60 and then
  // "0:01:00". For 3725 the parts are 1, 62 % 60 = 2 and 5, giving "1:02:05".
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", *whole / 3600, *whole / 60 % 60, *whole % 60);
  return std::string(text);
}

VideoReference FileVideoReference::videoReference(const std::optional<RoutePreview>& preview) const {
  VideoReference reference;
  reference.kind = std::string(kindName(VideoReference::Kind::localVideo));
  reference.displayName = displayName;
  reference.sourceIdentifier = bookmarkIdentifier;
  reference.startsAt = creationDate;
  // The offset is worked out once for this preview and stored as a number; a record made with
  // another route start needs a new call.
  reference.offsetSeconds = routeOffsetSeconds(preview);
  reference.isEmbedded = false;
  return reference;
}

Expected<std::string, FileVideoError> makeBookmarkIdentifier(const std::filesystem::path& location) {
  auto bookmark = makeBookmark(location);
  // The cause reported by makeBookmark is dropped; callers see only the one case.
  if (!bookmark) return Unexpected(failure(FileVideoError::Case::bookmarkCreationFailed));
  return std::string(kBookmarkIdentifierPrefix) + base64Encode(*bookmark);
}

Expected<std::filesystem::path, FileVideoError> resolveBookmarkIdentifier(std::string_view identifier) {
  if (!identifier.starts_with(kBookmarkIdentifierPrefix)) {
    return Unexpected(failure(FileVideoError::Case::invalidBookmark));
  }
  // Only the part after the prefix is Base64. Text that does not decode is reported like a missing
  // prefix.
  auto bytes = base64Decode(identifier.substr(kBookmarkIdentifierPrefix.size()));
  if (!bytes) return Unexpected(failure(FileVideoError::Case::invalidBookmark));
  auto resolved = resolveBookmark(*bytes);
  if (!resolved) {
    // Damaged bookmark bytes mean the saved text itself is bad; other resolution errors are
    // reported as the file being out of reach.
    const bool damaged = resolved.error().code == static_cast<int>(BookmarkErrorCode::damaged);
    return Unexpected(failure(damaged ? FileVideoError::Case::invalidBookmark : FileVideoError::Case::inaccessible));
  }
  // A stale bookmark still comes with a path, but that path is withheld so that the caller has to
  // ask for the file again.
  if (resolved->isStale) return Unexpected(failure(FileVideoError::Case::staleBookmark));
  return std::move(resolved->path);
}

const std::vector<std::string>& supportedMovieTypes() {
  static const std::vector<std::string> types{"video/mp4", "video/quicktime"};
  return types;
}

Expected<FileVideoReference, FileVideoError> FileVideoReferenceLoader::loadReference(
    const std::filesystem::path& location) const {
  using Case = FileVideoError::Case;
  // The content type comes from the name, but only of something that is
  // there.
  struct stat info {};
  // Any failure of stat ends here, including a parent folder that may not be searched, so a
  // missing "clip.txt" is inaccessible and not an unsupported format.
  if (::stat(location.c_str(), &info) != 0) return Unexpected(failure(Case::inaccessible));
  const video::MimeDatabase& types = video::MimeDatabase::system();
  const auto type = types.typeForFileName(location.filename().string());
  bool supported = false;
  if (type) {
    for (const std::string& movieType : supportedMovieTypes()) {
      // Conformance also admits aliases and subtypes of the two listed types, not just exact
      // matches.
      if (types.conforms(*type, movieType)) {
        supported = true;
        break;
      }
    }
  }
  if (!supported) return Unexpected(failure(Case::unsupportedFormat));

  // Access is started before the probe and stopped only after the new bookmark has been resolved,
  // so reading and bookmarking both happen while it is held.
  std::optional<SecurityScopedAccess> access = SecurityScopedAccess::start(location);
  if (!access) return Unexpected(failure(Case::accessDenied));

  auto movie = video::probeMovie(location);
  if (!movie) {
    // A file that is not regular and one that is not playable both become unreadable; only a
    // refusal by the system keeps its own case.
    return Unexpected(failure(movie.error() == video::ProbeFailure::accessDenied ? Case::accessDenied
                                                                                  : Case::unreadable));
  }

  FileVideoReference reference;
  reference.displayName = location.filename().string();
  reference.duration = movie->durationSeconds;
  // A date that is absent or cannot be parsed does not fail the load. The reference then has no
  // creation date, and so no route offset.
  if (movie->creationDate) reference.creationDate = video::parseMovieDate(*movie->creationDate);
  auto identifier = makeBookmarkIdentifier(location);
  if (!identifier) return Unexpected(std::move(identifier).error());
  reference.bookmarkIdentifier = std::move(*identifier);

  // The new identifier must lead back to the file.
  auto resolved = resolveBookmarkIdentifier(reference.bookmarkIdentifier);
  // A bookmark that cannot be resolved right away, or is already stale, fails the whole load, so
  // the reference is not returned with it.
  if (!resolved) return Unexpected(std::move(resolved).error());
  access->stop();
  return reference;
}

}  // namespace velm
