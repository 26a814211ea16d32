/*
 * Starts the walk importer: reads the command line, opens the walk store, and creates and tracks
 * the windows. runImporterApp parses the arguments before Qt starts, builds the app object, lets
 * startImporter open the store and show the first window, then runs the event loop. The app object
 * owns the store and the tile loader, and windows borrow both through windowServices. So the store
 * must be open before a window is made, and the windows must go before the services they use.
 */
#include "velm/desktop/importer_app.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QVBoxLayout>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "velm/desktop/installation_window.h"
#include "velm/desktop/map_tile_loader.h"
#include "velm/desktop/widgets.h"
#include "velm/installation/bundle_layout.h"
#include "velm/installation/installation_texts.h"
#include "velm/desktop/symbols.h"
#include "velm/maps/map_background_preparer.h"
#include "velm/maps/tile_map_snapshotter.h"

namespace velm {

// Goes to standard output for --help and to standard error after a command line that cannot be
// parsed.
std::string importerHelp() {
  return "Usage: velm-walk-importer [--store PATH] [FILE.gpx]\n"
         "\n"
         "The Velm Walk Mac Importer: turns a synced walk recording or a GPX file into a\n"
         ".velmroute package for the video editor plugin.\n"
         "\n"
         "  FILE.gpx        a GPX file to open in the first window\n"
         "  --store PATH    the walk store to read (default: VELM_WALK_STORE, else\n"
         "                  $XDG_DATA_HOME/velm-walk/walk-store.sqlite)\n"
         "  -h, --help      show this help\n"
         "  --version       show the version\n"
         "\n"
         "Map tiles come from VELM_MAP_TILES (a URL template with {z}, {x}, {y} or an\n"
         ".mbtiles file), by default the public OpenStreetMap tile server;\n"
         "VELM_MAP_TILES_DARK and VELM_MAP_ATTRIBUTION as for velm-walk.\n"
         "\n"
         "Exit status: 0 when the last window was closed, 1 when the walk store cannot\n"
         "be opened, 2 when the command line cannot be understood.\n";
}

// Reads the arguments from left to right and stops at the first error. A repeated --store keeps
// the last path, and anything not starting with a dash, or a lone dash, counts as a file.
Expected<ImporterArguments, std::string> parseImporterArguments(const std::vector<std::string>& arguments) {
  ImporterArguments parsed;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "-h" || argument == "--help") {
      parsed.help = true;
    } else if (argument == "--version") {
      parsed.version = true;
    } else if (argument == "--store" || argument.starts_with("--store=")) {
      std::string value;
      if (argument == "--store") {
        if (i + 1 >= arguments.size()) return Unexpected(std::string("--store needs a path."));
        // The next argument is taken as the path whatever it looks like, and the increment keeps
        // the loop from reading it again as a file.
        value = arguments[++i];
      } else {
        // The prefix "--store=" is 8 characters long, so "--store=/tmp/w.sqlite" gives
        // "/tmp/w.sqlite" and a bare "--store=" gives an empty value, refused below.
        value = argument.substr(8);
      }
      if (value.empty()) return Unexpected(std::string("--store needs a path."));
      parsed.store = value;
    } else if (argument.starts_with("-") && argument != "-") {
      return Unexpected("Unknown option " + argument + ".");
    } else {
      parsed.files.emplace_back(argument);
    }
  }
  return parsed;
}

// ---------------------------------------------------------------------------

ImporterMainWindow::ImporterMainWindow(VelmWalkMacImporterApp& app, ImporterWindowServices services) {
  // Closing deletes the window, which turns the app's QPointer to it null.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString::fromUtf8(kImporterApplicationName));
  view_ = new MacImporterView(std::move(services), this);
  setCentralWidget(view_);
  // The window takes the content's size and cannot be resized.
  layout()->setSizeConstraint(QLayout::SetFixedSize);

  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  QAction* newWindow = file->addAction(QStringLiteral("New Window"), &app, [&app] { app.newWindow()->show(); });
  newWindow->setShortcut(QKeySequence::New);
  QAction* close = file->addAction(QStringLiteral("Close Window"), this, &QWidget::close);
  close->setShortcut(QKeySequence::Close);
  file->addSeparator();
  // Closes the windows one by one instead of ending the event loop directly; Qt ends it by default
  // once the last window has closed.
  QAction* quit = file->addAction(QStringLiteral("Quit"), qApp, &QApplication::closeAllWindows);
  quit->setShortcut(QKeySequence::Quit);

  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  help->addAction(QStringLiteral("About Velm Walk Mac Importer"), this, [this] {
    QMessageBox::about(this, QString::fromUtf8(kImporterApplicationName),
                       QStringLiteral("Velm Walk Mac Importer %1\nCreate route packages from synced walks or Velm "
                                      "Walk GPX exports.")
                           .arg(QApplication::applicationVersion()));
  });
  help->addSeparator();
  help->addAction(desktop::qs(installation::installationMenuItem()), &app, [&app] { app.showInstallationWindow(); });
}

// ---------------------------------------------------------------------------

struct VelmWalkMacImporterApp::Maps {
  // Null exactly when error is set: the app's constructor fills one of the two.
  std::shared_ptr<maps::TileMapSnapshotter> snapshotter;
  std::optional<Error> error;
  // Exists in both cases, but without a tile source after an error.
  std::unique_ptr<desktop::MapTileLoader> tiles;
};

VelmWalkMacImporterApp::VelmWalkMacImporterApp(ImporterArguments arguments)
    : arguments_(std::move(arguments)), maps_(std::make_unique<Maps>()) {
  // The user's locale, as QApplication set it up from the environment.
  const char* numeric = std::setlocale(LC_NUMERIC, nullptr);
  // A null locale argument only asks for the current name and changes nothing.
  const char* measurement = std::setlocale(LC_MEASUREMENT, nullptr);
  distanceFormat_ = distanceFormatForLocales(numeric ? numeric : "C", measurement ? measurement : "C");
  auto snapshotter = maps::makeTileMapSnapshotter(maps::mapTileSettingsFromVariables([](const char* name) { return std::getenv(name); }));
  if (snapshotter) {
    maps_->snapshotter = *snapshotter;
    maps_->tiles = std::make_unique<desktop::MapTileLoader>(maps_->snapshotter->options().light);
  } else {
    maps_->error = snapshotter.error();
    maps_->tiles = std::make_unique<desktop::MapTileLoader>(nullptr);
  }
}

VelmWalkMacImporterApp::~VelmWalkMacImporterApp() {
  // Windows first: their map preparations and tile requests end before the
  // services they use.
  for (auto& window : windows_) delete window.data();
  // Null, and so a no-op, when the window was never opened or has already closed.
  delete installationWindow_.data();
}

Expected<void, std::string> VelmWalkMacImporterApp::openStore() {
  auto environment = [](const char* name) -> std::optional<std::string> {
    // An unset variable and an empty one give the same result, so an empty VELM_WALK_STORE does
    // not count as a setting.
    const QByteArray value = qgetenv(name);
    if (value.isEmpty()) return std::nullopt;
    return value.toStdString();
  };
  const std::optional<std::string> setting =
      arguments_.store ? std::optional<std::string>(arguments_.store->string()) : environment("VELM_WALK_STORE");
  const std::optional<std::string> dataHome = environment("XDG_DATA_HOME");
  const std::optional<std::string> home = environment("HOME");
  const auto location = walkStoreLocation(setting, dataHome, home);
  if (!location) return Unexpected(std::string("No walk store was named: give --store PATH or set VELM_WALK_STORE or HOME."));
  auto container = makeModelContainer(*location);
  if (!container) return Unexpected(container.error().message);
  // Set only on success; until then windowServices hands out a null store.
  store_ = std::make_unique<ModelContainer>(std::move(*container));
  return {};
}

ImporterWindowServices VelmWalkMacImporterApp::windowServices() const {
  ImporterWindowServices services;
  services.tiles = maps_->tiles.get();
  services.store = store_.get();
  services.distanceFormat = distanceFormat_;
  // The factory holds its own copies of the snapshotter pointer and the error, so it does not
  // reach back into the app. The error can be dereferenced because it is set whenever the
  // snapshotter is null.
  services.makeMapPreparer = [snapshotter = maps_->snapshotter,
                              error = maps_->error](std::stop_token stop) -> std::shared_ptr<MapBackgroundPreparing> {
    if (!snapshotter) return std::make_shared<UnavailableMapBackgroundPreparer>(*error);
    MapBackgroundPreparer::Options options;
    options.stop = stop;
    return std::make_shared<MapBackgroundPreparer>(snapshotter, std::move(options));
  };
  return services;
}

// Returns a window that is not shown yet, so that a caller can first load a file into it. Closed
// windows leave null pointers in windows_, which are swept out here.
ImporterMainWindow* VelmWalkMacImporterApp::newWindow() {
  auto* window = new ImporterMainWindow(*this, windowServices());
  std::erase_if(windows_, [](const QPointer<ImporterMainWindow>& w) { return w.isNull(); });
  windows_.emplace_back(window);
  return window;
}

// Keeps at most one installation window: an open one is raised, and a closed one has deleted
// itself and nulled the pointer, so a new one is built.
void VelmWalkMacImporterApp::showInstallationWindow() {
  if (!installationWindow_) {
    auto* window = new FxPlugInstallationView(
        FxPlugInstallationService::withDefaultFolders(std::make_shared<desktop::DetachedLauncher>()));
    window->setWindowFlag(Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(desktop::qs(installation::installationWindowTitle()));
    installationWindow_ = window;
  }
  installationWindow_->show();
  installationWindow_->raise();
  installationWindow_->activateWindow();
}

// ---------------------------------------------------------------------------

std::optional<int> startImporter(VelmWalkMacImporterApp& app, const ImporterArguments& arguments,
                                 const std::function<void(const std::string&)>& showError) {
  // Nothing else is started without a store: the error goes to standard error and to showError if
  // given, and 1 becomes the exit status.
  if (auto opened = app.openStore(); !opened) {
    std::cerr << opened.error() << "\n";
    if (showError) showError(opened.error());
    return 1;
  }
  // The wrapper app quits when this name goes away.
  QDBusConnection::sessionBus().registerService(QString::fromLatin1(
      installation::kImporterIdentifier.data(), static_cast<qsizetype>(installation::kImporterIdentifier.size())));

  ImporterMainWindow* first = app.newWindow();
  if (!arguments.files.empty()) first->importerView()->importGPX(arguments.files.front());
  first->show();
  // No value means the start went well and the event loop should run.
  return std::nullopt;
}

int runImporterApp(int argc, char** argv) {
  // Help, version and parse errors are settled before QApplication exists, so they work without a
  // display.
  std::vector<std::string> arguments(argv + 1, argv + argc);
  auto parsed = parseImporterArguments(arguments);
  if (!parsed) {
    std::cerr << "velm-walk-importer: " << parsed.error() << "\n" << importerHelp();
    return 2;
  }
  if (parsed->help) {
    std::cout << importerHelp();
    return 0;
  }
  if (parsed->version) {
    std::cout << "velm-walk-importer " VELM_VERSION "\n";
    return 0;
  }

  QApplication application(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(kImporterApplicationName));
  QApplication::setApplicationDisplayName(QString::fromUtf8(kImporterApplicationName));
  QApplication::setDesktopFileName(QStringLiteral("velm-walk-importer"));
  QApplication::setApplicationVersion(QStringLiteral(VELM_VERSION));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("velm-walk-importer")));

  // Declared after the QApplication and so destroyed before it, taking its windows along while
  // Qt's GUI still exists.
  VelmWalkMacImporterApp app(*parsed);
  if (auto failed = startImporter(app, *parsed, [](const std::string& message) {
        QMessageBox::critical(nullptr, QString::fromUtf8(kImporterApplicationName), QString::fromStdString(message));
      })) {
    return *failed;
  }
  return application.exec();
}

}  // namespace velm
