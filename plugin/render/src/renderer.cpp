#include "fast_render_p.h"
#include "velm/render/renderer.h"

namespace velm {

namespace {

// Hands every pixel to a PixelWriter: the fast geometry for any writer.
struct WriterSink {
  using Row = int;
  PixelWriter& writer;
  Row row(int y) const { return y; }
  void blend(Row y, int x, VelmRouteOverlayColor color) const { writer.write(x, y, color); }
  void storeCleared(Row y, int x, VelmRouteOverlayColor color) const { writer.write(x, y, color); }
  void finishCleared() const {}
};

}  // namespace

void VelmRouteOverlayRenderer::render(const VelmRouteOverlayRenderPlan& plan, int width,
                                      int height, const VelmRouteOverlayBitmap* image,
                                      PixelWriter& writer) {
  WriterSink sink{writer};
  raster::render(plan, width, height, image, sink);
}

}  // namespace velm
