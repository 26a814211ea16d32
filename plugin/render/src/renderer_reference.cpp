// The rasteriser's steps written out one by one, pixel by pixel, through a
// PixelWriter. It is the yardstick for the fast path (renderer.cpp), which
// must produce the same writes; keep the arithmetic here in its plain order.

#include <algorithm>
#include <cmath>

#include "raster_p.h"
#include "velm/render/renderer.h"

namespace velm {

namespace {

using Point = VelmRouteOverlayRenderPlan::Point;

bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// The colour with a coverage between 0 and 1 applied to its alpha.
void writeCovered(PixelWriter& writer, int x, int y, double coverage, VelmRouteOverlayColor color) {
  // Zero, negative and NaN coverages fail both tests and write nothing. A faded alpha may still
  // round to 0, and that write is made too: 0.25 of alpha 200 gives 50, 0.001 of it gives 0.
  if (coverage >= 1) {
    writer.write(x, y, color);
  } else if (coverage > 0) {
    VelmRouteOverlayColor faded = color;
    faded.alpha = static_cast<std::uint8_t>(std::round(coverage * color.alpha));
    writer.write(x, y, faded);
  }
}

// Passes a write on only inside the map panel.
class PanelClipWriter final : public PixelWriter {
 public:
  // Copies the panel but only refers to the inner writer, which must outlive this object.
  PanelClipWriter(const Panel& panel, PixelWriter& inner) : panel_(panel), inner_(inner) {}
  void write(int x, int y, VelmRouteOverlayColor color) override {
    // Tests the pixel's centre relative to the panel's origin, as the map loop in renderReference
    // does, so route and map share the same rounded edge.
    if (VelmRouteOverlayRenderer::panelContains(panel_, x + 0.5 - panel_.originX,
                                                y + 0.5 - panel_.originY)) {
      inner_.write(x, y, color);
    }
  }

 private:
  Panel panel_;
  PixelWriter& inner_;
};

}  // namespace

// Fractions are of the shorter side. Line and radii are at least one pixel: 0.01 of a 100 × 40
// frame is 0.4 and becomes 1. A NaN passes through std::max and is stopped by the finite checks in
// drawSegment and drawDisc.
FrameMetrics FrameMetrics::of(const VelmRouteOverlayStyle& style, int width, int height) {
  const double m = static_cast<double>(std::min(width, height));
  FrameMetrics metrics;
  metrics.lineWidth = std::max(style.lineWidthFraction * m, 1.0);
  metrics.currentDotRadius = std::max(style.currentDotRadiusFraction * m, 1.0);
  metrics.markerRadius = std::max(style.markerRadiusFraction * m, 1.0);
  metrics.padding = style.paddingFraction * m;
  return metrics;
}

Panel VelmRouteOverlayRenderer::mapPanel(int width, int height,
                                         const VelmRouteOverlayMapStyle& style, double aspect) {
  double w = std::clamp(style.widthFraction, 0.0, 1.0) * width;
  double h = std::clamp(style.heightFraction, 0.0, 1.0) * height;
  // Shrinks one side so that the box takes the image's aspect. A 100 × 50 box becomes 50 × 50 for
  // aspect 1 and 100 × 25 for aspect 4.
  if (aspect > 0 && w > 0 && h > 0) {
    if (w / h > aspect) {
      w = aspect * h;
    } else {
      h = w / aspect;
    }
  }
  // A box that would leave the frame (a large panel about a corner's centre)
  // moves inward just enough to lie inside: the frame would crop the map and
  // the credit in its corner. The box is never larger than the frame.
  const auto inside = [](double origin, double size, int extent) {
    // In a frame 200 wide, a box of 50 centred at 0.9 starts at 155 and would end at 205, so it
    // starts at 150.
    if (origin + size > extent) origin = extent - size;
    return origin < 0 ? 0.0 : origin;
  };
  Panel panel;
  panel.originX = inside(width * style.centerX - w / 2, w, width);
  panel.originY = inside(height * style.centerY - h / 2, h, height);
  panel.width = w;
  panel.height = h;
  panel.radius = std::max(style.cornerRadiusFraction, 0.0) * std::min(w, h);
  return panel;
}

bool VelmRouteOverlayRenderer::panelContains(const Panel& panel, double lx, double ly) {
  // Written as a negated conjunction so that a NaN coordinate counts as outside.
  if (!(lx >= 0 && lx <= panel.width && ly >= 0 && ly <= panel.height)) return false;
  const double r = panel.radius;
  if (!(r > 0)) return true;
  // The nearest point of the rectangle inset by r: only near a corner do both axes differ from it.
  // With a 100 × 50 panel and r = 10, (2, 3) is measured from (10, 10) and 64 + 49 > 100 puts it
  // outside, while (50, 3) is inside.
  const double cx = std::max(r, std::min(lx, panel.width - r));
  const double cy = std::max(r, std::min(ly, panel.height - r));
  return (lx - cx) * (lx - cx) + (ly - cy) * (ly - cy) <= r * r;
}

// Bilinear sample at u, v in image pixels, not fractions; opacity scales only the alpha.
VelmRouteOverlayColor VelmRouteOverlayRenderer::sampleBitmap(const VelmRouteOverlayBitmap& image,
                                                             double u, double v, double opacity) {
  const int iw = image.width;
  const int ih = image.height;
  if (iw <= 0 || ih <= 0 || !std::isfinite(u) || !std::isfinite(v)) return {};
  // Pixel centres lie at halves, hence the shift; the clamp repeats the border pixels. For u =
  // 2.25 in a 4 pixel row, x is 1.75: column 1 weighs 0.25 and column 2 weighs 0.75.
  const double x = std::clamp(u - 0.5, 0.0, static_cast<double>(iw - 1));
  const double y = std::clamp(v - 0.5, 0.0, static_cast<double>(ih - 1));
  const int x0 = static_cast<int>(std::floor(x));
  const int y0 = static_cast<int>(std::floor(y));
  const double fx = x - x0;
  const double fy = y - y0;
  const int x1 = std::min(x0 + 1, iw - 1);
  const int y1 = std::min(y0 + 1, ih - 1);

  struct Tap {
    int x;
    int y;
    double weight;
  };
  const Tap taps[4] = {{x0, y0, (1 - fx) * (1 - fy)},
                       {x1, y0, fx * (1 - fy)},
                       {x0, y1, (1 - fx) * fy},
                       {x1, y1, fx * fy}};
  double redSum = 0;
  double greenSum = 0;
  double blueSum = 0;
  double alphaSum = 0;
  const std::size_t size = image.rgbaPixels.size();
  for (const Tap& tap : taps) {
    if (tap.weight <= 0) continue;
    const std::size_t index =
        (static_cast<std::size_t>(tap.y) * static_cast<std::size_t>(iw) + static_cast<std::size_t>(tap.x)) * 4;
    // A tap beyond a short pixel buffer is dropped without sharing out its weight, so the sample
    // loses alpha but keeps the colour of the other taps.
    if (index + 3 >= size) continue;
    const double a = image.rgbaPixels[index + 3];
    // Colours are weighted by alpha so that clear pixels do not darken their neighbours: opaque
    // red and clear black at half each give red 255 with alpha 128.
    redSum += image.rgbaPixels[index] * a * tap.weight;
    greenSum += image.rgbaPixels[index + 1] * a * tap.weight;
    blueSum += image.rgbaPixels[index + 2] * a * tap.weight;
    alphaSum += a * tap.weight;
  }
  if (alphaSum <= 0) return {};
  // An opacity that is not a number gives a transparent sample.
  const auto channel = [](double value) {
    if (std::isnan(value)) return std::uint8_t{0};
    return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0, 255.0));
  };
  return {channel(redSum / alphaSum), channel(greenSum / alphaSum), channel(blueSum / alphaSum),
          channel(opacity * alphaSum)};
}

// Coverage falls from 1 to 0 over one pixel about the edge: for a half width of 2 it is full up to
// distance 1.5, half at 2 and none from 2.5.
void VelmRouteOverlayRenderer::drawSegment(Point p0, Point p1, double halfWidth,
                                           VelmRouteOverlayColor color, int width, int height,
                                           PixelWriter& writer) {
  if (!finite(p0) || !finite(p1) || !std::isfinite(halfWidth)) return;
  const raster::PixelBox box =
      raster::frameBox(std::min(p0.x, p1.x) - halfWidth, std::min(p0.y, p1.y) - halfWidth,
                       std::max(p0.x, p1.x) + halfWidth, std::max(p0.y, p1.y) + halfWidth, width,
                       height);
  const double dx = p1.x - p0.x;
  const double dy = p1.y - p0.y;
  const double lengthSquared = dx * dx + dy * dy;
  for (int y = box.y0; y <= box.y1; ++y) {
    for (int x = box.x0; x <= box.x1; ++x) {
      const double qx = x + 0.5;
      const double qy = y + 0.5;
      double d;
      if (lengthSquared > 0) {
        // Projects the pixel centre onto the line; clamping t to the end points gives round caps.
        // Equal end points would divide by zero, so the other branch measures from p0 and draws a
        // disc.
        const double t =
            std::clamp(((qx - p0.x) * dx + (qy - p0.y) * dy) / lengthSquared, 0.0, 1.0);
        const double ex = qx - (p0.x + t * dx);
        const double ey = qy - (p0.y + t * dy);
        d = std::sqrt(ex * ex + ey * ey);
      } else {
        const double ex = qx - p0.x;
        const double ey = qy - p0.y;
        d = std::sqrt(ex * ex + ey * ey);
      }
      writeCovered(writer, x, y, (halfWidth + 0.5) - d, color);
    }
  }
}

void VelmRouteOverlayRenderer::drawDisc(Point center, double radius, VelmRouteOverlayColor color,
                                        int width, int height, PixelWriter& writer) {
  if (!finite(center) || !std::isfinite(radius)) return;
  const raster::PixelBox box = raster::frameBox(center.x - radius, center.y - radius,
                                                center.x + radius, center.y + radius, width, height);
  for (int y = box.y0; y <= box.y1; ++y) {
    for (int x = box.x0; x <= box.x1; ++x) {
      const double ex = x + 0.5 - center.x;
      const double ey = y + 0.5 - center.y;
      writeCovered(writer, x, y, (radius + 0.5) - std::sqrt(ex * ex + ey * ey), color);
    }
  }
}

// Later writes go over earlier ones, so the order is part of the result: map, route, start, end,
// current position.
void VelmRouteOverlayRenderer::renderReference(const VelmRouteOverlayRenderPlan& plan, int width,
                                               int height, const VelmRouteOverlayBitmap* image,
                                               PixelWriter& writer) {
  if (width <= 0 || height <= 0) return;
  const FrameMetrics metrics = FrameMetrics::of(plan.style, width, height);

  bool mapDrawn = false;
  Panel panel;
  if (image != nullptr && image->width > 0 && image->height > 0) {
    panel = mapPanel(width, height, plan.mapStyle,
                     static_cast<double>(image->width) / static_cast<double>(image->height));
    if (panel.width > 0 && panel.height > 0) {
      mapDrawn = true;
      // The bounds reach outward to whole pixels and the ends are exclusive; panelContains decides
      // at the rim. An origin of 10.6 starts at column 10, whose centre 10.5 is then refused.
      const int rowBegin = raster::clampedFloor(panel.originY, 0, height);
      const int rowEnd = raster::clampedCeil(panel.originY + panel.height, 0, height);
      const int columnBegin = raster::clampedFloor(panel.originX, 0, width);
      const int columnEnd = raster::clampedCeil(panel.originX + panel.width, 0, width);
      for (int y = rowBegin; y < rowEnd; ++y) {
        for (int x = columnBegin; x < columnEnd; ++x) {
          const double lx = x + 0.5 - panel.originX;
          const double ly = y + 0.5 - panel.originY;
          if (panelContains(panel, lx, ly)) {
            writer.write(x, y,
                         sampleBitmap(*image, lx / panel.width * image->width,
                                      ly / panel.height * image->height, plan.mapStyle.opacity));
          }
        }
      }
    }
  }

  PanelClipWriter clipped(panel, writer);
  // Without a map nothing is clipped, and the panel is not consulted.
  PixelWriter& out = mapDrawn ? static_cast<PixelWriter&>(clipped) : writer;
  double scaleX;
  double scaleY;
  double offsetX;
  double offsetY;
  if (mapDrawn) {
    scaleX = panel.width;
    scaleY = panel.height;
    offsetX = panel.originX;
    offsetY = panel.originY;
  } else {
    // Without a map, the unit square of the plan fills a centred square. A 200 × 100 frame with
    // padding 10 gives side 80 and offsets 60 and 10; padding that leaves no room gives side 0,
    // with every point at the centre.
    const double side = std::max(0.0, std::min(width - 2 * metrics.padding, height - 2 * metrics.padding));
    scaleX = side;
    scaleY = side;
    offsetX = (width - side) / 2;
    offsetY = (height - side) / 2;
  }
  const auto toFrame = [&](Point p) { return Point{p.x * scaleX + offsetX, p.y * scaleY + offsetY}; };

  const auto& visible = plan.visibleRoutePoints;
  if (visible.size() >= 2) {
    // Neighbouring segments share an end point and each writes the pixels around it, so a
    // translucent route is written twice there.
    for (std::size_t i = 0; i + 1 < visible.size(); ++i) {
      drawSegment(toFrame(visible[i]), toFrame(visible[i + 1]), metrics.lineWidth / 2,
                  plan.style.routeColor, width, height, out);
    }
  }
  if (plan.startPosition) {
    drawDisc(toFrame(*plan.startPosition), metrics.markerRadius, plan.style.markerColor, width,
             height, out);
  }
  if (plan.endPosition) {
    drawDisc(toFrame(*plan.endPosition), metrics.markerRadius, plan.style.markerColor, width,
             height, out);
  }
  if (plan.currentPosition) {
    drawDisc(toFrame(*plan.currentPosition), metrics.currentDotRadius,
             plan.style.currentPositionColor, width, height, out);
  }
}

}  // namespace velm
