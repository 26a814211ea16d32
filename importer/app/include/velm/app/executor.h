#pragma once
// How the importer workflow runs slow work (reading a movie's header, a
// library video's metadata) without holding up its own thread.

#include <functional>

namespace velm {

class Executor {
 public:
  virtual ~Executor() = default;

  // Runs `work`, then `completion`, each exactly once. `work` may run on
  // another thread and must not touch the workflow's state; `completion`
  // runs on the workflow's own thread, after `work` has finished. Either may
  // run before execute returns.
  virtual void execute(std::function<void()> work, std::function<void()> completion) = 0;
};

// Runs both at once on the caller's thread: for the command line, where
// nothing else happens meanwhile.
class InlineExecutor final : public Executor {
 public:
  void execute(std::function<void()> work, std::function<void()> completion) override {
    work();
    completion();
  }
};

}  // namespace velm
