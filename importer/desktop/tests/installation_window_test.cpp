/*
 * Checks what the installation window says about temporary folders that hold none, one or both of
 * the installed parts, and when its Register button works. InstallationFixture puts the parts in
 * place before window() builds the view, and hands it a launcher that answers with a fixed outcome
 * instead of starting a program. Two further tests run the real DetachedLauncher on a folder
 * without a wrapper and close the window by keyboard.
 */
#include "velm/desktop/installation_window.h"

#include <QAbstractButton>
#include <QTest>

#include <gtest/gtest.h>

#include "qt_support.h"
#include "velm/installation/bundle_layout.h"
#include "velm/testing/files.h"
#include "velm/testing/temp_folder.h"

namespace velm {
namespace {

namespace fs = std::filesystem;
using desktop::testing::visibleTexts;

// Calls the completion inside openApplication, so registration is over by the time a click on the
// button returns.
class AnsweringLauncher final : public ApplicationLauncher {
 public:
  explicit AnsweringLauncher(Expected<void> outcome) : outcome_(std::move(outcome)) {}
  void openApplication(const fs::path&, Completion completion) override {
    ++opened;
    completion(outcome_);
  }
  int opened = 0;

 private:
  Expected<void> outcome_;
};

struct InstallationFixture {
  fs::path applications() const { return temp.path() / "lib" / "velm-walk"; }
  fs::path templates() const { return temp.path() / "generators"; }
  void installPlugin() const {
    const fs::path wrapper = applications() / "route-overlay";
    // copy_file creates no folders, so the target folder has to exist first.
    fs::create_directories(wrapper / "plugins");
    fs::copy_file(VELM_TEST_OVERLAY_MODULE, wrapper / installation::kPluginPath);
  }
  void installTemplate() const {
    velm::testing::writeFile(templates() / "velm_route_overlay.xml",
                             "<!DOCTYPE kpartgui>\n<generator tag=\"frei0r.velm_route_overlay\" "
                             "id=\"velm_route_overlay\">\n  <name>Velm Walk Route Overlay</name>\n"
                             "  <parameter type=\"list\" name=\"Saved Route Package Selection\" default=\"\">"
                             "<name>Saved Route Package Selection</name></parameter>\n"
                             "  <parameter type=\"list\" name=\"Map Opacity\" default=\"\"><name>Map Opacity</name>"
                             "</parameter>\n</generator>\n");
  }
  // The default outcome is success. The launcher is also kept in the fixture, so that a test can
  // read how often the view used it.
  std::unique_ptr<FxPlugInstallationView> window(Expected<void> launch = {}) {
    launcher = std::make_shared<AnsweringLauncher>(std::move(launch));
    auto view = std::make_unique<FxPlugInstallationView>(
        FxPlugInstallationService{applications(), templates(), launcher});
    view->show();
    return view;
  }
  // Null when there is no such button, which is why the first test asserts on it before use.
  QAbstractButton* registerButton(QWidget& view) const {
    for (auto* b : view.findChildren<QAbstractButton*>())
      if (b->text() == "Register or Repair Plugin") return b;
    return nullptr;
  }

  velm::testing::TempFolder temp;
  std::shared_ptr<AnsweringLauncher> launcher;
};

const QString kHint =
    "Run the Velm Walk Mac Tools installer again to repair only the Velm Walk-owned components, then reopen Kdenlive "
    "or Shotcut.";

TEST(InstallationWindowTest, NothingInstalledNeedsRepairAndCannotRegister) {
  InstallationFixture f;
  auto view = f.window();
  const QStringList texts = visibleTexts(*view);
  EXPECT_TRUE(texts.contains("Video editor plugin needs repair")) << texts.join("|").toStdString();
  EXPECT_TRUE(texts.contains("frei0r component is not installed"));
  EXPECT_TRUE(texts.contains("Kdenlive generator template is not installed"));
  EXPECT_TRUE(texts.contains(kHint)) << texts.join("|").toStdString();
  EXPECT_TRUE(texts.contains("Check Again"));
  EXPECT_TRUE(texts.contains("Close"));
  ASSERT_NE(f.registerButton(*view), nullptr);
  // With no component in place there is nothing to launch, so registering stays off.
  EXPECT_FALSE(f.registerButton(*view)->isEnabled());
}

// The verdict needs both parts, the button just the component: without the template the window
// still asks for repair, yet registering works.
TEST(InstallationWindowTest, ReadyPluginRegistersEvenWithoutTheTemplate) {
  InstallationFixture f;
  f.installPlugin();
  auto view = f.window();
  EXPECT_TRUE(visibleTexts(*view).contains("Video editor plugin needs repair"));
  ASSERT_TRUE(f.registerButton(*view)->isEnabled());
  f.registerButton(*view)->click();
  EXPECT_EQ(f.launcher->opened, 1);
  EXPECT_FALSE(view->isRegistering());
  const QStringList texts = visibleTexts(*view);
  EXPECT_TRUE(texts.contains("The plugin wrapper launched. Quit and reopen Kdenlive or Shotcut before checking for "
                             "the generator."))
      << texts.join("|").toStdString();

  // Check Again forgets the message and sees the template put in place.
  f.installTemplate();
  for (auto* b : view->findChildren<QAbstractButton*>())
    if (b->text() == "Check Again") b->click();
  const QStringList after = visibleTexts(*view);
  EXPECT_TRUE(after.contains("Video editor plugin is installed")) << after.join("|").toStdString();
  EXPECT_FALSE(after.contains(kHint));
  EXPECT_FALSE(view->registrationMessage());
}

TEST(InstallationWindowTest, FailedLaunchShowsTheLaunchersReason) {
  InstallationFixture f;
  f.installPlugin();
  auto view = f.window(Unexpected(Error{"The wrapper could not be started.", "test", 1}));
  f.registerButton(*view)->click();
  EXPECT_TRUE(visibleTexts(*view).contains("The wrapper could not be started."));
}

// The folder is empty, so the start has to fail. The outcome is read right after the call without
// processing events, so the completion must have run by then.
TEST(InstallationWindowTest, DetachedLauncherPassesOnWhyTheWrapperDidNotStart) {
  testing::TempFolder folder;
  std::optional<Expected<void>> outcome;
  desktop::DetachedLauncher().openApplication(folder.path(), [&](Expected<void> result) { outcome = std::move(result); });
  // The outer optional tells that the completion ran at all, the inner result that it brought an
  // error.
  ASSERT_TRUE(outcome && !outcome->has_value());
  const std::string& message = outcome->error().message;
  const std::string start = installation::wrapperProgram(folder.path()).string() + " could not be started: ";
  // The wording of the reason is left open: the test pins down the prefix and asks for at least
  // two more characters after it.
  EXPECT_TRUE(message.starts_with(start) && message.size() > start.size() + 1) << message;
}

TEST(InstallationWindowTest, EscapeClosesTheWindow) {
  InstallationFixture f;
  auto view = f.window();
  view->activateWindow();
  QTest::keyClick(view.get(), Qt::Key_Escape);
  // Closing hides the window without destroying it; the unique_ptr still owns it, so its state can
  // be read.
  EXPECT_FALSE(view->isVisible());
}

}  // namespace
}  // namespace velm
