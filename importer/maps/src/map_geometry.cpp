/*
 * Converts between geographic coordinates and a square Mercator map whose y grows southwards, and
 * joins rectangles on it.
 */
#include "velm/maps/map_geometry.h"

#include <algorithm>

namespace velm::maps {

namespace {
constexpr double kPi = 3.141592653589793;
}

MapPoint mapPointForCoordinate(Coordinate coordinate) {
  double x = (coordinate.longitude + 180.0) / 360.0 * kWorldMapPoints;
  double angle = 0;
  // Latitudes beyond 85.05112878 degrees either way are held at the limit, because tan and 1 / cos
  // grow without bound towards the poles.
  if (coordinate.latitude >= 85.05112878) {
    angle = 1.484422229748708;
  } else {
    angle = std::max(coordinate.latitude, -85.05112878) * kPi / 180.0;
  }
  double y = (1.0 - std::log(std::tan(angle) + 1.0 / std::cos(angle)) / kPi) * 0.5 * kWorldMapPoints;
  return {x, y};
}

Coordinate coordinateForMapPoint(MapPoint point) {
  double longitude = point.x / kWorldMapPoints * 360.0 - 180.0;
  double n = kPi * (1.0 - 2.0 * point.y / kWorldMapPoints);
  double latitude = std::atan(std::sinh(n)) * 180.0 / kPi;
  return {latitude, longitude};
}

MapRect unionRect(const MapRect& a, const MapRect& b) {
  // A null rectangle adds nothing, so a union can be accumulated starting from one.
  if (a.isNull()) return b;
  if (b.isNull()) return a;
  double minX = std::min(a.x, b.x);
  double minY = std::min(a.y, b.y);
  double maxX = std::max(a.maxX(), b.maxX());
  double maxY = std::max(a.maxY(), b.maxY());
  return {minX, minY, maxX - minX, maxY - minY};
}

}  // namespace velm::maps
