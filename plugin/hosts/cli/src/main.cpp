#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>

#include "velm/overlay_cli/velm_overlay.h"

namespace {

// Seconds the work has to stop after the first signal before the program
// ends anyway.
constexpr unsigned kStopSeconds = 3;

std::atomic<bool> cancelled{false};
volatile std::sig_atomic_t firstSignal = 0;

// The first SIGINT or SIGTERM asks the work to stop; a second one, or the
// alarm when the work has not stopped in time, ends the program at once with
// the status of the first signal (130 or 143).
extern "C" void onInterrupt(int signal) {
  if (firstSignal != 0) ::_exit(128 + firstSignal);
  firstSignal = signal;
  cancelled.store(true);
  ::alarm(kStopSeconds);
}

extern "C" void onStopTimeout(int) { ::_exit(128 + (firstSignal != 0 ? firstSignal : SIGTERM)); }

void install(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(signal, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away (ffmpeg failing, `| head`) shows up as a write
  // error instead of killing the program.
  std::signal(SIGPIPE, SIG_IGN);
  install(SIGALRM, onStopTimeout);
  install(SIGINT, onInterrupt);
  install(SIGTERM, onInterrupt);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return velm::overlay_cli::runVelmOverlay(arguments, stdout, stderr, &cancelled);
}
