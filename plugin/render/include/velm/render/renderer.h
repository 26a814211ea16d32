#pragma once
// The overlay's software rasteriser: draws a render plan pixel by pixel
// through a PixelWriter that composites into the host's buffer.
//
// Geometry is in a top-down frame of W × H pixels; pixel (x, y) has its centre
// at (x + 0.5, y + 0.5). What is drawn, in this order: the map image in a
// rounded panel (when one is given), the walked route as a thick anti-aliased
// polyline (capsules with a one-pixel coverage ramp), the start and end
// markers, the current-position dot. Everything drawn after the map is
// clipped to the map panel.
//
// Shapes whose coordinates are not finite, or whose bounding box leaves the
// 32-bit integer range, are skipped; bounding boxes are limited to the frame
// before any pixel is visited (the writer ignores pixels outside it anyway).
//
// Thread safety: every function here is pure apart from its writer; any
// number of renders may run at once on different writers.

#include "velm/input/bitmap.h"
#include "velm/render/plan.h"

namespace velm {

// Composites one colour over a pixel (source-over). Calls for pixels outside
// the frame must be ignored; calls for the same pixel are not merged.
class PixelWriter {
 public:
  virtual ~PixelWriter() = default;
  virtual void write(int x, int y, VelmRouteOverlayColor color) = 0;
};

// The map panel in frame pixels.
struct Panel {
  double originX = 0;
  double originY = 0;
  double width = 0;
  double height = 0;
  double radius = 0;

  bool operator==(const Panel&) const = default;
};

// Sizes of one frame, derived from the plan's style and the shorter side m.
struct FrameMetrics {
  double lineWidth = 0;           // lineWidthFraction × m, at least 1
  double currentDotRadius = 0;    // at least 1
  double markerRadius = 0;        // at least 1
  double padding = 0;             // paddingFraction × m

  static FrameMetrics of(const VelmRouteOverlayStyle& style, int width, int height);
};

class VelmRouteOverlayRenderer {
 public:
  using Point = VelmRouteOverlayRenderPlan::Point;

  // Draws `plan` into a width × height frame through `writer`. `image` is the
  // map belonging to the plan (null: none). Callers draw only plans whose
  // routePoints is not empty.
  static void render(const VelmRouteOverlayRenderPlan& plan, int width, int height,
                     const VelmRouteOverlayBitmap* image, PixelWriter& writer);

  // The same, following the drawing steps literally, pixel by pixel through
  // the functions below: the reference the fast path is tested against.
  static void renderReference(const VelmRouteOverlayRenderPlan& plan, int width, int height,
                              const VelmRouteOverlayBitmap* image, PixelWriter& writer);

  // The panel for an image of aspect ratio `aspect` (width / height): the
  // style's box, shrunk along one side to keep the aspect, and moved inward
  // just enough to lie inside the frame where it would leave it.
  static Panel mapPanel(int width, int height, const VelmRouteOverlayMapStyle& style,
                        double aspect);

  // Whether (lx, ly), relative to the panel's top-left corner, lies inside
  // the rounded rectangle; inclusive on every edge.
  static bool panelContains(const Panel& panel, double lx, double ly);

  // Alpha-weighted bilinear sample at (u, v) in image pixels (centres at
  // half-integers); `opacity` scales the alpha only. Transparent for an empty
  // image or a position that is not finite.
  static VelmRouteOverlayColor sampleBitmap(const VelmRouteOverlayBitmap& image, double u,
                                            double v, double opacity);

  // A capsule of half-width `halfWidth` from p0 to p1, and a disc. Pixels are
  // visited only inside the frame width × height.
  static void drawSegment(Point p0, Point p1, double halfWidth, VelmRouteOverlayColor color,
                          int width, int height, PixelWriter& writer);
  static void drawDisc(Point center, double radius, VelmRouteOverlayColor color, int width,
                       int height, PixelWriter& writer);
};

}  // namespace velm
