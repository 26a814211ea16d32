/*
 * Turns an inspection into the lines shown to the user and gives the states their plain names.
 * installationTexts() takes the header and hint from isComplete(), which needs both components,
 * and each component line from that component's state alone, so a line can report success under a
 * header that asks for repair. Display texts go through linuxWording() as they are built; the
 * stateName() results do not.
 */
#include "velm/installation/installation_texts.h"

#include "velm/installation/linux_wording.h"

namespace velm::installation {

namespace {

using State = FxPlugInstallationInspection::State;
using TemplateState = FxPlugInstallationInspection::MotionTemplateState;

// The lines made here keep the normal tone. systemImage is only a view, so it must point at text
// that outlives the line, as a literal does.
InstallationLine pluginLine(State::Case state) {
  switch (state) {
    case State::Case::notInstalled:
      return {linuxWording("FxPlug component is not installed"), "xmark.circle"};
    case State::Case::incomplete:
      return {linuxWording("FxPlug component is incomplete"), "exclamationmark.triangle"};
    case State::Case::ready:
      return {linuxWording("Signed FxPlug component installed"), "checkmark.circle"};
    case State::Case::invalidPluginIdentifier:
      return {linuxWording("FxPlug component has an unexpected identifier"), "exclamationmark.triangle"};
  }
  // Reached only by a value outside the enumerators. Without a default case, compilers can warn
  // when a new state is not handled above.
  return {};
}

InstallationLine templateLine(TemplateState state) {
  switch (state) {
    case TemplateState::notInstalled:
      return {linuxWording("Final Cut Pro generator template is not installed"), "xmark.circle"};
    case TemplateState::invalid:
      return {linuxWording("Final Cut Pro generator template needs repair"), "exclamationmark.triangle"};
    case TemplateState::ready:
      return {linuxWording("Final Cut Pro generator template installed"), "checkmark.circle"};
  }
  return {};
}

}  // namespace

InstallationTexts installationTexts(const FxPlugInstallationInspection& inspection) {
  InstallationTexts texts;
  if (inspection.isComplete()) {
    texts.header = {linuxWording("Final Cut Pro plugin is installed"), "checkmark.circle.fill", TextTone::good};
  } else {
    texts.header = {linuxWording("Final Cut Pro plugin needs repair"), "exclamationmark.triangle.fill",
                    TextTone::warning};
    // The hint has no icon. "Final Cut Pro and Motion" is replaced as one phrase, so the sentence
    // ends in "reopen Kdenlive or Shotcut."
    texts.hint = InstallationLine{
        linuxWording("Run the Velm Walk Mac Tools installer again to repair only the Velm Walk-owned "
                     "components, then reopen Final Cut Pro and Motion."),
        {},
        TextTone::secondary};
  }
  texts.pluginLine = pluginLine(inspection.state.kind());
  texts.templateLine = templateLine(inspection.motionTemplateState);
  return texts;
}

std::string installationWindowTitle() { return linuxWording("Final Cut Pro Plugin"); }
// The ellipsis is no ASCII letter or digit, so the phrase still counts as a whole word before it.
std::string installationMenuItem() { return linuxWording("Final Cut Pro Plugin…"); }

std::string registrationSucceededMessage() {
  return linuxWording(
      "The plugin wrapper launched. Quit and reopen Final Cut Pro or Motion before checking for the generator.");
}

// The names are literals, so the returned view stays valid after the call.
std::string_view stateName(State::Case state) {
  switch (state) {
    case State::Case::invalidPluginIdentifier:
      return "invalidPluginIdentifier";
    case State::Case::notInstalled:
      return "notInstalled";
    case State::Case::incomplete:
      return "incomplete";
    case State::Case::ready:
      return "ready";
  }
  return {};
}

std::string_view stateName(TemplateState state) {
  switch (state) {
    case TemplateState::notInstalled:
      return "notInstalled";
    case TemplateState::invalid:
      return "invalid";
    case TemplateState::ready:
      return "ready";
  }
  return {};
}

}  // namespace velm::installation
