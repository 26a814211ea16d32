#pragma once
// A host that keeps an instance's parameters in memory: the base of the
// command-line and frei0r bindings and of the tests. It offers parameter
// creation, retrieval and setting, clip timing and parameter actions (each
// can be left out), and a remote-window service when one is installed.
// Parameters are not animated: a value holds at every time.
//
// Thread safety: reads (the retrieval and timing services, and the host-side
// getters) may run on any number of threads at once; writes take an
// exclusive lock, so a binding may set values while frames are read, though
// a frame then sees either the old or the new value of each parameter.
//
// Tests observe and disturb the host through the protected hooks below
// (tests/test_memory_host.h); the bindings use it as it is.

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velm/fxplug/host.h"
#include "velm/fxplug/parameters.h"
#include "velm/package/thread_annotations.h"

namespace velm::fxplug {

class MemoryHost : public APIManager {
 public:
  struct Services {
    bool creation = true;
    bool retrieval = true;
    bool setting = true;
    bool timing = true;
    bool customParameterAction = true;
  };

  struct StoredParameter {
    std::string name;
    ParameterKind kind = ParameterKind::text;
    int flags = 0;
    std::variant<std::string, bool, int, double> value;
    double minimum = 0;  // float sliders: values are clamped into the range
    double maximum = 0;
    std::vector<std::string> entries;  // popups
    PushButtonAction action;
  };

  explicit MemoryHost(Services services);
  MemoryHost() : MemoryHost(Services{}) {}
  ~MemoryHost() override;

  HostAPI* apiForProtocol(Protocol protocol) override;

  // Windows for the chooser: offered only once installed (not owned).
  void setRemoteWindowServices(RemoteWindowAPI* windows, RemoteWindowClosingAPI* closing);

  // Host side: what the plug-in created, in creation order.
  std::vector<ParameterID> creationOrder() const;
  std::optional<StoredParameter> parameter(ParameterID id) const;

  // Host side: the user's edits. Each fails (false) for an unknown parameter
  // or one of another kind. Popup values are stored as given, even outside
  // the menu (as a damaged project would).
  [[nodiscard]] bool setText(ParameterID id, std::string value);
  [[nodiscard]] bool setToggle(ParameterID id, bool on);
  [[nodiscard]] bool setPopup(ParameterID id, int index);
  [[nodiscard]] bool setFloat(ParameterID id, double value);
  // Presses a push button (runs its action on the calling thread).
  [[nodiscard]] bool press(ParameterID id);

  std::optional<std::string> text(ParameterID id) const;
  std::optional<bool> toggle(ParameterID id) const;
  std::optional<int> popup(ParameterID id) const;
  std::optional<double> floatValue(ParameterID id) const;
  std::optional<int> flags(ParameterID id) const;

  // The clip: start and duration in seconds; a duration that is not finite
  // or not > 0 stands for none.
  void setClip(double startSeconds, double durationSeconds);

 protected:
  // Hooks for test hosts. They run on the thread of the call they observe,
  // with the host's lock held (shared for reads, exclusive otherwise), so
  // they must not call back into the host.
  //
  // Whether a read of `id` through the retrieval service succeeds.
  virtual bool readSucceeds(ParameterID) const VELM_REQUIRES_SHARED(lock_) { return true; }
  // The plug-in stored a value through the setting service (the value as
  // text; "flags N" for flags).
  virtual void stored(ParameterID, const std::string&) VELM_REQUIRES(lock_) {}
  // A parameter action started or ended.
  virtual void actionStarted() VELM_REQUIRES(lock_) {}
  virtual void actionEnded() VELM_REQUIRES(lock_) {}

 private:
  class Creation;
  class Retrieval;
  class Setting;
  class Timing;
  class Actions;

  template <class T>
  std::optional<T> read(ParameterID id, ParameterKind kind) const VELM_EXCLUDES(lock_);
  template <class T>
  bool write(ParameterID id, ParameterKind kind, T value, bool logged) VELM_EXCLUDES(lock_);
  void add(ParameterID id, StoredParameter parameter) VELM_EXCLUDES(lock_);

  Services services_;
  std::unique_ptr<Creation> creation_;
  std::unique_ptr<Retrieval> retrieval_;
  std::unique_ptr<Setting> setting_;
  std::unique_ptr<Timing> timing_;
  std::unique_ptr<Actions> actions_;
  RemoteWindowAPI* windows_ = nullptr;
  RemoteWindowClosingAPI* closing_ = nullptr;

  mutable SharedMutex lock_;
  std::vector<ParameterID> order_ VELM_GUARDED_BY(lock_);
  std::map<ParameterID, StoredParameter> parameters_ VELM_GUARDED_BY(lock_);
  double clipStart_ VELM_GUARDED_BY(lock_) = 0;
  double clipDuration_ VELM_GUARDED_BY(lock_) = 0;
};

}  // namespace velm::fxplug
