/*
 * Makes a movie by turning the options into one ffmpeg command line, with a generated test picture
 * as the input, and running it.
 */
#include "movie_files.h"

#include <cstdio>
#include <stdexcept>

#include "velm/testing/programs.h"

namespace velm::testing {

void makeMovie(const std::filesystem::path& ffmpeg, const std::filesystem::path& output,
               const MovieOptions& options) {
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.3f", options.seconds);
  // Order matters to ffmpeg: options before "-i" describe the input, later ones the output.
  // "-nostdin" keeps it from reading the terminal and "-y" lets it replace an existing file
  // without asking.
  std::vector<std::string> argv{ffmpeg.string(), "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                "testsrc=size=" + options.size + ":rate=" + std::to_string(options.framesPerSecond),
                                "-t", duration, "-c:v", options.codec, "-threads", "1"};
  if (options.creationTime) {
    argv.push_back("-metadata");
    argv.push_back("creation_time=" + *options.creationTime);
  }
  if (!options.textTags.empty()) {
    argv.push_back("-movflags");
    // Without this flag the MOV and MP4 writers keep only the tags they know and drop other keys.
    argv.push_back("use_metadata_tags");
    for (const auto& [key, value] : options.textTags) {
      argv.push_back("-metadata");
      argv.push_back(key + "=" + value);
    }
  }
  // Must come before the output path, because ffmpeg applies options to the next file named.
  argv.insert(argv.end(), options.outputOptions.begin(), options.outputOptions.end());
  argv.push_back(output.string());
  std::filesystem::create_directories(output.parent_path());
  const RunResult result = run(argv);
  if (result.status != 0) throw std::runtime_error("ffmpeg could not make " + output.string() + ": " + result.err);
}

}  // namespace velm::testing
