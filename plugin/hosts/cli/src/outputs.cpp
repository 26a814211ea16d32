#include "velm/overlay_cli/outputs.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string_view>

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
  Expected<void> write(std::int64_t index, std::vector<std::uint8_t>& png) override {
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

  Expected<void> write(std::int64_t, std::vector<std::uint8_t>& frame) override {
    return writeAll(fd_, frame.data(), frame.size());
  }
  Expected<void> finish(bool) override { return {}; }

 private:
  int fd_;
};

// The byte order of the frames handed to ffmpeg: the one its encoder takes,
// so that ffmpeg converts nothing.
enum class FrameLayout { rgba, argb, bgra };

FrameLayout frameLayout(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::qtrle:
      return FrameLayout::argb;
    case VideoCodec::ffv1:
      return FrameLayout::bgra;
    case VideoCodec::prores:
    case VideoCodec::png:
    case VideoCodec::vp9:
      break;
  }
  return FrameLayout::rgba;
}

const char* layoutName(FrameLayout layout) {
  switch (layout) {
    case FrameLayout::argb:
      return "argb";
    case FrameLayout::bgra:
      return "bgra";
    case FrameLayout::rgba:
      break;
  }
  return "rgba";
}

// RGBA pixels in place into `layout`, a whole pixel at a time (the loops
// vectorise).
void reorderPixels(std::vector<std::uint8_t>& pixels, FrameLayout layout) {
  if (layout == FrameLayout::rgba) return;
  std::uint8_t* p = pixels.data();
  const std::size_t count = pixels.size() / 4;
  // Bytes R, G, B, A read as one little-endian word.
  if (layout == FrameLayout::argb) {
    for (std::size_t i = 0; i < count; ++i) {
      std::uint32_t v;
      std::memcpy(&v, p + i * 4, 4);
      v = (v << 8) | (v >> 24);
      std::memcpy(p + i * 4, &v, 4);
    }
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      std::uint32_t v;
      std::memcpy(&v, p + i * 4, 4);
      v = (v & 0xff00ff00u) | ((v & 0xffu) << 16) | ((v >> 16) & 0xffu);
      std::memcpy(p + i * 4, &v, 4);
    }
  }
}

// ffmpeg's standard error goes into an unnamed temporary file instead of the
// terminal, so that its messages can follow the progress line instead of
// breaking into it.
//
// ffmpeg writes into a temporary file beside the video, renamed over it once
// ffmpeg has finished well: a failed or cancelled render leaves an earlier
// video of the same name as it was. When the temporary file cannot be made
// (a missing folder, say), ffmpeg writes the video itself and says why it
// cannot.
class FfmpegSink final : public FrameSink {
 public:
  FfmpegSink(pid_t pid, int fd, std::FILE* messages, std::filesystem::path file,
             std::optional<AtomicFileWriter> output, FrameLayout layout)
      : pid_(pid),
        fd_(fd),
        messages_(messages),
        file_(std::move(file)),
        output_(std::move(output)),
        layout_(layout) {}
  ~FfmpegSink() override {
    if (fd_ >= 0) ::close(fd_);
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::fclose(messages_);
  }

  // On the worker threads: ffmpeg's own conversion runs on its one thread.
  Expected<std::vector<std::uint8_t>> transform(std::int64_t,
                                                std::vector<std::uint8_t>&& frame) override {
    reorderPixels(frame, layout_);
    return std::move(frame);
  }

  Expected<void> write(std::int64_t, std::vector<std::uint8_t>& frame) override {
    if (!send(frame)) {
      // ffmpeg stopped reading: it has failed, and says why once it has ended.
      const int status = stop();
      return outputError(failureMessage(status, "stopped reading frames while encoding"));
    }
    return {};
  }

  Expected<void> finish(bool completed) override {
    // Nothing of an unfinished video is kept: ffmpeg need not finish it.
    if (!completed && pid_ > 0) ::kill(pid_, SIGTERM);
    const int status = pid_ > 0 ? stop() : -1;
    if (!completed || status != 0) {
      std::string message = completed ? failureMessage(status, "failed to encode") : "";
      if (output_) {
        output_.reset();  // removes the temporary file
      } else {
        std::error_code ignored;
        std::filesystem::remove(file_, ignored);
      }
      if (!completed) return {};
      return outputError(std::move(message));
    }
    if (output_) {
      auto committed = output_->commit();
      output_.reset();
      if (!committed) return outputError(std::move(committed).error().message);
    }
    return {};
  }

 private:
  // All of `frame` into the socket; false once ffmpeg has closed its end.
  bool send(const std::vector<std::uint8_t>& frame) {
    const std::uint8_t* bytes = frame.data();
    std::size_t size = frame.size();
    while (size > 0) {
      const ssize_t n = ::send(fd_, bytes, size, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      bytes += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  // Ends the input, waits for ffmpeg; its exit status, or -1 when it did not
  // exit normally.
  int stop() {
    ::close(fd_);
    fd_ = -1;
    int status = 0;
    pid_t waited;
    do {
      waited = ::waitpid(pid_, &status, 0);
    } while (waited < 0 && errno == EINTR);
    pid_ = -1;
    return waited >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // "ffmpeg failed to encode walk.mov: " and the end of what ffmpeg printed,
  // its lines joined by "; " so the message stays one line.
  std::string failureMessage(int status, std::string_view what) {
    constexpr long kKept = 2000;
    std::string printed;
    if (std::fseek(messages_, 0, SEEK_END) == 0) {
      const long size = std::ftell(messages_);
      const long from = std::max(0L, size - kKept);
      std::fseek(messages_, from, SEEK_SET);
      printed.resize(static_cast<std::size_t>(size - from));
      printed.resize(std::fread(printed.data(), 1, printed.size(), messages_));
    }
    // ffmpeg names the file it writes: the temporary one stands for the video.
    if (output_) {
      const std::string temporary = output_->temporaryPath();
      for (std::size_t at = printed.find(temporary); at != std::string::npos;
           at = printed.find(temporary, at + file_.string().size())) {
        printed.replace(at, temporary.size(), file_.string());
      }
    }
    std::string lines;
    std::size_t start = 0;
    while (start < printed.size()) {
      std::size_t end = printed.find('\n', start);
      if (end == std::string::npos) end = printed.size();
      std::string_view line(printed.data() + start, end - start);
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
      if (!line.empty()) {
        if (!lines.empty()) lines += "; ";
        lines += line;
      }
      start = end + 1;
    }
    std::string message = "ffmpeg " + std::string(what) + " " + file_.string();
    if (!lines.empty()) {
      message += ": " + lines;
    } else if (status > 0) {
      message += " (exit status " + std::to_string(status) + ")";
    }
    return message;
  }

  pid_t pid_;
  int fd_;
  std::FILE* messages_;
  std::filesystem::path file_;
  std::optional<AtomicFileWriter> output_;
  FrameLayout layout_;
};

struct CodecEntry {
  VideoCodec codec;
  std::string_view name;
  OutputKind kind;
};

// The first entry of a kind is its default.
constexpr CodecEntry kCodecs[] = {
    {VideoCodec::prores, "prores", OutputKind::quickTime},
    {VideoCodec::qtrle, "qtrle", OutputKind::quickTime},
    {VideoCodec::png, "png", OutputKind::quickTime},
    {VideoCodec::ffv1, "ffv1", OutputKind::matroska},
    {VideoCodec::vp9, "vp9", OutputKind::webM},
};

std::string_view extensionOf(OutputKind kind) {
  switch (kind) {
    case OutputKind::quickTime:
      return ".mov";
    case OutputKind::matroska:
      return ".mkv";
    case OutputKind::webM:
      return ".webm";
    case OutputKind::folder:
    case OutputKind::standardOutput:
      break;
  }
  return "";
}

}  // namespace

Expected<OutputKind> outputKind(std::string_view output) {
  if (output == "-") return OutputKind::standardOutput;
  if (output.ends_with('/')) return OutputKind::folder;
  const std::string extension =
      lowerCased(std::filesystem::path(std::string(output)).extension().string());
  if (extension.empty()) return OutputKind::folder;
  for (OutputKind kind : {OutputKind::quickTime, OutputKind::matroska, OutputKind::webM}) {
    if (extension == extensionOf(kind)) return kind;
  }
  return Unexpected(Error{"--output \"" + std::string(output) + "\": no codec writes " + extension +
                              " files (a folder is a name without an extension or ending in"
                              " \"/\"; videos are .mov, .mkv or .webm)",
                          "velm-overlay", 1});
}

Expected<VideoCodec> videoCodec(OutputKind kind, std::optional<VideoCodec> requested) {
  if (kind == OutputKind::folder || kind == OutputKind::standardOutput) {
    return Unexpected(Error{"--codec needs a .mov, .mkv or .webm output", "velm-overlay", 1});
  }
  for (const CodecEntry& entry : kCodecs) {
    if (requested ? entry.codec == *requested : entry.kind == kind) {
      if (entry.kind == kind) return entry.codec;
      return Unexpected(Error{"--codec " + std::string(entry.name) + " writes " +
                                  std::string(extensionOf(entry.kind)) + " files, not " +
                                  std::string(extensionOf(kind)),
                              "velm-overlay", 1});
    }
  }
  return Unexpected(Error{"no codec for this output", "velm-overlay", 1});
}

std::string frameFileName(std::int64_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "frame-%06lld.png", static_cast<long long>(index + 1));
  return name;
}

std::vector<std::string> ffmpegArguments(VideoCodec codec, FrameSize size, FrameRate fps,
                                         const std::filesystem::path& file, bool rgbaInput) {
  // ffmpeg reads its input on a thread of its own when given a queue for it
  // (by default only when it has several inputs): then reading a frame from
  // its input overlaps encoding the one before, instead of adding to it. The
  // queue holds whole frames, up to about 64 MB of them.
  const std::size_t frameBytes =
      static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 4;
  const std::size_t queued =
      std::clamp<std::size_t>((std::size_t{64} << 20) / std::max<std::size_t>(frameBytes, 1), 2, 8);
  std::vector<std::string> arguments = {
      "ffmpeg",     "-hide_banner",
      "-loglevel",  "error",
      "-nostdin",   "-y",
      "-f",         "rawvideo",
      "-pix_fmt",   rgbaInput ? "rgba" : layoutName(frameLayout(codec)),
      "-s",         std::to_string(size.width) + "x" + std::to_string(size.height),
      "-framerate", std::to_string(fps.numerator) + "/" + std::to_string(fps.denominator),
      "-thread_queue_size", std::to_string(queued),
      "-i",         "pipe:0"};
  auto add = [&arguments](std::initializer_list<const char*> more) {
    arguments.insert(arguments.end(), more.begin(), more.end());
  };
  switch (codec) {
    case VideoCodec::prores:
      // ProRes 4444 with a 16-bit alpha plane.
      add({"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le", "-alpha_bits",
           "16", "-vendor", "apl0", "-f", "mov"});
      break;
    case VideoCodec::qtrle:
      // QuickTime Animation keeps alpha in its 32-bit ARGB form.
      add({"-c:v", "qtrle", "-pix_fmt", "argb", "-f", "mov"});
      break;
    case VideoCodec::png:
      add({"-c:v", "png", "-pix_fmt", "rgba", "-f", "mov"});
      break;
    case VideoCodec::ffv1:
      // Version 3, every frame a key frame (editors seek anywhere), slices
      // encoded in parallel and protected by checksums.
      add({"-c:v", "ffv1", "-level", "3", "-pix_fmt", "bgra", "-g", "1", "-slices", "4",
           "-slicecrc", "1", "-f", "matroska"});
      break;
    case VideoCodec::vp9:
      // VP9 keeps alpha only in its yuva420p form; constant quality.
      add({"-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p", "-b:v", "0", "-crf", "30", "-deadline",
           "good", "-cpu-used", "4", "-row-mt", "1", "-auto-alt-ref", "0", "-f", "webm"});
      break;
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

Expected<std::unique_ptr<FrameSink>> makeFfmpegSink(VideoCodec codec, FrameSize size, FrameRate fps,
                                                    const std::filesystem::path& file) {
  std::optional<AtomicFileWriter> output;
  if (auto created = AtomicFileWriter::create(file)) output.emplace(std::move(*created));
  std::vector<std::string> arguments = ffmpegArguments(
      codec, size, fps, output ? std::filesystem::path(output->temporaryPath()) : file, false);
  if (const char* program = std::getenv("VELM_FFMPEG"); program && *program) {
    arguments[0] = program;
  }
  std::FILE* messages = std::tmpfile();
  // The frames go to ffmpeg's standard input through a local stream socket
  // rather than a pipe. ffmpeg reads a frame in pieces of what the channel
  // holds, and each piece costs a hand-over between the two processes: a
  // pipe holds at most 1 MiB (unless the administrator raised
  // fs.pipe-max-size) in 4 KiB pages, while the socket's send buffer may be
  // asked for a whole frame (the system grants up to net.core.wmem_max) and
  // carries larger pieces. On a 1080p QuickTime Animation render frames
  // crossed the socket faster, even with the smallest usual send buffer.
  int channel[2];
  if (!messages || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
    const int error = errno;
    if (messages) std::fclose(messages);
    return outputError(std::string("Could not start ffmpeg: ") + std::strerror(error));
  }
  ::fcntl(::fileno(messages), F_SETFD, FD_CLOEXEC);
  ::shutdown(channel[0], SHUT_WR);  // ffmpeg only reads
  // Nothing changes when the system grants less.
  const int frameBytes = static_cast<int>(
      std::min<std::size_t>(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 4,
                            std::size_t{64} << 20));
  ::setsockopt(channel[1], SOL_SOCKET, SO_SNDBUF, &frameBytes, sizeof frameBytes);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, channel[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, ::fileno(messages), STDERR_FILENO);
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(channel[0]);
  if (rc != 0) {
    ::close(channel[1]);
    std::fclose(messages);
    return outputError("Could not start " + arguments[0] + ": " + std::strerror(rc) +
                       " (.mov, .mkv and .webm need the ffmpeg program)");
  }
  return std::unique_ptr<FrameSink>(
      new FfmpegSink(pid, channel[1], messages, file, std::move(output), frameLayout(codec)));
}

}  // namespace velm::overlay_cli
