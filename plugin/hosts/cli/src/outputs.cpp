#include "velm/overlay_cli/outputs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "velm/overlay_cli/png.h"
#include "velm/package/files.h"

extern char** environ;

namespace velm::overlay_cli {
namespace {

Unexpected<Error> outputError(std::string message) {
  return Unexpected(Error{std::move(message), "velm-overlay", 3});
}

std::string lowerCased(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

class FolderSink final : public FrameSink {
 public:
  FolderSink(std::filesystem::path folder, FrameSize size)
      : folder_(std::move(folder)), size_(size) {}

  Expected<std::vector<std::uint8_t>> transform(std::int64_t,
                                                std::vector<std::uint8_t>&& frame) override {
    return encodePNG(frame, size_.width, size_.height, static_cast<std::size_t>(size_.width) * 4);
  }
  Expected<void> write(std::int64_t index, const std::vector<std::uint8_t>& png) override {
    // Through a temporary sibling: a failed write leaves no partial frame.
    auto written = writeFileAtomically(folder_ / frameFileName(index), png);
    if (!written) return outputError(std::move(written).error().message);
    return {};
  }
  Expected<void> finish(bool) override { return {}; }

 private:
  std::filesystem::path folder_;
  FrameSize size_;
};

class DescriptorSink final : public FrameSink {
 public:
  explicit DescriptorSink(int fd) : fd_(fd) {
    // A frame is megabytes: a larger pipe buffer means fewer wake-ups of the
    // reader. Nothing changes when `fd` is not a pipe or the system refuses.
    struct stat info {};
    if (::fstat(fd_, &info) == 0 && S_ISFIFO(info.st_mode)) ::fcntl(fd_, F_SETPIPE_SZ, 1 << 20);
  }

  Expected<void> write(std::int64_t, const std::vector<std::uint8_t>& frame) override {
    return writeAll(fd_, frame.data(), frame.size());
  }
  Expected<void> finish(bool) override { return {}; }

 private:
  int fd_;
};

class FfmpegSink final : public FrameSink {
 public:
  FfmpegSink(pid_t pid, int fd, std::filesystem::path file)
      : pid_(pid), fd_(fd), file_(std::move(file)) {}
  ~FfmpegSink() override {
    if (fd_ >= 0) ::close(fd_);
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  Expected<void> write(std::int64_t, const std::vector<std::uint8_t>& frame) override {
    auto written = writeAll(fd_, frame.data(), frame.size());
    if (!written) return outputError("ffmpeg stopped reading frames while encoding " + file_.string());
    return {};
  }

  Expected<void> finish(bool completed) override {
    ::close(fd_);
    fd_ = -1;
    int status = 0;
    pid_t waited;
    do {
      waited = ::waitpid(pid_, &status, 0);
    } while (waited < 0 && errno == EINTR);
    pid_ = -1;
    if (!completed) {
      std::error_code ignored;
      std::filesystem::remove(file_, ignored);
      return {};
    }
    if (waited < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return outputError("ffmpeg failed to encode " + file_.string());
    }
    return {};
  }

 private:
  pid_t pid_;
  int fd_;
  std::filesystem::path file_;
};

}  // namespace

OutputKind outputKind(std::string_view output) {
  if (output == "-") return OutputKind::standardOutput;
  const std::string lower = lowerCased(output);
  if (lower.ends_with(".mov")) return OutputKind::quickTime;
  if (lower.ends_with(".webm")) return OutputKind::webM;
  return OutputKind::folder;
}

std::string frameFileName(std::int64_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "frame-%06lld.png", static_cast<long long>(index + 1));
  return name;
}

std::vector<std::string> ffmpegArguments(OutputKind kind, FrameSize size, FrameRate fps,
                                         const std::filesystem::path& file) {
  std::vector<std::string> arguments = {
      "ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
      "-f", "rawvideo", "-pix_fmt", "rgba",
      "-s", std::to_string(size.width) + "x" + std::to_string(size.height),
      "-framerate", std::to_string(fps.numerator) + "/" + std::to_string(fps.denominator),
      "-i", "pipe:0"};
  if (kind == OutputKind::quickTime) {
    // ProRes 4444 with a 16-bit alpha plane.
    for (const char* a : {"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le",
                          "-alpha_bits", "16", "-vendor", "apl0", "-f", "mov"}) {
      arguments.emplace_back(a);
    }
  } else {
    // VP9 keeps alpha only in its yuva420p form; constant quality.
    for (const char* a : {"-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p", "-b:v", "0", "-crf", "30",
                          "-deadline", "good", "-cpu-used", "4", "-row-mt", "1",
                          "-auto-alt-ref", "0", "-f", "webm"}) {
      arguments.emplace_back(a);
    }
  }
  arguments.push_back(file.string());
  return arguments;
}

Expected<void> writeAll(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return outputError(std::string("Writing frames failed: ") + std::strerror(errno));
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Expected<std::unique_ptr<FrameSink>> makeFolderSink(const std::filesystem::path& folder,
                                                    FrameSize size) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(folder)) {
    return outputError("Could not create the folder " + folder.string());
  }
  return std::unique_ptr<FrameSink>(new FolderSink(folder, size));
}

std::unique_ptr<FrameSink> makeDescriptorSink(int fd) {
  return std::unique_ptr<FrameSink>(new DescriptorSink(fd));
}

Expected<std::unique_ptr<FrameSink>> makeFfmpegSink(OutputKind kind, FrameSize size,
                                                    FrameRate fps,
                                                    const std::filesystem::path& file) {
  std::vector<std::string> arguments = ffmpegArguments(kind, size, fps, file);
  if (const char* program = std::getenv("VELM_FFMPEG"); program && *program) {
    arguments[0] = program;
  }
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    return outputError(std::string("Could not start ffmpeg: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[0]);
  if (rc != 0) {
    ::close(pipeFds[1]);
    return outputError("Could not start " + arguments[0] + ": " + std::strerror(rc) +
                       " (.mov and .webm need the ffmpeg program)");
  }
  return std::unique_ptr<FrameSink>(new FfmpegSink(pid, pipeFds[1], file));
}

}  // namespace velm::overlay_cli
