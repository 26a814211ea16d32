// The fast rasteriser and surface kernels against the literal reference: the
// same seeded random plans drawn both ways must give the same bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <limits>
#include <random>
#include <vector>

#include "cpu_p.h"
#include "velm/render/renderer.h"
#include "velm/render/surface.h"

namespace velm {
namespace {

using Point = VelmRouteOverlayRenderPlan::Point;
using Format = VelmRouteOverlayPixelFormat;

// Wraps one seeded engine from which every value in a test is drawn. Each call builds its
// distribution anew, so the engine holds the only state and the same seed repeats the same cases.
// Adding, dropping or reordering a single draw changes everything drawn after it.
class Random {
 public:
  explicit Random(unsigned seed) : engine_(seed) {}
  double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(engine_); }
  int integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(engine_); }
  bool chance(double p) { return real(0, 1) < p; }
  std::uint8_t byte() { return static_cast<std::uint8_t>(integer(0, 255)); }
  // Alpha values that matter most: transparent, opaque, and in between.
  std::uint8_t alpha() {
    // Picks 0 and 1 give exactly 0 and 255, while 2 and 3 both fall through to a random byte, so
    // about a quarter of the draws are forced to each extreme.
    const int pick = integer(0, 3);
    return pick == 0 ? 0 : pick == 1 ? 255 : byte();
  }

  double coordinate() {
    // About three draws in a hundred are not finite or lie far outside the frame. The rest reach
    // 0.3 beyond 0 ... 1 on both sides.
    if (chance(0.03)) {
      const double special[] = {std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(), 1e300, -1e12, 4e7, -4e7};
      // The upper bound must follow the array: seven entries, indices 0 to 6.
      return special[integer(0, 6)];
    }
    return real(-0.3, 1.3);
  }
  // Braces evaluate from left to right, so the first coordinate is always drawn before the second
  // and a seed keeps its meaning.
  Point point() { return {coordinate(), coordinate()}; }

 private:
  std::mt19937 engine_;
};

// One drawing job. An empty `image` is handed to the renderers as a null pointer by the tests.
struct Case {
  VelmRouteOverlayRenderPlan plan;
  std::optional<VelmRouteOverlayBitmap> image;
  int width = 1;
  int height = 1;
};

Case randomCase(Random& random) {
  Case c;
  // One case in four is at most 4 by 4 pixels, where edges dominate. The others go up to 90 by 70.
  const int sizeKind = random.integer(0, 3);
  c.width = sizeKind == 0 ? random.integer(1, 4) : random.integer(1, 90);
  c.height = sizeKind == 0 ? random.integer(1, 4) : random.integer(1, 70);

  VelmRouteOverlayRenderPlan& plan = c.plan;
  const int count = random.integer(0, 30);
  for (int i = 0; i < count; ++i) plan.routePoints.push_back(random.point());
  // A route that is not empty gets one more point, so it has 0 or 2 to 31 points and never exactly
  // one. The visible part below can still be a single point, since its length is drawn from 0 to
  // the full size.
  if (!plan.routePoints.empty()) plan.routePoints.push_back(random.point());
  const int visible = random.integer(0, static_cast<int>(plan.routePoints.size()));
  plan.visibleRoutePoints.assign(plan.routePoints.begin(), plan.routePoints.begin() + visible);
  // Left unset in about a fifth of the cases. The start and end positions are set or missing
  // together.
  if (random.chance(0.8)) plan.currentPosition = random.point();
  if (random.chance(0.7)) {
    plan.startPosition = random.point();
    plan.endPosition = random.point();
  }
  if (random.chance(0.4)) {
    plan.style.routeColor = {random.byte(), random.byte(), random.byte(), random.alpha()};
    plan.style.markerColor = {random.byte(), random.byte(), random.byte(), random.alpha()};
    plan.style.currentPositionColor = {random.byte(), random.byte(), random.byte(), random.alpha()};
    plan.style.lineWidthFraction = random.real(0, 0.2);
    plan.style.markerRadiusFraction = random.real(0, 0.2);
    plan.style.currentDotRadiusFraction = random.real(0, 0.2);
    // The range deliberately runs below zero and past one half, so that unusual paddings are
    // compared too.
    plan.style.paddingFraction = random.real(-0.1, 0.7);
  }

  if (random.chance(0.6)) {
    VelmRouteOverlayBitmap image;
    // One time in twenty the lower bound is 0, which allows an image without columns. Its pixel
    // vector is then empty, so the loop below does not run and never divides by that width.
    image.width = random.integer(random.chance(0.05) ? 0 : 1, 12);
    image.height = random.integer(1, 12);
    image.rgbaPixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
    // Either every pixel its own colour, or a few colours in flat patches
    // as in a map.
    const bool flat = random.chance(0.5);
    std::uint8_t palette[3][4];
    for (auto& colour : palette) {
      for (auto& channel : colour) channel = random.byte();
      colour[3] = random.alpha();
    }
    for (std::size_t i = 0; i < image.rgbaPixels.size(); i += 4) {
      if (flat) {
        const std::size_t pixel = i / 4;
        const std::size_t x = pixel % static_cast<std::size_t>(image.width);
        const std::size_t y = pixel / static_cast<std::size_t>(image.width);
        // Patches are three pixels wide and two high, and the palette shifts by one with each
        // patch. For x = 4, y = 2 the index is (1 + 1) % 3 = 2.
        const auto& colour = palette[(x / 3 + y / 2) % 3];
        std::copy(colour, colour + 4, image.rgbaPixels.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      const std::uint8_t a = random.alpha();
      image.rgbaPixels[i] = random.byte();
      image.rgbaPixels[i + 1] = random.byte();
      image.rgbaPixels[i + 2] = random.byte();
      image.rgbaPixels[i + 3] = a;
    }
    // Cuts the buffer short of what width and height call for, possibly in the middle of a pixel.
    // A 2 by 1 image of 8 bytes keeps 0 to 7 of them. The check for an empty buffer keeps the
    // upper bound from becoming -1.
    if (random.chance(0.1) && !image.rgbaPixels.empty()) {
      image.rgbaPixels.resize(static_cast<std::size_t>(random.integer(0, static_cast<int>(image.rgbaPixels.size()) - 1)));
    }
    c.image = std::move(image);
    VelmRouteOverlayMapStyle& style = plan.mapStyle;
    style.centerX = random.real(-0.2, 1.2);
    style.centerY = random.real(-0.2, 1.2);
    style.widthFraction = random.chance(0.05) ? 0 : random.real(0.05, 1.2);
    style.heightFraction = random.real(0.05, 1.2);
    // The last entry is drawn whether or not it is chosen, so the number of draws does not depend
    // on the pick.
    const double corners[] = {0, 0.06, 0.16, 0.5, -0.1, random.real(0, 0.6)};
    style.cornerRadiusFraction = corners[random.integer(0, 5)];
    style.opacity = random.real(-0.1, 1.2);
  }
  return c;
}

struct Write {
  int x;
  int y;
  VelmRouteOverlayColor color;
  bool operator==(const Write&) const = default;
};

// Keeps the writes in call order, so comparing two recorders demands the same pixels, colours,
// order and number of writes, repeated ones included.
class RecordingWriter final : public PixelWriter {
 public:
  void write(int x, int y, VelmRouteOverlayColor color) override { writes.push_back({x, y, color}); }
  std::vector<Write> writes;
};

// Runs `check` once with each instruction set this processor offers to the
// kernels (the widest first, then each one left out), so that every kernel
// is compared with the reference, not only the one the processor would pick.
template <class Check>
void forEachInstructionSet(Check check) {
  const raster::CpuFeatures all = raster::cpuFeatures();
  // Features are only ever switched off from what was detected, so no variant asks for an
  // instruction the processor lacks. With both features there are four variants; with AVX2 alone
  // the list is on/off, off/off, on/off, off/off and two remain.
  std::vector<raster::CpuFeatures> variants = {all, {false, all.f16c}, {all.avx2, false}, {false, false}};
  for (std::size_t i = 0; i < variants.size(); ++i) {
    // Searches only the entries before this one, so the first of several equal variants runs and
    // the later ones are skipped.
    if (std::find(variants.begin(), variants.begin() + static_cast<std::ptrdiff_t>(i), variants[i]) !=
        variants.begin() + static_cast<std::ptrdiff_t>(i)) {
      continue;
    }
    SCOPED_TRACE(std::string("avx2 ") + (variants[i].avx2 ? "on" : "off") + ", f16c " + (variants[i].f16c ? "on" : "off"));
    // The pointer leads into `variants`, which must not be resized until the override is lifted.
    raster::overrideCpuFeaturesForTesting(&variants[i]);
    check();
    // A failed ASSERT inside `check` returns only from that lambda, so this reset is still reached
    // and later tests see the real features again.
    raster::overrideCpuFeaturesForTesting(nullptr);
  }
}

TEST(FastPathEquivalenceTest, SameWritesAsTheReference) {
  forEachInstructionSet([&] {
    // Seeded inside the lambda, so each instruction set gets the same 400 cases and a reported
    // case number means the same drawing in all of them.
    Random random(20240501);
    for (int i = 0; i < 400; ++i) {
      const Case c = randomCase(random);
      const VelmRouteOverlayBitmap* image = c.image ? &*c.image : nullptr;
      RecordingWriter fast;
      RecordingWriter reference;
      VelmRouteOverlayRenderer::render(c.plan, c.width, c.height, image, fast);
      VelmRouteOverlayRenderer::renderReference(c.plan, c.width, c.height, image, reference);
      ASSERT_EQ(fast.writes, reference.writes) << "case " << i;
    }
  });
}

TEST(FastPathEquivalenceTest, ByteIdenticalSurfaces) {
  forEachInstructionSet([&] {
    Random random(77);
    const Format formats[] = {Format::rgba, Format::bgra, Format::rgbaHalf, Format::rgbaFloat};
    for (int i = 0; i < 600; ++i) {
      const Case c = randomCase(random);
      const VelmRouteOverlayBitmap* image = c.image ? &*c.image : nullptr;
      // The formats take turns, so each gets 150 of the 600 cases.
      const Format format = formats[i % 4];
      const ImageOrigin origin = random.chance(0.5) ? ImageOrigin::bottomLeft : ImageOrigin::topLeft;
      const SurfaceAlpha alpha = random.chance(0.5) ? SurfaceAlpha::straight : SurfaceAlpha::premultiplied;
      // Up to 9 spare bytes end each row, so later rows can start at addresses that are not a
      // multiple of the pixel size.
      const std::size_t bytesPerRow =
          static_cast<std::size_t>(c.width) * bytesPerPixel(format) + static_cast<std::size_t>(random.integer(0, 9));
      std::vector<std::uint8_t> fastBytes(bytesPerRow * static_cast<std::size_t>(c.height));
      // Random contents, copied for the reference, make the comparison cover results that depend
      // on what was there before, and also stray changes to the spare bytes.
      for (auto& b : fastBytes) b = random.byte();
      std::vector<std::uint8_t> referenceBytes = fastBytes;
      MemorySurface fast(fastBytes.data(), c.width, c.height, bytesPerRow, surfaceCode(format));
      MemorySurface reference(referenceBytes.data(), c.width, c.height, bytesPerRow, surfaceCode(format));
      ASSERT_TRUE(renderIntoSurface(fast, origin, c.plan, image, alpha).has_value());
      ASSERT_TRUE(renderIntoSurfaceReference(reference, origin, c.plan, image, alpha).has_value());
      ASSERT_EQ(fastBytes, referenceBytes) << "case " << i << " format " << static_cast<int>(format) << " "
                                           << c.width << "x" << c.height;
    }
  });
}

// Larger frames with the default look, and a dense route whose segments are
// much shorter than the line is wide, as long recordings give.
TEST(FastPathEquivalenceTest, ByteIdenticalFullFrames) {
  forEachInstructionSet([&] {
    Random random(9);
    // Each format appears twice. In the first four rows a step can be 2.5 times the line width
    // fraction; in the last four the fraction is 25 to 30 times the largest step, for example 0.05
    // against 0.002.
    const struct {
      Format format;
      double step;
      double lineWidthFraction;
    } table[] = {{Format::bgra, 0.03, 0.012},  {Format::rgbaFloat, 0.03, 0.012},
                 {Format::rgbaHalf, 0.03, 0.012}, {Format::rgba, 0.03, 0.012},
                 {Format::bgra, 0.002, 0.05},  {Format::rgbaFloat, 0.003, 0.08},
                 {Format::rgba, 0.001, 0.03},  {Format::rgbaHalf, 0.002, 0.05}};
    for (const auto& row : table) {
      const Format format = row.format;
      VelmRouteOverlayRenderPlan plan;
      plan.style.lineWidthFraction = row.lineWidthFraction;
      Point p{0.5, 0.5};
      for (int i = 0; i < 300; ++i) {
        // A random walk from the centre, without limits, so the route may leave 0 ... 1.
        p.x += random.real(-row.step, row.step);
        p.y += random.real(-row.step, row.step);
        plan.routePoints.push_back(p);
      }
      // The last 50 points stay outside the visible part, so the current position and the end
      // position come from different points of the route.
      plan.visibleRoutePoints.assign(plan.routePoints.begin(), plan.routePoints.begin() + 250);
      plan.currentPosition = plan.visibleRoutePoints.back();
      plan.startPosition = plan.routePoints.front();
      plan.endPosition = plan.routePoints.back();
      VelmRouteOverlayBitmap image;
      image.width = 64;
      image.height = 36;
      for (int k = 0; k < 64 * 36; ++k) {
        // Flat land with streets, and some noise, as map snapshots look.
        const int x = k % 64;
        const int y = k / 64;
        // Streets are two pixels wide, at columns 0, 1, 16, 17 and so on, and at rows 0, 1, 12, 13
        // and so on. Noise falls on points such as x = 2, y = 5, where 14 + 15 = 29.
        if (x % 16 < 2 || y % 12 < 2) {
          image.rgbaPixels.insert(image.rgbaPixels.end(), {255, 255, 255, 255});
        } else if ((x * 7 + y * 3) % 29 == 0) {
          image.rgbaPixels.insert(image.rgbaPixels.end(), {random.byte(), random.byte(), random.byte(), 255});
        } else {
          image.rgbaPixels.insert(image.rgbaPixels.end(), {236, 232, 224, 255});
        }
      }
      // Runs each row with the map and without it. The casts give both list entries one type,
      // which the braced list needs.
      for (const VelmRouteOverlayBitmap* map : {static_cast<const VelmRouteOverlayBitmap*>(&image), static_cast<const VelmRouteOverlayBitmap*>(nullptr)}) {
        // Both sizes are odd, so a row never splits evenly into groups of two, four or eight
        // pixels.
        const int width = 321;
        const int height = 181;
        const std::size_t bytesPerRow = static_cast<std::size_t>(width) * bytesPerPixel(format);
        std::vector<std::uint8_t> a(bytesPerRow * height, 0x5A);
        std::vector<std::uint8_t> b = a;
        MemorySurface fast(a.data(), width, height, bytesPerRow, surfaceCode(format));
        MemorySurface reference(b.data(), width, height, bytesPerRow, surfaceCode(format));
        ASSERT_TRUE(renderIntoSurface(fast, ImageOrigin::bottomLeft, plan, map).has_value());
        ASSERT_TRUE(renderIntoSurfaceReference(reference, ImageOrigin::bottomLeft, plan, map).has_value());
        ASSERT_EQ(a, b) << static_cast<int>(format);
      }
    }
  });
}

}  // namespace
}  // namespace velm
