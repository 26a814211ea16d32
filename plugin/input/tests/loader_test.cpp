/*
 * Turns small package folders, written to disk for one test or one table row, into either a loaded
 * VelmRoutePackageInput or an error, and compares both with values built alongside. Most tests
 * build points, derive a manifest from them, change one thing, write both out and call
 * loadRoutePackage. Where a failure comes from a lower layer, the expected error is obtained by
 * calling that layer with the same path or text, so its wording is not repeated here. The last two
 * tests cover routeFingerprint, first directly and then through two loads of one folder.
 */
#include "velm/input/loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "fixtures.h"
#include "velm/package/codec.h"
#include "velm/package/files.h"
#include "velm/package/json.h"

namespace velm {
namespace {

using testing::TempFolder;

TEST(LoadErrorTest, DescriptionsAreTheFixedTexts) {
  EXPECT_EQ(LoadError::unsupportedSchemaVersion(4).description(),
            "Unsupported .velmroute schema version 4.");
  // The version is printed as a signed number, so a negative one from a manifest shows up as it
  // was written.
  EXPECT_EQ(LoadError::unsupportedSchemaVersion(-1).description(),
            "Unsupported .velmroute schema version -1.");
  EXPECT_EQ(LoadError::routePointCountMismatch(121, 120).description(),
            "The .velmroute package expected 121 route points but found 120.");
  EXPECT_EQ(LoadError::unsafeManifestPath("../route-points.json").description(),
            "The .velmroute package references a file outside the package: ../route-points.json");
  // A LoadError converts to the general Error, which carries the shared domain and has the
  // description as its message. The loader tests below compare in that converted form.
  const Error e = LoadError::routePointCountMismatch(121, 120);
  EXPECT_EQ(e.domain, kLoadErrorDomain);
  EXPECT_EQ(e.message, LoadError::routePointCountMismatch(121, 120).description());
  // With the two counts swapped the errors differ, so equality depends on which count was expected
  // and which was found.
  EXPECT_NE(LoadError::routePointCountMismatch(121, 120), LoadError::routePointCountMismatch(120, 121));
  EXPECT_EQ(LoadError::unsafeManifestPath("a"), LoadError::unsafeManifestPath("a"));
}

TEST(LoadRoutePackageTest, LoadsAndSortsPointsStably) {
  TempFolder dir;
  // Backwards in time, with two points sharing one timestamp (told apart by
  // their latitude).
  std::vector<RoutePoint> points = testing::makePoints(4);
  // With the points named P0 to P3 by time, the file order becomes P3, P2, twin, P1, P0. Sorting
  // by time must give P0, P1, P2, twin, P3.
  std::reverse(points.begin(), points.end());
  RoutePoint twin = points[1];
  twin.latitude = 10;
  points.insert(points.begin() + 2, twin);
  // The manifest is made after the twin went in, so its count covers five points; made earlier it
  // would fail the count check.
  Manifest manifest = testing::makeManifest(points);
  testing::writePackage(dir.path(), manifest, points);

  Expected<VelmRoutePackageInput> loaded = loadRoutePackage(dir.path());
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->manifest, manifest);
  ASSERT_EQ(loaded->routePoints.size(), 5u);
  // Neighbours may be equal, because the twin shares its timestamp with P2; a strict comparison
  // would fail at that pair.
  for (std::size_t i = 1; i < loaded->routePoints.size(); ++i) {
    EXPECT_LE(loaded->routePoints[i - 1].timestamp, loaded->routePoints[i].timestamp);
  }
  // points[1] came before its twin in the file and keeps that place.
  EXPECT_EQ(loaded->routePoints[2], points[1]);
  // An unstable sort could put the twin at index 2 and P2 here, and the times alone would not show
  // it.
  EXPECT_EQ(loaded->routePoints[3], twin);
  EXPECT_FALSE(loaded->mapBackgroundData);
  EXPECT_TRUE(loaded->mapBackgroundDataByFilename.empty());
  // The expected value is computed from the points in the order returned, after sorting, and not
  // from the order in the file.
  EXPECT_EQ(loaded->routeFingerprint, routeFingerprint(manifest.routeStartedAt, loaded->routePoints));
}

TEST(LoadRoutePackageTest, SchemaVersionsOneToThreeLoadAlike) {
  // Together with the refusals of -1, 0 and 4 in the table below, this fixes the accepted range at
  // 1 to 3.
  for (int version : {1, 2, 3}) {
    TempFolder dir;
    const auto points = testing::makePoints(3);
    Manifest manifest = testing::makeManifest(points);
    manifest.schemaVersion = version;
    testing::writePackage(dir.path(), manifest, points);
    Expected<VelmRoutePackageInput> loaded = loadRoutePackage(dir.path());
    ASSERT_TRUE(loaded) << version << ": " << loaded.error().message;
    // These points are already in time order, so sorting changes nothing and the whole list can be
    // compared.
    EXPECT_EQ(loaded->routePoints, points);
  }
}

// No points is a valid route as long as the manifest agrees: the count check compares 0 with 0,
// and there is no minimum length.
TEST(LoadRoutePackageTest, EmptyRouteLoadsWhenCountIsZero) {
  TempFolder dir;
  testing::writePackage(dir.path(), testing::makeManifest({}), {});
  Expected<VelmRoutePackageInput> loaded = loadRoutePackage(dir.path());
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_TRUE(loaded->routePoints.empty());
}

// Each case edits a valid manifest; the first broken rule in check order wins.
struct RefusalCase {
  const char* name;
  // A plain function pointer, to which only lambdas without captures convert; each edit therefore
  // writes its own values.
  void (*edit)(Manifest&);
  LoadError expected;
};

// Numbering starts at 1, so segment k sits at index k - 1 of a list from segments(): index 4 in
// the table is the fifth segment.
MapBackground segment(int k) {
  return testing::mapEntry(testing::segmentName(k), 64, 36, testing::segmentDarkName(k));
}

std::vector<MapBackground> segments(int count) {
  std::vector<MapBackground> list;
  for (int k = 1; k <= count; ++k) list.push_back(segment(k));
  return list;
}

// Rows that break two rules pin down the order of the checks: schema version, route points path,
// the single map's names, then the segments one after another, with the light name before the dark
// one. Reordering the checks changes which error a user sees and fails here.
const RefusalCase kRefusals[] = {
    {"version 4 before an unsafe path",
     [](Manifest& m) {
       // Both the version and the path are wrong, and the version has to be the one reported:
       // paths of an unknown schema are not judged.
       m.schemaVersion = 4;
       m.routePointsFile = "../route-points.json";
     },
     LoadError::unsupportedSchemaVersion(4)},
    {"version 0", [](Manifest& m) { m.schemaVersion = 0; }, LoadError::unsupportedSchemaVersion(0)},
    {"version -1", [](Manifest& m) { m.schemaVersion = -1; }, LoadError::unsupportedSchemaVersion(-1)},
    {"parent route points", [](Manifest& m) { m.routePointsFile = "../route-points.json"; },
     LoadError::unsafeManifestPath("../route-points.json")},
    {"absolute route points", [](Manifest& m) { m.routePointsFile = "/tmp/route-points.json"; },
     LoadError::unsafeManifestPath("/tmp/route-points.json")},
    {"home route points", [](Manifest& m) { m.routePointsFile = "~/x.json"; },
     LoadError::unsafeManifestPath("~/x.json")},
    {"empty route points", [](Manifest& m) { m.routePointsFile = ""; }, LoadError::unsafeManifestPath("")},
    {"route points before maps",
     [](Manifest& m) {
       // The single map's name is unsafe too, but the route points path is checked first.
       m.routePointsFile = "/abs.json";
       m.mapBackground = testing::mapEntry("../map.png", 64, 36);
     },
     LoadError::unsafeManifestPath("/abs.json")},
    {"fifth segment's dark name",
     [](Manifest& m) {
       // The fifth segment's dark name goes down one folder and up two, ending one level above the
       // package. The sixth segment's light name is absolute; a check that ran through all light
       // names before the dark ones would report that one instead.
       m.mapBackgrounds = segments(6);
       (*m.mapBackgrounds)[4].darkFilename = "sub/../../x.png";
       (*m.mapBackgrounds)[5].filename = "/later.png";
     },
     LoadError::unsafeManifestPath("sub/../../x.png")},
    {"single map before segments",
     [](Manifest& m) {
       // The first segment is unsafe, yet the single map's dark name has to be reported, so both
       // of its names come before any segment. That name also shows that a leading tilde is
       // refused without a slash after it.
       m.mapBackgrounds = segments(2);
       (*m.mapBackgrounds)[0].filename = "../first-segment.png";
       m.mapBackground = testing::mapEntry("map-background.png", 64, 36, "~dark.png");
     },
     LoadError::unsafeManifestPath("~dark.png")},
    {"light before dark of one segment",
     [](Manifest& m) {
       // Both names of the second segment lead out, which leaves only their order within one entry
       // to decide.
       m.mapBackgrounds = segments(3);
       (*m.mapBackgrounds)[1].filename = "../light.png";
       (*m.mapBackgrounds)[1].darkFilename = "../dark.png";
     },
     LoadError::unsafeManifestPath("../light.png")},
};

TEST(LoadRoutePackageTest, RefusesBrokenRulesInCheckOrder) {
  for (const RefusalCase& c : kRefusals) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    // Points and count are valid in each row, so the edited fields are the only reason to refuse.
    const auto points = testing::makePoints(3);
    Manifest manifest = testing::makeManifest(points);
    c.edit(manifest);
    testing::writePackage(dir.path(), manifest, points);
    Expected<VelmRoutePackageInput> loaded = loadRoutePackage(dir.path());
    // A fatal check: if one row loads after all, the test ends there and the later rows do not
    // run.
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), c.expected.error());
  }
}

TEST(LoadRoutePackageTest, DotComponentsInRoutePointsPathPass) {
  TempFolder dir;
  const auto points = testing::makePoints(2);
  Manifest manifest = testing::makeManifest(points);
  // A single dot stays in the same folder, so this path never leaves the package. The check must
  // not refuse a name merely because a component starts with a dot.
  manifest.routePointsFile = "data/./route-points.json";
  // The subfolder has to exist before a file named under it can be written.
  std::filesystem::create_directories(dir.path() / "data");
  testing::writePackage(dir.path(), manifest, points);
  Expected<VelmRoutePackageInput> loaded = loadRoutePackage(dir.path());
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->routePoints, points);
}

TEST(LoadRoutePackageTest, CountMismatchNamesBothCounts) {
  TempFolder dir;
  const auto points = testing::makePoints(120);
  Manifest manifest = testing::makeManifest(points);
  // Only the manifest's count changes; the file still holds 120 points. The message gives the
  // manifest's number first and the number found second.
  manifest.routePointCount = 121;
  testing::writePackage(dir.path(), manifest, points);
  Expected<VelmRoutePackageInput> loaded = loadRoutePackage(dir.path());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message, "The .velmroute package expected 121 route points but found 120.");
  EXPECT_EQ(loaded.error(), LoadError::routePointCountMismatch(121, 120).error());
}

// The blocks go through the loader's stages in order: reading the manifest, decoding it, reading
// the points, decoding them. Each block repairs the stage before, so the error can only come from
// the next one.
TEST(LoadRoutePackageTest, ReadAndDecodeErrorsArePassedOnUnchanged) {
  TempFolder dir;
  // No manifest at all.
  Expected<VelmRoutePackageInput> missing = loadRoutePackage(dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), readFileText(dir.path() / "manifest.json").error());

  // A manifest that does not decode (no createdBy).
  const auto points = testing::makePoints(2);
  std::string text = *encodeManifest(testing::makeManifest(points));
  const std::size_t key = text.find("\"createdBy\"");
  // Erases from the key up to and including the line break, which relies on the encoder giving
  // each key its own line. If the key were not found, erase would throw instead of leaving a valid
  // manifest behind.
  text.erase(key, text.find('\n', key) - key + 1);
  testing::writeFile(dir.path() / "manifest.json", text);
  Expected<VelmRoutePackageInput> undecodable = loadRoutePackage(dir.path());
  ASSERT_FALSE(undecodable);
  EXPECT_EQ(undecodable.error(), decodeManifest(text).error());

  // A valid manifest whose route points file is missing, then holds a date
  // with a fraction of a second.
  testing::writeFile(dir.path() / "manifest.json", *encodeManifest(testing::makeManifest(points)));
  Expected<VelmRoutePackageInput> noPoints = loadRoutePackage(dir.path());
  ASSERT_FALSE(noPoints);
  EXPECT_EQ(noPoints.error(), readFileText(dir.path() / "route-points.json").error());

  std::string pointsText = *encodeRoutePoints(points);
  const std::size_t z = pointsText.find("00Z");
  // Only the first time ending in 00Z changes, for example 12:00:00Z into 12:00:00.250Z. One such
  // date is enough to make the whole file fail to decode.
  pointsText.replace(z, 3, "00.250Z");
  testing::writeFile(dir.path() / "route-points.json", pointsText);
  Expected<VelmRoutePackageInput> fraction = loadRoutePackage(dir.path());
  ASSERT_FALSE(fraction);
  EXPECT_EQ(fraction.error(), decodeRoutePoints(pointsText).error());
}

TEST(LoadRoutePackageTest, RoutePointsLinkLeadingOutIsRefused) {
  TempFolder outside;
  TempFolder dir;
  const auto points = testing::makePoints(3);
  Manifest manifest = testing::makeManifest(points);
  // The outside folder is a complete, valid package with the same number of points, so following
  // the link would load without complaint. Only the place it leads to can cause the refusal.
  testing::writePackage(outside.path(), manifest, points);
  std::filesystem::create_directories(dir.path());
  testing::writeFile(dir.path() / "manifest.json", *encodeManifest(manifest));
  std::filesystem::create_symlink(outside.path() / "route-points.json", dir.path() / "route-points.json");

  Expected<VelmRoutePackageInput> loaded = loadRoutePackage(dir.path());
  ASSERT_FALSE(loaded);
  // The name in the manifest is harmless as text, so the links have to be resolved to notice this.
  // The error names the manifest's entry and not the link's target.
  EXPECT_EQ(loaded.error(), LoadError::unsafeManifestPath("route-points.json").error());
}

TEST(LoadRoutePackageTest, SingleMapBytesOnlyFromInsideThePackage) {
  TempFolder outside;
  TempFolder dir;
  const auto points = testing::makePoints(3);
  Manifest manifest = testing::makeManifest(points);
  manifest.mapBackground = testing::mapEntry("map-background.png", 16, 9, "map-background-dark.png");
  // Only the two JSON files matter at this point; the images are put in place step by step below,
  // and the folder is loaded again after each step.
  testing::writePackage(dir.path(), manifest, points);
  const Bytes light = testing::solidPng(16, 9, 200, 10, 10);
  const Bytes dark = testing::solidPng(16, 9, 20, 20, 20);

  // Light a link leading out of the package, Dark inside.
  testing::writeFile(outside.path() / "map.png", light);
  std::filesystem::create_symlink(outside.path() / "map.png", dir.path() / "map-background.png");
  testing::writeFile(dir.path() / "map-background-dark.png", dark);
  Expected<VelmRoutePackageInput> loaded = loadRoutePackage(dir.path());
  // Unlike a route points link, a map image leading out does not fail the load; its bytes are
  // simply absent.
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_FALSE(loaded->mapBackgroundData);
  ASSERT_EQ(loaded->mapBackgroundDataByFilename.size(), 1u);
  EXPECT_EQ(loaded->mapBackgroundDataByFilename.at("map-background-dark.png"), dark);

  // Light missing, Dark present.
  std::filesystem::remove(dir.path() / "map-background.png");
  // The remove call took away the link itself and not its target outside, so the light name now
  // leads nowhere.
  loaded = loadRoutePackage(dir.path());
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_FALSE(loaded->mapBackgroundData);
  EXPECT_EQ(loaded->mapBackgroundDataByFilename.size(), 1u);

  // Both inside: both read, bytes unexamined.
  testing::writeFile(dir.path() / "map-background.png", Bytes{'n', 'o', 't'});
  loaded = loadRoutePackage(dir.path());
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->mapBackgroundData, (Bytes{'n', 'o', 't'}));
  // The light bytes appear twice, in mapBackgroundData and under their filename; the dark bytes
  // appear only under theirs.
  EXPECT_EQ(loaded->mapBackgroundDataByFilename.size(), 2u);
}

TEST(LoadRoutePackageTest, SegmentImagesAreNeverRead) {
  TempFolder dir;
  Manifest manifest = testing::writeSegmentedPackage(dir.path(), 3, 16, 9);
  // Created after the package was written, so the fixture's own file access is not among the
  // events.
  testing::FileAccessWatcher watcher(dir.path());
  Expected<VelmRoutePackageInput> loaded = loadRoutePackage(dir.path());
  ASSERT_TRUE(loaded) << loaded.error().message;
  // The two JSON files are opened and read; no segment image is.
  const std::vector<std::string> accessed = watcher.takeAccessedNames();
  // Both JSON names have to show up first; otherwise an empty event list would pass the check on
  // the images without saying anything.
  EXPECT_NE(std::find(accessed.begin(), accessed.end(), "manifest.json"), accessed.end());
  EXPECT_NE(std::find(accessed.begin(), accessed.end(), "route-points.json"), accessed.end());
  // Each image is looked up in the events and then deleted, so the second load runs without any of
  // them.
  for (const std::string& name : manifestMapFilenames(manifest)) {
    EXPECT_EQ(std::find(accessed.begin(), accessed.end(), name), accessed.end()) << name;
    std::filesystem::remove(dir.path() / name);
  }
  // Nor are they needed.
  loaded = loadRoutePackage(dir.path());
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_TRUE(loaded->mapBackgroundDataByFilename.empty());
}

TEST(RouteFingerprintTest, ChangesWithTimeAndPositionOnly) {
  const auto points = testing::makePoints(10);
  const std::int64_t base = routeFingerprint(testing::routeStart(), points);
  EXPECT_EQ(base, routeFingerprint(testing::routeStart(), points));

  auto changed = points;
  // nextafter moves the latitude by the smallest step a double allows, so the fingerprint has to
  // use the full value and no rounded form.
  changed[4].latitude = std::nextafter(changed[4].latitude, 90.0);
  EXPECT_NE(routeFingerprint(testing::routeStart(), changed), base);
  changed = points;
  // A billionth of a degree is about a tenth of a millimetre at the equator, yet far larger than
  // the spacing of doubles near 180, so the addition does change the value.
  changed[4].longitude += 1e-9;
  EXPECT_NE(routeFingerprint(testing::routeStart(), changed), base);
  changed = points;
  changed[4].timestamp += std::chrono::seconds(1);
  EXPECT_NE(routeFingerprint(testing::routeStart(), changed), base);
  // The start time counts by itself, even when no point changes.
  EXPECT_NE(routeFingerprint(testing::routeStart() + std::chrono::seconds(1), points), base);

  changed = points;
  // Three fields change at once and the fingerprint must stay the same, so none of them may enter
  // it.
  changed[4].altitude = 999;
  changed[4].speed = 3;
  changed[4].horizontalAccuracy = 50;
  EXPECT_EQ(routeFingerprint(testing::routeStart(), changed), base);

  auto zero = points;
  zero[0].latitude = 0.0;
  zero[0].longitude = 0.0;
  auto negativeZero = zero;
  // 0.0 and -0.0 compare equal but differ in their sign bit. A fingerprint over the raw bits would
  // tell these two equal routes apart.
  negativeZero[0].latitude = -0.0;
  negativeZero[0].longitude = -0.0;
  EXPECT_EQ(routeFingerprint(testing::routeStart(), zero),
            routeFingerprint(testing::routeStart(), negativeZero));
}

TEST(RouteFingerprintTest, EqualForTheSameUnchangedPackageLoadedTwice) {
  TempFolder dir;
  const auto points = testing::makePoints(50);
  testing::writePackage(dir.path(), testing::makeManifest(points), points);
  Expected<VelmRoutePackageInput> a = loadRoutePackage(dir.path());
  Expected<VelmRoutePackageInput> b = loadRoutePackage(dir.path());
  // Both loads must have succeeded before either result is dereferenced.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->routeFingerprint, b->routeFingerprint);
  EXPECT_EQ(*a, *b);
}

}  // namespace
}  // namespace velm
