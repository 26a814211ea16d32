/*
 * Checks the steps that place a rendered frame on a route's timeline. The manifest's video
 * references yield a kind and an offset, the host yields the clip's start and duration, and
 * routeTimeForFrame combines these with the user's offset and the render time into seconds of
 * route time. The text that describes the package timing is checked too, including its rounding
 * and decimal sign. Much of the work is done by tables whose rows cover missing, non-finite and
 * out-of-range input beside ordinary values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "velm/memory/memory_host.h"
#include "velm/fxplug/timing.h"

namespace velm::fxplug {
namespace {

// Also the routeStartedAt of the manifests below, so a start given relative to it is directly the
// offset to expect.
const Date kStart = Date(std::chrono::seconds(1714552200));

// Either value may be left out, which gives references with only an offset, only a start time,
// both or neither.
VideoReference reference(std::optional<double> offset, std::optional<double> startsAfter = {}) {
  VideoReference r;
  r.kind = "localVideo";
  r.displayName = "Clip.mov";
  r.offsetSeconds = offset;
  if (startsAfter) r.startsAt = addingSeconds(kStart, *startsAfter);
  return r;
}

TEST(PackageVideoTiming, KindAndOffsetFromTheReferences) {
  using Kind = PackageVideoTiming::Kind;
  struct Case {
    std::vector<VideoReference> references;
    std::optional<std::int64_t> primary;
    PackageVideoTiming expected;
  };
  // An explicit offset wins over a start time (7, not 42). Without one, the offset is the start
  // time minus the route's start and may be negative; with neither it is 0. A lone reference is
  // used whatever the primary index says, even 3. Two references need an index of 0 or 1; with
  // none, -1 or 2 the result is ambiguous and its offset is 0.
  const std::vector<Case> cases = {
      {{}, std::nullopt, {Kind::noReference, 0}},
      {{}, 0, {Kind::noReference, 0}},
      {{reference(12.5)}, std::nullopt, {Kind::onlyReference, 12.5}},
      {{reference(12.5)}, 3, {Kind::onlyReference, 12.5}},
      {{reference(std::nullopt, 42)}, std::nullopt, {Kind::onlyReference, 42}},
      {{reference(std::nullopt, -5)}, std::nullopt, {Kind::onlyReference, -5}},
      {{reference(std::nullopt)}, std::nullopt, {Kind::onlyReference, 0}},
      {{reference(7, 42)}, std::nullopt, {Kind::onlyReference, 7}},
      {{reference(1), reference(2)}, std::nullopt, {Kind::ambiguousReferences, 0}},
      {{reference(1), reference(2)}, -1, {Kind::ambiguousReferences, 0}},
      {{reference(1), reference(2)}, 2, {Kind::ambiguousReferences, 0}},
      {{reference(1), reference(std::nullopt, 30)}, 1, {Kind::primaryReference, 30}},
      {{reference(1), reference(2)}, 0, {Kind::primaryReference, 1}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Manifest manifest;
    manifest.routeStartedAt = kStart;
    manifest.videoReferences = cases[i].references;
    manifest.primaryVideoReferenceIndex = cases[i].primary;
    EXPECT_EQ(packageVideoTiming(manifest), cases[i].expected) << "case " << i;
  }
}

// Changes the decimal sign alone, so the test depends on no locale installed on the system.
struct CommaDecimals : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST(PackageTimingText, TextsAndTheLocalesDecimalForm) {
  using Kind = PackageVideoTiming::Kind;
  const std::locale c = std::locale::classic();
  EXPECT_EQ(packageTimingText({Kind::primaryReference, 12.5}, c),
            "Package timing: 12.50 s of route time");
  // Rounded to two places, not cut off, which would give -3.25.
  EXPECT_EQ(packageTimingText({Kind::onlyReference, -3.256}, c),
            "Package timing: -3.26 s of route time");
  EXPECT_EQ(packageTimingText({Kind::noReference, 0}, c),
            "No package video timing; using manual offset only");
  EXPECT_EQ(packageTimingText({Kind::ambiguousReferences, 0}, c),
            "Multiple video references; using manual offset only");
  // The locale owns the facet and deletes it with the last locale that uses it, so the bare `new`
  // needs no matching delete.
  const std::locale comma(std::locale::classic(), new CommaDecimals);
  EXPECT_EQ(packageTimingText({Kind::onlyReference, 12.5}, comma),
            "Package timing: 12,50 s of route time");
}

TEST(PackageTimingText, LocaleComesFromTheEnvironment) {
  // LC_ALL overrides the other locale variables, so setting it alone decides the outcome.
  const char* saved = std::getenv("LC_ALL");
  // Copied because the setenv calls below may invalidate the pointer that getenv returned.
  const std::string previous = saved ? saved : "";
  ::setenv("LC_ALL", "C", 1);
  EXPECT_EQ(packageTimingText({PackageVideoTiming::Kind::onlyReference, 12.5}),
            "Package timing: 12.50 s of route time");
  // A locale the system does not have falls back to the C form.
  ::setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);
  EXPECT_EQ(packageTimingText({PackageVideoTiming::Kind::onlyReference, 12.5}),
            "Package timing: 12.50 s of route time");
  // `previous` is empty both for an unset and for an empty variable, so the pointer decides.
  // Restoring the exact state keeps this test from affecting later ones in the process.
  if (saved) {
    ::setenv("LC_ALL", previous.c_str(), 1);
  } else {
    ::unsetenv("LC_ALL");
  }
}

TEST(HostTiming, ReadsTheClipAndFallsBack) {
  // No host at all and a host without the timing service both give the default timing.
  EXPECT_EQ(readHostTiming(nullptr), HostTiming{});
  MemoryHost::Services noTiming;
  noTiming.timing = false;
  MemoryHost bare(noTiming);
  EXPECT_EQ(readHostTiming(&bare), HostTiming{});

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double start, duration;
    HostTiming expected;
  };
  // Start and duration are judged separately: a start that is not finite becomes 0 while a good
  // duration of 20 is kept. A duration that is zero, negative, not a number or infinite becomes
  // absent.
  for (const Case& c : {Case{10, 20, {10, 20.0}}, Case{nan, 20, {0, 20.0}},
                        Case{inf, 0, {0, std::nullopt}}, Case{5, -1, {5, std::nullopt}},
                        Case{5, nan, {5, std::nullopt}}, Case{5, inf, {5, std::nullopt}}}) {
    MemoryHost host;
    host.setClip(c.start, c.duration);
    EXPECT_EQ(readHostTiming(&host), c.expected) << c.start << " " << c.duration;
  }
}

TEST(RouteTimeForFrame, BothModesOffsetsAndClamps) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  using Kind = PackageVideoTiming::Kind;
  struct Case {
    const char* what;
    double routeSeconds;  // last point's time, or the manifest's duration without points
    bool withPoints;
    // True counts seconds one to one from the effect's start; false stretches the clip over the
    // whole route if its duration is known.
    bool gpx;
    double userOffset;
    PackageVideoTiming video;
    // The effect's start, then the clip's duration if there is one.
    HostTiming host;
    double renderTime;
    double expected;
  };
  // In the first row the frame is 25 - 10 = 15 s into the effect, and 15 + 4 - 1.5 = 17.5.
  // Stretched, 5 of 10 s is half of 600, so 300, and offsets of 4 and 2 make 306. Time before the
  // effect's start counts as 0 before offsets are added: 3 - 10 gives 0, then 4. The sum is then
  // held between 0 and the route's length, so 300 + 500 ends at 600 and a -86400 offset at 0. A
  // render time that is not a number counts as 0, leaving the offset of 5.
  const std::vector<Case> cases = {
      {"worked example", 600, true, true, -1.5, {Kind::primaryReference, 4}, {10, std::nullopt}, 25, 17.5},
      {"clip stretched over the route", 600, true, false, 0, {Kind::noReference, 0}, {0, 10.0}, 5, 300},
      {"clip duration plus offsets", 600, true, false, 2, {Kind::onlyReference, 4}, {0, 10.0}, 5, 306},
      {"stretched time stops at the route's end", 600, true, false, 0, {Kind::noReference, 0}, {0, 10.0}, 50, 600},
      {"offsets clamp at the end", 600, true, false, 0, {Kind::onlyReference, 500}, {0, 10.0}, 5, 600},
      {"no clip duration maps 1:1", 600, true, false, 0, {Kind::noReference, 0}, {0, std::nullopt}, 42, 42},
      {"no clip duration, up to the route's end", 600, true, false, 0, {Kind::noReference, 0}, {0, std::nullopt}, 900, 600},
      {"before the effect start", 600, true, true, 0, {Kind::onlyReference, 4}, {10, std::nullopt}, 3, 4},
      {"-86400 offset", 600, true, true, -86400, {Kind::noReference, 0}, {0, std::nullopt}, 100, 0},
      {"no points, manifest duration", 300, false, true, 0, {Kind::noReference, 0}, {0, std::nullopt}, 120, 120},
      {"no points, stretched", 300, false, false, 0, {Kind::noReference, 0}, {0, 10.0}, 5, 150},
      {"zero duration", 0, false, true, 50, {Kind::onlyReference, 4}, {0, std::nullopt}, 10, 0},
      {"negative duration", -20, false, true, 50, {Kind::onlyReference, 4}, {0, std::nullopt}, 10, 0},
      {"not-a-number duration", nan, false, true, 5, {Kind::noReference, 0}, {0, std::nullopt}, 10, 0},
      {"not-a-number render time", 600, true, true, 5, {Kind::noReference, 0}, {0, std::nullopt}, nan, 5},
      {"ambiguous videos: only the user offset", 600, true, true, 3, {Kind::ambiguousReferences, 0}, {0, std::nullopt}, 10, 13},
  };
  for (const Case& c : cases) {
    Manifest manifest;
    manifest.routeStartedAt = kStart;
    std::vector<RoutePoint> points;
    if (c.withPoints) {
      // Two points are enough, as the route's length runs from kStart to the last timestamp.
      points.resize(2);
      points[0].timestamp = kStart;
      points[1].timestamp = addingSeconds(kStart, c.routeSeconds);
      // If this were used by mistake, results would be capped at 1 and nearly all rows with points
      // would fail.
      manifest.durationSeconds = 1;  // ignored when there are points
    } else {
      // Negative and not-a-number durations come in here too; both act as a route of length 0,
      // which pins the result to 0 despite the offsets.
      manifest.durationSeconds = c.routeSeconds;
    }
    FrameParameters parameters;
    parameters.usesGPXTimestamps = c.gpx;
    parameters.timingOffsetSeconds = c.userOffset;
    // Allows for the last bits of rounding in the stretch, and still fails if the result is not a
    // number.
    EXPECT_DOUBLE_EQ(routeTimeForFrame(manifest, points, parameters, c.video, c.host, c.renderTime),
                     c.expected)
        << c.what;
  }
}

}  // namespace
}  // namespace velm::fxplug
