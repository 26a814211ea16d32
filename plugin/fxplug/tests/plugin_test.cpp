/*
 * Runs the plug-in against a memory host and real package folders, from the stored selection to
 * the finished pixels. A selection change or choosePackage refreshes the status texts, the map
 * toggle and the control flags. For a frame, the host values are packed into a state blob, which
 * the render step decodes and draws, fetching the map image again by itself. The package cache and
 * the cache of resolved selections are shared by the whole process, so tests compare differences
 * or use folders of their own. Later tests cover removed or replaced packages, host objects that
 * outlive the plug-in, and frames rendered on several threads.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <thread>
#include <type_traits>
#include <atomic>

#include "test_packages.h"
#include "test_memory_host.h"
#include "velm/fxplug/plugin.h"
#include "velm/fxplug/selection.h"
#include "velm/input/package_cache.h"
#include "velm/package/json.h"

namespace velm::fxplug {
namespace {

using testing::SamplePackageOptions;
using testing::TempFolder;
using testing::writeSamplePackage;

// The on and off values differ by the bit 4 in both pairs, so greying a control must leave its
// other flags as they were created.
constexpr int kSwitchOn = 1;        // Map Background, Map Appearance with a map
constexpr int kSwitchOff = 1 | 4;   // ... greyed out
constexpr int kStyleOn = 0;         // Position, Size, Corners, Opacity with a map
constexpr int kStyleOff = 4;

// The offset is the number that the Timing Status text prints and that GPX mode adds to the route
// time.
VideoReference videoAt(double offset) {
  VideoReference r;
  r.kind = "localVideo";
  r.displayName = "Clip.mov";
  r.offsetSeconds = offset;
  return r;
}

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = std::make_shared<TestMemoryHost>();
    plugin_ = VelmWalkRouteOverlayPlugin::create(host_);
    ASSERT_TRUE(plugin_->addParameters());
  }

  // The folder gets the extension .velmroute after the given name, so "Relative" is later chosen
  // as "Relative.velmroute".
  std::filesystem::path package(const std::string& name, const SamplePackageOptions& options) {
    return writeSamplePackage(folder_.path(), name, options);
  }

  // Stores the selection as the host would after an edit, then tells the
  // plug-in.
  void select(const std::string& text) {
    EXPECT_TRUE(host_->setText(kSavedRoutePackageSelection, text));
    // ASSERT_TRUE returns from this helper, not from the calling test, which carries on after a
    // failure here.
    ASSERT_TRUE(plugin_->parameterChanged(kSavedRoutePackageSelection, HostTime{0}));
  }

  // Checks all six map controls together, since a refresh must grey or enable them as a group. The
  // two switches and the four style popups have different base flags and so need separate
  // constants.
  void expectMapControls(bool enabled) {
    EXPECT_EQ(host_->flags(kMapBackground), enabled ? kSwitchOn : kSwitchOff);
    EXPECT_EQ(host_->flags(kMapAppearance), enabled ? kSwitchOn : kSwitchOff);
    for (ParameterID id : {kMapPosition, kMapSize, kMapCorners, kMapOpacity}) {
      EXPECT_EQ(host_->flags(id), enabled ? kStyleOn : kStyleOff) << id;
    }
  }

  std::string stateBlob(double seconds) {
    std::string blob;
    // Quality level 2 is passed so that the blob test can find a value other than zero after
    // decoding.
    EXPECT_TRUE(plugin_->pluginState(&blob, HostTime{seconds}, 2));
    return blob;
  }

  // Declared first and so destroyed last: the plug-in and the host are gone before the folder
  // object is.
  TempFolder folder_;
  std::shared_ptr<TestMemoryHost> host_;
  std::shared_ptr<VelmWalkRouteOverlayPlugin> plugin_;
};

// ---------------------------------------------------------------------------
// Status texts, the Map Background toggle and the flags

TEST_F(PluginTest, StatusTextsToggleAndFlagsFollowTheSelection) {
  // These packages separate the timing rules. Two videos with no primary give no package timing, a
  // single video gives its own offset, and two videos with primary index 1 give the second offset,
  // 42 seconds, not the first.
  SamplePackageOptions twoVideos;
  twoVideos.title = "Two Videos";
  twoVideos.videoReferences = {videoAt(3), videoAt(8)};
  SamplePackageOptions oneVideoWithMap;
  oneVideoWithMap.title = "With Map";
  oneVideoWithMap.videoReferences = {videoAt(12.5)};
  oneVideoWithMap.mapSize = std::pair{64, 48};
  SamplePackageOptions segments;
  segments.title = "Segments";
  segments.segmentCount = 2;
  SamplePackageOptions primary;
  primary.title = "Primary";
  primary.videoReferences = {videoAt(1), videoAt(42)};
  primary.primaryVideoReferenceIndex = 1;

  const auto noMap = package("Two-Videos", twoVideos);
  const auto withMap = package("With-Map", oneVideoWithMap);
  const auto segmented = package("Segments", segments);
  const auto primaryPackage = package("Primary", primary);
  // A map whose PNG is not a PNG.
  const auto corrupt = package("Corrupt", oneVideoWithMap);
  {
    // Truncating the image leaves the rest of the package intact, so it must still load as Ready
    // with its timing while the map alone is reported as unavailable.
    std::ofstream damaged(corrupt / "map-background.png", std::ios::trunc);
    damaged << "not a png";
  }

  struct Case {
    std::string what;
    std::string selection;
    std::string routePackage, timingStatus, mapStatus;
    bool mapControlsEnabled;
  };
  // Selections come in two accepted forms: a plain path, and the text made by makeSelectionText.
  // Both must lead to the same kind of status. A segmented map counts as available and enables the
  // controls, although its status text differs.
  const std::vector<Case> cases = {
      {"no package", "", "No route package selected", "No package video timing",
       std::string(kNoMapText), false},
      {"missing package", (folder_.path() / "Missing.velmroute").string(),
       std::string(kUnavailablePackageText), std::string(kUnavailableTimingText),
       std::string(kUnavailableMapText), false},
      {"damaged selection text", "bm90IGEgc2VsZWN0aW9u", std::string(kUnavailablePackageText),
       std::string(kUnavailableTimingText), std::string(kUnavailableMapText), false},
      {"package without a map", noMap.string(), "Two Videos \u2014 Ready",
       "Multiple video references; using manual offset only", std::string(kNoMapText), false},
      {"package with a map", *makeSelectionText(withMap), "With Map \u2014 Ready",
       "Package timing: 12.50 s of route time", "Map Background available", true},
      {"segmented maps", segmented.string(), "Segments \u2014 Ready",
       "No package video timing; using manual offset only",
       "Segmented Map Background available \u2014 2 local segments", true},
      {"primary reference", primaryPackage.string(), "Primary \u2014 Ready",
       "Package timing: 42.00 s of route time", std::string(kNoMapText), false},
      {"map that does not decode", corrupt.string(), "With Map \u2014 Ready",
       "Package timing: 12.50 s of route time", std::string(kUnavailableMapText), false},
  };
  ::setenv("LC_ALL", "C", 1);
  // The rows run on one plug-in in sequence, so each refresh also has to replace the texts and
  // flags left by the row before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    select(c.selection);
    // An empty selection counts as confirmed: the check is false just for the rows whose package
    // cannot be opened.
    EXPECT_EQ(selectionIsConfirmed(c.selection), c.routePackage != kUnavailablePackageText);
    EXPECT_EQ(host_->text(kRoutePackageStatus), c.routePackage);
    EXPECT_EQ(host_->text(kTimingStatus), c.timingStatus);
    EXPECT_EQ(host_->text(kMapStatus), c.mapStatus);
    expectMapControls(c.mapControlsEnabled);
  }
}

TEST_F(PluginTest, TextsAreStoredMapStatusFirstThenRoutePackageThenTiming) {
  plugin_->pluginInstanceAddedToDocument();
  std::vector<ParameterID> texts;
  // The log holds every stored setting in order, including the toggle, so it is reduced to the
  // three texts before their order is compared.
  for (const auto& [id, value] : host_->settingLog()) {
    if (id == kMapStatus || id == kRoutePackageStatus || id == kTimingStatus) texts.push_back(id);
  }
  EXPECT_EQ(texts, (std::vector<ParameterID>{kMapStatus, kRoutePackageStatus, kTimingStatus}));
}

TEST_F(PluginTest, NewInstanceShowsItsDefaultsUntilTheFirstRefresh) {
  // The created default differs from kNoMapText, which makes it visible whether a refresh has run.
  // The toggle shows it as well, going from its default of on to off.
  EXPECT_EQ(host_->text(kMapStatus), "Select an Velm route package");
  plugin_->pluginInstanceAddedToDocument();
  EXPECT_EQ(host_->text(kRoutePackageStatus), "No route package selected");
  EXPECT_EQ(host_->text(kTimingStatus), "No package video timing");
  EXPECT_EQ(host_->text(kMapStatus), kNoMapText);
  EXPECT_EQ(host_->toggle(kMapBackground), false);
}

TEST_F(PluginTest, OnlySelectionAndTimingOffsetChangesRefresh) {
  struct Case {
    ParameterID id;
    bool refreshes;
  };
  for (const Case c : {Case{kShowCurrentPosition, false}, Case{kMapSize, false},
                       Case{kMapBackground, false}, Case{kTimingOffset, true},
                       Case{kSavedRoutePackageSelection, true}}) {
    // A refresh shows as growth of the host's setting log. Nothing is edited between the last two
    // cases, so a refresh stores its settings even when the values stay the same. For the other
    // parameters the call succeeds without storing anything.
    const std::size_t before = host_->settingLog().size();
    ASSERT_TRUE(plugin_->parameterChanged(c.id, HostTime{1}));
    EXPECT_EQ(host_->settingLog().size() > before, c.refreshes) << c.id;
  }
}

TEST_F(PluginTest, MapBackgroundToggleRule) {
  SamplePackageOptions withMapOptions;
  withMapOptions.mapSize = std::pair{32, 32};
  const auto withMap = package("Toggle-Map", withMapOptions);
  const auto withoutMap = package("Toggle-Plain", SamplePackageOptions{});

  // No package: every refresh switches the map off.
  EXPECT_TRUE(host_->setToggle(kMapBackground, true));
  plugin_->pluginInstanceAddedToDocument();
  EXPECT_EQ(host_->toggle(kMapBackground), false);

  // Choosing a package with a map switches it on again.
  ASSERT_TRUE(plugin_->choosePackage(withMap));
  EXPECT_EQ(host_->toggle(kMapBackground), true);
  expectMapControls(true);

  // The user's choice to hide an available map survives later refreshes.
  EXPECT_TRUE(host_->setToggle(kMapBackground, false));
  EXPECT_TRUE(host_->setFloat(kTimingOffset, 4));
  ASSERT_TRUE(plugin_->parameterChanged(kTimingOffset, HostTime{0}));
  EXPECT_EQ(host_->toggle(kMapBackground), false);
  expectMapControls(true);
  // ... until the package is chosen again.
  ASSERT_TRUE(plugin_->choosePackage(withMap));
  EXPECT_EQ(host_->toggle(kMapBackground), true);

  // A package that has become unavailable greys the controls but keeps the
  // toggle's value.
  const auto selection = *host_->text(kSavedRoutePackageSelection);
  // The move leaves the stored selection untouched, and the next refresh must neither clear nor
  // rewrite it. Unavailable is thus treated differently from a package without a map, which
  // switches the toggle off.
  std::filesystem::rename(withMap, folder_.path() / "Moved.velmroute");
  ASSERT_TRUE(plugin_->parameterChanged(kTimingOffset, HostTime{0}));
  EXPECT_EQ(host_->text(kRoutePackageStatus), kUnavailablePackageText);
  EXPECT_EQ(host_->toggle(kMapBackground), true);
  expectMapControls(false);
  EXPECT_EQ(host_->text(kSavedRoutePackageSelection), selection);

  // A package without a map switches it off and greys it.
  ASSERT_TRUE(plugin_->choosePackage(withoutMap));
  EXPECT_EQ(host_->toggle(kMapBackground), false);
  expectMapControls(false);
}

TEST_F(PluginTest, RefreshWithoutTheSettingServiceDoesNothing) {
  TestMemoryHost::Services services;
  services.setting = false;
  auto host = std::make_shared<TestMemoryHost>(services);
  auto plugin = VelmWalkRouteOverlayPlugin::create(host);
  ASSERT_TRUE(plugin->addParameters());
  plugin->pluginInstanceAddedToDocument();
  // Both values are the created defaults. With the setting service present, the same call would
  // have changed the text and switched the toggle off.
  EXPECT_EQ(host->text(kMapStatus), "Select an Velm route package");
  EXPECT_EQ(host->toggle(kMapBackground), true);
}

TEST_F(PluginTest, RefreshRenewsAStaleBookmarkIntoTheSelection) {
  const auto location = package("Stale", SamplePackageOptions{});
  const std::string text = *makeSelectionText(location);
  // Another package directory at the same place: the bookmark goes stale.
  const auto other = package("Stale-Replacement", SamplePackageOptions{});
  // The old folder has to go first, because a directory cannot be renamed onto one that is not
  // empty. Afterwards the path is the same but the directory behind it is a different one.
  std::filesystem::remove_all(location);
  std::filesystem::rename(other, location);

  select(text);
  const auto renewed = host_->text(kSavedRoutePackageSelection);
  ASSERT_TRUE(renewed);
  // The refresh itself writes the renewed text back into the parameter. The path and display name
  // stay the same, so the change lies in the rest of the selection text.
  EXPECT_NE(*renewed, text);
  EXPECT_EQ(host_->text(kRoutePackageStatus), "Morning Walk \u2014 Ready");
  auto selection = decodeSelection(*renewed);
  ASSERT_TRUE(selection);
  EXPECT_EQ(selection->displayName, "Stale");
  EXPECT_EQ(selection->lastKnownPath, location.string());
}

// ---------------------------------------------------------------------------
// Choosing and clearing

TEST_F(PluginTest, ChoosingStoresTheSelectionInsideOneActionOrFailsWithTheLoadersError) {
  const auto good = package("Chosen", SamplePackageOptions{});
  ASSERT_TRUE(plugin_->choosePackage(good));
  // One action was opened and closed again around the store; an action left open would show in
  // actionOpen().
  EXPECT_EQ(host_->actionCount(), 1);
  EXPECT_FALSE(host_->actionOpen());
  const auto stored = host_->text(kSavedRoutePackageSelection);
  ASSERT_TRUE(stored);
  EXPECT_EQ(resolvePackageURL(*stored), good);
  EXPECT_EQ(host_->text(kRoutePackageStatus), "Morning Walk \u2014 Ready");

  // A folder that is no package: the loader's error, the selection stays.
  const auto broken = folder_.path() / "Broken.velmroute";
  std::filesystem::create_directories(broken);
  // The package is loaded before any action is opened, so a failure leaves the action count at 1
  // from the earlier choice and the stored text unchanged.
  auto failed = plugin_->choosePackage(broken);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().message.empty());
  EXPECT_EQ(host_->text(kSavedRoutePackageSelection), stored);
  EXPECT_EQ(host_->actionCount(), 1);

  // Without the parameter-action service nothing is stored, yet it succeeds.
  TestMemoryHost::Services services;
  services.customParameterAction = false;
  auto bare = std::make_shared<TestMemoryHost>(services);
  auto plugin = VelmWalkRouteOverlayPlugin::create(bare);
  ASSERT_TRUE(plugin->addParameters());
  EXPECT_TRUE(plugin->choosePackage(good));
  EXPECT_EQ(bare->text(kSavedRoutePackageSelection), "");

  // A host that does not store the selection (here: it never created the
  // parameter): a failure, not a choice that silently did not happen.
  auto empty = std::make_shared<TestMemoryHost>();
  // addParameters is not called for this host, so storing the selection fails inside an open
  // action. The count of 1 with no action open shows that the action is closed on the failure path
  // as well.
  auto unstored = VelmWalkRouteOverlayPlugin::create(empty)->choosePackage(good);
  ASSERT_FALSE(unstored);
  EXPECT_EQ(unstored.error().domain, kParameterErrorDomain);
  EXPECT_EQ(empty->actionCount(), 1);
  EXPECT_FALSE(empty->actionOpen());
}

// A package chosen by a path relative to the working folder and then found
// through the stored selection (an absolute path) is loaded once, not once
// for each form of its path.
TEST_F(PluginTest, ChoosingByARelativePathLoadsThePackageOnce) {
  package("Relative", SamplePackageOptions{});
  const std::filesystem::path working = std::filesystem::current_path();
  std::filesystem::current_path(folder_.path());
  auto& cache = VelmRouteOverlayPackageCache::shared();
  // The count is read while the cache's lock is held, and the lock is released when the lambda
  // returns. Holding it longer would overlap with the load under test.
  const auto loads = [&cache] {
    VelmRouteOverlayPackageCache::Hold held(cache.lock());
    return cache.loadCount(held);
  };
  // The cache is shared by the process and may have counted loads from other tests, so the
  // difference is compared and not the total.
  const std::int64_t before = loads();
  const auto chosen = plugin_->choosePackage("Relative.velmroute");
  // Restored before the fatal check below, since a failed ASSERT_TRUE leaves the test at once and
  // later tests would run in the wrong folder.
  std::filesystem::current_path(working);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(host_->text(kRoutePackageStatus), "Morning Walk \u2014 Ready");
  EXPECT_EQ(loads() - before, 1);
}

TEST_F(PluginTest, ClearingForgetsThePackageOnlyWhenThereIsOne) {
  plugin_->clearRoutePackage();
  // With nothing selected, clearing stores no setting at all, not even an empty text or a
  // refreshed status.
  EXPECT_TRUE(host_->settingLog().empty());

  ASSERT_TRUE(plugin_->choosePackage(package("Cleared", SamplePackageOptions{})));
  // Pressed through the host, so this also covers the action handed over when the button was
  // created, not just clearRoutePackage itself.
  ASSERT_TRUE(host_->press(kClearRoutePackage));
  EXPECT_EQ(host_->text(kSavedRoutePackageSelection), "");
  EXPECT_EQ(host_->text(kRoutePackageStatus), "No route package selected");
}

TEST(PluginLifetime, ExistsOnlyAsASharedObjectAndItsButtonsOutliveIt) {
  // A plug-in on the stack could hand its buttons a pointer that dangles once
  // the host keeps them longer than the instance.
  EXPECT_FALSE((std::is_constructible_v<VelmWalkRouteOverlayPlugin, std::weak_ptr<APIManager>>));
  auto host = std::make_shared<TestMemoryHost>();
  auto plugin = VelmWalkRouteOverlayPlugin::create(host);
  ASSERT_TRUE(plugin->addParameters());
  ASSERT_TRUE(host->setText(kSavedRoutePackageSelection, "/somewhere/Walk.velmroute"));
  // Drops the owning pointer held here. For the instance to end at this point, the button actions
  // kept by the host must not own it.
  plugin.reset();
  // The host still holds the buttons: pressing them now does nothing.
  EXPECT_TRUE(host->press(kClearRoutePackage));
  EXPECT_TRUE(host->press(kChooseRoutePackage));
  // A non-empty selection was stored beforehand because a clear that still ran would replace it,
  // and would raise the action count too.
  EXPECT_EQ(host->text(kSavedRoutePackageSelection), "/somewhere/Walk.velmroute");
  EXPECT_EQ(host->actionCount(), 0);
}

// ---------------------------------------------------------------------------
// The state blob and the render step

TEST_F(PluginTest, StateBlobIsCompactJSONWithExactlyTheFiveKeys) {
  SamplePackageOptions options;
  options.mapSize = std::pair{64, 48};
  ASSERT_TRUE(plugin_->choosePackage(package("Blob", options)));
  const std::string blob = stateBlob(30);
  // Compact layout has no line breaks and no space after a colon.
  EXPECT_EQ(blob.find('\n'), std::string::npos);
  EXPECT_EQ(blob.find(": "), std::string::npos);

  auto value = json::parse(blob);
  ASSERT_TRUE(value);
  const json::Object* object = value->asObject();
  ASSERT_TRUE(object);
  std::set<std::string> keys;
  for (const auto& [key, _] : *object) keys.insert(key);
  EXPECT_EQ(keys, (std::set<std::string>{"packageSelectionData", "qualityLevel", "renderPlan",
                                         "renderTimeSeconds", "showsMapBackground"}));
  const json::Object* plan = object->at("renderPlan").asObject();
  ASSERT_TRUE(plan);
  // The blob carries the map's file name but not the decoded image, so the render step has to
  // fetch the image again through the package.
  EXPECT_FALSE(plan->contains("mapBackground"));
  EXPECT_TRUE(plan->contains("mapBackgroundFilename"));

  auto state = decodePluginState(blob);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->packageSelectionData, *host_->text(kSavedRoutePackageSelection));
  EXPECT_EQ(state->renderTimeSeconds, 30);
  EXPECT_EQ(state->qualityLevel, 2u);
  EXPECT_TRUE(state->showsMapBackground);
  EXPECT_EQ(state->renderPlan.mapBackground, nullptr);
  // Decoding and encoding again must give the same bytes, so no field is lost and the key order is
  // stable.
  EXPECT_EQ(encodePluginState(*state).value(), blob);

  // Every key is required.
  for (const std::string& key : keys) {
    // Each pass copies the full object before erasing, so exactly one key is missing each time.
    json::Object without = *object;
    without.erase(key);
    auto text = json::write(json::Value(std::move(without)), json::Layout::compact);
    ASSERT_TRUE(text);
    EXPECT_FALSE(decodePluginState(*text)) << key;
  }
}

TEST_F(PluginTest, StateOfFramesWithoutAUsablePackage) {
  struct Case {
    std::string what;
    std::string selection;
  };
  for (const Case& c : {Case{"no package", ""},
                        Case{"unresolvable", (folder_.path() / "Gone.velmroute").string()},
                        Case{"damaged text", "AAAA"}}) {
    // The padding must be gone from the state, but the trimmed text is kept even when it resolves
    // to nothing. Setting the parameter without calling parameterChanged shows that a frame does
    // not need a refresh first.
    EXPECT_TRUE(host_->setText(kSavedRoutePackageSelection, "  " + c.selection + "\n"));
    const VelmWalkRouteOverlayState state = makePluginState(host_.get(), HostTime{5}, 0);
    EXPECT_EQ(state.packageSelectionData, c.selection) << c.what;
    EXPECT_EQ(state.renderPlan, VelmRouteOverlayRenderPlan::emptyPlan()) << c.what;
    EXPECT_FALSE(state.showsMapBackground) << c.what;
  }

  // Points missing, a duration given: nothing to draw.
  SamplePackageOptions noPoints;
  // A package without points still loads here; the duration alone must not produce a route.
  noPoints.pointCount = 0;
  noPoints.durationSeconds = 300;
  EXPECT_TRUE(host_->setText(kSavedRoutePackageSelection, package("No-Points", noPoints).string()));
  const VelmWalkRouteOverlayState state = makePluginState(host_.get(), HostTime{5}, 0);
  EXPECT_TRUE(state.renderPlan.routePoints.empty());
}

TEST_F(PluginTest, FramesOfAChosenPackageFollowItsFolderAtTheNextFrame) {
  // Frames find a chosen package through the cached resolution of its
  // selection text and the package cache; whatever happens at its place
  // shows at the very next frame.
  SamplePackageOptions first;
  first.mapSize = std::pair{32, 32};
  // Copied from first so that both packages have a map, which framePoints expects of any frame
  // that is not empty. The larger point count is what tells them apart.
  SamplePackageOptions second = first;
  second.title = "Evening Walk";
  second.pointCount = 60;
  const auto location = package("Followed", first);
  const auto firstCopy = package("Followed-First", first);
  const auto secondCopy = package("Followed-Second", second);
  const std::string text = *makeSelectionText(location);
  EXPECT_TRUE(host_->setText(kSavedRoutePackageSelection, text));
  auto& resolved = VelmResolvedPackageURLCache::shared();

  // Puts a copy's files at the package's place, dated later than any seen.
  int moves = 0;
  // Copies instead of renaming, so the two source folders stay available and each can be put in
  // place repeatedly.
  const auto replaceWith = [&](const std::filesystem::path& copy) {
    std::filesystem::remove_all(location);
    std::filesystem::copy(copy, location, std::filesystem::copy_options::recursive);
    // Every replacement is dated one second further ahead than the last, so a newer file is
    // recognised whatever the file system's time resolution.
    const auto later = std::filesystem::file_time_type::clock::now() + std::chrono::seconds(++moves);
    for (const auto& file : std::filesystem::directory_iterator(location)) {
      std::filesystem::last_write_time(file.path(), later);
    }
  };
  // The frame's route point count, or 0 for an empty frame; a frame with a
  // package also has its map.
  const auto framePoints = [&](const std::string& what) -> std::size_t {
    const VelmWalkRouteOverlayState state = makePluginState(host_.get(), HostTime{5}, 0);
    // An empty plan must agree with an unconfirmed selection, and a filled one with a confirmed
    // selection, so the frame and the selection check are held to the same view of the folder.
    if (state.renderPlan == VelmRouteOverlayRenderPlan::emptyPlan()) {
      EXPECT_FALSE(selectionIsConfirmed(text)) << what;
      return 0;
    }
    EXPECT_TRUE(state.showsMapBackground) << what;
    EXPECT_NE(mapImageForState(state), nullptr) << what;
    EXPECT_TRUE(selectionIsConfirmed(text)) << what;
    return state.renderPlan.routePoints.size();
  };

  const std::size_t firstPoints = framePoints("chosen");
  ASSERT_GT(firstPoints, 0u);
  EXPECT_TRUE(resolved.lookup(text));
  EXPECT_EQ(framePoints("again"), firstPoints);

  // The folder goes: an empty frame, and its resolution is dropped.
  const VelmWalkRouteOverlayState before = makePluginState(host_.get(), HostTime{5}, 0);
  std::filesystem::remove_all(location);
  EXPECT_EQ(mapImageForState(before), nullptr);
  EXPECT_EQ(framePoints("removed"), 0u);
  EXPECT_FALSE(resolved.lookup(text));

  // Another package at the place: found again, with its own points.
  replaceWith(secondCopy);
  const std::size_t secondPoints = framePoints("replaced");
  // The counts must differ, or the later comparisons could not tell which package a frame came
  // from.
  EXPECT_GT(secondPoints, firstPoints);
  EXPECT_TRUE(resolved.lookup(text));

  // Changed in place while its resolution stays cached: the next frame has
  // the new package, both for the plan and for the map.
  replaceWith(firstCopy);
  // The lookup still succeeds after the swap because the path has not changed. The frame must
  // therefore notice the new files behind a cached path, not rely on a new resolution.
  EXPECT_TRUE(resolved.lookup(text));
  EXPECT_EQ(framePoints("changed back"), firstPoints);
  replaceWith(secondCopy);
  EXPECT_EQ(framePoints("changed again"), secondPoints);
}

TEST_F(PluginTest, MapShownOnlyWhenTheToggleIsOnAndThePlanHadAnImage) {
  SamplePackageOptions options;
  options.mapSize = std::pair{64, 48};
  options.darkMap = true;
  ASSERT_TRUE(plugin_->choosePackage(package("Shown", options)));
  struct Case {
    bool toggle;
    int appearance;
    bool shows;
    std::optional<std::string> filename;
  };
  for (const Case& c : {Case{true, 0, true, "map-background.png"},
                        Case{true, 1, true, "map-background-dark.png"},
                        Case{false, 0, false, std::nullopt}}) {
    EXPECT_TRUE(host_->setToggle(kMapBackground, c.toggle));
    EXPECT_TRUE(host_->setPopup(kMapAppearance, c.appearance));
    const VelmWalkRouteOverlayState state = makePluginState(host_.get(), HostTime{10}, 0);
    EXPECT_EQ(state.showsMapBackground, c.shows);
    // With the toggle off, the file name is left unchecked; what counts there is that no map is
    // shown and no image returned.
    if (c.filename) {
      EXPECT_EQ(state.renderPlan.mapBackgroundFilename, c.filename);
    }
    EXPECT_EQ(state.renderPlan.mapBackground, nullptr);
    // The image lookup follows the state's flag too: with the toggle off it gives null although
    // the package has a map.
    EXPECT_EQ(mapImageForState(state) != nullptr, c.shows);
  }
}

TEST_F(PluginTest, RouteTimeReachesThePlanInGPXMode) {
  // Worked example: effect at 10 s, frame at 25 s, video offset 4 s, Timing
  // Offset -1.5 s: route time 17.5 s, between the points at 15 s and 30 s.
  SamplePackageOptions options;
  options.videoReferences = {videoAt(4)};
  ASSERT_TRUE(plugin_->choosePackage(package("Worked", options)));
  EXPECT_TRUE(host_->setPopup(kRouteTiming, 1));
  EXPECT_TRUE(host_->setFloat(kTimingOffset, -1.5));
  // The clip starts at 10 s, so the frame at 25 s is 15 s into it; adding 4 and subtracting 1.5
  // gives 17.5 s.
  host_->setClip(10, 0);
  const VelmWalkRouteOverlayState state = makePluginState(host_.get(), HostTime{25}, 0);
  ASSERT_GE(state.renderPlan.routePoints.size(), 3u);
  // Points at 0 s and 15 s walked, then the interpolated position.
  ASSERT_EQ(state.renderPlan.visibleRoutePoints.size(), 3u);
  const auto& a = state.renderPlan.routePoints[1];
  const auto& b = state.renderPlan.routePoints[2];
  const auto& p = state.renderPlan.visibleRoutePoints[2];
  // The route time is 2.5 s past the point at 15 s, and the next point is 15 s later, so the
  // position lies one sixth of the way from a to b.
  const double fraction = 2.5 / 15;
  EXPECT_NEAR(p.x, a.x + (b.x - a.x) * fraction, 1e-9);
  EXPECT_NEAR(p.y, a.y + (b.y - a.y) * fraction, 1e-9);
}

TEST_F(PluginTest, NonFiniteRenderTimeFailsTheStateStep) {
  std::string blob = "untouched";
  // The caller's string must not be cleared or partly written when the step fails.
  EXPECT_FALSE(plugin_->pluginState(&blob, HostTime{std::numeric_limits<double>::quiet_NaN()}, 0));
  EXPECT_EQ(blob, "untouched");
  // Without a place for the result the state is computed and dropped.
  EXPECT_TRUE(plugin_->pluginState(nullptr, HostTime{1}, 0));
}

class RenderTest : public PluginTest {
 protected:
  static constexpr int kWidth = 64;
  static constexpr int kHeight = 36;

  RenderTest()
      : pixels_(static_cast<std::size_t>(kWidth) * kHeight * 4, 0xAB),
        surface_(pixels_.data(), kWidth, kHeight, kWidth * 4, kSurfaceCodeRGBA) {
    image_.ioSurface = &surface_;
    image_.imagePixelBounds = {0, 0, kWidth, kHeight};
  }

  bool untouched() const {
    for (std::uint8_t b : pixels_) {
      if (b != 0xAB) return false;
    }
    return true;
  }
  bool transparent() const {
    for (std::uint8_t b : pixels_) {
      if (b != 0) return false;
    }
    return true;
  }

  std::vector<std::uint8_t> pixels_;
  MemorySurface surface_;
  RenderImage image_;
};

TEST_F(RenderTest, UndecodableBlobFailsAndLeavesTheSurfaceAlone) {
  // The texts fail at different stages: two are not valid JSON, one is an array instead of an
  // object, and one is an object with keys missing. Decoding has to finish before the surface is
  // cleared, or the fill would be gone.
  for (const std::string& blob : {std::string("{"), std::string("[]"), std::string("{\"renderPlan\":{}}"),
                                 std::string("not json")}) {
    EXPECT_FALSE(plugin_->renderDestinationImage(image_, &blob, HostTime{0})) << blob;
    EXPECT_TRUE(untouched()) << blob;
  }
}

TEST_F(RenderTest, FramesWithoutStateOrPackageAreTransparent) {
  ASSERT_TRUE(plugin_->renderDestinationImage(image_, nullptr, HostTime{0}));
  EXPECT_TRUE(transparent());

  const std::string blob = stateBlob(0);
  // The first render left the buffer at zero, so it is filled again; otherwise the next check
  // would pass even if nothing were drawn.
  std::fill(pixels_.begin(), pixels_.end(), 0xAB);
  ASSERT_TRUE(plugin_->renderDestinationImage(image_, &blob, HostTime{0}));
  EXPECT_TRUE(transparent());

  // Without a surface nothing is drawn, and it succeeds.
  RenderImage none;
  EXPECT_TRUE(plugin_->renderDestinationImage(none, &blob, HostTime{0}));
}

TEST_F(RenderTest, MapThatCanNoLongerBeFetchedGivesAnEmptyFrame) {
  SamplePackageOptions options;
  options.mapSize = std::pair{64, 48};
  const auto location = package("Vanishing", options);
  EXPECT_TRUE(host_->setText(kSavedRoutePackageSelection, location.string()));
  // One blob serves both renders, so any difference between them comes from the folder and not
  // from the state.
  const std::string withMap = stateBlob(60);
  ASSERT_TRUE(plugin_->renderDestinationImage(image_, &withMap, HostTime{60}));
  EXPECT_FALSE(transparent());

  std::filesystem::remove_all(location);
  std::fill(pixels_.begin(), pixels_.end(), 0xAB);
  ASSERT_TRUE(plugin_->renderDestinationImage(image_, &withMap, HostTime{60}));
  // The blob still holds the route plan, but without its map the whole frame is left empty; the
  // route is not drawn alone.
  EXPECT_TRUE(transparent());
}

TEST_F(RenderTest, UnsupportedFormatFailsWithItsMessage) {
  MemorySurface odd(pixels_.data(), kWidth, kHeight, kWidth * 4, 0x41424344);
  image_.ioSurface = &odd;
  const std::string blob = stateBlob(0);
  auto result = plugin_->renderDestinationImage(image_, &blob, HostTime{0});
  ASSERT_FALSE(result);
  // The message prints the format code in decimal: 0x41424344 is 1094861636. The format is refused
  // before any pixel is written.
  EXPECT_EQ(result.error().message, "Unsupported host pixel format: 1094861636");
  EXPECT_TRUE(untouched());
}

TEST_F(RenderTest, ConcurrentFramesOfOneInstanceEqualTheSequentialOnes) {
  SamplePackageOptions options;
  options.pointCount = 120;
  options.segmentCount = 4;
  options.pointsPerSegment = 30;
  ASSERT_TRUE(plugin_->choosePackage(package("Concurrent", options)));
  EXPECT_TRUE(host_->setPopup(kRouteTiming, 1));
  constexpr int kFrames = 24;
  // Each call has its own buffer, surface and blob, so the threads share the plug-in, the host and
  // the process-wide caches but no output memory.
  auto renderFrame = [&](int i) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight * 4);
    MemorySurface surface(pixels.data(), kWidth, kHeight, kWidth * 4, kSurfaceCodeRGBA);
    RenderImage image;
    image.ioSurface = &surface;
    image.imagePixelBounds = {0, 0, kWidth, kHeight};
    std::string blob;
    // Frames cross the segments' time ranges, so the concurrent pass, which
    // runs first, decodes segments while other threads draw.
    const HostTime time{i * 75.0};
    EXPECT_TRUE(plugin_->pluginState(&blob, time, 0));
    EXPECT_TRUE(plugin_->renderDestinationImage(image, &blob, time));
    return pixels;
  };
  // Sized in advance so that threads write to separate elements and the vector is not reallocated
  // under them.
  std::vector<std::vector<std::uint8_t>> concurrent(kFrames);
  std::atomic<int> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      // The atomic counter hands each index to one thread. Frames are drawn latest first: slot 0
      // gets frame 23 at 1725 s, and slot 23 gets frame 0. The comparison below reverses the index
      // again.
      for (int i = next++; i < kFrames; i = next++) concurrent[i] = renderFrame(kFrames - 1 - i);
    });
  }
  // All threads must finish before the results are read, and before the locals they capture by
  // reference go away.
  for (auto& t : threads) t.join();
  std::vector<std::vector<std::uint8_t>> sequential;
  for (int i = 0; i < kFrames; ++i) sequential.push_back(renderFrame(i));
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_EQ(concurrent[kFrames - 1 - i], sequential[i]) << i;
  }
  // Guards against an empty success: if every frame were blank, the two passes would agree as
  // well.
  EXPECT_NE(sequential.front(), sequential.back());
}

TEST_F(RenderTest, GeometryCalls) {
  // Larger than the 64 by 36 surface on purpose: the destination rectangle must follow the image's
  // bounds, not the surface. The source rectangle is empty whatever tile is asked for, here 16 by
  // 16.
  image_.imagePixelBounds = {0, 0, 1920, 1080};
  EXPECT_EQ(plugin_->destinationImageRect(image_, "", HostTime{0}).value(), (PixelRect{0, 0, 1920, 1080}));
  EXPECT_EQ(plugin_->sourceTileRect(0, {0, 0, 16, 16}, image_, "", HostTime{0}).value(), kEmptyPixelRect);
}

}  // namespace
}  // namespace velm::fxplug
