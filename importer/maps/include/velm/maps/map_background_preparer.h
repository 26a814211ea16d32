#pragma once
// Map background images for a route package: one Light and Dark map of the
// whole route, or overlapping segments of at most 100 route points, each
// carrying the metadata of the map rectangle its image covers.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "velm/editing/map_background_preparing.h"
#include "velm/editing/route_preview.h"
#include "velm/maps/map_geometry.h"
#include "velm/maps/map_snapshot_service.h"
#include "velm/package/expected.h"

namespace velm {

// A closed range of route point indices, first ... last.
struct RoutePointIndexRange {
  std::int64_t first = 0;
  std::int64_t last = 0;

  bool operator==(const RoutePointIndexRange&) const = default;
};

class MapBackgroundPreparer final : public MapBackgroundPreparing {
 public:
  enum class PreparationErrorCase { emptyRoute, snapshotUnavailable, imageEncodingFailed, invalidProjection };
  class PreparationError : public CaseError<PreparationErrorCase, PreparationError> {
   public:
    static constexpr std::string_view kDomain = "MapBackgroundPreparer.PreparationError";
    using CaseError::CaseError;

    // The error with the case's fixed description.
    explicit PreparationError(Case kind);
  };

  // Waits `seconds`; fails (with cancellationError()) when `stop` is requested
  // before the time is up.
  using Sleeper = std::function<Expected<void>(double seconds, std::stop_token stop)>;
  // Called as segment `segment` (1-based) of `count` starts.
  using Progress = std::function<void(std::size_t segment, std::size_t count)>;

  struct Options {
    Sleeper sleeper;         // default: a real wait that a stop request ends
    Progress progress;       // segment progress of prepareMapSegments
    std::stop_token stop;    // cancels a running preparation
  };

  static constexpr double kImagePointWidth = 1280;
  static constexpr double kImagePointHeight = 720;
  static constexpr int kMaximumSegmentPoints = 100;
  static constexpr int kSegmentOverlap = 5;
  static constexpr int kSegmentAttempts = 3;

  explicit MapBackgroundPreparer(std::shared_ptr<maps::MapSnapshotService> service,
                                 Options options = {});

  // MapBackgroundPreparing. Both run to the end on the calling thread and call
  // `completion` before they return.
  void prepareMapBackground(const RoutePreview& preview, SingleCompletion completion) override;
  void prepareMapSegments(const RoutePreview& preview, SegmentsCompletion completion) override;

  // The same operations returning their result.
  Expected<PreparedMapBackground> mapBackground(const RoutePreview& preview) const;
  Expected<std::vector<PreparedMapBackground>> mapSegments(const RoutePreview& preview) const;

  // One snapshot of `points` (not empty) in one appearance, without dark data.
  Expected<PreparedMapBackground> prepareSnapshot(const std::vector<RoutePreview::RoutePoint>& points,
                                                  const std::string& filename,
                                                  std::optional<RoutePointIndexRange> range,
                                                  maps::MapAppearance appearance) const;
  // The Light snapshot, then the Dark one, checked to share one projection.
  Expected<PreparedMapBackground> prepareLightDarkPair(
      const std::vector<RoutePreview::RoutePoint>& points, const std::string& filename,
      std::optional<RoutePointIndexRange> range) const;

  // The framing rectangle: the points' map-point union grown by a quarter (each
  // side at least 1000 map points) about the same centre.
  static maps::MapRect routeMapRect(const maps::MapSnapshotService& service,
                                    const std::vector<RoutePreview::RoutePoint>& points);
  // Overlapping ranges of at most 100 points, consecutive ranges sharing 5.
  static std::vector<RoutePointIndexRange> segmentRanges(std::int64_t count);
  // Whether Light and Dark metadata describe the same projection, to a
  // thousandth of a pixel.
  static bool metadataMatches(const MapBackground& light, const MapBackground& dark);
  // "map-background-001.png" -> "map-background-001-dark.png".
  static std::string darkFilename(const std::string& filename);
  // "map-background-%03d.png" for segment k (1-based).
  static std::string segmentFilename(std::size_t k);

 private:
  std::shared_ptr<maps::MapSnapshotService> service_;
  Options options_;
};

// Stands in when the map tiles cannot be opened: every preparation fails with
// the reason.
class UnavailableMapBackgroundPreparer final : public MapBackgroundPreparing {
 public:
  explicit UnavailableMapBackgroundPreparer(Error error) : error_(std::move(error)) {}
  void prepareMapBackground(const RoutePreview& preview, SingleCompletion completion) override;
  void prepareMapSegments(const RoutePreview& preview, SegmentsCompletion completion) override;

 private:
  Error error_;
};

// A real wait of `seconds` that a stop request ends early with
// cancellationError().
Expected<void> sleepUnlessStopped(double seconds, std::stop_token stop);

}  // namespace velm
