// velm-route-overlay, the wrapper app "Velm Walk Route Overlay": launching it
// registers the overlay generator it carries with the video editors.

#include <QApplication>
#include <QDBusConnection>

#include <cstdio>
#include <string_view>

#include "velm/wrapper/overlay_window.h"
#include "velm/wrapper/registration.h"

#ifndef VELM_VERSION
// Used when the build defines no version; both --version and Qt's application version take it from
// here.
#define VELM_VERSION "unknown"
#endif

namespace {

constexpr std::string_view kHelp =
    R"(Usage: velm-route-overlay [--no-window]

Velm Walk Route Overlay carries the route overlay generator (a frei0r source
module, and the same overlay as a frei0r filter) and their Kdenlive and MLT
descriptions in its folder, lib/velm-walk/route-overlay of the install prefix.
Launching it registers them for the user, so that Kdenlive, Shotcut and every
other frei0r host find them without a setting: it links both modules into
~/.frei0r-1/lib, the Kdenlive generator into $XDG_DATA_HOME/kdenlive/generators
and the Kdenlive effect into $XDG_DATA_HOME/kdenlive/effects ($XDG_DATA_HOME is
~/.local/share by default). A file of the same name that Velm Walk did not make
is left as it is and reported; a link of an older or moved install is replaced.

It then shows a small window saying so. The window closes with Close or
Escape, and the app quits with it, or when Velm Walk Mac Importer
(velm-walk-importer) quits.

Options:
  --no-window   Register, print what was done on standard output and exit.
  -h, --help    Show this help and exit.
  --version     Show the version and exit.

Exit status: 0 when the window was closed or the importer quit (with
--no-window: when the generator is registered), 1 when registering failed
with --no-window, 2 when the command line cannot be understood.
)";

int usage(std::string_view argument) {
  std::fprintf(stderr,
               "velm-route-overlay: unknown argument '%.*s'.\nTry 'velm-route-overlay --help' for more "
               "information.\n",
               static_cast<int>(argument.size()), argument.data());
  return 2;
}

}  // namespace

// Reads the arguments by hand before any Qt object exists, so --help, --version and --no-window
// work without a display. Registration happens in both modes before a window is made; the window
// only shows the finished report.
int main(int argc, char** argv) {
  bool window = true;
  // Arguments act from left to right: "--no-window --help" prints the help and registers nothing,
  // while "--bogus --help" stops at the first one with status 2.
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "-h" || argument == "--help") {
      std::fwrite(kHelp.data(), 1, kHelp.size(), stdout);
      return 0;
    }
    if (argument == "--version") {
      std::printf("velm-route-overlay %s\n", VELM_VERSION);
      return 0;
    }
    if (argument == "--no-window") {
      window = false;
      continue;
    }
    // Qt's own options (-platform NAME, -display NAME, ...) are left to Qt.
    if (argument.starts_with("--")) return usage(argument);
  }

  // Runs at each launch, so opening the app again after a move renews its links. A failed link
  // does not end the program but stands in the report.
  const velm::wrapper::RegistrationReport report =
      velm::wrapper::registerPlugin(velm::wrapper::RegistrationFolders::forUser(velm::wrapper::runningWrapperFolder()));
  if (!window) {
    for (const auto& item : report.items) {
      // Splitting the streams lets a script tell the links in place from the problems; a single
      // problem is enough for exit status 1.
      std::fprintf(item.registered() ? stdout : stderr, "%s\n", item.description().c_str());
    }
    return report.succeeded() ? 0 : 1;
  }

  // Needs a display, so it is created only after the --no-window path has returned. It must also
  // outlive the delegate and the view, which are declared after it and so destroyed first.
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("velm-route-overlay"));
  QApplication::setApplicationDisplayName(QStringLiteral("Velm Walk Route Overlay"));
  QApplication::setApplicationVersion(QStringLiteral(VELM_VERSION));
  QGuiApplication::setDesktopFileName(QStringLiteral("velm-route-overlay"));
  QApplication::setQuitOnLastWindowClosed(velm::OverlayApplicationDelegate::applicationShouldTerminateAfterLastWindowClosed());

  velm::OverlayApplicationDelegate delegate;
  // The watch is set up before the window appears, but its signals are delivered only once exec
  // runs the event loop.
  delegate.applicationDidFinishLaunching(QDBusConnection::sessionBus());
  velm::ContentView view(report);
  view.show();
  // Both ways out, the closed window and the importer's end, go through quit(), which makes exec
  // return 0.
  return QApplication::exec();
}
