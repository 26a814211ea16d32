#include "velm/overlay_cli/sequence.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace velm::overlay_cli {

Expected<std::vector<std::uint8_t>> FrameSink::transform(std::int64_t,
                                                         std::vector<std::uint8_t>&& frame) {
  return std::move(frame);
}

int workerCount(int jobs) {
  if (jobs > 0) return jobs;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int>(cores) : 1;
}

namespace {

// The shared bookkeeping of one sequence. `lock` guards every field; workers
// hold it only to claim a frame, hand one in or take a buffer, never while
// rendering.
struct Schedule {
  std::mutex lock;
  std::condition_variable changed;
  std::int64_t nextToClaim = 0;
  std::int64_t nextToWrite = 0;
  std::map<std::int64_t, std::vector<std::uint8_t>> done;
  std::vector<std::vector<std::uint8_t>> spareBuffers;
  std::optional<Error> failure;
  bool stopping = false;
  // Frames claimed ahead of the next one to write: a few per running worker.
  std::int64_t window = 2;
};

}  // namespace

Expected<void> renderSequence(const OverlaySession& session, const SequenceRequest& request,
                              FrameSink& sink) {
  // Workers start as they are needed: two at first, one more whenever the
  // frame to write next is not ready, up to `workers`. A sink slower than
  // rendering (an encoder) then never waits for frames with only a few
  // workers running and a few frames in memory, which would otherwise be
  // two frames for every core.
  const int workers = workerCount(request.jobs);
  constexpr int kFirstWorkers = 2;
  const std::size_t frameBytes =
      static_cast<std::size_t>(request.width) * static_cast<std::size_t>(request.height) * 4;
  Schedule s;

  auto work = [&] {
    for (;;) {
      std::int64_t index = 0;
      std::vector<std::uint8_t> buffer;
      {
        std::unique_lock held(s.lock);
        s.changed.wait(held, [&] {
          return s.stopping || s.nextToClaim >= request.frameCount ||
                 s.nextToClaim < s.nextToWrite + s.window;
        });
        if (s.stopping || s.nextToClaim >= request.frameCount) return;
        index = s.nextToClaim++;
        if (!s.spareBuffers.empty()) {
          buffer = std::move(s.spareBuffers.back());
          s.spareBuffers.pop_back();
        }
      }
      buffer.resize(frameBytes);
      MemorySurface surface(buffer.data(), request.width, request.height,
                            static_cast<std::size_t>(request.width) * 4, kSurfaceCodeRGBA);
      Expected<std::vector<std::uint8_t>> payload = Unexpected(Error{});
      if (auto drawn = session.renderFrame(request.timeOfFrame(index), surface, ImageOrigin::topLeft,
                                           SurfaceAlpha::straight)) {
        payload = sink.transform(index, std::move(buffer));
      } else {
        payload = Unexpected(std::move(drawn).error());
      }
      std::lock_guard held(s.lock);
      if (!payload) {
        if (!s.failure) s.failure = std::move(payload).error();
        s.stopping = true;
      } else {
        s.done.emplace(index, std::move(*payload));
      }
      s.changed.notify_all();
    }
  };

  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(workers));
  // With `s.lock` held.
  const auto addWorker = [&] {
    threads.emplace_back(work);
    s.window = std::max<std::int64_t>(2, 2 * static_cast<std::int64_t>(threads.size()));
    s.changed.notify_all();
  };
  {
    std::lock_guard held(s.lock);
    for (int i = 0; i < std::min(workers, kFirstWorkers); ++i) addWorker();
  }

  std::optional<Error> failure;
  for (std::int64_t index = 0; index < request.frameCount; ++index) {
    std::vector<std::uint8_t> payload;
    {
      std::unique_lock held(s.lock);
      if (!s.stopping && s.done.count(index) == 0 && threads.size() < static_cast<std::size_t>(workers)) {
        addWorker();
      }
      s.changed.wait_for(held, std::chrono::milliseconds(50), [&] {
        return s.stopping || s.done.count(index) > 0;
      });
      while (!s.stopping && s.done.count(index) == 0) {
        if (request.cancel && request.cancel->load()) break;
        s.changed.wait_for(held, std::chrono::milliseconds(50));
      }
      if (request.cancel && request.cancel->load()) {
        failure = Error{"Cancelled", "velm-overlay", kCancelledCode};
        s.stopping = true;
        s.changed.notify_all();
        break;
      }
      if (s.stopping) break;
      auto found = s.done.find(index);
      payload = std::move(found->second);
      s.done.erase(found);
    }
    auto written = sink.write(index, payload);
    {
      std::lock_guard held(s.lock);
      ++s.nextToWrite;
      if (payload.capacity() >= frameBytes && s.spareBuffers.size() < static_cast<std::size_t>(s.window)) {
        s.spareBuffers.push_back(std::move(payload));
      }
      if (!written) {
        failure = std::move(written).error();
        s.stopping = true;
      }
      s.changed.notify_all();
    }
    if (failure) break;
    if (request.progress) request.progress(index + 1);
  }

  {
    std::lock_guard held(s.lock);
    s.stopping = true;
    s.changed.notify_all();
  }
  for (auto& t : threads) t.join();
  if (!failure && s.failure) failure = std::move(s.failure);

  auto finished = sink.finish(!failure);
  if (failure) return Unexpected(std::move(*failure));
  return finished;
}

}  // namespace velm::overlay_cli
