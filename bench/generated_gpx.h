#pragma once
// A large synthetic GPX track for the benchmarks: `pointCount` track points one
// second apart on a slow spiral, each with elevation, time and the companion
// app's speed element (every fourth also with horizontal accuracy). About 150
// bytes per point, so 200,000 points make a file of about 30 MB. Deterministic.

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

namespace velm::bench {

inline constexpr std::size_t kLargeTrackPoints = 200'000;

inline std::string makeGeneratedGPX(std::size_t pointCount) {
  std::string text;
  text.reserve(pointCount * 160 + 1024);
  text +=
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<gpx version=\"1.1\" creator=\"Velm Walk\" xmlns=\"http://www.topografix.com/GPX/1/1\" "
      "xmlns:v=\"urn:velm-walk:gpx:1\">\n"
      "<metadata><time>2024-05-01T00:00:00Z</time><extensions>"
      "<v:recordingMode>walk</v:recordingMode><v:recordingSource>iPhone</v:recordingSource>"
      "</extensions></metadata>\n"
      "<trk><trkseg>\n";
  const std::time_t start = 1714521600;  // 2024-05-01T00:00:00Z
  char line[320];
  for (std::size_t i = 0; i < pointCount; ++i) {
    const double turn = static_cast<double>(i) * 0.002;
    const double radius = 0.002 + static_cast<double>(i) * 1e-8;
    const double latitude = 52.5 + radius * std::sin(turn);
    const double longitude = 13.4 + radius * 1.6 * std::cos(turn);
    const double elevation = 34.0 + 6.0 * std::sin(turn * 0.1);
    const double speed = 1.3 + 0.2 * std::sin(turn * 3.0);
    const std::time_t moment = start + static_cast<std::time_t>(i);
    std::tm utc{};
    gmtime_r(&moment, &utc);
    char time[32];
    std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%SZ", &utc);
    char accuracy[80] = "";
    if (i % 4 == 0) {
      std::snprintf(accuracy, sizeof accuracy, "<v:horizontalAccuracyMeters>%.1f</v:horizontalAccuracyMeters>",
                    4.0 + static_cast<double>(i % 7));
    }
    const int length = std::snprintf(
        line, sizeof line,
        "<trkpt lat=\"%.7f\" lon=\"%.7f\"><ele>%.1f</ele><time>%s</time><extensions>%s"
        "<v:speedMetersPerSecond>%.2f</v:speedMetersPerSecond></extensions></trkpt>\n",
        latitude, longitude, elevation, time, accuracy, speed);
    text.append(line, static_cast<std::size_t>(length));
  }
  text += "</trkseg></trk>\n</gpx>\n";
  return text;
}

}  // namespace velm::bench
