#pragma once
// A memory host for tests: it records what the plug-in stores through the
// setting service and the parameter actions it opens, and can make reads of
// chosen parameters fail (to exercise the plug-in's fallbacks).

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "velm/memory/memory_host.h"

namespace velm::fxplug {

class TestMemoryHost final : public MemoryHost {
 public:
  using MemoryHost::MemoryHost;

  // Reads of this parameter through the retrieval service report failure.
  void setReadFails(ParameterID id, bool fails);

  // Parameter actions seen so far, and whether one is open now.
  int actionCount() const;
  bool actionOpen() const;
  // Every value the plug-in stored through the setting service, in order
  // (parameter and the value as text).
  std::vector<std::pair<ParameterID, std::string>> settingLog() const;

 protected:
  bool readSucceeds(ParameterID id) const override;
  void stored(ParameterID id, const std::string& value) override;
  void actionStarted() override;
  void actionEnded() override;

 private:
  // Taken inside the host's own lock (the hooks run under it) and on its
  // own by the getters above; never the other way round.
  mutable std::mutex lock_;
  std::map<ParameterID, bool> failingReads_;
  int actionCount_ = 0;
  int openActions_ = 0;
  std::vector<std::pair<ParameterID, std::string>> settingLog_;
};

}  // namespace velm::fxplug
