/*
 * Backs a plug-in's parameter, timing and action services with one guarded in-memory table. The
 * plug-in asks apiForProtocol for a service and gets a small adapter that holds a reference to the
 * host and works on its state under the host's lock. Creation fills the table through add,
 * retrieval goes through read, and value setting shares write with the host-side setters, the
 * logged flag telling the two apart. Lookups depend on the kind given at creation and on a value
 * type that matches it.
 */
#include "velm/memory/memory_host.h"

#include <algorithm>
#include <cmath>

namespace velm::fxplug {

// Each kind must store the variant type that the retrieval service later asks for: text a
// std::string, toggle a bool, popup an int, float slider a double. With another type stored, read
// would return nothing.
class MemoryHost::Creation final : public ParameterCreationAPI {
 public:
  explicit Creation(MemoryHost& host) : host_(host) {}

  bool addStringParameter(std::string_view name, ParameterID id, std::string_view defaultValue,
                          int flags) override {
    return add(name, id, ParameterKind::text, flags,
               [&](StoredParameter& p) { p.value = std::string(defaultValue); });
  }
  bool addPushButton(std::string_view name, ParameterID id, PushButtonAction action,
                     int flags) override {
    // The value keeps its default, an empty string, and no typed read or write here accepts the
    // pushButton kind.
    return add(name, id, ParameterKind::pushButton, flags,
               [&](StoredParameter& p) { p.action = std::move(action); });
  }
  bool addPopupMenu(std::string_view name, ParameterID id, int defaultValue,
                    std::span<const std::string_view> entries, int flags) override {
    return add(name, id, ParameterKind::popup, flags, [&](StoredParameter& p) {
      p.value = defaultValue;
      // The entries are copied into owned strings, so the caller's views need not outlive this
      // call.
      for (auto entry : entries) p.entries.emplace_back(entry);
    });
  }
  bool addFloatSlider(std::string_view name, ParameterID id, double defaultValue,
                      double parameterMin, double parameterMax, double, double, double,
                      int flags) override {
    // The three unnamed arguments are ignored. The limits kept here feed std::clamp in write,
    // which requires that the minimum is not above the maximum.
    return add(name, id, ParameterKind::floatSlider, flags, [&](StoredParameter& p) {
      p.value = defaultValue;
      p.minimum = parameterMin;
      p.maximum = parameterMax;
    });
  }
  bool addToggleButton(std::string_view name, ParameterID id, bool defaultValue,
                       int flags) override {
    return add(name, id, ParameterKind::toggle, flags,
               [&](StoredParameter& p) { p.value = defaultValue; });
  }

 private:
  // Stores a parameter of `kind`; `fill` sets what that kind adds.
  template <class Fill>
  bool add(std::string_view name, ParameterID id, ParameterKind kind, int flags, Fill fill) {
    // The parameter is built completely before host_.add takes the lock, so readers never see a
    // half-filled one. The fill runs before this returns, which keeps the callers' by-reference
    // captures valid.
    StoredParameter p;
    p.name = name;
    p.kind = kind;
    p.flags = flags;
    fill(p);
    host_.add(id, std::move(p));
    return true;
  }

  MemoryHost& host_;
};

// The HostTime arguments are ignored because a stored value holds at every time. An unknown id or
// a parameter of another kind gives nullopt.
class MemoryHost::Retrieval final : public ParameterRetrievalAPI {
 public:
  explicit Retrieval(MemoryHost& host) : host_(host) {}

  std::optional<std::string> getStringParameterValue(ParameterID id) override {
    return host_.read<std::string>(id, ParameterKind::text);
  }
  std::optional<bool> getBoolValue(ParameterID id, HostTime) override {
    return host_.read<bool>(id, ParameterKind::toggle);
  }
  std::optional<int> getIntValue(ParameterID id, HostTime) override {
    return host_.read<int>(id, ParameterKind::popup);
  }
  std::optional<double> getFloatValue(ParameterID id, HostTime) override {
    return host_.read<double>(id, ParameterKind::floatSlider);
  }

 private:
  MemoryHost& host_;
};

class MemoryHost::Setting final : public ParameterSettingAPI {
 public:
  explicit Setting(MemoryHost& host) : host_(host) {}

  bool setStringParameterValue(std::string_view value, ParameterID id) override {
    // Passing true as the last argument makes write report the value to the stored hook.
    return host_.write(id, ParameterKind::text, std::string(value), true);
  }
  bool setBoolValue(bool value, ParameterID id, HostTime) override {
    return host_.write(id, ParameterKind::toggle, value, true);
  }
  bool setParameterFlags(int flags, ParameterID id) override {
    // Flags belong to parameters of every kind, so this looks the entry up itself rather than
    // using write, which insists on one kind.
    WriteLock held(host_.lock_);
    auto found = host_.parameters_.find(id);
    if (found == host_.parameters_.end()) return false;
    found->second.flags = flags;
    host_.stored(id, "flags " + std::to_string(flags));
    return true;
  }

 private:
  MemoryHost& host_;
};

class MemoryHost::Timing final : public TimingAPI {
 public:
  explicit Timing(MemoryHost& host) : host_(host) {}

  HostTime startTimeForEffect() override {
    ReadLock held(host_.lock_);
    return HostTime{host_.clipStart_};
  }
  // The stored number is returned as it is, so a caller must itself treat a duration that is not
  // finite or not above zero as none.
  HostTime durationTimeForEffect() override {
    ReadLock held(host_.lock_);
    return HostTime{host_.clipDuration_};
  }

 private:
  MemoryHost& host_;
};

class MemoryHost::Actions final : public CustomParameterActionAPI {
 public:
  explicit Actions(MemoryHost& host) : host_(host) {}

  // The lock covers just the hook and is released before this returns. Were it held until
  // endAction, the plug-in's own stores during the action would block.
  void startAction(TileableEffect&) override {
    WriteLock held(host_.lock_);
    host_.actionStarted();
  }
  void endAction(TileableEffect&) override {
    WriteLock held(host_.lock_);
    host_.actionEnded();
  }

 private:
  MemoryHost& host_;
};

// The adapters receive the host while it is still being constructed, before its lock and table
// exist. Their constructors may therefore keep the reference but must not use it.
MemoryHost::MemoryHost(Services services)
    : services_(services),
      creation_(std::make_unique<Creation>(*this)),
      retrieval_(std::make_unique<Retrieval>(*this)),
      setting_(std::make_unique<Setting>(*this)),
      timing_(std::make_unique<Timing>(*this)),
      actions_(std::make_unique<Actions>(*this)) {}

// Defined here because destroying the unique_ptr members needs the complete adapter classes, which
// the header only declares.
MemoryHost::~MemoryHost() = default;

// A service that is switched off, or a window service not installed, comes back as null. The
// adapters belong to the host, so their pointers must not be used after it is destroyed.
HostAPI* MemoryHost::apiForProtocol(Protocol protocol) {
  switch (protocol) {
    case Protocol::parameterCreation:
      return services_.creation ? creation_.get() : nullptr;
    case Protocol::parameterRetrieval:
      return services_.retrieval ? retrieval_.get() : nullptr;
    case Protocol::parameterSetting:
      return services_.setting ? setting_.get() : nullptr;
    case Protocol::timing:
      return services_.timing ? timing_.get() : nullptr;
    case Protocol::customParameterAction:
      return services_.customParameterAction ? actions_.get() : nullptr;
    case Protocol::remoteWindow:
      return windows_;
    case Protocol::remoteWindowClosing:
      return closing_;
  }
  return nullptr;
}

// These two pointers are not covered by the lock, so install them before other threads ask for
// services.
void MemoryHost::setRemoteWindowServices(RemoteWindowAPI* windows,
                                         RemoteWindowClosingAPI* closing) {
  windows_ = windows;
  closing_ = closing;
}

void MemoryHost::add(ParameterID id, StoredParameter parameter) {
  WriteLock held(lock_);
  // Checked before the insert, so an id created again replaces its parameter but keeps its first
  // place: creating 5, 7, 5 gives the order 5, 7.
  if (!parameters_.contains(id)) order_.push_back(id);
  parameters_.insert_or_assign(id, std::move(parameter));
}

template <class T>
std::optional<T> MemoryHost::read(ParameterID id, ParameterKind kind) const {
  ReadLock held(lock_);
  auto found = parameters_.find(id);
  if (found == parameters_.end() || found->second.kind != kind) return std::nullopt;
  // The hook is asked after the lookup, so it sees just those reads that name an existing
  // parameter of the right kind.
  if (!readSucceeds(id)) return std::nullopt;
  const T* value = std::get_if<T>(&found->second.value);
  if (!value) return std::nullopt;
  return *value;
}

template <class T>
bool MemoryHost::write(ParameterID id, ParameterKind kind, T value, bool logged) {
  WriteLock held(lock_);
  auto found = parameters_.find(id);
  if (found == parameters_.end() || found->second.kind != kind) return false;
  if constexpr (std::is_same_v<T, double>) {
    // NaN is refused first because its comparisons are all false and std::clamp would let it
    // through. Other values are pulled into the range: with limits 0 and 10, 12 becomes 10 and
    // negative infinity becomes 0.
    if (std::isnan(value)) return false;
    value = std::clamp(value, found->second.minimum, found->second.maximum);
  }
  // The hook runs before the value is moved into the table, as a moved-from string would have
  // nothing dependable to report. Logged calls come from the setting service, which passes strings
  // and bools.
  if (logged) {
    if constexpr (std::is_same_v<T, std::string>) {
      stored(id, value);
    } else if constexpr (std::is_same_v<T, bool>) {
      stored(id, value ? "on" : "off");
    } else {
      stored(id, std::to_string(value));
    }
  }
  found->second.value = std::move(value);
  return true;
}

std::vector<ParameterID> MemoryHost::creationOrder() const {
  ReadLock held(lock_);
  return order_;
}

std::optional<MemoryHost::StoredParameter> MemoryHost::parameter(ParameterID id) const {
  ReadLock held(lock_);
  auto found = parameters_.find(id);
  if (found == parameters_.end()) return std::nullopt;
  return found->second;
}

// The host-side setters pass false, so the user's edits do not reach the stored hook.
bool MemoryHost::setText(ParameterID id, std::string value) {
  return write(id, ParameterKind::text, std::move(value), false);
}
bool MemoryHost::setToggle(ParameterID id, bool on) {
  return write(id, ParameterKind::toggle, on, false);
}
bool MemoryHost::setPopup(ParameterID id, int index) {
  return write(id, ParameterKind::popup, index, false);
}
bool MemoryHost::setFloat(ParameterID id, double value) {
  return write(id, ParameterKind::floatSlider, value, false);
}

bool MemoryHost::press(ParameterID id) {
  PushButtonAction action;
  {
    ReadLock held(lock_);
    auto found = parameters_.find(id);
    if (found == parameters_.end() || found->second.kind != ParameterKind::pushButton) {
      return false;
    }
    // The action is copied and run after the lock is released, since it may store parameters
    // through this host and could not get the exclusive lock while its own thread held the shared
    // one.
    action = found->second.action;
  }
  // A button created without an action still counts as pressed.
  if (action) action();
  return true;
}

// The host-side getters work on a copy from parameter, bypassing the readSucceeds hook, so they
// still show the value when a test makes service reads fail. The kind check comes first because
// std::get throws on a different type.
std::optional<std::string> MemoryHost::text(ParameterID id) const {
  auto p = parameter(id);
  if (!p || p->kind != ParameterKind::text) return std::nullopt;
  return std::get<std::string>(p->value);
}
std::optional<bool> MemoryHost::toggle(ParameterID id) const {
  auto p = parameter(id);
  if (!p || p->kind != ParameterKind::toggle) return std::nullopt;
  return std::get<bool>(p->value);
}
std::optional<int> MemoryHost::popup(ParameterID id) const {
  auto p = parameter(id);
  if (!p || p->kind != ParameterKind::popup) return std::nullopt;
  return std::get<int>(p->value);
}
std::optional<double> MemoryHost::floatValue(ParameterID id) const {
  auto p = parameter(id);
  if (!p || p->kind != ParameterKind::floatSlider) return std::nullopt;
  return std::get<double>(p->value);
}
std::optional<int> MemoryHost::flags(ParameterID id) const {
  auto p = parameter(id);
  if (!p) return std::nullopt;
  return p->flags;
}

// Both numbers change under one exclusive lock and are stored unchecked.
void MemoryHost::setClip(double startSeconds, double durationSeconds) {
  WriteLock held(lock_);
  clipStart_ = startSeconds;
  clipDuration_ = durationSeconds;
}

}  // namespace velm::fxplug
