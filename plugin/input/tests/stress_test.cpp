// Many render threads looking up, loading and decoding packages at once while
// one package is rewritten on disk. Meant for ThreadSanitizer (tsan preset),
// and a plain consistency check otherwise: every result must be one of the
// states a prepared package can validly be in.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fixtures.h"
#include "velm/input/package_cache.h"
#include "velm/package/codec.h"
#include "velm/package/files.h"

namespace velm {
namespace {

using Hold = VelmRouteOverlayPackageCache::Hold;

// One complete state of package C: the values a reader should end up with, and the two file texts
// that produce them. The texts are encoded once, so a rewrite during the run only has to write
// them.
struct Version {
  std::string title;
  std::vector<RoutePoint> points;
  Manifest manifest;
  std::string manifestText;
  std::string pointsText;
  std::int64_t fingerprint = 0;
  MapBackgroundStatus status;
};

// Version 1: 10 points and 4 segments; version 2: 12 points and a single map.
// Both leave the same image files in place, so every image always decodes.
Version makeVersion(int number, const Manifest& segmented) {
  Version v;
  v.title = "Version " + std::to_string(number);
  // The versions differ in the number of points as well as in title, so a manifest joined with the
  // other version's points can be told apart.
  v.points = testing::makePoints(number == 1 ? 10 : 12, number * 0.01);
  v.manifest = testing::makeManifest(v.points, v.title);
  if (number == 1) {
    v.manifest.mapBackgrounds = segmented.mapBackgrounds;
    v.status = MapBackgroundStatus::segmented(4, 4);
  } else {
    v.manifest.mapBackground = (*segmented.mapBackgrounds)[0];
    v.status = MapBackgroundStatus::available();
  }
  v.manifestText = *encodeManifest(v.manifest);
  v.pointsText = *encodeRoutePoints(v.points);
  // Computed from the start time and the points, so check can also catch a fingerprint left over
  // from the other version.
  v.fingerprint = routeFingerprint(v.manifest.routeStartedAt, v.points);
  return v;
}

// Each file is replaced atomically, but the pair is not. A reader that comes between the two
// writes can meet new points beside the old manifest; render accepts a load error for C in that
// case, while check rejects a package that mixes the two.
void writeVersion(const std::filesystem::path& location, const Version& v) {
  ASSERT_TRUE(writeFileAtomically(location / "route-points.json", v.pointsText));
  ASSERT_TRUE(writeFileAtomically(location / "manifest.json", v.manifestText));
}

TEST(PackageInputStressTest, ConcurrentLookupsLoadsAndDecodesWhileAPackageIsRewritten) {
  testing::TempFolder dir;
  // A: 6 segments, two of them broken. B: a single map whose Light image is
  // missing. C: rewritten between two versions while the threads run.
  const std::filesystem::path a = dir.path() / "a.velmroute";
  const std::filesystem::path b = dir.path() / "b.velmroute";
  const std::filesystem::path c = dir.path() / "c.velmroute";
  testing::writeSegmentedPackage(a, 6, 32, 18, {2, 5});
  {
    const auto points = testing::makePoints(30);
    Manifest m = testing::makeManifest(points, "B");
    m.mapBackground = testing::mapEntry("map-background.png", 32, 18, "map-background-dark.png");
    testing::writePackage(b, m, points);
    testing::writeFile(b / "map-background-dark.png", testing::patternPng(32, 18, 9));
  }
  const Manifest segmented = testing::writeSegmentedPackage(c, 4, 32, 18);
  const Version versions[2] = {makeVersion(1, segmented), makeVersion(2, segmented)};
  // Version 1 must be complete on disk before the threads start, since they may ask for C at once.
  writeVersion(c, versions[0]);

  // All threads share this one cache and its lock, so they compete for the same entries.
  VelmRouteOverlayPackageCache& cache = VelmRouteOverlayPackageCache::shared();
  std::atomic<bool> stop{false};
  std::atomic<int> faults{0};
  std::atomic<int> successes[3] = {0, 0, 0};
  std::atomic<int> versionSeen[2] = {0, 0};
  // Called from many threads, hence the atomic counter. Only the first ten faults are printed, but
  // all are counted, and the test's final check goes by the count.
  auto fault = [&faults](const std::string& what) {
    if (faults++ < 10) ADD_FAILURE() << what;
  };

  auto check = [&](int which, const PreparedPackage& p) {
    const Manifest& m = p.routePackage.manifest;
    if (p.routePackage.mapBackgroundData || !p.routePackage.mapBackgroundDataByFilename.empty()) {
      fault("raw bytes kept");
    }
    if (which == 0) {
      // Six segments less the broken 2 and 5 leave four usable, and A is never rewritten, so no
      // other state is valid.
      if (m.title != "Morning Walk" || mapBackgroundStatus(p) != MapBackgroundStatus::segmented(4, 6)) {
        fault("package A in a wrong state");
      }
    } else if (which == 1) {
      if (!p.singleMapBackground || !p.singleMapBackground->lightUsesDarkFallback ||
          mapImageForFilename(p, "map-background-dark.png") != p.mapBackground) {
        fault("package B in a wrong state");
      }
    } else {
      // The title decides which version this claims to be; manifest, points, fingerprint and
      // status must then all agree with that version.
      const int v = m.title == versions[0].title ? 0 : m.title == versions[1].title ? 1 : -1;
      if (v < 0 || m != versions[v].manifest || p.routePackage.routePoints != versions[v].points ||
          p.routePackage.routeFingerprint != versions[v].fingerprint ||
          mapBackgroundStatus(p) != versions[v].status) {
        fault("package C mixes versions");
        return;
      }
      ++versionSeen[v];
    }
    // Draw-time lookups: every usable segment decodes, by either name.
    if (p.segmentStore) {
      for (const MapBackground& segment : p.segmentStore->usableMetadata()) {
        std::optional<DecodedMapBackground> d = p.segmentStore->decodedBackground(segment);
        // 32 × 18 pixels at four bytes each make 2304 bytes.
        if (!d || d->bitmap->width != 32 || d->bitmap->rgbaPixels.size() != 32u * 18u * 4u) {
          fault("usable segment did not decode");
        }
        if (mapImageForFilename(p, *segment.darkFilename) == nullptr) fault("no Dark image");
      }
      // Segment 2 is broken only in A. In version 1 of C the same name is a good image, so finding
      // it there is no fault.
      if (p.segmentStore->bitmapForFilename("map-background-002.png") && which == 0) {
        fault("broken segment decoded");
      }
    }
  };

  auto render = [&](int thread) {
    const std::filesystem::path locations[3] = {a, b, c};
    // Runs until stop is set, but at least 30 rounds, which gives each thread ten turns at each
    // package even if the writer is done early. The cap at 4000 bounds the run.
    for (int i = 0; !stop.load() || i < 30; ++i) {
      if (i > 4000) break;
      // Starting from the thread number spreads the threads over different packages: in round 0,
      // thread 0 takes A, thread 1 takes B and thread 2 takes C.
      const int which = (thread + i) % 3;
      const std::filesystem::path& location = locations[which];
      SharedPreparedPackage package;
      if (i % 7 == 0) {
        // Status refresh and package choice: one prepare.
        Expected<SharedPreparedPackage> result = [&] {
          // The hold ends with the lambda, so the package is checked without the lock and other
          // threads can use the cache meanwhile.
          Hold held(cache.lock());
          return cache.preparePackage(held, location);
        }();
        if (result) package = *result;
        else if (which != 2 || result.error().domain != kLoadErrorDomain) fault(result.error().message);
      } else {
        {
          Hold held(cache.lock());
          package = cache.cachedPackage(held, location);
        }
        if (!package) {
          // Taken anew after the lookup's hold has ended. Another thread may prepare the same
          // package in between, so this call can meet an entry that was absent a moment ago.
          Hold held(cache.lock());
          Expected<SharedPreparedPackage> result = cache.preparePackage(held, location);
          if (result) package = *result;
          else if (which != 2 || result.error().domain != kLoadErrorDomain) fault(result.error().message);
        }
      }
      if (package) {
        ++successes[which];
        check(which, *package);
      }
    }
  };

  std::jthread writer([&] {
    for (int round = 0; round < 40 && !stop.load(); ++round) {
      // Round 0 writes version 2, since version 1 is already there; the versions then alternate,
      // and round 39 leaves version 1 on disk.
      writeVersion(c, versions[(round + 1) % 2]);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  {
    // The inner block matters: leaving it destroys the jthreads, which joins them, so the counters
    // read below are final.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) threads.emplace_back(render, t);
    // Joined before stop is set, so the writer gets through its 40 rounds while the render threads
    // are still looping.
    writer.join();
    stop = true;
  }
  EXPECT_EQ(faults.load(), 0);
  for (int which = 0; which < 3; ++which) EXPECT_GT(successes[which].load(), 0) << which;
  // Only the sum is checked, because how often each version is seen depends on timing.
  EXPECT_GT(versionSeen[0].load() + versionSeen[1].load(), 0);
}

}  // namespace
}  // namespace velm
