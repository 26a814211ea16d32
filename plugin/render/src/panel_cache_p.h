#pragma once
// The finished map panels of recent frames, so that the frames of a clip
// whose map does not change copy the panel's rows instead of sampling the
// image again.
//
// A panel's bytes depend only on the image (the very object: images are
// immutable), the panel rectangle and corners, the frame size, the opacity
// and the pixel format; rows are kept in drawing order, so the image origin
// does not matter. An entry holds its image weakly: once the image is
// released (a segment reloaded or dropped), the entry no longer matches,
// even if a new image comes to lie at the same address, and it is dropped.
//
// Thread safety: one lock guards the entry list; it is held for one lookup
// or one insert, never while pixels are sampled or copied (the pixels of an
// entry are immutable and shared).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "velm/input/bitmap.h"
#include "velm/render/plan.h"
#include "velm/package/thread_annotations.h"
#include "velm/render/renderer.h"
#include "velm/render/surface.h"

namespace velm::raster {

struct PanelKey {
  const VelmRouteOverlayBitmap* image = nullptr;
  Panel panel;
  double opacity = 0;
  int width = 0;
  int height = 0;
  VelmRouteOverlayPixelFormat format = VelmRouteOverlayPixelFormat::rgba;

  bool operator==(const PanelKey&) const = default;
};

// Rows [rowBegin, rowEnd) of the frame, columns from `columnBegin`, each
// row `rowBytes` long, as the surface held them after the map was drawn.
struct PanelPixels {
  int rowBegin = 0;
  int rowEnd = 0;
  int columnBegin = 0;
  std::size_t rowBytes = 0;
  std::vector<std::uint8_t> bytes;
  // In PanelCache::routes(): the rows after the route's first
  // routePoints.size() − 1 segments were drawn over the map as well, with
  // this half line width and colour (packed). Shapes over a map never leave
  // the panel's rows and columns.
  std::vector<VelmRouteOverlayRenderPlan::Point> routePoints;
  double halfWidth = 0;
  std::uint32_t routeColour = 0;
};

// Panels by key: at most kCapacity entries and kMaximumBytes of pixels, the
// least recently used dropped first.
class PanelCache {
 public:
  static constexpr std::size_t kCapacity = 4;
  static constexpr std::size_t kMaximumBytes = std::size_t{128} << 20;

  // The one cache of the process.
  static PanelCache& shared();
  // The process's panels with the start of a route drawn over them (one per
  // key, the latest): the next frame of a clip walks the same points up to
  // the one before its last, so it copies these rows and draws only the
  // segments after them.
  static PanelCache& routes();

  PanelCache() = default;
  PanelCache(const PanelCache&) = delete;
  PanelCache& operator=(const PanelCache&) = delete;

  // The panel drawn from `image` under `key` (key.image is image.get()),
  // or null.
  std::shared_ptr<const PanelPixels> lookup(const PanelKey& key, const SharedBitmap& image);
  // Keeps `pixels` unless they alone exceed kMaximumBytes.
  void insert(const PanelKey& key, const SharedBitmap& image,
              std::shared_ptr<const PanelPixels> pixels);
  // Entries held; a diagnostic.
  std::size_t size() const;

 private:
  struct Entry {
    PanelKey key;
    std::weak_ptr<const VelmRouteOverlayBitmap> image;
    std::shared_ptr<const PanelPixels> pixels;
  };

  mutable Mutex lock_;
  std::vector<Entry> entries_ VELM_GUARDED_BY(lock_);  // least recently used first
};

}  // namespace velm::raster
