#pragma once
// Whether the user's account can sync walk recordings, for the main window's
// account notice. Informative only: nothing else waits for it.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace velm {

enum class CloudSyncAccountState {
  checking,
  available,
  noAccount,
  restricted,
  temporarilyUnavailable,
  couldNotDetermine,
};

std::string_view cloudSyncAccountStateName(CloudSyncAccountState state);

// A source of the account state.
class CloudSyncAccountStatusProviding {
 public:
  using Completion = std::function<void(CloudSyncAccountState)>;
  virtual ~CloudSyncAccountStatusProviding() = default;
  // Calls `completion` exactly once with the answer, on the caller's thread,
  // at once or later. Never fails: an unknown state is couldNotDetermine.
  virtual void accountStatus(Completion completion) = 0;
};

// The account service's answer (an error, or its status number 0 to 4) as a
// state; an error wins over the status.
CloudSyncAccountState accountStateForServiceAnswer(bool errorDelivered, long status);

// The importer's provider. There is no account service for the synced store
// on this system, so it answers couldNotDetermine, at once.
class CloudKitAccountStatusProvider final : public CloudSyncAccountStatusProviding {
 public:
  void accountStatus(Completion completion) override;
};

// The account state as the window shows it.
//
// Thread rule: confined to the main thread; providers complete there.
class CloudSyncStatus {
 public:
  explicit CloudSyncStatus(std::shared_ptr<CloudSyncAccountStatusProviding> provider =
                               std::make_shared<CloudKitAccountStatusProvider>());
  ~CloudSyncStatus();
  CloudSyncStatus(const CloudSyncStatus&) = delete;
  CloudSyncStatus& operator=(const CloudSyncStatus&) = delete;

  CloudSyncAccountState accountState() const { return accountState_; }
  const std::shared_ptr<CloudSyncAccountStatusProviding>& provider() const { return provider_; }

  // Called after each real change of accountState (never for a write of the
  // same value).
  void setChangeHandler(std::function<void(CloudSyncAccountState)> handler) { changeHandler_ = std::move(handler); }

  // Sets checking, asks the provider and takes its answer. Overlapping
  // refreshes each take their own answer; the last to arrive wins. An answer
  // that arrives after this object is gone is dropped.
  void refresh();

 private:
  void assign(CloudSyncAccountState state);

  std::shared_ptr<CloudSyncAccountStatusProviding> provider_;
  CloudSyncAccountState accountState_ = CloudSyncAccountState::checking;
  std::function<void(CloudSyncAccountState)> changeHandler_;
  std::shared_ptr<CloudSyncStatus*> self_;
};

}  // namespace velm
