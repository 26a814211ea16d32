#include "velm/cli/velm_walk.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "velm/package/codec.h"
#include "velm/package/files.h"

namespace velm::cli {
namespace {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "velm-cli-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string gpxWithPoints(int count) {
  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx version=\"1.1\" creator=\"test\" "
         "xmlns=\"http://www.topografix.com/GPX/1/1\"><trk><trkseg>\n";
  for (int i = 0; i < count; ++i) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "<trkpt lat=\"%.6f\" lon=\"13.400000\"><time>2024-05-01T10:%02d:%02dZ</time></trkpt>\n",
                  52.5 + i * 0.0001, (i / 60) % 60, i % 60);
    out << line;
  }
  out << "</trkseg></trk></gpx>\n";
  return out.str();
}

void writeFile(const fs::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string shellQuoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

struct RunResult {
  int exitStatus;
  std::string out;
  std::string err;
};

// Runs the built program with `arguments`, capturing both streams.
RunResult runProgram(const fs::path& scratch, const std::vector<std::string>& arguments) {
  std::string command = shellQuoted(VELM_WALK_PROGRAM);
  for (const auto& argument : arguments) command += " " + shellQuoted(argument);
  const fs::path outPath = scratch / "stdout.txt";
  const fs::path errPath = scratch / "stderr.txt";
  command += " >" + shellQuoted(outPath.string()) + " 2>" + shellQuoted(errPath.string()) + " </dev/null";
  const int status = std::system(command.c_str());
  RunResult run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(outPath), readFile(errPath)};
  fs::remove(outPath);
  fs::remove(errPath);
  return run;
}

RunResult runInProcess(const std::vector<std::string>& arguments) {
  std::vector<std::string_view> views(arguments.begin(), arguments.end());
  std::ostringstream out;
  std::ostringstream err;
  const int status = runVelmWalk(views, out, err);
  return {status, out.str(), err.str()};
}

TEST(VelmWalkProgram, ImportsRemovesAPointAndWritesThePackage) {
  TempFolder temp;
  const fs::path gpx = temp.path() / "Morning Walk.gpx";
  const std::string text = gpxWithPoints(250);
  writeFile(gpx, text);
  const fs::path output = temp.path() / "out" / "nested";

  const RunResult run = runProgram(temp.path(), {"import-gpx", gpx.string(), "--output-folder", output.string(),
                                           "--remove-point", "3"});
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
  EXPECT_EQ(run.exitStatus, 0);

  auto manifest = decodeManifest(*readFileText(package / "manifest.json"));
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->title, "Morning Walk");
  EXPECT_EQ(manifest->routePointCount, 249);
  auto points = decodeRoutePoints(*readFileText(package / "route-points.json"));
  ASSERT_TRUE(points);
  ASSERT_EQ(points->size(), 249u);
  EXPECT_DOUBLE_EQ((*points)[2].latitude, 52.5003);  // the fourth point moved up
  EXPECT_EQ(readFile(package / "source.gpx"), text);
  EXPECT_EQ(readFile(gpx), text);
}

TEST(VelmWalkProgram, FailureGoesToStandardError) {
  TempFolder temp;
  const fs::path gpx = temp.path() / "latin1.gpx";
  writeFile(gpx, "<gpx><trk><name>Caf\xE9</name></trk></gpx>");
  const RunResult run = runProgram(temp.path(), {"import-gpx", gpx.string(), "--output-folder", temp.path().string()});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Import Failed\nThe selected GPX file is not valid UTF-8 text.\n");
}

TEST(VelmWalkCommandLine, UsageErrorsAndHelp) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int exitStatus;
    std::string inOut;  // expected part of standard output
    std::string inErr;  // expected part of standard error
  };
  const Case cases[] = {
      {"NoArguments", {}, 2, "", "Usage: velm-walk COMMAND"},
      {"ProgramHelp", {"--help"}, 0, "import-gpx", ""},
      {"Version", {"--version"}, 0, "velm-walk ", ""},
      {"CommandHelp", {"import-gpx", "--help"}, 0, "--remove-point N", ""},
      {"CommandHelpAfterArguments", {"import-gpx", "a.gpx", "-h"}, 0, "--output-folder DIR", ""},
      {"UnknownCommand", {"export"}, 2, "", "unknown command 'export'"},
      {"UnknownOption", {"import-gpx", "a.gpx", "--output-folder", "o", "--frobnicate"}, 2, "",
       "unknown option '--frobnicate'"},
      {"MissingFile", {"import-gpx", "--output-folder", "o"}, 2, "", "the GPX file to import is missing"},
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
      {"PointTooLarge",
       {"import-gpx", "a.gpx", "--output-folder", "o", "--remove-point", "99999999999999999999"}, 2, "",
       "not '99999999999999999999'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = runInProcess(c.arguments);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_NE(run.out.find(c.inOut), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(c.inErr), std::string::npos) << run.err;
    if (c.exitStatus == 2) {
      EXPECT_EQ(run.out, "");
    }
  }
}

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
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_EQ(run.err, c.err);
    std::vector<std::string> removed;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(" was removed from the pending export.") != std::string::npos) {
        removed.push_back(line.substr(0, line.find(" was")));
      }
    }
    EXPECT_EQ(removed, c.removedMessages);
    EXPECT_EQ(run.out.find("Package Created") != std::string::npos, c.exitStatus == 0) << run.out;
  }
}

}  // namespace
}  // namespace velm::cli
