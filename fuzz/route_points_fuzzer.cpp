// The route points reader on arbitrary bytes. Points it accepts must encode,
// and the encoded text must read back to the same points.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "velm/package/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto points = velm::decodeRoutePoints(text);
  if (!points) {
    VELM_FUZZ_CHECK(!points.error().message.empty());
    return 0;
  }
  const auto encoded = velm::encodeRoutePoints(*points);
  VELM_FUZZ_CHECK(encoded.has_value());
  const auto again = velm::decodeRoutePoints(*encoded);
  VELM_FUZZ_CHECK(again.has_value());
  VELM_FUZZ_CHECK(*again == *points);
  return 0;
}
