/*
 * Checks the progress output by collecting what a ProgressLine writes in a string. On a terminal
 * the states overwrite each other after a carriage return; elsewhere they become separate lines.
 * Intervals of 0 ms let each state through and intervals of an hour hold back those in between, so
 * no test has to wait.
 */
#include "velm/package/progress_line.h"

#include <gtest/gtest.h>

namespace velm {
namespace {

using namespace std::chrono_literals;

// The line's callback keeps a pointer to this object, which therefore must stay in place and
// outlive the line it makes.
struct Recorded {
  std::string text;
  ProgressLine line(bool terminal, ProgressLine::Intervals intervals) {
    return ProgressLine([this](std::string_view written) { text += written; }, terminal, intervals);
  }
};

TEST(ProgressLine, RedrawsInPlaceOnATerminal) {
  Recorded out;
  ProgressLine line = out.line(true, {.redraw = 0ms, .plainLine = 0ms});
  line.show("Drawing 1 of 10");
  line.show("Drawing 9 of 10");
  line.show("Done", true);
  // "Done" is padded with 11 spaces to the 15 characters of "Drawing 9 of 10"; otherwise the end
  // of the older text would remain on screen.
  EXPECT_EQ(out.text, "\rDrawing 1 of 10\rDrawing 9 of 10\rDone           \n");
}

TEST(ProgressLine, WritesPlainLinesElsewhere) {
  Recorded out;
  ProgressLine line = out.line(false, {.redraw = 0ms, .plainLine = 0ms});
  line.show("Drawing 1 of 3");
  line.show("Drawing 2 of 3");
  line.show("Drawing 3 of 3", true);
  EXPECT_EQ(out.text, "Drawing 1 of 3\nDrawing 2 of 3\nDrawing 3 of 3\n");
  EXPECT_EQ(out.text.find('\r'), std::string::npos);
}

TEST(ProgressLine, WritesTheFirstAndTheLastStateBetweenLongIntervals) {
  for (const bool terminal : {true, false}) {
    Recorded out;
    ProgressLine line = out.line(terminal, {.redraw = 1h, .plainLine = 1h});
    for (int i = 1; i <= 100; ++i) line.show("frame " + std::to_string(i), i == 100);
    EXPECT_EQ(out.text, terminal ? "\rframe 1\rframe 100\n" : "frame 1\nframe 100\n");
  }
}

// "segment 4 of 7" is held back by the interval until finish() writes it. A second finish() adds
// nothing, nor does one before any state was shown. A state already on the terminal gets just its
// line end.
TEST(ProgressLine, FinishEndsTheLineWithTheLatestState) {
  Recorded plain;
  ProgressLine line = plain.line(false, {.redraw = 1h, .plainLine = 1h});
  line.show("segment 1 of 7");
  line.show("segment 4 of 7");
  line.finish();
  line.finish();
  EXPECT_EQ(plain.text, "segment 1 of 7\nsegment 4 of 7\n");

  Recorded terminal;
  ProgressLine redrawn = terminal.line(true, {.redraw = 0ms, .plainLine = 0ms});
  redrawn.finish();
  redrawn.show("segment 1 of 7");
  redrawn.finish();
  EXPECT_EQ(terminal.text, "\rsegment 1 of 7\n");
}

}  // namespace
}  // namespace velm
