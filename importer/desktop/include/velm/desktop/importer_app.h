#pragma once
// The importer's application shell, velm-walk-importer ("Velm Walk Mac
// Importer"): opens the walk store before any window, then the main window;
// File > New Window opens more, each with its own view model; the menu item
// "Video Editor Plugin…" opens the one installation window.

#include <QMainWindow>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velm/desktop/importer_view.h"
#include "velm/package/expected.h"

namespace velm {

inline constexpr const char* kImporterApplicationName = "Velm Walk Mac Importer";

// The command line of velm-walk-importer.
struct ImporterArguments {
  std::optional<std::filesystem::path> store;
  std::vector<std::filesystem::path> files;  // GPX files to open
  bool help = false;
  bool version = false;
};
// The arguments after the program name; an error text for a wrong command
// line.
Expected<ImporterArguments, std::string> parseImporterArguments(const std::vector<std::string>& arguments);
std::string importerHelp();

namespace desktop {
class MapTileLoader;
}

class VelmWalkMacImporterApp;

// One main window: the menus and a MacImporterView of its own.
class ImporterMainWindow : public QMainWindow {
  Q_OBJECT

 public:
  ImporterMainWindow(VelmWalkMacImporterApp& app, ImporterWindowServices services);
  MacImporterView* importerView() const { return view_; }

 private:
  MacImporterView* view_;
};

class VelmWalkMacImporterApp : public QObject {
  Q_OBJECT

 public:
  // Opens the tile source and the map snapshotter of the environment's map
  // settings; the store comes from `arguments.store` or the environment.
  explicit VelmWalkMacImporterApp(ImporterArguments arguments);
  ~VelmWalkMacImporterApp() override;

  // Opens the store (before any window); on failure returns the message to
  // show.
  Expected<void, std::string> openStore();

  ImporterMainWindow* newWindow();
  void showInstallationWindow();
  QWidget* installationWindow() const { return installationWindow_; }
  const std::vector<QPointer<ImporterMainWindow>>& windows() const { return windows_; }

  // The services a new window gets (the choosers stay the dialogs).
  ImporterWindowServices windowServices() const;

 private:
  ImporterArguments arguments_;
  DistanceFormat distanceFormat_;
  std::unique_ptr<ModelContainer> store_;
  struct Maps;
  std::unique_ptr<Maps> maps_;
  std::vector<QPointer<ImporterMainWindow>> windows_;
  QPointer<QWidget> installationWindow_;
};

// Opens the store, then the first window (loading the first file of the
// command line). When the store cannot be opened: writes the message to
// stderr, passes it to `showError` (a dialog) and returns the exit status;
// no window opens.
std::optional<int> startImporter(VelmWalkMacImporterApp& app, const ImporterArguments& arguments,
                                 const std::function<void(const std::string&)>& showError);

// main() of velm-walk-importer.
int runImporterApp(int argc, char** argv);

}  // namespace velm
