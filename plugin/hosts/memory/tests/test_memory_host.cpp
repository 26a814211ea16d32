/*
 * Records what the base host reports through its hooks and lets tests query it from outside. Here
 * lock_ is this class's own mutex, not the host's.
 */
#include "test_memory_host.h"

namespace velm::fxplug {

void TestMemoryHost::setReadFails(ParameterID id, bool fails) {
  std::lock_guard held(lock_);
  failingReads_[id] = fails;
}

int TestMemoryHost::actionCount() const {
  std::lock_guard held(lock_);
  return actionCount_;
}

bool TestMemoryHost::actionOpen() const {
  std::lock_guard held(lock_);
  return openActions_ > 0;
}

std::vector<std::pair<ParameterID, std::string>> TestMemoryHost::settingLog() const {
  std::lock_guard held(lock_);
  return settingLog_;
}

// Parameters never configured succeed, as do those reset with false.
bool TestMemoryHost::readSucceeds(ParameterID id) const {
  std::lock_guard held(lock_);
  auto failing = failingReads_.find(id);
  return failing == failingReads_.end() || !failing->second;
}

void TestMemoryHost::stored(ParameterID id, const std::string& value) {
  std::lock_guard held(lock_);
  settingLog_.emplace_back(id, value);
}

// The count only grows, while openActions_ is a balance: two starts and one end leave 2 and 1.
void TestMemoryHost::actionStarted() {
  std::lock_guard held(lock_);
  ++actionCount_;
  ++openActions_;
}

void TestMemoryHost::actionEnded() {
  std::lock_guard held(lock_);
  --openActions_;
}

}  // namespace velm::fxplug
