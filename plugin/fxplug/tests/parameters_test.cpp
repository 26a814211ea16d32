/*
 * Pins down the plug-in's parameters from creation to use in a frame. The first tests compare what
 * the plug-in registers with a memory host, and what happens when a host lacks the creation
 * service or refuses some parameters. The later ones check how popup indices become a map style
 * and how readFrameParameters turns stored values into one struct. Reading falls back to defaults
 * value by value, so those tests first move the stored values away from their defaults.
 */
#include <gtest/gtest.h>

#include <memory>

#include "test_memory_host.h"
#include "velm/fxplug/parameters.h"
#include "velm/fxplug/plugin.h"

namespace velm::fxplug {
namespace {

TEST(Parameters, SixteenAreCreatedInInspectorOrderWithTheirKindsDefaultsAndFlags) {
  auto host = std::make_shared<TestMemoryHost>();
  auto plugin = VelmWalkRouteOverlayPlugin::create(host);
  ASSERT_TRUE(plugin->addParameters());

  using K = ParameterKind;
  struct Expected {
    ParameterID id;
    std::string_view name;
    K kind;
    int flags;
  };
  // Rows stand in creation order, which is not numeric order: id 11 comes second and id 4 fifth.
  // An id is how the plug-in and the host address a parameter, so moving a row must not renumber
  // it. The escaped bytes in the second name are the UTF-8 form of an ellipsis.
  const std::vector<Expected> expected = {
      {1, "Saved Route Package Selection", K::text, 3},
      {11, "Choose or Replace Route Package\xE2\x80\xA6", K::pushButton, 1},
      {12, "Clear Route Package", K::pushButton, 1},
      {13, "Route Package", K::text, 5},
      {4, "Route Timing", K::popup, 1},
      {14, "Timing Offset (seconds)", K::floatSlider, 0},
      {15, "Timing Status", K::text, 5},
      {2, "Show Current Position", K::toggle, 0},
      {3, "Show Start and End Markers", K::toggle, 0},
      {5, "Map Background", K::toggle, 1},
      {16, "Map Appearance", K::popup, 1},
      {6, "Map Position", K::popup, 0},
      {7, "Map Size", K::popup, 0},
      {8, "Map Corners", K::popup, 0},
      {9, "Map Opacity", K::popup, 0},
      {10, "Map Status", K::text, 5},
  };
  const auto order = host->creationOrder();
  // A fatal check, because the loop below indexes order by the length of expected.
  ASSERT_EQ(order.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(order[i], expected[i].id) << i;
    auto p = host->parameter(order[i]);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, expected[i].name);
    EXPECT_EQ(p->kind, expected[i].kind) << p->name;
    EXPECT_EQ(p->flags, expected[i].flags) << p->name;
  }

  EXPECT_EQ(host->text(1), "");
  EXPECT_EQ(host->text(13), "No route package selected");
  EXPECT_EQ(host->text(15), "No package video timing");
  EXPECT_EQ(host->text(10), "Select an Velm route package");
  for (ParameterID id : {2, 3, 5}) EXPECT_EQ(host->toggle(id), true) << id;
  // Popup values are zero-based indices into the entries checked below: 1 for parameter 6 is "Top
  // Right", and 2 for parameter 9 is "90%".
  EXPECT_EQ(host->popup(4), 0);
  EXPECT_EQ(host->popup(16), 0);
  EXPECT_EQ(host->popup(6), 1);
  EXPECT_EQ(host->popup(7), 1);
  EXPECT_EQ(host->popup(8), 1);
  EXPECT_EQ(host->popup(9), 2);
  EXPECT_EQ(host->floatValue(14), 0.0);
  EXPECT_EQ(host->parameter(4)->entries,
            (std::vector<std::string>{"Clip Duration", "GPX Timestamps"}));
  EXPECT_EQ(host->parameter(16)->entries, (std::vector<std::string>{"Light", "Dark"}));
  EXPECT_EQ(host->parameter(6)->entries,
            (std::vector<std::string>{"Top Left", "Top Right", "Bottom Left", "Bottom Right",
                                      "Center"}));
  EXPECT_EQ(host->parameter(7)->entries, (std::vector<std::string>{"Small", "Medium", "Large"}));
  EXPECT_EQ(host->parameter(8)->entries,
            (std::vector<std::string>{"Square", "Rounded", "Very Rounded"}));
  EXPECT_EQ(host->parameter(9)->entries,
            (std::vector<std::string>{"50%", "75%", "90%", "100%"}));
  const ParameterDefinition* offset = parameterDefinition(kTimingOffset);
  ASSERT_TRUE(offset);
  // The accepted range is a full day either way, 24 x 3600 = 86400 seconds, while the slider
  // itself spans just 30 seconds each way. Larger offsets are therefore valid values even though
  // the slider does not reach them.
  EXPECT_EQ(offset->minimum, -86400);
  EXPECT_EQ(offset->maximum, 86400);
  EXPECT_EQ(offset->sliderMinimum, -30);
  EXPECT_EQ(offset->sliderMaximum, 30);
  EXPECT_EQ(offset->delta, 0.1);
}

TEST(Parameters, NothingIsCreatedWithoutTheCreationService) {
  TestMemoryHost::Services services;
  services.creation = false;
  auto host = std::make_shared<TestMemoryHost>(services);
  auto plugin = VelmWalkRouteOverlayPlugin::create(host);
  // A missing service counts as success with nothing created, unlike a refusal by a service that
  // is present, which the refusing host below turns into an error.
  EXPECT_TRUE(plugin->addParameters());
  EXPECT_TRUE(host->creationOrder().empty());
}

// A host that creates every parameter but refuses the popup menus.
class RefusingPopupsHost final : public APIManager, public ParameterCreationAPI {
 public:
  // Any other protocol gets null, so the plug-in must manage with the creation service alone.
  HostAPI* apiForProtocol(Protocol protocol) override {
    return protocol == Protocol::parameterCreation ? static_cast<ParameterCreationAPI*>(this) : nullptr;
  }
  bool addStringParameter(std::string_view, ParameterID, std::string_view, int) override { return count(); }
  bool addPushButton(std::string_view, ParameterID, PushButtonAction, int) override { return count(); }
  bool addPopupMenu(std::string_view, ParameterID, int, std::span<const std::string_view>, int) override {
    // Counted before refusing, so offered covers refused parameters as well as accepted ones.
    count();
    return false;
  }
  bool addFloatSlider(std::string_view, ParameterID, double, double, double, double, double, double,
                      int) override {
    return count();
  }
  bool addToggleButton(std::string_view, ParameterID, bool, int) override { return count(); }

  int offered = 0;

 private:
  bool count() {
    ++offered;
    return true;
  }
};

TEST(Parameters, ARefusedParameterIsReportedAfterAllAreOffered) {
  auto host = std::make_shared<RefusingPopupsHost>();
  auto plugin = VelmWalkRouteOverlayPlugin::create(host);
  auto added = plugin->addParameters();
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().domain, kParameterErrorDomain);
  // Six popups are refused, but the error names the first in creation order, Route Timing. The
  // count below shows that the refusal did not stop the remaining parameters from being offered.
  EXPECT_EQ(added.error().message, "The host refused the parameter \"Route Timing\".");
  EXPECT_EQ(host->offered, static_cast<int>(parameterDefinitions().size()));
}

TEST(Parameters, PropertiesDictionary) {
  // An expired host pointer is enough here, since the properties do not depend on any host
  // service. A null destination is accepted too.
  auto plugin = VelmWalkRouteOverlayPlugin::create(std::weak_ptr<APIManager>());
  EXPECT_TRUE(plugin->properties(nullptr));
  std::vector<Property> properties;
  ASSERT_TRUE(plugin->properties(&properties));
  ASSERT_EQ(properties.size(), 5u);
  auto boolean = [](bool b) { return PropertyValue{PropertyValue::Kind::boolean, b, 0}; };
  EXPECT_EQ(properties[0].key, "ChangesOutputSize");
  EXPECT_EQ(properties[0].value, boolean(false));
  EXPECT_EQ(properties[1].key, "MayRemapTime");
  EXPECT_EQ(properties[1].value, boolean(false));
  EXPECT_EQ(properties[2].key, "NeedsFullBuffer");
  EXPECT_EQ(properties[2].value, boolean(true));
  EXPECT_EQ(properties[3].key, "PixelTransformSupport");
  EXPECT_EQ(properties[3].value, (PropertyValue{PropertyValue::Kind::integer, false, 6}));
  EXPECT_EQ(properties[4].key, "VariesWhenParamsAreStatic");
  EXPECT_EQ(properties[4].value, boolean(false));
}

TEST(MapStyle, PopupsMapToTheirTablesAndOutOfRangeTakesTheDefaultEntry) {
  struct Case {
    int position, size, corners, opacity;
    VelmRouteOverlayMapStyle expected;
  };
  // Each popup feeds its own part of the style: position gives the first two numbers, size the
  // equal pair after them, then corners and opacity one each. For example 3, 1, 1, 3 gives 0.75
  // and 0.75, then 0.42 twice, 0.06 and 1.0.
  const std::vector<Case> cases = {
      {0, 0, 0, 0, {0.25, 0.25, 0.28, 0.28, 0, 0.5}},
      {1, 1, 1, 1, {0.75, 0.25, 0.42, 0.42, 0.06, 0.75}},
      {2, 2, 2, 2, {0.25, 0.75, 0.62, 0.62, 0.16, 0.9}},
      {3, 1, 1, 3, {0.75, 0.75, 0.42, 0.42, 0.06, 1.0}},
      {4, 1, 1, 2, {0.5, 0.5, 0.42, 0.42, 0.06, 0.9}},
      // A damaged project: Map Size 7 is Medium, and so on.
      {5, 7, 3, 4, VelmRouteOverlayMapStyle::defaultMapStyle()},
      {-1, -1, -1, -1, VelmRouteOverlayMapStyle::defaultMapStyle()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mapStyleForPopups(c.position, c.size, c.corners, c.opacity), c.expected)
        << c.position << " " << c.size << " " << c.corners << " " << c.opacity;
  }
}

class ReadFrameParametersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = std::make_shared<TestMemoryHost>();
    plugin_ = VelmWalkRouteOverlayPlugin::create(host_);
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on the
    // parameters existing.
    ASSERT_TRUE(plugin_->addParameters());
  }
  void setEverythingAwayFromDefaults() {
    // Each value set here differs from the created default, so a read that silently fell back
    // cannot pass for a real one. The whitespace around the path must be trimmed from both ends on
    // reading.
    EXPECT_TRUE(host_->setText(1, "  \n/walks/A.velmroute\t\r\n"));
    EXPECT_TRUE(host_->setToggle(2, false));
    EXPECT_TRUE(host_->setToggle(3, false));
    EXPECT_TRUE(host_->setPopup(4, 1));
    EXPECT_TRUE(host_->setFloat(14, -2.5));
    EXPECT_TRUE(host_->setToggle(5, false));
    EXPECT_TRUE(host_->setPopup(6, 0));
    EXPECT_TRUE(host_->setPopup(7, 2));
    EXPECT_TRUE(host_->setPopup(8, 0));
    EXPECT_TRUE(host_->setPopup(9, 3));
    EXPECT_TRUE(host_->setPopup(16, 1));
  }

  std::shared_ptr<TestMemoryHost> host_;
  std::shared_ptr<VelmWalkRouteOverlayPlugin> plugin_;
};

TEST_F(ReadFrameParametersTest, ReadsEveryValue) {
  setEverythingAwayFromDefaults();
  const FrameParameters p = readFrameParameters(host_.get(), HostTime{3});
  EXPECT_EQ(p.packageSelection, "/walks/A.velmroute");
  EXPECT_FALSE(p.showsCurrentPosition);
  EXPECT_FALSE(p.showsMarkers);
  EXPECT_TRUE(p.usesGPXTimestamps);
  EXPECT_EQ(p.timingOffsetSeconds, -2.5);
  EXPECT_FALSE(p.showsMapBackground);
  EXPECT_EQ(p.mapStyle, mapStyleForPopups(0, 2, 0, 3));
  EXPECT_TRUE(p.prefersDarkMap);
}

// Covers three ways of losing a value: no host at all, a host without the retrieval service, and a
// host whose individual reads fail. In the last case the stored values are still the changed ones,
// so equality with the defaults proves that the fallback was used.
TEST_F(ReadFrameParametersTest, EveryReadFallsBackToItsDefault) {
  setEverythingAwayFromDefaults();
  const FrameParameters defaults;
  EXPECT_EQ(readFrameParameters(nullptr, HostTime{0}), defaults);

  TestMemoryHost::Services noRetrieval;
  noRetrieval.retrieval = false;
  TestMemoryHost bare(noRetrieval);
  EXPECT_EQ(readFrameParameters(&bare, HostTime{0}), defaults);

  // These are the eleven ids that setEverythingAwayFromDefaults changes. The push buttons and the
  // three status texts are left out.
  for (ParameterID id : {1, 2, 3, 4, 5, 6, 7, 8, 9, 14, 16}) host_->setReadFails(id, true);
  EXPECT_EQ(readFrameParameters(host_.get(), HostTime{0}), defaults);
}

TEST_F(ReadFrameParametersTest, RouteTimingOtherThanZeroOrOneIsClipDuration) {
  // Index 1 alone selects GPX timestamps. Out-of-range values from a damaged project are not
  // clamped to the nearest entry, so 99 means Clip Duration just as -1 does. Map Appearance
  // follows the same rule: 2 is not dark.
  for (int value : {2, -1, 99}) {
    EXPECT_TRUE(host_->setPopup(4, value));
    EXPECT_FALSE(readFrameParameters(host_.get(), HostTime{0}).usesGPXTimestamps) << value;
  }
  EXPECT_TRUE(host_->setPopup(16, 2));
  EXPECT_FALSE(readFrameParameters(host_.get(), HostTime{0}).prefersDarkMap);
}

}  // namespace
}  // namespace velm::fxplug
