/*
 * Picks the command from the first argument and runs it, and holds the import flow that import-gpx
 * and import-recording share. An import first passes through parseImportArguments, which yields
 * complete options, a help request or one error message, and then through runImport, which drives
 * a MacImporterViewModel. The callers differ in the word for their positional argument and in the
 * load function that puts a route into the model. The model reports through a status handler,
 * which has to be set before loading. Exit statuses are passed back as return values up to
 * runVelmWalk's caller.
 */
#include "velm/cli/velm_walk.h"

#include <cstdlib>
#include <iostream>
#include <ostream>

#include "option_value_p.h"
#include "velm/app/importer_view_model.h"
#include "velm/cli/plugin_commands.h"
#include "velm/cli/recording_commands.h"
#include "import_flow_p.h"
#include "terminal_p.h"
#include "velm/maps/map_background_preparer.h"
#include "velm/maps/tile_map_snapshotter.h"
#include "velm/package/progress_line.h"
#include "velm/package/numbers.h"

#ifndef VELM_VERSION
// Stands in when the build defines no version; --version then prints "velm-walk unknown".
#define VELM_VERSION "unknown"
#endif

namespace velm::cli {

namespace {

// Serves as the prefix of messages and as the error domain of the failure that runImport creates
// itself.
constexpr std::string_view kProgram = "velm-walk";

constexpr std::string_view kProgramHelp =
    R"(Usage: velm-walk COMMAND [OPTIONS]

Prepares route packages (.velmroute directories) for the route overlay from
recorded walks, without opening a window.

Commands:
  import-gpx       Import a recording (GPX, FIT, TCX, KML, KMZ, NMEA or
                   GeoJSON), optionally remove route points and prepare map
                   backgrounds, and write its route package.
  recordings       List the walk recordings of the synced walk store.
  import-recording Import one walk recording of the store as import-gpx
                   imports a GPX file.
  probe-video      Show what pairing a movie file with a route reads of it.
  plugin-status    Check whether the overlay generator is installed where
                   Kdenlive and Shotcut find it.
  register-plugin  Start the wrapper app without a window so that the video
                   editors find the generator.

Options:
  -h, --help       Show this help and exit.
  --version        Show the version and exit.

Run 'velm-walk COMMAND --help' for the options of a command.

Exit status: 0 on success, 1 when the command failed (see each command's
help), 2 when the command line cannot be understood.
)";

// The video options appear here in the usage lines alone; videoOptionsHelp(), printed directly
// after this text, describes them, so the text has to end with a line break.
constexpr std::string_view kImportGPXHelp =
    R"(Usage: velm-walk import-gpx FILE --output-folder DIR [--remove-point N]...
                            [--maps none|single|segments] [--map-tiles SOURCE]
                            [--map-tiles-dark SOURCE]
                            [--video FILE | --library-video ID
                             [--media-library DIR]]

Reads the recording FILE, loads it as a route, removes the given points from
the pending export and writes the route package "NAME.velmroute" into DIR.
NAME is the route's title with every run of letters and digits joined by "-":
the track's name, else a name in the file's metadata, else the file name
without its extension ("Morning Walk.gpx" gives Morning-Walk.velmroute). A
package of that name in DIR is replaced; FILE itself is never changed.

Every supported format is read, chosen by the file name's extension:
  .gpx          GPX (UTF-8 text; standard track points plus the companion
                app's recording extensions), also gzip-compressed (.gpx.gz)
  .fit .tcx .kml .kmz .nmea .geojson
                FIT, TCX, KML, KMZ, NMEA and GeoJSON, converted to GPX with
                GPSBabel (Debian package gpsbabel); the package keeps the
                file itself as source.EXTENSION beside the converted
                source.gpx
Only track points with a time and a position become route points.

Each status of the import is printed on standard output as two lines (title,
then message), and on success the package's absolute path comes last. A
failure prints "Import Failed" and the reason on standard error and exits with
status 1; a command line that cannot be understood exits with status 2.

Options:
  --output-folder DIR   Folder to write the package into (required). Missing
                        folders are created.
  --remove-point N      Remove route point N from the pending export, as the
                        importer's Delete Point does. Points are numbered from
                        1 in time order as loaded, and a number keeps naming
                        the same point after other points were removed. May be
                        given more than once; the last remaining point cannot
                        be removed.
  --maps MODE           Map backgrounds to include: none (the default), single
                        (one Light and one Dark map of the whole route) or
                        segments (Light and Dark maps of overlapping runs of
                        at most 100 points). Progress is shown on standard
                        error. When the maps cannot be prepared, the status
                        says why and the route-only package is still written.
  --map-tiles SOURCE    Map tiles for Light maps: a URL template with {z}, {x}
                        and {y} (http or https), or the path of an .mbtiles
                        file. Default: $VELM_MAP_TILES, else the OpenStreetMap
                        tile server (downloaded tiles are kept for 7 days in
                        $XDG_CACHE_HOME/velm-walk/tiles). Maps from a URL
                        template carry the attribution "© OpenStreetMap
                        contributors" unless $VELM_MAP_ATTRIBUTION gives
                        another; an .mbtiles file brings its own.
  --map-tiles-dark SOURCE
                        Map tiles for Dark maps. Default: $VELM_MAP_TILES_DARK,
                        else the Light tiles with their lightness inverted
                        (hue kept) and dimmed.
  -h, --help            Show this help and exit.
)";

// A point number is written with digits alone, without a sign.
std::optional<std::int64_t> parsePointNumber(std::string_view text) {
  // Checks the first character before parsing, so "+3", "-3" and " 3" are refused whatever
  // parseWholeDecimal would accept. "0" passes this test and is refused by the range check below,
  // since points count from 1.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const std::optional<std::int64_t> value = parseWholeDecimal(text);
  if (!value || *value < 1) return std::nullopt;
  return value;
}

// The title alone decides the stream: kFailureStatusTitle goes to err, other titles to out. A
// status without a message still prints an empty second line, so a reader of the output can rely
// on two lines per status.
void printStatus(const MacImporterViewModel::Status& status, std::ostream& out, std::ostream& err) {
  std::ostream& stream = status.title == kFailureStatusTitle ? err : out;
  stream << printable(stream, status.title) << '\n' << printable(stream, status.message.value_or("")) << '\n';
}

// "Preparing maps [=========           ] segment 3 of 7": redrawn in place
// on a terminal, a plain line now and then elsewhere.
std::string progressText(std::size_t segment, std::size_t count) {
  constexpr std::size_t kWidth = 24;
  // Counts finished segments, so the bar is not yet full during the last one: segment 3 of 7 gives
  // 24 * 2 / 7 = 6 signs and 18 blanks, segment 7 of 7 gives 144 / 7 = 20. segment has to start at
  // 1, because the unsigned segment - 1 would wrap at 0, and must not run past count, or kWidth -
  // filled could wrap. A count of 0 draws an empty bar.
  const std::size_t filled = count ? kWidth * (segment - 1) / count : 0;
  return "Preparing maps [" + std::string(filled, '=') + std::string(kWidth - filled, ' ') + "] segment " +
         std::to_string(segment) + " of " + std::to_string(count);
}

// Does not fail itself: when the tile sources give no snapshotter, the error travels inside an
// UnavailableMapBackgroundPreparer. The problem then shows up as a status when maps are prepared,
// and the import goes on without them.
std::shared_ptr<MapBackgroundPreparing> makePreparer(const ImportGPXOptions& options,
                                                     const std::shared_ptr<ProgressLine>& progress) {
  maps::MapTileSettings chosen;
  chosen.light = options.mapTiles;
  chosen.dark = options.mapTilesDark;
  // The variables are the base and the command line's sources are laid over them; a source left
  // empty in chosen keeps the variable's value.
  auto snapshotter = maps::makeTileMapSnapshotter(maps::mergedSettings(maps::mapTileSettingsFromVariables([](const char* name) { return std::getenv(name); }), chosen));
  if (!snapshotter) return std::make_shared<UnavailableMapBackgroundPreparer>(std::move(snapshotter).error());
  MapBackgroundPreparer::Options preparerOptions;
  // Captures the shared pointer by value, so the progress line lives as long as the preparer that
  // draws on it.
  preparerOptions.progress = [progress](std::size_t segment, std::size_t count) {
    progress->show(progressText(segment, count));
  };
  return std::make_shared<MapBackgroundPreparer>(std::move(*snapshotter), std::move(preparerOptions));
}

// Matches exact lower-case words; "Single" or an empty text gives nothing, which the caller
// reports as a usage error.
std::optional<MapsMode> parseMapsMode(std::string_view text) {
  if (text == "none") return MapsMode::none;
  if (text == "single") return MapsMode::single;
  if (text == "segments") return MapsMode::segments;
  return std::nullopt;
}

}  // namespace

std::string_view programHelp() { return kProgramHelp; }
std::string_view importGPXHelp() { return kImportGPXHelp; }

ParsedImportGPX parseImportGPXArguments(std::span<const std::string_view> arguments) {
  return parseImportArguments(arguments, "file");
}

// Reads the arguments once from left to right and stops at the first problem or help request. What
// concerns several arguments together, such as a missing folder or clashing video options, is
// checked after the loop. Until then the file and the folder are kept as views into the caller's
// arguments.
ParsedImportGPX parseImportArguments(std::span<const std::string_view> arguments, std::string_view source) {
  ParsedImportGPX parsed;
  ImportGPXOptions options;
  std::optional<std::string_view> gpxFile;
  std::optional<std::string_view> outputFolder;
  // Needed because "--maps none" leaves options.maps at its default, so the value cannot tell
  // whether the option was given.
  bool mapsGiven = false;
  bool optionsEnded = false;
  auto fail = [&](std::string message) {
    parsed.error = std::move(message);
    return parsed;
  };

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    // A lone "-" is one character long and therefore positional, as is anything after "--", so a
    // file named "-walk.gpx" can be given as "-- -walk.gpx".
    if (!optionsEnded && argument.size() > 1 && argument.front() == '-') {
      if (argument == "--") {
        optionsEnded = true;
        continue;
      }
      if (argument == "-h" || argument == "--help") {
        parsed.help = true;
        return parsed;
      }
      // optionValue takes the next argument as the value whatever it starts with and moves i onto
      // it, so "--output-folder -x" means the folder "-x" and the loop continues after it.
      if (auto folder = optionValue(arguments, i, "--output-folder"); folder.matched) {
        if (!folder.value || folder.value->empty()) return fail("--output-folder needs a folder.");
        if (outputFolder) return fail("--output-folder may be given only once.");
        outputFolder = folder.value;
        continue;
      }
      if (auto point = optionValue(arguments, i, "--remove-point"); point.matched) {
        // An empty value, as in "--remove-point=", is not missing; it fails in parsePointNumber
        // and is quoted as '' in the message.
        if (!point.value) return fail("--remove-point needs a point number.");
        const auto number = parsePointNumber(*point.value);
        if (!number) {
          return fail("--remove-point needs a point number of 1 or more, not '" + std::string(*point.value) + "'.");
        }
        // Order and duplicates are kept; whether a point exists is not known before the route is
        // loaded, so the model judges that in runImport.
        options.removePoints.push_back(*number);
        continue;
      }
      if (auto mode = optionValue(arguments, i, "--maps"); mode.matched) {
        if (!mode.value) return fail("--maps needs one of none, single or segments.");
        const auto parsedMode = parseMapsMode(*mode.value);
        if (!parsedMode) {
          return fail("--maps needs one of none, single or segments, not '" + std::string(*mode.value) + "'.");
        }
        // Comes after the value check, so a second --maps with a wrong word is reported for its
        // word and not for the repetition.
        if (mapsGiven) return fail("--maps may be given only once.");
        mapsGiven = true;
        options.maps = *parsedMode;
        continue;
      }
      // Does not catch "--map-tiles-dark": optionValue wants the exact name or an "=" right after
      // it, and finds "-" there. The order of these tests is therefore free.
      if (auto tiles = optionValue(arguments, i, "--map-tiles"); tiles.matched) {
        if (!tiles.value || tiles.value->empty()) return fail("--map-tiles needs a URL template or an .mbtiles file.");
        if (options.mapTiles) return fail("--map-tiles may be given only once.");
        options.mapTiles = std::string(*tiles.value);
        continue;
      }
      if (auto tiles = optionValue(arguments, i, "--map-tiles-dark"); tiles.matched) {
        if (!tiles.value || tiles.value->empty()) {
          return fail("--map-tiles-dark needs a URL template or an .mbtiles file.");
        }
        if (options.mapTilesDark) return fail("--map-tiles-dark may be given only once.");
        options.mapTilesDark = std::string(*tiles.value);
        continue;
      }
      // Fills options.video directly. An argument that is no video option comes back unmatched and
      // falls through to the unknown option error.
      if (auto video = takeVideoOption(arguments, i, options.video); video.matched) {
        if (!video.error.empty()) return fail(video.error);
        continue;
      }
      return fail("unknown option '" + std::string(argument) + "'.");
    }
    // source makes the message fit the command: "only one recording ID can be imported at a time"
    // for import-recording, "only one file" for import-gpx.
    if (gpxFile) return fail("only one " + std::string(source) + " can be imported at a time (extra argument '" +
                             std::string(argument) + "').");
    gpxFile = argument;
  }
  if (!gpxFile) return fail("the " + std::string(source) + " to import is missing.");
  if (!outputFolder) return fail("--output-folder is required.");
  if (auto problem = videoOptionsError(options.video); !problem.empty()) return fail(problem);
  options.gpxFile = std::filesystem::path(*gpxFile);
  options.outputFolder = std::filesystem::path(*outputFolder);
  // options is filled here and nowhere earlier, so its presence tells callers that all checks
  // passed; after help or an error it stays empty.
  parsed.options = std::move(options);
  return parsed;
}

// Differs from a store import just in the loader. importGPX returns nothing that is used here, so
// whether a route preview exists afterwards decides if the file was loaded.
int runImportGPX(const ImportGPXOptions& options, std::ostream& out, std::ostream& err) {
  return runImport(
      options,
      [&](MacImporterViewModel& model) {
        model.importGPX(Expected<std::vector<std::filesystem::path>>(std::vector{options.gpxFile}));
        return model.routePreview().has_value();
      },
      out, err);
}

// Sets up the collaborators, creates the model and then works through its steps, returning at the
// first one that fails. Maps are the exception: a failure there does not end the import. The
// package is written last, so an import that stops earlier leaves none behind.
int runImport(const ImportGPXOptions& options, const std::function<bool(MacImporterViewModel&)>& load,
              std::ostream& out, std::ostream& err) {
  std::error_code error;
  // The error_code form does not throw; if the current folder cannot be determined, the path is
  // used as given.
  std::filesystem::path folder = std::filesystem::absolute(options.outputFolder, error);
  if (error) folder = options.outputFolder;
  // Tidies the text of the path without asking the file system: "out/../pkg" started in /work
  // becomes /work/pkg. Symbolic links are not resolved.
  folder = folder.lexically_normal();

  MacImporterViewModel::Collaborators collaborators;
  // Answers the model's request for an output folder without asking anyone. The lambda holds its
  // own copy of folder, as it is moved into the model.
  collaborators.chooseOutputFolder = [folder] { return std::optional<std::filesystem::path>(folder); };
  // Standard error is a terminal only when it is the process's own.
  const auto progress = std::make_shared<ProgressLine>([&err](std::string_view text) { err << text << std::flush; },
                                                       &err == &std::cerr && isTerminal(stderr));
  // With --maps none no preparer is made and the tile sources are not looked at.
  if (options.maps != MapsMode::none) collaborators.mapBackgroundPreparer = makePreparer(options, progress);
  // Has to come before the model is built, since collaborators is moved from in the next
  // statement.
  addVideoCollaborators(collaborators, options.video);
  MacImporterViewModel model(std::move(collaborators));
  // Set before load runs, because loading already produces statuses, among them the reason for a
  // failed load. The references are sound since the model ends with this function.
  model.setStatusHandler([&](const MacImporterViewModel::Status& status) { printStatus(status, out, err); });

  // Prints nothing itself; load has reported the reason through the model.
  if (!load(model)) return kExitFailure;

  // Numbers refer to the route as loaded and do not shift: "--remove-point 2 --remove-point 3"
  // removes the points loaded as 2 and 3, not 2 and 4.
  for (const std::int64_t number : options.removePoints) {
    // The first number that cannot be removed ends the import, so a package lacking just some of
    // the requested removals is not written.
    if (auto removed = model.removeRoutePoint(number); !removed) {
      model.reportFailure(removed.error());
      return kExitFailure;
    }
  }

  // Unlike a map, a video that was asked for and cannot be paired stops the import.
  if (!pairVideo(model, options.video)) return kExitFailure;

  // A map that cannot be prepared leaves its "Unavailable" status; the
  // route-only package is written all the same.
  if (options.maps == MapsMode::single) {
    // Written without a line break and flushed, so the text is visible while prepareMap works; the
    // break follows afterwards.
    err << "Preparing map..." << std::flush;
    model.prepareMap();
    err << '\n';
  } else if (options.maps == MapsMode::segments) {
    model.prepareSegmentedMaps();
    // The preparer's callback has drawn on this line during the call; it is finished before a
    // failure or warning is written to err.
    progress->finish();
  }

  // The window offers Create Package only for a route with points.
  if (!model.canCreatePackage()) {
    // Reported through the model, so it is printed by the same status handler as other failures.
    model.reportFailure(Error{"The route has no points, so no package can be created.", std::string(kProgram), 0});
    return kExitFailure;
  }
  if (auto created = model.createPackage(); !created) {
    model.reportFailure(created.error());
    return kExitFailure;
  }
  // A warning leaves the exit status alone. It goes to err, so the last line on out remains the
  // package's path.
  if (model.packageWriteWarning()) err << "Warning: " << printable(err, *model.packageWriteWarning()) << '\n';
  // Relies on createPackage having succeeded above, which is why it is not tested for a missing
  // URL.
  out << printable(out, model.packageURL()->string()) << '\n';
  out.flush();
  // When the path could not be written, the status is 1 although the package exists, so a script
  // does not go on with an empty path.
  return out ? kExitSuccess : kExitFailure;
}

// Dispatches on the first argument and passes the rest on without it. The other commands parse
// their arguments themselves; import-gpx is parsed here, because runImportGPX takes finished
// options.
int runVelmWalk(std::span<const std::string_view> arguments, std::ostream& out, std::ostream& err) {
  if (arguments.empty()) {
    // Help that was not asked for counts as a usage error, hence err and status 2; "--help" prints
    // the same text on out with status 0.
    err << kProgramHelp;
    return kExitUsage;
  }
  const std::string_view command = arguments.front();
  if (command == "-h" || command == "--help" || command == "help") {
    out << kProgramHelp;
    return kExitSuccess;
  }
  if (command == "--version") {
    out << kProgram << ' ' << VELM_VERSION << '\n';
    return kExitSuccess;
  }
  if (command == "import-gpx") {
    const ParsedImportGPX parsed = parseImportGPXArguments(arguments.subspan(1));
    // Tested before options, which is empty after a help request too and would otherwise lead to
    // an error without a message.
    if (parsed.help) {
      out << kImportGPXHelp << videoOptionsHelp();
      return kExitSuccess;
    }
    if (!parsed.options) {
      err << kProgram << " import-gpx: " << parsed.error << '\n'
          << "Try 'velm-walk import-gpx --help' for more information.\n";
      return kExitUsage;
    }
    return runImportGPX(*parsed.options, out, err);
  }
  if (command == "recordings") return runRecordings(arguments.subspan(1), out, err);
  if (command == "import-recording") return runImportRecording(arguments.subspan(1), out, err);
  if (command == "probe-video") return runProbeVideo(arguments.subspan(1), out, err);
  if (command == "plugin-status") return runPluginStatus(arguments.subspan(1), out, err);
  if (command == "register-plugin") return runRegisterPlugin(arguments.subspan(1), out, err);
  // Reached by misspelled commands and also by unknown options in first place, such as
  // "--verbose".
  err << kProgram << ": unknown command '" << command << "'.\n"
      << "Try 'velm-walk --help' for the list of commands.\n";
  return kExitUsage;
}

}  // namespace velm::cli
