/*
 * Checks how the importer starts: its command line, a store that fails to open, its windows and
 * the finished program. Most tests build the app inside the test process, while the last runs the
 * executable and looks at its exit status and output. The fixture sets environment variables
 * before each test body, so an app created there already sees them. Stores and GPX files are
 * written to temporary folders.
 */
#include "velm/desktop/importer_app.h"

#include <QApplication>
#include <QMenuBar>

#include <gtest/gtest.h>

#include "qt_support.h"
#include "velm/store_testing/store_writer.h"
#include "velm/desktop/route_map_view.h"
#include "velm/desktop/synced_list.h"
#include "velm/testing/files.h"
#include "velm/testing/gpx.h"
#include "velm/testing/programs.h"
#include "velm/testing/temp_folder.h"

namespace velm {
namespace {

namespace fs = std::filesystem;
using desktop::testing::visibleTexts;

// Searches one level of menus and returns the first action whose text matches exactly, or null.
// Each entry of the menu bar must have a submenu, because menu() is used unchecked.
QAction* menuAction(QMainWindow& window, const QString& text) {
  for (QAction* menu : window.menuBar()->actions()) {
    for (QAction* action : menu->menu()->actions()) {
      if (action->text() == text) return action;
    }
  }
  return nullptr;
}

// The app's map tiles come from a server nobody listens on, never from the
// network, and its tile cache lives in a temporary folder.
class ImporterAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("VELM_MAP_TILES", "http://127.0.0.1:9/{z}/{x}/{y}.png");
    // cache_ is a member, so each test gets a fresh folder that still exists while TearDown runs.
    qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(cache_.path().string()));
  }
  void TearDown() override {
    qunsetenv("VELM_MAP_TILES");
    qunsetenv("XDG_CACHE_HOME");
  }
  velm::testing::TempFolder cache_;
};

TEST_F(ImporterAppTest, ParsesItsCommandLine) {
  auto parsed = parseImporterArguments({"--store", "/tmp/s.sqlite", "walk.gpx"});
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->store, fs::path("/tmp/s.sqlite"));
  EXPECT_EQ(parsed->files, std::vector<fs::path>{"walk.gpx"});
  // The value may follow an equals sign or come as the next argument. A missing value and an
  // unknown option both give an empty result.
  EXPECT_TRUE(parseImporterArguments({"--store=/x"}));
  EXPECT_TRUE(parseImporterArguments({"-h"})->help);
  EXPECT_FALSE(parseImporterArguments({"--store"}));
  EXPECT_FALSE(parseImporterArguments({"--frobnicate"}));
}

TEST_F(ImporterAppTest, AStoreThatCannotBeOpenedStopsBeforeAnyWindow) {
  velm::testing::TempFolder folder;
  const fs::path store = folder.path() / "walk-store.sqlite";
  // The file exists but lacks the SQLite header, so opening it fails because of its content and
  // not because of a missing path.
  velm::testing::writeFile(store, std::string("this is not a database, just some text that is long enough"));
  ImporterArguments arguments;
  arguments.store = store;
  VelmWalkMacImporterApp app(arguments);
  std::optional<std::string> shown;
  const auto status = startImporter(app, arguments, [&](const std::string& message) { shown = message; });
  // A status means that start-up is over and the program should exit with it. The successful start
  // in the next test returns none.
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->starts_with("Failed to create Velm Walk Mac Importer model container: ")) << *shown;
  EXPECT_TRUE(app.windows().empty());
}

TEST_F(ImporterAppTest, OpensTheGivenFileAndMoreWindowsEachWithItsOwnState) {
  velm::testing::TempFolder folder;
  const fs::path store = folder.path() / "walk-store.sqlite";
  {
    // The inner block destroys the writer before the app opens the same store.
    store_testing::StoreWriter writer(store);
    for (int i = 0; i < 3; ++i) writer.add(store_testing::recordingAt(1714554000 + i), store_testing::pointLine(5, 1714554000));
  }
  const fs::path gpx = folder.path() / "Morning Walk.gpx";
  velm::testing::writeFile(gpx, velm::testing::gpxWithPoints(30));
  ImporterArguments arguments;
  arguments.store = store;
  arguments.files = {gpx};
  VelmWalkMacImporterApp app(arguments);
  ASSERT_FALSE(startImporter(app, arguments, {}));
  ASSERT_EQ(app.windows().size(), 1u);
  ImporterMainWindow& first = *app.windows().front();
  EXPECT_TRUE(visibleTexts(first).contains("GPX file: Morning Walk.gpx"));
  EXPECT_EQ(first.importerView()->syncedList()->model()->rowCount(), 3);
  // Not resizable: the window keeps its content's size.
  EXPECT_EQ(first.minimumSize(), first.maximumSize());

  QAction* newWindow = menuAction(first, "New Window");
  ASSERT_NE(newWindow, nullptr);
  newWindow->trigger();
  ASSERT_EQ(app.windows().size(), 2u);
  ImporterMainWindow& second = *app.windows().back();
  EXPECT_TRUE(visibleTexts(second).contains("Route Preview"));
  // The second window has no route although the first was given a GPX file, yet both list the
  // three stored recordings: the route belongs to a window, the store is shared.
  EXPECT_FALSE(second.importerView()->viewModel().routePreview());
  EXPECT_EQ(second.importerView()->syncedList()->model()->rowCount(), 3);

  // The installation window exists once, whichever window asks for it.
  QAction* plugin = menuAction(first, QString::fromUtf8("Video Editor Plugin\u2026"));
  ASSERT_NE(plugin, nullptr);
  plugin->trigger();
  QWidget* installation = app.installationWindow();
  ASSERT_NE(installation, nullptr);
  EXPECT_EQ(installation->windowTitle(), "Video Editor Plugin");
  EXPECT_EQ(installation->size(), QSize(540, 280));
  menuAction(second, QString::fromUtf8("Video Editor Plugin\u2026"))->trigger();
  // Comparing pointers shows that the second request reused the window instead of creating an
  // equal one.
  EXPECT_EQ(app.installationWindow(), installation);
}

TEST_F(ImporterAppTest, ProgramExplainsItself) {
  const auto result = velm::testing::run({VELM_IMPORTER_PROGRAM, "--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("Usage: velm-walk-importer"), std::string::npos);
  const auto wrong = velm::testing::run({VELM_IMPORTER_PROGRAM, "--nope"});
  // Wrong usage is told apart by status 2 and a message on the error stream, while help goes to
  // standard output with status 0.
  EXPECT_EQ(wrong.status, 2);
  EXPECT_NE(wrong.err.find("Unknown option --nope."), std::string::npos);
}

}  // namespace
}  // namespace velm
