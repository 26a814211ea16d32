#pragma once
// What the "Video Editor Plugin" window and `velm-walk plugin-status` say
// about an inspection, in the Linux wording (linux_wording.h). Symbols are the
// SF Symbols names, which a window maps to its own icons.
//
// Toolkit-free.

#include <string>
#include <string_view>
#include <vector>
#include <optional>

#include "velm/installation/fxplug_installation.h"

namespace velm::installation {

enum class TextTone { normal, good, warning, secondary };

struct InstallationLine {
  std::string text;
  std::string_view systemImage;  // empty for none
  TextTone tone = TextTone::normal;
};

struct InstallationTexts {
  InstallationLine header;                // "Video editor plugin is installed" or "… needs repair"
  InstallationLine pluginLine;            // the plug-in component's state
  InstallationLine templateLine;          // the generator template's state
  std::optional<InstallationLine> hint;   // unless both components are ready
};

InstallationTexts installationTexts(const FxPlugInstallationInspection& inspection);

// The window's title and menu item ("Video Editor Plugin", "Video Editor Plugin…").
std::string installationWindowTitle();
std::string installationMenuItem();

// The registration message after a successful "Register or Repair Plugin".
std::string registrationSucceededMessage();

// The state names as the code spells them ("ready", "notInstalled", ...).
std::string_view stateName(FxPlugInstallationInspection::State::Case state);
std::string_view stateName(FxPlugInstallationInspection::MotionTemplateState state);

}  // namespace velm::installation
