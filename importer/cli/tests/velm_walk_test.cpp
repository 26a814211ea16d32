/*
 * Tests the import-gpx command of velm-walk in two ways. The first tests start the built program
 * through runProgram on route files made in a temporary folder, then compare its output streams,
 * its exit status and the package it leaves on disk. The later ones call runVelmWalk inside the
 * test process through runInProcess, which suits tables of many short cases about arguments and
 * removed points. Exit status 0 goes with success, 1 with a failed import and 2 with a usage
 * error. Each test that writes files makes its own TempFolder, so no test depends on another.
 */
#include "velm/cli/velm_walk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

#include "velm/package/codec.h"
#include "velm/package/files.h"
#include "velm/testing/files.h"
#include "velm/testing/gpx.h"
#include "velm/testing/programs.h"
#include "velm/testing/temp_folder.h"

namespace velm::cli {
namespace {

namespace fs = std::filesystem;

using testing::gpxWithPoints;
using testing::readFile;
using testing::RunResult;
using testing::TempFolder;
using testing::writeFile;

// Runs the built program with `arguments`, capturing both streams.
// `environment` holds settings for the program; the map tile variables of the
// caller's environment are never passed on.
RunResult runProgram(const std::vector<std::string>& arguments,
                     const std::map<std::string, std::string>& environment = {}) {
  // The program itself comes first, as in any argv, so `arguments` starts with the command name
  // and not with the program.
  std::vector<std::string> argv{VELM_WALK_PROGRAM};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return testing::run(argv, {.environment = environment, .unset = {"VELM_MAP_TILES", "VELM_MAP_TILES_DARK"}});
}

// Calls the command as a function, with string streams in place of standard output and standard
// error. It takes arguments without a program name and gives the same RunResult as runProgram, so
// the checks read alike. No environment can be set here; the code runs with whatever the test
// process has.
RunResult runInProcess(const std::vector<std::string>& arguments) {
  // The views point into the strings of `arguments`, which must stay alive and unchanged until
  // runVelmWalk returns.
  std::vector<std::string_view> views(arguments.begin(), arguments.end());
  std::ostringstream out;
  std::ostringstream err;
  const int status = runVelmWalk(views, out, err);
  return {status, out.str(), err.str()};
}

// Follows one import from start to end. One of 250 points is removed, so the pending export and
// the package hold 249, while both copies of the source text stay as they were. The messages are
// compared whole, which also fixes their order: loaded, removed, created, then the package path on
// a line of its own.
TEST(VelmWalkProgram, ImportsRemovesAPointAndWritesThePackage) {
  TempFolder temp;
  const fs::path gpx = temp.path() / "Morning Walk.gpx";
  const std::string text = gpxWithPoints(250);
  writeFile(gpx, text);
  // Neither "out" nor "nested" exists yet, so the import has to create both levels.
  const fs::path output = temp.path() / "out" / "nested";

  const RunResult run = runProgram({"import-gpx", gpx.string(), "--output-folder", output.string(),
                                           "--remove-point", "3"});
  // The space of the file name becomes a hyphen in the folder name, while the title in the
  // manifest keeps the space.
  const fs::path package = output / "Morning-Walk.velmroute";
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "Route Loaded\n"
            "250 route points are ready to preview.\n"
            "Route Point Removed\n"
            "Point 3 was removed from the pending export. The source route was not changed.\n"
            "Package Created\n"
            "249 route points were written to Morning-Walk.velmroute.\n" +
                package.string() + "\n");
  EXPECT_EQ(run.status, 0);

  auto manifest = decodeManifest(*readFileText(package / "manifest.json"));
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->title, "Morning Walk");
  EXPECT_EQ(manifest->routePointCount, 249);
  auto points = decodeRoutePoints(*readFileText(package / "route-points.json"));
  ASSERT_TRUE(points);
  // The size must be asserted before index 2 is read below, because an ASSERT ends the test here
  // and an EXPECT would go on.
  ASSERT_EQ(points->size(), 249u);
  EXPECT_DOUBLE_EQ((*points)[2].latitude, 52.5003);  // the fourth point moved up
  // The package keeps the source byte for byte, with the removed point still in it. Only
  // route-points.json and the manifest's count reflect the removal.
  EXPECT_EQ(readFile(package / "source.gpx"), text);
  EXPECT_EQ(readFile(gpx), text);
}

// Combines two odd inputs in one file: a title far too long for a folder name, and a first point
// whose latitude of 95 lies beyond the limit of 90 degrees. The import must still succeed,
// shortening only the folder name and dropping only that point, so 10 points become 9.
TEST(VelmWalkProgram, ALongTitleGetsAShortenedFolderAndAPointBeyondAPoleIsLeftOut) {
  TempFolder temp;
  std::string title;
  // Each round adds 7 bytes: four letters, a two-byte UTF-8 character and a space. The two-byte
  // character lets the test notice a folder name that counts characters where bytes matter.
  for (int i = 0; i < 100; ++i) title += "Lake\xC3\xBC ";  // 700 bytes
  std::string text = gpxWithPoints(10);
  // The lengths 5 and 22 in these two replacements must match the searched texts exactly. If
  // gpxWithPoints stopped writing one of these texts, find would return npos and replace would
  // throw std::out_of_range, so the test cannot quietly run on an unchanged file.
  text.replace(text.find("<trk>"), 5, "<trk><name>" + title + "</name>");
  text.replace(text.find("<trkpt lat=\"52.500000\""), 22, "<trkpt lat=\"95.000000\"");
  const fs::path gpx = temp.path() / "walk.gpx";
  writeFile(gpx, text);

  const RunResult run = runProgram({"import-gpx", gpx.string(), "--output-folder", temp.path().string()});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<fs::path> packages;
  for (const auto& entry : fs::directory_iterator(temp.path())) {
    // The input walk.gpx lies in the same folder, so the package is picked out by its extension.
    // Its exact name is not known here, because the place where the title is cut is not part of
    // the test.
    if (entry.path().extension() == ".velmroute") packages.push_back(entry.path());
  }
  ASSERT_EQ(packages.size(), 1u);
  const std::string name = packages[0].filename().string();
  // The limit counts bytes and includes the .velmroute ending. It stays 11 bytes under the 255
  // bytes that common Linux file systems allow for one name.
  EXPECT_LE(name.size(), 244u);
  EXPECT_TRUE(name.starts_with("Lake\xC3\xBC-Lake\xC3\xBC-")) << name;
  auto manifest = decodeManifest(*readFileText(packages[0] / "manifest.json"));
  ASSERT_TRUE(manifest);
  // Only the space after the last word is trimmed, which leaves 699 of the 700 bytes.
  EXPECT_EQ(manifest->title, title.substr(0, title.size() - 1));  // the full title, trimmed
  EXPECT_EQ(manifest->routePointCount, 9);
  EXPECT_TRUE(std::isfinite(manifest->distanceMeters.value_or(0)));
}

// Imports the same route twice, with a file in the first package that cannot be deleted. The
// second import must still put a new package in place, return 0 and report the leftover as a
// warning only.
TEST(VelmWalkProgram, AnOldPackageThatCannotBeRemovedIsAWarning) {
  TempFolder temp;
  const fs::path gpx = temp.path() / "Morning Walk.gpx";
  writeFile(gpx, gpxWithPoints(5));
  const std::vector<std::string> import{"import-gpx", gpx.string(), "--output-folder", temp.path().string()};
  ASSERT_EQ(runProgram(import).status, 0);
  const fs::path package = temp.path() / "Morning-Walk.velmroute";
  writeFile(package / "stuck.png", std::string_view("old"));
  // An immutable file cannot be unlinked, even by root, but the folder that holds it can still be
  // renamed. Setting the flag needs both a privilege and support from the file system, so the test
  // is skipped when chattr fails.
  if (std::system(("chattr +i " + testing::shellQuoted((package / "stuck.png").string()) + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "the file system has no immutable files";
  }
  const RunResult again = runProgram(import);
  // Let the temporary folder go again.
  for (const auto& entry : fs::recursive_directory_iterator(temp.path())) {
    // The second import has moved the old package to another name, so the file is searched for by
    // its own name through the whole tree. The flag must be cleared before TempFolder deletes its
    // contents. This runs ahead of the checks, and nothing between setting and clearing the flag
    // ends the test early.
    if (entry.path().filename() == "stuck.png") {
      std::system(("chattr -i " + testing::shellQuoted(entry.path().string())).c_str());
    }
  }
  EXPECT_EQ(again.status, 0);
  // The old package was set aside under a hidden name, the package name between two dots plus an
  // ending that the test leaves open. That is why only the start and the end of the message are
  // compared.
  EXPECT_TRUE(again.err.starts_with("Warning: The previous package could not be removed: " +
                                    (temp.path() / ".Morning-Walk.velmroute.").string()))
      << again.err;
  EXPECT_TRUE(again.err.ends_with(" still holds it (Operation not permitted).\n")) << again.err;
  // The folder at the normal path is a fresh one and not the old one with files written over it.
  EXPECT_FALSE(fs::exists(package / "stuck.png"));
}

// A failed import prints nothing on standard output, so a caller who captures that stream gets no
// partial result.
TEST(VelmWalkProgram, FailureGoesToStandardError) {
  TempFolder temp;
  const fs::path gpx = temp.path() / "latin1.gpx";
  // The byte E9 is an accented e in Latin-1. In UTF-8 it opens a three-byte sequence, and the "<"
  // after it cannot continue one, so the text is invalid.
  writeFile(gpx, "<gpx><trk><name>Caf\xE9</name></trk></gpx>");
  const RunResult run = runProgram({"import-gpx", gpx.string(), "--output-folder", temp.path().string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Import Failed\nThe selected GPX file is not valid UTF-8 text.\n");
}

// Makes a real FIT file from a GPX one with gpsbabel, imports it, and expects both the untouched
// original and the converted GPX in the package. The manifest names the GPX as its source file.
TEST(VelmWalkProgram, ImportsAFITFileAndKeepsItBesideItsGPX) {
  // The macro also declares the variable `gpsbabel`, the program's path, which is used to make the
  // FIT file below.
  VELM_REQUIRE_PROGRAM(gpsbabel, "gpsbabel");
  TempFolder temp;
  const fs::path gpx = temp.path() / "walk.gpx";
  writeFile(gpx, gpxWithPoints(30));
  const fs::path fit = temp.path() / "Evening Ride.fit";
  const RunResult made =
      testing::run({gpsbabel.string(), "-i", "gpx", "-f", gpx.string(), "-o", "garmin_fit", "-F", fit.string()});
  ASSERT_EQ(made.status, 0) << made.err;

  const RunResult run = runProgram({"import-gpx", fit.string(), "--output-folder", temp.path().string()});
  EXPECT_EQ(run.status, 0) << run.err;
  const fs::path package = temp.path() / "Evening-Ride.velmroute";
  EXPECT_EQ(readFile(package / "source.fit"), readFile(fit));
  // rfind with position 0 looks only at the very start, so it gives 0 when the file begins with
  // "<?xml" and npos otherwise.
  EXPECT_EQ(readFile(package / "source.gpx").rfind("<?xml", 0), 0u);
  auto manifest = decodeManifest(*readFileText(package / "manifest.json"));
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->sourceGPXFile, "source.gpx");
  EXPECT_EQ(manifest->routePointCount, 30);

  // Without gpsbabel in PATH the failure says what to install.
  const RunResult missing =
      runProgram({"import-gpx", fit.string(), "--output-folder", temp.path().string()}, {{"PATH", "/nonexistent"}});
  // PATH was changed only for the started program, so the same FIT file that was imported above
  // now fails for want of the converter.
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "Import Failed\nFIT files are converted to GPX with GPSBabel, which is not installed. Install the "
            "Debian package gpsbabel (sudo apt install gpsbabel).\n");
}

// An offline map of `gpx`, written by velm-sample-map.
fs::path sampleMap(const fs::path& scratch, const fs::path& gpx) {
  const fs::path map = scratch / "sample.mbtiles";
  const RunResult run = testing::run({VELM_SAMPLE_MAP_PROGRAM, gpx.string(), "--output", map.string()});
  // EXPECT is used because an ASSERT may only stand in a function that returns void. If the sample
  // map could not be made, the caller still goes on with the path and fails there too.
  EXPECT_EQ(run.status, 0) << run.err;
  return map;
}

// Runs the same import three times, naming the offline map in a different way each time, and
// expects the same two segments. The runs share one output folder, so the second and third also
// replace an existing package.
TEST(VelmWalkProgram, SegmentedMapsFromAnOfflineMap) {
  TempFolder temp;
  const fs::path gpx = temp.path() / "Morning Walk.gpx";
  writeFile(gpx, gpxWithPoints(150));
  const fs::path map = sampleMap(temp.path(), gpx);
  const fs::path output = temp.path() / "out";

  struct Row {
    const char* name;
    std::vector<std::string> options;
    std::map<std::string, std::string> environment;
  };
  // The second row works only if testing::run applies `environment` after `unset`, since
  // VELM_MAP_TILES is in both. In the third row the variable names a file that does not exist, so
  // maps appear only if the option wins.
  const Row rows[] = {
      {"option", {"--map-tiles", map.string()}, {}},
      {"environment", {}, {{"VELM_MAP_TILES", map.string()}}},
      {"option over environment", {"--map-tiles", map.string()}, {{"VELM_MAP_TILES", "/nowhere.mbtiles"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> arguments{"import-gpx", gpx.string(), "--output-folder", output.string(), "--maps",
                                       "segments"};
    arguments.insert(arguments.end(), row.options.begin(), row.options.end());
    const RunResult run = runProgram(arguments, row.environment);
    const fs::path package = output / "Morning-Walk.velmroute";
    EXPECT_EQ(run.status, 0) << run.err;
    // The exit status alone would not show a map that failed to load, because such an import also
    // returns 0. The full text does.
    EXPECT_EQ(run.out,
              "Route Loaded\n150 route points are ready to preview.\n"
              "Segmented Maps Ready\n"
              "2 map segments, each with Light and Dark images, will be included for offline rendering.\n"
              "Package Created\n150 route points were written to Morning-Walk.velmroute.\n" +
                  package.string() + "\n");
    // Progress goes to standard error even on success, so these runs cannot expect it to be empty.
    // The text before "]" is left open.
    EXPECT_NE(run.err.find("] segment 1 of 2"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("] segment 2 of 2"), std::string::npos) << run.err;

    auto manifest = decodeManifest(*readFileText(package / "manifest.json"));
    ASSERT_TRUE(manifest);
    // Segments fill the mapBackgrounds list and leave the single mapBackground unset.
    EXPECT_FALSE(manifest->mapBackground);
    ASSERT_TRUE(manifest->mapBackgrounds);
    ASSERT_EQ(manifest->mapBackgrounds->size(), 2u);
    // Index 1 in the list belongs to the file numbered 002, as file numbers start at 1.
    const MapBackground& second = (*manifest->mapBackgrounds)[1];
    EXPECT_EQ(second.filename, "map-background-002.png");
    EXPECT_EQ(second.darkFilename, "map-background-002-dark.png");
    EXPECT_EQ(second.firstRoutePointIndex, 95);
    // Route point indexes start at 0 and the last one is included, so 150 points end at 149 and
    // this segment covers 55 of them.
    EXPECT_EQ(second.lastRoutePointIndex, 149);
    EXPECT_EQ(second.pixelWidth, 2560);
    EXPECT_EQ(second.scale, 2.0);
    for (const char* name : {"map-background-001.png", "map-background-001-dark.png", "map-background-002.png",
                             "map-background-002-dark.png"}) {
      // A PNG file starts with one byte that is not text, followed by the letters PNG, so the
      // comparison begins at offset 1.
      EXPECT_EQ(readFile(package / name).substr(1, 3), "PNG") << name;
    }
  }
}

// A map that cannot be loaded is reported on standard output and does not fail the import. The
// package is written without any map entry or image.
TEST(VelmWalkProgram, UnavailableMapStillWritesTheRouteOnlyPackage) {
  TempFolder temp;
  const fs::path gpx = temp.path() / "walk.gpx";
  writeFile(gpx, gpxWithPoints(20));
  const fs::path missing = temp.path() / "missing.mbtiles";
  const RunResult run = runProgram({"import-gpx", gpx.string(), "--output-folder", temp.path().string(),
                                                 "--maps", "single", "--map-tiles", missing.string()});
  EXPECT_EQ(run.status, 0);
  const fs::path package = temp.path() / "walk.velmroute";
  EXPECT_EQ(run.out,
            "Route Loaded\n20 route points are ready to preview.\n"
            "Map Background Unavailable\n"
            "The offline map file " + missing.string() +
                " does not exist. You can still export the route-only package.\n"
                "Package Created\n20 route points were written to walk.velmroute.\n" +
                package.string() + "\n");
  auto manifest = decodeManifest(*readFileText(package / "manifest.json"));
  ASSERT_TRUE(manifest);
  EXPECT_FALSE(manifest->mapBackground);
  EXPECT_FALSE(manifest->mapBackgrounds);
  EXPECT_FALSE(fs::exists(package / "map-background.png"));
}

// Goes through wrong and help-only command lines. The named input files are never created, so a
// usage error also shows that the arguments are judged before any file is opened.
TEST(VelmWalkCommandLine, UsageErrorsAndHelp) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int exitStatus;
    std::string inOut;  // expected part of standard output
    std::string inErr;  // expected part of standard error
  };
  // The point numbers cover what a lenient parser might let through: zero, signs, a fraction, a
  // word, and a value of twenty digits that does not fit in 64 bits. Each message must quote the
  // text as it was typed.
  const Case cases[] = {
      {"NoArguments", {}, 2, "", "Usage: velm-walk COMMAND"},
      {"ProgramHelp", {"--help"}, 0, "import-gpx", ""},
      {"Version", {"--version"}, 0, "velm-walk ", ""},
      {"CommandHelp", {"import-gpx", "--help"}, 0, "--remove-point N", ""},
      {"CommandHelpAfterArguments", {"import-gpx", "a.gpx", "-h"}, 0, "--output-folder DIR", ""},
      {"UnknownCommand", {"export"}, 2, "", "unknown command 'export'"},
      {"UnknownOption", {"import-gpx", "a.gpx", "--output-folder", "o", "--frobnicate"}, 2, "",
       "unknown option '--frobnicate'"},
      {"MissingFile", {"import-gpx", "--output-folder", "o"}, 2, "", "the file to import is missing"},
      {"MissingFolder", {"import-gpx", "a.gpx"}, 2, "", "--output-folder is required"},
      {"FolderWithoutValue", {"import-gpx", "a.gpx", "--output-folder"}, 2, "", "--output-folder needs a folder"},
      {"EmptyFolder", {"import-gpx", "a.gpx", "--output-folder="}, 2, "", "--output-folder needs a folder"},
      {"TwoFolders", {"import-gpx", "a.gpx", "--output-folder", "o", "--output-folder", "p"}, 2, "",
       "only once"},
      {"TwoFiles", {"import-gpx", "a.gpx", "b.gpx", "--output-folder", "o"}, 2, "", "extra argument 'b.gpx'"},
      {"PointWithoutValue", {"import-gpx", "a.gpx", "--output-folder", "o", "--remove-point"}, 2, "",
       "--remove-point needs a point number"},
      {"PointZero", {"import-gpx", "a.gpx", "--output-folder", "o", "--remove-point", "0"}, 2, "", "not '0'"},
      {"PointNegative", {"import-gpx", "a.gpx", "--output-folder", "o", "--remove-point=-2"}, 2, "", "not '-2'"},
      {"PointWithSign", {"import-gpx", "a.gpx", "--output-folder", "o", "--remove-point", "+2"}, 2, "",
       "not '+2'"},
      {"PointFraction", {"import-gpx", "a.gpx", "--output-folder", "o", "--remove-point", "1.5"}, 2, "",
       "not '1.5'"},
      {"PointText", {"import-gpx", "a.gpx", "--output-folder", "o", "--remove-point", "three"}, 2, "",
       "not 'three'"},
      {"MapsHelp", {"import-gpx", "--help"}, 0, "--maps MODE", ""},
      {"MapsWithoutValue", {"import-gpx", "a.gpx", "--output-folder", "o", "--maps"}, 2, "",
       "--maps needs one of none, single or segments."},
      {"MapsUnknown", {"import-gpx", "a.gpx", "--output-folder", "o", "--maps=all"}, 2, "",
       "--maps needs one of none, single or segments, not 'all'."},
      {"MapsTwice", {"import-gpx", "a.gpx", "--output-folder", "o", "--maps", "single", "--maps", "none"}, 2, "",
       "--maps may be given only once."},
      {"TilesEmpty", {"import-gpx", "a.gpx", "--output-folder", "o", "--map-tiles="}, 2, "",
       "--map-tiles needs a URL template or an .mbtiles file."},
      {"DarkTilesTwice",
       {"import-gpx", "a.gpx", "--output-folder", "o", "--map-tiles-dark", "a", "--map-tiles-dark", "b"}, 2, "",
       "--map-tiles-dark may be given only once."},
      {"PointTooLarge",
       {"import-gpx", "a.gpx", "--output-folder", "o", "--remove-point", "99999999999999999999"}, 2, "",
       "not '99999999999999999999'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = runInProcess(c.arguments);
    EXPECT_EQ(run.status, c.exitStatus);
    // Searching for an empty text succeeds at position 0, so a case that leaves a part empty puts
    // no demand on that stream here.
    EXPECT_NE(run.out.find(c.inOut), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(c.inErr), std::string::npos) << run.err;
    if (c.exitStatus == 2) {
      EXPECT_EQ(run.out, "");
    }
  }
}

// Shows that point numbers refer to the route as loaded and do not shift after a removal. Removing
// 2 twice is reported as already removed; with shifting numbers, the second request would have
// taken the old point 3.
TEST(VelmWalkCommandLine, RemovingPoints) {
  TempFolder temp;
  const fs::path five = temp.path() / "five.gpx";
  writeFile(five, gpxWithPoints(5));
  const fs::path two = temp.path() / "two.gpx";
  writeFile(two, gpxWithPoints(2));
  const std::string out = (temp.path() / "out").string();

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int exitStatus;
    std::string err;
    std::vector<std::string> removedMessages;  // "Point N was removed ..." in order
  };
  // Removals are carried out in the order given, one message each, so 5 comes before 1. When a
  // later one fails, the messages of the earlier ones have already been printed, as with "Point 1"
  // in LastPointStays.
  const Case cases[] = {
      {"SeveralInAnyOrder",
       {"import-gpx", five.string(), "--output-folder=" + out, "--remove-point", "5", "--remove-point=1"},
       0,
       "",
       {"Point 5", "Point 1"}},
      {"NumberPastTheEnd",
       {"import-gpx", five.string(), "--output-folder", out, "--remove-point", "6"},
       1,
       "Import Failed\nPoint 6 does not exist: the route has 5 points, numbered 1 to 5.\n",
       {}},
      {"AlreadyRemoved",
       {"import-gpx", five.string(), "--output-folder", out, "--remove-point", "2", "--remove-point", "2"},
       1,
       "Import Failed\nPoint 2 was already removed.\n",
       {"Point 2"}},
      {"LastPointStays",
       {"import-gpx", two.string(), "--output-folder", out, "--remove-point", "1", "--remove-point", "2"},
       1,
       "Import Failed\nPoint 2 cannot be removed: a route keeps at least one point.\n",
       {"Point 1"}},
      {"FileAfterDoubleDash", {"import-gpx", "--output-folder", out, "--", five.string()}, 0, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = runInProcess(c.arguments);
    EXPECT_EQ(run.status, c.exitStatus);
    EXPECT_EQ(run.err, c.err);
    std::vector<std::string> removed;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(" was removed from the pending export.") != std::string::npos) {
        // Cuts "Point 5 was removed from ..." down to "Point 5", the form used in the table.
        removed.push_back(line.substr(0, line.find(" was")));
      }
    }
    EXPECT_EQ(removed, c.removedMessages);
    // All cases share one output folder, and the first leaves a package there, so success is read
    // from the printed text and not from the disk.
    EXPECT_EQ(run.out.find("Package Created") != std::string::npos, c.exitStatus == 0) << run.out;
  }
}

}  // namespace
}  // namespace velm::cli
