#include "velm/desktop/threaded_map_preparer.h"

#include <QMetaObject>

#include <utility>

namespace velm::desktop {

ThreadedMapBackgroundPreparer::ThreadedMapBackgroundPreparer(Factory factory, QObject* parent)
    : QObject(parent), factory_(std::move(factory)) {}

ThreadedMapBackgroundPreparer::~ThreadedMapBackgroundPreparer() {
  for (std::jthread& job : jobs_) job.request_stop();
  // Joining here is safe: a worker never waits for the GUI thread, it only
  // posts its result to it, and posted results die with this object.
  jobs_.clear();
}

void ThreadedMapBackgroundPreparer::start(
    std::function<std::function<void()>(std::shared_ptr<MapBackgroundPreparing>)> work) {
  jobs_.emplace_back();
  auto job = std::prev(jobs_.end());
  *job = std::jthread([this, job, work = std::move(work), factory = factory_](std::stop_token stop) {
    std::function<void()> deliver = work(factory(stop));
    if (stop.stop_requested()) return;
    // Queued to the GUI thread; dropped there when this object is gone (its
    // destructor waits for this thread first, so `this` is valid here).
    QMetaObject::invokeMethod(
        this,
        [this, job, deliver = std::move(deliver)] {
          job->join();
          jobs_.erase(job);
          deliver();
        },
        Qt::QueuedConnection);
  });
}

void ThreadedMapBackgroundPreparer::prepareMapBackground(const RoutePreview& preview, SingleCompletion completion) {
  start([preview, completion = std::move(completion)](std::shared_ptr<MapBackgroundPreparing> preparer) {
    std::optional<Expected<PreparedMapBackground>> result;
    preparer->prepareMapBackground(preview, [&](Expected<PreparedMapBackground> r) { result.emplace(std::move(r)); });
    return std::function<void()>([completion, result = std::move(result)]() mutable {
      if (result) completion(std::move(*result));
    });
  });
}

void ThreadedMapBackgroundPreparer::prepareMapSegments(const RoutePreview& preview, SegmentsCompletion completion) {
  start([preview, completion = std::move(completion)](std::shared_ptr<MapBackgroundPreparing> preparer) {
    std::optional<Expected<std::vector<PreparedMapBackground>>> result;
    preparer->prepareMapSegments(preview,
                                 [&](Expected<std::vector<PreparedMapBackground>> r) { result.emplace(std::move(r)); });
    return std::function<void()>([completion, result = std::move(result)]() mutable {
      if (result) completion(std::move(*result));
    });
  });
}

}  // namespace velm::desktop
