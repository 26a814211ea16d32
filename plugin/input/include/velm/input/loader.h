#pragma once
// Reading a ".velmroute" package directory into memory, with the validation
// rules of the package format applied in a fixed order.
//
// Thread safety: the loader keeps no shared state and may run on any thread.
// In the overlay it runs only inside the package cache's lock (package_cache.h).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velm/package/expected.h"
#include "velm/package/records.h"

namespace velm {

// The read package. Whether the map bytes are PNG is not examined here;
// segment images (`manifest.mapBackgrounds`) are never read by the loader.
struct VelmRoutePackageInput {
  Manifest manifest;
  // Sorted by timestamp ascending; equal timestamps keep their file order.
  std::vector<RoutePoint> routePoints;
  // Bytes of `manifest.mapBackground->filename`, when that entry exists and the
  // file resolves inside the package and can be read.
  std::optional<Bytes> mapBackgroundData;
  // For each of `mapBackground->filename` and `mapBackground->darkFilename`
  // that resolves inside the package and can be read: name -> bytes.
  std::map<std::string, Bytes> mapBackgroundDataByFilename;
  std::int64_t routeFingerprint = 0;

  bool operator==(const VelmRoutePackageInput&) const = default;
};

enum class LoadErrorCase { unsupportedSchemaVersion, routePointCountMismatch, unsafeManifestPath };

// The loader's own failures, each with one fixed user-visible description.
// As an Error: message = description(), domain = kLoadErrorDomain, code = the
// case's number. Since the description carries every value, two LoadErrors
// are equal exactly when their errors are.
class LoadError : public CaseError<LoadErrorCase, LoadError> {
 public:
  static constexpr std::string_view kDomain = "VelmRouteLoad";
  using CaseError::CaseError;

  // "Unsupported .velmroute schema version {version}."
  static LoadError unsupportedSchemaVersion(std::int64_t version);
  // "The .velmroute package expected {expected} route points but found {actual}."
  static LoadError routePointCountMismatch(std::int64_t expected, std::int64_t actual);
  // "The .velmroute package references a file outside the package: {path}"
  static LoadError unsafeManifestPath(std::string path);

  const std::string& description() const { return message(); }
};

inline constexpr std::string_view kLoadErrorDomain = LoadError::kDomain;

// Reads the package at `packageDirectory`. Fails with a LoadError (as Error,
// domain kLoadErrorDomain), a file-reading error (kFileErrorDomain) or a JSON
// decoding error (json::kErrorDomain), each passed on unchanged; never returns
// a partial package. Checks in this order: manifest read and decoded, schema
// version, routePointsFile as text, every map file name as text (single map
// first, then each segment, Light before Dark), routePointsFile resolved inside
// the package, route points read and decoded, point count. Then sorts the
// points, reads the single map's bytes (absent when a name does not resolve or
// cannot be read, silently) and computes the fingerprint.
Expected<VelmRoutePackageInput> loadRoutePackage(const std::filesystem::path& packageDirectory);

// Hash of the route start and of every point's timestamp, latitude and
// longitude (in this order, each as the bit pattern of a double; −0.0 is
// taken as 0.0). Seeded afresh in every process: only equality within one
// process means anything; the value is never stored or sent.
std::int64_t routeFingerprint(Date routeStartedAt, std::span<const RoutePoint> points);

// The map file names a manifest mentions, in check order: `mapBackground`'s
// filename then darkFilename, then each segment's filename then darkFilename.
// Repeats are kept.
std::vector<std::string> manifestMapFilenames(const Manifest& manifest);

}  // namespace velm
