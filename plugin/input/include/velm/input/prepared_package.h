#pragma once
// A route package ready to draw, and what the render step and the status
// texts ask of its map backgrounds.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velm/input/bitmap.h"
#include "velm/input/loader.h"
#include "velm/input/map_background.h"
#include "velm/input/segment_store.h"

namespace velm {

// A plain value. The segment store inside it is a shared object: every copy
// of one prepared package uses the same store.
struct PreparedPackage {
  // The read package without its raw image bytes (mapBackgroundData absent,
  // mapBackgroundDataByFilename empty).
  VelmRoutePackageInput routePackage;
  // singleMapBackground's `bitmap` (the Dark image when the Light one did not
  // decode); null without a decoded single map.
  SharedBitmap mapBackground;
  // Decoded segments held in memory; the package cache leaves it empty
  // (segments live in the segment store).
  std::vector<DecodedMapBackground> mapBackgrounds;
  std::optional<DecodedMapBackground> singleMapBackground;
  // Present when the manifest has a non-empty `mapBackgrounds`.
  std::shared_ptr<VelmRouteMapSegmentStore> segmentStore;

  // Field by field; bitmaps by pixels, the segment store by identity.
  bool operator==(const PreparedPackage& other) const;
};

// The cache hands prepared packages out shared, so the per-frame lookup copies
// neither the route nor any image.
using SharedPreparedPackage = std::shared_ptr<const PreparedPackage>;

// The image a render plan named by its map file name: the single map and the
// held segments first, then the segment store. Null when none names it.
SharedBitmap mapImageForFilename(const PreparedPackage& package, std::string_view filename);

// Whether a prepared package's map can be drawn.
struct MapBackgroundStatus {
  enum class Kind { available, noMapBackground, unavailable, segmented };

  Kind kind = Kind::noMapBackground;
  std::int64_t usable = 0;  // segmented only
  std::int64_t total = 0;   // segmented only

  static MapBackgroundStatus available() { return {Kind::available, 0, 0}; }
  static MapBackgroundStatus noMapBackground() { return {Kind::noMapBackground, 0, 0}; }
  static MapBackgroundStatus unavailable() { return {Kind::unavailable, 0, 0}; }
  static MapBackgroundStatus segmented(std::int64_t usable, std::int64_t total) {
    return {Kind::segmented, usable, total};
  }

  bool operator==(const MapBackgroundStatus&) const = default;
};

MapBackgroundStatus mapBackgroundStatus(const PreparedPackage& package);

// One line for the status parameter, e.g.
// "Segmented Map Background degraded — 7 of 10 local segments available".
std::string mapBackgroundStatusText(const MapBackgroundStatus& status);

}  // namespace velm
