/*
 * Serves a folder of movies as a photo library: an identifier is a relative path inside the
 * folder, and loading it gives the movie's creation date, duration and location. loadMetadata
 * checks the usage text, the folder's access, the identifier and the movie in that order and
 * returns the first failure; a missing date or location is no failure. The default folder is
 * worked out from environment variables and the user's user-dirs.dirs file, with the variables
 * read through a function the caller passes in.
 */
#include "velm/video/photo_library.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "movie_probe_p.h"
#include "velm/video/mime_types.h"

namespace velm {

std::string_view MetadataError::description(Case kind) {
  switch (kind) {
    case Case::usageDescriptionMissing:
      return "The Mac importer target is missing NSPhotoLibraryUsageDescription.";
    case Case::authorizationDenied:
      return "Photos library access was not granted.";
    case Case::assetNotFound:
      return "The selected Photos video could not be found in the library.";
  }
  return {};
}

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference. It carries the key that loadMetadata insists on.
const ApplicationInformation& importerApplicationInformation() {
  static const ApplicationInformation information{
      {std::string(kPhotoLibraryUsageDescriptionKey),
       "Velm Walk reads the creation time, duration and location of the video you pair with a walk."},
  };
  return information;
}

namespace {

MetadataError failure(MetadataError::Case kind) { return MetadataError(kind); }

// The file an identifier names inside `folder`, or nothing when it would
// lead out of it: an empty, absolute or ".." identifier, or a symbolic link
// (of the item or a folder on the way) resolving outside.
std::optional<std::filesystem::path> itemInside(const std::filesystem::path& folder, std::string_view identifier) {
  // A NUL would end the name early in a system call, so the file opened would not be the one
  // checked here.
  if (identifier.empty() || identifier.find('\0') != std::string_view::npos) return std::nullopt;
  const std::filesystem::path relative(identifier);
  if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory()) return std::nullopt;
  for (const auto& component : relative) {
    // Refused even where the path would stay inside, as in "a/../b.mov".
    if (component == "..") return std::nullopt;
  }
  std::error_code error;
  // Both sides are resolved, so a library folder that is itself a symbolic link still matches its
  // items. canonical fails on a path that does not exist, so a missing item ends here as well.
  const std::filesystem::path root = std::filesystem::canonical(folder, error);
  if (error) return std::nullopt;
  const std::filesystem::path item = std::filesystem::canonical(root / relative, error);
  if (error) return std::nullopt;
  // `item` is canonical: a prefix of whole components means it is inside.
  auto rootPart = root.begin();
  auto itemPart = item.begin();
  for (; rootPart != root.end(); ++rootPart, ++itemPart) {
    // Comparing components rather than text keeps "/a/library/x.mov" out of "/a/lib": "library"
    // differs from "lib".
    if (itemPart == item.end() || *itemPart != *rootPart) return std::nullopt;
  }
  if (itemPart == item.end()) return std::nullopt;  // the folder itself
  return item;
}

std::optional<std::string> unquotedUserDir(std::string_view value, const std::optional<std::string>& home) {
  // XDG_VIDEOS_DIR="$HOME/Videos" or an absolute path in double quotes.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  value = value.substr(1, value.size() - 2);
  std::string result;
  if (value.starts_with("$HOME")) {
    if (!home) return std::nullopt;
    result = *home;
    value.remove_prefix(5);
    // The variable name must end here: "$HOMEWORK/x" is refused, while "$HOME" alone gives the
    // home folder.
    if (!value.empty() && value.front() != '/') return std::nullopt;
  } else if (value.empty() || value.front() != '/') {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash is dropped and the character after it kept, so "/My\$Films" becomes "/My$Films".
    // The home folder was copied to the result before this loop and is not unescaped.
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    result += value[i];
  }
  return result;
}

}  // namespace

PhotoLibraryVideoMetadataLoader::PhotoLibraryVideoMetadataLoader(std::filesystem::path folder,
                                                                 ApplicationInformation information)
    : folder_(std::move(folder)), information_(std::move(information)) {}

PHAuthorizationStatus PhotoLibraryVideoMetadataLoader::authorizationStatus() const {
  // Listing the folder takes read permission, reaching a file in it takes search permission
  // (X_OK).
  if (::access(folder_.c_str(), R_OK | X_OK) == 0) return PHAuthorizationStatus::authorized;
  // Nothing there: nothing to refuse, and nothing will be found.
  return errno == ENOENT ? PHAuthorizationStatus::authorized : PHAuthorizationStatus::denied;
}

Expected<PhotoLibraryVideoMetadata, MetadataError> PhotoLibraryVideoMetadataLoader::loadMetadata(
    std::string_view identifier) const {
  using Case = MetadataError::Case;
  if (information_.find(kPhotoLibraryUsageDescriptionKey) == information_.end()) {
    return Unexpected(failure(Case::usageDescriptionMissing));
  }
  const PHAuthorizationStatus status = authorizationStatus();
  if (status != PHAuthorizationStatus::authorized && status != PHAuthorizationStatus::limited) {
    return Unexpected(failure(Case::authorizationDenied));
  }
  const auto item = itemInside(folder_, identifier);
  if (!item) return Unexpected(failure(Case::assetNotFound));
  // Only movies are videos of the library.
  auto movie = video::probeMovie(*item);
  // The three probe failures become one: a pipe, a text file and an unreadable movie all count as
  // not found.
  if (!movie) return Unexpected(failure(Case::assetNotFound));

  PhotoLibraryVideoMetadata metadata;
  // Text that is no date leaves the creation date empty and the load still succeeds.
  if (movie->creationDate) metadata.creationDate = video::parseMovieDate(*movie->creationDate);
  // An unknown duration is reported as 0.
  metadata.duration = movie->durationSeconds.value_or(0);
  if (movie->location) {
    if (auto coordinate = video::parseISO6709(*movie->location)) {
      metadata.latitude = coordinate->latitude;
      metadata.longitude = coordinate->longitude;
    }
  }
  return metadata;
}

// The first hit wins: VELM_MEDIA_LIBRARY as it stands, then XDG_VIDEOS_DIR from user-dirs.dirs,
// then "Videos" in the home folder. `environment` must return nothing, not an empty text, for an
// empty variable, because front() below needs a character.
std::filesystem::path mediaLibraryFolder(const std::function<std::optional<std::string>(const char*)>& environment) {
  if (auto folder = environment("VELM_MEDIA_LIBRARY")) return *folder;
  const auto home = environment("HOME");
  std::filesystem::path configHome;
  if (auto config = environment("XDG_CONFIG_HOME"); config && config->front() == '/') {
    configHome = *config;
  } else if (home) {
    configHome = std::filesystem::path(*home) / ".config";
  }
  if (!configHome.empty()) {
    std::ifstream file(configHome / "user-dirs.dirs");
    std::optional<std::string> videos;
    for (std::string line; std::getline(file, line);) {
      constexpr std::string_view kKey = "XDG_VIDEOS_DIR=";
      // The last matching line decides, even when its value is malformed and clears an earlier
      // good one. Commented or indented lines do not match.
      if (line.starts_with(kKey)) videos = unquotedUserDir(std::string_view(line).substr(kKey.size()), home);
    }
    if (videos) return *videos;
  }
  return std::filesystem::path(home.value_or("")) / "Videos";
}

std::filesystem::path mediaLibraryFolderFromEnvironment() {
  return mediaLibraryFolder([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, which is what mediaLibraryFolder requires of its lookup.
    if (!value || !*value) return std::nullopt;
    return std::string(value);
  });
}

std::optional<std::string> localizedTypeDescription(std::string_view type) {
  return video::MimeDatabase::system().description(type);
}

}  // namespace velm
