/*
 * Starts child processes with fork and execve and collects their output and exit status. Output
 * goes to files in a TempFolder instead of pipes, so a talkative child cannot block on a full
 * pipe. run waits for the end, while BackgroundProgram polls through waitFor. Once waitFor has
 * reaped the child, result_ is set and the process id is not used again, because the system may
 * give it to another process.
 */
#include "velm/testing/programs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "velm/testing/files.h"
#include "velm/testing/temp_folder.h"

extern char** environ;

namespace velm::testing {

namespace {

// Starts `argv` with standard input from /dev/null and both output streams
// into files of `streams`; the process id, or -1.
pid_t startProgram(const std::vector<std::string>& argv, const RunOptions& options,
                   const std::filesystem::path& streams) {
  if (argv.empty()) return -1;
  const auto outPath = streams / "stdout";
  const auto errPath = streams / "stderr";
  std::vector<std::string> env;
  // The child inherits this process's environment except the keys in unset and those given in
  // environment, which are appended afterwards. A key named in both therefore ends up set.
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    const std::string key = entry.substr(0, entry.find('='));
    if (options.environment.contains(key)) continue;
    if (std::find(options.unset.begin(), options.unset.end(), key) != options.unset.end()) continue;
    env.push_back(entry);
  }
  for (const auto& [key, value] : options.environment) env.push_back(key + "=" + value);

  // These arrays point into argv and env, which must stay unchanged until execve. They are built
  // before the fork because the child of a threaded process should not allocate memory.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit runs no exit handlers and does not flush the stdio buffers copied from the parent.
    // Status 126 means the setup failed, 127 that execve did.
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    // execve resolves a relative program path after this step, so from options.folder, and does
    // not search PATH.
    if (!options.folder.empty() && ::chdir(options.folder.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

// A child ended by a signal is reported as a shell would: SIGKILL, number 9, gives 128 + 9 = 137.
int exitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

RunResult finished(int status, const std::filesystem::path& streams) {
  return {exitStatus(status), readFile(streams / "stdout"), readFile(streams / "stderr")};
}

}  // namespace

RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
  TempFolder streams;
  const pid_t pid = startProgram(argv, options, streams.path());
  if (pid < 0) return {};
  int status = 0;
  // An interrupted wait says nothing about the child, so it is repeated.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return finished(status, streams.path());
}

// Members are initialised in the order of their declaration; streams_ has to come before pid_,
// since startProgram needs its path.
BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv, const RunOptions& options)
    : streams_(std::make_unique<TempFolder>()), pid_(startProgram(argv, options, streams_->path())) {}

BackgroundProgram::~BackgroundProgram() {
  if (result_ || pid_ < 0) return;
  ::kill(pid_, SIGTERM);
  if (!waitFor(std::chrono::seconds(5))) {
    ::kill(pid_, SIGKILL);
    // Reaps the killed child, which would otherwise stay behind as a zombie.
    waitFor(std::chrono::seconds(5));
  }
}

// Looks at the child before the clock, so a timeout of 0 still makes one check; running() relies
// on this.
std::optional<RunResult> BackgroundProgram::waitFor(std::chrono::milliseconds timeout) {
  if (result_ || pid_ < 0) return result_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) {
      result_ = finished(status, streams_->path());
      return result_;
    }
    // An error other than an interruption, such as a child already reaped elsewhere, cannot be
    // waited out.
    if (ended < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool BackgroundProgram::running() { return pid_ >= 0 && !waitFor(std::chrono::milliseconds(0)); }

void BackgroundProgram::signal(int signal) {
  if (pid_ >= 0 && !result_) ::kill(pid_, signal);
}

// If the child outlasts the 10 seconds, it keeps running and the destructor still has to end it.
std::optional<RunResult> BackgroundProgram::stop() {
  if (pid_ >= 0 && !result_) ::kill(pid_, SIGTERM);
  return waitFor(std::chrono::seconds(10));
}

RunResult runShell(const std::string& commandLine, const RunOptions& options) {
  return run({"/bin/sh", "-c", commandLine}, options);
}

std::string shellQuoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    // Nothing can be escaped inside single quotes, so the quoting is closed, an escaped quote
    // added and the quoting reopened: it's becomes 'it'\''s'.
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::optional<std::filesystem::path> findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // A shell would take an empty entry as the current folder; here it is skipped.
    if (dir.empty()) continue;
    const auto candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

bool underCI() {
  const char* ci = std::getenv("CI");
  return ci && std::string_view(ci) == "true";
}

}  // namespace velm::testing
