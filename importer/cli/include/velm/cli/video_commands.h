#pragma once
// Video pairing on the command line: the import commands' --video,
// --library-video and --media-library options, and `velm-walk probe-video`.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velm/app/importer_view_model.h"

namespace velm::cli {

struct VideoPairingOptions {
  std::optional<std::filesystem::path> videoFile;  // --video
  std::optional<std::string> libraryVideo;         // --library-video (may be empty)
  std::optional<std::filesystem::path> mediaLibrary;  // --media-library
};

struct VideoOptionTaken {
  bool matched = false;
  std::string error;  // a usage error of the matched option
};

// Takes one of the video options at arguments[i] into `options` (advancing i
// past its value), or matches nothing.
VideoOptionTaken takeVideoOption(std::span<const std::string_view> arguments, std::size_t& i,
                                 VideoPairingOptions& options);
// A usage error of the options together, or empty.
std::string videoOptionsError(const VideoPairingOptions& options);

// Sets the library loader of the model-to-be to the chosen media library.
void addVideoCollaborators(MacImporterViewModel::Collaborators& collaborators, const VideoPairingOptions& options);
// Pairs the chosen video, if any, as the window does; false when the pairing
// failed (the model reported it).
bool pairVideo(MacImporterViewModel& model, const VideoPairingOptions& options);

// The help lines of the video options, for the import commands' help.
std::string_view videoOptionsHelp();

// `velm-walk probe-video FILE`.
int runProbeVideo(std::span<const std::string_view> arguments, std::ostream& out, std::ostream& err);
std::string_view probeVideoHelp();

}  // namespace velm::cli
