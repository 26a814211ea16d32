#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velm::testing {

struct RunResult {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

struct RunOptions {
  // Added to the caller's environment, replacing variables of the same name.
  std::map<std::string, std::string> environment;
  // Taken out of the caller's environment.
  std::vector<std::string> unset;
  // Where the program starts; empty: the caller's working folder.
  std::filesystem::path folder;
};

// Runs `argv` (argv[0] is the program's path; no shell) with standard input
// from /dev/null, capturing both output streams.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});
class TempFolder;

// A program running beside the test (standard input from /dev/null, output
// into files), stopped with SIGTERM, then SIGKILL, if it still runs when the
// object goes away.
class BackgroundProgram {
 public:
  explicit BackgroundProgram(const std::vector<std::string>& argv, const RunOptions& options = {});
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  bool started() const { return pid_ >= 0; }
  bool running();
  // Its result once it ended, waiting up to `timeout`; nothing while it runs.
  std::optional<RunResult> waitFor(std::chrono::milliseconds timeout);
  // Sends `signal` while it runs.
  void signal(int signal);
  // Sends SIGTERM and waits up to ten seconds for the result.
  std::optional<RunResult> stop();

 private:
  std::unique_ptr<TempFolder> streams_;
  pid_t pid_ = -1;
  std::optional<RunResult> result_;
};

// Runs `commandLine` through /bin/sh.
RunResult runShell(const std::string& commandLine, const RunOptions& options = {});

// `text` in single quotes for /bin/sh.
std::string shellQuoted(std::string_view text);

// The program's path in PATH, or nothing.
std::optional<std::filesystem::path> findProgram(const std::string& name);
// True under CI (CI=true), where a missing program fails a test instead of
// skipping it.
bool underCI();

}  // namespace velm::testing

// In a gtest test: skips the test, or fails it under CI, when `program` is
// not installed; otherwise stores its path in `variable`.
#define VELM_REQUIRE_PROGRAM(variable, program)                                 \
  std::filesystem::path variable;                                               \
  do {                                                                          \
    auto found = ::velm::testing::findProgram(program);                         \
    if (!found) {                                                               \
      if (::velm::testing::underCI()) FAIL() << program " is not installed";    \
      GTEST_SKIP() << program " is not installed";                              \
    }                                                                           \
    variable = *found;                                                          \
  } while (false)
