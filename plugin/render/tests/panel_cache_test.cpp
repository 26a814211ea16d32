// The map-panel cache: frames drawn from a cached panel must be the bytes of
// the reference, whatever changes between frames, and an image that is
// released or replaced must never be served again.

#include "panel_cache_p.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "velm/render/surface.h"

namespace velm {
namespace {

using Format = VelmRouteOverlayPixelFormat;

SharedBitmap mapImage(unsigned seed, int width = 48, int height = 27) {
  auto image = std::make_shared<VelmRouteOverlayBitmap>();
  image->width = width;
  image->height = height;
  std::mt19937 random(seed);
  for (int k = 0; k < width * height; ++k) {
    // Flat patches with some noise and some translucent pixels.
    const bool noise = random() % 7 == 0;
    const std::uint8_t a = random() % 9 == 0 ? static_cast<std::uint8_t>(random()) : 255;
    const std::uint8_t grey = noise ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>(200 + (k / 5) % 3);
    image->rgbaPixels.insert(image->rgbaPixels.end(), {grey, static_cast<std::uint8_t>(grey ^ seed), 180, a});
  }
  return image;
}

VelmRouteOverlayRenderPlan routePlan(double walked) {
  VelmRouteOverlayRenderPlan plan;
  for (int i = 0; i <= 40; ++i) plan.routePoints.push_back({0.1 + i * 0.02, 0.2 + (i % 7) * 0.08});
  const auto visible = static_cast<std::ptrdiff_t>(walked * 40) + 1;
  plan.visibleRoutePoints.assign(plan.routePoints.begin(), plan.routePoints.begin() + visible);
  plan.currentPosition = plan.visibleRoutePoints.back();
  plan.startPosition = plan.routePoints.front();
  plan.endPosition = plan.routePoints.back();
  return plan;
}

struct Frame {
  Format format;
  ImageOrigin origin;
  SurfaceAlpha alpha;
  int width = 160;
  int height = 90;
  std::size_t bytesPerRow() const { return static_cast<std::size_t>(width) * bytesPerPixel(format) + 4; }
};

std::vector<std::uint8_t> draw(const Frame& frame, const VelmRouteOverlayRenderPlan& plan,
                               const SharedBitmap& image, bool reference) {
  std::vector<std::uint8_t> bytes(frame.bytesPerRow() * static_cast<std::size_t>(frame.height), 0x77);
  MemorySurface surface(bytes.data(), frame.width, frame.height, frame.bytesPerRow(), surfaceCode(frame.format));
  const auto result = reference
                          ? renderIntoSurfaceReference(surface, frame.origin, plan, image.get(), frame.alpha)
                          : renderIntoSurface(surface, frame.origin, plan, image, frame.alpha);
  EXPECT_TRUE(result.has_value());
  return bytes;
}

// The frame sizes of the tests below: a panel within one band of rows of
// the fast path, and one of several bands whose boundaries cut through
// segments and markers.
constexpr struct {
  int width;
  int height;
} kFrameSizes[] = {{160, 90}, {480, 270}};

// Consecutive frames of a clip, with the route advancing and, now and then,
// the panel's look changing: every frame equals the reference, in every
// format, origin and alpha mode.
TEST(PanelCacheTest, CachedFramesAreTheReferenceBytes) {
  const SharedBitmap image = mapImage(1);
  for (const auto size : kFrameSizes) {
    for (const Format format : {Format::rgba, Format::bgra, Format::rgbaHalf, Format::rgbaFloat}) {
      for (const ImageOrigin origin : {ImageOrigin::topLeft, ImageOrigin::bottomLeft}) {
        for (const SurfaceAlpha alpha : {SurfaceAlpha::premultiplied, SurfaceAlpha::straight}) {
          const Frame frame{format, origin, alpha, size.width, size.height};
          for (int step = 0; step < 8; ++step) {
            VelmRouteOverlayRenderPlan plan = routePlan(step / 8.0);
            if (step >= 3) plan.mapStyle.opacity = 0.5;                // another panel
            if (step >= 5) plan.mapStyle.cornerRadiusFraction = 0.16;  // and another
            if (step == 7) plan.mapStyle.centerX = 0.25;
            ASSERT_EQ(draw(frame, plan, image, false), draw(frame, plan, image, true))
                << static_cast<int>(format) << " step " << step << " height " << size.height;
          }
        }
      }
    }
  }
}

// Frames of one panel whose routes share their start and differ after it:
// a clip walking on (its last point moving between recorded ones), a jump
// back and far ahead, another colour, another line width, a point moved in
// the middle, a route of one segment. Every frame equals the reference.
TEST(PanelCacheTest, RouteStartsAreReusedOnlyWhereTheyAreTheSame) {
  const SharedBitmap image = mapImage(6);
  const struct {
    int recorded;     // recorded points walked
    double fraction;  // of the way on to the next one
    bool otherColour;
    bool otherWidth;
    bool movedPoint;
  } steps[] = {{20, 0.0, false, false, false}, {20, 0.3, false, false, false},
               {20, 0.6, false, false, false}, {21, 0.1, false, false, false},
               {21, 0.5, false, false, false}, {10, 0.5, false, false, false},
               {30, 0.2, false, false, false}, {30, 0.4, true, false, false},
               {30, 0.4, true, true, false},   {30, 0.6, true, true, true},
               {30, 0.7, true, true, false},   {1, 0.5, false, false, false},
               {2, 0.5, false, false, false}};
  for (const auto size : kFrameSizes) {
    for (const Format format : {Format::rgba, Format::bgra, Format::rgbaHalf, Format::rgbaFloat}) {
      for (const ImageOrigin origin : {ImageOrigin::topLeft, ImageOrigin::bottomLeft}) {
        const Frame frame{format, origin, SurfaceAlpha::premultiplied, size.width, size.height};
        int index = 0;
        for (const auto& step : steps) {
          VelmRouteOverlayRenderPlan plan = routePlan(1);
          if (step.movedPoint) plan.routePoints[12].x += 0.01;
          const auto& points = plan.routePoints;
          plan.visibleRoutePoints.assign(points.begin(), points.begin() + step.recorded);
          const auto& from = points[static_cast<std::size_t>(step.recorded) - 1];
          const auto& to = points[static_cast<std::size_t>(step.recorded)];
          plan.visibleRoutePoints.push_back(
              {from.x + (to.x - from.x) * step.fraction, from.y + (to.y - from.y) * step.fraction});
          plan.currentPosition = plan.visibleRoutePoints.back();
          if (step.otherColour) plan.style.routeColor = {200, 40, 90, 180};
          if (step.otherWidth) plan.style.lineWidthFraction = 0.03;
          ASSERT_EQ(draw(frame, plan, image, false), draw(frame, plan, image, true))
              << static_cast<int>(format) << " step " << index << " height " << size.height;
          ++index;
        }
      }
    }
  }
}

// A released image's panel is never served to the image that replaces it,
// even at the same address; another frame size or image is another panel.
TEST(PanelCacheTest, ReplacedImagesAndOtherFramesAreDrawnAfresh) {
  const Frame frame{Format::bgra, ImageOrigin::topLeft, SurfaceAlpha::premultiplied};
  const VelmRouteOverlayRenderPlan plan = routePlan(1);
  // Owned apart from their control blocks, so that a released image's memory
  // is free again while the cache still holds the entry's weak reference:
  // the next image of the same size usually comes to lie at that address.
  const VelmRouteOverlayBitmap* previous = nullptr;
  int reused = 0;
  for (unsigned seed = 2; seed < 12; ++seed) {
    SharedBitmap image(new VelmRouteOverlayBitmap(*mapImage(seed)));
    reused += image.get() == previous ? 1 : 0;
    previous = image.get();
    ASSERT_EQ(draw(frame, plan, image, false), draw(frame, plan, image, true)) << seed;
    image.reset();
  }
#ifndef __SANITIZE_ADDRESS__  // its quarantine keeps freed memory from coming back soon
  EXPECT_GT(reused, 0) << "no address was reused; the case above proved nothing";
#endif
  const SharedBitmap image = mapImage(20);
  const SharedBitmap other = mapImage(21);
  Frame wide = frame;
  wide.width = 200;
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(draw(frame, plan, image, false), draw(frame, plan, image, true));
    ASSERT_EQ(draw(wide, plan, image, false), draw(wide, plan, image, true));
    ASSERT_EQ(draw(frame, plan, other, false), draw(frame, plan, other, true));
  }
}

TEST(PanelCacheTest, BoundedByCountAndBytesAndDropsReleasedImages) {
  raster::PanelCache cache;
  const SharedBitmap image = mapImage(3);
  const auto pixels = [](std::size_t bytes) {
    auto p = std::make_shared<raster::PanelPixels>();
    p->bytes.resize(bytes);
    return p;
  };
  raster::PanelKey key{image.get(), {}, 1, 100, 100, Format::rgba};
  for (int width = 100; width < 106; ++width) {
    key.width = width;
    cache.insert(key, image, pixels(16));
  }
  EXPECT_EQ(cache.size(), raster::PanelCache::kCapacity);
  EXPECT_NE(cache.lookup(key, image), nullptr);  // the newest stays
  key.width = 100;
  EXPECT_EQ(cache.lookup(key, image), nullptr);  // the oldest went first

  // Too large alone: not kept. Large enough to push out the others: alone.
  key.width = 300;
  cache.insert(key, image, pixels(raster::PanelCache::kMaximumBytes + 1));
  EXPECT_EQ(cache.lookup(key, image), nullptr);
  cache.insert(key, image, pixels(raster::PanelCache::kMaximumBytes - 8));
  EXPECT_EQ(cache.size(), 1u);

  SharedBitmap released = mapImage(4);
  raster::PanelKey releasedKey{released.get(), {}, 1, 100, 100, Format::rgba};
  cache.insert(releasedKey, released, pixels(16));
  const SharedBitmap copy = std::make_shared<VelmRouteOverlayBitmap>(*released);
  EXPECT_EQ(cache.lookup(releasedKey, copy), nullptr);  // equal pixels, another image
  released.reset();
  cache.insert(key, image, pixels(16));
  EXPECT_EQ(cache.size(), 1u);  // the released image's entry is gone
}

// Several frame threads drawing the same clip at once, as MLT does, share
// the process-wide cache; each frame must still be its reference.
TEST(PanelCacheTest, ConcurrentFramesShareTheCache) {
  const SharedBitmap images[2] = {mapImage(30), mapImage(31)};
  const Frame frame{Format::rgba, ImageOrigin::bottomLeft, SurfaceAlpha::straight};
  std::vector<std::vector<std::uint8_t>> expected;
  for (int k = 0; k < 4; ++k) expected.push_back(draw(frame, routePlan(k / 4.0), images[k % 2], true));
  std::vector<std::thread> threads;
  std::vector<int> mismatches(6, 0);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        const int k = (i + t) % 4;
        if (draw(frame, routePlan(k / 4.0), images[k % 2], false) != expected[static_cast<std::size_t>(k)]) {
          ++mismatches[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(6, 0));
}

}  // namespace
}  // namespace velm
