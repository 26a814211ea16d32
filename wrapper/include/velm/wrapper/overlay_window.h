#pragma once
// The wrapper's window and application delegate (Qt Widgets and Qt DBus).
// Main thread only.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QWidget>

#include "velm/wrapper/registration.h"

class QDBusServiceWatcher;

namespace velm {

// The window "Velm Walk Route Overlay" (object name "registration"): that the
// generator is installed, or what stood in the way of registering it, and
// Close, which Escape also presses. Closing it, the last window, quits.
class ContentView final : public QWidget {
  Q_OBJECT

 public:
  explicit ContentView(const wrapper::RegistrationReport& report, QWidget* parent = nullptr);
};

// Quits the application when the importer's session bus name loses its
// owner, and no other name. Without a session bus it watches nothing.
class OverlayApplicationDelegate final : public QObject {
  Q_OBJECT

 public:
  explicit OverlayApplicationDelegate(QObject* parent = nullptr);

  // Starts watching the importer's name on `bus`, then takes the wrapper's
  // own name there (so others can tell that it runs and watches).
  void applicationDidFinishLaunching(QDBusConnection bus);
  // Closing the window quits the application.
  static bool applicationShouldTerminateAfterLastWindowClosed() { return true; }

 public slots:
  // `name` lost its owner: quits when it is the importer's.
  void applicationTerminated(const QString& name);

 private:
  QDBusServiceWatcher* watcher_ = nullptr;
};

}  // namespace velm
