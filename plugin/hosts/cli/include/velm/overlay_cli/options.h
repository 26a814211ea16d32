#pragma once
// The command line of velm-overlay: its subcommands, their options and the
// strict reading of every value (a number must be a whole number text, an
// enumerated value one of its names; anything else fails with a message that
// names the option and the accepted values).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velm/package/expected.h"
#include "velm/render/surface.h"

namespace velm::overlay_cli {

// The generator settings a frame or a sequence is rendered with; each maps
// onto one host parameter or the clip timing.
struct OverlaySettings {
  bool usesGPXTimestamps = false;        // --timing clip|gpx
  double timingOffsetSeconds = 0;        // --offset
  double clipStartSeconds = 0;           // --clip-start
  std::optional<double> clipDurationSeconds;  // --clip-duration
  bool showsCurrentPosition = true;      // --no-current-position
  bool showsMarkers = true;              // --no-markers
  bool forcesMapOff = false;             // --no-map
  int mapAppearance = 0;                 // --map-appearance light|dark
  int mapPosition = 1;                   // --map-position
  int mapSize = 1;                       // --map-size
  int mapCorners = 1;                    // --map-corners
  int mapOpacity = 2;                    // --map-opacity

  bool operator==(const OverlaySettings&) const = default;
};

struct FrameSize {
  int width = 0;
  int height = 0;

  bool operator==(const FrameSize&) const = default;
};

// A frame rate as a fraction, so 30000/1001 stays exact.
struct FrameRate {
  std::int64_t numerator = 0;
  std::int64_t denominator = 1;

  double value() const { return static_cast<double>(numerator) / static_cast<double>(denominator); }
  bool operator==(const FrameRate&) const = default;
};

struct CheckCommand {
  std::filesystem::path package;
};

// Prints the package's selection text (the value of the hidden selection
// parameter), for hosts whose project files rewrite plain paths.
struct SelectionCommand {
  std::filesystem::path package;
};

struct FrameCommand {
  std::filesystem::path package;
  double timeSeconds = 0;
  FrameSize size;
  VelmRouteOverlayPixelFormat format = VelmRouteOverlayPixelFormat::rgba;
  ImageOrigin origin = ImageOrigin::topLeft;
  OverlaySettings settings;
  std::filesystem::path output;
};

// Most frames one render makes: about five weeks at 30 frames per second.
inline constexpr std::int64_t kMaximumFrameCount = 100'000'000;

// The encoders of video files: ProRes 4444, QuickTime Animation and PNG in
// .mov, FFV1 in .mkv, VP9 in .webm.
enum class VideoCodec { prores, qtrle, png, ffv1, vp9 };

struct RenderCommand {
  std::filesystem::path package;
  FrameRate fps;
  double startSeconds = 0;
  std::optional<double> durationSeconds;
  std::optional<std::int64_t> frameCount;
  FrameSize size;
  OverlaySettings settings;
  std::string output;
  // --codec; absent: the default of the output's kind of file.
  std::optional<VideoCodec> codec;
  // Frames rendered at once; 0: one per core.
  int jobs = 0;

  // Frames the command renders: --frames, or enough frames to cover
  // --duration (a duration that is a whole number of frames within a
  // millionth of a frame gives exactly that number). The parser refuses a
  // command of more than kMaximumFrameCount frames.
  std::int64_t frames() const;
  // Host time of frame `index`: start + index / fps.
  double frameTime(std::int64_t index) const;
};

struct HelpRequest {
  std::string text;
};

struct Command {
  enum class Kind { check, selection, frame, render, help } kind = Kind::help;
  CheckCommand check;
  SelectionCommand selection;
  FrameCommand frame;
  RenderCommand render;
  HelpRequest help;
};

// Reads the arguments after the program name. Fails with a one-line message
// (no "Error:" prefix) for an unknown subcommand or option, a missing or
// malformed value, or a missing required option.
Expected<Command> parseCommandLine(const std::vector<std::string>& arguments);

// Usage of the program, or of one subcommand ("check", "selection", "frame",
// "render").
std::string usageText(std::string_view subcommand = {});

// Strict readers, exposed for their tests.
Expected<double> parseSeconds(std::string_view option, std::string_view text);
Expected<FrameSize> parseFrameSize(std::string_view text);
Expected<FrameRate> parseFrameRate(std::string_view text);

}  // namespace velm::overlay_cli
