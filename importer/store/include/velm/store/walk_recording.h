#pragma once
// The walk recordings of the synced store, as the importer reads them, and the
// values derived from them for lists and packages.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velm/package/date.h"
#include "velm/package/uuid.h"
#include "velm/sources/gpx_importer.h"

namespace velm {

struct LocationPoint {
  Date timestamp{};
  double latitude = 0;
  double longitude = 0;
  std::optional<double> altitude;
  double horizontalAccuracy = 0;
  std::optional<double> speed;

  bool operator==(const LocationPoint&) const = default;
};

// How distances are written for the user: the decimal separator of the
// user's numbers and whether the user's measurement system counts in miles.
struct DistanceFormat {
  char decimalSeparator = '.';
  bool usesMiles = false;

  bool operator==(const DistanceFormat&) const = default;
};

// The format of two locales by their names ("de_DE.UTF-8", "C"): the decimal
// separator of `numericLocale` and the units of `measurementLocale`, miles
// where its measurement system is that of the United States or the United
// Kingdom. A locale that is not installed gives "." and, unless its territory
// is US or GB, metres. Neither the environment nor the process's locale is
// read or changed; programs pass what LC_ALL, LC_NUMERIC, LC_MEASUREMENT and
// LANG say (setlocale(category, nullptr) after setlocale(LC_ALL, "")).
DistanceFormat distanceFormatForLocales(std::string_view numericLocale, std::string_view measurementLocale);

struct WalkRecording {
  Uuid id{};
  std::string title;
  Date createdAt{};
  double duration = 0;  // seconds
  double distanceMeters = 0;
  RecordingMode mode = RecordingMode::walk;
  std::string walkDescription;
  std::optional<std::string> generatedPlaceName;
  std::optional<Date> metadataGeneratedAt;
  bool isTitleUserEdited = false;
  bool isDescriptionUserEdited = false;
  std::optional<Date> titleEditedAt;
  std::optional<Date> descriptionEditedAt;
  // Raw text of the recording device kind; see resolvedRecordingSource().
  std::string recordingSource = "iPhone";
  std::optional<std::string> captureDeviceName;
  std::optional<Date> routeStartedAt;
  std::optional<Date> routeEndedAt;
  std::optional<std::string> externalVideoReference;
  std::optional<Date> externalVideoStartedAt;
  std::optional<std::string> videoURL;
  std::optional<std::string> videoAssetIdentifier;
  std::string videoStoragePolicy = "localOnly";
  std::optional<std::string> thumbnailURL;
  std::int64_t thumbnailStyleVersion = 0;

  // The route samples in store order (unsorted). A recording read for a list
  // leaves them unread and only counts them (storedPointCount); one read for
  // conversion carries them all.
  std::vector<LocationPoint> storedPoints;
  // How many points the store holds for this recording.
  std::int64_t storedPointCount = 0;

  // `title`, or "Untitled Walk" when it is empty.
  std::string displayTitle() const;
  // appleWatch only for the exact text "appleWatch".
  WalkRecordingSource resolvedRecordingSource() const;
  // routeStartedAt, else the earliest of storedPoints, else createdAt.
  Date effectiveRouteStartedAt() const;
  // routeEndedAt, else the latest of storedPoints, else createdAt + duration.
  Date effectiveRouteEndedAt() const;
  bool hasInAppVideo() const { return videoAssetIdentifier.has_value() || videoURL.has_value(); }
  // "1:02:05": hours, then minutes and seconds of two digits each.
  std::string formattedDuration() const;
  // "850 m", "1.23 km"; in miles "2788.71 ft", "1.5 mi" (feet below a mile).
  // At most two fraction digits.
  std::string formattedDistance(const DistanceFormat& format) const;

  bool operator==(const WalkRecording&) const = default;
};

// "Apple Watch" or "iPhone": the device named in the importer's texts.
std::string_view recordingSourceDisplayName(WalkRecordingSource source);

// `seconds` as a positional "H:MM:SS" text; "0:00" when it is not a number.
std::string formatPositionalDuration(double seconds);
std::string formatDistance(double meters, const DistanceFormat& format);

}  // namespace velm
