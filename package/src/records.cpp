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
  std::stable_sort(points.begin(), points.end(),
                   [](const RoutePoint& a, const RoutePoint& b) { return a.timestamp < b.timestamp; });
  return points;
}

}  // namespace velm
