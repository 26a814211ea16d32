#pragma once
// The importer's editable working copy of a loaded route, and the assembly of
// the package to export from it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velm/package/records.h"
#include "velm/package/uuid.h"

namespace velm {

// One prepared map image pair: its metadata and the PNG bytes of the Light and
// (optionally) the Dark image.
struct PreparedMapBackground {
  MapBackground metadata;
  Bytes imageData;
  std::optional<Bytes> darkImageData;

  bool operator==(const PreparedMapBackground&) const = default;
};

struct RoutePreview {
  struct RoutePoint {
    Uuid id;
    std::int64_t sourceIndex = 0;  // shown to people as point sourceIndex + 1
    velm::RoutePoint packagePoint;

    bool operator==(const RoutePoint&) const = default;
  };

  Uuid id;
  std::string title;
  std::string sourceDescription;
  VelmRoutePackage originalPackage;
  std::vector<RoutePoint> originalPoints;
  std::vector<RoutePoint> routePoints;  // the points that will be exported

  static RoutePreview create(VelmRoutePackage package, std::string sourceDescription);

  // The first point of routePoints with that id; nothing without an id.
  std::optional<RoutePoint> findRoutePoint(std::optional<Uuid> id) const;
  // Removes the first point with that id and returns it; refused (nothing
  // returned, nothing changed) when no point has it or fewer than two remain.
  std::optional<RoutePoint> removeRoutePoint(Uuid id);
  // routePoints = originalPoints.
  void restore();
  // When the exported route starts: the first remaining point's time, or the
  // loaded start when no point remains.
  Date routeStartedAt() const;
  // Geodesic length (WGS-84) of the route through routePoints, in metres.
  double routeDistanceMeters() const;

  VelmRoutePackage exportPackage(const std::optional<VideoReference>& video,
                                 const std::optional<PreparedMapBackground>& mapBackground,
                                 const std::vector<PreparedMapBackground>& mapSegments) const;

  bool operator==(const RoutePreview&) const = default;
};

}  // namespace velm
