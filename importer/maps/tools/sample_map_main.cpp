// velm-sample-map: writes an offline map (an MBTiles file of generated,
// map-like tiles) that covers every map background of a GPX route, so that
// map backgrounds can be prepared without a network.

#include <charconv>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "velm/tools/sample_tiles.h"
#include "velm/package/progress_line.h"
#include "velm/sources/gpx_importer.h"

#ifndef VELM_VERSION
// Has to be a string literal, because the version output joins it to its neighbours at compile
// time.
#define VELM_VERSION "unknown"
#endif

namespace {

// The default zoom levels quoted here are set in SampleTilesOptions, so a change there has to be
// repeated in this text.
constexpr std::string_view kHelp =
    R"(Usage: velm-sample-map GPX_FILE --output FILE.mbtiles [OPTIONS]

Writes an MBTiles file of generated map-like tiles (streets, parks, water and
buildings, all invented) holding every tile that the single map and the map
segments of the route in GPX_FILE are drawn from, at the default image density.
Give the file to 'velm-walk import-gpx --map-tiles FILE.mbtiles' (or set
VELM_MAP_TILES) to prepare map backgrounds offline.

Options:
  --output FILE     The MBTiles file to write (required); replaced when present.
  --min-zoom N      Lowest zoom level to draw from (default 12).
  --max-zoom N      Highest zoom level to draw from (default 19).
  --labels          Draw each tile's z/x/y and a frame on it.
  -h, --help        Show this help and exit.
  --version         Show the version and exit.

Exit status: 0 when the file was written, 1 when the GPX file cannot be read
or the file cannot be written, 2 when the command line cannot be understood.
)";

// Accepts only a complete decimal number: "12x" stops before the end and fails. A rejected number
// such as 30 has already been stored in `zoom`, so callers must give up on false. The upper limit
// matches the one writeSampleMbtiles enforces.
bool parseZoom(std::string_view text, int& zoom) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), zoom);
  return error == std::errc() && end == text.data() + text.size() && zoom >= 0 && zoom <= 22;
}

// Returns the exit status for a bad command line, so callers can report and leave in one
// statement.
int usage(const std::string& message) {
  std::cerr << "velm-sample-map: " << message << "\nTry 'velm-sample-map --help' for more information.\n";
  return 2;
}

}  // namespace

// Reads the arguments in order, then imports the route, derives its tiles and writes them. Help
// and version take effect when they are reached, so a bad argument before them is reported first.
int main(int argc, char** argv) {
  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  std::string gpxFile;
  std::string output;
  velm::tools::SampleTilesOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    // Steps `i` onto the value so that the loop does not read it as an option. Whatever follows is
    // taken, even with a leading dash: "--output --labels" names a file "--labels". It prints its
    // own message, so callers just return 2.
    auto value = [&](std::string_view name) -> std::optional<std::string_view> {
      if (i + 1 >= arguments.size()) {
        usage(std::string(name) + " needs a value.");
        return std::nullopt;
      }
      return arguments[++i];
    };
    if (argument == "-h" || argument == "--help") {
      std::cout << kHelp;
      return 0;
    }
    if (argument == "--version") {
      std::cout << "velm-sample-map " VELM_VERSION "\n";
      return 0;
    } else if (argument == "--output") {
      auto v = value(argument);
      if (!v) return 2;
      output = std::string(*v);
    } else if (argument == "--min-zoom" || argument == "--max-zoom") {
      auto v = value(argument);
      if (!v) return 2;
      int& zoom = argument == "--min-zoom" ? options.minimumZoom : options.maximumZoom;
      if (!parseZoom(*v, zoom)) return usage(std::string(argument) + " needs a zoom level from 0 to 22.");
    } else if (argument == "--labels") {
      options.labels = true;
    } else if (argument.starts_with("-")) {
      // A GPX file whose name begins with a dash has to be given with a folder, as in
      // "./-walk.gpx".
      return usage("unknown option '" + std::string(argument) + "'.");
    } else if (gpxFile.empty()) {
      gpxFile = std::string(argument);
    } else {
      return usage("only one GPX file can be read.");
    }
  }
  if (gpxFile.empty()) return usage("the GPX file is missing.");
  if (output.empty()) return usage("--output is required.");
  // Compared only after the loop, because the two options may come in either order and either may
  // be left at its default.
  if (options.minimumZoom > options.maximumZoom) return usage("--min-zoom is above --max-zoom.");

  std::ifstream in(gpxFile, std::ios::binary);
  if (!in) {
    std::cerr << "velm-sample-map: " << gpxFile << " could not be read.\n";
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  auto package = velm::VelmGPXRouteImporter().importPackage(text.str(), gpxFile);
  if (!package) {
    std::cerr << "velm-sample-map: " << package.error().message() << '\n';
    return 1;
  }

  std::vector<velm::maps::TileKey> keys =
      velm::tools::tileKeysForRouteMaps(package->routePoints, options.minimumZoom, options.maximumZoom);
  // Needed before writing: the bounds start as an empty area, which writeSampleMbtiles refuses,
  // and they also place the river. With no keys they stay empty and the write reports an error.
  velm::tools::setBoundsFromTiles(options, keys);
  options.name = "Sample map of " + package->manifest.title;
  velm::ProgressLine progress = velm::ProgressLine::onto(stderr);
  auto written =
      velm::tools::writeSampleMbtiles(output, options, keys, [&progress](std::size_t done, std::size_t total) {
        progress.show("Drawing tiles: " + std::to_string(done) + " of " + std::to_string(total), done >= total);
      });
  // Ends the progress display before an error message goes to the same stream.
  progress.finish();
  if (!written) {
    std::cerr << "velm-sample-map: " << written.error().message << '\n';
    return 1;
  }
  // Standard output carries just the path, while progress and errors go to standard error.
  std::cout << output << '\n';
  return 0;
}
