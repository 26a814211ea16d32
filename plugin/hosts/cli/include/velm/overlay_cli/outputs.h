#pragma once
// The destinations of `velm-overlay render`: a folder of numbered PNG files,
// raw RGBA frames into a file descriptor (stdout), or a video file encoded by
// the ffmpeg program reading raw frames from a pipe.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "velm/overlay_cli/options.h"
#include "velm/overlay_cli/sequence.h"

namespace velm::overlay_cli {

enum class OutputKind { folder, quickTime, webM, standardOutput };

// What OUT names: "-" stdout, a name ending in .mov or .webm (any case) a
// video, anything else a folder.
OutputKind outputKind(std::string_view output);

// The name of frame `index` (0-based) in a folder: frame-000001.png, ...
std::string frameFileName(std::int64_t index);

// The ffmpeg arguments (program name first) that encode raw straight-alpha
// RGBA frames read from stdin into `file`.
std::vector<std::string> ffmpegArguments(OutputKind kind, FrameSize size, FrameRate fps,
                                         const std::filesystem::path& file);

// Creates the folder when missing.
Expected<std::unique_ptr<FrameSink>> makeFolderSink(const std::filesystem::path& folder,
                                                    FrameSize size);
// Writes every frame's bytes to `fd`; never closes it.
std::unique_ptr<FrameSink> makeDescriptorSink(int fd);
// Starts the ffmpeg program (found through PATH, or VELM_FFMPEG when set).
Expected<std::unique_ptr<FrameSink>> makeFfmpegSink(OutputKind kind, FrameSize size,
                                                    FrameRate fps,
                                                    const std::filesystem::path& file);

// Writes all of `bytes` to `fd`, retrying short writes; fails on a closed
// pipe or another write error.
Expected<void> writeAll(int fd, const std::uint8_t* bytes, std::size_t size);

}  // namespace velm::overlay_cli
