#include "velm/input/loader.h"

#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <random>
#include <set>

#include "velm/package/codec.h"
#include "velm/package/files.h"
#include "velm/package/paths.h"

namespace velm {

LoadError LoadError::unsupportedSchemaVersion(std::int64_t version) {
  return LoadError(Case::unsupportedSchemaVersion,
                   "Unsupported .velmroute schema version " + std::to_string(version) + ".");
}

LoadError LoadError::routePointCountMismatch(std::int64_t expected, std::int64_t actual) {
  return LoadError(Case::routePointCountMismatch, "The .velmroute package expected " +
                                                      std::to_string(expected) + " route points but found " +
                                                      std::to_string(actual) + ".");
}

LoadError LoadError::unsafeManifestPath(std::string path) {
  return LoadError(Case::unsafeManifestPath,
                   "The .velmroute package references a file outside the package: " + path);
}

std::vector<std::string> manifestMapFilenames(const Manifest& manifest) {
  std::vector<std::string> names;
  auto add = [&names](const MapBackground& map) {
    names.push_back(map.filename);
    if (map.darkFilename) names.push_back(*map.darkFilename);
  };
  if (manifest.mapBackground) add(*manifest.mapBackground);
  if (manifest.mapBackgrounds) {
    for (const MapBackground& map : *manifest.mapBackgrounds) add(map);
  }
  return names;
}

namespace {

// The bytes of a map file when its name resolves inside the package and the
// file can be read; a failure of either only makes the image absent.
std::optional<Bytes> readPackageFileIfInside(const std::filesystem::path& package,
                                             std::string_view name) {
  std::optional<std::filesystem::path> location = resolvePackageFile(package, name);
  if (!location) return std::nullopt;
  Expected<Bytes> bytes = readFileBytes(*location, kMaximumMapImageFileSize);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::uint64_t processSeed() {
  // Drawn once per process; fingerprints are compared only within a process.
  static const std::uint64_t seed = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  return seed;
}

std::uint64_t wordOf(double value) {
  if (value == 0.0) value = 0.0;  // −0.0 and 0.0 feed the same word
  return std::bit_cast<std::uint64_t>(value);
}

}  // namespace

std::int64_t routeFingerprint(Date routeStartedAt, std::span<const RoutePoint> points) {
  std::vector<std::uint64_t> words;
  words.reserve(1 + points.size() * 3);
  words.push_back(wordOf(secondsSinceEpoch(routeStartedAt)));
  for (const RoutePoint& point : points) {
    words.push_back(wordOf(secondsSinceEpoch(point.timestamp)));
    words.push_back(wordOf(point.latitude));
    words.push_back(wordOf(point.longitude));
  }
  const XXH64_hash_t hash =
      XXH3_64bits_withSeed(words.data(), words.size() * sizeof(std::uint64_t), processSeed());
  return std::bit_cast<std::int64_t>(static_cast<std::uint64_t>(hash));
}

Expected<VelmRoutePackageInput> loadRoutePackage(const std::filesystem::path& packageDirectory) {
  VELM_TRY(std::string manifestText, readFileText(packageDirectory / kManifestFileName, kMaximumManifestFileSize));
  VELM_TRY(Manifest manifest, decodeManifest(manifestText));

  if (manifest.schemaVersion < 1 || manifest.schemaVersion > 3) {
    return Unexpected(LoadError::unsupportedSchemaVersion(manifest.schemaVersion).error());
  }
  if (!isSafeRelativePath(manifest.routePointsFile)) {
    return Unexpected(LoadError::unsafeManifestPath(manifest.routePointsFile).error());
  }
  for (const std::string& name : manifestMapFilenames(manifest)) {
    if (!isSafeRelativePath(name)) return Unexpected(LoadError::unsafeManifestPath(name).error());
  }
  std::optional<std::filesystem::path> pointsLocation =
      resolvePackageFile(packageDirectory, manifest.routePointsFile);
  if (!pointsLocation) {
    return Unexpected(LoadError::unsafeManifestPath(manifest.routePointsFile).error());
  }

  VELM_TRY(std::string pointsText, readFileText(*pointsLocation, kMaximumRoutePointsFileSize));
  VELM_TRY(std::vector<RoutePoint> points, decodeRoutePoints(pointsText));
  const auto found = static_cast<std::int64_t>(points.size());
  if (found != manifest.routePointCount) {
    return Unexpected(LoadError::routePointCountMismatch(manifest.routePointCount, found).error());
  }

  VelmRoutePackageInput package;
  // Stable: equal timestamps keep their order in the file.
  std::stable_sort(points.begin(), points.end(), [](const RoutePoint& a, const RoutePoint& b) {
    return a.timestamp < b.timestamp;
  });
  package.routePoints = std::move(points);

  if (manifest.mapBackground) {
    const MapBackground& map = *manifest.mapBackground;
    package.mapBackgroundData = readPackageFileIfInside(packageDirectory, map.filename);
    if (package.mapBackgroundData) {
      package.mapBackgroundDataByFilename.emplace(map.filename, *package.mapBackgroundData);
    }
    if (map.darkFilename && *map.darkFilename != map.filename) {
      if (std::optional<Bytes> dark = readPackageFileIfInside(packageDirectory, *map.darkFilename)) {
        package.mapBackgroundDataByFilename.emplace(*map.darkFilename, std::move(*dark));
      }
    }
  }

  package.routeFingerprint = routeFingerprint(manifest.routeStartedAt, package.routePoints);
  package.manifest = std::move(manifest);
  return package;
}

}  // namespace velm
