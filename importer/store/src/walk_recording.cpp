/*
 * Derives what is shown or exported from a stored walk recording: fallbacks for a missing title,
 * source or route time, and the texts for durations and distances. Distance texts take their unit
 * system and decimal separator from a DistanceFormat, which is built from two locale names without
 * changing the locale of the process. A number that is not finite becomes a zero text instead of
 * an error.
 */
#include "velm/store/walk_recording.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <cmath>
#include <string>

namespace velm {

namespace {

constexpr double kMetresPerMile = 1609.344;
constexpr double kMetresPerFoot = 0.3048;

// The territory of a locale name: "GB" of "en_GB.UTF-8@euro".
std::string_view territoryOf(std::string_view name) {
  // Names such as "C" or "POSIX" have no underscore and so no territory.
  const std::size_t underscore = name.find('_');
  if (underscore == std::string_view::npos) return {};
  std::string_view rest = name.substr(underscore + 1);
  return rest.substr(0, rest.find_first_of(".@"));
}

// A number with at most two fraction digits, trailing zeros dropped, and the
// given decimal separator.
std::string decimalText(double value, char separator) {
  char buffer[64];
  // to_chars ignores the current locale, so the separator is reliably a point until it is replaced
  // below. A value too long for the buffer, such as 1e100, gives "0".
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  if (error != std::errc()) return "0";
  std::string text(buffer, end);
  // Two fraction digits are always written, so the trimming stops at the point at the latest and
  // never eats integer zeros: "100.00" becomes "100", and "2.50" becomes "2.5" or "2,5".
  if (const std::size_t dot = text.find('.'); dot != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') {
      text.pop_back();
    } else {
      text[dot] = separator;
    }
  }
  // A small negative value such as -0.001 is written as "-0.00" and trimmed to "-0".
  if (text == "-0") text = "0";
  return text;
}

// The points must not be empty, because the search starts from the first one. It scans them all
// since they may be unsorted; std::less finds the earliest time and std::greater the latest.
template <class Select>
Date extremePointTime(const std::vector<LocationPoint>& points, Select better) {
  Date chosen = points.front().timestamp;
  for (const LocationPoint& point : points) {
    if (better(point.timestamp, chosen)) chosen = point.timestamp;
  }
  return chosen;
}

}  // namespace

DistanceFormat distanceFormatForLocales(std::string_view numericLocale, std::string_view measurementLocale) {
  DistanceFormat format;
  const std::string numericName(numericLocale);
  // For a locale that is not installed newlocale returns null, and the format keeps its default
  // separator. The radix text belongs to the locale object, so it is read before freelocale.
  if (locale_t numeric = newlocale(LC_NUMERIC_MASK, numericName.c_str(), nullptr)) {
    const char* radix = nl_langinfo_l(RADIXCHAR, numeric);
    // A multi-byte separator (none of the usual ones is) keeps the point.
    if (radix && radix[0] && !radix[1]) format.decimalSeparator = radix[0];
    freelocale(numeric);
  }
  const std::string measurementName(measurementLocale);
  const std::string_view territory = territoryOf(measurementLocale);
  if (locale_t measurement = newlocale(LC_MEASUREMENT_MASK, measurementName.c_str(), nullptr)) {
    // glibc: 1 metric, 2 United States customary. Its British locales say
    // metric, but distances there are counted in miles.
    const char* system = nl_langinfo_l(_NL_MEASUREMENT_MEASUREMENT, measurement);
    // The answer is a byte with a numeric value, so it is compared with 2 and not with the
    // character '2'.
    format.usesMiles = (system && system[0] == 2) || territory == "GB";
    freelocale(measurement);
  } else {
    // Without the locale's data only its name can decide: "en_US" gives miles, "de_DE" metric
    // units.
    format.usesMiles = territory == "US" || territory == "GB";
  }
  return format;
}

std::string WalkRecording::displayTitle() const { return title.empty() ? "Untitled Walk" : title; }

WalkRecordingSource WalkRecording::resolvedRecordingSource() const {
  // Only this exact text means the watch; an empty or unknown source counts as iPhone.
  return recordingSource == "appleWatch" ? WalkRecordingSource::appleWatch : WalkRecordingSource::iPhone;
}

Date WalkRecording::effectiveRouteStartedAt() const {
  // A stored start wins over the earliest point, and the creation date is used only when there are
  // no points either.
  if (routeStartedAt) return *routeStartedAt;
  if (!storedPoints.empty()) return extremePointTime(storedPoints, std::less<Date>());
  return createdAt;
}

Date WalkRecording::effectiveRouteEndedAt() const {
  if (routeEndedAt) return *routeEndedAt;
  if (!storedPoints.empty()) return extremePointTime(storedPoints, std::greater<Date>());
  return addingSeconds(createdAt, duration);
}

std::string WalkRecording::formattedDuration() const { return formatPositionalDuration(duration); }

std::string WalkRecording::formattedDistance(const DistanceFormat& format) const {
  return formatDistance(distanceMeters, format);
}

std::string_view recordingSourceDisplayName(WalkRecordingSource source) {
  return source == WalkRecordingSource::appleWatch ? "Apple Watch" : "iPhone";
}

std::string formatPositionalDuration(double seconds) {
  // Beyond this there is no sensible clock text (and no exact integer).
  if (!std::isfinite(seconds) || std::fabs(seconds) >= 1e15) return "0:00";
  // Rounding comes before the split so that it carries over: 3599.6 becomes 3600 and reads
  // "1:00:00", not "0:59:60".
  const long long whole = std::llround(std::fabs(seconds));
  const long long hours = whole / 3600;
  const int minutes = static_cast<int>(whole / 60 % 60);
  const int rest = static_cast<int>(whole % 60);
  // The sign depends on the rounded value, so -0.4 reads "0:00:00" without a minus.
  std::string text = (seconds < 0 && whole > 0) ? "-" : "";
  text += std::to_string(hours);
  text += ':';
  text += static_cast<char>('0' + minutes / 10);
  text += static_cast<char>('0' + minutes % 10);
  text += ':';
  text += static_cast<char>('0' + rest / 10);
  text += static_cast<char>('0' + rest % 10);
  return text;
}

std::string formatDistance(double meters, const DistanceFormat& format) {
  if (!std::isfinite(meters)) meters = 0;
  if (format.usesMiles) {
    // The unit is chosen from the unrounded size, ignoring the sign: 1609 m reads "5278.87 ft" and
    // 1609.344 m reads "1 mi".
    if (std::fabs(meters) < kMetresPerMile) return decimalText(meters / kMetresPerFoot, format.decimalSeparator) + " ft";
    return decimalText(meters / kMetresPerMile, format.decimalSeparator) + " mi";
  }
  if (std::fabs(meters) < 1000) return decimalText(meters, format.decimalSeparator) + " m";
  return decimalText(meters / 1000, format.decimalSeparator) + " km";
}

}  // namespace velm
