// Starts a window and exits at its first paint: the importer's main window
// over a store ("importer STORE"), or an empty QMainWindow ("empty"). The
// benchmark times the whole run of this program.

#include <QApplication>
#include <QEvent>
#include <QMainWindow>

#include <cstdlib>
#include <iostream>
#include <string>

#include "velm/desktop/importer_app.h"

namespace {

// Ends the process at the first paint of the watched widget (or of any of its
// children, which paint first).
class FirstPaint final : public QObject {
 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      std::cout.flush();
      std::_Exit(0);
    }
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "Usage: velm-desktop-startup-probe importer STORE | empty\n";
    return 2;
  }
  const std::string mode = argv[1];
  QApplication application(argc, argv);
  FirstPaint watcher;
  if (mode == "empty") {
    QMainWindow window;
    window.resize(980, 680);
    window.installEventFilter(&watcher);
    window.show();
    return application.exec();
  }
  if (mode != "importer" || argc < 3) return 2;
  velm::ImporterArguments arguments;
  arguments.store = argv[2];
  velm::VelmWalkMacImporterApp app(arguments);
  if (auto failed = velm::startImporter(app, arguments, {})) return *failed;
  app.windows().front()->installEventFilter(&watcher);
  return application.exec();
}
