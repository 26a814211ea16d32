#pragma once
// Host output surfaces: the four pixel formats the overlay draws into, the
// pixel writer over a surface, and a whole frame drawn into a surface.
//
// A surface is plain memory (pointer, byte stride, size, four-character
// format code), wrapped without copying. 8-bit formats are composited in
// straight alpha with double precision and, unless the host wants straight
// alpha, premultiplied in one final pass; the float formats are composited
// premultiplied in single precision.
//
// Thread safety: each call works on its own surface only; the one thing
// shared is the map-panel cache, behind its own lock (held for one lookup or
// one insert only).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velm/input/bitmap.h"
#include "velm/package/expected.h"
#include "velm/render/plan.h"
#include "velm/render/renderer.h"

namespace velm {

enum class VelmRouteOverlayPixelFormat : int {
  rgba = 0,       // 'RGBA', 8-bit R, G, B, A
  bgra = 1,       // 'BGRA', 8-bit B, G, R, A
  rgbaHalf = 2,   // 'RGhA', little-endian half floats R, G, B, A
  rgbaFloat = 3,  // 'RGfA', little-endian single floats R, G, B, A
};

inline constexpr std::uint32_t kSurfaceCodeRGBA = 0x52474241;       // 'RGBA'
inline constexpr std::uint32_t kSurfaceCodeBGRA = 0x42475241;       // 'BGRA'
inline constexpr std::uint32_t kSurfaceCodeRGBAHalf = 0x52476841;   // 'RGhA'
inline constexpr std::uint32_t kSurfaceCodeRGBAFloat = 0x52476641;  // 'RGfA'

// The host code of a format, and its bytes per pixel (4, 4, 8, 16).
std::uint32_t surfaceCode(VelmRouteOverlayPixelFormat format);
int bytesPerPixel(VelmRouteOverlayPixelFormat format);

inline constexpr std::string_view kOverlayErrorDomain = "VelmWalkRouteOverlay";
inline constexpr int kUnsupportedPixelFormatCode = 1;

// The format for a host code, or the error "Unsupported host pixel format:
// {code}" (code in unsigned decimal; domain kOverlayErrorDomain, code 1).
Expected<VelmRouteOverlayPixelFormat> pixelFormatForSurfaceCode(std::uint32_t code);

// What a surface pixel writer captures. Pixel (x, y) of the top-down drawing
// lives at y' × bytesPerRow + x × bytesPerPixel, y' = height − 1 − y when
// flipsVertically (the host image's origin is its bottom-left corner).
struct SurfaceTarget {
  int width = 0;
  int height = 0;
  bool flipsVertically = false;
  std::size_t bytesPerRow = 0;
  VelmRouteOverlayPixelFormat format = VelmRouteOverlayPixelFormat::rgba;
  std::uint8_t* baseAddress = nullptr;
};

// Composites `color` over pixel (x, y); ignored outside the frame.
void writeSurfacePixel(const SurfaceTarget& target, int x, int y, VelmRouteOverlayColor color);

class SurfacePixelWriter final : public PixelWriter {
 public:
  explicit SurfacePixelWriter(const SurfaceTarget& target) : target_(target) {}
  void write(int x, int y, VelmRouteOverlayColor color) override {
    writeSurfacePixel(target_, x, y, color);
  }

 private:
  SurfaceTarget target_;
};

// IEEE half floats as the 'RGhA' writer stores them. Decoding ignores the
// sign bit; encoding expects a value already clamped to 0 ... 1 and rounds to
// nearest, ties to even.
float decodeHalf(std::uint16_t bits);
std::uint16_t encodeHalf(float value);

// The host's output image: memory the host owns, wrapped without copying.
// lock/unlock bracket every access (a plain memory block needs neither).
class OverlaySurface {
 public:
  virtual ~OverlaySurface() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual std::size_t bytesPerRow() const = 0;
  virtual std::uint32_t pixelFormatCode() const = 0;
  virtual void lock() {}
  virtual void unlock() {}
  // Valid between lock and unlock.
  virtual std::uint8_t* baseAddress() = 0;
};

class MemorySurface final : public OverlaySurface {
 public:
  MemorySurface(std::uint8_t* base, int width, int height, std::size_t bytesPerRow,
                std::uint32_t formatCode)
      : base_(base), width_(width), height_(height), bytesPerRow_(bytesPerRow), code_(formatCode) {}

  int width() const override { return width_; }
  int height() const override { return height_; }
  std::size_t bytesPerRow() const override { return bytesPerRow_; }
  std::uint32_t pixelFormatCode() const override { return code_; }
  std::uint8_t* baseAddress() override { return base_; }

 private:
  std::uint8_t* base_;
  int width_;
  int height_;
  std::size_t bytesPerRow_;
  std::uint32_t code_;
};

// Where the host image keeps its first memory row.
enum class ImageOrigin { bottomLeft = 0, topLeft = 1 };

// How the host wants 8-bit surfaces: premultiplied (the final pass runs), or
// straight alpha as composited (the final pass is skipped). Float surfaces
// are premultiplied either way.
enum class SurfaceAlpha { premultiplied, straight };

// Clears the surface to transparent black, draws `plan` (when it has route
// points) with `image` as its map, and premultiplies 8-bit formats. Fails
// only for an unsupported format code, before the surface is locked or
// touched. A surface with a zero side or a stride below width × bytes per
// pixel is left untouched, without an error.
Expected<void> renderIntoSurface(OverlaySurface& surface, ImageOrigin origin,
                                 const VelmRouteOverlayRenderPlan& plan,
                                 const VelmRouteOverlayBitmap* image,
                                 SurfaceAlpha alpha = SurfaceAlpha::premultiplied);

// The same with the image shared: the finished map panel is kept in a small
// process-wide cache (a few panels, bounded in bytes) and copied into the
// next frame that shows the same panel of the same image (the same object,
// still alive), instead of being sampled again. The bytes are the same.
Expected<void> renderIntoSurface(OverlaySurface& surface, ImageOrigin origin,
                                 const VelmRouteOverlayRenderPlan& plan, const SharedBitmap& image,
                                 SurfaceAlpha alpha = SurfaceAlpha::premultiplied);

// The same, drawn literally through writeSurfacePixel and the reference
// rasteriser; the fast path must give the same bytes.
Expected<void> renderIntoSurfaceReference(OverlaySurface& surface, ImageOrigin origin,
                                          const VelmRouteOverlayRenderPlan& plan,
                                          const VelmRouteOverlayBitmap* image,
                                          SurfaceAlpha alpha = SurfaceAlpha::premultiplied);

// The final pass alone: every colour byte c of an 8-bit surface becomes
// ⌊(c × a + 127) / 255⌋ with a its pixel's alpha.
void premultiplySurface(std::uint8_t* base, int width, int height, std::size_t bytesPerRow);

}  // namespace velm
