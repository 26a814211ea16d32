#pragma once
// Movie files made with the ffmpeg program, for the tests and benches of
// video pairing.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velm::testing {

struct MovieOptions {
  double seconds = 2;
  // Written as the container's creation time (-metadata creation_time=).
  std::optional<std::string> creationTime;
  // Further -metadata KEY=VALUE entries, written as text tags of their own
  // (-movflags use_metadata_tags), so that any text can be stored.
  std::vector<std::pair<std::string, std::string>> textTags;
  // Extra output options, e.g. {"-movflags", "+faststart"}.
  std::vector<std::string> outputOptions;
  std::string size = "64x48";
  int framesPerSecond = 5;
  std::string codec = "mpeg4";
};

// Makes the movie at `output` (its container from the extension, its folder
// made when missing) with the
// ffmpeg program at `ffmpeg`. Throws std::runtime_error with ffmpeg's
// messages when that fails.
void makeMovie(const std::filesystem::path& ffmpeg, const std::filesystem::path& output,
               const MovieOptions& options = {});

}  // namespace velm::testing
