/*
 * Checks the window that shows the result of a registration: its texts, the ways of closing it and
 * the check mark it draws. The tests build a ContentView from a hand-made report, so no
 * registration has to run first. Text tests read the labels, the quit test runs the event loop
 * through runUntilQuit, and the drawing test counts pixels in a grabbed image. Every test calls
 * wrapper::testing::application() first, because widgets need a QApplication.
 */
#include "velm/wrapper/overlay_window.h"

#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTest>

#include "qt_application.h"
#include "velm/testing/temp_folder.h"

namespace velm {
namespace {

using wrapper::RegistrationItem;
using wrapper::RegistrationReport;

// One item is newly linked and the other was linked before, so the success texts are tested with
// both kinds of good outcome in one report.
RegistrationReport registered() {
  return {{{"/home/u/.frei0r-1/lib/velm_route_overlay.so", "/p/plugins/velm_route_overlay.so",
            RegistrationItem::Outcome::linked},
           {"/home/u/.local/share/kdenlive/generators/velm_route_overlay.xml", "/p/kdenlive/velm_route_overlay.xml",
            RegistrationItem::Outcome::alreadyLinked}}};
}

QStringList labelTexts(const QWidget& view) {
  QStringList texts;
  for (const QLabel* label : view.findChildren<QLabel*>()) {
    // Labels without text are skipped, so the list can be compared with the exact texts expected.
    // Tests also index into it, which makes the order of findChildren matter.
    if (!label->text().isEmpty()) texts << label->text();
  }
  return texts;
}

// The window as drawn; kept in $VELM_SCREENSHOT_DIR/NAME.png when that is set.
QImage screenshot(ContentView& view, const QString& name) {
  // The callers never show the view, so nothing else has given it its preferred size before the
  // grab.
  view.resize(view.sizeHint());
  QImage image = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
  if (const QByteArray folder = qgetenv("VELM_SCREENSHOT_DIR"); !folder.isEmpty()) {
    image.save(QString::fromUtf8(folder) + "/" + name + ".png");
  }
  return image;
}

// Shows the window, does `action` to it once it is active, and runs the
// application until it quits: 0 when it quit by itself, 99 when it still ran
// after five seconds.
int runUntilQuit(const std::function<void(ContentView&)>& action) {
  // The exit code 0 depends on this setting: closing the only window ends exec() just when
  // quitting on the last closed window is on.
  QApplication::setQuitOnLastWindowClosed(
      OverlayApplicationDelegate::applicationShouldTerminateAfterLastWindowClosed());
  ContentView view(registered());
  view.show();
  // The zero timer fires once exec() below is running. A quit requested before that would be lost,
  // and the loop would then run until the guard ends it. Capturing by reference is fine because
  // this frame lives until exec() returns.
  QTimer::singleShot(0, &view, [&] {
    view.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&view));
    action(view);
  });
  QTimer guard;
  guard.setSingleShot(true);
  // Ends a loop that the action failed to end, so a broken close shows up as 99 instead of a
  // hanging test.
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  guard.start(5000);
  return QApplication::exec();
}

TEST(OverlayWindow, SaysTheGeneratorIsInstalled) {
  wrapper::testing::application();
  ContentView view(registered());
  EXPECT_EQ(view.windowTitle(), "Velm Walk Route Overlay");
  EXPECT_EQ(view.objectName(), "registration");
  EXPECT_GE(view.minimumWidth(), 420);
  EXPECT_EQ(labelTexts(view), (QStringList{"Velm Walk Route Overlay", "frei0r generator installed",
                                           "Open Kdenlive or Shotcut to use the Velm Walk generator."}));
  const auto buttons = view.findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 1);
  EXPECT_EQ(buttons[0]->text(), "Close");
}

TEST(OverlayWindow, SaysWhatStoodInTheWay) {
  wrapper::testing::application();
  RegistrationReport report = registered();
  // One blocked item is enough to change the status line, although the second item is still
  // alreadyLinked.
  report.items[0].outcome = RegistrationItem::Outcome::blocked;
  ContentView view(report);
  const QStringList texts = labelTexts(view);
  ASSERT_EQ(texts.size(), 3);
  EXPECT_EQ(texts[1], "frei0r generator could not be registered");
  // The last label carries the description of the blocked item in place of the hint about Kdenlive
  // and Shotcut.
  EXPECT_EQ(texts[2], QString::fromStdString(report.items[0].description()));
  EXPECT_FALSE(screenshot(view, "velm-route-overlay-blocked").isNull());
}

TEST(OverlayWindow, EscapeCloseAndTheCloseControlQuit) {
  wrapper::testing::application();
  // Each run builds a fresh window and a fresh event loop, so the three ways of closing don't
  // influence one another.
  EXPECT_EQ(runUntilQuit([](ContentView& view) { QTest::keyClick(&view, Qt::Key_Escape); }), 0);
  EXPECT_EQ(runUntilQuit([](ContentView& view) {
              QTest::mouseClick(view.findChild<QPushButton*>(), Qt::LeftButton);
            }),
            0);
  EXPECT_EQ(runUntilQuit([](ContentView& view) { view.close(); }), 0);
}

// What a person sees: the green check mark beside the status line, the title
// symbol and text above it.
TEST(OverlayWindow, DrawsTheCheckMarkInGreen) {
  wrapper::testing::application();
  ContentView view(registered());
  const QImage image = screenshot(view, "velm-route-overlay");
  int green = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Wide bounds let antialiased edge pixels count too: (60, 190, 90) passes, while white fails
      // on red and a dark text pixel fails on green.
      if (c.green() > 150 && c.red() < 120 && c.blue() < 140) ++green;
    }
  }
  EXPECT_GT(green, 40);
  EXPECT_GE(image.width(), 420);
}

}  // namespace
}  // namespace velm
