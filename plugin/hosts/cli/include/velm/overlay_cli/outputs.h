#pragma once
// The destinations of `velm-overlay render`: a folder of numbered PNG files,
// raw RGBA frames into a file descriptor (stdout), or a video file encoded by
// the ffmpeg program reading raw frames from its standard input.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "velm/overlay_cli/options.h"
#include "velm/overlay_cli/sequence.h"

namespace velm::overlay_cli {

enum class OutputKind { folder, quickTime, matroska, webM, standardOutput };

// What OUT names: "-" stdout; a name ending in .mov, .mkv or .webm (any case)
// a video file; a name without an extension, or ending in "/", a folder. Any
// other extension fails: no codec writes it.
Expected<OutputKind> outputKind(std::string_view output);

// The codec a video file of `kind` is encoded with: `requested`, or the
// kind's default (prores for .mov, ffv1 for .mkv, vp9 for .webm). Fails when
// the codec does not write that kind of file, or `kind` is no video file.
Expected<VideoCodec> videoCodec(OutputKind kind, std::optional<VideoCodec> requested);

// The name of frame `index` (0-based) in a folder: frame-000001.png, ...
std::string frameFileName(std::int64_t index);

// The ffmpeg arguments (program name first) that encode raw frames read from
// stdin into `file`: straight-alpha RGBA when `rgbaInput`, otherwise in the
// byte order the codec's encoder takes, as the ffmpeg sink hands them on.
// Every codec keeps the alpha channel.
std::vector<std::string> ffmpegArguments(VideoCodec codec, FrameSize size, FrameRate fps,
                                         const std::filesystem::path& file, bool rgbaInput);

// Creates the folder when missing.
Expected<std::unique_ptr<FrameSink>> makeFolderSink(const std::filesystem::path& folder,
                                                    FrameSize size);
// Writes every frame's bytes to `fd`; never closes it.
std::unique_ptr<FrameSink> makeDescriptorSink(int fd);
// Starts the ffmpeg program (found through PATH, or VELM_FFMPEG when set).
// What ffmpeg prints on standard error is kept and becomes part of the error
// when it fails, so it never lands in the middle of a progress line.
Expected<std::unique_ptr<FrameSink>> makeFfmpegSink(VideoCodec codec, FrameSize size, FrameRate fps,
                                                    const std::filesystem::path& file);

// Writes all of `bytes` to `fd`, retrying short writes; fails on a closed
// pipe or another write error.
Expected<void> writeAll(int fd, const std::uint8_t* bytes, std::size_t size);

}  // namespace velm::overlay_cli
