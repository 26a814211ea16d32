#pragma once
// The Web Mercator map-point plane shared by the importer's map backgrounds and
// the overlay: the whole world measures 268435456 x 268435456 map points, x
// grows eastwards from longitude -180 and y southwards from the northern edge.

#include <cmath>
#include <limits>

namespace velm::maps {

inline constexpr double kWorldMapPoints = 268435456.0;  // 2^28

struct Coordinate {
  double latitude = 0;
  double longitude = 0;

  bool operator==(const Coordinate&) const = default;
};

struct MapPoint {
  double x = 0;
  double y = 0;

  bool operator==(const MapPoint&) const = default;
};

// A rectangle of the map-point plane. The null rectangle (the empty start of a
// union) has infinite origin and zero size.
struct MapRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  static MapRect null() {
    constexpr double inf = std::numeric_limits<double>::infinity();
    return {inf, inf, 0, 0};
  }
  bool isNull() const { return std::isinf(x) || std::isinf(y); }
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  double midX() const { return x + width / 2; }
  double midY() const { return y + height / 2; }

  bool operator==(const MapRect&) const = default;
};

// Latitudes beyond +-85.05112878 are clamped to the plane's edges.
MapPoint mapPointForCoordinate(Coordinate coordinate);
// The inverse of mapPointForCoordinate inside the plane.
Coordinate coordinateForMapPoint(MapPoint point);

// The smallest rectangle holding both; the null rectangle is the identity.
MapRect unionRect(const MapRect& a, const MapRect& b);

}  // namespace velm::maps
