/*
 * Tests the cache that keeps one prepared package for each location and judges by file dates
 * whether it still holds. The tests write a package, prepare it, then change content, dates or
 * links, and watch two things: whether a plain lookup still finds the entry and whether the load
 * counter moved. The cache's locked methods want a Hold, so the helpers cached, prepared and loads
 * each take the lock for one call and release it on return. The last two tests watch file access
 * during lookups and inspect the recorded dates directly.
 */
#include "velm/input/package_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixtures.h"
#include "velm/package/codec.h"
#include "velm/package/files.h"
#include "velm/package/json.h"

namespace velm {
namespace {

using Hold = VelmRouteOverlayPackageCache::Hold;
using testing::TempFolder;

// Moves a file's modification date by `nanoseconds` without touching its
// content.
void shiftModificationDate(const std::filesystem::path& path, long nanoseconds) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
  // The access time is read and written back, so only the modification time moves.
  timespec times[2] = {st.st_atim, st.st_mtim};
  // The sum can leave the range 0 to 999999999 that utimensat accepts, so whole seconds are
  // carried over: 999999999 plus 1 becomes one second more and 0 nanoseconds.
  long total = times[1].tv_nsec + nanoseconds;
  times[1].tv_sec += total / 1000000000L;
  times[1].tv_nsec = total % 1000000000L;
  // Division truncates towards zero in C++, so a negative sum leaves a negative remainder. A sum
  // of -1 becomes 999999999 nanoseconds in the second before.
  if (times[1].tv_nsec < 0) {
    times[1].tv_nsec += 1000000000L;
    times[1].tv_sec -= 1;
  }
  // A failed ASSERT returns from this helper only; the calling test is marked as failed but runs
  // on.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A lookup never loads anything: it gives the stored package if its files' dates still match, and
// otherwise an empty pointer.
SharedPreparedPackage cached(VelmRouteOverlayPackageCache& cache, const std::filesystem::path& location) {
  Hold held(cache.lock());
  return cache.cachedPackage(held, location);
}

// Returns the stored package while it is current and loads it anew when it is not, or passes on
// the loader's error.
Expected<SharedPreparedPackage> prepared(VelmRouteOverlayPackageCache& cache,
                                         const std::filesystem::path& location) {
  Hold held(cache.lock());
  return cache.preparePackage(held, location);
}

// Counts loads that succeeded. Failed attempts leave the number as it was, which several tests
// below rely on.
std::int64_t loads(VelmRouteOverlayPackageCache& cache) {
  Hold held(cache.lock());
  return cache.loadCount(held);
}

TEST(PackageCacheTest, SharedCacheIsOneInstance) {
  EXPECT_EQ(&VelmRouteOverlayPackageCache::shared(), &VelmRouteOverlayPackageCache::shared());
}

TEST(PackageCacheTest, UnchangedPackageLoadsOnce) {
  TempFolder dir;
  Manifest manifest = testing::writeSegmentedPackage(dir.path(), 3, 16, 9);
  // The dark file is named here but never written, which is why the prepared single map has no
  // dark bitmap further down.
  manifest.mapBackground = testing::mapEntry("map-background.png", 16, 9, "map-background-dark.png");
  testing::writeFile(dir.path() / "map-background.png", testing::patternPng(16, 9, 1));
  // Writes the manifest again, now with the single map in it. The 20 points have to agree with the
  // count already in that manifest, or loading would fail.
  testing::writePackage(dir.path(), manifest, testing::makePoints(20));

  VelmRouteOverlayPackageCache cache;
  // Before the first preparation a lookup finds nothing, and it does not start a load either.
  EXPECT_FALSE(cached(cache, dir.path()));
  Expected<SharedPreparedPackage> first = prepared(cache, dir.path());
  ASSERT_TRUE(first) << first.error().message;
  Expected<SharedPreparedPackage> second = prepared(cache, dir.path());
  ASSERT_TRUE(second);
  EXPECT_EQ(loads(cache), 1);
  EXPECT_EQ(**first, **second);
  ASSERT_TRUE((*first)->segmentStore);
  // The very same store is handed out again, so whatever it has already decoded is shared by both
  // callers.
  EXPECT_EQ((*first)->segmentStore, (*second)->segmentStore);
  EXPECT_EQ(cached(cache, dir.path()), *first);

  // The prepared form: raw bytes dropped, single map decoded, segments in the
  // store only, fingerprint as the loader's.
  const PreparedPackage& p = **first;
  Expected<VelmRoutePackageInput> loaded = loadRoutePackage(dir.path());
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(p.routePackage.mapBackgroundData);
  EXPECT_TRUE(p.routePackage.mapBackgroundDataByFilename.empty());
  EXPECT_EQ(p.routePackage.manifest, loaded->manifest);
  EXPECT_EQ(p.routePackage.routePoints, loaded->routePoints);
  EXPECT_EQ(p.routePackage.routeFingerprint, loaded->routeFingerprint);
  ASSERT_TRUE(p.singleMapBackground);
  // mapBackground is the same bitmap as the single map's light one and not a second copy.
  EXPECT_EQ(p.mapBackground, p.singleMapBackground->bitmap);
  EXPECT_FALSE(p.singleMapBackground->darkBitmap);
  EXPECT_TRUE(p.mapBackgrounds.empty());
  // Two segment images can be held at once although the package has three, while the metadata
  // lists all three from the start.
  EXPECT_EQ(p.segmentStore->capacity(), 2);
  EXPECT_EQ(p.segmentStore->usableMetadata().size(), 3u);
  EXPECT_EQ(p.segmentStore->packageURL(), dir.path());
}

TEST(PackageCacheTest, TouchingOneSegmentsDarkImageReloads) {
  TempFolder dir;
  testing::writeSegmentedPackage(dir.path(), 3, 16, 9);
  VelmRouteOverlayPackageCache cache;
  Expected<SharedPreparedPackage> first = prepared(cache, dir.path());
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(cached(cache, dir.path()));

  // A full second on one dark image of one segment: no JSON file and no light image changes, and
  // the entry still has to expire.
  shiftModificationDate(dir.path() / "map-background-002-dark.png", 1000000000L);
  EXPECT_FALSE(cached(cache, dir.path()));
  Expected<SharedPreparedPackage> second = prepared(cache, dir.path());
  ASSERT_TRUE(second);
  // The failed lookup in between added nothing; the two loads are the two preparations.
  EXPECT_EQ(loads(cache), 2);
  // A reload builds a new store, so images decoded from the old files cannot show up in the new
  // package.
  EXPECT_NE((*first)->segmentStore, (*second)->segmentStore);
  // The old prepared package and its store stay usable.
  EXPECT_TRUE((*first)->segmentStore->bitmapForFilename("map-background-001.png"));
  EXPECT_EQ(cached(cache, dir.path()), *second);
}

TEST(PackageCacheTest, DatesCompareToTheNanosecond) {
  TempFolder dir;
  const auto points = testing::makePoints(5);
  testing::writePackage(dir.path(), testing::makeManifest(points), points);
  VelmRouteOverlayPackageCache cache;
  ASSERT_TRUE(prepared(cache, dir.path()));
  for (const char* file : {"route-points.json", "manifest.json"}) {
    SCOPED_TRACE(file);
    // The smallest possible shift. This needs a file system that keeps nanoseconds; comparing
    // whole seconds would miss the change.
    shiftModificationDate(dir.path() / file, 1);
    EXPECT_FALSE(cached(cache, dir.path()));
    ASSERT_TRUE(prepared(cache, dir.path()));
    EXPECT_TRUE(cached(cache, dir.path()));
  }
  // One load at the start and one after each of the two shifts.
  EXPECT_EQ(loads(cache), 3);
}

TEST(PackageCacheTest, CreatingAMissingMapFileCountsAsAChange) {
  TempFolder dir;
  const auto points = testing::makePoints(5);
  Manifest manifest = testing::makeManifest(points);
  manifest.mapBackground = testing::mapEntry("map-background.png", 16, 9);
  testing::writePackage(dir.path(), manifest, points);

  VelmRouteOverlayPackageCache cache;
  Expected<SharedPreparedPackage> first = prepared(cache, dir.path());
  ASSERT_TRUE(first) << first.error().message;
  // An absent map image does not fail the preparation; the package comes out without a map and
  // reports it as unavailable.
  EXPECT_FALSE((*first)->singleMapBackground);
  EXPECT_EQ(mapBackgroundStatus(**first), MapBackgroundStatus::unavailable());
  // The absence is part of the recorded state, so the entry stays valid for as long as the file is
  // absent and the package is not loaded again for each lookup.
  EXPECT_EQ(cached(cache, dir.path()), *first);

  testing::writeFile(dir.path() / "map-background.png", testing::patternPng(16, 9, 1));
  // Going from no date to a date is a difference like any other.
  EXPECT_FALSE(cached(cache, dir.path()));
  Expected<SharedPreparedPackage> second = prepared(cache, dir.path());
  ASSERT_TRUE(second);
  EXPECT_EQ(mapBackgroundStatus(**second), MapBackgroundStatus::available());
  EXPECT_EQ(loads(cache), 2);
}

TEST(PackageCacheTest, ManifestThatNoLongerDecodes) {
  TempFolder dir;
  const auto points = testing::makePoints(5);
  const Manifest manifest = testing::makeManifest(points);
  testing::writePackage(dir.path(), manifest, points);
  VelmRouteOverlayPackageCache cache;
  ASSERT_TRUE(prepared(cache, dir.path()));

  // Valid JSON with a string where a number belongs, so reading succeeds and decoding fails.
  const std::string broken = "{\"schemaVersion\" : \"three\"}";
  testing::writeFile(dir.path() / "manifest.json", broken);
  Expected<SharedPreparedPackage> failed = prepared(cache, dir.path());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), decodeManifest(broken).error());
  EXPECT_FALSE(cached(cache, dir.path()));
  // Asked twice on purpose: the first lookup must not leave anything behind that makes the second
  // one succeed.
  EXPECT_FALSE(cached(cache, dir.path()));
  EXPECT_EQ(loads(cache), 1);

  testing::writePackage(dir.path(), manifest, points);
  ASSERT_TRUE(prepared(cache, dir.path()));
  EXPECT_TRUE(cached(cache, dir.path()));
  // The old content is back, but the files were written anew and carry new dates, so the package
  // is loaded a second time.
  EXPECT_EQ(loads(cache), 2);
}

timespec modificationTime(const std::filesystem::path& path) {
  struct stat st {};
  // EXPECT and not ASSERT, which can only be used in functions returning void. If stat fails, the
  // zeroed time is returned and the test is marked as failed.
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mtim;
}

void setModificationTime(const std::filesystem::path& path, timespec time) {
  // UTIME_OMIT leaves the access time untouched, and its seconds field is then ignored.
  const timespec times[2] = {{0, UTIME_OMIT}, time};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST(PackageCacheTest, FailedLoadLeavesTheEntryAsItWas) {
  TempFolder dir;
  const auto points = testing::makePoints(5);
  Manifest manifest = testing::makeManifest(points);
  testing::writePackage(dir.path(), manifest, points);
  VelmRouteOverlayPackageCache cache;
  Expected<SharedPreparedPackage> first = prepared(cache, dir.path());
  ASSERT_TRUE(first);
  // Both dates are noted before anything is rewritten, so the exact first state can be restored at
  // the end.
  const timespec manifestTime = modificationTime(dir.path() / "manifest.json");
  const timespec pointsTime = modificationTime(dir.path() / "route-points.json");

  manifest.routePointCount = 6;
  testing::writePackage(dir.path(), manifest, points);
  Expected<SharedPreparedPackage> failed = prepared(cache, dir.path());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), LoadError::routePointCountMismatch(6, 5).error());
  EXPECT_EQ(loads(cache), 1);
  // The manifest's date no longer matches the entry, so the lookup misses, although the entry
  // itself is still kept.
  EXPECT_FALSE(cached(cache, dir.path()));

  // Back to the first content and dates: the first entry is still there.
  manifest.routePointCount = 5;
  testing::writePackage(dir.path(), manifest, points);
  // Writing the files gave them new dates. Both have to be set back, since a single difference is
  // enough for a miss.
  setModificationTime(dir.path() / "manifest.json", manifestTime);
  setModificationTime(dir.path() / "route-points.json", pointsTime);
  // Had the failed load removed or replaced the entry, this lookup would find nothing even with
  // the old dates restored.
  EXPECT_EQ(cached(cache, dir.path()), *first);
}

TEST(PackageCacheTest, TwoLocationsOfOnePackageAreTwoEntries) {
  TempFolder dir;
  const auto points = testing::makePoints(5);
  testing::writePackage(dir.path() / "walk.velmroute", testing::makeManifest(points), points);
  std::filesystem::create_directory_symlink(dir.path() / "walk.velmroute", dir.path() / "link.velmroute");
  VelmRouteOverlayPackageCache cache;
  ASSERT_TRUE(prepared(cache, dir.path() / "walk.velmroute"));
  // The location is compared as given and links are not resolved, so the same files under another
  // path count as a different package.
  EXPECT_FALSE(cached(cache, dir.path() / "link.velmroute"));
  ASSERT_TRUE(prepared(cache, dir.path() / "link.velmroute"));
  EXPECT_EQ(loads(cache), 2);
  // Adding the second entry does not push out the first.
  EXPECT_TRUE(cached(cache, dir.path() / "walk.velmroute"));
  EXPECT_TRUE(cached(cache, dir.path() / "link.velmroute"));
}

TEST(PackageCacheTest, UnsafeRoutePointsFileNeverGetsAnEntry) {
  TempFolder dir;
  const auto points = testing::makePoints(5);
  Manifest manifest = testing::makeManifest(points);
  manifest.routePointsFile = "../route-points.json";
  testing::writePackage(dir.path(), manifest, points);
  VelmRouteOverlayPackageCache cache;
  Expected<SharedPreparedPackage> failed = prepared(cache, dir.path());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "The .velmroute package references a file outside the package: ../route-points.json");
  EXPECT_FALSE(cached(cache, dir.path()));
  // The path is refused before the load counts, so the counter is still at 0 and nothing was
  // stored.
  EXPECT_EQ(loads(cache), 0);
}

TEST(PackageCacheTest, DeletedPackage) {
  TempFolder dir;
  const std::filesystem::path location = dir.path() / "walk.velmroute";
  testing::writeSegmentedPackage(location, 2, 16, 9);
  VelmRouteOverlayPackageCache cache;
  Expected<SharedPreparedPackage> first = prepared(cache, location);
  ASSERT_TRUE(first);
  std::filesystem::remove_all(location);
  // Files that have vanished make the lookup miss; the error appears only when the package is
  // prepared again.
  EXPECT_FALSE(cached(cache, location));
  Expected<SharedPreparedPackage> failed = prepared(cache, location);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), readFileText(location / "manifest.json").error());
  EXPECT_EQ(loads(cache), 1);
}

TEST(PackageCacheTest, PerFrameCheckReadsNoFileContents) {
  TempFolder dir;
  Manifest manifest = testing::writeSegmentedPackage(dir.path(), 4, 16, 9);
  manifest.mapBackground = testing::mapEntry("map-background.png", 16, 9, "map-background-dark.png");
  testing::writeFile(dir.path() / "map-background.png", testing::patternPng(16, 9, 1));
  testing::writeFile(dir.path() / "map-background-dark.png", testing::patternPng(16, 9, 2));
  testing::writePackage(dir.path(), manifest, testing::makePoints(20));
  VelmRouteOverlayPackageCache cache;
  ASSERT_TRUE(prepared(cache, dir.path()));

  // The kernel reports every open and read of the package's files, whatever
  // the permissions (tests may run with privileges that ignore them).
  testing::FileAccessWatcher watcher(dir.path());
  (void)readFileText(dir.path() / "manifest.json");
  // One deliberate read checks that events arrive at all, since an empty list would otherwise pass
  // below on any system that does not report them. Taking the names also empties the list.
  ASSERT_FALSE(watcher.takeAccessedNames().empty()) << "file access events are not reported here";

  // Only the files lose their permissions. The folder keeps its own, which is all that reading
  // dates needs.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    std::filesystem::permissions(entry.path(), std::filesystem::perms::none);
  }
  (void)watcher.takeAccessedNames();  // the listing above opened the folder
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(cached(cache, dir.path()));
  EXPECT_EQ(watcher.takeAccessedNames(), std::vector<std::string>{});

  // Permissions are no content: the dates still decide.
  shiftModificationDate(dir.path() / "map-background-004-dark.png", 1);
  // A nanosecond on the last segment's dark image is noticed even though no file may be opened, so
  // the dates come from the folder's metadata alone.
  EXPECT_FALSE(cached(cache, dir.path()));
  EXPECT_EQ(watcher.takeAccessedNames(), std::vector<std::string>{});
}

TEST(ReadModificationStateTest, NamesChecksAndAbsentDates) {
  TempFolder dir;
  const auto points = testing::makePoints(3);
  Manifest manifest = testing::makeManifest(points);
  manifest.mapBackground = testing::mapEntry("map-background.png", 16, 9, "shared-dark.png");
  manifest.mapBackgrounds = std::vector<MapBackground>{
      testing::mapEntry("map-background-001.png", 16, 9, "shared-dark.png"),
      testing::mapEntry("../outside.png", 16, 9, "sub/map.png")};
  testing::writePackage(dir.path(), manifest, points);
  // The only image that gets written, so it is the only one with a date below.
  testing::writeFile(dir.path() / "shared-dark.png", Bytes{1});

  // Needs neither a cache nor its lock: the state depends only on the folder and the manifest
  // passed in.
  const ModificationState state = VelmRouteOverlayPackageCache::readModificationState(dir.path(), manifest);
  EXPECT_TRUE(state.manifest);
  EXPECT_TRUE(state.routePoints);
  // Six names are given. The second shared-dark.png adds nothing and ../outside.png is left out,
  // which leaves four.
  ASSERT_EQ(state.mapBackgrounds.size(), 4u);  // repeats dropped, unsafe names left out
  // A safe name without a file still gets an entry, just without a date; that is how the later
  // creation of the file is noticed.
  EXPECT_FALSE(state.mapBackgrounds.at("map-background.png"));
  EXPECT_TRUE(state.mapBackgrounds.at("shared-dark.png"));
  EXPECT_FALSE(state.mapBackgrounds.at("map-background-001.png"));
  EXPECT_FALSE(state.mapBackgrounds.at("sub/map.png"));

  // An absolute route points path gets no date, and the rest of the state is still produced
  // without an error.
  manifest.routePointsFile = "/etc/route-points.json";
  EXPECT_FALSE(VelmRouteOverlayPackageCache::readModificationState(dir.path(), manifest).routePoints);
  // For a folder that does not exist, even the manifest has no date; the call does not fail.
  EXPECT_FALSE(
      VelmRouteOverlayPackageCache::readModificationState(dir.path() / "missing", manifest).manifest);
}

}  // namespace
}  // namespace velm
