// The generator's saved selection text on arbitrary bytes, read the way the
// plug-in reads it: Base64, then the JSON record, then the bookmark record it
// carries. A record that reads must write back to a text that reads as the
// same record; its bookmark either resolves to an absolute path or fails
// with a bookmark error.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "velm/fxplug/selection.h"
#include "velm/package/bookmark.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto selection = velm::fxplug::decodeSelection(text);
  if (!selection) {
    VELM_FUZZ_CHECK(!selection.error().message.empty());
    return 0;
  }
  const auto encoded = velm::fxplug::encodeSelection(*selection);
  VELM_FUZZ_CHECK(encoded.has_value());
  const auto again = velm::fxplug::decodeSelection(*encoded);
  VELM_FUZZ_CHECK(again.has_value() && *again == *selection);

  const auto resolved = velm::resolveBookmark(selection->bookmarkData);
  if (resolved) {
    VELM_FUZZ_CHECK(resolved->path.is_absolute());
  } else {
    VELM_FUZZ_CHECK(resolved.error().domain == velm::kBookmarkErrorDomain);
  }
  return 0;
}
