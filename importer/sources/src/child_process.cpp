/*
 * Finds a helper program and runs it to its end under one deadline and an output limit. A run
 * passes through three phases: spawning with both output streams tied to pipes, a poll loop that
 * drains the pipes until both close, and a wait for the exit status. The deadline is set once
 * after the spawn and covers the last two phases together. Throughout, an ending of "exited"
 * doubles as the sign that no limit has been hit, and any other value skips the polite wait and
 * leads to the kill.
 */
#include "child_process_p.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "velm/package/files.h"

extern char** environ;

namespace velm::sources {

namespace {

using Clock = std::chrono::steady_clock;

// Beyond this size the error text is still read but dropped, so a talkative child does not block
// on a full pipe.
constexpr std::size_t kErrorOutputLimit = 64u << 10;
constexpr std::size_t kOutputChunkBytes = 1u << 20;

// The regular file test matters because access() with X_OK also succeeds on a folder that may be
// searched.
bool isExecutableFile(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The number is a parameter because posix_spawn returns its error, while pipe2 leaves it in errno.
Error startError(const std::filesystem::path& program, int errorNumber) {
  return Error{"Could not start \"" + program.string() + "\": " + std::strerror(errorNumber) + ".",
               "VelmChildProcess", errorNumber};
}

struct Pipe {
  UniqueDescriptor read;
  UniqueDescriptor write;
};

bool makePipe(Pipe& pipe) {
  int fds[2];
  // Close-on-exec is set as the pipe is made, so a child that another thread starts meanwhile
  // cannot keep a write end open and hold back end-of-file here.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  pipe.read = UniqueDescriptor(fds[0]);
  pipe.write = UniqueDescriptor(fds[1]);
  return true;
}

// Owns the spawn attribute objects for the span of one start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

std::optional<std::filesystem::path> findProgramInPath(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (isExecutableFile(name)) return std::filesystem::path(name);
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view folders(path);
  while (true) {
    // For the last entry colon is npos and substr takes all that is left. "/usr/bin::/bin" yields
    // "/usr/bin", an empty entry and "/bin".
    const std::size_t colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    // An empty entry means the working folder; a helper is never taken from there.
    if (!folder.empty()) {
      std::filesystem::path candidate = std::filesystem::path(folder) / name;
      if (isExecutableFile(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    folders.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

Expected<ChildProcessResult> runChildProcess(const ChildProcessRequest& request) {
  Pipe output, errors;
  if (!makePipe(output) || !makePipe(errors)) return Unexpected(startError(request.program, errno));

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The order counts: the child performs these actions as added, so the pipe ends must be copied
  // onto 1 and 2 before the originals are closed below. The copies do not inherit close-on-exec.
  posix_spawn_file_actions_adddup2(&setup.actions, output.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, errors.write.get(), STDERR_FILENO);
  // Nothing else of this process reaches the child, whatever was opened
  // without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  // The child starts with no blocked signals and default handling of the
  // ones a caller might have changed.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argumentTexts;
  argumentTexts.reserve(request.arguments.size() + 1);
  argumentTexts.push_back(request.program.filename().string());
  argumentTexts.insert(argumentTexts.end(), request.arguments.begin(), request.arguments.end());
  // Pointers are taken only once argumentTexts is complete, since growing it could move the
  // strings and leave them dangling.
  std::vector<char*> argv;
  for (std::string& argument : argumentTexts) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, request.program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  if (spawned != 0) return Unexpected(startError(request.program, spawned));
  // While this process held a write end, the reads below would never see end-of-file.
  output.write.close();
  errors.write.close();

  ChildProcessResult result;
  std::vector<std::string> chunks;
  std::size_t outputBytes = 0;
  const Clock::time_point deadline = Clock::now() + request.timeLimit;
  bool outputOpen = true;
  bool errorsOpen = true;
  std::array<char, 1 << 16> buffer;
  while (outputOpen || errorsOpen) {
    // Rounding up turns a remaining 0.4 ms into 1 rather than 0, so the loop does not give up
    // before the deadline.
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) {
      result.ending = ChildProcessResult::Ending::timedOut;
      break;
    }
    std::array<pollfd, 2> watched{};
    nfds_t count = 0;
    if (outputOpen) watched[count++] = {output.read.get(), POLLIN, 0};
    if (errorsOpen) watched[count++] = {errors.read.get(), POLLIN, 0};
    // The cap keeps the value within int. When a wait ends with nothing ready, the loop just
    // checks the deadline again.
    const int ready = ::poll(watched.data(), count, static_cast<int>(std::min<std::int64_t>(remaining.count(), 60'000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      result.ending = ChildProcessResult::Ending::timedOut;
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      // A hang-up counts as well as data: read then delivers what is left in the pipe, and 0 after
      // that closes the stream.
      if (watched[i].revents == 0) continue;
      const bool isOutput = watched[i].fd == output.read.get();
      const ssize_t n = ::read(watched[i].fd, buffer.data(), buffer.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        (isOutput ? outputOpen : errorsOpen) = false;
        continue;
      }
      const std::string_view piece(buffer.data(), static_cast<std::size_t>(n));
      if (!isOutput) {
        if (result.errorOutput.size() < kErrorOutputLimit) {
          result.errorOutput.append(piece.substr(0, kErrorOutputLimit - result.errorOutput.size()));
        }
        continue;
      }
      outputBytes += piece.size();
      // Output of exactly the limit passes. With a limit of 10, pieces of 6 and 4 bytes are kept
      // and one more byte ends the run.
      if (outputBytes > request.outputLimit) {
        result.ending = ChildProcessResult::Ending::wroteTooMuch;
        outputOpen = errorsOpen = false;
        break;
      }
      // A piece is at most 65,536 bytes, so it fits any new chunk, and no chunk outgrows its
      // reserve. One holding 1,000,000 bytes would reach 1,065,536, over 1,048,576, so another is
      // started.
      if (chunks.empty() || chunks.back().size() + piece.size() > kOutputChunkBytes) {
        chunks.emplace_back().reserve(kOutputChunkBytes);
      }
      chunks.back().append(piece);
    }
  }

  // A child may close its output and still run on: it gets the rest of its
  // time to end.
  using Ending = ChildProcessResult::Ending;
  int waitStatus = 0;
  bool reaped = false;
  while (result.ending == Ending::exited && !reaped) {
    const pid_t waited = ::waitpid(pid, &waitStatus, WNOHANG);
    if (waited == pid) {
      reaped = true;
    } else if (waited < 0 && errno != EINTR) {
      break;  // reaped elsewhere (SIGCHLD ignored): its status is unknown
    } else if (Clock::now() >= deadline) {
      result.ending = Ending::timedOut;
    } else {
      ::usleep(2'000);
    }
  }
  if (!reaped) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    // After a timeout or too much output, the collected chunks are dropped: output stays empty and
    // status 0, while errorOutput keeps what was read.
    if (result.ending != Ending::exited) return result;
  }

  if (WIFEXITED(waitStatus)) {
    result.ending = Ending::exited;
    result.status = WEXITSTATUS(waitStatus);
  } else {
    result.ending = Ending::signalled;
    result.status = WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0;
  }
  result.output.reserve(outputBytes);
  for (std::string& chunk : chunks) {
    result.output.append(chunk);
    // Swapping with an empty string frees the chunk at once, where clear() would keep its
    // capacity, so the text is not held twice in full.
    std::string().swap(chunk);
  }
  return result;
}

}  // namespace velm::sources
