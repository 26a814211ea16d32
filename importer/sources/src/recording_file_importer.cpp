/*
 * Imports a recorded walk from a file and returns it as a route package. The file extension picks
 * the format: GPX, plain or gzipped, is read into memory and parsed directly, while the other
 * formats go through GPSBabel in a child process, whose GPX output then takes the same parsing
 * path. KMZ is first unpacked into a temporary KML file for the converter. The input must be a
 * regular file, and for converted formats the descriptor opened at the start ends up in the
 * package. Failures are returned as error values carrying a message for the user.
 */
#include "velm/sources/recording_file_importer.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "child_process_p.h"
#include "compressed_input_p.h"
#include "velm/package/files.h"
#include "velm/sources/text_encoding.h"

namespace velm {

namespace {

// Each row holds the display name, the extension without its dot and GPSBabel's name for the
// format. An empty converter name marks a format that is read directly. GPX must stay first,
// because unknown extensions fall back to the first row. KMZ names the KML reader since it is
// unpacked before conversion.
constexpr std::array<RecordingFileFormat, 7> kFormats{{
    {"GPX", "gpx", ""},
    {"FIT", "fit", "garmin_fit"},
    {"TCX", "tcx", "gtrnctr"},
    {"KML", "kml", "kml"},
    {"KMZ", "kmz", "kml"},
    {"NMEA", "nmea", "nmea"},
    {"GeoJSON", "geojson", "geojson"},
}};

constexpr std::string_view kGzipExtension = ".gz";

// Folds ASCII letters only, whatever the locale; the bytes of other UTF-8 characters are compared
// unchanged.
char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const std::string_view end = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (lowered(end[i]) != lowered(suffix[i])) return false;
  }
  return true;
}

// "1 GiB", "512 MiB", "1000 bytes": the cap as people read it.
std::string sizeText(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  constexpr std::size_t kGiB = std::size_t{1} << 30;
  // A larger unit is used only when it divides the size exactly, so 1.5 GiB is shown as "1536 MiB"
  // and nothing is rounded.
  if (bytes >= kGiB && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// The error number arrives as a value, so building the message cannot disturb it even if a call
// here changes errno.
Error fileError(const std::string& what, const std::filesystem::path& path, int errorNumber) {
  return Error{what + " \"" + path.string() + "\": " + std::strerror(errorNumber) + ".", std::string(kFileErrorDomain),
               errorNumber};
}

using ReadError = VelmRecordingFileImporter::ReadError;

// A regular file opened for reading. Opening does not wait for a writer of a
// named pipe, and anything but a regular file is refused before it is read.
Expected<OpenedFile> openRegularFile(const std::filesystem::path& path) {
  VELM_TRY(OpenedFile opened, openWithoutWaiting(path));
  if (!isRegularFile(opened.mode)) return Unexpected(Error(ReadError::notARegularFile(fileKind(opened.mode))));
  // Takes O_NONBLOCK off again and keeps the other status flags. If the flags cannot be read, the
  // descriptor is left as it is.
  const int flags = ::fcntl(opened.descriptor.get(), F_GETFL);
  if (flags >= 0) ::fcntl(opened.descriptor.get(), F_SETFL, flags & ~O_NONBLOCK);
  return opened;
}

// The whole content of the regular file opened as `file`, from its start
// whatever was read of it before.
Expected<std::string> readWholeFile(const OpenedFile& file, const std::filesystem::path& path) {
  std::string bytes;
  // One byte more than the size, so that the end is seen without growing.
  if (file.size > 0) bytes.resize(static_cast<std::size_t>(file.size) + 1);
  std::size_t filled = 0;
  while (true) {
    // Reached when the size was given as zero or the file grew after it was opened. An empty
    // buffer becomes 65536 bytes, later ones grow by half as much again plus that amount. The
    // buffer must have room before each read, since a read of zero bytes returns 0 and would look
    // like the end of the file.
    if (filled == bytes.size()) bytes.resize(bytes.size() + (bytes.size() / 2) + (1 << 16));
    const ssize_t n = ::pread(file.descriptor.get(), bytes.data() + filled, bytes.size() - filled,
                              static_cast<off_t>(filled));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Unexpected(fileError("Could not read", path, errno));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  // Drops the spare byte, and more if the file shrank while it was being read.
  bytes.resize(filled);
  return bytes;
}

// The first line of the converter's error output that says anything.
std::string firstErrorLine(std::string_view errors) {
  while (!errors.empty()) {
    const std::size_t end = errors.find('\n');
    std::string_view line = errors.substr(0, end);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.empty()) return std::string(line);
    // The last line has no line feed. Without this stop, end + 1 would wrap to 0, nothing would be
    // removed and the loop would never finish.
    if (end == std::string_view::npos) break;
    errors.remove_prefix(end + 1);
  }
  return {};
}

// A file of this process's own in the temporary folder, removed with the object.
class TemporaryFile {
 public:
  static Expected<TemporaryFile> create(std::string_view suffix, std::string_view bytes) {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) folder = "/tmp";
    std::string path = (folder / ("velm-walk-XXXXXX" + std::string(suffix))).string();
    // Replaces the six X characters in path in place and creates the file under that name. The
    // suffix length tells it where the X characters end, so the name can keep an extension such as
    // ".kml".
    const int fd = ::mkstemps(path.data(), static_cast<int>(suffix.size()));
    if (fd < 0) return Unexpected(fileError("Could not write", path, errno));
    // From here on the object owns the name, so an early return after a failed write removes the
    // partly written file too.
    TemporaryFile file(path);
    const UniqueDescriptor descriptor(fd);
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Unexpected(fileError("Could not write", path, errno));
      }
      // A write may take fewer bytes than it was offered; the loop goes on with the rest.
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return file;
  }
  // Leaves the source with an empty path, which its destructor skips. Otherwise the moved-from
  // object would delete the file while the new owner still needs it.
  TemporaryFile(TemporaryFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// GPSBabel's GPX for the file at `input`, read as `format`.
Expected<std::string> convertToGPX(const RecordingFileFormat& format, const std::filesystem::path& input,
                                   const VelmRecordingFileImporter::Options& options) {
  const auto program = sources::findProgramInPath(options.converterProgram);
  if (!program) return Unexpected(Error(ReadError::converterMissing(format.name)));

  std::error_code error;
  // An absolute path begins with a slash, so a file name that starts with a dash is not mistaken
  // for an option or for standard input, and the child's working directory does not matter. If
  // none can be formed, the path is used as given.
  std::filesystem::path absolute = std::filesystem::absolute(input, error);
  if (error) absolute = input;
  sources::ChildProcessRequest request;
  request.program = *program;
  // Tracks only; waypoints are dropped, since the reader never makes route
  // points of them and their names (a watch's laps) would become the title.
  request.arguments = {"-t", "-i", std::string(format.converterFormat), "-f", absolute.string(),
                       "-x", "nuketypes,waypoints", "-o", "gpx", "-F", "-"};
  request.timeLimit = options.conversionTimeLimit;
  // The GPX comes back through the child's standard output and is held in memory whole, so it gets
  // the same cap as decompressed data.
  request.outputLimit = options.maximumUnpackedBytes;
  VELM_TRY(sources::ChildProcessResult result, sources::runChildProcess(request));

  using Ending = sources::ChildProcessResult::Ending;
  const std::string converter = program->filename().string();
  switch (result.ending) {
    case Ending::timedOut: {
      char seconds[32];
      // The %g form leaves out trailing zeros: a limit of 60 s reads "60" and one of 1500 ms reads
      // "1.5".
      std::snprintf(seconds, sizeof seconds, "%g", std::chrono::duration<double>(options.conversionTimeLimit).count());
      return Unexpected(
          Error(ReadError::conversionFailed(converter + " did not finish within " + seconds + " s.")));
    }
    case Ending::wroteTooMuch:
      return Unexpected(Error(ReadError::conversionFailed(
          converter + " wrote more than " + sizeText(options.maximumUnpackedBytes) + " of GPX.")));
    case Ending::signalled:
      return Unexpected(Error(ReadError::conversionFailed(
          converter + " was ended by signal " + std::to_string(result.status) + ".")));
    case Ending::exited:
      break;
  }
  // Only a child that exited by itself gets here, so status is its exit code; in the signal case
  // above it is the signal number. The converter's own first error line is preferred as the
  // reason.
  if (result.status != 0) {
    std::string line = firstErrorLine(result.errorOutput);
    if (line.empty()) line = converter + " ended with status " + std::to_string(result.status) + ".";
    return Unexpected(Error(ReadError::conversionFailed(line)));
  }
  return std::move(result.output);
}

// The file name that gives the title: a compressed GPX file's name without
// ".gz", so that "Morning Walk.gpx.gz" is titled Morning Walk.
std::string titleFileName(std::string fileName) {
  // Only the last extension is cut: "Walk.gpx.gz" becomes "Walk.gpx", and the GPX importer then
  // takes the stem. A name that is nothing but ".gz" is kept whole.
  if (endsWithIgnoringCase(fileName, kGzipExtension) && fileName.size() > kGzipExtension.size()) {
    fileName.resize(fileName.size() - kGzipExtension.size());
  }
  return fileName;
}

Expected<VelmRoutePackage, Error> importGPXText(std::string text, const std::string& fileName) {
  // Has to come before parsing, because the trimming in the GPX reader requires valid UTF-8.
  if (!isValidUTF8(text)) return Unexpected(Error(VelmGPXRouteImporter::ImportError::invalidTextEncoding()));
  // The text is moved along and ends up as the package's source GPX without another copy. The file
  // name becomes the title only when the document has none.
  auto imported = VelmGPXRouteImporter{}.importPackageFromOwnedText(std::move(text), fileName);
  if (!imported) return Unexpected(Error(imported.error()));
  return std::move(*imported);
}

// Call this only when unpacked holds no text: whatever is not UnpackingFailed is reported as
// exceeding the cap.
Error unpackingError(sources::Unpacked& unpacked, std::size_t cap) {
  if (auto* failed = std::get_if<sources::UnpackingFailed>(&unpacked)) {
    return ReadError::unpackingFailed(failed->reason);
  }
  return ReadError::unpackedTooLarge(sizeText(cap));
}

}  // namespace

ReadError ReadError::notARegularFile(std::string_view what) {
  return ReadError(Case::notARegularFile, "The selected file is not a regular file: it is " + std::string(what) + ".");
}
ReadError ReadError::unpackedTooLarge(std::string_view limit) {
  return ReadError(Case::unpackedTooLarge, "The selected file is larger than " + std::string(limit) +
                                               " once decompressed.");
}
ReadError ReadError::unpackingFailed(std::string_view reason) {
  return ReadError(Case::unpackingFailed, "The selected file could not be decompressed: " + std::string(reason));
}
ReadError ReadError::converterMissing(std::string_view formatName) {
  return ReadError(Case::converterMissing,
                   std::string(formatName) +
                       " files are converted to GPX with GPSBabel, which is not installed. Install the Debian "
                       "package gpsbabel (sudo apt install gpsbabel).");
}
ReadError ReadError::conversionFailed(std::string_view line) {
  return ReadError(Case::conversionFailed, "The selected file could not be converted to GPX: " + std::string(line));
}

// The span views a constant table with static storage, so callers may keep it for the whole run.
std::span<const RecordingFileFormat> recordingFileFormats() { return kFormats; }

// Gives a list separated by blanks that begins "*.gpx *.gpx.gz *.fit". The compressed pattern is
// added only for formats without a converter, since importFile looks for gzip data only there.
std::string recordingFileNamePatterns() {
  std::string patterns;
  for (const RecordingFileFormat& format : kFormats) {
    if (!patterns.empty()) patterns += ' ';
    patterns += "*." + std::string(format.extension);
    if (format.converterFormat.empty()) patterns += " *." + std::string(format.extension) + std::string(kGzipExtension);
  }
  return patterns;
}

// Judges by the name alone and ignores case. A name that is just an extension, such as ".fit",
// does not match. Unknown names count as GPX, and so does "walk.gpx.gz", which matches no row
// because it ends in ".gz". The reference points into the static table.
const RecordingFileFormat& recordingFileFormatOf(std::string_view fileName) {
  for (const RecordingFileFormat& format : kFormats) {
    const std::string extension = "." + std::string(format.extension);
    if (endsWithIgnoringCase(fileName, extension) && fileName.size() > extension.size()) return format;
  }
  return kFormats[0];
}

Expected<VelmRoutePackage, Error> VelmRecordingFileImporter::importFile(const std::filesystem::path& path) const {
  const std::string fileName = path.filename().string();
  const RecordingFileFormat& format = recordingFileFormatOf(fileName);
  // Opening comes before the search for the converter, so a file that cannot be read is reported
  // as such even where GPSBabel is not installed.
  VELM_TRY(OpenedFile file, openRegularFile(path));

  if (format.converterFormat.empty()) {
    VELM_TRY(std::string bytes, readWholeFile(file, path));
    // The content decides, not the name: gzip data called "walk.gpx" is decompressed, and plain
    // text called "walk.gpx.gz" is parsed as it is.
    if (sources::startsWithGzipMagic(bytes)) {
      sources::Unpacked unpacked = sources::gunzip(bytes, options_.maximumUnpackedBytes);
      // Swapping with an empty string releases the compressed bytes now; clear() would keep the
      // capacity, and both forms would take up memory during parsing.
      std::string().swap(bytes);
      auto* text = std::get_if<std::string>(&unpacked);
      if (!text) return Unexpected(unpackingError(unpacked, options_.maximumUnpackedBytes));
      return importGPXText(std::move(*text), titleFileName(fileName));
    }
    return importGPXText(std::move(bytes), fileName);
  }

  // The converted file itself is not read for the package: it is often
  // larger than its GPX (TCX about twice). The package keeps it open, as it
  // was checked here, and its writer copies it from there.
  std::string gpx;
  if (format.extension == "kmz") {
    // GPSBabel reads KML but not its zip form: the document goes to it as a
    // file of its own.
    VELM_TRY(std::string bytes, readWholeFile(file, path));
    sources::Unpacked unpacked = sources::kmlOfKMZ(bytes, options_.maximumUnpackedBytes);
    std::string().swap(bytes);
    auto* kml = std::get_if<std::string>(&unpacked);
    if (!kml) return Unexpected(unpackingError(unpacked, options_.maximumUnpackedBytes));
    // Must stay in scope until the conversion has ended, because its destructor deletes the file
    // the converter reads. Leaving this block removes it on success and failure alike.
    VELM_TRY(const TemporaryFile document, TemporaryFile::create(".kml", *kml));
    // The KML is on disk now, so its memory is released before the converter runs and its output
    // is collected.
    std::string().swap(*kml);
    VELM_TRY(gpx, convertToGPX(format, document.path(), options_));
  } else {
    VELM_TRY(gpx, convertToGPX(format, path, options_));
  }

  // The name of the original file is passed, not that of the temporary one, so an untitled
  // "Lake.kmz" is titled Lake.
  VELM_TRY(VelmRoutePackage package, importGPXText(std::move(gpx), fileName));
  // The descriptor is handed over last, once the GPX has given a package, and file must not be
  // used afterwards. The recording is named after its format, for example "source.fit".
  VELM_TRY(std::shared_ptr<const RetainedFile> retained, RetainedFile::retain(std::move(file), path));
  package.sourceRecording = SourceRecording{"source." + std::string(format.extension), {}, std::move(retained)};
  return package;
}

}  // namespace velm
