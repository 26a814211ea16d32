// The frame driver: clears a host surface, draws a plan into it through the
// sink of its format, and runs the final pass, all while the surface is
// locked.

#include <cstring>

#include "fast_render_p.h"
#include "sinks_p.h"
#include "velm/render/surface.h"

namespace velm {

namespace {

using Format = VelmRouteOverlayPixelFormat;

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
    if (!plan.routePoints.empty()) {
      SurfaceTarget target{width, height, origin == ImageOrigin::bottomLeft, bytesPerRow, format, base};
      draw(target);
    }
    if ((format == Format::rgba || format == Format::bgra) && alpha == SurfaceAlpha::premultiplied) {
      premultiplySurface(base, width, height, bytesPerRow);
    }
  }
  return {};
}

}  // namespace

Expected<void> renderIntoSurface(OverlaySurface& surface, ImageOrigin origin,
                                 const VelmRouteOverlayRenderPlan& plan,
                                 const VelmRouteOverlayBitmap* image, SurfaceAlpha alpha) {
  return drawIntoSurface(surface, origin, plan, alpha, [&](const SurfaceTarget& target) {
    const raster::RowAddressing addressing{target.baseAddress, target.bytesPerRow, target.height,
                                   target.flipsVertically};
    switch (target.format) {
      case Format::rgba: {
        raster::StraightSink<0, 2> sink{addressing};
        raster::render(plan, target.width, target.height, image, sink);
        break;
      }
      case Format::bgra: {
        raster::StraightSink<2, 0> sink{addressing};
        raster::render(plan, target.width, target.height, image, sink);
        break;
      }
      case Format::rgbaHalf: {
        raster::HalfSink sink{addressing};
        raster::render(plan, target.width, target.height, image, sink);
        break;
      }
      case Format::rgbaFloat: {
        raster::FloatSink sink{addressing};
        raster::render(plan, target.width, target.height, image, sink);
        break;
      }
    }
  });
}

Expected<void> renderIntoSurfaceReference(OverlaySurface& surface, ImageOrigin origin,
                                          const VelmRouteOverlayRenderPlan& plan,
                                          const VelmRouteOverlayBitmap* image, SurfaceAlpha alpha) {
  return drawIntoSurface(surface, origin, plan, alpha, [&](const SurfaceTarget& target) {
    SurfacePixelWriter writer(target);
    VelmRouteOverlayRenderer::renderReference(plan, target.width, target.height, image, writer);
  });
}

}  // namespace velm
