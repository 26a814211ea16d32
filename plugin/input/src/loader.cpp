#include "velm/input/loader.h"

#include <xxhash.h>

#include <algorithm>
#include <array>
#include <bit>
#include <new>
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
  // The words go to the hasher in blocks, so a long route needs no copy of
  // all of them; the hash is the same as of all the words at once.
  XXH3_state_t* state = XXH3_createState();
  if (state == nullptr) throw std::bad_alloc();
  XXH3_64bits_reset_withSeed(state, processSeed());
  std::array<std::uint64_t, 3 * 1024> words;
  std::size_t used = 0;
  const auto add = [&](std::uint64_t word) {
    words[used++] = word;
    if (used == words.size()) {
      XXH3_64bits_update(state, words.data(), used * sizeof(std::uint64_t));
      used = 0;
    }
  };
  add(wordOf(secondsSinceEpoch(routeStartedAt)));
  for (const RoutePoint& point : points) {
    add(wordOf(secondsSinceEpoch(point.timestamp)));
    add(wordOf(point.latitude));
    add(wordOf(point.longitude));
  }
  XXH3_64bits_update(state, words.data(), used * sizeof(std::uint64_t));
  const XXH64_hash_t hash = XXH3_64bits_digest(state);
  XXH3_freeState(state);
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

  // Read and decoded piece by piece, so that the points are all that stays.
  const auto expected = static_cast<std::size_t>(std::max<std::int64_t>(manifest.routePointCount, 0));
  Expected<std::vector<RoutePoint>> decoded =
      readRoutePointsFile(*pointsLocation, kMaximumRoutePointsFileSize, expected);
  if (!decoded) return Unexpected(std::move(decoded).error());
  std::vector<RoutePoint> points = std::move(*decoded);
  const auto found = static_cast<std::int64_t>(points.size());
  if (found != manifest.routePointCount) {
    return Unexpected(LoadError::routePointCountMismatch(manifest.routePointCount, found).error());
  }

  VelmRoutePackageInput package;
  // Stable: equal timestamps keep their order in the file. Points written in
  // time order, as every producer writes them, need no sorting (and no buffer
  // of the sort's).
  const auto earlier = [](const RoutePoint& a, const RoutePoint& b) { return a.timestamp < b.timestamp; };
  if (!std::is_sorted(points.begin(), points.end(), earlier)) {
    std::stable_sort(points.begin(), points.end(), earlier);
  }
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
