#pragma once
// The overlay's process-wide cache of prepared route packages.
//
// Thread safety: host calls arrive on many threads. The cache's lock guards
// its entries and loadCount. It is owned by the cache but taken by the
// callers around one single operation at a time, never held across two and
// never taken inside them; every operation takes the held lock as its first
// argument. The calling patterns are:
//   per-frame state and render:  { hold; cachedPackage } and, when that gave
//                                nothing, { hold; preparePackage }
//   status refresh, package choice: { hold; preparePackage }
// preparePackage runs whole under the lock (file reading, decoding of the
// single map and of every segment), so loads are serialised in the process.
// Segment stores have their own lock, which is never taken while this one is
// held: callers use a prepared package's store after releasing the cache.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velm/input/loader.h"
#include "velm/input/prepared_package.h"
#include "velm/package/date.h"
#include "velm/package/expected.h"
#include "velm/package/records.h"
#include "velm/package/thread_annotations.h"

namespace velm {

// Modification dates of a package's files, compared field by field (absent
// equals absent, present dates must be exactly equal, to the nanosecond).
struct ModificationState {
  std::optional<Date> manifest;
  std::optional<Date> routePoints;
  std::map<std::string, std::optional<Date>> mapBackgrounds;

  bool operator==(const ModificationState&) const = default;
};

class VelmRouteOverlayPackageCache {
 public:
  using Hold = MutexLock;

  // The one cache of the process, created empty on first use.
  static VelmRouteOverlayPackageCache& shared();

  // A separate, empty cache (tests and tools).
  VelmRouteOverlayPackageCache() = default;
  VelmRouteOverlayPackageCache(const VelmRouteOverlayPackageCache&) = delete;
  VelmRouteOverlayPackageCache& operator=(const VelmRouteOverlayPackageCache&) = delete;

  // Take this around each single operation: `Hold held(cache.lock());`.
  Mutex& lock() VELM_RETURN_CAPABILITY(lock_) { return lock_; }

  // The cached package for `packageLocation` when there is an entry and the
  // package's files carry the dates seen before its load; otherwise null.
  // Reads only file dates, never contents. Callers pass a standardised
  // location (no "." or ".." components).
  SharedPreparedPackage cachedPackage(const Hold& held,
                                      const std::filesystem::path& packageLocation)
      VELM_REQUIRES(lock_);

  // cachedPackage for an entry whose dates include one of the manifest only:
  // a package given then also shows that the manifest, and so the folder,
  // exists at `packageLocation`.
  SharedPreparedPackage cachedPackageWithManifest(const Hold& held,
                                                  const std::filesystem::path& packageLocation)
      VELM_REQUIRES(lock_);

  // The prepared package, from the cache when unchanged, otherwise loaded,
  // decoded and stored (replacing an older entry). Fails with the error of the
  // manifest read or decoding or of loadRoutePackage; the cache is then
  // unchanged.
  Expected<SharedPreparedPackage> preparePackage(const Hold& held,
                                                 const std::filesystem::path& packageLocation)
      VELM_REQUIRES(lock_);

  // Number of completed loads; a diagnostic.
  std::int64_t loadCount(const Hold& held) const VELM_REQUIRES(lock_);

  // The modification dates of the files `manifest` names inside
  // `packageLocation` (names appended as they are, links followed to what
  // they lead to). Needs no lock.
  static ModificationState readModificationState(const std::filesystem::path& packageLocation,
                                                 const Manifest& manifest);

 private:
  struct Entry;
  void checkHeld(const Hold& held) const;

  Mutex lock_;
  std::map<std::string, std::shared_ptr<const Entry>, std::less<>> entries_ VELM_GUARDED_BY(lock_);
  std::int64_t loadCount_ VELM_GUARDED_BY(lock_) = 0;
};

}  // namespace velm
