#include <csignal>
#include <cstdio>

#include "velm/overlay_cli/velm_overlay.h"

namespace {

std::atomic<bool> cancelled{false};

extern "C" void onInterrupt(int) { cancelled.store(true); }

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away (ffmpeg failing, `| head`) shows up as a write
  // error instead of killing the program.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return velm::overlay_cli::runVelmOverlay(arguments, stdout, stderr, &cancelled);
}
