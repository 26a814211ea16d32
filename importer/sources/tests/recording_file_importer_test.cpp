/*
 * Tests the import of recording files: formats converted by gpsbabel, gzip-compressed GPX, KMZ
 * archives, and inputs that must be refused. Helpers build compressed bytes and archives in
 * memory, and the fixture writes them to a temporary folder whose paths go to importFile. The
 * result is either a package, checked against the sample walk or known values, or an error whose
 * text is compared through messageOf. Inputs that could block or run on go through importWithin,
 * which reports a hang as a failure. Real conversions need gpsbabel, while converter failures are
 * played by small shell scripts.
 */
#include "velm/sources/recording_file_importer.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "velm/package/files.h"
#include "velm/testing/files.h"
#include "velm/testing/gpx.h"
#include "velm/testing/programs.h"
#include "velm/testing/temp_folder.h"

namespace velm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ReadError = VelmRecordingFileImporter::ReadError;
using velm::testing::readFile;
using velm::testing::TempFolder;
using velm::testing::writeFile;

// The tests count on this walk having exactly 1200 points, so a change to the file means changing
// those numbers too.
const fs::path kSampleWalk = fs::path(VELM_SOURCE_DIR) / "examples" / "Morning Walk.gpx";

// What the package writer copies of a converted file: it is kept open, not
// read, by the import.
std::string contentOf(const SourceRecording& recording) {
  // Both failure cases return a marker in parentheses instead of stopping, so the caller's
  // comparison with the real file bytes fails and prints what went wrong.
  if (!recording.file) return "(not kept open) " + recording.bytes.str();
  std::string copied;
  const auto done = recording.file->copy(
      [&copied](std::string_view piece) -> Expected<void> {
        copied += piece;
        return {};
      },
      4096);
  if (!done) return "(copy failed) " + done.error().message;
  return copied;
}

// `text` as one gzip member, compressed at `level`.
std::string gzipped(std::string_view text, int level = Z_DEFAULT_COMPRESSION) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // wrapper.
  if (deflateInit2(&stream, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // The bound is the worst-case size for this initialised stream, so a single deflate call with
  // Z_FINISH can complete. The surplus is cut off afterwards using total_out.
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  // The stream is released before the status is checked, so the throw below does not leak it.
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

// `count` zero bytes as one gzip member, made from a small buffer.
std::string gzippedZeros(std::size_t count) {
  z_stream stream{};
  if (deflateInit2(&stream, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  const std::string zeros(1 << 20, '\0');
  std::string out;
  std::string piece(1 << 16, '\0');
  std::size_t left = count;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    if (stream.avail_in == 0) {
      // The same 1 MiB block is fed again and again. For 100,000,000 bytes that is 95 full feeds
      // and a last one of 385,280.
      const std::size_t feed = std::min(left, zeros.size());
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
      stream.avail_in = static_cast<uInt>(feed);
      left -= feed;
    }
    stream.next_out = reinterpret_cast<Bytef*>(piece.data());
    stream.avail_out = static_cast<uInt>(piece.size());
    // Finishing starts with the last feed, when `left` has dropped to zero, and goes on until
    // deflate reports the end of the stream. No new input follows, as zlib requires once Z_FINISH
    // has been used.
    status = deflate(&stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
    // avail_out is the part of `piece` that deflate left unused, so the difference is the output
    // of this round.
    out.append(piece.data(), piece.size() - stream.avail_out);
  }
  deflateEnd(&stream);
  return out;
}

// A zip archive of the given entries (name, content).
std::string zipped(const std::vector<std::pair<std::string, std::string>>& entries) {
  // The archive goes into a fixed buffer of 1 MiB, so the entries and the zip records around them
  // must fit in that.
  std::string out(1 << 20, '\0');
  std::size_t used = 0;
  archive* writer = archive_write_new();
  archive_write_set_format_zip(writer);
  archive_write_open_memory(writer, out.data(), out.size(), &used);
  for (const auto& [name, content] : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
    archive_write_header(writer, entry);
    archive_write_data(writer, content.data(), content.size());
    archive_entry_free(entry);
  }
  // Closing writes the central directory and brings `used` to its final value, so the buffer can
  // be cut to size only after this.
  archive_write_close(writer);
  archive_write_free(writer);
  out.resize(used);
  return out;
}

// A success gives a fixed text that matches none of the expected errors, so an import that should
// have failed shows up as a plain text mismatch.
std::string messageOf(const Expected<VelmRoutePackage, Error>& result) {
  return result ? std::string("(imported)") : result.error().message;
}

// Puts PATH back as it was when the test ends.
class PathOverride {
 public:
  explicit PathOverride(const std::string& path) {
    // The old value is copied before setenv, which may invalidate the pointer that getenv
    // returned.
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", path.c_str(), 1);
  }
  ~PathOverride() {
    if (old_) {
      ::setenv("PATH", old_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  // Empty when PATH was not set at all, which the destructor restores with unsetenv. A PATH set to
  // an empty text is kept as a value.
  std::optional<std::string> old_;
};

// Runs the import on another thread and fails, instead of hanging, when it
// does not come back; `unblock` then frees the waiting read.
Expected<VelmRoutePackage, Error> importWithin(const VelmRecordingFileImporter& importer, const fs::path& path,
                                               const std::function<void()>& unblock = {}) {
  // The lambda holds references to the arguments. That works because get() below waits for the
  // thread before this function returns.
  auto pending = std::async(std::launch::async, [&] { return importer.importFile(path); });
  if (pending.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "importing " << path << " did not return";
    // ADD_FAILURE does not leave the function, so the import is still collected below. Without
    // `unblock`, that wait lasts until the import ends by itself.
    if (unblock) unblock();
  }
  return pending.get();
}

// The size check comes first because the loop indexes both lists. ASSERT_EQ returns from this
// helper only, so the calling test goes on after a mismatch.
void expectSamePoints(const VelmRoutePackage& converted, const VelmRoutePackage& original) {
  ASSERT_EQ(converted.routePoints.size(), original.routePoints.size());
  for (std::size_t i = 0; i < original.routePoints.size(); ++i) {
    SCOPED_TRACE("point " + std::to_string(i));
    const RoutePoint& a = converted.routePoints[i];
    const RoutePoint& b = original.routePoints[i];
    // Conversion may round coordinates. A tolerance of 1e-6 degrees is about 0.11 m of latitude.
    EXPECT_NEAR(a.latitude, b.latitude, 1e-6);
    EXPECT_NEAR(a.longitude, b.longitude, 1e-6);
    // Fractions of a second are dropped on both sides: 10:00:01.4 equals 10:00:01.0, but
    // 10:00:00.9 does not.
    EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(a.timestamp),
              std::chrono::floor<std::chrono::seconds>(b.timestamp));
  }
}

// Each test gets its own folder and an importer with default options. Tests that need other limits
// or another converter build their own importer.
class RecordingFileImporterTest : public ::testing::Test {
 protected:
  // Loops reuse one name for different bytes, so a path returned earlier then refers to the newest
  // content.
  fs::path file(const std::string& name, std::string_view bytes) {
    const fs::path path = temp_.path() / name;
    writeFile(path, bytes);
    return path;
  }

  // A converter standing in for gpsbabel: a shell script with `body`.
  std::string fakeConverter(const std::string& name, const std::string& body) {
    // The script is started directly as a program, which takes both the interpreter line and the
    // execute permission set below.
    const fs::path path = file(name, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  TempFolder temp_;
  VelmRecordingFileImporter importer_;
};

TEST(RecordingFileFormatTest, FormatsByExtensionInAnyCase) {
  // Only the last extension counts, so "walk.fit.gpx" is GPX. An unknown extension falls back to
  // GPX, and so do names without one, such as "fit" and ".fit", where the dot starts the name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Morning Walk.gpx", "GPX"}, {"walk.gpx.gz", "GPX"},  {"walk", "GPX"},         {"walk.txt", "GPX"},
      {"ride.fit", "FIT"},         {"RIDE.FIT", "FIT"},     {"run.tcx", "TCX"},      {"a.b.kml", "KML"},
      {"trip.KMZ", "KMZ"},         {"log.nmea", "NMEA"},    {"way.geojson", "GeoJSON"}, {"fit", "GPX"},
      {".fit", "GPX"},             {"walk.fit.gpx", "GPX"},
  };
  for (const auto& [name, format] : cases) {
    EXPECT_EQ(recordingFileFormatOf(name).name, format) << name;
  }
  // The pattern text is compared whole, so adding or reordering formats changes this expectation.
  EXPECT_EQ(recordingFileNamePatterns(), "*.gpx *.gpx.gz *.fit *.tcx *.kml *.kmz *.nmea *.geojson");
  ASSERT_EQ(recordingFileFormats().front().extension, "gpx");
  EXPECT_TRUE(recordingFileFormats().front().converterFormat.empty());
}

TEST(RecordingFileReadErrorTest, Messages) {
  EXPECT_EQ(ReadError::notARegularFile("a named pipe").message(),
            "The selected file is not a regular file: it is a named pipe.");
  EXPECT_EQ(ReadError::unpackedTooLarge("1 GiB").message(), "The selected file is larger than 1 GiB once decompressed.");
  EXPECT_EQ(ReadError::converterMissing("FIT").message(),
            "FIT files are converted to GPX with GPSBabel, which is not installed. Install the Debian package "
            "gpsbabel (sudo apt install gpsbabel).");
  EXPECT_EQ(ReadError::conversionFailed("fit: File is corrupt.").message(),
            "The selected file could not be converted to GPX: fit: File is corrupt.");
  // The assignment also checks that a ReadError converts to the general Error, with its message
  // and the domain of this importer.
  const Error error = ReadError::unpackingFailed("Why.");
  EXPECT_EQ(error.message, "The selected file could not be decompressed: Why.");
  EXPECT_EQ(error.domain, kRecordingFileErrorDomain);
}

// Files that gpsbabel itself made from the sample walk give the walk's points
// again, and the package keeps the file beside the GPX that was read.
TEST_F(RecordingFileImporterTest, ConvertedFormatsGiveTheSamePoints) {
  VELM_REQUIRE_PROGRAM(gpsbabel, "gpsbabel");
  const auto original = importer_.importFile(kSampleWalk);
  ASSERT_TRUE(original) << messageOf(original);
  ASSERT_EQ(original->routePoints.size(), 1200u);

  struct Made {
    std::string fileName;
    // Passed to gpsbabel's -o as it stands, so it may carry format options after commas, as the
    // KML case does.
    std::string outputFormat;
  };
  const std::vector<Made> made = {
      {"Morning Walk.fit", "garmin_fit"},
      {"Morning Walk.tcx", "gtrnctr"},
      {"Morning Walk.kml", "kml,track=1,points=0"},
  };
  for (const Made& m : made) {
    SCOPED_TRACE(m.fileName);
    const fs::path path = temp_.path() / m.fileName;
    // The -t switch makes gpsbabel process tracks, so the walk's timed points are what gets
    // written.
    const auto conversion = velm::testing::run(
        {gpsbabel.string(), "-t", "-i", "gpx", "-f", kSampleWalk.string(), "-o", m.outputFormat, "-F", path.string()});
    ASSERT_EQ(conversion.status, 0) << conversion.err;

    const auto imported = importer_.importFile(path);
    ASSERT_TRUE(imported) << messageOf(imported);
    expectSamePoints(*imported, *original);
    ASSERT_TRUE(imported->sourceRecording);
    // substr(1) drops the dot of the extension: ".fit" gives "source.fit".
    EXPECT_EQ(imported->sourceRecording->fileName, "source." + path.extension().string().substr(1));
    // The kept recording must be the chosen file byte for byte, while sourceGPX below holds the
    // converter's output.
    EXPECT_EQ(contentOf(*imported->sourceRecording), readFile(path));
    ASSERT_TRUE(imported->sourceGPX);
    EXPECT_NE(imported->sourceGPX->str().find("<gpx"), std::string::npos);
    EXPECT_EQ(imported->manifest.sourceGPXFile, "source.gpx");
    EXPECT_EQ(imported->manifest.routePointCount, 1200);
    if (m.fileName.ends_with(".fit")) {
      // No name of a lap or waypoint stands in for the title.
      EXPECT_EQ(imported->manifest.title, "Morning Walk");
    }
  }

  // The KML of the last conversion, zipped, is a KMZ.
  const fs::path kmz = file("Morning Walk.kmz", zipped({{"files/readme.txt", "not a track"},
                                                        {"doc.kml", readFile(temp_.path() / "Morning Walk.kml")}}));
  // The readme comes first in the archive, so taking simply the first entry would fail here. The
  // KML has to be found among the others.
  const auto imported = importer_.importFile(kmz);
  ASSERT_TRUE(imported) << messageOf(imported);
  expectSamePoints(*imported, *original);
  EXPECT_EQ(imported->sourceRecording->fileName, "source.kmz");
  EXPECT_EQ(contentOf(*imported->sourceRecording), readFile(kmz));

  // gpsbabel's own first error line.
  const auto corrupt = importer_.importFile(file("ride.fit", "not a FIT file at all"));
  // rfind with position 0 matches only at the start of the text, so this is a prefix check. The
  // words after "fit: " are gpsbabel's own and are left open.
  EXPECT_EQ(messageOf(corrupt).rfind("The selected file could not be converted to GPX: fit: ", 0), 0u)
      << messageOf(corrupt);
}

// NMEA logs carry timed fixes; GeoJSON carries lines without times, which
// the reader explains.
TEST_F(RecordingFileImporterTest, NMEAAndGeoJSON) {
  VELM_REQUIRE_PROGRAM(gpsbabel, "gpsbabel");
  // Each sentence ends with the XOR of the characters between "$" and "*", so editing a digit
  // means updating it. The second line differs from the first in three digits, each by the lowest
  // bit, which turns 5C into 5D.
  const fs::path nmea = file("log.nmea",
                             "$GPRMC,100000.00,A,5230.8700,N,01321.5830,E,0.5,0.0,010524,,,A*5C\r\n"
                             "$GPRMC,100001.00,A,5230.8710,N,01321.5820,E,0.5,0.0,010524,,,A*5D\r\n"
                             "$GPRMC,100002.00,A,5230.8720,N,01321.5810,E,0.5,0.0,010524,,,A*5E\r\n");
  const auto log = importer_.importFile(nmea);
  ASSERT_TRUE(log) << messageOf(log);
  ASSERT_EQ(log->routePoints.size(), 3u);
  // NMEA writes degrees and minutes as one number: 5230.8720 is 52 degrees and 30.8720 minutes, or
  // about 52.514533 degrees. The longitude has three digits of degrees, so 01321.5810 is 13
  // degrees and 21.5810 minutes.
  EXPECT_NEAR(log->routePoints[2].latitude, 52 + 30.872 / 60, 1e-6);
  EXPECT_NEAR(log->routePoints[2].longitude, 13 + 21.581 / 60, 1e-6);
  EXPECT_EQ(log->routePoints[2].timestamp, velm::testing::at(2));
  EXPECT_EQ(log->manifest.title, "log");

  const fs::path geojson = temp_.path() / "way.geojson";
  const auto made = velm::testing::run(
      {gpsbabel.string(), "-i", "gpx", "-f", kSampleWalk.string(), "-o", "geojson", "-F", geojson.string()});
  ASSERT_EQ(made.status, 0) << made.err;
  // The 1200 points in the message show that the conversion itself worked, and that the refusal
  // comes from reading the resulting GPX.
  EXPECT_EQ(messageOf(importer_.importFile(geojson)),
            "The selected GPX file does not contain any route points. It holds a planned route (1200 route points) "
            "but no recorded track.");
}

TEST_F(RecordingFileImporterTest, CompressedGPXReadsLikeTheFileItself) {
  const std::string sample = readFile(kSampleWalk);
  const auto plain = importer_.importFile(kSampleWalk);
  ASSERT_TRUE(plain) << messageOf(plain);
  // A plain GPX file is already kept as sourceGPX, so no separate recording is expected.
  EXPECT_FALSE(plain->sourceRecording);

  // Neither half is a complete XML document, so the two-member case below passes only if the
  // members are joined before parsing.
  const std::string firstHalf = sample.substr(0, sample.size() / 2);
  const std::string secondHalf = sample.substr(sample.size() / 2);
  // The third form has gzip bytes under a plain .gpx name, so compression has to be recognised
  // from the content and not from the extension.
  const std::vector<std::pair<std::string, std::string>> forms = {
      {"Morning Walk.gpx.gz", gzipped(sample)},
      {"Morning Walk.GPX.GZ", gzipped(sample, 1)},
      {"Morning Walk.gpx", gzipped(sample)},
      // Two members, as concatenated gzip files are; bytes after the last
      // member are ignored.
      {"Morning Walk.gz", gzipped(firstHalf) + gzipped(secondHalf) + std::string(7, '\0')},
  };
  for (const auto& [name, bytes] : forms) {
    SCOPED_TRACE(name);
    const auto imported = importer_.importFile(file(name, bytes));
    ASSERT_TRUE(imported) << messageOf(imported);
    EXPECT_EQ(imported->manifest.title, plain->manifest.title);
    EXPECT_EQ(imported->routePoints, plain->routePoints);
    // sourceGPX holds the decompressed text, equal to the sample byte for byte, and the compressed
    // file is not kept beside it.
    EXPECT_EQ(*imported->sourceGPX, sample);
    EXPECT_FALSE(imported->sourceRecording);
  }
}

TEST_F(RecordingFileImporterTest, UnreadableCompressedFiles) {
  const std::string sample = velm::testing::gpxWithPoints(20);
  std::string corrupt = gzipped(sample);
  // XOR with a nonzero value always changes the byte. Where the decompressor notices the damage
  // can vary, so only the start of that message is expected.
  corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x55);
  // A trailer whose size is not the content's, as a damaged or hostile file may carry.
  std::string understated = gzipped(sample);
  // A gzip member ends with its uncompressed size in four little-endian bytes, here 10. The
  // explicit length 4 is needed because the text contains zero bytes, at which a plain literal
  // would end.
  understated.replace(understated.size() - 4, 4, std::string("\x0A\x00\x00\x00", 4));
  // The second value is the start of the expected message. In the UTF-8 case the byte E9 opens a
  // three-byte sequence, but "<" follows where a continuation byte is required.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {gzipped(sample).substr(0, 40), "The selected file could not be decompressed: The compressed data ends too early."},
      {corrupt, "The selected file could not be decompressed: "},
      {understated, "The selected file could not be decompressed: Incorrect length check."},
      // Decompressed text is checked like any other.
      {gzipped("<gpx><trk><name>Caf\xE9</name></trk></gpx>"), "The selected GPX file is not valid UTF-8 text."},
      {gzipped("<kml/>"),
       "The selected file could not be parsed as GPX. The XML document does not have a GPX root element."},
  };
  for (const auto& [bytes, start] : cases) {
    const auto result = importer_.importFile(file("walk.gpx.gz", bytes));
    EXPECT_EQ(messageOf(result).rfind(start, 0), 0u) << messageOf(result);
  }

  const auto kmz = importer_.importFile(file("trip.kmz", zipped({{"readme.txt", "no track here"}})));
  EXPECT_EQ(messageOf(kmz), "The selected file could not be decompressed: The KMZ archive holds no KML document.");
  // This replaces trip.kmz with bytes that are not an archive. The reason after the prefix is left
  // open.
  const auto notZip = importer_.importFile(file("trip.kmz", "<kml/>"));
  EXPECT_EQ(messageOf(notZip).rfind("The selected file could not be decompressed: ", 0), 0u) << messageOf(notZip);
}

// 10 GB of zeros in a 10 MB file: refused once the cap is passed, holding no
// more than a buffer of it.
TEST_F(RecordingFileImporterTest, GzipBombIsRefusedWithLittleMemory) {
  const std::string member = gzippedZeros(100'000'000);
  std::string bomb;
  bomb.reserve(member.size() * 100);
  // The file unpacks to 10,000,000,000 bytes. Ten members stay below the cap of 1,073,741,824, so
  // it is passed within the eleventh.
  for (int i = 0; i < 100; ++i) bomb += member;
  const fs::path bombFile = file("bomb.gpx.gz", bomb);
  // Swapping with an empty temporary gives the buffer back, which clear() need not do.
  std::string().swap(bomb);
  // And one member of 100 MB claiming in its trailer to hold 1 KiB.
  std::string lying = member;
  // The trailer bytes 00 04 00 00 are little-endian for 0x400, or 1024.
  lying.replace(lying.size() - 4, 4, std::string("\x00\x04\x00\x00", 4));
  const fs::path lyingFile = file("lying.gpx.gz", lying);

  // ru_maxrss is a high-water mark that never falls, so the files are built before this reading to
  // keep their memory out of the difference.
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  const auto result = importWithin(importer_, bombFile);
  EXPECT_EQ(messageOf(result), "The selected file is larger than 1 GiB once decompressed.");

  VelmRecordingFileImporter::Options small;
  small.maximumUnpackedBytes = 1 << 20;
  const auto refused = VelmRecordingFileImporter(small).importFile(lyingFile);
  // The claimed 1 KiB would fit under the cap of 1 MiB, so the refusal shows that the bytes really
  // unpacked are counted, not the trailer.
  EXPECT_EQ(messageOf(refused), "The selected file is larger than 1 MiB once decompressed.");
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  // The peak grew by much less than the cap (ru_maxrss counts KiB).
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);
}

TEST_F(RecordingFileImporterTest, OnlyRegularFilesAreRead) {
  // Opening a pipe for reading normally waits for a writer, and none exists here. The two names
  // cover both routes: GPX, which is read directly, and FIT, which goes to a converter.
  const fs::path pipe = temp_.path() / "walk.gpx";
  const fs::path fitPipe = temp_.path() / "ride.fit";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(fitPipe.c_str(), 0600), 0);
  fs::create_directory(temp_.path() / "folder.gpx");
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {pipe, "a named pipe"},
      {fitPipe, "a named pipe"},
      {"/dev/zero", "a device"},
      {temp_.path() / "folder.gpx", "a folder"},
  };
  for (const auto& [path, what] : cases) {
    SCOPED_TRACE(path.string());
    const auto result = importWithin(importer_, path, [&] {
      // Opening the other end lets a read that waits for a writer return.
      const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      // O_NONBLOCK makes the open fail at once when nobody is reading the pipe, so the callback
      // itself cannot hang and there may be nothing to close.
      if (fd >= 0) ::close(fd);
    });
    EXPECT_EQ(messageOf(result), "The selected file is not a regular file: it is " + what + ".");
  }
  // A missing file must be reported as one that cannot be opened, not as one of the wrong kind.
  const auto missing = importer_.importFile(temp_.path() / "missing.fit");
  EXPECT_EQ(messageOf(missing).rfind("Could not open \"", 0), 0u) << messageOf(missing);
}

TEST_F(RecordingFileImporterTest, WithoutGPSBabelTheMessageNamesThePackage) {
  const fs::path ride = file("ride.fit", "\x0E\x10");
  const fs::path walk = file("walk.gpx", velm::testing::gpxWithPoints(3));
  // Neither folder exists, so no program can be found. The fixture built importer_ before this
  // line, so the search for gpsbabel has to happen during the import for the test to pass where it
  // is installed.
  const PathOverride path((temp_.path() / "empty").string() + ":/nonexistent");
  const auto result = importer_.importFile(ride);
  EXPECT_EQ(messageOf(result),
            "FIT files are converted to GPX with GPSBabel, which is not installed. Install the Debian package "
            "gpsbabel (sudo apt install gpsbabel).");
  // GPX needs no converter.
  EXPECT_TRUE(importer_.importFile(walk));
}

TEST_F(RecordingFileImporterTest, ConverterErrorsAndLimits) {
  struct Case {
    std::string label;
    std::string script;
    // Either the part after the conversion prefix or, when it starts with "The selected", the
    // whole message. The loop below tells them apart.
    std::string message;
  };
  // The file name reaches the converter as one argument, never through a shell.
  const std::string name = "ride $(touch pwned) 'x'.fit";
  const fs::path ride = file(name, "FIT");
  // The first script prints its arguments to stderr, each followed by "|", and fails, so the error
  // message reveals the exact command line. The `exec` scripts replace the shell, so ending the
  // converter also ends sleep or yes. Closing both outputs gives an early end of file while the
  // process lives on, so the time limit must also cover the wait for its exit. The last script
  // succeeds, which leaves the error to the GPX parser.
  const std::vector<Case> cases = {
      {"arguments", "printf '%s|' \"$@\" >&2; exit 3",
       "-t|-i|garmin_fit|-f|" + ride.string() + "|-x|nuketypes,waypoints|-o|gpx|-F|-|"},
      {"first line that says something", "printf '\\n  \\nfit: Bad file.  \\nsecond\\n' >&2; exit 1", "fit: Bad file."},
      {"silent failure", "exit 4", "converter ended with status 4."},
      {"killed", "kill -9 $$", "converter was ended by signal 9."},
      {"too slow", "exec sleep 30", "converter did not finish within 0.3 s."},
      {"silent and too slow", "exec >&- 2>&-; exec sleep 30", "converter did not finish within 0.3 s."},
      {"endless output", "exec yes '<gpx>'", "converter wrote more than 1 MiB of GPX."},
      {"no GPX", "echo '<kml/>'",
       "The selected file could not be parsed as GPX. The XML document does not have a GPX root element."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    VelmRecordingFileImporter::Options options;
    options.converterProgram = fakeConverter("converter", c.script);
    // The expected texts spell out these limits: 300 ms appears as "0.3 s" and 1 << 20 bytes as "1
    // MiB".
    options.conversionTimeLimit = 300ms;
    options.maximumUnpackedBytes = 1 << 20;
    const auto result = importWithin(VelmRecordingFileImporter(options), ride);
    const std::string prefix =
        c.message.starts_with("The selected") ? "" : "The selected file could not be converted to GPX: ";
    EXPECT_EQ(messageOf(result), prefix + c.message);
  }
  // A shell would have run the touch in its working directory, so both the temporary folder and
  // the test's own directory are checked.
  EXPECT_FALSE(fs::exists(temp_.path() / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
}

}  // namespace
}  // namespace velm
