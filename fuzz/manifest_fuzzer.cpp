// The manifest reader on arbitrary bytes. A manifest it accepts must encode,
// and the encoded text must read back to the same record.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "velm/package/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto manifest = velm::decodeManifest(text);
  if (!manifest) {
    VELM_FUZZ_CHECK(!manifest.error().message.empty());
    return 0;
  }
  const auto encoded = velm::encodeManifest(*manifest);
  VELM_FUZZ_CHECK(encoded.has_value());
  const auto again = velm::decodeManifest(*encoded);
  VELM_FUZZ_CHECK(again.has_value());
  VELM_FUZZ_CHECK(*again == *manifest);
  return 0;
}
