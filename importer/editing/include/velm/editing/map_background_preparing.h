#pragma once
// The importer's view of a map background preparer: one map for the whole
// route, or overlapping segments. Both operations are asynchronous: they return
// at once and call `completion` exactly once, later, on the thread that owns
// the importer workflow (a synchronous implementation may call it before
// returning).

#include <functional>
#include <vector>

#include "velm/editing/route_preview.h"
#include "velm/package/expected.h"

namespace velm {

class MapBackgroundPreparing {
 public:
  using SingleCompletion = std::function<void(Expected<PreparedMapBackground>)>;
  using SegmentsCompletion = std::function<void(Expected<std::vector<PreparedMapBackground>>)>;

  virtual ~MapBackgroundPreparing() = default;

  // A Light and Dark map of every point of `preview.routePoints`.
  virtual void prepareMapBackground(const RoutePreview& preview, SingleCompletion completion) = 0;
  // Light and Dark maps of overlapping runs of at most 100 points, in order.
  virtual void prepareMapSegments(const RoutePreview& preview, SegmentsCompletion completion) = 0;
};

}  // namespace velm
