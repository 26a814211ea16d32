#pragma once
// The progress line of a command-line program on standard error. On a
// terminal it is redrawn in place with "\r" (at most every `redraw`); written
// to a log file or a pipe, each shown state is a plain line of its own, at
// most one every `plainLine`, so logs stay readable. The first state and the
// one shown with `last` are always written.

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace velm {

class ProgressLine {
 public:
  using Write = std::function<void(std::string_view)>;
  struct Intervals {
    std::chrono::milliseconds redraw{100};
    std::chrono::milliseconds plainLine{5000};
  };

  ProgressLine(Write write, bool terminal, Intervals intervals);
  ProgressLine(Write write, bool terminal) : ProgressLine(std::move(write), terminal, Intervals{}) {}
  // Onto `stream`, a terminal when its descriptor is one.
  static ProgressLine onto(std::FILE* stream);

  // `text` is the current state; `last` ends the line.
  void show(std::string_view text, bool last = false);
  // Ends the line early (an interruption, an error): a newline after a
  // redrawn line; a plain line of the state not written yet.
  void finish();

 private:
  using Clock = std::chrono::steady_clock;
  void write(std::string_view text, bool last);

  Write write_;
  bool terminal_;
  Intervals intervals_;
  bool written_ = false;  // something was written since the line began
  bool open_ = false;     // a redrawn line waits for its newline
  Clock::time_point lastWritten_{};
  std::string pending_;   // the latest state, when it was not written
  std::size_t drawnLength_ = 0;
};

// True when `stream` is a terminal.
bool isTerminal(std::FILE* stream);

}  // namespace velm
