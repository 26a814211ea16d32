/*
 * Carries out a velm-overlay command line and turns the outcome into an exit status.
 * runVelmOverlay() parses the arguments and picks the function for the command; check, selection,
 * frame and render each open their own OverlaySession. A single frame is drawn into a local buffer
 * and written as a PNG or as raw pixels, while a render hands the session and a frame sink to
 * renderSequence(). Results go to `out`, errors and progress to `err`, so frames sent to standard
 * output are not mixed with messages.
 */
#include "velm/overlay_cli/velm_overlay.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "velm/fxplug/parameters.h"
#include "velm/overlay_cli/outputs.h"
#include "velm/overlay_cli/png.h"
#include "velm/overlay_cli/sequence.h"
#include "velm/overlay_cli/session.h"
#include "velm/package/files.h"
#include "velm/package/progress_line.h"
#include "velm/package/terminal_text.h"

namespace velm::overlay_cli {
namespace {

// Exit statuses: kFailed for a command that was understood but did not succeed, kUsage for a
// command line that did not parse.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Prints the error and returns the exit status for it, so callers can return the call itself. A
// cancelled render keeps its own status; the domain is compared too, because another domain may
// use the same number for something else.
int reportError(std::FILE* err, const Error& error) {
  // Messages may quote texts of the package (a title, a file name).
  std::fprintf(err, "Error: %s\n", textForStream(err, error.message).c_str());
  std::fflush(err);
  return error.code == kCancelledCode && error.domain == "velm-overlay" ? kCancelledCode : kFailed;
}

void printStatus(std::FILE* out, const StatusReport& status) {
  // The package status holds the package's own title.
  std::fprintf(out, "Route Package: %s\nTiming Status: %s\nMap Status: %s\n",
               textForStream(out, status.routePackage).c_str(), status.timingStatus.c_str(),
               status.mapStatus.c_str());
}

int runCheck(const CheckCommand& command, std::FILE* out, std::FILE* err) {
  auto session = OverlaySession::open(command.package, OverlaySettings{});
  if (!session) {
    reportError(err, session.error());
    // The three status lines are printed on failure as well, so a reader of `out` finds the same
    // layout whether or not the package loads.
    printStatus(out, unavailablePackageReport());
    return kFailed;
  }
  printStatus(out, (*session)->status());
  return 0;
}

int runSelection(const SelectionCommand& command, std::FILE* out, std::FILE* err) {
  auto session = OverlaySession::open(command.package, OverlaySettings{});
  if (!session) return reportError(err, session.error());
  // The selection is read back from the host after open() has chosen the package; a missing text
  // prints an empty line.
  std::fprintf(out, "%s\n",
               (*session)->host().text(fxplug::kSavedRoutePackageSelection).value_or("").c_str());
  return 0;
}

int runFrame(const FrameCommand& command, std::FILE* err) {
  auto session = OverlaySession::open(command.package, command.settings);
  if (!session) return reportError(err, session.error());
  const int bpp = bytesPerPixel(command.format);
  const std::size_t bytesPerRow = static_cast<std::size_t>(command.size.width) * bpp;
  std::vector<std::uint8_t> pixels(bytesPerRow * static_cast<std::size_t>(command.size.height));
  MemorySurface surface(pixels.data(), command.size.width, command.size.height, bytesPerRow,
                        surfaceCode(command.format));
  const bool png = command.output.extension() == ".png";
  // The PNG is straight alpha: 8-bit surfaces skip the final premultiply.
  const SurfaceAlpha alpha = png ? SurfaceAlpha::straight : SurfaceAlpha::premultiplied;
  if (auto drawn = (*session)->renderFrame(command.timeSeconds, surface, command.origin, alpha);
      !drawn) {
    return reportError(err, drawn.error());
  }
  Expected<void> written;
  if (png) {
    // PNG rows run from the top and hold packed 8-bit RGBA, so the command's pixel format and
    // origin are converted away here. The raw branch below writes the buffer just as it was drawn.
    const auto rgba = straightRGBARows(pixels.data(), command.size.width, command.size.height,
                                       bytesPerRow, command.format, command.origin);
    written = writePNG(command.output, rgba, command.size.width, command.size.height,
                       static_cast<std::size_t>(command.size.width) * 4);
  } else {
    written = writeFileAtomically(command.output, pixels);
    if (!written) written = Unexpected(Error{written.error().message, "velm-overlay", 3});
  }
  if (!written) return reportError(err, written.error());
  return 0;
}

// "Rendering [####------] 120/300 frames  45.0 fps": redrawn in place on a
// terminal, a plain line now and then in a log.
class ProgressBar {
 public:
  ProgressBar(std::FILE* err, std::int64_t total)
      : line_(ProgressLine::onto(err)), total_(total), start_(std::chrono::steady_clock::now()) {}

  // Called on the thread that runs renderSequence(), not on its workers, so the bar needs no lock.
  // `done` must not exceed the total, or the count of dashes below would be negative.
  void update(std::int64_t done) {
    constexpr int kWidth = 30;
    // Multiplying first keeps the integer division exact enough: 120 of 300 frames gives 30 * 120
    // / 300 = 12 marks and 18 dashes. A total of 0 divides by 1 instead.
    const int filled = static_cast<int>(kWidth * done / std::max<std::int64_t>(total_, 1));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double fps = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kWidth - filled), '-');
    char text[160];
    std::snprintf(text, sizeof text, "Rendering [%s] %lld/%lld frames %5.1f fps", bar.c_str(),
                  static_cast<long long>(done), static_cast<long long>(total_), fps);
    line_.show(text, done >= total_);
  }

  // Ends the progress line before its last frame, so that an error message starts on a line of its
  // own.
  void interrupt() { line_.finish(); }

 private:
  ProgressLine line_;
  std::int64_t total_;
  std::chrono::steady_clock::time_point start_;
};

int runRender(const RenderCommand& command, std::FILE* out, std::FILE* err,
              const std::atomic<bool>* cancel) {
  // ffmpeg starts before the package loads: its own start-up (loading its
  // libraries) then runs beside the package's, which both take a noticeable
  // share of a short render. The package's errors still come first.
  auto kind = outputKind(command.output);
  const bool video = kind && (*kind == OutputKind::quickTime || *kind == OutputKind::matroska ||
                              *kind == OutputKind::webM);
  // A placeholder error. A video kind replaces it just below and the other kinds in the switch; an
  // unknown kind returns before the sink is looked at.
  Expected<std::unique_ptr<FrameSink>> sink = Unexpected(Error{});
  if (video) {
    auto codec = videoCodec(*kind, command.codec);
    if (codec) {
      sink = makeFfmpegSink(*codec, command.size, command.fps, command.output);
    } else {
      sink = Unexpected(std::move(codec).error());
    }
  }

  auto session = OverlaySession::open(command.package, command.settings);
  if (!session) {
    // The sink was started before the package failed to load, so it is told to finish without
    // success. Its own result is dropped: the package's error is the one to report.
    if (sink) (void)(*sink)->finish(false);
    return reportError(err, session.error());
  }
  if (!kind) return reportError(err, kind.error());
  switch (*kind) {
    case OutputKind::folder:
      // Made after the package has loaded, so a package that fails returns before the folder sink
      // exists.
      sink = makeFolderSink(command.output, command.size);
      break;
    case OutputKind::standardOutput:
      // Text still buffered in `out` must leave first, since the sink is given the bare descriptor
      // and does not share that buffer.
      std::fflush(out);
      sink = makeDescriptorSink(::fileno(out));
      break;
    case OutputKind::quickTime:
    case OutputKind::matroska:
    case OutputKind::webM:
      break;
  }
  if (!sink) return reportError(err, sink.error());

  const std::int64_t frames = command.frames();
  ProgressBar progress(err, frames);
  progress.update(0);
  SequenceRequest request;
  request.width = command.size.width;
  request.height = command.size.height;
  request.frameCount = frames;
  // Workers call this from their own threads. Holding `command` by reference is fine because
  // renderSequence() joins them before it returns.
  request.timeOfFrame = [&command](std::int64_t i) { return command.frameTime(i); };
  request.jobs = command.jobs;
  request.progress = [&progress](std::int64_t done) { progress.update(done); };
  request.cancel = cancel;
  // renderSequence() also finishes the sink, on success and on failure, so no finish() follows
  // here.
  auto rendered = renderSequence(**session, request, **sink);
  if (!rendered) {
    progress.interrupt();
    return reportError(err, rendered.error());
  }
  return 0;
}

}  // namespace

// Returns tightly packed RGBA rows, top row first, with straight alpha. Source rows may be longer
// than their pixels, as `bytesPerRow` sets the step. The 8-bit formats are copied as they are and
// so must already be straight; the half and float formats are taken as premultiplied and divided
// by their alpha.
std::vector<std::uint8_t> straightRGBARows(const std::uint8_t* base, int width, int height,
                                           std::size_t bytesPerRow,
                                           VelmRouteOverlayPixelFormat format, ImageOrigin origin) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  auto toByte = [](float v) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
  };
  for (int y = 0; y < height; ++y) {
    // With a bottom-left origin the first row in memory is the lowest of the image: for a height
    // of 3, output row 0 reads memory row 2.
    const int memoryRow = origin == ImageOrigin::bottomLeft ? height - 1 - y : y;
    const std::uint8_t* row = base + bytesPerRow * static_cast<std::size_t>(memoryRow);
    std::uint8_t* dst = rgba.data() + static_cast<std::size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x, dst += 4) {
      switch (format) {
        case VelmRouteOverlayPixelFormat::rgba:
          std::memcpy(dst, row + x * 4, 4);
          break;
        case VelmRouteOverlayPixelFormat::bgra:
          dst[0] = row[x * 4 + 2];
          dst[1] = row[x * 4 + 1];
          dst[2] = row[x * 4 + 0];
          dst[3] = row[x * 4 + 3];
          break;
        case VelmRouteOverlayPixelFormat::rgbaHalf:
        case VelmRouteOverlayPixelFormat::rgbaFloat: {
          float c[4];
          for (int i = 0; i < 4; ++i) {
            if (format == VelmRouteOverlayPixelFormat::rgbaHalf) {
              std::uint16_t bits;
              // Copied byte by byte because `row` is a plain byte pointer with no promise of
              // alignment for wider types.
              std::memcpy(&bits, row + x * 8 + i * 2, 2);
              c[i] = decodeHalf(bits);
            } else {
              std::memcpy(&c[i], row + x * 16 + i * 4, 4);
            }
          }
          const std::uint8_t a = toByte(c[3]);
          dst[3] = a;
          // Premultiplied red 0.25 at alpha 0.5 becomes 0.5, stored as 128. The test uses the
          // rounded alpha, so it prevents a division by zero and also clears colours whose alpha
          // rounds to 0, such as 0.001.
          for (int i = 0; i < 3; ++i) dst[i] = a == 0 ? 0 : toByte(c[i] / c[3]);
          break;
        }
      }
    }
  }
  return rgba;
}

// `cancel` reaches the render command alone; the others run to their end without looking at it.
int runVelmOverlay(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err,
                   const std::atomic<bool>* cancel) {
  auto command = parseCommandLine(arguments);
  if (!command) {
    std::fprintf(err, "Error: %s\n", command.error().message.c_str());
    return kUsage;
  }
  switch (command->kind) {
    case Command::Kind::help:
      std::fputs(command->help.text.c_str(), out);
      return 0;
    case Command::Kind::check:
      return runCheck(command->check, out, err);
    case Command::Kind::selection:
      return runSelection(command->selection, out, err);
    case Command::Kind::frame:
      return runFrame(command->frame, err);
    case Command::Kind::render:
      return runRender(command->render, out, err, cancel);
  }
  return kFailed;
}

}  // namespace velm::overlay_cli
