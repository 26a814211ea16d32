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

// The format that a file name's extension names, in any letter case. Every
// other name is GPX: "walk.gpx", "walk.gpx.gz", "walk" (a GPX file that
// starts with the gzip magic bytes is decompressed whatever its name).
const RecordingFileFormat& recordingFileFormatOf(std::string_view fileName);

class VelmRecordingFileImporter {
 public:
  // Failures of reading, decompressing and converting a file; a converted or
  // decompressed text that the GPX reader refuses fails with its ImportError.
  class ReadError {
   public:
    enum class Case { notARegularFile, unpackedTooLarge, unpackingFailed, converterMissing, conversionFailed };

    // `what`: what the file is instead, as "a named pipe".
    static ReadError notARegularFile(std::string what);
    // `limit`: the cap, as "1 GiB".
    static ReadError unpackedTooLarge(std::string limit);
    static ReadError unpackingFailed(std::string reason);
    // `formatName`: the format that needs the converter, as "FIT".
    static ReadError converterMissing(std::string formatName);
    // `line`: the converter's first error line, or what went wrong with it.
    static ReadError conversionFailed(std::string line);

    Case kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    // The user-visible description.
    std::string message() const;
    operator Error() const;  // NOLINT: passes on as a plain error

    bool operator==(const ReadError&) const = default;

   private:
    ReadError(Case kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
    Case kind_;
    std::string detail_;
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
  // for a converted file sourceRecording keeps the file itself as
  // "source.EXTENSION". A named pipe, a device or a folder is refused before
  // anything is read from it. Synchronous: a conversion blocks the caller up
  // to the time limit.
  Expected<VelmRoutePackage, Error> importFile(const std::filesystem::path& path) const;

 private:
  Options options_;
};

inline constexpr std::string_view kRecordingFileErrorDomain = "VelmRecordingFileImporter";

}  // namespace velm
