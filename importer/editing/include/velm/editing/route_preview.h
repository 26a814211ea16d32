#pragma once
// The importer's editable working copy of a loaded route, and the assembly of
// the package to export from it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velm/package/records.h"
#include "velm/package/uuid.h"
#include "velm/package/codec.h"

namespace velm {

// One prepared map image pair: its metadata and the PNG bytes of the Light and
// (optionally) the Dark image.
struct PreparedMapBackground {
  MapBackground metadata;
  Bytes imageData;
  std::optional<Bytes> darkImageData;

  bool operator==(const PreparedMapBackground&) const = default;
};

// A list that copies share until one of them is changed: a long walk's
// points are kept once for the loaded route, its working copy and every
// copy of the preview, and copied only when a point is removed. Read as a
// const std::vector, which it converts to without a copy.
template <class T>
class SharedList {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using const_iterator = typename std::vector<T>::const_iterator;
  using iterator = const_iterator;
  using const_reference = const T&;
  using reference = const T&;

  SharedList() = default;
  SharedList(std::vector<T> items)  // NOLINT: stands in for a vector
      : items_(std::make_shared<std::vector<T>>(std::move(items))) {}

  const std::vector<T>& vector() const { return items_ ? *items_ : none(); }
  operator const std::vector<T>&() const { return vector(); }  // NOLINT

  std::size_t size() const { return vector().size(); }
  bool empty() const { return vector().empty(); }
  const_iterator begin() const { return vector().begin(); }
  const_iterator end() const { return vector().end(); }
  const T& operator[](std::size_t i) const { return vector()[i]; }
  const T& at(std::size_t i) const { return vector().at(i); }
  const T& front() const { return vector().front(); }
  const T& back() const { return vector().back(); }
  const T* data() const { return vector().data(); }

  // Removes the item at `position` (an iterator of this list); the others are
  // copied once when the list is shared.
  void erase(const_iterator position) {
    const auto index = static_cast<std::size_t>(position - begin());
    if (items_.use_count() == 1) {
      items_->erase(items_->begin() + static_cast<std::ptrdiff_t>(index));
      return;
    }
    std::vector<T> rest;
    rest.reserve(size() - 1);
    rest.insert(rest.end(), begin(), position);
    rest.insert(rest.end(), position + 1, end());
    items_ = std::make_shared<std::vector<T>>(std::move(rest));
  }

  friend bool operator==(const SharedList& a, const SharedList& b) {
    return a.items_ == b.items_ || a.vector() == b.vector();
  }
  friend bool operator==(const SharedList& a, const std::vector<T>& b) { return a.vector() == b; }

 private:
  static const std::vector<T>& none() {
    static const std::vector<T> nothing;
    return nothing;
  }
  // Changed in place only while no other list shares it.
  std::shared_ptr<std::vector<T>> items_;
};

struct ExportedRoute;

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
  // Shared by copies of the preview, and with each other until a point is
  // removed.
  SharedList<RoutePoint> originalPoints;
  SharedList<RoutePoint> routePoints;  // the points that will be exported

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

  // What exportPackage gives, for writing without a copy of its points.
  ExportedRoute exportRoute(const std::optional<VideoReference>& video,
                                   const std::optional<PreparedMapBackground>& mapBackground,
                                   const std::vector<PreparedMapBackground>& mapSegments) const;

  bool operator==(const RoutePreview&) const = default;

 private:
  VelmRoutePackage exportedPackageWithoutPoints(const std::optional<VideoReference>& video,
                                                const std::optional<PreparedMapBackground>& mapBackground,
                                                const std::vector<PreparedMapBackground>& mapSegments) const;
};

// The package that exportPackage gives, with its points not copied out of
// the preview: `package` holds everything else, and points() gives them, in
// the order exportPackage puts them in, for writeRoutePackage.
struct ExportedRoute {
  VelmRoutePackage package;  // its routePoints stay empty
  SharedList<RoutePreview::RoutePoint> routePoints;  // the preview's, shared
  // Positions in routePoints in time order; empty when they are in order.
  std::vector<std::size_t> order;

  // Valid while this lives.
  RoutePointSequence points() const;
};

}  // namespace velm
