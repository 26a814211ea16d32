#pragma once
// The map snapshot service that map background preparation renders through:
// map-point conversion, and snapshots of a map rectangle at an image size in
// points, in a Light or Dark appearance.

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

#include "velm/maps/map_geometry.h"
#include "velm/maps/raster.h"
#include "velm/package/expected.h"

namespace velm::maps {

enum class MapAppearance { light, dark };
enum class MapType { standard };
enum class PointOfInterestFilter { includingAll };

struct MapSnapshotOptions {
  MapRect mapRect;
  double pointWidth = 1280;
  double pointHeight = 720;
  MapType mapType = MapType::standard;
  bool showsBuildings = true;
  PointOfInterestFilter pointOfInterestFilter = PointOfInterestFilter::includingAll;
  MapAppearance appearance = MapAppearance::light;
};

struct ImagePoint {
  double x = 0;
  double y = 0;
};

// One rendered map. `image` may have a multiple of the point size in pixels;
// `pointForCoordinate` places a coordinate in the image, in points.
struct MapSnapshot {
  double pointWidth = 0;
  double pointHeight = 0;
  RgbaImage image;
  std::function<ImagePoint(Coordinate)> pointForCoordinate;
};

// Cancellation of a long map operation, as a plain error.
inline constexpr std::string_view kCancellationDomain = "VelmCancellation";
Error cancellationError();
bool isCancellation(const Error& error);

class MapSnapshotService {
 public:
  // Resources shared by the snapshots of one preparation (for a tile renderer:
  // the tiles already fetched); released when the scope is destroyed.
  class PreparationScope {
   public:
    virtual ~PreparationScope() = default;
  };

  virtual ~MapSnapshotService() = default;

  virtual MapPoint mapPoint(Coordinate coordinate) const { return mapPointForCoordinate(coordinate); }
  virtual Coordinate coordinate(MapPoint point) const { return coordinateForMapPoint(point); }

  // Renders one snapshot and waits for it. The result is a snapshot, an error
  // with the service's own description, or neither (nothing rendered and no
  // reason given). A requested stop ends the work with cancellationError().
  virtual Expected<std::optional<MapSnapshot>> snapshot(const MapSnapshotOptions& options,
                                                        std::stop_token stop) = 0;

  // Opens a preparation: snapshots taken while the returned scope lives may
  // share work. Without a scope every snapshot stands alone.
  virtual std::unique_ptr<PreparationScope> beginPreparation() { return nullptr; }
};

}  // namespace velm::maps
