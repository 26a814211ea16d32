#include "movie_probe_p.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <charconv>
#include <cmath>
#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

#include "velm/package/files.h"

namespace velm::video {
namespace {

// libavformat reads through this buffer; the header and index of a movie
// take a few of them.
constexpr int kIOBufferSize = 64 * 1024;

// The opened file as libavformat's input: reads and seeks on the descriptor
// that was checked to be a regular file, so the file cannot be swapped for a
// pipe between the check and the reads.
struct FileInput {
  int fd = -1;
  std::int64_t size = 0;

  static int read(void* opaque, std::uint8_t* buffer, int size) {
    auto* input = static_cast<FileInput*>(opaque);
    for (;;) {
      const ssize_t count = ::read(input->fd, buffer, static_cast<std::size_t>(size));
      if (count > 0) return static_cast<int>(count);
      if (count == 0) return AVERROR_EOF;
      if (errno != EINTR) return AVERROR(errno);
    }
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* input = static_cast<FileInput*>(opaque);
    if (whence & AVSEEK_SIZE) return input->size;
    whence &= ~AVSEEK_FORCE;
    const off_t position = ::lseek(input->fd, static_cast<off_t>(offset), whence);
    return position < 0 ? AVERROR(errno) : static_cast<std::int64_t>(position);
  }
};

// libav prints its messages on standard error; those of a probe are
// dropped (the caller reports the outcome), everyone else's pass on to the
// default printer.
thread_local bool probing = false;

void logCallback(void* context, int level, const char* format, va_list arguments) {
  if (probing) return;
  av_log_default_callback(context, level, format, arguments);
}

class QuietLog {
 public:
  QuietLog() {
    static std::once_flag installed;
    std::call_once(installed, [] { av_log_set_callback(&logCallback); });
    probing = true;
  }
  ~QuietLog() { probing = false; }
  QuietLog(const QuietLog&) = delete;
  QuietLog& operator=(const QuietLog&) = delete;
};

struct IOContextDeleter {
  void operator()(AVIOContext* context) const {
    av_freep(&context->buffer);
    avio_context_free(&context);
  }
};

struct FormatContextDeleter {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

std::optional<std::string> tag(const AVDictionary* metadata, const char* key) {
  const AVDictionaryEntry* entry = av_dict_get(metadata, key, nullptr, 0);
  if (!entry || !entry->value) return std::nullopt;
  return std::string(entry->value);
}

// A video stream with frames that a decoder of this build can decode; cover
// art (an attached picture) is not one.
const AVStream* playableVideoStream(const AVFormatContext& format, std::int64_t fileSize) {
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    const AVStream* stream = format.streams[i];
    const AVCodecParameters* parameters = stream->codecpar;
    if (parameters->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
    if (!avcodec_find_decoder(parameters->codec_id)) continue;
    // The index is read with the header; a first frame past the end of the
    // file means the media data was cut off.
    AVStream* indexed = format.streams[i];
    if (avformat_index_get_entries_count(indexed) > 0) {
      const AVIndexEntry* first = avformat_index_get_entry(indexed, 0);
      if (!first || first->pos < 0 || first->pos + first->size > fileSize) continue;
    }
    return stream;
  }
  return nullptr;
}

std::optional<double> durationOf(const AVFormatContext& format, const AVStream& video) {
  double seconds = NAN;
  if (format.duration != AV_NOPTS_VALUE && format.duration >= 0) {
    seconds = static_cast<double>(format.duration) / AV_TIME_BASE;
  } else if (video.duration != AV_NOPTS_VALUE && video.time_base.den != 0) {
    seconds = static_cast<double>(video.duration) * av_q2d(video.time_base);
  }
  if (!std::isfinite(seconds)) return std::nullopt;
  return seconds;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One signed ISO 6709 component at `text[pos]`, in degrees: `degreeDigits`
// whole-degree digits, optionally followed by two digits of minutes and two
// of seconds, the last unit with an optional fraction.
std::optional<double> isoComponent(std::string_view text, std::size_t& pos, std::size_t degreeDigits) {
  if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return std::nullopt;
  const bool negative = text[pos] == '-';
  std::size_t end = pos + 1;
  while (end < text.size() && isDigit(text[end])) ++end;
  const std::size_t integerDigits = end - pos - 1;
  if (end < text.size() && text[end] == '.') {
    ++end;
    const std::size_t fractionStart = end;
    while (end < text.size() && isDigit(text[end])) ++end;
    if (end == fractionStart) return std::nullopt;
  }
  if (integerDigits != degreeDigits && integerDigits != degreeDigits + 2 && integerDigits != degreeDigits + 4) {
    return std::nullopt;
  }
  const std::string_view number = text.substr(pos + 1, end - pos - 1);
  auto value = [&](std::size_t from, std::size_t count, bool last) -> std::optional<double> {
    const std::string_view part = last ? number.substr(from) : number.substr(from, count);
    double result = 0;
    const auto [stop, error] = std::from_chars(part.data(), part.data() + part.size(), result);
    if (error != std::errc() || stop != part.data() + part.size()) return std::nullopt;
    return result;
  };
  const std::size_t units = (integerDigits - degreeDigits) / 2 + 1;
  auto degrees = value(0, degreeDigits, units == 1);
  if (!degrees) return std::nullopt;
  double result = *degrees;
  if (units >= 2) {
    auto minutes = value(degreeDigits, 2, units == 2);
    if (!minutes || *minutes >= 60) return std::nullopt;
    result += *minutes / 60;
  }
  if (units == 3) {
    auto seconds = value(degreeDigits + 2, 2, true);
    if (!seconds || *seconds >= 60) return std::nullopt;
    result += *seconds / 3600;
  }
  pos = end;
  return negative ? -result : result;
}

}  // namespace

Expected<MovieInfo, ProbeFailure> probeMovie(const std::filesystem::path& path) {
  auto file = openWithoutWaiting(path);
  if (!file) {
    const int cause = file.error().code;
    return Unexpected(cause == EACCES || cause == EPERM ? ProbeFailure::accessDenied : ProbeFailure::notPlayable);
  }
  if (!isRegularFile(file->mode)) return Unexpected(ProbeFailure::notRegularFile);

  const QuietLog quiet;
  FileInput input{file->descriptor.get(), static_cast<std::int64_t>(file->size)};
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIOBufferSize));
  if (!buffer) return Unexpected(ProbeFailure::notPlayable);
  std::unique_ptr<AVIOContext, IOContextDeleter> io(
      avio_alloc_context(buffer, kIOBufferSize, 0, &input, &FileInput::read, nullptr, &FileInput::seek));
  if (!io) {
    av_free(buffer);
    return Unexpected(ProbeFailure::notPlayable);
  }

  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return Unexpected(ProbeFailure::notPlayable);
  raw->pb = io.get();
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  // Only the MPEG-4 / QuickTime demuxer: a picture or another container
  // renamed .mov is not a movie of these types.
  const AVInputFormat* mov = av_find_input_format("mov");
  if (avformat_open_input(&raw, nullptr, mov, nullptr) < 0) {
    // avformat_open_input frees the context on failure.
    return Unexpected(ProbeFailure::notPlayable);
  }
  std::unique_ptr<AVFormatContext, FormatContextDeleter> format(raw);

  const AVStream* video = playableVideoStream(*format, input.size);
  if (!video) return Unexpected(ProbeFailure::notPlayable);

  MovieInfo movie;
  movie.durationSeconds = durationOf(*format, *video);
  // The QuickTime creation date carries the camera's zone offset; the
  // container's creation time is UTC.
  movie.creationDate = tag(format->metadata, "com.apple.quicktime.creationdate");
  if (!movie.creationDate) movie.creationDate = tag(format->metadata, "creation_time");
  if (!movie.creationDate) movie.creationDate = tag(video->metadata, "creation_time");
  movie.location = tag(format->metadata, "com.apple.quicktime.location.ISO6709");
  if (!movie.location) movie.location = tag(format->metadata, "location");
  return movie;
}

std::optional<Date> parseMovieDate(std::string_view text) {
  if (auto date = parseInternetDate(text, DateFraction::allowed)) return date;
  // "+0200" at the end: the offset without its colon.
  if (text.size() > 5 && text.find('T') != std::string_view::npos) {
    const std::string_view zone = text.substr(text.size() - 5);
    if ((zone[0] == '+' || zone[0] == '-') && isDigit(zone[1]) && isDigit(zone[2]) && isDigit(zone[3]) &&
        isDigit(zone[4])) {
      std::string withColon(text.substr(0, text.size() - 2));
      withColon += ':';
      withColon += zone.substr(3);
      return parseInternetDate(withColon, DateFraction::allowed);
    }
  }
  return std::nullopt;
}

std::optional<Coordinate> parseISO6709(std::string_view text) {
  std::size_t pos = 0;
  auto latitude = isoComponent(text, pos, 2);
  if (!latitude) return std::nullopt;
  auto longitude = isoComponent(text, pos, 3);
  if (!longitude) return std::nullopt;
  if (std::abs(*latitude) > 90 || std::abs(*longitude) > 180) return std::nullopt;
  // Altitude: a signed number in metres; its value is not used.
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    std::size_t end = pos + 1;
    while (end < text.size() && (isDigit(text[end]) || text[end] == '.')) ++end;
    double altitude = 0;
    const auto [stop, error] = std::from_chars(text.data() + pos + 1, text.data() + end, altitude);
    if (error != std::errc() || stop != text.data() + end) return std::nullopt;
    pos = end;
  }
  if (text.substr(pos).starts_with("CRS")) {
    const std::size_t slash = text.find('/', pos);
    pos = slash == std::string_view::npos ? text.size() : slash;
  }
  if (pos < text.size() && text[pos] == '/') ++pos;
  if (pos != text.size()) return std::nullopt;
  return Coordinate{*latitude, *longitude};
}

}  // namespace velm::video
