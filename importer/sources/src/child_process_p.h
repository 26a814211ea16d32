#pragma once
// Running a helper program as a child process: an argument vector (no shell),
// a time limit and a limit on what it may write.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "velm/package/expected.h"

namespace velm::sources {

// The path of an executable regular file named `name` in the folders of
// $PATH, or nothing. A name with a "/" is taken as a path itself.
std::optional<std::filesystem::path> findProgramInPath(const std::string& name);

struct ChildProcessRequest {
  std::filesystem::path program;   // a path, never looked up again
  std::vector<std::string> arguments;  // after argv[0], which is the program's file name
  std::chrono::milliseconds timeLimit{60'000};
  // The standard output is collected up to this many bytes; a child that
  // writes more is ended.
  std::size_t outputLimit = 1u << 20;
};

struct ChildProcessResult {
  enum class Ending { exited, signalled, timedOut, wroteTooMuch };
  Ending ending = Ending::exited;
  int status = 0;  // the exit status, or the signal that ended it
  // The standard output; collected into one allocation of its final size.
  std::string output;
  // The start of the standard error (at most 64 KiB).
  std::string errorOutput;
};

// Starts the program with standard input from /dev/null and no other open
// descriptor of this process, collects its output, and waits for its end. A
// child that outlives the time limit or writes more than the output limit is
// killed (SIGKILL) and reaped before this returns. Fails only when the child
// cannot be started. Safe to call from any thread; changes no signal setting
// of this process.
Expected<ChildProcessResult> runChildProcess(const ChildProcessRequest& request);

}  // namespace velm::sources
