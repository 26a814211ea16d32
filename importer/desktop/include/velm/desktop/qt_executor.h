#pragma once
// The window's executor for the workflow's slow work (reading a movie's
// header, a library video's metadata): the work runs on Qt's thread pool and
// its completion on the GUI thread, through `context`'s event queue. When
// `context` is destroyed first, the completion is dropped.

#include <QObject>
#include <QPointer>

#include "velm/app/executor.h"

namespace velm::desktop {

class QtExecutor final : public Executor {
 public:
  explicit QtExecutor(QObject* context) : context_(context) {}
  void execute(std::function<void()> work, std::function<void()> completion) override;

 private:
  QPointer<QObject> context_;
};

}  // namespace velm::desktop
