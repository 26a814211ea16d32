// The module as a frei0r host sees it: loaded with dlopen, driven only through
// the f0r_* functions.

#include <dlfcn.h>
#include <expat.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "module_loader.h"
#include "test_support.h"
#include "velm/fxplug/parameters.h"
#include "velm/frei0r/binding.h"
#include "velm/fxplug/selection.h"

namespace velm::frei0r {
namespace {

using namespace testing;

// The module of this build, opened and initialised once for all tests.
Module& loadedModule() {
  // The static local runs the lambda on the first call only, so f0r_init is called once per
  // process. When the open fails, every pointer stays null and init is skipped; SetUp then reports
  // it. The handle is never closed, which keeps the function pointers valid for all tests.
  static Module module = [] {
    Module m = Module::open(VELM_FREI0R_MODULE);
    if (m.init) m.init();
    return m;
  }();
  return module;
}

// Draws one frame into a buffer prefilled with 0xCD, so bytes the module leaves unwritten show up
// in a comparison. The input frame is null because a source has none. The cast on width makes the
// whole size product std::size_t: 160 by 96 gives 61440 bytes.
Frame moduleFrame(Module& m, f0r_instance_t instance, double time, int width, int height) {
  Frame frame(static_cast<std::size_t>(width) * height * 4, 0xCD);
  m.update(instance, time, nullptr, reinterpret_cast<uint32_t*>(frame.data()));
  return frame;
}

// Shares three packages among the tests: one with a single map, one with a map per segment kind of
// layout, and one without a map. They are written once per suite, so a test that moves or removes
// a package has to work on a copy of its own.
class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp keeps the test body from running, so no test calls through a null
    // pointer when the module could not be loaded. The check of update also catches a library that
    // opens but lacks the frei0r functions.
    ASSERT_NE(loadedModule().handle, nullptr) << ::dlerror();
    ASSERT_TRUE(loadedModule().update);
  }
  static void SetUpTestSuite() {
    folder_ = new TempFolder();
    singleMap_ = writeTestPackage(folder_->path(), "Single", MapKind::single);
    segmented_ = writeTestPackage(folder_->path(), "Segments", MapKind::segmented);
    noMap_ = writeTestPackage(folder_->path(), "Plain", MapKind::none);
  }
  static void TearDownTestSuite() { delete folder_; }

  static TempFolder* folder_;
  static std::filesystem::path singleMap_, segmented_, noMap_;
};
TempFolder* ModuleTest::folder_ = nullptr;
std::filesystem::path ModuleTest::singleMap_, ModuleTest::segmented_, ModuleTest::noMap_;

// Asks the module itself for its description, through the C functions, and compares it with a
// table written out by hand. The position in the table is the parameter index that hosts use, so
// moving a row means changing the module's interface.
TEST_F(ModuleTest, DeclaresARGBASourceWithTheParameterTable) {
  Module& m = loadedModule();
  f0r_plugin_info_t info{};
  m.pluginInfo(&info);
  EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_SOURCE);
  EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
  EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);

  struct Expected {
    const char* name;
    int type;
  };
  const Expected table[] = {
      {"Saved Route Package Selection", F0R_PARAM_STRING},
      {"Host Time Unit", F0R_PARAM_STRING},
      {"Route Timing", F0R_PARAM_STRING},
      {"Timing Offset", F0R_PARAM_STRING},
      {"Clip Start", F0R_PARAM_STRING},
      {"Clip Duration", F0R_PARAM_STRING},
      {"Show Current Position", F0R_PARAM_BOOL},
      {"Show Start and End Markers", F0R_PARAM_BOOL},
      {"Map Background", F0R_PARAM_BOOL},
      {"Map Appearance", F0R_PARAM_STRING},
      {"Map Position", F0R_PARAM_STRING},
      {"Map Size", F0R_PARAM_STRING},
      {"Map Corners", F0R_PARAM_STRING},
      {"Map Opacity", F0R_PARAM_STRING},
      {"filename", F0R_PARAM_STRING},
      {"resource", F0R_PARAM_STRING},
  };
  // This has to be an ASSERT: the loop runs to num_params and indexes the table with it, so a
  // larger count would read past the end.
  ASSERT_EQ(info.num_params, static_cast<int>(std::size(table)));
  for (int i = 0; i < info.num_params; ++i) {
    f0r_param_info_t p{};
    m.paramInfo(&p, i);
    EXPECT_STREQ(p.name, table[i].name) << i;
    EXPECT_EQ(p.type, table[i].type) << i;
  }
  // Only the frei0r functions are visible to the host.
  EXPECT_EQ(::dlsym(m.handle, "_ZN4velm7frei0r16frei0rParametersEv"), nullptr);
}

// The installed descriptions name every parameter as the module does, with
// the module's defaults.
TEST_F(ModuleTest, DescriptionsNameEveryParameter) {
  // One row per installed pair of descriptions, MLT metadata and Kdenlive XML, for the source and
  // the filter.
  struct Case {
    const char* metadataFile;
    const char* kdenliveFile;
    const char* kdenliveTag;
    ModuleKind kind;
    // Kdenlive's package control: a filter keeps the path in "filename", a
    // generator in the producer's "resource" (the only one of the two MLT
    // resolves again for a producer). A generator has "filename" hidden; a
    // filter has no "resource", which MLT would turn into a path even as
    // Kdenlive's "0" for an empty hidden value.
    int packageControl;
  };
  const Case cases[] = {
      {"producer_frei0r.velm_route_overlay.yml", "velm_route_overlay.xml",
       "<generator tag=\"frei0r.velm_route_overlay\"", ModuleKind::source, kPackageResourceIndex},
      {"filter_frei0r.velm_route_overlay_filter.yml", "velm_route_overlay_filter.xml",
       "<effect LC_NUMERIC=\"C\" tag=\"frei0r.velm_route_overlay_filter\"", ModuleKind::filter,
       kPackagePathIndex},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kdenliveFile);
    const std::string metadata = readFile(std::filesystem::path(VELM_FREI0R_DATA_DIR) / c.metadataFile);
    const std::string kdenlive = readFile(std::filesystem::path(VELM_FREI0R_DATA_DIR) / c.kdenliveFile);
    // An empty text means the file could not be used; stopping here avoids one failure per
    // parameter below.
    ASSERT_FALSE(metadata.empty());
    ASSERT_FALSE(kdenlive.empty());
    XML_Parser parser = XML_ParserCreate("UTF-8");
    // The final argument 1 marks the buffer as the whole document, so an element left open counts
    // as an error too. The parser is freed only after the message, which reads the error code and
    // line from it.
    const bool wellFormed =
        XML_Parse(parser, kdenlive.data(), static_cast<int>(kdenlive.size()), 1) == XML_STATUS_OK;
    EXPECT_TRUE(wellFormed) << XML_ErrorString(XML_GetErrorCode(parser)) << " at line "
                            << XML_GetCurrentLineNumber(parser);
    XML_ParserFree(parser);
    EXPECT_NE(kdenlive.find(c.kdenliveTag), std::string::npos);
    // The package control chooses the package's manifest.
    const int otherControl =
        c.packageControl == kPackagePathIndex ? kPackageResourceIndex : kPackagePathIndex;
    const std::string control = frei0rParameters()[static_cast<std::size_t>(c.packageControl)].name;
    const std::string other = frei0rParameters()[static_cast<std::size_t>(otherControl)].name;
    EXPECT_NE(kdenlive.find("type=\"url\" name=\"" + control + "\" default=\"\" "
                            "filter=\"manifest.json|Route package\""),
              std::string::npos);
    if (c.kind == ModuleKind::source) {
      EXPECT_NE(kdenlive.find("type=\"hidden\" name=\"" + other + "\" default=\"\""),
                std::string::npos);
    } else {
      EXPECT_EQ(kdenlive.find("name=\"" + other + "\""), std::string::npos);
    }
    // Each search starts where the previous name was found, so a name that stands too early in the
    // file is not found and the order is tested along with the presence. A failed search leaves
    // the position alone, so one missing name does not make the following ones fail.
    std::size_t metadataAt = 0, kdenliveAt = 0;
    int index = 0;
    for (const Frei0rParameter& parameter : frei0rParameters()) {
      // In the module's order, so index-based hosts agree too.
      const auto m = metadata.find(std::string("identifier: ") + parameter.name + "\n", metadataAt);
      EXPECT_NE(m, std::string::npos) << parameter.name;
      if (m != std::string::npos) metadataAt = m;
      // The filter's XML has no entry for this parameter, so only the metadata is checked. The
      // index still has to advance, since defaultText and otherControl count in the module's
      // numbering.
      if (index == otherControl && c.kind == ModuleKind::filter) {
        ++index;
        continue;
      }
      const auto k = kdenlive.find(std::string("name=\"") + parameter.name + "\"", kdenliveAt);
      EXPECT_NE(k, std::string::npos) << parameter.name;
      if (k != std::string::npos) kdenliveAt = k;
      // A null default means there is nothing to compare; an empty one is a real default and is
      // checked.
      if (const char* text = defaultText(index, c.kind)) {
        EXPECT_NE(kdenlive.find(std::string("default=\"") + text + "\"", k), std::string::npos)
            << parameter.name;
        // YAML needs an empty string written as a pair of quotes. The line has to come before the
        // next identifier, or it would belong to another parameter. For the last parameter next is
        // npos, the largest value: a line that is found is still less, while a missing one gives
        // npos and fails.
        const std::string line = std::string("\n    default: ") + (*text ? text : "\"\"") + "\n";
        const auto next = metadata.find("\n  - identifier: ", m + 1);
        EXPECT_LT(metadata.find(line, m), next) << parameter.name;
      }
      ++index;
    }
  }
}

// A refused size gives a null instance, so there is nothing to destruct. The last case asks for
// 10,000,000,000 pixels, more than a 32-bit count can hold.
TEST_F(ModuleTest, RefusesEmptyOrHugeFrames) {
  Module& m = loadedModule();
  EXPECT_EQ(m.construct(0, 10), nullptr);
  EXPECT_EQ(m.construct(10, 0), nullptr);
  EXPECT_EQ(m.construct(100000, 100000), nullptr);
}

// The string forms and what the generator then reads.
TEST_F(ModuleTest, ParameterTextsReachTheGenerator) {
  struct Case {
    int index;
    const char* text;
    fxplug::ParameterID id;
    double expected;  // popup value, float value
  };
  // The rows cover menu names with other case and outer spaces, and -1 for a text that names no
  // entry. A menu position given as a number, "3", names none either, while an opacity may lack
  // its percent sign. Offsets are held to 86400 on either side, so "1e9" reads as 86400, and
  // unreadable ones such as "1,5" or "nan" read as 0.
  const Case cases[] = {
      {kRouteTimingIndex, "GPX Timestamps", fxplug::kRouteTiming, 1},
      {kRouteTimingIndex, "  gpx timestamps ", fxplug::kRouteTiming, 1},
      {kRouteTimingIndex, "Clip Duration", fxplug::kRouteTiming, 0},
      {kRouteTimingIndex, "sometimes", fxplug::kRouteTiming, -1},
      {kTimingOffsetIndex, "-1.5", fxplug::kTimingOffset, -1.5},
      {kTimingOffsetIndex, "+2e1", fxplug::kTimingOffset, 20},
      {kTimingOffsetIndex, "1e9", fxplug::kTimingOffset, 86400},
      {kTimingOffsetIndex, "-86400", fxplug::kTimingOffset, -86400},
      {kTimingOffsetIndex, "1,5", fxplug::kTimingOffset, 0},
      {kTimingOffsetIndex, "nan", fxplug::kTimingOffset, 0},
      {kMapAppearanceIndex, "dark", fxplug::kMapAppearance, 1},
      {kMapPositionIndex, "Center", fxplug::kMapPosition, 4},
      {kMapPositionIndex, "bottom left", fxplug::kMapPosition, 2},
      {kMapPositionIndex, "3", fxplug::kMapPosition, -1},
      {kMapSizeIndex, "Large", fxplug::kMapSize, 2},
      {kMapCornersIndex, "Very Rounded", fxplug::kMapCorners, 2},
      {kMapOpacityIndex, "50%", fxplug::kMapOpacity, 0},
      {kMapOpacityIndex, "100", fxplug::kMapOpacity, 3},
      {kMapOpacityIndex, "60%", fxplug::kMapOpacity, -1},
  };
  for (const Case& c : cases) {
    // A new instance per row, so a value left by the row before cannot pass for the result of this
    // one.
    Frei0rInstance instance(16, 16);
    const char* text = c.text;
    instance.setParameter(c.index, &text);
    // The timing offset is the only float among the rows; all others are popups, whose expected
    // value is an entry number.
    if (c.id == fxplug::kTimingOffset) {
      EXPECT_EQ(instance.host().floatValue(c.id), c.expected) << c.text;
    } else {
      EXPECT_EQ(instance.host().popup(c.id), static_cast<int>(c.expected)) << c.text;
    }
    // The text comes back exactly as given, with its spaces and even when the value was limited or
    // not understood, so a host that reads a parameter and stores it loses nothing.
    const char* back = nullptr;
    instance.getParameter(c.index, &back);
    EXPECT_STREQ(back, c.text);
  }

  // A popup text outside the menu reads as the default entry.
  Frei0rInstance instance(16, 16);
  const char* unknown = "Huge";
  instance.setParameter(kMapSizeIndex, &unknown);
  // readFrameParameters takes a pointer to a non-const host, while host() gives a const reference.
  auto& host = const_cast<fxplug::MemoryHost&>(instance.host());
  // Only Map Size was set, and to a text outside the menu, so the whole style has to equal the one
  // for the popup values 1, 1, 1 and 2.
  EXPECT_EQ(fxplug::readFrameParameters(&host, {0}).mapStyle,
            fxplug::mapStyleForPopups(1, 1, 1, 2));

  // Bools: 0.5 and above is on.
  for (auto [value, on] : {std::pair{0.49, false}, {0.5, true}, {1.0, true}, {0.0, false}}) {
    instance.setParameter(kMapBackgroundIndex, &value);
    EXPECT_EQ(instance.host().toggle(fxplug::kMapBackground), on) << value;
    // Starting at -1, which is neither answer, shows that getParameter wrote the value. A bool
    // reads back as exactly 0 or 1, so 0.49 returns as 0.
    double back = -1;
    instance.getParameter(kMapBackgroundIndex, &back);
    EXPECT_EQ(back, on ? 1.0 : 0.0);
  }
}

// Walks the whole parameter table, so a new entry is covered without a change here. The first pass
// sets each parameter and reads it back at once; the second reads the strings again after all have
// been set.
TEST_F(ModuleTest, EveryIndexKeepsItsValueAndSetsTheGeneratorParameterOfItsName) {
  Frei0rInstance instance(16, 16);
  const auto parameters = frei0rParameters();
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const Frei0rParameter& parameter = parameters[i];
    const int index = static_cast<int>(i);
    // A parameter with generatorParameter 0 has no counterpart in the generator, so there is no
    // definition to compare its name and kind with.
    if (parameter.generatorParameter != 0) {
      const fxplug::ParameterDefinition* definition =
          fxplug::parameterDefinition(parameter.generatorParameter);
      ASSERT_NE(definition, nullptr) << parameter.name;
      // The generator's own name, at most with its unit after it.
      EXPECT_TRUE(definition->name.starts_with(parameter.name)) << definition->name;
      EXPECT_EQ(definition->kind == fxplug::ParameterKind::toggle,
                parameter.type == ParameterType::boolean)
          << parameter.name;
    }
    // Bools travel as doubles and reach the host's toggle, so both the value read back and the
    // toggle are checked; the string check below does not apply to them.
    if (parameter.type == ParameterType::boolean) {
      const double off = 0;
      instance.setParameter(index, &off);
      double back = -1;
      instance.getParameter(index, &back);
      EXPECT_EQ(back, 0.0) << parameter.name;
      EXPECT_EQ(instance.host().toggle(parameter.generatorParameter), false) << parameter.name;
      continue;
    }
    // Each string parameter keeps a text of its own.
    const std::string text = " text of " + std::string(parameter.name) + " ";
    const char* given = text.c_str();
    instance.setParameter(index, &given);
    const char* back = nullptr;
    instance.getParameter(index, &back);
    ASSERT_NE(back, nullptr) << parameter.name;
    EXPECT_EQ(back, text) << parameter.name;
  }
  // By now each text set above has gone out of scope and all later parameters have been set. A
  // right answer therefore needs a copy kept by the instance, in a place that no other index
  // overwrites.
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (parameters[i].type != ParameterType::string) continue;
    const char* back = nullptr;
    instance.getParameter(static_cast<int>(i), &back);
    EXPECT_EQ(back, " text of " + std::string(parameters[i].name) + " ") << parameters[i].name;
  }
}

// A selection is trimmed and then padded with "=" to a multiple of four characters, if it can be
// base64 at all. Six characters get two signs and seven get one; four need none. Five cannot be
// completed to valid base64 and stay as they are. "Walk.velmroute" has 14 characters, but the dot
// is not in the base64 alphabet, so it is left alone.
TEST_F(ModuleTest, SelectionTextsGetTheirBase64PaddingBack) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"  /walks/Morning Walk.velmroute \n", "/walks/Morning Walk.velmroute"},
      {"/walks/a", "/walks/a"},
      {"eyJh", "eyJh"},
      {"eyJhYg", "eyJhYg=="},
      {"eyJhYmM", "eyJhYmM="},
      {"eyJhYmM=", "eyJhYmM="},
      {"eyJhY", "eyJhY"},
      {"Walk.velmroute", "Walk.velmroute"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(selectionTextForGenerator(text), expected) << text;
    // The same text set as a parameter has to reach the generator in its converted form, which
    // shows that the instance applies the conversion.
    Frei0rInstance instance(16, 16);
    instance.setParameter(kPackageSelectionIndex, &text);
    EXPECT_EQ(instance.host().text(fxplug::kSavedRoutePackageSelection), expected) << text;
  }
}

// Frames through the module equal the generator's own frames through the
// memory host, for host times in seconds (MLT) and in milliseconds (ffmpeg).
TEST_F(ModuleTest, FramesEqualTheGeneratorsFrames) {
  Module& m = loadedModule();
  constexpr int kWidth = 160, kHeight = 96;
  struct Case {
    const char* what;
    OverlaySettings settings;
    std::string timeUnit;
    double time;         // in host units
    double unitSeconds;  // what the unit text stands for
  };
  // These settings use the GPX branch of the timing, with an offset and a clip start other than
  // zero, so a value lost on the way to the module would change what it is asked to draw.
  OverlaySettings gpx;
  gpx.selection = singleMap_.string();
  gpx.gpxTimestamps = true;
  gpx.timingOffset = -1.5;
  gpx.clipStart = 10;
  // Clip duration timing, with the popups moved to entries of their own choosing, so that a text
  // mapped to the wrong entry can show in the picture.
  OverlaySettings stretched;
  stretched.selection = segmented_.string();
  stretched.clipDuration = 12;
  stretched.darkMap = true;
  stretched.mapPosition = 2;
  stretched.mapSize = 2;
  stretched.mapCorners = 2;
  stretched.mapOpacity = 0;
  OverlaySettings plain;
  plain.selection = noMap_.string();
  plain.showsMarkers = false;
  // A copy of the GPX settings with two switches off, so the bools are also tested in their off
  // state.
  OverlaySettings mapOff = gpx;
  mapOff.showsMap = false;
  mapOff.showsCurrentPosition = false;
  // The unit text and unitSeconds are kept apart because they need not agree: "0" and "ms" are
  // both expected to count as one second. With "0.001" the host time 3040 stands for 3.04 seconds.
  const Case cases[] = {
      {"GPX timing, seconds", gpx, "1", 125.0, 1},
      {"GPX timing, milliseconds", gpx, "0.001", 125000, 0.001},
      {"GPX timing, unit 1e-3", gpx, " 1e-3 ", 125000, 0.001},
      {"unit 0 counts as seconds", gpx, "0", 125, 1},
      {"unreadable unit counts as seconds", gpx, "ms", 125, 1},
      {"clip duration, segments, dark", stretched, "1", 7.25, 1},
      {"clip duration in milliseconds", stretched, "0.001", 3040, 0.001},
      {"package without map", plain, "1", 200, 1},
      {"map switched off", mapOff, "1", 300, 1},
  };
  for (const Case& c : cases) {
    f0r_instance_t instance = m.construct(kWidth, kHeight);
    ASSERT_NE(instance, nullptr);
    // frei0rTexts returns 14 texts, so setAll fills indexes 0 to 13; the two path parameters at 14
    // and 15 keep their initial values. "y" and "n" are the bool texts that setAll understands.
    setAll(m, instance, frei0rTexts(c.settings, c.timeUnit, "y", "n"));
    const Frame actual = moduleFrame(m, instance, c.time, kWidth, kHeight);
    // The reference side knows nothing of host units, so the time is converted to seconds first.
    const double seconds = c.time * c.unitSeconds;
    const Frame expected = referenceFrame(c.settings, seconds, kWidth, kHeight);
    // Two blank frames would be equal as well; this makes sure that the comparison below is about
    // a drawn picture.
    EXPECT_TRUE(hasVisiblePixels(expected)) << c.what;
    EXPECT_TRUE(actual == expected) << c.what << ": " << firstDifference(actual, expected, kWidth);
    m.destruct(instance);
  }
}

// In these cases the module still has to write the frame: every byte must be 0, while moduleFrame
// filled the buffer with 0xCD. An empty selection belongs here too, as it gives a transparent
// frame and not the notice.
TEST_F(ModuleTest, FramesThatCannotBeDrawnAreTransparent) {
  Module& m = loadedModule();
  OverlaySettings settings;
  struct Case {
    const char* what;
    std::string selection;
    double time;
  };
  const Case cases[] = {
      {"time that is not a number", singleMap_.string(), std::nan("")},
      {"infinite time", singleMap_.string(), std::numeric_limits<double>::infinity()},
      {"no package", "", 10},
  };
  for (const Case& c : cases) {
    f0r_instance_t instance = m.construct(32, 16);
    settings.selection = c.selection;
    setAll(m, instance, frei0rTexts(settings, "1", "y", "n"));
    const Frame frame = moduleFrame(m, instance, c.time, 32, 16);
    EXPECT_EQ(frame, Frame(frame.size(), 0)) << c.what;
    m.destruct(instance);
  }
}

// Whether the frame is the notice: a panel across the middle, the rest
// transparent.
bool isNotice(const Frame& frame, int width, int height) {
  // Alpha is the fourth byte of a pixel. The size is compared before alpha is called, so a frame
  // of another size gives false and is not read out of range. For 160 by 90 the probes are (0, 0),
  // (80, 0), (80, 45) and (159, 89), and only the third may be opaque to any degree.
  auto alpha = [&](int x, int y) { return frame[(static_cast<std::size_t>(y) * width + x) * 4 + 3]; };
  return frame.size() == static_cast<std::size_t>(width) * height * 4 && alpha(0, 0) == 0 &&
         alpha(width / 2, 0) == 0 && alpha(width / 2, height / 2) != 0 &&
         alpha(width - 1, height - 1) == 0;
}

// A selection that names no package that loads draws the notice, writes one
// line to stderr per instance, and the overlay comes back once the package is
// there again.
TEST_F(ModuleTest, UnavailablePackageShowsTheNoticeAndSaysSoOnce) {
  Module& m = loadedModule();
  constexpr int kWidth = 160, kHeight = 90;
  // Nothing exists at this path yet; the second half of the test copies a package there.
  const auto gone = folder_->path() / "Gone.velmroute";
  const struct Case_ {
    const char* what;
    std::string selection;
  } cases[] = {
      {"selection that does not resolve", "bm90IGEgc2VsZWN0aW9u"},
      {"package that is gone", gone.string()},
      {"manifest of a package that is gone", (gone / "manifest.json").string()},
      {"relative path", "Gone.velmroute/manifest.json"},
  };
  for (const Case_& c : cases) {
    SCOPED_TRACE(c.what);
    // The message is limited per instance, so each case needs a new one to be able to write its
    // own line.
    f0r_instance_t instance = m.construct(kWidth, kHeight);
    OverlaySettings settings;
    settings.selection = c.selection;
    ::testing::internal::CaptureStderr();
    setAll(m, instance, frei0rTexts(settings, "1", "y", "n"));
    const Frame first = moduleFrame(m, instance, 1, kWidth, kHeight);
    const Frame second = moduleFrame(m, instance, 2, kWidth, kHeight);
    // The capture spans the settings and both frames, so the comparison below fails if the second
    // frame writes the line again.
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(isNotice(first, kWidth, kHeight));
    EXPECT_EQ(first, second);
    // The line ends with the selection as the user gave it, in brackets, so the text has to match
    // the setting and not a resolved path.
    EXPECT_EQ(err, std::string(kNoticeSource) +
                       ": Route package is unavailable \u2014 choose it again (" + c.selection + ")\n");
    m.destruct(instance);
  }

  // The package put in place: the same instance draws the overlay again.
  f0r_instance_t instance = m.construct(kWidth, kHeight);
  OverlaySettings settings;
  settings.selection = gone.string();
  ::testing::internal::CaptureStderr();
  setAll(m, instance, frei0rTexts(settings, "1", "y", "n"));
  // Drawing the notice first matters: the instance has now met the failure, and the next frame has
  // to get past it. Nothing is set again after the copy, so the module itself must notice that the
  // package has arrived.
  EXPECT_TRUE(isNotice(moduleFrame(m, instance, 1, kWidth, kHeight), kWidth, kHeight));
  std::filesystem::copy(singleMap_, gone, std::filesystem::copy_options::recursive);
  const Frame back = moduleFrame(m, instance, 1, kWidth, kHeight);
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(back, referenceFrame(settings, 1, kWidth, kHeight));
  EXPECT_TRUE(hasVisiblePixels(back));

  // Taken away while another package was chosen: the notice when its
  // selection comes back, and the overlay once it is back in place.
  OverlaySettings other = settings;
  // Drawing with another package in between makes the instance leave the first one, which is then
  // moved away while it is not in use.
  other.selection = segmented_.string();
  setAll(m, instance, frei0rTexts(other, "1", "y", "n"));
  EXPECT_EQ(moduleFrame(m, instance, 1, kWidth, kHeight), referenceFrame(other, 1, kWidth, kHeight));
  const auto away = folder_->path() / "Away.velmroute";
  std::filesystem::rename(gone, away);
  ::testing::internal::CaptureStderr();
  setAll(m, instance, frei0rTexts(settings, "1", "y", "n"));
  // A frame or package kept from before must not be shown here, since the folder is gone at the
  // moment the selection returns.
  EXPECT_TRUE(isNotice(moduleFrame(m, instance, 1, kWidth, kHeight), kWidth, kHeight));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // said once per instance
  std::filesystem::rename(away, gone);
  // Once more no parameter is set between the rename and the frame. The result is compared with
  // the frame drawn before the package was taken away.
  EXPECT_EQ(moduleFrame(m, instance, 1, kWidth, kHeight), back);
  m.destruct(instance);
  // Removes the copy so that the shared folder is as other tests expect it.
  std::filesystem::remove_all(gone);
}

// The path an editor's file chooser stores names the package when there is
// no saved selection: a filter's "filename" (parameter 14), else a source's
// "resource" (15), where MLT's placeholder "<producer>" names none. A saved
// selection wins over both, and "filename" over "resource".
TEST_F(ModuleTest, PackagePathParametersChooseThePackage) {
  Module& m = loadedModule();
  constexpr int kWidth = 96, kHeight = 64;
  OverlaySettings settings;
  settings.clipDuration = 5;
  OverlaySettings single = settings;
  single.selection = singleMap_.string();
  OverlaySettings segmented = settings;
  segmented.selection = segmented_.string();
  const Frame singleFrame = referenceFrame(single, 2, kWidth, kHeight);
  const Frame segmentedFrame = referenceFrame(segmented, 2, kWidth, kHeight);
  const Frame none(static_cast<std::size_t>(kWidth) * kHeight * 4, 0);
  // If both packages gave the same picture, no case below could tell which one was chosen, so the
  // test stops here.
  ASSERT_NE(singleFrame, segmentedFrame);
  const std::string singleManifest = (singleMap_ / "manifest.json").string();
  // The expected frame is held by reference, so the three frames above must outlive this table. In
  // the saved column an empty text, spaces and "0" all mean that there is no saved selection.
  const struct {
    const char* what;
    std::string saved, path, resource;
    const Frame& expected;
  } cases[] = {
      {"manifest path", "", singleManifest, "", singleFrame},
      {"folder path", "  ", segmented_.string(), "", segmentedFrame},
      // What Kdenlive saves for the hidden selection parameter.
      {"saved selection of Kdenlive's 0", "0", segmented_.string(), "", segmentedFrame},
      {"saved selection first", segmented_.string(), singleManifest, singleManifest,
       segmentedFrame},
      {"resource manifest", "0", "", singleManifest, singleFrame},
      // A generator's hidden filename as Kdenlive saves it.
      {"resource beside Kdenlive's 0 filename", "0", "0", singleManifest, singleFrame},
      {"filename before resource", "", segmented_.string(), singleManifest, segmentedFrame},
      {"MLT's placeholder resource", "0", "", "<producer>", none},
      {"placeholder beside a filename", "", singleManifest, "<producer>", singleFrame},
  };
  for (const auto& c : cases) {
    f0r_instance_t instance = m.construct(kWidth, kHeight);
    settings.selection = c.saved;
    ::testing::internal::CaptureStderr();
    setAll(m, instance, frei0rTexts(settings, "1", "y", "n"));
    const char* path = c.path.c_str();
    // setAll stops at index 13, so the two path parameters are set one by one here, before the
    // frame is drawn.
    m.setParam(instance, &path, kPackagePathIndex);
    const char* resource = c.resource.c_str();
    m.setParam(instance, &resource, kPackageResourceIndex);
    const Frame frame = moduleFrame(m, instance, 2, kWidth, kHeight);
    // Placeholders such as "0" and "<producer>" count as no choice, not as a package that failed
    // to load, so no line may be written.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.what;
    EXPECT_TRUE(frame == c.expected) << c.what << ": " << firstDifference(frame, c.expected, kWidth);
    m.destruct(instance);
  }
}

// Frames drawn on several threads at once equal the single-threaded ones,
// with one instance per thread and with one instance that all threads share
// (MLT gives each worker thread a source of its own, but its frame threads
// share one filter instance). Each thread sets every parameter before every
// frame, as MLT does.
TEST_F(ModuleTest, ConcurrentFramesGiveTheSingleThreadedFrames) {
  Module& m = loadedModule();
  // Six threads with eight frames each give 48 frames, numbered 0 to 47.
  constexpr int kWidth = 128, kHeight = 80, kThreads = 6, kFramesEach = 8;
  OverlaySettings settings;
  settings.selection = segmented_.string();
  settings.clipDuration = 10;
  std::vector<Frame> expected;
  for (int f = 0; f < kThreads * kFramesEach; ++f) {
    // The references are drawn here one after another, before any thread starts. Frame 47 lies at
    // 9.4 seconds, still within the clip of 10.
    expected.push_back(referenceFrame(settings, f * 0.2, kWidth, kHeight));
  }
  const auto texts = frei0rTexts(settings, "1", "y", "n");
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "one shared instance" : "one instance per thread");
    f0r_instance_t sharedInstance = shared ? m.construct(kWidth, kHeight) : nullptr;
    // The outer vector gets its full size before the threads start and is not resized afterwards.
    // Each thread appends only to its own element, so no lock is needed.
    std::vector<std::vector<Frame>> actual(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The loop changes t, so it is captured by value; the rest is captured by reference and
      // stays alive until the joins below.
      threads.emplace_back([&, t] {
        f0r_instance_t instance = shared ? sharedInstance : m.construct(kWidth, kHeight);
        for (int k = 0; k < kFramesEach; ++k) {
          setAll(m, instance, texts);
          // Thread t draws the frames t, t + 6, t + 12 and so on, so neighbouring times fall on
          // different threads. Thread 2 with k = 3 draws frame 20 at 4 seconds. On a shared
          // instance a mix-up of times between threads then gives a wrong picture.
          actual[t].push_back(moduleFrame(m, instance, (k * kThreads + t) * 0.2, kWidth, kHeight));
        }
        if (!shared) m.destruct(instance);
      });
    }
    for (auto& thread : threads) thread.join();
    // The shared instance may go only after every thread has been joined, as all of them draw with
    // it.
    if (shared) m.destruct(sharedInstance);
    // The comparison runs on the main thread after the joins, and uses the same numbering k *
    // kThreads + t to find the reference.
    for (int t = 0; t < kThreads; ++t) {
      for (int k = 0; k < kFramesEach; ++k) {
        const Frame& want = expected[static_cast<std::size_t>(k * kThreads + t)];
        EXPECT_TRUE(actual[t][k] == want)
            << "frame " << k * kThreads + t << ": " << firstDifference(actual[t][k], want, kWidth);
      }
    }
  }
}

}  // namespace
}  // namespace velm::frei0r
