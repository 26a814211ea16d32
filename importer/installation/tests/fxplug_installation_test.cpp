/*
 * Tests the inspection, the texts made from it, the registration and the program launcher on real
 * files in a temporary folder. The fixture lays out an applications folder and a templates folder,
 * fills them with prebuilt test modules and generated templates, and points the service at them.
 * Registration runs against a RecordingLauncher, so no program starts there; the ProgramLauncher
 * test runs small shell scripts instead. Expected texts are in the Linux wording, so
 * linuxWording() is covered along the way.
 */
#include "velm/installation/fxplug_installation.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "velm/installation/bundle_layout.h"
#include "velm/installation/installation_texts.h"
#include "velm/testing/files.h"
#include "velm/testing/temp_folder.h"

namespace velm {
namespace {

namespace fs = std::filesystem;
using installation::installationTexts;
using State = FxPlugInstallationInspection::State;
using TemplateState = FxPlugInstallationInspection::MotionTemplateState;
using testing::TempFolder;
using testing::writeFile;

// The build passes the folder of the test modules; `variant` is a file name without ".so".
fs::path testModule(const char* variant) { return fs::path(VELM_TEST_MODULES_DIR) / (std::string(variant) + ".so"); }

// Writes a template with one parameter child for each name, in the given order. The inner name
// elements are at depth 3 or are not called parameter, so the reader passes over them.
std::string generatorTemplate(const std::vector<std::string>& parameters,
                              const std::string& tag = "frei0r.velm_route_overlay") {
  std::string text = "<!DOCTYPE kpartgui>\n<generator tag=\"" + tag + "\" id=\"velm_route_overlay\">\n";
  text += "  <name>Velm Walk Route Overlay</name>\n";
  for (const auto& name : parameters) {
    text += "  <parameter type=\"list\" name=\"" + name + "\" default=\"\"><name>" + name + "</name></parameter>\n";
  }
  return text + "</generator>\n";
}

// Must cover every parameter the "ours" module reports; a template lacking one of them is judged
// invalid, as the tests below rely on.
const std::vector<std::string> kTinyModuleParameters{"Saved Route Package Selection", "Map Opacity"};

// Records what the service asked it to start, and answers with `outcome`.
class RecordingLauncher final : public ApplicationLauncher {
 public:
  explicit RecordingLauncher(Expected<void> outcome = {}) : outcome_(std::move(outcome)) {}
  // Completes before it returns, so a test can look at the outcome right after the call.
  void openApplication(const fs::path& applicationURL, Completion completion) override {
    opened.push_back(applicationURL);
    completion(outcome_);
  }
  std::vector<fs::path> opened;

 private:
  Expected<void> outcome_;
};

// googletest builds a new fixture for each test, so each starts with a temporary folder of its own
// and nothing installed in it.
class InstallationTest : public ::testing::Test {
 protected:
  fs::path applications() const { return temp_.path() / "lib" / "velm-walk"; }
  fs::path templates() const { return temp_.path() / "generators"; }
  fs::path wrapper() const { return applications() / "route-overlay"; }

  FxPlugInstallationService service(std::shared_ptr<ApplicationLauncher> launcher = nullptr) const {
    return {applications(), templates(), std::move(launcher)};
  }
  // A wrapper folder carrying a copy of `module` (none: an empty folder).
  void installWrapper(const fs::path& module = {}) const {
    fs::create_directories(wrapper());
    if (module.empty()) return;
    fs::create_directories(wrapper() / "plugins");
    // copy_file throws when the target exists, so a test that installs a second module has to
    // remove the wrapper first.
    fs::copy_file(module, wrapper() / installation::kPluginPath);
  }
  void installTemplate(const std::string& text) const { writeFile(templates() / "velm_route_overlay.xml", text); }

  TempFolder temp_;
};

// Nothing is installed here: the paths are filled in whatever the states turn out to be.
TEST_F(InstallationTest, BuildsTheURLsFromTheTwoFolders) {
  const FxPlugInstallationInspection inspection = service().inspect();
  EXPECT_EQ(inspection.wrapperURL, applications() / "route-overlay");
  EXPECT_EQ(inspection.pluginURL, applications() / "route-overlay/plugins/velm_route_overlay.so");
  EXPECT_EQ(inspection.motionTemplateURL, templates() / "velm_route_overlay.xml");
}

// Both states are independent, and either one alone would bring up the repair header and the hint.
// The header also shows the capital at a sentence start: the rule itself says "video editor
// plugin".
TEST_F(InstallationTest, NoWrapperIsNotInstalledAndNeedsRepair) {
  const auto inspection = service().inspect();
  EXPECT_EQ(inspection.state, State::notInstalled());
  EXPECT_EQ(inspection.motionTemplateState, TemplateState::notInstalled);
  const auto texts = installationTexts(inspection);
  EXPECT_EQ(texts.header.text, "Video editor plugin needs repair");
  EXPECT_EQ(texts.header.systemImage, "exclamationmark.triangle.fill");
  EXPECT_EQ(texts.header.tone, installation::TextTone::warning);
  EXPECT_EQ(texts.pluginLine.text, "frei0r component is not installed");
  EXPECT_EQ(texts.pluginLine.systemImage, "xmark.circle");
  EXPECT_EQ(texts.templateLine.text, "Kdenlive generator template is not installed");
  ASSERT_TRUE(texts.hint);
  EXPECT_EQ(texts.hint->text,
            "Run the Velm Walk Mac Tools installer again to repair only the Velm Walk-owned components, then "
            "reopen Kdenlive or Shotcut.");
}

// The path exists, but the first check asks for a folder, so this is not installed rather than
// incomplete.
TEST_F(InstallationTest, PlainFileWhereTheWrapperShouldBeIsNotInstalled) {
  writeFile(wrapper(), "not a folder");
  EXPECT_EQ(service().inspect().state, State::notInstalled());
}

// Covers both ways to fail the second check: no file at the module's path, and something there
// that is not a regular file.
TEST_F(InstallationTest, WrapperWithoutTheModuleIsIncomplete) {
  installWrapper();
  EXPECT_EQ(service().inspect().state, State::incomplete());
  // A folder where the module should be is no module either.
  fs::create_directories(wrapper() / installation::kPluginPath);
  const auto inspection = service().inspect();
  EXPECT_EQ(inspection.state, State::incomplete());
  EXPECT_EQ(installationTexts(inspection).pluginLine.text, "frei0r component is incomplete");
}

// State compares the kind and the identifier together, so each case also fixes which name is
// passed on: the reported one when it could be read, none otherwise. The text shown is the same
// for all of them.
TEST_F(InstallationTest, ModulesThatAreNotTheOverlayHaveAnUnexpectedIdentifier) {
  struct Case {
    const char* variant;  // a test module, or empty for a text file
    std::optional<std::string> identifier;
  };
  const Case cases[] = {
      {"other", "another_overlay"},
      {"filter", "velm_route_overlay"},  // the right name, but no source
      {"noinfo", std::nullopt},
      {"", std::nullopt},  // does not load
  };
  for (const Case& c : cases) {
    // Each case puts its file at the same path. Clearing the folder lets copy_file succeed, and
    // the test also counts on the previous module having been unloaded, since a loaded one would
    // be read from memory again.
    fs::remove_all(wrapper());
    if (*c.variant) {
      installWrapper(testModule(c.variant));
    } else {
      // A text file passes the regular-file check and fails only in dlopen, so the state is an
      // unexpected identifier and not incomplete.
      writeFile(wrapper() / installation::kPluginPath, "ELF? no");
    }
    const auto inspection = service().inspect();
    EXPECT_EQ(inspection.state, State::invalidPluginIdentifier(c.identifier)) << c.variant;
    EXPECT_EQ(installationTexts(inspection).pluginLine.text, "frei0r component has an unexpected identifier");
  }
}

// The one case in which the hint is absent: the module is the expected source and the template
// names all its parameters.
TEST_F(InstallationTest, EverythingReadyIsComplete) {
  installWrapper(testModule("ours"));
  installTemplate(generatorTemplate(kTinyModuleParameters));
  const auto inspection = service().inspect();
  EXPECT_EQ(inspection.state, State::ready());
  EXPECT_EQ(inspection.motionTemplateState, TemplateState::ready);
  EXPECT_TRUE(inspection.isComplete());
  const auto texts = installationTexts(inspection);
  EXPECT_EQ(texts.header.text, "Video editor plugin is installed");
  EXPECT_EQ(texts.header.systemImage, "checkmark.circle.fill");
  EXPECT_EQ(texts.header.tone, installation::TextTone::good);
  EXPECT_EQ(texts.pluginLine.text, "Signed frei0r component installed");
  EXPECT_EQ(texts.templateLine.text, "Kdenlive generator template installed");
  EXPECT_FALSE(texts.hint);
}

// The module is ready throughout, so its parameter names are required and the template alone
// decides the outcome. The hint must appear even though the plug-in line reports success.
TEST_F(InstallationTest, TemplatesThatDoNotServeTheModuleAreInvalid) {
  installWrapper(testModule("ours"));
  struct Case {
    const char* what;
    std::string text;
  };
  // Each text fails at a different point. The cut at 120 characters falls inside the name element,
  // after a correct root tag, so the end of the parse rejects it. "another root" has the right tag
  // on the wrong element. The one with an entity has the right root but no parameter children, so
  // it cannot pass whatever the entity holds.
  const Case cases[] = {
      {"a parameter missing", generatorTemplate({"Saved Route Package Selection"})},
      {"another service", generatorTemplate(kTinyModuleParameters, "frei0r.something_else")},
      {"not well-formed", generatorTemplate(kTinyModuleParameters).substr(0, 120)},
      {"empty", ""},
      {"another root", "<effect tag=\"frei0r.velm_route_overlay\"/>"},
      {"an external entity", "<!DOCTYPE g [<!ENTITY e SYSTEM \"/etc/passwd\">]>"
                             "<generator tag=\"frei0r.velm_route_overlay\">&e;</generator>"},
  };
  for (const Case& c : cases) {
    installTemplate(c.text);
    const auto inspection = service().inspect();
    EXPECT_EQ(inspection.motionTemplateState, TemplateState::invalid) << c.what;
    EXPECT_EQ(installationTexts(inspection).templateLine.text, "Kdenlive generator template needs repair");
    EXPECT_TRUE(installationTexts(inspection).hint) << c.what;
  }
  // Parameters beyond the module's, in any order, are fine.
  installTemplate(generatorTemplate({"Map Opacity", "Extra", "Saved Route Package Selection"}));
  EXPECT_EQ(service().inspect().motionTemplateState, TemplateState::ready);
}

// Only a regular file counts as a template, so a folder of that name is reported as absent and not
// as invalid.
TEST_F(InstallationTest, TemplateFolderInsteadOfAFileIsNotInstalled) {
  fs::create_directories(templates() / "velm_route_overlay.xml");
  EXPECT_EQ(service().inspect().motionTemplateState, TemplateState::notInstalled);
}

// Registration looks at the plug-in state alone. The header asks for repair because the template
// is missing, yet the wrapper is still started, and with the wrapper folder rather than the
// program inside it.
TEST_F(InstallationTest, ReadyPluginWithoutTemplateCanBeRegistered) {
  installWrapper(testModule("ours"));
  auto launcher = std::make_shared<RecordingLauncher>();
  const auto inspection = service(launcher).inspect();
  EXPECT_EQ(inspection.state, State::ready());
  EXPECT_EQ(inspection.motionTemplateState, TemplateState::notInstalled);
  EXPECT_EQ(installationTexts(inspection).header.text, "Video editor plugin needs repair");

  std::optional<Expected<void>> outcome;
  service(launcher).registerInstalledPlugin([&](Expected<void> result) { outcome = std::move(result); });
  // Guards the dereferences below: an empty optional would mean that the completion was not
  // called.
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->has_value());
  EXPECT_EQ(launcher->opened, std::vector<fs::path>{wrapper()});
}

// The mirror image of the test above: the template is in order, but the module reports another
// name, so the launcher must not be reached.
TEST_F(InstallationTest, RegistrationNeedsAReadyPlugin) {
  installWrapper(testModule("other"));
  installTemplate(generatorTemplate(kTinyModuleParameters));
  auto launcher = std::make_shared<RecordingLauncher>();
  std::optional<Expected<void>> outcome;
  service(launcher).registerInstalledPlugin([&](Expected<void> result) { outcome = std::move(result); });
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(outcome->has_value());
  // Compares the whole error with a converted notReady, then the text on its own, which pins the
  // replaced wording.
  EXPECT_EQ(outcome->error(), Error(FxPlugInstallationError::notReady()));
  EXPECT_EQ(outcome->error().message,
            "The video editor plugin installation is incomplete. Run the Velm Walk installer again.");
  EXPECT_TRUE(launcher->opened.empty());
}

// The launcher's error must arrive unchanged, not wrapped or turned into notReady.
TEST_F(InstallationTest, RegistrationPassesOnTheLaunchersError) {
  installWrapper(testModule("ours"));
  const Error failure{"Could not start the program.", "ApplicationLauncher", 2};
  auto launcher = std::make_shared<RecordingLauncher>(Unexpected(failure));
  std::optional<Expected<void>> outcome;
  service(launcher).registerInstalledPlugin([&](Expected<void> result) { outcome = std::move(result); });
  ASSERT_TRUE(outcome && !outcome->has_value());
  EXPECT_EQ(outcome->error(), failure);
}

// Takes one wrapper folder through three outcomes: no program, a program that succeeds and one
// that fails.
TEST_F(InstallationTest, ProgramLauncherReportsHowTheWrapperEnded) {
  installWrapper();
  const fs::path program = installation::wrapperProgram(wrapper());
  // Dereferences the outcome without a check, which works because ProgramLauncher calls its
  // completion before openApplication returns.
  auto launch = [&] {
    std::optional<Expected<void>> outcome;
    ProgramLauncher({"--no-window"}).openApplication(wrapper(), [&](Expected<void> r) { outcome = std::move(r); });
    return *outcome;
  };
  // The wrapper folder is still empty, so the spawn itself fails and the message carries the
  // system's reason.
  const auto missing = launch();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, program.string() + " could not be started: No such file or directory.");

  // The arguments reach the program; its exit status decides.
  writeFile(program, "#!/bin/sh\n[ \"$1\" = --no-window ] || exit 9\nexit 0\n");
  ::chmod(program.c_str(), 0755);
  // The script exits with 9 unless its first argument is --no-window, so success proves that the
  // arguments were passed after the program's path.
  EXPECT_TRUE(launch().has_value());
  // The mode is not set again, so this step needs writeFile to leave the file executable when it
  // overwrites it. Otherwise the spawn would fail and the message would not name status 3.
  writeFile(program, "#!/bin/sh\nexit 3\n");
  const auto failed = launch();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, program.string() + " exited with status 3.");
}

// These texts need no inspection, so the test does without the fixture. The title keeps its
// capitals because "Final Cut Pro Plugin" has a rule apart from the lower-case "plugin".
TEST(InstallationTexts, NameTheWindowAndTheRegistration) {
  EXPECT_EQ(installation::installationWindowTitle(), "Video Editor Plugin");
  EXPECT_EQ(installation::installationMenuItem(), "Video Editor Plugin…");
  EXPECT_EQ(installation::registrationSucceededMessage(),
            "The plugin wrapper launched. Quit and reopen Kdenlive or Shotcut before checking for the generator.");
}

#ifdef VELM_OVERLAY_MODULE
// The overlay module and the template shipped with it agree.
TEST_F(InstallationTest, TheOverlayModuleAndItsTemplateAreReady) {
  // Built only when the build names the overlay module. It fails when the module gains or renames
  // a parameter and the shipped template does not follow.
  installWrapper(VELM_OVERLAY_MODULE);
  installTemplate(testing::readFile(VELM_OVERLAY_TEMPLATE));
  const auto inspection = service().inspect();
  EXPECT_EQ(inspection.state, State::ready());
  EXPECT_EQ(inspection.motionTemplateState, TemplateState::ready);
  // Against the overlay module, the tiny template lacks parameters.
  installTemplate(generatorTemplate(kTinyModuleParameters));
  EXPECT_EQ(service().inspect().motionTemplateState, TemplateState::invalid);
}
#endif

}  // namespace
}  // namespace velm
