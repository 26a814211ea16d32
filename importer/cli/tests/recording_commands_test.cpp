/*
 * Runs the built velm-walk program as a child process against walk stores made in temporary
 * folders, covering listing, importing, choosing the store and reporting errors. SampleStore
 * writes two contrasting recordings, and runProgram starts the program with a controlled
 * environment. Tests compare the text and exit status, then look at the files the program left
 * behind. Because the program is a separate process, stores have to be fully written before it
 * starts.
 */
#include "velm/cli/recording_commands.h"

#include <gtest/gtest.h>

#include "velm/package/codec.h"
#include "velm/package/files.h"
#include "velm/store_testing/store_writer.h"
#include "velm/testing/files.h"
#include "velm/testing/programs.h"
#include "velm/testing/temp_folder.h"

namespace velm::cli {
namespace {

namespace fs = std::filesystem;
using store_testing::pointLine;
using store_testing::recordingAt;
using testing::readFile;
using testing::RunResult;
using testing::TempFolder;

// Removes the store and map settings of whoever runs the tests, so they cannot leak into a result.
// A test may still pass VELM_WALK_STORE itself, which relies on testing::run letting environment
// win over unset. emplace sets LC_ALL only when the caller has not.
RunResult runProgram(const std::vector<std::string>& arguments,
                     std::map<std::string, std::string> environment = {}) {
  std::vector<std::string> argv{VELM_WALK_PROGRAM};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  environment.emplace("LC_ALL", "C");
  return testing::run(argv, {.environment = environment,
                             .unset = {"VELM_WALK_STORE", "VELM_MAP_TILES", "VELM_MAP_TILES_DARK"}});
}

// One store for the whole end-to-end run: a watch walk with points and, newer,
// an untitled phone walk without any.
struct SampleStore {
  SampleStore() {
    canal = recordingAt(1714554000, "Canal Loop");
    canal.recordingSource = "appleWatch";
    canal.duration = 1800;
    canal.distanceMeters = 2450;
    canal.externalVideoReference = "GX010042.MP4";
    // Half a second past the twelfth second of the walk: 1714554012.5 - 1714554000 gives the
    // offset of 12.5 that the manifest must hold.
    canal.externalVideoStartedAt = dateFromSecondsSinceEpoch(1714554012.5);
    // Starts a day (86,400 s) and 0.75 s after the first walk. The listing shows whole seconds, so
    // the fraction must not appear there.
    untitled = recordingAt(1714640400.75, "");
    untitled.duration = 307;
    untitled.distanceMeters = 850;
    untitled.mode = RecordingMode::videoWalk;
    // The writer is local to the constructor, so it is destroyed before a test can start the
    // program on this store.
    store_testing::StoreWriter writer(path);
    writer.add(canal, pointLine(120, 1714554000));
    writer.add(untitled);
  }
  // folder has to be declared before path, whose initialiser reads it. It is also destroyed after
  // the members below it.
  TempFolder folder;
  fs::path path = folder.path() / "walk-store.sqlite";
  WalkRecording canal;
  WalkRecording untitled;
};

// Follows one store through a listing, a successful import, a refused export and an unknown
// identifier, and shows at the end that none of them changed its bytes.
TEST(VelmWalkRecordings, ListsAndImportsFromOneStore) {
  SampleStore store;
  const std::string before = readFile(store.path);

  const RunResult listed = runProgram({"recordings", "--store", store.path.string()});
  EXPECT_EQ(listed.err, "");
  EXPECT_EQ(listed.status, 0);
  // The later walk comes first although it was added second. The rows also cover the formatting
  // limits: 307 s is shown as 0:05:07, 850 m stays in metres while 2450 m becomes 2.45 km, and the
  // empty title and unset source get their fallback texts.
  EXPECT_EQ(listed.out, store.untitled.id.string() +
                            "\tUntitled Walk\t2024-05-02T09:00:00Z\t0:05:07\t850 m\tiPhone\t0 pts\tvideoWalk\n" +
                            store.canal.id.string() +
                            "\tCanal Loop\t2024-05-01T09:00:00Z\t0:30:00\t2.45 km\tApple Watch\t120 pts\twalk\n");

  // The id in lower case, as another tool may print it.
  std::string id = store.canal.id.string();
  // The cast to unsigned char matters because tolower is undefined for negative values other than
  // EOF.
  for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const fs::path output = store.folder.path() / "out";
  // Removing one of the 120 points should leave 119, which both the messages and the manifest must
  // agree on.
  const RunResult imported = runProgram({"import-recording", id, "--output-folder", output.string(), "--store",
                                         store.path.string(), "--remove-point", "1"});
  // The package name comes from the title, with the space turned into a hyphen.
  const fs::path package = output / "Canal-Loop.velmroute";
  EXPECT_EQ(imported.err, "");
  EXPECT_EQ(imported.out,
            "Route Loaded\n"
            "120 route points are ready to preview.\n"
            "Route Point Removed\n"
            "Point 1 was removed from the pending export. The source route was not changed.\n"
            "Package Created\n"
            "119 route points were written to Canal-Loop.velmroute.\n" +
                package.string() + "\n");
  EXPECT_EQ(imported.status, 0);
  auto manifest = decodeManifest(*readFileText(package / "manifest.json"));
  // A failed decode must end the test here, because the lines below dereference the manifest. The
  // size check before videoReferences[0] serves the same purpose.
  ASSERT_TRUE(manifest);
  // The package keeps the recording's own identifier, even though the command was given it in
  // lower case.
  EXPECT_EQ(manifest->packageIdentifier, store.canal.id);
  EXPECT_EQ(manifest->recordingSource, "appleWatch");
  EXPECT_EQ(manifest->routePointCount, 119);
  ASSERT_EQ(manifest->videoReferences.size(), 1u);
  EXPECT_EQ(manifest->videoReferences[0].offsetSeconds, 12.5);
  // A recording from the store has no GPX file behind it, so neither the manifest nor the package
  // may mention one.
  EXPECT_FALSE(manifest->sourceGPXFile);
  EXPECT_FALSE(fs::exists(package / "source.gpx"));

  // The recording without points loads, and the export is refused as the
  // window refuses it: Create Package needs points.
  const RunResult empty = runProgram({"import-recording", store.untitled.id.string(), "--output-folder",
                                      output.string(), "--store", store.path.string()});
  // Loading succeeds and is reported on standard output before the refusal appears on standard
  // error, so a failed import can still have printed progress.
  EXPECT_EQ(empty.out, "Route Loaded\n0 route points are ready to preview.\n");
  EXPECT_EQ(empty.err, "Import Failed\nThe route has no points, so no package can be created.\n");
  EXPECT_EQ(empty.status, 1);
  EXPECT_FALSE(fs::exists(output / "Untitled-Walk.velmroute"));

  // The identifier is well formed but belongs to neither recording. The import therefore fails
  // with status 1, not as a usage error, and before anything is reported as loaded.
  const RunResult unknown = runProgram({"import-recording", "00000000-0000-0000-0000-000000000001",
                                        "--output-folder", output.string(), "--store", store.path.string()});
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err,
            "Import Failed\nNo walk recording has the identifier 00000000-0000-0000-0000-000000000001.\n");
  EXPECT_EQ(unknown.status, 1);

  EXPECT_EQ(readFile(store.path), before) << "the store is never written";
}

// A store can hold any title, escapes a terminal obeys included: on a
// terminal they are shown, not obeyed; into a pipe the text is kept as it is.
TEST(VelmWalkRecordings, TitlesWithTerminalEscapesAreShownNotObeyed) {
  TempFolder folder;
  const fs::path path = folder.path() / "walk-store.sqlite";
  // The title holds two escape sequences, one that sets a window title and one that clears the
  // screen. Their control bytes are ESC, BEL and ESC, which is why three replacement characters
  // are expected below.
  WalkRecording recording = recordingAt(1714554000, "Walk\x1b]0;owned\x07\x1b[2Jend");
  {
    // The inner scope destroys the writer before the program opens the same file.
    store_testing::StoreWriter writer(path);
    writer.add(recording, pointLine(3, 1714554000));
  }
  // pty.spawn gives the program a pseudo-terminal as its standard output and copies what it prints
  // to Python's own output, where the test can capture it. With a plain pipe the program would
  // take the other branch and keep the title unchanged.
  const RunResult onTerminal = testing::runShell(
      "python3 -c 'import pty, sys; pty.spawn(sys.argv[1:])' " + testing::shellQuoted(VELM_WALK_PROGRAM) +
          " recordings --store " + testing::shellQuoted(path.string()),
      {.environment = {{"LC_ALL", "C"}}});
  ASSERT_EQ(onTerminal.status, 0) << onTerminal.err;
  // U+FFFD in UTF-8. It replaces the control byte alone, so the printable rest of each sequence,
  // such as "[2J", stays visible.
  const std::string replacement = "\xEF\xBF\xBD";
  EXPECT_NE(onTerminal.out.find("\tWalk" + replacement + "]0;owned" + replacement + replacement + "[2Jend\t"),
            std::string::npos)
      << onTerminal.out;
  EXPECT_EQ(onTerminal.out.find('\x1b'), std::string::npos);

  const RunResult piped = runProgram({"recordings", "--store", path.string()});
  EXPECT_NE(piped.out.find("\t" + recording.title + "\t"), std::string::npos) << piped.out;
}

TEST(VelmWalkRecordings, TheStoreComesFromTheSettingOrTheDataFolder) {
  SampleStore store;
  const RunResult bySetting = runProgram({"recordings"}, {{"VELM_WALK_STORE", store.path.string()}});
  EXPECT_EQ(bySetting.status, 0);
  EXPECT_NE(bySetting.out.find("Canal Loop"), std::string::npos);

  // Nothing at the default place: an empty store is made there.
  TempFolder home;
  // The data folder does not exist yet, so the program has to create the folders as well as the
  // store. Pointing XDG_DATA_HOME into a temporary folder keeps the run away from the user's real
  // data.
  const RunResult fresh = runProgram({"recordings"}, {{"XDG_DATA_HOME", (home.path() / "data").string()}});
  EXPECT_EQ(fresh.out, "");
  EXPECT_EQ(fresh.err, "");
  EXPECT_EQ(fresh.status, 0);
  EXPECT_TRUE(fs::is_regular_file(home.path() / "data" / "velm-walk" / "walk-store.sqlite"));
}

TEST(VelmWalkRecordings, AStoreThatCannotBeOpenedStopsWithItsReason) {
  TempFolder folder;
  const fs::path notStore = folder.path() / "notes.sqlite";
  // The file needs content that is not a SQLite header. An empty file would not do, since SQLite
  // accepts one as a new database.
  testing::writeFile(notStore, std::string(2048, 'x'));
  const std::string reason = "Failed to create Velm Walk Mac Importer model container: file is not a database\n";

  const RunResult listed = runProgram({"recordings", "--store=" + notStore.string()});
  EXPECT_EQ(listed.out, "");
  EXPECT_EQ(listed.err, reason);
  EXPECT_EQ(listed.status, 1);

  // The identifier does not have to exist, because opening the store fails before any lookup. The
  // reason is the same as for the listing, here under the import's failure title.
  const RunResult imported = runProgram({"import-recording", "6F9619FF-8B86-D011-B42D-00C04FC964FF",
                                         "--output-folder", (folder.path() / "out").string(), "--store",
                                         notStore.string()});
  EXPECT_EQ(imported.err, "Import Failed\n" + reason);
  EXPECT_EQ(imported.status, 1);
}

TEST(VelmWalkRecordings, HelpAndUsageErrors) {
  for (const char* command : {"recordings", "import-recording"}) {
    const RunResult help = runProgram({command, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--store PATH"), std::string::npos) << command;
    EXPECT_NE(help.out.find("$VELM_WALK_STORE"), std::string::npos) << command;
    EXPECT_NE(help.out.find("$XDG_DATA_HOME/velm-walk/walk-store.sqlite"), std::string::npos) << command;
  }
  const RunResult program = runProgram({"--help"});
  // The surrounding spaces tie the match to an entry in the command list, so a mention inside a
  // sentence or a longer word does not satisfy it.
  EXPECT_NE(program.out.find("  recordings "), std::string::npos);
  EXPECT_NE(program.out.find("  import-recording "), std::string::npos);

  struct Row {
    std::vector<std::string> arguments;
    std::string message;
  };
  // Each row must be rejected from its arguments alone, with status 2, so names such as "a" and
  // "out" need not exist. The two spellings of --store count as the same option when repetition is
  // checked.
  const Row rows[] = {
      {{"recordings", "extra"}, "velm-walk recordings: unexpected argument 'extra'."},
      {{"recordings", "--store"}, "velm-walk recordings: --store needs the path of a walk store."},
      {{"recordings", "--store", "a", "--store=b"}, "velm-walk recordings: --store may be given only once."},
      {{"import-recording", "--output-folder", "out"}, "velm-walk import-recording: the recording ID to import is missing."},
      {{"import-recording", "A", "B", "--output-folder", "out"},
       "velm-walk import-recording: only one recording ID can be imported at a time (extra argument 'B')."},
      {{"import-recording", "A"}, "velm-walk import-recording: --output-folder is required."},
  };
  for (const Row& row : rows) {
    const RunResult run = runProgram(row.arguments);
    EXPECT_EQ(run.status, 2) << row.message;
    // Compares the first line of standard error exactly and leaves whatever follows it open. If
    // there is no line break, substr takes the whole text.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), row.message);
  }
}

}  // namespace
}  // namespace velm::cli
