/*
 * Builds a GPX track with one point a second from 10:00:00 UTC, and gives the same instants as
 * Date values through at().
 */
#include "velm/testing/gpx.h"

#include <chrono>
#include <cstdio>
#include <sstream>

namespace velm::testing {

std::string gpxWithPoints(int count) {
  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx version=\"1.1\" creator=\"test\" "
         "xmlns=\"http://www.topografix.com/GPX/1/1\"><trk><trkseg>\n";
  for (int i = 0; i < count; ++i) {
    char line[160];
    // Point 75 gets latitude 52.507500 and time 10:01:15, equal to at(75). Minutes wrap after an
    // hour, so this match holds for points 0 to 3599.
    std::snprintf(line, sizeof line,
                  "<trkpt lat=\"%.6f\" lon=\"13.400000\"><time>2024-05-01T10:%02d:%02dZ</time></trkpt>\n",
                  52.5 + i * 0.0001, (i / 60) % 60, i % 60);
    out << line;
  }
  out << "</trkseg></trk></gpx>\n";
  return out.str();
}

Date at(int secondsAfterTen) {
  return Date{std::chrono::sys_days{std::chrono::year{2024} / 5 / 1}} + std::chrono::hours{10} +
         std::chrono::seconds{secondsAfterTen};
}

}  // namespace velm::testing
