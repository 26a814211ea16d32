// The GPX reader on arbitrary bytes. A file it accepts must give a package the
// writer can encode, and whose encoded records read back.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "velm/package/codec.h"
#include "velm/sources/gpx_importer.h"
#include "velm/sources/text_encoding.h"

// Rejected input ends after the check on its error message. Accepted input goes through the
// package checks, then through one encode and decode round trip for the manifest and one for the
// points.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Taken before the import but checked only once the file is accepted: a rejected text may be
  // valid UTF-8 and fail for another reason.
  const bool validText = velm::isValidUTF8(text);
  const auto result = velm::VelmGPXRouteImporter{}.importPackage(text, "fuzz input.gpx");
  if (!result) {
    VELM_FUZZ_CHECK(!result.error().message().empty());
    return 0;
  }
  // Expat checks the encoding of the whole document.
  VELM_FUZZ_CHECK(validText);
  const velm::VelmRoutePackage& package = *result;
  VELM_FUZZ_CHECK(!package.routePoints.empty());
  VELM_FUZZ_CHECK(package.manifest.routePointCount ==
                  static_cast<std::int64_t>(package.routePoints.size()));
  // The package must carry the input unchanged, byte for byte, beside the points read from it.
  VELM_FUZZ_CHECK(package.sourceGPX && *package.sourceGPX == text);
  for (std::size_t i = 0; i < package.routePoints.size(); ++i) {
    const velm::RoutePoint& p = package.routePoints[i];
    VELM_FUZZ_CHECK(std::isfinite(p.latitude) && std::isfinite(p.longitude));
    VELM_FUZZ_CHECK(!p.altitude || std::isfinite(*p.altitude));
    VELM_FUZZ_CHECK(!p.speed || std::isfinite(*p.speed));
    VELM_FUZZ_CHECK(std::isfinite(p.horizontalAccuracy));
    // Equal neighbouring timestamps pass; only a step back in time fails.
    if (i > 0) VELM_FUZZ_CHECK(package.routePoints[i - 1].timestamp <= p.timestamp);
  }

  const auto manifestText = velm::encodeManifest(package.manifest);
  VELM_FUZZ_CHECK(manifestText.has_value());
  VELM_FUZZ_CHECK(velm::isValidUTF8(*manifestText));
  const auto manifest = velm::decodeManifest(*manifestText);
  VELM_FUZZ_CHECK(manifest.has_value());
  VELM_FUZZ_CHECK(manifest->title == package.manifest.title);
  VELM_FUZZ_CHECK(manifest->packageIdentifier == package.manifest.packageIdentifier);

  const auto pointsText = velm::encodeRoutePoints(package.routePoints);
  VELM_FUZZ_CHECK(pointsText.has_value());
  const auto points = velm::decodeRoutePoints(*pointsText);
  VELM_FUZZ_CHECK(points.has_value());
  // Compares the number of points only; the route points harness compares whole records after a
  // round trip.
  VELM_FUZZ_CHECK(points->size() == package.routePoints.size());
  return 0;
}
