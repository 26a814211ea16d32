/*
 * Checks the values a walk recording derives from its stored fields: display title, recording
 * source, effective route times, presence of in-app video, and formatted duration and distance.
 * The formatting functions are tested directly with tables of edge cases, followed by one call
 * through the recording to show that its method gives the same text. Locale checks cover how the
 * distance format itself is chosen.
 */
#include "velm/store/walk_recording.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "velm/package/date.h"

namespace velm {
namespace {

// The text must parse, as the result is dereferenced unchecked.
Date at(const char* text) { return *parseInternetDate(text); }

TEST(WalkRecording, DisplayTitleAndSource) {
  struct Row {
    std::string title;
    std::string display;
  };
  // Only an empty title is replaced; a single space is kept as it is, without trimming.
  for (const Row& row : {Row{"", "Untitled Walk"}, Row{" ", " "}, Row{"Morning Walk", "Morning Walk"}}) {
    WalkRecording recording;
    recording.title = row.title;
    EXPECT_EQ(recording.displayTitle(), row.display) << "'" << row.title << "'";
  }

  struct Source {
    std::string stored;
    WalkRecordingSource resolved;
  };
  // Matching is exact, so "AppleWatch" and empty text both resolve to iPhone instead of failing.
  for (const Source& row : {Source{"appleWatch", WalkRecordingSource::appleWatch},
                            Source{"iPhone", WalkRecordingSource::iPhone},
                            Source{"AppleWatch", WalkRecordingSource::iPhone},
                            Source{"", WalkRecordingSource::iPhone}}) {
    WalkRecording recording;
    recording.recordingSource = row.stored;
    EXPECT_EQ(recording.resolvedRecordingSource(), row.resolved) << "'" << row.stored << "'";
  }
  EXPECT_EQ(recordingSourceDisplayName(WalkRecordingSource::appleWatch), "Apple Watch");
  EXPECT_EQ(recordingSourceDisplayName(WalkRecordingSource::iPhone), "iPhone");
}

TEST(WalkRecording, EffectiveRouteStartAndEnd) {
  WalkRecording recording;
  recording.createdAt = at("2024-05-01T09:00:00Z");
  // With no points and no explicit times, the end is createdAt plus duration: 09:00:00 + 600 s =
  // 09:10:00.
  recording.duration = 600;
  EXPECT_EQ(recording.effectiveRouteStartedAt(), recording.createdAt);
  EXPECT_EQ(recording.effectiveRouteEndedAt(), at("2024-05-01T09:10:00Z"));

  // Points out of time order: the earliest and the latest count.
  for (const char* time : {"2024-05-01T09:20:00Z", "2024-05-01T09:00:05Z", "2024-05-01T09:11:00Z"}) {
    recording.storedPoints.push_back(LocationPoint{at(time), 52.5, 13.4});
  }
  EXPECT_EQ(recording.effectiveRouteStartedAt(), at("2024-05-01T09:00:05Z"));
  // The latest point was added first, so taking the last element would wrongly give 09:11:00.
  EXPECT_EQ(recording.effectiveRouteEndedAt(), at("2024-05-01T09:20:00Z"));

  // Explicit route times take precedence over the points, even though both lie outside the points'
  // range.
  recording.routeStartedAt = at("2024-05-01T08:59:00Z");
  recording.routeEndedAt = at("2024-05-01T09:30:00Z");
  EXPECT_EQ(recording.effectiveRouteStartedAt(), at("2024-05-01T08:59:00Z"));
  EXPECT_EQ(recording.effectiveRouteEndedAt(), at("2024-05-01T09:30:00Z"));
}

TEST(WalkRecording, InAppVideoFromEitherField) {
  WalkRecording recording;
  EXPECT_FALSE(recording.hasInAppVideo());
  recording.videoURL = "file:///var/mobile/walk.mov";
  EXPECT_TRUE(recording.hasInAppVideo());
  // Cleared so that the asset identifier alone has to give the result.
  recording.videoURL.reset();
  recording.videoAssetIdentifier = "ABC/L0/001";
  EXPECT_TRUE(recording.hasInAppVideo());
}

TEST(FormatPositionalDuration, HoursThenTwoDigitMinutesAndSeconds) {
  struct Row {
    double seconds;
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // 3725 s is 1 h, 2 min and 5 s. Rounding happens before the split, so 59.6 becomes 60 and
  // carries into the minutes. Hours are neither padded nor wrapped at 24: 360000 / 3600 = 100. A
  // negative value gets one leading sign, and NaN or infinity gives the shorter "0:00".
  for (const Row& row : {Row{3725, "1:02:05"}, Row{0, "0:00:00"}, Row{307, "0:05:07"}, Row{59.6, "0:01:00"},
                         Row{0.4, "0:00:00"}, Row{360000, "100:00:00"}, Row{-307, "-0:05:07"},
                         Row{std::nan(""), "0:00"}, Row{inf, "0:00"}}) {
    EXPECT_EQ(formatPositionalDuration(row.seconds), row.text) << row.seconds;
  }
  WalkRecording recording;
  recording.duration = 3725;
  EXPECT_EQ(recording.formattedDuration(), "1:02:05");
}

TEST(FormatDistance, UnitByMagnitudeAndAtMostTwoFractionDigits) {
  const DistanceFormat metric;
  // The separator comes first, then whether miles are used.
  const DistanceFormat comma{',', false};
  const DistanceFormat miles{'.', true};
  struct Row {
    double meters;
    DistanceFormat format;
    const char* text;
  };
  // Kilometres begin at exactly 1000 m; 999.5 stays in metres and is not rounded up across the
  // limit. Trailing zeros are dropped, so 1000 gives "1 km" and not "1.00 km". With miles, short
  // distances are in feet: 850 / 0.3048 = 2788.71. NaN is shown as zero.
  for (const Row& row : {Row{850, metric, "850 m"},
                         Row{1230, metric, "1.23 km"},
                         Row{1234.5678, metric, "1.23 km"},
                         Row{1000, metric, "1 km"},
                         Row{999.5, metric, "999.5 m"},
                         Row{0, metric, "0 m"},
                         Row{1230, comma, "1,23 km"},
                         Row{850.25, comma, "850,25 m"},
                         Row{850, miles, "2788.71 ft"},
                         Row{1609.344 * 1.5, miles, "1.5 mi"},
                         Row{std::nan(""), metric, "0 m"}}) {
    EXPECT_EQ(formatDistance(row.meters, row.format), row.text) << row.meters;
  }
  WalkRecording recording;
  recording.distanceMeters = 850;
  EXPECT_EQ(recording.formattedDistance(metric), "850 m");
}

TEST(DistanceFormatForLocales, SeparatorAndUnitsOfTheNamedLocales) {
  // The unit checks below vary only the second name and keep the first at "C", so the second is
  // what selects miles.
  EXPECT_EQ(distanceFormatForLocales("C", "C"), (DistanceFormat{'.', false}));
  EXPECT_EQ(distanceFormatForLocales("C.UTF-8", "POSIX"), (DistanceFormat{'.', false}));
  // Whether or not these locales are installed, the territory decides the
  // units.
  EXPECT_TRUE(distanceFormatForLocales("C", "en_US.UTF-8").usesMiles);
  // Britain counts as a miles territory like the United States, while France is metric.
  EXPECT_TRUE(distanceFormatForLocales("C", "en_GB.UTF-8").usesMiles);
  EXPECT_FALSE(distanceFormatForLocales("C", "fr_FR.UTF-8").usesMiles);
  // A name with no recognisable territory falls back to metric.
  EXPECT_FALSE(distanceFormatForLocales("C", "nonsense").usesMiles);
  // An unknown first name falls back to the point as separator.
  EXPECT_EQ(distanceFormatForLocales("nonsense", "C").decimalSeparator, '.');
}

}  // namespace
}  // namespace velm
