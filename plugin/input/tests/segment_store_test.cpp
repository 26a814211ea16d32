/*
 * Exercises the segment store on its own, then through prepared packages, using real image files
 * that each test writes into its own temporary folder. Files are usually damaged before the store
 * is created, because creation is when it tries the segments and fixes which ones count as usable.
 * After that, asks go through decodedBackground or bitmapForFilename, and decodeCount and
 * recentFilenames show whether an ask decoded something or was served from what is held. The later
 * tests write a package, prepare it through a cache and check the status and image lookup derived
 * from the result.
 */
#include "velm/input/segment_store.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures.h"
#include "velm/input/package_cache.h"
#include "velm/input/prepared_package.h"

namespace velm {
namespace {

using namespace std::chrono_literals;
using testing::TempFolder;

// A clock that stands where the test puts it.
struct ManualClock {
  // Held through a shared pointer so that the function handed to a store and this object read the
  // same time point. It starts at the clock's epoch, so set(10000ms) means ten seconds after zero.
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>();
  void set(std::chrono::milliseconds sinceStart) { *now = std::chrono::steady_clock::time_point(sinceStart); }
  // The lambda copies the pointer, not the time. A store that was given the clock earlier
  // therefore sees each later set(), and the time point stays alive as long as the lambda does.
  SegmentStoreClock clock() const {
    return [now = now] { return *now; };
  }
};

// Turns segment numbers, which count from 1, into file names in the order given. Order matters to
// the callers: recentFilenames lists the least recently used name first, so names({3, 1}) means 3
// is the next to be evicted.
std::vector<std::string> names(std::initializer_list<int> segments) {
  std::vector<std::string> list;
  for (int k : segments) list.push_back(testing::segmentName(k));
  return list;
}

TEST(SegmentStoreTest, CreationFindsUsableSegmentsAndKeepsNone) {
  TempFolder dir;
  // The last argument lists the segments written broken, here 2, 5 and 9, which leaves 10 - 3 = 7
  // usable ones.
  const Manifest manifest = testing::writeSegmentedPackage(dir.path(), 10, 16, 9, {2, 5, 9});
  VelmRouteMapSegmentStore store(dir.path(), *manifest.mapBackgrounds, 2);
  ASSERT_EQ(store.usableMetadata().size(), 7u);
  std::vector<MapBackground> expected;
  // Segment numbers count from 1 and the manifest's list from 0, hence k - 1. The comparison below
  // also requires the usable entries to keep the manifest's order.
  for (int k : {1, 3, 4, 6, 7, 8, 10}) expected.push_back((*manifest.mapBackgrounds)[k - 1]);
  EXPECT_EQ(store.usableMetadata(), expected);
  EXPECT_EQ(store.metadata(), *manifest.mapBackgrounds);
  // Creation has to try the images to judge them, but those trials are neither counted nor held.
  // The counter starts at zero, so later tests can read it as the number of decodes caused by
  // asks.
  EXPECT_EQ(store.decodeCount(), 0);
  EXPECT_TRUE(store.recentFilenames().empty());
  EXPECT_EQ(store.capacity(), 2);
  // A capacity below 1 is raised to 1, so 0 and -3 both give 1 while 5 stays as it is. The store
  // can thus hold at least the segment it decoded last.
  EXPECT_EQ(VelmRouteMapSegmentStore(dir.path(), {}, 0).capacity(), 1);
  EXPECT_EQ(VelmRouteMapSegmentStore(dir.path(), {}, -3).capacity(), 1);
  EXPECT_EQ(VelmRouteMapSegmentStore(dir.path(), {}, 5).capacity(), 5);
}

TEST(SegmentStoreTest, SegmentWithOnlyADarkImageIsUsable) {
  TempFolder dir;
  const Manifest manifest = testing::writeSegmentedPackage(dir.path(), 2, 16, 9);
  // Must happen before the store is created, since usability is judged there. Only the Light file
  // goes; the Dark one stays and is enough to keep both segments usable.
  std::filesystem::remove(dir.path() / testing::segmentName(2));
  VelmRouteMapSegmentStore store(dir.path(), *manifest.mapBackgrounds, 2);
  EXPECT_EQ(store.usableMetadata().size(), 2u);
  // Asked by the Dark name the stand-in is served; the Light name has nothing.
  EXPECT_TRUE(store.bitmapForFilename(testing::segmentDarkName(2)));
  EXPECT_FALSE(store.bitmapForFilename(testing::segmentName(2)));
}

TEST(SegmentStoreTest, EvictsLeastRecentlyUsedBeyondCapacity) {
  TempFolder dir;
  const Manifest manifest = testing::writeSegmentedPackage(dir.path(), 3, 16, 9);
  const auto& segments = *manifest.mapBackgrounds;
  {
    VelmRouteMapSegmentStore store(dir.path(), segments, 2);
    // With room for two: 1 and 2 are decoded, 3 pushes out 1, and the last ask must decode 1 again
    // and pushes out 2. That makes four decodes and leaves 3 and 1, oldest first.
    for (int k : {1, 2, 3, 1}) ASSERT_TRUE(store.decodedBackground(segments[k - 1])) << k;
    EXPECT_EQ(store.decodeCount(), 4);
    EXPECT_EQ(store.recentFilenames(), names({3, 1}));
  }
  {
    VelmRouteMapSegmentStore store(dir.path(), segments, 2);
    // The second ask for 1 is a hit and makes it the most recent, so 3 pushes out 2 instead.
    // Eviction by order of insertion would have dropped 1 here; the names left tell the two
    // policies apart.
    for (int k : {1, 2, 1, 3}) ASSERT_TRUE(store.decodedBackground(segments[k - 1])) << k;
    EXPECT_EQ(store.decodeCount(), 3);
    EXPECT_EQ(store.recentFilenames(), names({1, 3}));
    // 1 is still held: asking again decodes nothing.
    ASSERT_TRUE(store.decodedBackground(segments[0]));
    EXPECT_EQ(store.decodeCount(), 3);
    EXPECT_EQ(store.recentFilenames(), names({3, 1}));
  }
  {
    // Capacity 0 behaves as 1. The repeated 1 is a hit, 2 replaces it, and the final 1 has to be
    // decoded again: three decodes for four asks.
    VelmRouteMapSegmentStore store(dir.path(), segments, 0);
    for (int k : {1, 1, 2, 1}) ASSERT_TRUE(store.decodedBackground(segments[k - 1])) << k;
    EXPECT_EQ(store.decodeCount(), 3);
    EXPECT_EQ(store.recentFilenames(), names({1}));
  }
}

TEST(SegmentStoreTest, DecodedSegmentMatchesItsFiles) {
  TempFolder dir;
  const Manifest manifest = testing::writeSegmentedPackage(dir.path(), 2, 16, 9);
  const MapBackground& second = (*manifest.mapBackgrounds)[1];
  VelmRouteMapSegmentStore store(dir.path(), *manifest.mapBackgrounds, 2);
  std::optional<DecodedMapBackground> d = store.decodedBackground(second);
  ASSERT_TRUE(d);
  // Compares contents with a decode made directly from the files, so the store must add or change
  // nothing on the way.
  EXPECT_EQ(*d, *decodeMapBackground(second, dir.path()));
  // Light and Dark by name; the bitmaps are the held ones, not copies.
  EXPECT_EQ(store.bitmapForFilename(second.filename), d->bitmap);
  EXPECT_EQ(store.bitmapForFilename(*second.darkFilename), d->darkBitmap);
  // One decode yields both the Light and the Dark bitmap, so the two lookups by name above cost
  // nothing further.
  EXPECT_EQ(store.decodeCount(), 1);
}

TEST(SegmentStoreTest, UnknownNameDecodesNothing) {
  TempFolder dir;
  const Manifest manifest = testing::writeSegmentedPackage(dir.path(), 3, 16, 9);
  VelmRouteMapSegmentStore store(dir.path(), *manifest.mapBackgrounds, 2);
  // The package has segments 1 to 3, so this name is one past the last. A name that matches no
  // entry is turned away before any decoding and leaves the list of recent names untouched.
  EXPECT_FALSE(store.bitmapForFilename("map-background-004.png"));
  EXPECT_FALSE(store.bitmapForFilename(""));
  EXPECT_EQ(store.decodeCount(), 0);
  EXPECT_TRUE(store.recentFilenames().empty());
}

TEST(SegmentStoreTest, BacksOffTwoSecondsAfterAFailedDecode) {
  TempFolder dir;
  const Manifest manifest = testing::writeSegmentedPackage(dir.path(), 2, 16, 9, {2});
  const MapBackground& broken = (*manifest.mapBackgrounds)[1];
  ManualClock clock;
  // The store takes its time from the manual clock, which lets the test step to the exact edge of
  // the back-off without sleeping.
  VelmRouteMapSegmentStore store(dir.path(), *manifest.mapBackgrounds, 2, clock.clock());
  ASSERT_EQ(store.usableMetadata().size(), 1u);

  // Set before the failing ask, because the back-off runs from the time of the failure: from 10000
  // ms until 12000 ms.
  clock.set(10000ms);
  EXPECT_FALSE(store.decodedBackground(broken));
  // Mend the files: an ask within two seconds does not look at them.
  testing::writeFile(dir.path() / broken.filename, testing::patternPng(16, 9, 7));
  testing::writeFile(dir.path() / *broken.darkFilename, testing::patternPng(16, 9, 8));
  // Created after the files are mended, so the test's own writes are not among the accesses it
  // reports.
  testing::FileAccessWatcher watcher(dir.path());
  clock.set(11500ms);
  EXPECT_FALSE(store.decodedBackground(broken));
  // The back-off also covers the lookup by file name, not just the one by metadata.
  EXPECT_FALSE(store.bitmapForFilename(broken.filename));
  EXPECT_TRUE(watcher.takeAccessedNames().empty());
  // The last millisecond still inside the window: 1999 ms have passed since the failure.
  clock.set(11999ms);
  EXPECT_FALSE(store.decodedBackground(broken));

  // Exactly 2000 ms after the failure the store tries again, so the end of the window is
  // inclusive. It also shows that the refused asks at 11500 and 11999 ms did not push the window
  // further out.
  clock.set(12000ms);
  std::optional<DecodedMapBackground> d = store.decodedBackground(broken);
  ASSERT_TRUE(d);
  EXPECT_FALSE(watcher.takeAccessedNames().empty());
  // The failed attempt at 10000 ms is not counted; only a decode that succeeds raises the number.
  EXPECT_EQ(store.decodeCount(), 1);
  // usableMetadata was fixed at creation.
  EXPECT_EQ(store.usableMetadata().size(), 1u);

  // A later failure starts a new back-off from its own time.
  std::filesystem::remove(dir.path() / broken.filename);
  std::filesystem::remove(dir.path() / *broken.darkFilename);
  // A second store is needed because the first now holds the decoded segment and could answer
  // without touching the files that were just removed.
  VelmRouteMapSegmentStore fresh(dir.path(), *manifest.mapBackgrounds, 2, clock.clock());
  // This failure opens a window from 20000 to 22000 ms, so the ask at 21000 ms is refused even
  // though the file is back, and the one at 22500 ms succeeds.
  clock.set(20000ms);
  EXPECT_FALSE(fresh.decodedBackground(broken));
  // Only the Light file is restored. The Dark one stays missing, and the segment still decodes.
  testing::writeFile(dir.path() / broken.filename, testing::patternPng(16, 9, 7));
  clock.set(21000ms);
  EXPECT_FALSE(fresh.decodedBackground(broken));
  clock.set(22500ms);
  EXPECT_TRUE(fresh.decodedBackground(broken));
}

TEST(SegmentStoreTest, EntriesSharingALightNameShareOneDecode) {
  TempFolder dir;
  Manifest manifest = testing::writeSegmentedPackage(dir.path(), 2, 16, 9);
  std::vector<MapBackground> segments = *manifest.mapBackgrounds;
  // The twin keeps the first segment's Light name but takes the second segment's Dark name, so the
  // two entries differ only in their Dark image.
  MapBackground twin = segments[0];
  twin.darkFilename = testing::segmentDarkName(2);
  segments.push_back(twin);
  VelmRouteMapSegmentStore store(dir.path(), segments, 2);
  std::optional<DecodedMapBackground> first = store.decodedBackground(segments[0]);
  std::optional<DecodedMapBackground> second = store.decodedBackground(twin);
  ASSERT_TRUE(first && second);
  // Held segments are found by Light name. The second ask is therefore answered with the first
  // one's result, and the twin's own Dark name plays no part while that entry is held.
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(store.decodeCount(), 1);
}

// One small file that decodes to 8192 × 8192 pixels (256 MiB), named by many
// segments: creation reads and decodes it once, not once per segment.
TEST(SegmentStoreTest, AFileNamedByManySegmentsIsDecodedOnce) {
  TempFolder dir;
  testing::PngImage bomb;
  bomb.width = bomb.height = kMaximumMapImageSide;
  bomb.colorType = 0;  // grey: 64 MiB of samples that compress to almost nothing
  // The width is widened to size_t before multiplying, so the product of the two sides is computed
  // in the type that assign expects.
  bomb.samples.assign(std::size_t{bomb.width} * bomb.height, 0x80);
  testing::writeFile(dir.path() / "bomb.png", testing::encodePng(bomb));
  bomb.samples = {};
  testing::writeFile(dir.path() / "small.png", testing::solidPng(16, 9, 1, 2, 3));

  std::vector<MapBackground> segments;
  for (int k = 0; k < 40; ++k) {
    // The same file serves as Light and Dark image, so 40 segments name it 80 times in all.
    MapBackground segment = testing::mapEntry("bomb.png", kMaximumMapImageSide, kMaximumMapImageSide,
                                              "bomb.png");
    // Gives each segment its own map position. The entries are then unequal as metadata, yet they
    // name one image at one size, so the trial result has to be shared by file and size and not by
    // whole entry.
    segment.mapRectOriginX = 1000.0 * k;
    segments.push_back(segment);
  }
  segments.push_back(testing::mapEntry("small.png", 16, 9));
  // Under other metadata the same file is another image: it does not decode
  // at 16 × 9.
  segments.push_back(testing::mapEntry("bomb.png", 16, 9));

  testing::FileAccessWatcher watcher(dir.path());
  VelmRouteMapSegmentStore store(dir.path(), segments, 2);
  // The 40 large segments and the small one are usable, 41 of 42. Only the last entry, which gives
  // the wrong size for the file, drops out.
  EXPECT_EQ(store.usableMetadata(), std::vector<MapBackground>(segments.begin(), segments.end() - 1));
  // Opened and read once for each of the two sizes it is asked in (an open
  // and one or two reads each), where once per segment was over 80 events.
  const std::vector<std::string> accessed = watcher.takeAccessedNames();
  EXPECT_LE(std::count(accessed.begin(), accessed.end(), "bomb.png"), 6);
  // The lower bound guards the test itself: with a watcher that saw nothing, the upper bound alone
  // would pass.
  EXPECT_GE(std::count(accessed.begin(), accessed.end(), "bomb.png"), 2);
}

// --- prepared packages: map image lookup and status texts ---

PreparedPackage prepare(const std::filesystem::path& location) {
  // A new cache for each call, so the package is read from disk as it is now and not answered from
  // an earlier prepare of the same folder.
  VelmRouteOverlayPackageCache cache;
  // preparePackage takes the hold as proof that the lock is held. Declared after the cache, it is
  // released before the cache is destroyed.
  VelmRouteOverlayPackageCache::Hold held(cache.lock());
  Expected<SharedPreparedPackage> prepared = cache.preparePackage(held, location);
  if (!prepared) ADD_FAILURE() << prepared.error().message;
  // The first star opens the Expected and the second the shared pointer, so the caller gets its
  // own copy of the package. On failure an empty package is returned and the test goes on, already
  // marked as failed.
  return prepared ? **prepared : PreparedPackage{};
}

std::string statusText(const std::filesystem::path& location) {
  return mapBackgroundStatusText(mapBackgroundStatus(prepare(location)));
}

TEST(MapBackgroundStatusTest, TextsPerStatus) {
  EXPECT_EQ(mapBackgroundStatusText(MapBackgroundStatus::available()), "Map Background available");
  EXPECT_EQ(mapBackgroundStatusText(MapBackgroundStatus::noMapBackground()),
            "Route Only \u2014 this package does not contain a map background");
  EXPECT_EQ(mapBackgroundStatusText(MapBackgroundStatus::unavailable()),
            "Route Only \u2014 the map background is missing, corrupt, unsupported, or does not match "
            "its metadata");
  // Equal counts select the plain wording with one number; 7 of 10 selects the degraded wording
  // with both.
  EXPECT_EQ(mapBackgroundStatusText(MapBackgroundStatus::segmented(10, 10)),
            "Segmented Map Background available \u2014 10 local segments");
  EXPECT_EQ(mapBackgroundStatusText(MapBackgroundStatus::segmented(7, 10)),
            "Segmented Map Background degraded \u2014 7 of 10 local segments available");
}

TEST(MapBackgroundStatusTest, SegmentedPackages) {
  TempFolder dir;
  testing::writeSegmentedPackage(dir.path() / "seven.velmroute", 10, 16, 9, {1, 4, 10});
  EXPECT_EQ(mapBackgroundStatus(prepare(dir.path() / "seven.velmroute")), MapBackgroundStatus::segmented(7, 10));
  EXPECT_EQ(statusText(dir.path() / "seven.velmroute"),
            "Segmented Map Background degraded \u2014 7 of 10 local segments available");

  testing::writeSegmentedPackage(dir.path() / "ten.velmroute", 10, 16, 9);
  EXPECT_EQ(statusText(dir.path() / "ten.velmroute"),
            "Segmented Map Background available \u2014 10 local segments");

  // No segment usable: unavailable, even beside a single map that decodes.
  const std::filesystem::path none = dir.path() / "none.velmroute";
  Manifest manifest = testing::writeSegmentedPackage(none, 3, 16, 9, {1, 2, 3});
  // Adds a good single map to a package whose three segments are all broken, then writes the
  // package again so that the manifest on disk names both.
  manifest.mapBackground = testing::mapEntry("map-background.png", 16, 9);
  testing::writeFile(none / "map-background.png", testing::patternPng(16, 9, 1));
  testing::writePackage(none, manifest, testing::makePoints(20));
  const PreparedPackage prepared = prepare(none);
  // Proves that the single map did decode. The unavailable status below then comes from the
  // segments alone, which take precedence once the manifest lists them.
  ASSERT_TRUE(prepared.mapBackground);
  EXPECT_EQ(mapBackgroundStatus(prepared), MapBackgroundStatus::unavailable());

  // Without a store the held segments count.
  PreparedPackage heldOnly = prepared;
  heldOnly.segmentStore.reset();
  EXPECT_EQ(mapBackgroundStatus(heldOnly), MapBackgroundStatus::unavailable());
  // Any decoded map will do as a held segment, since only the number counts: one held out of the
  // three the manifest lists gives segmented(1, 3).
  heldOnly.mapBackgrounds.push_back(*prepared.singleMapBackground);
  EXPECT_EQ(mapBackgroundStatus(heldOnly), MapBackgroundStatus::segmented(1, 3));
}

TEST(MapBackgroundStatusTest, SingleMapPackages) {
  TempFolder dir;
  const auto points = testing::makePoints(5);

  const std::filesystem::path plain = dir.path() / "plain.velmroute";
  testing::writePackage(plain, testing::makeManifest(points), points);
  EXPECT_EQ(statusText(plain), "Route Only \u2014 this package does not contain a map background");

  // 2560 × 1440 pixels under metadata saying 2560 × 1441.
  const std::filesystem::path mismatch = dir.path() / "mismatch.velmroute";
  Manifest manifest = testing::makeManifest(points);
  // One row off is enough: the image itself is sound, but its size must match the metadata
  // exactly.
  manifest.mapBackground = testing::mapEntry("map-background.png", 2560, 1441);
  testing::writePackage(mismatch, manifest, points);
  testing::writeFile(mismatch / "map-background.png", testing::solidPng(2560, 1440, 1, 2, 3));
  EXPECT_EQ(mapBackgroundStatus(prepare(mismatch)), MapBackgroundStatus::unavailable());
  EXPECT_EQ(statusText(mismatch),
            "Route Only \u2014 the map background is missing, corrupt, unsupported, or does not match "
            "its metadata");

  // An empty segment list counts as no segments.
  const std::filesystem::path single = dir.path() / "single.velmroute";
  manifest.mapBackground = testing::mapEntry("map-background.png", 16, 9);
  manifest.mapBackgrounds = std::vector<MapBackground>{};
  testing::writePackage(single, manifest, points);
  testing::writeFile(single / "map-background.png", testing::patternPng(16, 9, 1));
  const PreparedPackage prepared = prepare(single);
  // No store is created for an empty list, and the status falls back to the single map.
  EXPECT_FALSE(prepared.segmentStore);
  EXPECT_EQ(statusText(single), "Map Background available");
}

TEST(MapImageForFilenameTest, SingleMapWithDarkStandingIn) {
  TempFolder dir;
  const auto points = testing::makePoints(5);
  Manifest manifest = testing::makeManifest(points);
  manifest.mapBackground = testing::mapEntry("map-background.png", 16, 9, "map-background-dark.png");
  testing::writePackage(dir.path(), manifest, points);
  const Bytes dark = testing::patternPng(16, 9, 2);
  // Only the Dark file is written although the manifest names both, which is what makes the Dark
  // image stand in for the Light one.
  testing::writeFile(dir.path() / "map-background-dark.png", dark);

  const PreparedPackage prepared = prepare(dir.path());
  ASSERT_TRUE(prepared.singleMapBackground);
  const DecodedMapBackground& single = *prepared.singleMapBackground;
  EXPECT_TRUE(single.lightUsesDarkFallback);
  EXPECT_EQ(*single.bitmap, *decodeMapBitmap(dark, *manifest.mapBackground));
  EXPECT_EQ(*single.darkBitmap, *single.bitmap);
  // mapBackground is the very bitmap in the Light slot, here filled from the Dark file.
  EXPECT_EQ(prepared.mapBackground, single.bitmap);
  EXPECT_EQ(mapBackgroundStatus(prepared), MapBackgroundStatus::available());
  EXPECT_EQ(mapImageForFilename(prepared, "map-background-dark.png"), single.bitmap);
  // Lookup goes by the file an image really came from. The Light slot is filled, but its own file
  // is missing, so the Light name finds nothing.
  EXPECT_FALSE(mapImageForFilename(prepared, "map-background.png"));
  EXPECT_FALSE(mapImageForFilename(prepared, "other.png"));
}

TEST(MapImageForFilenameTest, FallsThroughToTheSegmentStore) {
  TempFolder dir;
  Manifest manifest = testing::writeSegmentedPackage(dir.path(), 3, 16, 9);
  manifest.mapBackground = testing::mapEntry("map-background.png", 16, 9, "map-background-dark.png");
  testing::writeFile(dir.path() / "map-background.png", testing::patternPng(16, 9, 50));
  testing::writeFile(dir.path() / "map-background-dark.png", testing::patternPng(16, 9, 51));
  testing::writePackage(dir.path(), manifest, testing::makePoints(20));

  const PreparedPackage prepared = prepare(dir.path());
  ASSERT_TRUE(prepared.segmentStore && prepared.singleMapBackground);
  EXPECT_EQ(mapImageForFilename(prepared, "map-background.png"), prepared.singleMapBackground->bitmap);
  EXPECT_EQ(mapImageForFilename(prepared, "map-background-dark.png"),
            prepared.singleMapBackground->darkBitmap);
  // Both names belonged to the single map, which is asked first, so the store has not decoded
  // anything yet.
  EXPECT_EQ(prepared.segmentStore->decodeCount(), 0);

  const MapBackground& third = (*manifest.mapBackgrounds)[2];
  SharedBitmap dark = mapImageForFilename(prepared, *third.darkFilename);
  ASSERT_TRUE(dark);
  // Compares pixels with a separate decode from disk, because that decode produces a bitmap of its
  // own and the pointers would differ.
  EXPECT_EQ(*dark, *decodeMapBackground(third, dir.path())->darkBitmap);
  EXPECT_EQ(prepared.segmentStore->decodeCount(), 1);
  // A second ask is served from the store without decoding.
  EXPECT_EQ(mapImageForFilename(prepared, third.filename),
            prepared.segmentStore->decodedBackground(third)->bitmap);
  EXPECT_EQ(prepared.segmentStore->decodeCount(), 1);
  EXPECT_FALSE(mapImageForFilename(prepared, "map-background-009.png"));
}

}  // namespace
}  // namespace velm
