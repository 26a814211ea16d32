#pragma once
// The `velm-walk` command line: the importer's workflow without windows.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velm/cli/video_commands.h"

namespace velm::cli {

// Exit statuses.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // the workflow reported "Import Failed"
inline constexpr int kExitUsage = 2;    // the command line could not be understood

// Which map backgrounds to prepare before the package is written.
enum class MapsMode { none, single, segments };

struct ImportGPXOptions {
  std::filesystem::path gpxFile;
  std::filesystem::path outputFolder;
  // Point numbers as the importer shows them (position in the loaded route,
  // from 1), in the order given.
  std::vector<std::int64_t> removePoints;
  MapsMode maps = MapsMode::none;
  // Tile sources (URL template or .mbtiles path); absent: VELM_MAP_TILES and
  // VELM_MAP_TILES_DARK, then the defaults.
  std::optional<std::string> mapTiles;
  std::optional<std::string> mapTilesDark;
  VideoPairingOptions video;
};

// The outcome of reading the arguments of `import-gpx`: options to run, help
// to print, or a usage error message.
struct ParsedImportGPX {
  std::optional<ImportGPXOptions> options;
  bool help = false;
  std::string error;
};

ParsedImportGPX parseImportGPXArguments(std::span<const std::string_view> arguments);

// Runs `import-gpx`: statuses as two lines each on `out` (failures on `err`),
// then the package's absolute path on `out`; map preparation progress goes to
// `err`. Returns the exit status.
int runImportGPX(const ImportGPXOptions& options, std::ostream& out, std::ostream& err);

// The whole program; `arguments` excludes the program name.
int runVelmWalk(std::span<const std::string_view> arguments, std::ostream& out, std::ostream& err);

std::string_view programHelp();
std::string_view importGPXHelp();

}  // namespace velm::cli
