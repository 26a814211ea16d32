#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "velm/package/records.h"

namespace velm::testing {

// The whole file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);
// Writes `bytes` as the file's whole content, making its folder first.
// Throws std::runtime_error when writing fails.
void writeFile(const std::filesystem::path& path, std::string_view bytes);
void writeFile(const std::filesystem::path& path, const Bytes& bytes);

}  // namespace velm::testing
