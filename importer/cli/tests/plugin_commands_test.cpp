/*
 * Runs the plug-in commands inside the test process and checks exit status, standard output and
 * standard error. Each test builds its own temporary folders and passes them as options, so the
 * result does not depend on what is installed on the machine. runInProcess is the common path: it
 * hands the arguments to runVelmWalk with two string streams and returns what they collected.
 */
#include "velm/cli/plugin_commands.h"

#include <gtest/gtest.h>

#include <sstream>

#include "velm/cli/velm_walk.h"
#include "velm/testing/files.h"
#include "velm/testing/programs.h"
#include "velm/testing/temp_folder.h"

namespace velm::cli {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;
using testing::TempFolder;
using testing::writeFile;

// The views point into the caller's strings, which stay alive until runVelmWalk returns.
RunResult runInProcess(const std::vector<std::string>& arguments) {
  std::vector<std::string_view> views(arguments.begin(), arguments.end());
  std::ostringstream out;
  std::ostringstream err;
  const int status = runVelmWalk(views, out, err);
  return {status, out.str(), err.str()};
}

// Just enough of a generator document for the template to be reported as ready: the tag and two
// named parameters.
constexpr std::string_view kTemplate =
    "<generator tag=\"frei0r.velm_route_overlay\">"
    "<parameter name=\"Saved Route Package Selection\"/><parameter name=\"Map Opacity\"/></generator>";

// Takes one pair of folders through three stages: nothing installed, a module with the wrong
// identifier, then both parts in place. The same arguments serve each run, so only the files can
// change the result. They also cover both spellings, "--option value" and "--option=value".
TEST(PluginStatus, PrintsBothStatesWithThePathsChecked) {
  TempFolder temp;
  const fs::path applications = temp.path() / "apps";
  const fs::path templates = temp.path() / "generators";
  const std::vector<std::string> folders{"plugin-status", "--applications-folder", applications.string(),
                                         "--templates-folder=" + templates.string()};

  RunResult run = runInProcess(folders);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "plugin notInstalled: frei0r component is not installed (" +
                         (applications / "route-overlay").string() + ")\n" +
                         "template notInstalled: Kdenlive generator template is not installed (" +
                         (templates / "velm_route_overlay.xml").string() + ")\n");
  // The advice goes to standard error, which leaves standard output with just the two status lines
  // compared above.
  EXPECT_NE(run.err.find("Run the Velm Walk Mac Tools installer again"), std::string::npos);

  const fs::path module = applications / "route-overlay/plugins/velm_route_overlay.so";
  fs::create_directories(module.parent_path());
  // other.so takes the expected file name but reports "another_overlay", which shows that the
  // right path alone is not enough.
  fs::copy_file(fs::path(VELM_TEST_MODULES_DIR) / "other.so", module);
  run = runInProcess(folders);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("plugin invalidPluginIdentifier \"another_overlay\": frei0r component has an "
                         "unexpected identifier (" + module.string() + ")\n"),
            std::string::npos)
      << run.out;

  // The wrong module still occupies this path, and without overwrite_existing copy_file would
  // throw instead of replacing it.
  fs::copy_file(fs::path(VELM_TEST_MODULES_DIR) / "ours.so", module, fs::copy_options::overwrite_existing);
  writeFile(templates / "velm_route_overlay.xml", kTemplate);
  run = runInProcess(folders);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "plugin ready: Signed frei0r component installed (" + module.string() + ")\n" +
                         "template ready: Kdenlive generator template installed (" +
                         (templates / "velm_route_overlay.xml").string() + ")\n");
  EXPECT_EQ(run.err, "");
}

// The applications folder exists but is empty. Registration must stop with status 1 and print
// nothing on standard output.
TEST(RegisterPlugin, RefusesAnInstallationThatIsNotReady) {
  TempFolder temp;
  const RunResult run = runInProcess({"register-plugin", "--applications-folder", temp.path().string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "The video editor plugin installation is incomplete. Run the Velm Walk installer again.\n");
}

TEST(PluginCommands, UsageErrorsAndHelp) {
  // inOut and inErr are fragments looked for anywhere in their stream, so wording around them may
  // change without breaking a row.
  struct Case {
    std::vector<std::string> arguments;
    int exitStatus;
    std::string inOut;
    std::string inErr;
  };
  // Help exits with 0 and usage errors with 2, apart from the 1 that a plug-in that is not ready
  // gives in the tests above. An "=" with nothing after it counts as a missing folder, and
  // --templates-folder is known to plugin-status but not to register-plugin.
  const Case cases[] = {
      {{"--help"}, 0, "plugin-status", ""},
      {{"plugin-status", "--help"}, 0, "Exit status: 0 when both are ready", ""},
      {{"register-plugin", "-h"}, 0, "Exit status: 0 when the plug-in was registered", ""},
      {{"plugin-status", "--applications-folder"}, 2, "", "--applications-folder needs a folder."},
      {{"plugin-status", "--templates-folder="}, 2, "", "--templates-folder needs a folder."},
      {{"plugin-status", "--templates-folder", "a", "--templates-folder", "b"}, 2, "", "only once"},
      {{"plugin-status", "extra"}, 2, "", "unknown argument 'extra'"},
      {{"register-plugin", "--templates-folder", "a"}, 2, "", "unknown argument '--templates-folder'"},
  };
  for (const Case& c : cases) {
    const RunResult run = runInProcess(c.arguments);
    // The last argument is printed on failure to help find the row.
    EXPECT_EQ(run.status, c.exitStatus) << c.arguments.back();
    EXPECT_NE(run.out.find(c.inOut), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(c.inErr), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace velm::cli
