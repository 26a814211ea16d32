#include "velm/input/package_cache.h"

#include <sys/stat.h>

#include <cassert>
#include <set>

#include "velm/package/codec.h"
#include "velm/package/files.h"
#include "velm/package/paths.h"

namespace velm {

namespace {

// The content modification date of what `path` leads to, to the nanosecond;
// nothing when it cannot be read.
std::optional<Date> modificationDate(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) return std::nullopt;
  return Date(std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

std::string joined(const std::filesystem::path& location, std::string_view name) {
  return (location / std::filesystem::path(name)).string();
}

// The distinct map file names of `manifest` that pass the text check, sorted.
std::set<std::string> checkedMapNames(const Manifest& manifest) {
  std::set<std::string> names;
  for (std::string& name : manifestMapFilenames(manifest)) {
    if (isSafeRelativePath(name)) names.insert(std::move(name));
  }
  return names;
}

}  // namespace

// One cached package. Besides the state and the prepared package it keeps the
// file paths that readModificationState would look at for the entry's own
// manifest, each with the date the stored state holds for it, so the
// per-frame check is a run of stat calls with no path building.
struct VelmRouteOverlayPackageCache::Entry {
  ModificationState modificationState;
  SharedPreparedPackage preparedPackage;

  // False when the entry's manifest names other files than the state covers;
  // such an entry can never count as unchanged.
  bool comparable = true;
  std::vector<std::pair<std::string, std::optional<Date>>> checks;

  Entry(const std::filesystem::path& location, ModificationState state,
        SharedPreparedPackage prepared)
      : modificationState(std::move(state)), preparedPackage(std::move(prepared)) {
    const Manifest& manifest = preparedPackage->routePackage.manifest;
    checks.emplace_back(joined(location, kManifestFileName), modificationState.manifest);
    if (isSafeRelativePath(manifest.routePointsFile)) {
      checks.emplace_back(joined(location, manifest.routePointsFile), modificationState.routePoints);
    } else if (modificationState.routePoints) {
      comparable = false;
    }
    const std::set<std::string> names = checkedMapNames(manifest);
    if (names.size() != modificationState.mapBackgrounds.size()) comparable = false;
    for (const std::string& name : names) {
      auto found = modificationState.mapBackgrounds.find(name);
      if (found == modificationState.mapBackgrounds.end()) {
        comparable = false;
        break;
      }
      checks.emplace_back(joined(location, name), found->second);
    }
  }

  bool unchanged() const {
    if (!comparable) return false;
    for (const auto& [path, date] : checks) {
      if (modificationDate(path.c_str()) != date) return false;
    }
    return true;
  }
};

VelmRouteOverlayPackageCache& VelmRouteOverlayPackageCache::shared() {
  // Created on first use and never destroyed: host threads may still ask
  // while the process shuts down.
  static VelmRouteOverlayPackageCache* const cache = new VelmRouteOverlayPackageCache();
  return *cache;
}

void VelmRouteOverlayPackageCache::checkHeld([[maybe_unused]] const Hold& held) const {
  assert(held.holds(lock_));
}

ModificationState VelmRouteOverlayPackageCache::readModificationState(
    const std::filesystem::path& packageLocation, const Manifest& manifest) {
  ModificationState state;
  state.manifest = modificationDate(joined(packageLocation, kManifestFileName).c_str());
  if (isSafeRelativePath(manifest.routePointsFile)) {
    state.routePoints = modificationDate(joined(packageLocation, manifest.routePointsFile).c_str());
  }
  for (const std::string& name : checkedMapNames(manifest)) {
    state.mapBackgrounds.emplace(name, modificationDate(joined(packageLocation, name).c_str()));
  }
  return state;
}

SharedPreparedPackage VelmRouteOverlayPackageCache::cachedPackage(
    const Hold& held, const std::filesystem::path& packageLocation) {
  checkHeld(held);
  auto found = entries_.find(packageLocation.native());
  if (found == entries_.end()) return nullptr;
  // A stale entry stays in place; preparePackage replaces it.
  return found->second->unchanged() ? found->second->preparedPackage : nullptr;
}

SharedPreparedPackage VelmRouteOverlayPackageCache::cachedPackageWithManifest(
    const Hold& held, const std::filesystem::path& packageLocation) {
  checkHeld(held);
  auto found = entries_.find(packageLocation.native());
  if (found == entries_.end() || !found->second->modificationState.manifest) return nullptr;
  return found->second->unchanged() ? found->second->preparedPackage : nullptr;
}

Expected<SharedPreparedPackage> VelmRouteOverlayPackageCache::preparePackage(
    const Hold& held, const std::filesystem::path& packageLocation) {
  checkHeld(held);
  VELM_TRY(std::string manifestText, readFileText(packageLocation / kManifestFileName, kMaximumManifestFileSize));
  VELM_TRY(Manifest manifest, decodeManifest(manifestText));
  // Taken before the load: a file changed while loading is seen as changed at
  // the next check and loaded again.
  ModificationState state = readModificationState(packageLocation, manifest);

  auto found = entries_.find(packageLocation.native());
  if (found != entries_.end() && found->second->modificationState == state) {
    return found->second->preparedPackage;
  }

  VELM_TRY(VelmRoutePackageInput package, loadRoutePackage(packageLocation));

  auto prepared = std::make_shared<PreparedPackage>();
  if (package.manifest.mapBackground) {
    prepared->singleMapBackground = decodeMapBackgroundFromData(
        *package.manifest.mapBackground, package.mapBackgroundData, package);
  }
  if (package.manifest.mapBackgrounds && !package.manifest.mapBackgrounds->empty()) {
    // Decodes every segment once, here under the cache's lock; the store's own
    // lock is not involved while it is being built.
    prepared->segmentStore = std::make_shared<VelmRouteMapSegmentStore>(
        packageLocation, *package.manifest.mapBackgrounds, 2);
  }
  // The raw image bytes are dropped: the decoded images are the one copy kept.
  package.mapBackgroundData.reset();
  package.mapBackgroundDataByFilename.clear();
  package.routeFingerprint = routeFingerprint(package.manifest.routeStartedAt, package.routePoints);
  prepared->routePackage = std::move(package);
  if (prepared->singleMapBackground) prepared->mapBackground = prepared->singleMapBackground->bitmap;

  SharedPreparedPackage result = prepared;
  entries_.insert_or_assign(packageLocation.native(),
                            std::make_shared<const Entry>(packageLocation, std::move(state), result));
  ++loadCount_;
  return result;
}

std::int64_t VelmRouteOverlayPackageCache::loadCount(const Hold& held) const {
  checkHeld(held);
  return loadCount_;
}

}  // namespace velm
