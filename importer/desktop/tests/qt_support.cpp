/*
 * Lets Qt widgets run inside a GoogleTest program without a running event loop. A global
 * environment creates the application before the first test and deletes it after the last. In
 * between, waitUntil processes events by hand, and grabbed and visibleTexts read the state a
 * widget has reached.
 */
#include "qt_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QLabel>
#include <QThread>

#include <gtest/gtest.h>

#include "velm/desktop/symbols.h"
#include "velm/testing/gpx.h"

namespace velm::desktop::testing {

namespace {

class QtEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    // Both variables are read while QApplication starts up, so they have to be set before it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QPA_FONTDIR", "/usr/share/fonts/truetype/dejavu");
    // QApplication keeps references to argc and argv, which therefore must live as long as it
    // does.
    static int argc = 1;
    static char name[] = "velm_desktop_tests";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    setDrawnIconsOnly(true);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  QApplication* app_ = nullptr;
};

// Registered during static initialisation, before the tests run; GoogleTest takes ownership and
// deletes the environment.
[[maybe_unused]] ::testing::Environment* const gQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    // The limit is checked after done() has failed, so a condition that already holds succeeds
    // even with a zero timeout.
    if (timer.elapsed() > timeout.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

QImage grabbed(QWidget& widget) {
  return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

bool isRed(QColor c) { return c.red() > 200 && c.green() < 110 && c.blue() < 110; }
bool isGreen(QColor c) { return c.green() > 150 && c.red() < 120 && c.blue() < 140; }

// Points one second apart last one second less than their count: 10 points give 9, and an empty
// package gives 0 instead of -1.
VelmRoutePackage packageWithPoints(int count, std::string title, double step) {
  VelmRoutePackage package;
  package.manifest.packageIdentifier = Uuid::random();
  package.manifest.title = std::move(title);
  for (int i = 0; i < count; ++i) {
    package.routePoints.push_back({velm::testing::at(i), 52.5 + i * step, 13.4, std::nullopt, 5, std::nullopt});
  }
  package.manifest.routePointCount = count;
  package.manifest.durationSeconds = count > 0 ? count - 1 : 0;
  package.manifest.routeStartedAt = velm::testing::at(0);
  package.manifest.routeEndedAt = velm::testing::at(count > 0 ? count - 1 : 0);
  return package;
}

QStringList visibleTexts(const QWidget& widget) {
  QStringList texts;
  for (const QWidget* child : widget.findChildren<QWidget*>()) {
    // Asks whether the child would show if the widget did, so the widget's own window need not be
    // visible.
    if (!child->isVisibleTo(&widget)) continue;
    if (const auto* label = qobject_cast<const QLabel*>(child); label && !label->text().isEmpty()) {
      texts << label->text();
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(child); button && !button->text().isEmpty()) {
      texts << button->text();
    }
  }
  return texts;
}

}  // namespace velm::desktop::testing
