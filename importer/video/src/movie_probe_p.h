#pragma once
// What libavformat tells of a movie file, read from its header and index
// only. Shared by the file and library loaders.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "velm/package/date.h"
#include "velm/package/expected.h"

namespace velm::video {

struct MovieInfo {
  std::optional<double> durationSeconds;    // finite when present
  std::optional<std::string> creationDate;  // the tag's text, not yet parsed
  std::optional<std::string> location;      // ISO 6709 text
};

enum class ProbeFailure {
  accessDenied,    // the file cannot be opened for reading
  notRegularFile,  // a pipe, device, socket or folder
  notPlayable,     // not a movie with a video stream that can be decoded
};

// Opens `path` without blocking (a pipe is refused, not waited on), checks
// that it is a regular file and reads it as an MPEG-4 / QuickTime container.
// libav's messages during the probe are dropped: the first probe installs a
// process-wide log callback that passes every other message on to libav's
// default printer.
Expected<MovieInfo, ProbeFailure> probeMovie(const std::filesystem::path& path);

// A movie's creation date tag: RFC 3339 with or without a fraction, also
// with a zone offset written without a colon ("2024-05-01T12:00:12+0200").
// Nothing for any other text.
std::optional<Date> parseMovieDate(std::string_view text);

struct Coordinate {
  double latitude = 0;
  double longitude = 0;
};

// An ISO 6709 point ("+48.1371+011.5754+520.000/"): latitude and longitude
// in degrees (±DD.D, ±DDMM.M or ±DDMMSS.S; ±DDD.D, ±DDDMM.M or ±DDDMMSS.S),
// then an optional altitude and coordinate reference, then "/" (which may be
// missing at the very end). Nothing for anything else or out-of-range values.
std::optional<Coordinate> parseISO6709(std::string_view text);

}  // namespace velm::video
