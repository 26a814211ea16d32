#pragma once
// Map preparation off the GUI thread: an adapter that runs a synchronous map
// background preparer on a worker thread per preparation and delivers its
// result on the GUI thread, where the view model applies it (or drops it when
// the route changed meanwhile).
//
// Destroying the adapter (its window closing) asks running preparations to
// stop and waits for their threads; results that had not been delivered yet
// are dropped.

#include <QObject>

#include <functional>
#include <list>
#include <memory>
#include <stop_token>
#include <thread>

#include "velm/editing/map_background_preparing.h"

namespace velm::desktop {

class ThreadedMapBackgroundPreparer final : public QObject, public MapBackgroundPreparing {
  Q_OBJECT

 public:
  // Makes the synchronous preparer of one preparation; `stop` ends its work
  // early (the preparer then fails with a cancellation).
  using Factory = std::function<std::shared_ptr<MapBackgroundPreparing>(std::stop_token stop)>;

  explicit ThreadedMapBackgroundPreparer(Factory factory, QObject* parent = nullptr);
  ~ThreadedMapBackgroundPreparer() override;

  void prepareMapBackground(const RoutePreview& preview, SingleCompletion completion) override;
  void prepareMapSegments(const RoutePreview& preview, SegmentsCompletion completion) override;

  // Preparations whose result has not been delivered yet.
  std::size_t runningCount() const { return jobs_.size(); }

 private:
  // Runs `work` on a new thread; `work` returns the function that delivers
  // its result on the GUI thread.
  void start(std::function<std::function<void()>(std::shared_ptr<MapBackgroundPreparing>)> work);

  Factory factory_;
  std::list<std::jthread> jobs_;
};

}  // namespace velm::desktop
