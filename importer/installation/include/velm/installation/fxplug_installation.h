#pragma once
// Whether the overlay generator is installed where Kdenlive, Shotcut and the
// other frei0r hosts find it, and launching the wrapper app that registers it.
//
// On Linux the wrapper "Velm Walk Route Overlay" is the folder
// {applicationsDirectory}/route-overlay (see bundle_layout.h); the plug-in is
// the frei0r module inside it, identified by the name its f0r_get_plugin_info
// reports; the generator template is the Kdenlive generator description in
// Kdenlive's generators folder.
//
// Toolkit-free. Thread rule: inspect() may run on any thread; the launcher
// decides where registerInstalledPlugin's completion runs (the desktop app's
// launcher calls it on the main thread).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velm/package/expected.h"

namespace velm {

struct FxPlugInstallationInspection {
  // The state of the plug-in component.
  class State {
   public:
    enum class Case { invalidPluginIdentifier, notInstalled, incomplete, ready };

    // `identifier`: the name the module reports; absent when none could be read.
    static State invalidPluginIdentifier(std::optional<std::string> identifier = std::nullopt) {
      return State(Case::invalidPluginIdentifier, std::move(identifier));
    }
    static State notInstalled() { return State(Case::notInstalled); }
    static State incomplete() { return State(Case::incomplete); }
    static State ready() { return State(Case::ready); }

    Case kind() const { return kind_; }
    const std::optional<std::string>& identifier() const { return identifier_; }
    bool operator==(const State&) const = default;

   private:
    explicit State(Case kind, std::optional<std::string> identifier = std::nullopt)
        : kind_(kind), identifier_(std::move(identifier)) {}
    Case kind_;
    std::optional<std::string> identifier_;
  };

  enum class MotionTemplateState { notInstalled, invalid, ready };

  State state = State::notInstalled();
  MotionTemplateState motionTemplateState = MotionTemplateState::notInstalled;
  std::filesystem::path wrapperURL;         // applicationsDirectory / "route-overlay"
  std::filesystem::path pluginURL;          // wrapperURL / "plugins/velm_route_overlay.so"
  std::filesystem::path motionTemplateURL;  // motionTemplatesDirectory / "velm_route_overlay.xml"

  // Both components ready.
  bool isComplete() const {
    return state.kind() == State::Case::ready && motionTemplateState == MotionTemplateState::ready;
  }
  bool operator==(const FxPlugInstallationInspection&) const = default;
};

class FxPlugInstallationError {
 public:
  enum class Case { notReady };

  constexpr explicit FxPlugInstallationError(Case kind) : kind_(kind) {}
  static constexpr FxPlugInstallationError notReady() { return FxPlugInstallationError(Case::notReady); }

  Case kind() const { return kind_; }
  // The user-visible description, in the Linux wording.
  std::string message() const;
  operator Error() const;  // NOLINT: passes on as a plain error

  bool operator==(const FxPlugInstallationError&) const = default;

 private:
  Case kind_;
};

inline constexpr std::string_view kFxPlugInstallationErrorDomain = "FxPlugInstallationError";

// Starts an application: the platform service behind "Register or Repair
// Plugin". The desktop app starts the wrapper detached (QProcess::startDetached);
// the command line runs it without a window and waits (ProgramLauncher).
class ApplicationLauncher {
 public:
  // Called exactly once: success, or the launcher's error with its own text.
  using Completion = std::function<void(Expected<void>)>;

  virtual ~ApplicationLauncher() = default;
  // Starts the application in the wrapper folder `applicationURL`.
  virtual void openApplication(const std::filesystem::path& applicationURL, Completion completion) = 0;
};

// Runs the wrapper's program with `arguments` and waits for it, its output
// going to this process's streams. Fails when it cannot be started (the
// system's reason) or exits with a status other than 0. The completion runs
// before openApplication returns.
class ProgramLauncher final : public ApplicationLauncher {
 public:
  explicit ProgramLauncher(std::vector<std::string> arguments = {}) : arguments_(std::move(arguments)) {}
  void openApplication(const std::filesystem::path& applicationURL, Completion completion) override;

 private:
  std::vector<std::string> arguments_;
};

struct FxPlugInstallationService {
  // The folder holding the wrapper folder; by default {prefix}/lib/velm-walk
  // of the running program.
  std::filesystem::path applicationsDirectory;
  // The folder holding the generator template; by default Kdenlive's
  // generators folder $XDG_DATA_HOME/kdenlive/generators.
  std::filesystem::path motionTemplatesDirectory;
  // Starts the wrapper for registerInstalledPlugin; required there.
  std::shared_ptr<ApplicationLauncher> launcher;

  // The service over the default folders.
  static FxPlugInstallationService withDefaultFolders(std::shared_ptr<ApplicationLauncher> launcher = nullptr);

  // Reads the file system (and loads the module to read its identifier and
  // parameters); never fails: every problem is one of the states.
  FxPlugInstallationInspection inspect() const;

  // Inspects again; unless the plug-in is ready, fails with notReady (the
  // template does not matter here). Otherwise starts the wrapper through the
  // launcher and completes with its outcome. `completion` is called once.
  void registerInstalledPlugin(ApplicationLauncher::Completion completion) const;
};

}  // namespace velm
