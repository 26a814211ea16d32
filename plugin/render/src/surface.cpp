// The frame driver: clears a host surface, draws a plan into it through the
// sink of its format, and runs the final pass, all while the surface is
// locked.

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>
#include <utility>

#include "fast_render_p.h"
#include "panel_cache_p.h"
#include "sinks_p.h"
#include "velm/render/surface.h"

namespace velm {

namespace {

using Format = VelmRouteOverlayPixelFormat;

constexpr int kBandRows = 64;

// Holds a surface locked for its own lifetime, so that the surface is
// unlocked however the drawing ends (a scratch buffer that cannot grow
// throws std::bad_alloc).
class SurfaceLock {
 public:
  explicit SurfaceLock(OverlaySurface& surface) : surface_(surface) { surface_.lock(); }
  ~SurfaceLock() { surface_.unlock(); }
  SurfaceLock(const SurfaceLock&) = delete;
  SurfaceLock& operator=(const SurfaceLock&) = delete;

 private:
  OverlaySurface& surface_;
};

template <class Draw>
Expected<void> drawIntoSurface(OverlaySurface& surface, ImageOrigin origin,
                               const VelmRouteOverlayRenderPlan& plan, SurfaceAlpha alpha,
                               Draw&& draw) {
  const int width = surface.width();
  const int height = surface.height();
  const std::size_t bytesPerRow = surface.bytesPerRow();
  VELM_TRY(const Format format, pixelFormatForSurfaceCode(surface.pixelFormatCode()));
  const SurfaceLock lock(surface);
  std::uint8_t* base = surface.baseAddress();
  if (base != nullptr && width > 0 && height > 0 &&
      bytesPerRow >= static_cast<std::size_t>(width) * static_cast<std::size_t>(bytesPerPixel(format))) {
    std::memset(base, 0, static_cast<std::size_t>(height) * bytesPerRow);
    // The pixels drawing may have touched (the rest stay clear, which the
    // final pass leaves as they are).
    raster::PixelBox drawn;
    if (!plan.routePoints.empty()) {
      SurfaceTarget target{width, height, origin == ImageOrigin::bottomLeft, bytesPerRow, format, base};
      drawn = draw(target);
    }
    if ((format == Format::rgba || format == Format::bgra) && alpha == SurfaceAlpha::premultiplied &&
        !drawn.empty()) {
      const raster::RowAddressing addressing{base, bytesPerRow, height,
                                             origin == ImageOrigin::bottomLeft};
      // Drawing rows y0 ... y1 are one block of memory rows either way up.
      const int firstRow = origin == ImageOrigin::bottomLeft ? drawn.y1 : drawn.y0;
      premultiplySurface(addressing.row(firstRow) + 4 * static_cast<std::size_t>(drawn.x0),
                         drawn.x1 - drawn.x0 + 1, drawn.y1 - drawn.y0 + 1, bytesPerRow);
    }
  }
  return {};
}

}  // namespace

namespace {

// The rectangle of a map panel's rows and columns in a surface: every pixel
// the map or a shape over it writes.
struct PanelRect {
  raster::PanelKey key;
  int rowBegin = 0;
  int rowEnd = 0;
  int columnBegin = 0;
  std::size_t rowBytes = 0;
  std::size_t offset = 0;  // of the first column in a row

  void copyOut(const raster::RowAddressing& addressing, raster::PanelPixels& pixels) const {
    pixels.rowBegin = rowBegin;
    pixels.rowEnd = rowEnd;
    pixels.columnBegin = columnBegin;
    pixels.rowBytes = rowBytes;
    pixels.bytes.resize(rowBytes * static_cast<std::size_t>(rowEnd - rowBegin));
    std::uint8_t* destination = pixels.bytes.data();
    for (int y = rowBegin; y < rowEnd; ++y, destination += rowBytes) {
      std::memcpy(destination, addressing.row(y) + offset, rowBytes);
    }
  }
  void copyIn(const raster::RowAddressing& addressing, const raster::PanelPixels& pixels) const {
    const std::uint8_t* source = pixels.bytes.data();
    for (int y = rowBegin; y < rowEnd; ++y, source += rowBytes) {
      std::memcpy(addressing.row(y) + offset, source, rowBytes);
    }
  }
};

// The start of the route over a cached panel (PanelCache::routes()): put
// back when this frame walks the same first points, kept for the next frame
// otherwise.
struct RouteSnapshots {
  const raster::RowAddressing& addressing;
  const SharedBitmap& image;
  std::optional<PanelRect> rect;  // set once the panel is drawn
  std::size_t restored = 0;       // segments put back instead of the panel

  // Before the panel is drawn: puts back the panel with the start of the
  // frame's route, as restore would after it, and answers whether it did
  // (the panel itself is then not needed).
  bool restoreFirst(const VelmRouteOverlayRenderPlan& plan, int width, int height) {
    if (plan.visibleRoutePoints.size() < 2) return false;
    const double halfWidth = FrameMetrics::of(plan.style, width, height).lineWidth / 2;
    restored = lookUp(plan.visibleRoutePoints, halfWidth, plan.style.routeColor);
    return restored > 0;
  }

  std::size_t restore(const std::vector<raster::Point>& points, double halfWidth,
                      VelmRouteOverlayColor color) const {
    return restored > 0 ? restored : lookUp(points, halfWidth, color);
  }

  std::size_t lookUp(const std::vector<raster::Point>& points, double halfWidth,
                     VelmRouteOverlayColor color) const {
    if (!rect) return 0;
    const auto snapshot = raster::PanelCache::routes().lookup(rect->key, image);
    if (!snapshot || !(snapshot->halfWidth == halfWidth) || snapshot->routeColour != color.packed() ||
        snapshot->rowBegin != rect->rowBegin || snapshot->rowEnd != rect->rowEnd ||
        snapshot->columnBegin != rect->columnBegin || snapshot->rowBytes != rect->rowBytes) {
      return 0;
    }
    const std::size_t count = snapshot->routePoints.size();
    // The same bits, point by point: the same segments drawn.
    if (count < 2 || count > points.size() ||
        std::memcmp(snapshot->routePoints.data(), points.data(), count * sizeof(raster::Point)) != 0) {
      return 0;
    }
    rect->copyIn(addressing, *snapshot);
    return count - 1;
  }

  void keep(const std::vector<raster::Point>& points, std::size_t segments, double halfWidth,
            VelmRouteOverlayColor color) const {
    if (!rect || segments == 0) return;
    auto snapshot = std::make_shared<raster::PanelPixels>();
    rect->copyOut(addressing, *snapshot);
    insertRoute(points, segments, halfWidth, color, std::move(snapshot));
  }

  void insertRoute(const std::vector<raster::Point>& points, std::size_t segments, double halfWidth,
                   VelmRouteOverlayColor color, std::shared_ptr<raster::PanelPixels> snapshot) const {
    snapshot->routePoints.assign(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(segments + 1));
    snapshot->halfWidth = halfWidth;
    snapshot->routeColour = color.packed();
    raster::PanelCache::routes().insert(rect->key, image, std::move(snapshot));
  }

  // A panel drawn afresh, in bands (render()): the map's rows for the panel
  // cache and the rows with the settled segments for the route cache, each
  // band's rows copied as soon as they are drawn, and both kept at the end.
  std::shared_ptr<raster::PanelPixels> mapRows;
  std::shared_ptr<raster::PanelPixels> settledRows;

  // Rows per band: enough to keep the panel's columns of a band in the
  // core's own cache.
  int bandRows() const { return kBandRows; }

  void mapBand(int first, int last) const { copyRows(*mapRows, first, last); }
  void settledBand(int first, int last) {
    if (!settledRows) settledRows = blankPixels();
    copyRows(*settledRows, first, last);
  }
  void finishBands(const std::vector<raster::Point>& points, std::size_t settled, double halfWidth,
                   VelmRouteOverlayColor color) {
    raster::PanelCache::shared().insert(rect->key, image, std::move(mapRows));
    if (settled > 0 && settledRows) insertRoute(points, settled, halfWidth, color, std::move(settledRows));
  }

  std::shared_ptr<raster::PanelPixels> blankPixels() const {
    auto pixels = std::make_shared<raster::PanelPixels>();
    pixels->rowBegin = rect->rowBegin;
    pixels->rowEnd = rect->rowEnd;
    pixels->columnBegin = rect->columnBegin;
    pixels->rowBytes = rect->rowBytes;
    pixels->bytes.resize(rect->rowBytes * static_cast<std::size_t>(rect->rowEnd - rect->rowBegin));
    return pixels;
  }

  // Rows [first, last) of the surface, those of the panel's rectangle, into
  // `pixels`.
  void copyRows(raster::PanelPixels& pixels, int first, int last) const {
    first = std::max(first, rect->rowBegin);
    last = std::min(last, rect->rowEnd);
    std::uint8_t* destination =
        pixels.bytes.data() + rect->rowBytes * static_cast<std::size_t>(first - rect->rowBegin);
    for (int y = first; y < last; ++y, destination += rect->rowBytes) {
      std::memcpy(destination, addressing.row(y) + rect->offset, rect->rowBytes);
    }
  }
};

// A panel always drawn afresh and kept nowhere: render() draws it in bands.
struct FreshPanelBands : raster::NoRouteCache {
  int bandRows() const { return kBandRows; }
  void mapBand(int, int) const {}
  void settledBand(int, int) const {}
  void finishBands(const std::vector<raster::Point>&, std::size_t, double, VelmRouteOverlayColor) const {}
};

// Draws the map panel from the panel cache when it holds this panel of this
// image; else answers false, and render() samples it in bands while
// `routes` keeps a copy. The surface is still as the clear left it, so the
// rectangle of the panel's columns holds exactly what the map wrote (zeros
// outside the panel's runs). Tells `routes` the rectangle.
bool drawPanelCached(const SurfaceTarget& target, const raster::RowAddressing& addressing,
                     const VelmRouteOverlayRenderPlan& plan, const SharedBitmap& image,
                     const Panel& panel, int rowBegin, int rowEnd, RouteSnapshots& routes) {
  const int columnBegin = raster::clampedFloor(panel.originX, 0, target.width);
  const int columnEnd = raster::clampedCeil(panel.originX + panel.width, 0, target.width);
  if (columnBegin >= columnEnd || rowBegin >= rowEnd) return true;
  const std::size_t pixelBytes = static_cast<std::size_t>(bytesPerPixel(target.format));
  const std::size_t rowBytes = static_cast<std::size_t>(columnEnd - columnBegin) * pixelBytes;
  const std::size_t offset = static_cast<std::size_t>(columnBegin) * pixelBytes;
  raster::PanelCache& cache = raster::PanelCache::shared();
  const raster::PanelKey key{image.get(), panel, plan.mapStyle.opacity, target.width, target.height,
                             target.format};
  routes.rect = PanelRect{key, rowBegin, rowEnd, columnBegin, rowBytes, offset};
  if (routes.restoreFirst(plan, target.width, target.height)) return true;
  if (const auto cached = cache.lookup(key, image)) {
    const std::uint8_t* source = cached->bytes.data();
    for (int y = rowBegin; y < rowEnd; ++y, source += rowBytes) {
      std::memcpy(addressing.row(y) + offset, source, rowBytes);
    }
    return true;
  }
  // Not cached: render() draws the map band by band, and `routes` keeps it.
  routes.mapRows = routes.blankPixels();
  return false;
}

// The fast path into a locked surface, through the sink of its format.
// `shared`, when given, owns `image` and lets the panel come from the cache.
void renderFast(const SurfaceTarget& target, const VelmRouteOverlayRenderPlan& plan,
                const VelmRouteOverlayBitmap* image, const SharedBitmap* shared) {
  const raster::RowAddressing addressing{target.baseAddress, target.bytesPerRow, target.height,
                                         target.flipsVertically};
  const auto draw = [&](auto sink) {
    if (shared != nullptr && *shared) {
      RouteSnapshots routes{addressing, *shared, std::nullopt, 0, nullptr, nullptr};
      raster::render(
          plan, target.width, target.height, image, sink,
          [&](const Panel& panel, int rowBegin, int rowEnd, const raster::Clip&) {
            return drawPanelCached(target, addressing, plan, *shared, panel, rowBegin, rowEnd,
                                   routes);
          },
          routes);
    } else {
      raster::render(
          plan, target.width, target.height, image, sink,
          [](const Panel&, int, int, const raster::Clip&) { return false; }, FreshPanelBands{});
    }
  };
  switch (target.format) {
    case Format::rgba: draw(raster::StraightSink<0, 2>{addressing}); break;
    case Format::bgra: draw(raster::StraightSink<2, 0>{addressing}); break;
    case Format::rgbaHalf:
      if (raster::cpuFeatures().f16c) {
        draw(raster::HalfSink<raster::F16CHalves>{addressing});
      } else {
        draw(raster::HalfSink<raster::SoftwareHalves>{addressing});
      }
      break;
    case Format::rgbaFloat: draw(raster::FloatSink{addressing}); break;
  }
}

}  // namespace

Expected<void> renderIntoSurface(OverlaySurface& surface, ImageOrigin origin,
                                 const VelmRouteOverlayRenderPlan& plan,
                                 const VelmRouteOverlayBitmap* image, SurfaceAlpha alpha) {
  return drawIntoSurface(surface, origin, plan, alpha, [&](const SurfaceTarget& target) {
    renderFast(target, plan, image, nullptr);
    return raster::drawnBox(plan, target.width, target.height, image);
  });
}

Expected<void> renderIntoSurface(OverlaySurface& surface, ImageOrigin origin,
                                 const VelmRouteOverlayRenderPlan& plan, const SharedBitmap& image,
                                 SurfaceAlpha alpha) {
  return drawIntoSurface(surface, origin, plan, alpha, [&](const SurfaceTarget& target) {
    renderFast(target, plan, image.get(), &image);
    return raster::drawnBox(plan, target.width, target.height, image.get());
  });
}

// The yardstick runs the final pass over the whole frame.
Expected<void> renderIntoSurfaceReference(OverlaySurface& surface, ImageOrigin origin,
                                          const VelmRouteOverlayRenderPlan& plan,
                                          const VelmRouteOverlayBitmap* image, SurfaceAlpha alpha) {
  return drawIntoSurface(surface, origin, plan, alpha, [&](const SurfaceTarget& target) {
    SurfacePixelWriter writer(target);
    VelmRouteOverlayRenderer::renderReference(plan, target.width, target.height, image, writer);
    return raster::PixelBox{0, 0, target.width - 1, target.height - 1};
  });
}

}  // namespace velm
