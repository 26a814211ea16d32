/*
 * Keeps the account state for the window and turns the service's numbers into states. refresh sets
 * checking and asks the provider; the answer comes back through assign, which stores it and tells
 * the handler of a real change. It may arrive before refresh returns or after the object is gone,
 * which the shared self_ cell covers.
 */
#include "velm/store/cloud_sync_status.h"

#include <utility>

namespace velm {

std::string_view cloudSyncAccountStateName(CloudSyncAccountState state) {
  switch (state) {
    case CloudSyncAccountState::checking: return "checking";
    case CloudSyncAccountState::available: return "available";
    case CloudSyncAccountState::noAccount: return "noAccount";
    case CloudSyncAccountState::restricted: return "restricted";
    case CloudSyncAccountState::temporarilyUnavailable: return "temporarilyUnavailable";
    case CloudSyncAccountState::couldNotDetermine: return "couldNotDetermine";
  }
  return "couldNotDetermine";
}

CloudSyncAccountState accountStateForServiceAnswer(bool errorDelivered, long status) {
  if (errorDelivered) return CloudSyncAccountState::couldNotDetermine;
  // The service numbers restricted before no account; the mapping goes by
  // meaning.
  switch (status) {
    case 1: return CloudSyncAccountState::available;
    case 2: return CloudSyncAccountState::restricted;
    case 3: return CloudSyncAccountState::noAccount;
    case 4: return CloudSyncAccountState::temporarilyUnavailable;
    default: return CloudSyncAccountState::couldNotDetermine;  // 0 (undetermined) and unknown values
  }
}

void CloudKitAccountStatusProvider::accountStatus(Completion completion) {
  completion(CloudSyncAccountState::couldNotDetermine);
}

CloudSyncStatus::CloudSyncStatus(std::shared_ptr<CloudSyncAccountStatusProviding> provider)
    : provider_(std::move(provider)), self_(std::make_shared<CloudSyncStatus*>(this)) {}

CloudSyncStatus::~CloudSyncStatus() { *self_ = nullptr; }

void CloudSyncStatus::assign(CloudSyncAccountState state) {
  if (state == accountState_) return;
  // Stored before the handler runs, so a handler that asks accountState sees the new value.
  accountState_ = state;
  if (changeHandler_) changeHandler_(state);
}

void CloudSyncStatus::refresh() {
  // With the provider above, the first refresh calls the handler once, as the state starts as
  // checking; a second calls it twice.
  assign(CloudSyncAccountState::checking);
  // Held weakly, so a waiting callback does not keep the cell alive.
  std::weak_ptr<CloudSyncStatus*> self = self_;
  provider_->accountStatus([self](CloudSyncAccountState answer) {
    if (auto alive = self.lock(); alive && *alive) (*alive)->assign(answer);
  });
}

}  // namespace velm
