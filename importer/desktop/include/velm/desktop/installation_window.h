#pragma once
// The "Video Editor Plugin" window: whether the overlay generator and its
// editor template are installed, "Check Again", "Register or Repair Plugin"
// (starts the wrapper, which registers the plug-in) and "Close".

#include <QWidget>

#include <optional>
#include <string>

#include "velm/installation/fxplug_installation.h"

class QLabel;
class QPushButton;

namespace velm {

namespace desktop {
class SymbolLabel;
}

class FxPlugInstallationView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 540;
  static constexpr int kHeight = 280;

  // Inspects once when created.
  explicit FxPlugInstallationView(FxPlugInstallationService service, QWidget* parent = nullptr);

  const FxPlugInstallationInspection& inspection() const { return inspection_; }
  bool isRegistering() const { return isRegistering_; }
  const std::optional<std::string>& registrationMessage() const { return registrationMessage_; }

  void checkAgain();
  void registerPlugin();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void refresh();

  FxPlugInstallationService service_;
  FxPlugInstallationInspection inspection_;
  bool isRegistering_ = false;
  std::optional<std::string> registrationMessage_;

  desktop::SymbolLabel* header_;
  desktop::SymbolLabel* pluginLine_;
  desktop::SymbolLabel* templateLine_;
  QLabel* hint_;
  QLabel* message_;
  QPushButton* registerButton_;
};

namespace desktop {

// Starts the wrapper's program detached from this process; succeeds once it
// has started.
class DetachedLauncher final : public ApplicationLauncher {
 public:
  void openApplication(const std::filesystem::path& applicationURL, Completion completion) override;
};

}  // namespace desktop

}  // namespace velm
