/*
 * Turns video arguments into a pairing of a route with a movie, and prints what the loader reads
 * from a single file. For an import, takeVideoOption collects values into VideoPairingOptions one
 * argument at a time, and videoOptionsError then judges the combination. addVideoCollaborators
 * supplies the library loader and has to run before the view model is built from those
 * collaborators. pairVideo finally drives the model and reads the outcome back from its state.
 * runProbeVideo stands apart: it parses its own arguments and uses the file loader without a
 * model.
 */
#include "velm/cli/video_commands.h"

#include <charconv>
#include <cstdio>
#include <ostream>

#include "option_value_p.h"
#include "terminal_p.h"
#include "velm/cli/velm_walk.h"
#include "velm/video/mime_types.h"

namespace velm::cli {
namespace {

constexpr std::string_view kVideoOptionsHelp =
    R"(
Video pairing (after the points are removed, before the maps are prepared):
  --video FILE          Pair the route with a movie file (MP4 or QuickTime).
                        Its embedded creation time gives the video's offset
                        in the route; the movie stays where it is and the
                        package refers to it. A file that cannot be paired
                        fails the import, and no package is written.
  --library-video ID    Pair the route with a video of the media library: ID
                        is its path inside the library folder. When its
                        metadata cannot be read, the video stays paired
                        without a start time, and the status says why.
  --media-library DIR   The media library folder. Default: $VELM_MEDIA_LIBRARY,
                        else the XDG Videos folder (~/Videos).
)";

// The keys described here repeat the names and order of the line() calls in runProbeVideo, so a
// change to one needs the same change in the other.
constexpr std::string_view kProbeVideoHelp =
    R"(Usage: velm-walk probe-video FILE

Reads a movie file (MP4 or QuickTime) as pairing it with a route would, and
prints what the importer keeps of it, one "key: value" line each:

  displayName         the file's name
  duration            seconds, as read from the container
  durationText        hours, minutes and seconds, e.g. 0:01:05
  creationDate        the embedded creation time (RFC 3339, UTC, with a
                      fraction of a second when it has one)
  bookmarkIdentifier  the reference a package stores to find the file again

A value that the movie does not have is left empty. Only the container's
header and index are read. When the file cannot be paired, prints
"Import Failed" and the reason on standard error and exits with status 1.

Options:
  -h, --help  Show this help and exit.
)";

// RFC 3339 in UTC, with the fraction of a second (trailing zeros dropped)
// when there is one.
std::string preciseDate(Date date) {
  // Rounding down rather than toward zero keeps the remainder non-negative for dates before 1970
  // too, so the fraction never gets a minus sign.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(date);
  std::string text = formatInternetDate(seconds);
  auto nanoseconds = (date - seconds).count();
  if (nanoseconds == 0) return text;
  char fraction[16];
  // The nine-digit padding keeps leading zeros: 5,000,000 ns becomes ".005000000", then ".005".
  // The dot, nine digits and terminator take 11 of the 16 bytes.
  std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanoseconds));
  std::string_view digits(fraction);
  while (digits.back() == '0') digits.remove_suffix(1);
  // The fraction goes in front of the last character, the UTC "Z": "09:00:12Z" with ".5" becomes
  // "09:00:12.5Z".
  text.insert(text.size() - 1, digits);
  return text;
}

std::string number(double value) {
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : std::string();
}

}  // namespace

// Tries one argument against the three options. A first member of true means the argument was
// recognised, and the text beside it is empty on success or holds the usage error. An option is
// stored only after its checks pass, so an error leaves the earlier values as they were.
VideoOptionTaken takeVideoOption(std::span<const std::string_view> arguments, std::size_t& i,
                                 VideoPairingOptions& options) {
  if (auto file = optionValue(arguments, i, "--video"); file.matched) {
    if (!file.value || file.value->empty()) return {true, "--video needs a movie file."};
    // The missing value is tested before the repetition, so "--video a.mp4 --video" reports that a
    // file is needed, not that the option was repeated.
    if (options.videoFile) return {true, "--video may be given only once."};
    options.videoFile = std::filesystem::path(*file.value);
    return {true, {}};
  }
  if (auto item = optionValue(arguments, i, "--library-video"); item.matched) {
    if (!item.value) return {true, "--library-video needs the video's path inside the media library."};
    if (options.libraryVideo) return {true, "--library-video may be given only once."};
    options.libraryVideo = std::string(*item.value);
    return {true, {}};
  }
  if (auto folder = optionValue(arguments, i, "--media-library"); folder.matched) {
    if (!folder.value || folder.value->empty()) return {true, "--media-library needs a folder."};
    if (options.mediaLibrary) return {true, "--media-library may be given only once."};
    options.mediaLibrary = std::filesystem::path(*folder.value);
    return {true, {}};
  }
  return {};
}

// These rules span several options, so they can be judged only once all arguments are taken:
// --media-library may come before the --library-video it belongs to. An empty text means that the
// combination is accepted.
std::string videoOptionsError(const VideoPairingOptions& options) {
  if (options.videoFile && options.libraryVideo) return "--video and --library-video cannot be given together.";
  if (options.mediaLibrary && !options.libraryVideo) return "--media-library is used only with --library-video.";
  return {};
}

void addVideoCollaborators(MacImporterViewModel::Collaborators& collaborators, const VideoPairingOptions& options) {
  if (!options.libraryVideo) return;
  // The environment is consulted only when no folder was given, so an explicit --media-library
  // wins.
  collaborators.photosMetadataLoader = std::make_shared<PhotoLibraryVideoMetadataLoader>(
      options.mediaLibrary ? *options.mediaLibrary : mediaLibraryFolderFromEnvironment());
}

// Returns true when there is nothing to pair, so an import without video options goes on.
// Otherwise success is read from the model's reference after the action, since the actions' own
// results are not used here.
bool pairVideo(MacImporterViewModel& model, const VideoPairingOptions& options) {
  // The command line runs the loaders inline, so each action has finished
  // when it returns.
  if (options.videoFile) {
    model.pairVideoFile(*options.videoFile);
    return model.selectedFileVideoReference().has_value();
  }
  if (options.libraryVideo) {
    std::vector<std::string> types;
    // The type is derived from the file name alone. A name the database does not know leaves the
    // list empty, and the video is still selected.
    if (auto type = video::MimeDatabase::system().typeForFileName(*options.libraryVideo)) types.push_back(*type);
    model.selectPhotosVideo(*options.libraryVideo, std::move(types));
    // Only the presence of a reference counts. A library video whose start time is unknown still
    // passes.
    return model.selectedPhotosVideoReference().has_value();
  }
  return true;
}

std::string_view videoOptionsHelp() { return kVideoOptionsHelp; }
std::string_view probeVideoHelp() { return kProbeVideoHelp; }

int runProbeVideo(std::span<const std::string_view> arguments, std::ostream& out, std::ostream& err) {
  std::optional<std::string_view> file;
  bool optionsEnded = false;
  for (const std::string_view argument : arguments) {
    // Arguments are handled from left to right, so help wins over a missing file but not over an
    // error found earlier: "a.mp4 b.mp4 --help" stops at b.mp4.
    if (!optionsEnded && (argument == "-h" || argument == "--help")) {
      out << kProbeVideoHelp;
      return kExitSuccess;
    }
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
      continue;
    }
    std::string problem;
    // A lone "-" is taken as a file name because of the size test. After "--", names such as
    // "-clip.mp4" are accepted as well.
    if (!optionsEnded && argument.size() > 1 && argument.front() == '-') {
      problem = "unknown option '" + std::string(argument) + "'.";
    } else if (file) {
      problem = "only one movie file can be probed at a time (extra argument '" + std::string(argument) + "').";
    }
    if (!problem.empty()) {
      err << "velm-walk probe-video: " << problem << "\nTry 'velm-walk probe-video --help' for more information.\n";
      return kExitUsage;
    }
    file = argument;
  }
  if (!file) {
    err << "velm-walk probe-video: the movie file is missing.\n"
        << "Try 'velm-walk probe-video --help' for more information.\n";
    return kExitUsage;
  }

  auto reference = FileVideoReferenceLoader().loadReference(std::filesystem::path(*file));
  if (!reference) {
    err << kFailureStatusTitle << '\n' << printable(err, reference.error().message()) << '\n';
    return kExitFailure;
  }
  // Keeps a line for a key without a value, as "duration:" with no trailing space, so the set of
  // lines is the same for every movie. Values pass through printable together with the stream they
  // go to.
  auto line = [&](std::string_view key, const std::optional<std::string>& value) {
    out << key << ':';
    if (value && !value->empty()) out << ' ' << printable(out, *value);
    out << '\n';
  };
  line("displayName", reference->displayName);
  line("duration", reference->duration ? std::optional(number(*reference->duration)) : std::nullopt);
  line("durationText", reference->durationText());
  line("creationDate", reference->creationDate ? std::optional(preciseDate(*reference->creationDate)) : std::nullopt);
  line("bookmarkIdentifier", reference->bookmarkIdentifier);
  // Flushing first brings out write errors that buffering would hide, such as a full disk, so they
  // can turn the exit status into a failure.
  out.flush();
  return out ? kExitSuccess : kExitFailure;
}

}  // namespace velm::cli
