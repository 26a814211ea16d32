/*
 * Checks how drawn colours become bytes in a host surface of four pixel formats, and how a whole
 * frame is run on such a surface. A buffer helper owns the memory and hands out two views of it, a
 * target for single pixel writes and a surface for whole frames. The 8-bit formats hold straight
 * alpha while drawing and are multiplied by alpha in one final pass, whereas the float format is
 * premultiplied as it is written. The frame tests also cover the ways out: a refused format or
 * unusable size must leave memory as it was, and an exception must leave the surface unlocked.
 */
#include "velm/render/surface.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace velm {
namespace {

using Format = VelmRouteOverlayPixelFormat;

// Alpha 230 is neither clear nor opaque, so a missing or repeated multiplication by alpha changes
// the result.
constexpr VelmRouteOverlayColor kRoute{33, 151, 243, 230};

// Owns zeroed pixel memory with optional padding at the row ends. The views from target() and
// surface() point into bytes, so they must not outlive the buffer or a reallocation of its vector.
// Copying a Buffer copies the pixels too, which gives an independent snapshot.
struct Buffer {
  Buffer(int w, int h, Format f, std::size_t extraBytesPerRow = 0)
      : width(w), height(h), format(f),
        bytesPerRow(static_cast<std::size_t>(w) * bytesPerPixel(f) + extraBytesPerRow),
        bytes(bytesPerRow * static_cast<std::size_t>(h), 0) {}

  SurfaceTarget target(bool flips = false) {
    return {width, height, flips, bytesPerRow, format, bytes.data()};
  }
  MemorySurface surface() {
    return MemorySurface(bytes.data(), width, height, bytesPerRow, surfaceCode(format));
  }
  // Takes the row as it lies in memory, whether or not the target flips; with flipping, drawing
  // row 0 is found at height - 1.
  std::uint8_t* pixel(int x, int memoryRow) {
    return bytes.data() + static_cast<std::size_t>(memoryRow) * bytesPerRow +
           static_cast<std::size_t>(x) * bytesPerPixel(format);
  }
  std::vector<float> floats(int x, int memoryRow) {
    std::vector<float> v(4);
    // Copied instead of cast, because an odd row stride can leave a pixel unaligned for float.
    std::memcpy(v.data(), pixel(x, memoryRow), 16);
    return v;
  }
  std::vector<std::uint16_t> halves(int x, int memoryRow) {
    std::vector<std::uint16_t> v(4);
    std::memcpy(v.data(), pixel(x, memoryRow), 8);
    return v;
  }

  int width;
  int height;
  Format format;
  // Must stay declared before bytes: members are initialised in declaration order, and the size of
  // bytes is computed from this one.
  std::size_t bytesPerRow;
  std::vector<std::uint8_t> bytes;
};

std::vector<std::uint8_t> bytesOf(const std::uint8_t* p, int n) { return {p, p + n}; }

TEST(PixelFormatTest, CodesMapToFormatsAndOthersFail) {
  const struct {
    std::uint32_t code;
    Format format;
    int bytes;
  } table[] = {{1380401729u, Format::rgba, 4},
               {1111970369u, Format::bgra, 4},
               {1380411457u, Format::rgbaHalf, 8},
               {1380410945u, Format::rgbaFloat, 16}};
  for (const auto& row : table) {
    const auto format = pixelFormatForSurfaceCode(row.code);
    ASSERT_TRUE(format.has_value());
    EXPECT_EQ(*format, row.format);
    EXPECT_EQ(surfaceCode(row.format), row.code);
    EXPECT_EQ(bytesPerPixel(row.format), row.bytes);
  }
  const auto refused = pixelFormatForSurfaceCode(875704438u);  // '420v'
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Unsupported host pixel format: 875704438");
  EXPECT_EQ(refused.error().domain, "VelmWalkRouteOverlay");
  EXPECT_EQ(refused.error().code, 1);
  // The largest 32-bit code must appear as an unsigned number; signed formatting would print -1.
  EXPECT_EQ(pixelFormatForSurfaceCode(0xFFFFFFFFu).error().message,
            "Unsupported host pixel format: 4294967295");
}

TEST(WriteSurfacePixelTest, EightBitChannelOrder) {
  Buffer rgba(2, 2, Format::rgba);
  Buffer bgra(2, 2, Format::bgra);
  writeSurfacePixel(rgba.target(), 1, 0, {33, 151, 243, 255});
  writeSurfacePixel(bgra.target(), 1, 0, {33, 151, 243, 255});
  EXPECT_EQ(bytesOf(rgba.pixel(1, 0), 4), (std::vector<std::uint8_t>{33, 151, 243, 255}));
  // The colour is passed in the same order for both formats; red and blue trade places in memory
  // while alpha stays in byte 3. That lets one premultiply pass serve both.
  EXPECT_EQ(bytesOf(bgra.pixel(1, 0), 4), (std::vector<std::uint8_t>{243, 151, 33, 255}));
}

TEST(WriteSurfacePixelTest, TranslucentRouteColourThenFinalPass) {
  Buffer b(1, 1, Format::rgba);
  writeSurfacePixel(b.target(), 0, 0, kRoute);
  EXPECT_EQ(bytesOf(b.pixel(0, 0), 4), (std::vector<std::uint8_t>{33, 151, 243, 230}));
  // The final pass runs on a copy so that b keeps its straight colour for the second write. Red
  // becomes 33 × 230 / 255 = 29.8, rounded to 30.
  Buffer once = b;
  premultiplySurface(once.bytes.data(), 1, 1, once.bytesPerRow);
  EXPECT_EQ(bytesOf(once.pixel(0, 0), 4), (std::vector<std::uint8_t>{30, 136, 219, 230}));
  // The same colour blends over itself: alpha becomes 230 + 230 × 25 / 255 = 252.55, stored as
  // 253.
  writeSurfacePixel(b.target(), 0, 0, kRoute);
  EXPECT_EQ(b.pixel(0, 0)[3], 253);
}

TEST(WriteSurfacePixelTest, StraightAlphaBlendOverColour) {
  // Half-transparent black over opaque white: straight alpha gives grey 128
  // (127.5 rounded away from zero) at full alpha.
  Buffer b(1, 1, Format::bgra);
  writeSurfacePixel(b.target(), 0, 0, {255, 255, 255, 255});
  // Black adds nothing and white keeps 1 - 128/255 of its 255, which is exactly 127. Alpha is 128
  // + 127 = 255.
  writeSurfacePixel(b.target(), 0, 0, {0, 0, 0, 128});
  EXPECT_EQ(bytesOf(b.pixel(0, 0), 4), (std::vector<std::uint8_t>{127, 127, 127, 255}));
  // A transparent write over a transparent pixel changes nothing.
  Buffer empty(1, 1, Format::rgba);
  // With both alphas 0 the blended alpha is 0 as well, and a straight colour cannot be recovered
  // by dividing by it. The leftover colour bytes must therefore stay and not turn into zeros or
  // the new colour.
  empty.bytes = {9, 8, 7, 0};
  writeSurfacePixel(empty.target(), 0, 0, {1, 2, 3, 0});
  EXPECT_EQ(empty.bytes, (std::vector<std::uint8_t>{9, 8, 7, 0}));
}

TEST(WriteSurfacePixelTest, HalfFloatOpaqueWhiteAndTransparentWrite) {
  Buffer b(1, 1, Format::rgbaHalf);
  writeSurfacePixel(b.target(), 0, 0, {255, 255, 255, 255});
  // 0x3C00 is 1.0 in half precision.
  EXPECT_EQ(b.halves(0, 0), (std::vector<std::uint16_t>{0x3C00, 0x3C00, 0x3C00, 0x3C00}));
  const auto before = b.bytes;
  writeSurfacePixel(b.target(), 0, 0, {10, 20, 30, 0});
  EXPECT_EQ(b.bytes, before);
}

TEST(WriteSurfacePixelTest, FloatPremultipliedAndNotClamped) {
  Buffer b(1, 1, Format::rgbaFloat);
  // Unlike the 8-bit formats, colour is multiplied by alpha at the write itself. The comparison
  // below is exact to the last bit, so even reordering the multiplications can break it.
  writeSurfacePixel(b.target(), 0, 0, kRoute);
  // 33/255 × 230/255 ≈ 0.116724, 151/255 × 230/255 ≈ 0.534102,
  // 243/255 × 230/255 ≈ 0.859516 and 230/255 ≈ 0.901961, each the single
  // precision result of the products.
  EXPECT_EQ(b.floats(0, 0), (std::vector<float>{0x1.de1a58p-4f, 0x1.1175dcp-1f, 0x1.b8126ep-1f, 0x1.cdcdcep-1f}));
  // Values above 1 can already be in a float surface; blending has to carry them on, alpha
  // included: 4 × 127/255 + 128/255 is about 2.49.
  const float big[4] = {3.0f, 2.0f, 1.5f, 4.0f};
  std::memcpy(b.pixel(0, 0), big, 16);
  writeSurfacePixel(b.target(), 0, 0, {255, 255, 255, 128});
  // 3 × (1 − 128/255) + 128/255 ≈ 1.996078: above 1, kept as it is.
  EXPECT_EQ(b.floats(0, 0)[0], 0x1.fefefcp+0f);
  EXPECT_GT(b.floats(0, 0)[3], 1.0f);
}

TEST(WriteSurfacePixelTest, BottomLeftOriginFlipsRowsAndOutsidePixelsAreIgnored) {
  for (const Format format : {Format::rgba, Format::bgra, Format::rgbaHalf, Format::rgbaFloat}) {
    SCOPED_TRACE(static_cast<int>(format));
    Buffer b(3, 4, format);
    // Drawing row 0 goes to memory row 4 - 1 - 0 = 3, which is why the unflipped reference writes
    // to row 3.
    writeSurfacePixel(b.target(true), 1, 0, {255, 255, 255, 255});
    std::vector<std::uint8_t> expected(b.bytes.size(), 0);
    Buffer reference(3, 4, format);
    writeSurfacePixel(reference.target(false), 1, 3, {255, 255, 255, 255});
    EXPECT_EQ(b.bytes, reference.bytes);  // top row of the drawing in the last memory row
    const auto before = b.bytes;
    // The rows have no padding, so without a check on x the point (3, 0) would land on the first
    // pixel of the next row.
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{-1, 5}, {3, 0}, {0, 4}, {0, -1}}) {
      writeSurfacePixel(b.target(), x, y, {255, 0, 0, 255});
    }
    EXPECT_EQ(b.bytes, before);
  }
}

TEST(HalfFloatTest, EveryPatternDecodesAndRoundTrips) {
  for (std::uint32_t h = 0; h < 65536; ++h) {
    const std::uint32_t e = (h >> 10) & 0x1F;
    const std::uint32_t f = h & 0x3FF;
    // The value of the pattern, sign ignored, inf/NaN exponents read as
    // plain powers of two.
    const double expected = e == 0 ? std::ldexp(static_cast<double>(f), -24)
                                   : std::ldexp(1.0 + f / 1024.0, static_cast<int>(e) - 15);
    const float decoded = decodeHalf(static_cast<std::uint16_t>(h));
    ASSERT_EQ(static_cast<double>(decoded), expected) << h;
    const std::uint16_t magnitude = static_cast<std::uint16_t>(h & 0x7FFF);
    if (magnitude <= 0x3C00) {
      ASSERT_EQ(encodeHalf(decoded), magnitude) << h;
    } else {
      // The test limits the value to 1 before encoding, so it says nothing about what encodeHalf
      // does with larger input.
      ASSERT_EQ(encodeHalf(std::min(decoded, 1.0f)), 0x3C00) << h;
    }
  }
}

TEST(HalfFloatTest, EncodingRoundsToNearestTiesToEven) {
  // Ends one short of 0x3C00, so the upper neighbour is at most 1.0 and all probes stay in the
  // range from 0 to 1.
  for (std::uint16_t h = 0; h < 0x3C00; ++h) {
    const double low = decodeHalf(h);
    const double high = decodeHalf(static_cast<std::uint16_t>(h + 1));
    const float middle = static_cast<float>((low + high) / 2);  // exact in float
    ASSERT_EQ(static_cast<double>(middle), (low + high) / 2);
    // The middle between patterns 1 and 2 goes to 2, and so does the middle between 2 and 3. A
    // single float step to either side must already choose the nearer pattern.
    const std::uint16_t even = (h % 2 == 0) ? h : static_cast<std::uint16_t>(h + 1);
    ASSERT_EQ(encodeHalf(middle), even) << h;
    ASSERT_EQ(encodeHalf(std::nextafter(middle, 0.0f)), h) << h;
    ASSERT_EQ(encodeHalf(std::nextafter(middle, 2.0f)), h + 1) << h;
  }
}

// A plan with one dot in the middle, so that a surface left untouched cannot be explained by there
// being nothing to draw.
VelmRouteOverlayRenderPlan dotPlan() {
  VelmRouteOverlayRenderPlan plan;
  plan.routePoints = {{0.5, 0.5}};
  plan.visibleRoutePoints = {{0.5, 0.5}};
  plan.currentPosition = VelmRouteOverlayRenderPlan::Point{0.5, 0.5};
  return plan;
}

TEST(RenderIntoSurfaceTest, RefusedFormatLeavesSurfaceAsGiven) {
  // The fill would reveal even the clearing of the surface, so the format has to be refused before
  // that happens.
  std::vector<std::uint8_t> bytes(4 * 4 * 4, 0xAB);
  MemorySurface surface(bytes.data(), 4, 4, 16, 875704438u);
  const auto result = renderIntoSurface(surface, ImageOrigin::topLeft, dotPlan(), nullptr);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "Unsupported host pixel format: 875704438");
  EXPECT_EQ(result.error().domain, "VelmWalkRouteOverlay");
  EXPECT_EQ(result.error().code, 1);
  EXPECT_EQ(bytes, std::vector<std::uint8_t>(bytes.size(), 0xAB));
}

TEST(RenderIntoSurfaceTest, UnusableGeometryLeavesSurfaceUntouched) {
  // Four BGRA pixels need 16 bytes, so a stride of 15 is too short. Unlike a refused format, these
  // cases report success and simply do nothing.
  const struct {
    int width;
    int height;
    std::size_t bytesPerRow;
  } table[] = {{4, 4, 15}, {0, 4, 16}, {4, 0, 16}, {-1, 4, 16}};
  for (const auto& row : table) {
    std::vector<std::uint8_t> bytes(64, 0xCD);
    MemorySurface surface(bytes.data(), row.width, row.height, row.bytesPerRow, kSurfaceCodeBGRA);
    EXPECT_TRUE(renderIntoSurface(surface, ImageOrigin::topLeft, dotPlan(), nullptr).has_value());
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(64, 0xCD));
  }
}

// A host surface that counts lock and unlock and fails once it is locked,
// as a frame does whose scratch memory cannot grow.
class FailingSurface final : public OverlaySurface {
 public:
  int width() const override { return 64; }
  int height() const override { return 32; }
  // 64 pixels of 4 bytes fill this stride exactly. Size and format are usable too, so the frame
  // gets past the early checks and as far as locking.
  std::size_t bytesPerRow() const override { return 256; }
  std::uint32_t pixelFormatCode() const override { return kSurfaceCodeRGBA; }
  void lock() override { ++locks; }
  void unlock() override { ++unlocks; }
  std::uint8_t* baseAddress() override { throw std::bad_alloc(); }
  int locks = 0;
  int unlocks = 0;
};

TEST(RenderIntoSurfaceTest, UnlocksTheSurfaceWhenTheFrameThrows) {
  for (const bool reference : {false, true}) {
    FailingSurface surface;
    const VelmRouteOverlayRenderPlan plan = dotPlan();
    // Both paths must release the lock during unwinding and let the exception reach the caller.
    // The count of 1 also rules out a second unlock.
    EXPECT_THROW((void)(reference ? renderIntoSurfaceReference(surface, ImageOrigin::topLeft, plan, nullptr)
                                  : renderIntoSurface(surface, ImageOrigin::topLeft, plan, nullptr)),
                 std::bad_alloc);
    EXPECT_EQ(surface.locks, 1);
    EXPECT_EQ(surface.unlocks, 1);
  }
}

TEST(RenderIntoSurfaceTest, ClearsWithoutDrawingAnEmptyPlanAndKeepsRowPadding) {
  // Five float pixels take 80 bytes and the extra 7 make a stride of 87. The non-zero fill makes a
  // byte missed by the clearing visible.
  Buffer b(5, 3, Format::rgbaFloat, 7);
  std::fill(b.bytes.begin(), b.bytes.end(), 0x11);
  auto surface = b.surface();
  ASSERT_TRUE(renderIntoSurface(surface, ImageOrigin::topLeft, VelmRouteOverlayRenderPlan::emptyPlan(),
                                nullptr)
                  .has_value());
  EXPECT_EQ(b.bytes, std::vector<std::uint8_t>(b.bytes.size(), 0));  // padding cleared too
}

// Every colour byte with every alpha, in rows whose width leaves pixels
// after the last whole block of four and whose padding must stay as it is.
TEST(PremultiplySurfaceTest, EveryByteWithEveryAlpha) {
  const int width = 7;
  // 65536 / 7 rounds down to 9362 rows, which hold 65534 pixels; the added row takes in the
  // remaining two.
  const int height = 65536 / width + 1;
  const std::size_t bytesPerRow = width * 4 + 3;
  std::vector<std::uint8_t> bytes(bytesPerRow * height, 0xA5);
  for (int i = 0; i < width * height; ++i) {
    std::uint8_t* p = bytes.data() + static_cast<std::size_t>(i / width) * bytesPerRow + (i % width) * 4;
    const int c = i % 256;
    const int a = (i / 256) % 256;
    // Now and then a block that is all clear or all opaque.
    const bool plain = i / 4096 == 3;
    p[0] = plain ? 0 : static_cast<std::uint8_t>(c);
    p[1] = plain ? 0 : static_cast<std::uint8_t>(c ^ 0x5A);
    p[2] = plain ? 0 : static_cast<std::uint8_t>(255 - c);
    p[3] = plain ? 0 : static_cast<std::uint8_t>(i / 4096 == 4 ? 255 : a);
  }
  // Taken before the pass, so the row padding is part of the comparison.
  std::vector<std::uint8_t> expected = bytes;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = expected.data() + static_cast<std::size_t>(y) * bytesPerRow + x * 4;
      // Adding 127 before the division rounds to the nearest integer: 33 at alpha 230 gives 7717 /
      // 255, which is 30. Alpha 255 returns the colour unchanged and alpha 0 gives 0, so a
      // shortcut for uniform blocks has to give the same bytes.
      for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>((p[k] * p[3] + 127) / 255);
    }
  }
  premultiplySurface(bytes.data(), width, height, bytesPerRow);
  ASSERT_EQ(bytes, expected);
}

TEST(RenderIntoSurfaceTest, StraightAlphaSkipsOnlyTheFinalPass) {
  for (const Format format : {Format::rgba, Format::bgra}) {
    Buffer premultiplied(40, 30, format);
    Buffer straight(40, 30, format);
    auto a = premultiplied.surface();
    auto b = straight.surface();
    VelmRouteOverlayRenderPlan plan = dotPlan();
    plan.style.currentPositionColor = kRoute;
    // The radius is 0.2 × 30 = 6 pixels, enough for fully covered pixels in the middle and a soft
    // edge with lower alphas.
    plan.style.currentDotRadiusFraction = 0.2;
    ASSERT_TRUE(renderIntoSurface(a, ImageOrigin::topLeft, plan, nullptr).has_value());
    ASSERT_TRUE(renderIntoSurface(b, ImageOrigin::topLeft, plan, nullptr, SurfaceAlpha::straight).has_value());
    EXPECT_NE(premultiplied.bytes, straight.bytes);
    // Running the pass by hand on the straight result must give the other surface byte for byte,
    // which shows that the two modes draw alike.
    premultiplySurface(straight.bytes.data(), 40, 30, straight.bytesPerRow);
    EXPECT_EQ(premultiplied.bytes, straight.bytes);
    // The dot's centre pixel holds the straight colour before the pass.
    const int red = format == Format::rgba ? 0 : 2;
    // A fresh surface is needed because straight has just been premultiplied.
    Buffer again(40, 30, format);
    auto c = again.surface();
    ASSERT_TRUE(renderIntoSurface(c, ImageOrigin::topLeft, plan, nullptr, SurfaceAlpha::straight).has_value());
    // This pixel's centre is 0.71 from the dot's centre, well inside the radius, so it holds the
    // route colour at full coverage.
    EXPECT_EQ(again.pixel(20, 15)[red], 33);
    EXPECT_EQ(again.pixel(20, 15)[3], 230);
  }
}

}  // namespace
}  // namespace velm
