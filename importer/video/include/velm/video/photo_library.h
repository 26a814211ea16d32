#pragma once
// Videos of the media library: a folder of movie files (by default the XDG
// Videos folder). A video's local identifier is its path relative to that
// folder; the loader reads its creation time, duration and capture location
// without copying anything.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "velm/package/date.h"
#include "velm/package/expected.h"

namespace velm {

struct PhotoLibraryVideoMetadata {
  std::optional<Date> creationDate;
  double duration = 0;  // seconds
  std::optional<double> latitude;   // degrees; both present or both absent
  std::optional<double> longitude;

  bool operator==(const PhotoLibraryVideoMetadata&) const = default;
};

enum class MetadataErrorCase { usageDescriptionMissing, authorizationDenied, assetNotFound };

// Why a library video's metadata could not be read.
class MetadataError : public CaseError<MetadataErrorCase, MetadataError> {
 public:
  static constexpr std::string_view kDomain = "PhotoLibraryVideoMetadataLoader";
  using CaseError::CaseError;
  // The case with its fixed description.
  explicit MetadataError(Case kind) : CaseError(kind, std::string(description(kind))) {}
  static std::string_view description(Case kind);
};

// The library's answer to whether the importer may read it.
enum class PHAuthorizationStatus { notDetermined = 0, restricted = 1, denied = 2, authorized = 3, limited = 4 };

// Reads library videos' metadata. Implementations are stateless and may be
// called from any thread; a call reads the video's header and may take a
// while.
class PhotosVideoMetadataLoading {
 public:
  virtual ~PhotosVideoMetadataLoading() = default;
  virtual Expected<PhotoLibraryVideoMetadata, MetadataError> loadMetadata(std::string_view identifier) const = 0;
};

// The application's information record: fixed keys and values compiled into
// the importer.
using ApplicationInformation = std::map<std::string, std::string, std::less<>>;
const ApplicationInformation& importerApplicationInformation();
inline constexpr std::string_view kPhotoLibraryUsageDescriptionKey = "NSPhotoLibraryUsageDescription";

class PhotoLibraryVideoMetadataLoader final : public PhotosVideoMetadataLoading {
 public:
  // A library in `folder`, with the importer's information record unless
  // another is given.
  explicit PhotoLibraryVideoMetadataLoader(std::filesystem::path folder,
                                           ApplicationInformation information = importerApplicationInformation());

  // Needs the usage description in the information record, a readable
  // library folder, and an identifier naming a movie file inside the folder
  // (no "..", not absolute, no symbolic link leading out).
  Expected<PhotoLibraryVideoMetadata, MetadataError> loadMetadata(std::string_view identifier) const override;

  // authorized when the folder can be read (or does not exist, so that
  // nothing can be found in it), denied when it exists but cannot be read.
  PHAuthorizationStatus authorizationStatus() const;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  ApplicationInformation information_;
};

// The media library folder: VELM_MEDIA_LIBRARY when set, else XDG_VIDEOS_DIR
// of $XDG_CONFIG_HOME/user-dirs.dirs (~/.config by default), else ~/Videos.
// `environment` looks a variable up (nothing when unset or empty).
std::filesystem::path mediaLibraryFolder(const std::function<std::optional<std::string>(const char*)>& environment);
// mediaLibraryFolder of this process's environment.
std::filesystem::path mediaLibraryFolderFromEnvironment();

// "Photos video (MPEG-4 video)"-style names use these descriptions: the
// English description shared-mime-info gives a type, or nothing.
std::optional<std::string> localizedTypeDescription(std::string_view type);

}  // namespace velm
