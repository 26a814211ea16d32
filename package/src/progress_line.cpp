/*
 * Shows a changing status text at a limited rate. show() writes at once or, within the interval,
 * keeps just the newest text in pending_, which finish() then writes as the last state. A terminal
 * gets one line redrawn in place, another stream a line per state.
 */
#include "velm/package/progress_line.h"

#include <unistd.h>

namespace velm {

ProgressLine::ProgressLine(Write write, bool terminal, Intervals intervals)
    : write_(std::move(write)), terminal_(terminal), intervals_(intervals) {}

ProgressLine ProgressLine::onto(std::FILE* stream) {
  return ProgressLine([stream](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
  }, isTerminal(stream));
}

void ProgressLine::show(std::string_view text, bool last) {
  const auto interval = terminal_ ? intervals_.redraw : intervals_.plainLine;
  if (!last && written_ && Clock::now() - lastWritten_ < interval) {
    pending_.assign(text);
    return;
  }
  write(text, last);
}

void ProgressLine::finish() {
  if (!pending_.empty()) {
    write(pending_, true);
  } else if (open_) {
    write_("\n");
    open_ = false;
  }
  written_ = false;
}

void ProgressLine::write(std::string_view text, bool last) {
  std::string line;
  if (terminal_) {
    // Spaces over what a longer earlier state left on the line.
    line = "\r";
    line.append(text);
    // After a state of 10 bytes, one of 7 gets 3 spaces.
    if (text.size() < drawnLength_) line.append(drawnLength_ - text.size(), ' ');
    drawnLength_ = text.size();
    if (last) line += '\n';
    open_ = !last;
  } else {
    line.assign(text);
    line += '\n';
  }
  write_(line);
  // finish() passes pending_ itself as `text`, so it may be cleared only after being copied into
  // `line`.
  pending_.clear();
  lastWritten_ = Clock::now();
  written_ = !last;
  if (last) drawnLength_ = 0;
}

bool isTerminal(std::FILE* stream) { return stream && ::isatty(::fileno(stream)) == 1; }

}  // namespace velm
