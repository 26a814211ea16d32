#pragma once
// Rendering a sequence of frames the way real hosts drive the generator:
// several frames at once on worker threads (each runs the state step and the
// render step of its frame), the results handed on strictly in frame order.
//
// Frames are straight-alpha RGBA, rows top to bottom, width × 4 bytes per
// row. At most a few frames per worker are in flight, so memory stays
// bounded however long the sequence is.

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "velm/overlay_cli/session.h"
#include "velm/package/expected.h"

namespace velm::overlay_cli {

// Where the frames go.
class FrameSink {
 public:
  virtual ~FrameSink() = default;

  // Turns a rendered frame into what `write` takes (for example PNG bytes).
  // Called on worker threads, several at once; the default hands the frame
  // on as it is.
  virtual Expected<std::vector<std::uint8_t>> transform(std::int64_t index,
                                                        std::vector<std::uint8_t>&& frame);
  // Called on the thread that runs renderSequence, in frame order. A sink
  // that still needs the bytes after returning keeps them by swapping
  // `payload` for a buffer it is done with, or for an empty one.
  virtual Expected<void> write(std::int64_t index, std::vector<std::uint8_t>& payload) = 0;
  // After the last frame (also called when the sequence stopped early, with
  // `completed` false, so the sink can clean up).
  virtual Expected<void> finish(bool completed) = 0;
};

struct SequenceRequest {
  int width = 0;
  int height = 0;
  std::int64_t frameCount = 0;
  // Host time of frame i.
  std::function<double(std::int64_t)> timeOfFrame;
  // Worker threads; 0 or less: one per core.
  int jobs = 0;
  // Called after each frame was written, in order, with the count so far.
  std::function<void(std::int64_t written)> progress;
  // When set to true from anywhere, rendering stops after the frames in
  // flight and the call fails with kCancelledCode.
  const std::atomic<bool>* cancel = nullptr;
};

inline constexpr int kCancelledCode = 130;

// The number of workers `jobs` stands for.
int workerCount(int jobs);

Expected<void> renderSequence(const OverlaySession& session, const SequenceRequest& request,
                              FrameSink& sink);

}  // namespace velm::overlay_cli
