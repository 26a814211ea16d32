/*
 * Judges an installation from what lies on disk and starts the wrapper program. inspect() fills in
 * the paths, sets the plug-in state, then checks the template, against the module's parameters
 * when the plug-in is ready. registerInstalledPlugin() inspects anew and hands the wrapper folder
 * to the launcher only for a ready plug-in. ProgramLauncher is one such launcher: it spawns the
 * program, blocks until it ends and turns the outcome into a success or an Error.
 */
#include "velm/installation/fxplug_installation.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern "C" {
#include <frei0r.h>
}

#include "module_info_p.h"
#include "velm/installation/bundle_layout.h"
#include "velm/installation/linux_wording.h"

extern char** environ;

namespace velm {

namespace fs = std::filesystem;
using installation::kExpectedPluginIdentifier;

std::string FxPlugInstallationError::message() const {
  switch (kind_) {
    case Case::notReady:
      return installation::linuxWording(
          "The Final Cut Pro plugin installation is incomplete. Run the Velm Walk installer again.");
  }
  return {};
}

FxPlugInstallationError::operator Error() const {
  // The code is the enumerator's position, so notReady gives 0 and reordering Case changes the
  // codes.
  return Error{message(), std::string(kFxPlugInstallationErrorDomain), static_cast<int>(kind_)};
}

FxPlugInstallationService FxPlugInstallationService::withDefaultFolders(
    std::shared_ptr<ApplicationLauncher> launcher) {
  return {installation::defaultApplicationsDirectory(), installation::kdenliveGeneratorsFolder(),
          std::move(launcher)};
}

FxPlugInstallationInspection FxPlugInstallationService::inspect() const {
  using State = FxPlugInstallationInspection::State;
  using TemplateState = FxPlugInstallationInspection::MotionTemplateState;
  FxPlugInstallationInspection inspection;
  inspection.wrapperURL = applicationsDirectory / installation::kWrapperFolderName;
  inspection.pluginURL = inspection.wrapperURL / installation::kPluginPath;
  inspection.motionTemplateURL = motionTemplatesDirectory / installation::kTemplateFileName;

  std::error_code error;
  std::optional<installation::ModuleInfo> module;
  // The checks go from the outside in and the first to fail sets the state, so the module is
  // loaded only once its folder and file are there. With `error` passed, a path that cannot be
  // examined gives false instead of throwing and counts as absent.
  if (!fs::is_directory(inspection.wrapperURL, error)) {
    inspection.state = State::notInstalled();
  } else if (!fs::is_regular_file(inspection.pluginURL, error)) {
    inspection.state = State::incomplete();
  } else if (module = installation::readModuleInfo(inspection.pluginURL); !module || !module->name) {
    inspection.state = State::invalidPluginIdentifier();
  } else if (*module->name != kExpectedPluginIdentifier || module->pluginType != F0R_PLUGIN_TYPE_SOURCE) {
    // Also taken by a module with the expected name but another type: a filter called
    // velm_route_overlay ends here, carrying that very name as its identifier.
    inspection.state = State::invalidPluginIdentifier(*module->name);
  } else {
    inspection.state = State::ready();
  }

  // The template must name every parameter of the module that is installed;
  // without a readable module only its form and its service are checked.
  if (!fs::is_regular_file(inspection.motionTemplateURL, error)) {
    inspection.motionTemplateState = TemplateState::notInstalled;
  } else {
    static const std::vector<std::string> kNone;
    const bool valid = installation::templateIsValid(
        inspection.motionTemplateURL, module && inspection.state == State::ready() ? module->parameterNames : kNone);
    inspection.motionTemplateState = valid ? TemplateState::ready : TemplateState::invalid;
  }
  return inspection;
}

void FxPlugInstallationService::registerInstalledPlugin(ApplicationLauncher::Completion completion) const {
  const FxPlugInstallationInspection inspection = inspect();
  if (inspection.state.kind() != FxPlugInstallationInspection::State::Case::ready) {
    completion(Unexpected(Error(FxPlugInstallationError::notReady())));
    return;
  }
  // Checked after readiness, so a plug-in that is not ready gives notReady even without a
  // launcher.
  if (!launcher) {
    completion(Unexpected(Error{"No way to start Velm Walk Route Overlay was given.", "ApplicationLauncher", 1}));
    return;
  }
  launcher->openApplication(inspection.wrapperURL, std::move(completion));
}

void ProgramLauncher::openApplication(const fs::path& applicationURL, Completion completion) {
  const fs::path program = installation::wrapperProgram(applicationURL);
  std::vector<std::string> arguments{program.string()};
  arguments.insert(arguments.end(), arguments_.begin(), arguments_.end());
  std::vector<char*> argv;
  // argv points into the strings of `arguments`, so that vector must be complete before this loop
  // and unchanged until the spawn. posix_spawn needs the null at the end.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t child = 0;
  const int started = ::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
  // posix_spawn returns the error number itself; errno is not consulted here.
  if (started != 0) {
    completion(Unexpected(
        Error{program.string() + " could not be started: " + std::strerror(started) + ".", "ApplicationLauncher", started}));
    return;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    // A signal that interrupts the wait is no failure: the loop waits again, so the child is still
    // collected.
    if (errno != EINTR) {
      completion(Unexpected(Error{program.string() + " could not be waited for: " + std::strerror(errno) + ".",
                                  "ApplicationLauncher", errno}));
      return;
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    completion({});
  } else if (WIFEXITED(status)) {
    completion(Unexpected(Error{program.string() + " exited with status " + std::to_string(WEXITSTATUS(status)) + ".",
                                "ApplicationLauncher", WEXITSTATUS(status)}));
  } else {
    // Uses the shells' convention for the code: signal 9 gives 137.
    completion(Unexpected(Error{program.string() + " ended with signal " + std::to_string(WTERMSIG(status)) + ".",
                                "ApplicationLauncher", 128 + WTERMSIG(status)}));
  }
}

}  // namespace velm
