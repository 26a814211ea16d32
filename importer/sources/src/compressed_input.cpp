#include "compressed_input_p.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>

namespace velm::sources {

namespace {

// The output of one inflate call, before it is appended or counted.
constexpr std::size_t kPieceBytes = 1u << 16;
// Deflate cannot expand data more than about 1032 times; a size hint beyond
// that is not believed.
constexpr std::uint64_t kMaximumDeflateRatio = 1032;

bool endsWith(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
}

struct InflateEnd {
  void operator()(z_stream* stream) const { inflateEnd(stream); }
};

// Inflates every gzip member of `bytes`, handing the output to `take` piece by
// piece. Returns the total size, or fails once the total passes `cap`.
template <class Take>
std::variant<std::size_t, UnpackedTooLarge, UnpackingFailed> inflateMembers(std::string_view bytes,
                                                                            std::size_t cap, Take take) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return UnpackingFailed{"zlib could not start."};
  const std::unique_ptr<z_stream, InflateEnd> ending(&stream);

  const auto* next = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t left = bytes.size();
  std::size_t total = 0;
  std::array<unsigned char, kPieceBytes> piece;
  while (true) {
    if (stream.avail_in == 0 && left > 0) {
      const std::size_t feed = std::min<std::size_t>(left, UINT_MAX / 2);
      stream.next_in = const_cast<unsigned char*>(next);
      stream.avail_in = static_cast<uInt>(feed);
      next += feed;
      left -= feed;
    }
    stream.next_out = piece.data();
    stream.avail_out = static_cast<uInt>(piece.size());
    const int status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = piece.size() - stream.avail_out;
    if (produced > cap - std::min(cap, total)) return UnpackedTooLarge{};
    total += produced;
    take(std::string_view(reinterpret_cast<const char*>(piece.data()), produced));
    if (status == Z_STREAM_END) {
      // Another member may follow; anything else after the end is ignored.
      const auto consumed = static_cast<std::size_t>(reinterpret_cast<const char*>(stream.next_in) - bytes.data());
      if (startsWithGzipMagic(bytes.substr(consumed))) {
        inflateReset(&stream);
        continue;
      }
      return total;
    }
    if (status == Z_BUF_ERROR && stream.avail_in == 0 && left == 0) {
      return UnpackingFailed{"The compressed data ends too early."};
    }
    if (status != Z_OK && status != Z_BUF_ERROR) {
      std::string reason = stream.msg != nullptr ? stream.msg : zError(status);
      if (!reason.empty() && reason[0] >= 'a' && reason[0] <= 'z') reason[0] = static_cast<char>(reason[0] - 32);
      return UnpackingFailed{reason + "."};
    }
  }
}

struct ArchiveFree {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
using ArchiveHandle = std::unique_ptr<archive, ArchiveFree>;

// A reader of the zip archive in `bytes`; a failure to open shows in its
// first header read.
ArchiveHandle openZip(std::string_view bytes) {
  ArchiveHandle reader(archive_read_new());
  if (!reader) return nullptr;
  archive_read_support_format_zip(reader.get());
  archive_read_open_memory(reader.get(), bytes.data(), bytes.size());
  return reader;
}

std::string archiveReason(archive* reader) {
  const char* text = reader ? archive_error_string(reader) : nullptr;
  std::string reason = text != nullptr && *text != '\0' ? text : "The archive could not be read";
  if (reason.back() != '.') reason += '.';
  return reason;
}

}  // namespace

bool startsWithGzipMagic(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
         static_cast<unsigned char>(bytes[1]) == 0x8B;
}

Unpacked gunzip(std::string_view bytes, std::size_t cap) {
  // Twice: first only counting, so that an input beyond the cap is refused
  // having held no more than one piece of it, and the text is then written
  // into one allocation of its exact size. The trailer's size field cannot
  // stand in for the count: it is the size modulo 2^32 of the last member only.
  auto counted = inflateMembers(bytes, cap, [](std::string_view) {});
  if (auto* tooLarge = std::get_if<UnpackedTooLarge>(&counted)) return *tooLarge;
  if (auto* failed = std::get_if<UnpackingFailed>(&counted)) return std::move(*failed);
  std::string text;
  text.reserve(std::get<std::size_t>(counted));
  auto written = inflateMembers(bytes, cap, [&](std::string_view piece) { text.append(piece); });
  if (auto* failed = std::get_if<UnpackingFailed>(&written)) return std::move(*failed);
  if (std::holds_alternative<UnpackedTooLarge>(written)) return UnpackedTooLarge{};
  return text;
}

Unpacked kmlOfKMZ(std::string_view bytes, std::size_t cap) {
  // First the names, to prefer "doc.kml" wherever it sits in the archive.
  std::optional<std::string> chosen;
  {
    ArchiveHandle reader = openZip(bytes);
    if (!reader) return UnpackingFailed{"The archive could not be read."};
    archive_entry* entry = nullptr;
    while (true) {
      const int status = archive_read_next_header(reader.get(), &entry);
      if (status == ARCHIVE_EOF) break;
      if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return UnpackingFailed{archiveReason(reader.get())};
      const char* name = archive_entry_pathname(entry);
      if (name == nullptr || archive_entry_filetype(entry) != AE_IFREG) continue;
      const std::string_view path(name);
      if (path == "doc.kml") {
        chosen = std::string(path);
        break;
      }
      if (!chosen && endsWith(path, ".kml")) chosen = std::string(path);
    }
  }
  if (!chosen) return UnpackingFailed{"The KMZ archive holds no KML document."};

  ArchiveHandle reader = openZip(bytes);
  if (!reader) return UnpackingFailed{"The archive could not be read."};
  archive_entry* entry = nullptr;
  while (true) {
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) return UnpackingFailed{"The KMZ archive holds no KML document."};
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return UnpackingFailed{archiveReason(reader.get())};
    const char* name = archive_entry_pathname(entry);
    if (name != nullptr && *chosen == name && archive_entry_filetype(entry) == AE_IFREG) break;
  }
  std::string text;
  if (archive_entry_size_is_set(entry)) {
    const la_int64_t size = archive_entry_size(entry);
    if (size > 0 && static_cast<std::uint64_t>(size) > cap) return UnpackedTooLarge{};
    if (size > 0 && static_cast<std::uint64_t>(size) <= bytes.size() * kMaximumDeflateRatio) {
      text.reserve(static_cast<std::size_t>(size));
    }
  }
  std::array<char, kPieceBytes> piece;
  while (true) {
    const la_ssize_t n = archive_read_data(reader.get(), piece.data(), piece.size());
    if (n == 0) break;
    if (n < 0) return UnpackingFailed{archiveReason(reader.get())};
    if (static_cast<std::size_t>(n) > cap - text.size()) return UnpackedTooLarge{};
    text.append(piece.data(), static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace velm::sources
