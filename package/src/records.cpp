#include "velm/package/records.h"

#include <algorithm>

namespace velm {

std::string_view kindName(VideoReference::Kind kind) {
  switch (kind) {
    case VideoReference::Kind::localVideo: return "localVideo";
    case VideoReference::Kind::photosAsset: return "photosAsset";
    case VideoReference::Kind::externalCamera: return "externalCamera";
  }
  return "localVideo";
}

std::vector<RoutePoint> sortedByTimestamp(std::vector<RoutePoint> points) {
  const auto earlier = [](const RoutePoint& a, const RoutePoint& b) { return a.timestamp < b.timestamp; };
  // Recorded routes are nearly always in order already; the stable sort would
  // leave them as they are but needs a buffer as large as the list.
  if (!std::is_sorted(points.begin(), points.end(), earlier)) {
    std::stable_sort(points.begin(), points.end(), earlier);
  }
  return points;
}

}  // namespace velm
