/*
 * Reads the walk store for two commands: one prints its recordings as tab-separated lines, the
 * other loads a single recording into the shared import flow. Both look for a help request first,
 * then take --store out of the arguments, and both open the store through openStore. The import
 * hands the remaining arguments to parseImportArguments and gives runImport a loader that fetches
 * the recording, so the steps after loading are those of import-gpx.
 */
#include "velm/cli/recording_commands.h"

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "import_flow_p.h"
#include "terminal_p.h"
#include "velm/app/importer_view_model.h"
#include "velm/store/model_container.h"

namespace velm::cli {

namespace {

constexpr std::string_view kRecordingsHelp =
    R"(Usage: velm-walk recordings [--store PATH]

Lists the walk recordings of the synced walk store, newest first, one line per
recording with these fields separated by one tab:

  id  title  created (UTC)  duration  distance  device  points  mode

for example

  6F9619FF-8B86-D011-B42D-00C04FC964FF	Canal Loop	2024-05-01T09:00:00Z	0:30:00	2.45 km	Apple Watch	1800 pts	walk

A recording without a title shows as "Untitled Walk"; tabs and line breaks
inside a title are shown as blanks. The distance follows the locale's decimal
separator and units (LC_ALL, LC_NUMERIC, LC_MEASUREMENT, LANG). An empty
store prints nothing. A recording the store holds but that cannot be read (an
id that is not a UUID, no creation date) is left out with a note on standard
error.

The store is only read, never changed; a missing store is created empty.
The store and its format: see docs/walk-store.md.

Options:
  --store PATH   The walk store (an SQLite file). Default: $VELM_WALK_STORE,
                 else $XDG_DATA_HOME/velm-walk/walk-store.sqlite
                 (~/.local/share/velm-walk/walk-store.sqlite).
  -h, --help     Show this help and exit.

Exit status: 0 when the store could be read, 1 when it could not (the reason
is printed on standard error), 2 when the command line cannot be understood.
)";

// Printed with videoOptionsHelp() right after it, which describes the video options that the usage
// lines name.
constexpr std::string_view kImportRecordingHelp =
    R"(Usage: velm-walk import-recording ID --output-folder DIR [--store PATH]
                                  [--remove-point N]... [--maps none|single|segments]
                                  [--map-tiles SOURCE] [--map-tiles-dark SOURCE]
                                  [--video FILE | --library-video ID
                                   [--media-library DIR]]

Converts the walk recording ID (its id as 'velm-walk recordings' lists it,
in either case) of the synced walk store into a route and writes its route
package "NAME.velmroute" into DIR, as 'velm-walk import-gpx' does for a GPX
file. NAME is the recording's title with every run of letters and digits
joined by "-" ("Untitled-Walk" for a recording without a title). A package of
that name in DIR is replaced; the store is only read, never changed.

Each status is printed on standard output as two lines (title, then message),
and on success the package's absolute path comes last. A failure prints
"Import Failed" and the reason on standard error and exits with status 1, for
example for an unknown ID or a recording without route points; a command line
that cannot be understood exits with status 2.

Options:
  --output-folder DIR   Folder to write the package into (required).
  --store PATH          The walk store (an SQLite file). Default:
                        $VELM_WALK_STORE, else
                        $XDG_DATA_HOME/velm-walk/walk-store.sqlite
                        (~/.local/share/velm-walk/walk-store.sqlite).
  --remove-point N      Remove route point N (from 1, in time order) from the
                        pending export; may be given more than once.
  --maps MODE           none (the default), single or segments.
  --map-tiles SOURCE    Map tiles for Light maps.
  --map-tiles-dark SOURCE
                        Map tiles for Dark maps.
  -h, --help            Show this help and exit.

See 'velm-walk import-gpx --help' for the point numbers, the maps and the tile
sources, which work the same here.
)";

// Treats an empty variable like an unset one, so the value_or chains fall through it. The view
// points into the environment itself and is valid only while that variable is not changed.
std::optional<std::string_view> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string_view(value);
}

// The locale a category follows, as the C library decides it.
std::string_view localeNameFor(const char* category) {
  // With LC_ALL empty, LC_NUMERIC=de_DE.UTF-8 and LANG=en_US.UTF-8, the category LC_NUMERIC gives
  // de_DE.UTF-8 and an unset LC_MEASUREMENT gives en_US.UTF-8; with none of them set the result is
  // "C".
  return environment("LC_ALL").value_or(environment(category).value_or(environment("LANG").value_or("C")));
}

// `--store PATH` and `--store=PATH` taken out of `arguments`; the rest is
// left in order. Options after "--" are not looked at.
struct StoreArgument {
  // Views into the caller's arguments, which must outlive this struct.
  std::optional<std::string_view> store;
  std::vector<std::string_view> rest;
  std::string error;
};

StoreArgument takeStoreArgument(std::span<const std::string_view> arguments) {
  StoreArgument taken;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    // The "--" itself goes on into rest, so parseImportArguments ends its options there too, while
    // recordings, which takes no positional arguments, rejects it.
    if (argument == "--") optionsEnded = true;
    std::optional<std::string_view> value;
    if (!optionsEnded && argument == "--store") {
      if (i + 1 >= arguments.size()) {
        taken.error = "--store needs the path of a walk store.";
        return taken;
      }
      value = arguments[++i];
    } else if (!optionsEnded && argument.starts_with("--store=")) {
      // 8 is the length of "--store=": "--store=/a/b" leaves "/a/b", and "--store=" leaves an
      // empty value for the check below.
      value = argument.substr(8);
    } else {
      taken.rest.push_back(argument);
      continue;
    }
    if (value->empty()) {
      taken.error = "--store needs the path of a walk store.";
      return taken;
    }
    if (taken.store) {
      taken.error = "--store may be given only once.";
      return taken;
    }
    taken.store = value;
  }
  return taken;
}

Expected<ModelContainer> openStore(std::optional<std::string_view> store) {
  // A --store path takes the place of VELM_WALK_STORE; the variable is not consulted then. No
  // location means that none of the inputs named a place for the store.
  const auto location =
      walkStoreLocation(store ? store : environment("VELM_WALK_STORE"), environment("XDG_DATA_HOME"), environment("HOME"));
  if (!location) {
    return Unexpected(Error{"No walk store was named: give --store PATH or set VELM_WALK_STORE or HOME.",
                            std::string(kModelContainerErrorDomain), 0});
  }
  return makeModelContainer(*location);
}

// A title inside one tab-separated field.
std::string fieldText(std::string text) {
  // Replaces byte by byte, so the length stays the same and a CR LF pair becomes two blanks. A tab
  // left in would shift the fields after it, and a line break would split the recording over two
  // lines. Bytes of multi-byte UTF-8 characters never equal these three.
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

int usage(std::string_view command, const std::string& message, std::ostream& err) {
  err << "velm-walk " << command << ": " << message << '\n'
      << "Try 'velm-walk " << command << " --help' for more information.\n";
  return kExitUsage;
}

// Scans before the options are parsed, so help wins over usage errors: "--bogus --help" shows the
// help. It stops at "--", after which "-h" counts as an ordinary argument.
bool asksForHelp(std::span<const std::string_view> arguments) {
  for (std::string_view argument : arguments) {
    if (argument == "--") return false;
    if (argument == "-h" || argument == "--help") return true;
  }
  return false;
}

}  // namespace

std::string_view recordingsHelp() { return kRecordingsHelp; }
std::string_view importRecordingHelp() { return kImportRecordingHelp; }

int runRecordings(std::span<const std::string_view> arguments, std::ostream& out, std::ostream& err) {
  if (asksForHelp(arguments)) {
    out << kRecordingsHelp;
    return kExitSuccess;
  }
  const StoreArgument taken = takeStoreArgument(arguments);
  if (!taken.error.empty()) return usage("recordings", taken.error, err);
  if (!taken.rest.empty()) return usage("recordings", "unexpected argument '" + std::string(taken.rest.front()) + "'.", err);

  auto container = openStore(taken.store);
  if (!container) {
    err << container.error().message << '\n';
    return kExitFailure;
  }
  auto recordings = container->recordings();
  if (!recordings) {
    err << "The walk store " << container->location().string() << " could not be read: "
        << recordings.error().message << '\n';
    return kExitFailure;
  }
  // Worked out once for all lines. Number format and units follow different categories, so they
  // can come from different locales.
  const DistanceFormat distance =
      distanceFormatForLocales(localeNameFor("LC_NUMERIC"), localeNameFor("LC_MEASUREMENT"));
  std::string line;
  // Keeps the order in which recordings() delivers; nothing is sorted here.
  for (const WalkRecording& recording : recordings->recordings) {
    line.clear();
    line += recording.id.string();
    line += '\t';
    // fieldText has to run as well, because printable leaves text for a pipe or file unchanged,
    // and tabs and line breaks would remain there.
    line += printable(out, fieldText(recording.displayTitle()));
    line += '\t';
    line += formatInternetDate(recording.createdAt);
    line += '\t';
    line += recording.formattedDuration();
    line += '\t';
    line += recording.formattedDistance(distance);
    line += '\t';
    line += recordingSourceDisplayName(recording.resolvedRecordingSource());
    line += '\t';
    line += std::to_string(recording.storedPointCount);
    line += " pts\t";
    line += recordingModeName(recording.mode);
    line += '\n';
    out << line;
  }
  // Recordings left out are noted after the list and on err, so out carries nothing but data
  // lines; they do not change the exit status.
  for (const std::string& skipped : recordings->skipped) err << printable(err, skipped) << '\n';
  out.flush();
  // Fails when the list could not be written, even though the store was read.
  return out ? kExitSuccess : kExitFailure;
}

int runImportRecording(std::span<const std::string_view> arguments, std::ostream& out, std::ostream& err) {
  if (asksForHelp(arguments)) {
    out << kImportRecordingHelp << videoOptionsHelp();
    return kExitSuccess;
  }
  const StoreArgument taken = takeStoreArgument(arguments);
  if (!taken.error.empty()) return usage("import-recording", taken.error, err);
  // The same parser as for import-gpx, with --store already removed because it would be an unknown
  // option there.
  const ParsedImportGPX parsed = parseImportArguments(taken.rest, "recording ID");
  if (!parsed.options) return usage("import-recording", parsed.error, err);
  // The parser puts the positional argument into gpxFile; here it is the recording's ID and not a
  // path.
  const std::string id = parsed.options->gpxFile.string();

  return runImport(
      *parsed.options,
      [&](MacImporterViewModel& model) {
        // The store is opened inside the loader so that its failures are reported through the
        // model, like those of the later steps. runImport itself prints nothing when the loader
        // returns false.
        auto container = openStore(taken.store);
        if (!container) {
          model.reportFailure(container.error());
          return false;
        }
        auto recording = container->recording(id);
        if (!recording) {
          model.reportFailure(recording.error());
          return false;
        }
        // Two levels: a failed Expected means that the lookup went wrong, an empty optional that
        // the store holds no such recording.
        if (!*recording) {
          model.reportFailure(Error{"No walk recording has the identifier " + id + ".",
                                    std::string(kModelContainerErrorDomain), 0});
          return false;
        }
        // True is returned without a look at the loaded route; one without points is stopped by
        // runImport's canCreatePackage check at the latest.
        model.loadSyncedRecording(**recording);
        return true;
      },
      out, err);
}

}  // namespace velm::cli
