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

// The same for a file written in pieces: the pieces go to a temporary file
// beside `path`, which commit() renames over `path`. Destroyed without a
// successful commit(), the writer removes its temporary file.
class AtomicFileWriter {
 public:
  static Expected<AtomicFileWriter> create(const std::filesystem::path& path);

  AtomicFileWriter(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
  ~AtomicFileWriter();

  Expected<void> write(std::string_view bytes);
  Expected<void> commit();

 private:
  AtomicFileWriter(std::filesystem::path path, std::string temporary, int descriptor);
  void discard();

  std::filesystem::path path_;
  std::string temporary_;
  int descriptor_ = -1;
};

inline constexpr std::string_view kFileErrorDomain = "VelmFile";

}  // namespace velm
