/*
 * Tests how CloudSyncStatus reports the account state when answers come late, out of order or
 * after it is gone. refresh() hands a completion to a scripted provider, which queues it until the
 * test answers; the answer then runs on the test's own call stack, so no threads or waiting are
 * involved. The states passed to the change handler are logged and compared as a sequence.
 */
#include "velm/store/cloud_sync_status.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace velm {
namespace {

using State = CloudSyncAccountState;

// Answers when the test says so, in any order.
class ScriptedProvider final : public CloudSyncAccountStatusProviding {
 public:
  void accountStatus(Completion completion) override { pending.push_back(std::move(completion)); }
  void answerOldest(State state) {
    // Taken off the queue before it is called, so a completion that asks again can add to the
    // queue.
    Completion completion = std::move(pending.front());
    pending.pop_front();
    completion(state);
  }
  void answerNewest(State state) {
    Completion completion = std::move(pending.back());
    pending.pop_back();
    completion(state);
  }
  std::deque<Completion> pending;
};

// The handler captures this, so an Observed must stay where it was built. In the initializer list
// provider names the parameter, which is why status gets a valid pointer although the member is
// set after it.
struct Observed {
  explicit Observed(std::shared_ptr<ScriptedProvider> provider) : status(provider), provider(provider) {
    status.setChangeHandler([this](State state) { changes.push_back(state); });
  }
  CloudSyncStatus status;
  std::shared_ptr<ScriptedProvider> provider;
  std::vector<State> changes;
};

TEST(CloudSyncStatus, StartsCheckingAndNotifiesOnlyRealChanges) {
  Observed observed(std::make_shared<ScriptedProvider>());
  EXPECT_EQ(observed.status.accountState(), State::checking);

  // Already checking: step 1 notifies nobody.
  observed.status.refresh();
  EXPECT_TRUE(observed.changes.empty());
  observed.provider->answerOldest(State::available);
  EXPECT_EQ(observed.status.accountState(), State::available);

  // Ending where it began still notifies twice: to checking and back.
  observed.status.refresh();
  observed.provider->answerOldest(State::available);
  // The first entry comes from the first answer, the other two from the second refresh.
  EXPECT_EQ(observed.changes, (std::vector<State>{State::available, State::checking, State::available}));
}

TEST(CloudSyncStatus, OverlappingRefreshesTakeTheLastAnswerToArrive) {
  Observed observed(std::make_shared<ScriptedProvider>());
  observed.status.refresh();
  observed.status.refresh();
  ASSERT_EQ(observed.provider->pending.size(), 2u);
  // The second request is answered first, so the last answer to arrive belongs to the older
  // request, and it still decides the state.
  observed.provider->answerNewest(State::noAccount);
  observed.provider->answerOldest(State::restricted);
  EXPECT_EQ(observed.status.accountState(), State::restricted);
  EXPECT_EQ(observed.changes, (std::vector<State>{State::noAccount, State::restricted}));
}

TEST(CloudSyncStatus, AnAnswerAfterTheObjectIsGoneIsDropped) {
  auto provider = std::make_shared<ScriptedProvider>();
  // Shared with the handler, so the counter could be read and raised even after the status object
  // is destroyed.
  auto heard = std::make_shared<int>(0);
  {
    CloudSyncStatus status(provider);
    status.refresh();
    status.setChangeHandler([heard](State) { ++*heard; });
  }
  // The provider outlives the status and still holds its completion; calling it must neither crash
  // nor reach the handler.
  provider->answerOldest(State::available);
  EXPECT_EQ(*heard, 0);
}

TEST(CloudSyncStatus, TheImportersProviderCannotDetermineTheAccount) {
  CloudSyncStatus status;
  status.refresh();
  // The answer is there as soon as refresh() returns, without anyone having to supply it.
  EXPECT_EQ(status.accountState(), State::couldNotDetermine);
}

TEST(AccountStateForServiceAnswer, MapsByMeaningAndAnErrorWins) {
  struct Row {
    bool error;
    long status;
    State state;
  };
  // 5 and -1 stand for numbers outside the mapping. The last two rows repeat 1 and 3, which map to
  // other states without an error, to show that the error decides.
  for (const Row& row : {Row{false, 0, State::couldNotDetermine}, Row{false, 1, State::available},
                         Row{false, 2, State::restricted}, Row{false, 3, State::noAccount},
                         Row{false, 4, State::temporarilyUnavailable}, Row{false, 5, State::couldNotDetermine},
                         Row{false, -1, State::couldNotDetermine}, Row{true, 1, State::couldNotDetermine},
                         Row{true, 3, State::couldNotDetermine}}) {
    EXPECT_EQ(accountStateForServiceAnswer(row.error, row.status), row.state) << row.error << " " << row.status;
  }
}

}  // namespace
}  // namespace velm
