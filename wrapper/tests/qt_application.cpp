/*
 * Holds the QApplication in a function-local static, along with its argc and argv, which must stay
 * valid as long as it lives.
 */
#include "qt_application.h"

#include <QApplication>

namespace velm::wrapper::testing {

QApplication& application() {
  static int argc = 1;
  static char name[] = "velm_wrapper_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* instance = [] {
    // Must happen before the constructor, which reads the variable; a platform already chosen in
    // the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *instance;
}

}  // namespace velm::wrapper::testing
