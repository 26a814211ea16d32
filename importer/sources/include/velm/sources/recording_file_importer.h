#pragma once
// Recording files of every supported format into a route package in memory.
// GPX is read directly, also when gzip-compressed; FIT, TCX, KML, KMZ, NMEA
// and GeoJSON are first converted to GPX by GPSBabel (the Debian package
// gpsbabel), run as a child process. Either way the GPX text then goes
// through VelmGPXRouteImporter, so every rule of the GPX reader applies.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "velm/package/expected.h"
#include "velm/package/records.h"
#include "velm/sources/gpx_importer.h"

namespace velm {

struct RecordingFileFormat {
  std::string_view name;       // for people: "FIT"
  std::string_view extension;  // lower case, without the dot: "fit"
  // GPSBabel's name of the format; empty for GPX, which is read directly.
  std::string_view converterFormat;
};

// Every format that is read, GPX first, in the order a file chooser lists them.
std::span<const RecordingFileFormat> recordingFileFormats();

// "*.gpx *.gpx.gz *.fit ...": the names of every format, for a file chooser.
std::string recordingFileNamePatterns();

// The format that a file name's extension names, in any letter case. Every
// other name is GPX: "walk.gpx", "walk.gpx.gz", "walk" (a GPX file that
// starts with the gzip magic bytes is decompressed whatever its name).
const RecordingFileFormat& recordingFileFormatOf(std::string_view fileName);

enum class RecordingFileReadErrorCase {
  notARegularFile,
  unpackedTooLarge,
  unpackingFailed,
  converterMissing,
  conversionFailed,
};

class VelmRecordingFileImporter {
 public:
  // Failures of reading, decompressing and converting a file; a converted or
  // decompressed text that the GPX reader refuses fails with its ImportError.
  // As an Error: domain kRecordingFileErrorDomain, code the case's number.
  class ReadError : public CaseError<RecordingFileReadErrorCase, ReadError> {
   public:
    static constexpr std::string_view kDomain = "VelmRecordingFileImporter";
    using CaseError::CaseError;

    // "The selected file is not a regular file: it is {what}." (what: "a named pipe")
    static ReadError notARegularFile(std::string_view what);
    // "The selected file is larger than {limit} once decompressed." (limit: "1 GiB")
    static ReadError unpackedTooLarge(std::string_view limit);
    // "The selected file could not be decompressed: {reason}"
    static ReadError unpackingFailed(std::string_view reason);
    // "{formatName} files are converted to GPX with GPSBabel, which is not
    // installed. Install the Debian package gpsbabel (sudo apt install gpsbabel)."
    static ReadError converterMissing(std::string_view formatName);
    // "The selected file could not be converted to GPX: {line}", the line being
    // the converter's first error line or what went wrong with it.
    static ReadError conversionFailed(std::string_view line);
  };

  struct Options {
    // The converter: a name looked up in $PATH, or a path.
    std::string converterProgram = "gpsbabel";
    // A conversion that takes longer is stopped and fails.
    std::chrono::milliseconds conversionTimeLimit = std::chrono::seconds(120);
    // The most GPX (or KML) text that a compressed file may unpack to, and
    // that a conversion may write; more fails. Bounds the memory that a small
    // hostile file can make the import use.
    std::size_t maximumUnpackedBytes = std::size_t{1} << 30;
  };

  VelmRecordingFileImporter() = default;
  explicit VelmRecordingFileImporter(Options options) : options_(std::move(options)) {}

  // Reads the regular file at `path` and imports it as its format needs. The
  // package's title falls back to the file name without its extension(s), its
  // sourceGPX is the GPX text that was read (converted or decompressed), and
  // for a converted file sourceRecording keeps the file itself, opened, as
  // "source.EXTENSION" (its content is read when the package is written). A named pipe, a device or a folder is refused before
  // anything is read from it. Synchronous: a conversion blocks the caller up
  // to the time limit.
  Expected<VelmRoutePackage, Error> importFile(const std::filesystem::path& path) const;

 private:
  Options options_;
};

inline constexpr std::string_view kRecordingFileErrorDomain = VelmRecordingFileImporter::ReadError::kDomain;

}  // namespace velm
