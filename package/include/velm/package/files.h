#pragma once
// File reading and atomic writing with user-facing error messages that name the
// file and the cause.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "velm/package/expected.h"
#include "velm/package/records.h"

namespace velm {

Expected<std::string> readFileText(const std::filesystem::path& path);
Expected<Bytes> readFileBytes(const std::filesystem::path& path);

// Writes the bytes to a temporary file beside `path` and renames it over
// `path`, so readers never see a half-written file. The parent must exist.
Expected<void> writeFileAtomically(const std::filesystem::path& path,
                                   std::span<const std::uint8_t> bytes);
Expected<void> writeFileAtomically(const std::filesystem::path& path, std::string_view text);

inline constexpr std::string_view kFileErrorDomain = "VelmFile";

}  // namespace velm
