/*
 * Checks how PNG bytes become premultiplied RGBA bitmaps and how a light and a dark image are
 * paired. Small PNGs are encoded from known samples and passed to decodeMapBitmap together with
 * map metadata; the pixels are compared with values written out in full, and anything that does
 * not fit must give an empty result. Bitmaps from decodeMapBitmap then serve as the reference for
 * decodeMapBackground, which reads a package folder, and for decodeMapBackgroundFromData, which
 * works on bytes in memory.
 */
#include "velm/input/map_background.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <limits>

#include "fixtures.h"

namespace velm {
namespace {

using testing::PngImage;
using testing::TempFolder;

// Takes ints so that the tables need no casts. It serves for raw samples and palettes as well as
// for pixels. Values have to lie in 0 to 255, since a larger one would wrap silently: 256 becomes
// 0.
std::vector<std::uint8_t> rgba(std::initializer_list<int> values) {
  std::vector<std::uint8_t> bytes;
  for (int v : values) bytes.push_back(static_cast<std::uint8_t>(v));
  return bytes;
}

// The samples are laid out as PNG stores them, each row starting on a new byte. At 8 bits a grey
// image needs four bytes; at 1 bit it needs two, one for each row.
PngImage image2x2(std::uint8_t colorType, std::uint8_t bitDepth, std::vector<std::uint8_t> samples) {
  PngImage image;
  image.width = 2;
  image.height = 2;
  image.colorType = colorType;
  image.bitDepth = bitDepth;
  image.samples = std::move(samples);
  return image;
}

struct VariantCase {
  const char* name;
  PngImage image;
  std::vector<std::uint8_t> expected;  // premultiplied RGBA, rows top to bottom
};

// Expected colours follow one rule, colour * alpha / 255 rounded to the nearest integer, with 16
// bytes for each 2 × 2 image.
std::vector<VariantCase> variantCases() {
  std::vector<VariantCase> cases;
  // A grey value is copied to red, green and blue, and alpha is 255 because the image has none.
  cases.push_back({"grey 8", image2x2(0, 8, rgba({0, 128, 255, 7})),
                   rgba({0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255, 7, 7, 7, 255})});
  // The highest bit is the leftmost pixel: 0x80 starts with bits 1, 0 and gives white, black; 0x40
  // starts with 0, 1 and gives black, white. A set bit scales to 255, not to 1.
  cases.push_back({"grey 1 bit", image2x2(0, 1, rgba({0x80, 0x40})),
                   rgba({255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255})});
  // Grey 200 at alpha 128 gives 200 * 128 / 255 = 100.4, so 100; grey 50 at alpha 51 gives exactly
  // 10. At alpha 0 the colour is lost and all four bytes are 0.
  cases.push_back({"grey and alpha", image2x2(4, 8, rgba({200, 128, 100, 0, 255, 255, 50, 51})),
                   rgba({100, 100, 100, 128, 0, 0, 0, 0, 255, 255, 255, 255, 10, 10, 10, 51})});
  {
    PngImage image = image2x2(3, 8, rgba({0, 1, 2, 0}));
    image.palette = rgba({255, 0, 0, 0, 0, 255, 10, 20, 30});
    // Two alpha values for three colours: entries beyond the list are opaque, so index 2 keeps 10,
    // 20, 30 with alpha 255. Index 0 becomes 255 * 128 / 255 = 128 red.
    image.paletteAlpha = rgba({128, 255});
    cases.push_back({"palette with transparency", image,
                     rgba({128, 0, 0, 128, 0, 0, 255, 255, 10, 20, 30, 255, 128, 0, 0, 128})});
  }
  {
    PngImage image = image2x2(0, 8, rgba({128, 64, 128, 9}));
    // Both pixels of value 128 turn fully transparent, and premultiplying makes them all zero; 64
    // and 9 stay opaque.
    image.transparentGrey = 128;
    cases.push_back({"grey with transparent key", image,
                     rgba({0, 0, 0, 0, 64, 64, 64, 255, 0, 0, 0, 0, 9, 9, 9, 255})});
  }
  {
    PngImage image = image2x2(2, 8, rgba({1, 2, 3, 4, 5, 6, 1, 2, 3, 7, 8, 9}));
    // The key has one value for each channel, and the first and third pixels match all three.
    image.transparentColour = std::array<std::uint16_t, 3>{1, 2, 3};
    cases.push_back({"RGB with transparent key", image,
                     rgba({0, 0, 0, 0, 4, 5, 6, 255, 0, 0, 0, 0, 7, 8, 9, 255})});
  }
  // 16-bit samples whose two bytes are equal, so any exact scaling to 8 bits
  // gives that byte.
  cases.push_back({"RGB 16 bit",
                   image2x2(2, 16, rgba({0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0xff, 0xff, 0, 0, 0xab, 0xab,
                                         0, 0, 0, 0, 0, 0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80})),
                   rgba({0x11, 0x22, 0x33, 255, 0xff, 0, 0xab, 255, 0, 0, 0, 255, 0x80, 0x80, 0x80, 255})});
  // Half-transparent white becomes 128 * 128 / 255 = 64.3, so 64, with the colour here also being
  // 0x80. The third pixel has full red but alpha 0, so its red must vanish.
  cases.push_back({"RGBA 16 bit",
                   image2x2(6, 16, rgba({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,  //
                                         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,  //
                                         0xff, 0xff, 0, 0, 0, 0, 0, 0,                    //
                                         0x20, 0x20, 0x40, 0x40, 0x60, 0x60, 0xff, 0xff})),
                   rgba({64, 64, 64, 128, 255, 255, 255, 255, 0, 0, 0, 0, 0x20, 0x40, 0x60, 255})});
  // Alpha 128 turns 200, 100, 50 into 100, 50, 25. The last pixel has the smallest alpha above 0,
  // where 255 * 1 / 255 leaves a colour of 1.
  cases.push_back({"RGBA 8 translucent",
                   image2x2(6, 8, rgba({255, 255, 255, 0, 200, 100, 50, 128, 1, 2, 3, 255, 255, 0, 255, 1})),
                   rgba({0, 0, 0, 0, 100, 50, 25, 128, 1, 2, 3, 255, 1, 0, 1, 1})});
  {
    PngImage image = image2x2(2, 8, rgba({10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}));
    // The expected bytes equal the samples, so a stated gamma must not be applied to them.
    image.gamma = 1.0;
    cases.push_back({"with gamma: colour bytes as stored", image,
                     rgba({10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 100, 110, 120, 255})});
  }
  {
    PngImage image = image2x2(2, 8, rgba({10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}));
    // Two hundred equal bytes make no usable colour profile. The image has to decode all the same,
    // because the colours are passed on without interpreting it.
    image.iccProfile = std::vector<std::uint8_t>(200, 0x42);
    cases.push_back({"with colour profile: colour bytes as stored", image,
                     rgba({10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 100, 110, 120, 255})});
  }
  return cases;
}

TEST(DecodeMapBitmapTest, ConvertsEveryVariantToPremultipliedRGBA) {
  for (const VariantCase& c : variantCases()) {
    SCOPED_TRACE(c.name);
    const Bytes png = testing::encodePng(c.image);
    // Each image in the table is 2 × 2, so one metadata entry fits them all.
    SharedBitmap bitmap = decodeMapBitmap(png, testing::mapEntry("m.png", 2, 2));
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->width, 2);
    EXPECT_EQ(bitmap->height, 2);
    EXPECT_EQ(bitmap->rgbaPixels, c.expected);
  }
}

TEST(DecodeMapBitmapTest, InterlacedDecodesLikeSequential) {
  PngImage image;
  // Neither side is a multiple of 8, so the 8 × 8 pattern of PNG interlacing is cut off at the
  // right and bottom edges, where its passes have uneven sizes.
  image.width = 13;
  image.height = 11;
  image.colorType = 6;
  // Each channel follows its own sequence modulo 256, so swapped channels or misplaced pixels show
  // up. Alpha runs from 255 down to 113 over the 143 pixels.
  for (std::uint32_t i = 0; i < image.width * image.height; ++i) {
    image.samples.insert(image.samples.end(),
                         {static_cast<std::uint8_t>(i * 3), static_cast<std::uint8_t>(i * 7),
                          static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i)});
  }
  const MapBackground m = testing::mapEntry("m.png", 13, 11);
  SharedBitmap sequential = decodeMapBitmap(testing::encodePng(image), m);
  image.interlaced = true;
  const Bytes interlacedPng = testing::encodePng(image);
  // Byte 28 is the interlace field: 8 bytes of signature, 8 of chunk length and type, then 12 of
  // the header's data come before it. Without this check an encoder that ignored the flag would
  // have the test compare two identical files.
  ASSERT_EQ(interlacedPng[28], 1) << "not interlaced";
  SharedBitmap interlaced = decodeMapBitmap(interlacedPng, m);
  ASSERT_TRUE(sequential && interlaced);
  EXPECT_EQ(*interlaced, *sequential);
  // Rows run top to bottom: pixel (x, y) = sample y * width + x.
  const std::size_t i = 5 * 13 + 4;
  // For x = 4, y = 5 the index is 69, so alpha is 186 and blue is 69 * 186 / 255 = 50.3, rounded
  // to 50.
  const unsigned alpha = 255 - static_cast<std::uint8_t>(i);
  EXPECT_EQ(interlaced->rgbaPixels[i * 4 + 3], alpha);
  EXPECT_EQ(interlaced->rgbaPixels[i * 4 + 2], std::lround(static_cast<std::uint8_t>(i) * alpha / 255.0));
}

// A PNG header claiming `width` × `height` in front of a tiny image's data,
// with a correct checksum.
Bytes withClaimedSize(Bytes png, std::uint32_t width, std::uint32_t height) {
  // PNG stores its numbers with the highest byte first, whatever the machine's own order.
  auto put = [&png](std::size_t at, std::uint32_t v) {
    png[at] = static_cast<std::uint8_t>(v >> 24);
    png[at + 1] = static_cast<std::uint8_t>(v >> 16);
    png[at + 2] = static_cast<std::uint8_t>(v >> 8);
    png[at + 3] = static_cast<std::uint8_t>(v);
  };
  // The width starts at byte 16, after the 8-byte signature and the header chunk's length and
  // type; the height follows at byte 20.
  put(16, width);
  put(20, height);
  // The checksum covers the chunk's type and its 13 data bytes, 17 in all from byte 12, and is
  // stored right behind them at byte 29. It is computed last because it depends on both sizes; a
  // stale one would have the file refused for the wrong reason.
  put(29, static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)));
  return png;
}

TEST(DecodeMapBitmapTest, RefusesWhatIsNotAMatchingPNG) {
  const Bytes png = testing::solidPng(16, 9, 1, 2, 3);
  const MapBackground good = testing::mapEntry("m.png", 16, 9);
  // The unedited pair decodes, so the rows built from it are refused for what they change.
  ASSERT_TRUE(decodeMapBitmap(png, good));

  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    Bytes bytes;
    MapBackground metadata;
  };
  // Copies the good metadata and changes only the copy, which keeps the rows independent of one
  // another.
  auto edited = [&good](auto edit) {
    MapBackground m = good;
    edit(m);
    return m;
  };
  const std::vector<Case> cases = {
      {"JPEG named .png", testing::jpegBytes(), testing::mapEntry("m.png", 8, 8)},
      {"not an image", Bytes{'h', 'e', 'l', 'l', 'o'}, good},
      {"empty", Bytes{}, good},
      {"truncated", Bytes(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2)), good},
      {"wider than metadata", png, edited([](MapBackground& m) { m.pixelWidth = 15; })},
      {"higher than metadata", png, edited([](MapBackground& m) { m.pixelHeight = 10; })},
      {"zero width", png, edited([](MapBackground& m) { m.pixelWidth = 0; })},
      {"negative height", png, edited([](MapBackground& m) { m.pixelHeight = -9; })},
      {"zero scale", png, edited([](MapBackground& m) { m.scale = 0; })},
      {"NaN scale", png, edited([nan](MapBackground& m) { m.scale = nan; })},
      {"zero map width", png, edited([](MapBackground& m) { m.mapRectWidth = 0; })},
      {"NaN map height", png, edited([nan](MapBackground& m) { m.mapRectHeight = nan; })},
      {"negative map height", png, edited([](MapBackground& m) { m.mapRectHeight = -1; })},
      // Rectangles that project the route to infinities.
      {"map width of the smallest double", png, edited([](MapBackground& m) { m.mapRectWidth = 5e-324; })},
      {"map height of the smallest double", png, edited([](MapBackground& m) { m.mapRectHeight = 5e-324; })},
      {"infinite map origin", png,
       edited([](MapBackground& m) { m.mapRectOriginX = std::numeric_limits<double>::infinity(); })},
      {"NaN map origin", png, edited([nan](MapBackground& m) { m.mapRectOriginY = nan; })},
      {"map origin beyond every double", png, edited([](MapBackground& m) {
         // Both numbers are finite, but dividing the origin by the width gives 3.4e308, beyond the
         // largest double of about 1.8e308. Checking each field by itself would not catch that.
         m.mapRectOriginX = 1.7e308;
         m.mapRectWidth = 0.5;
       })},
      // A header promising 20000 × 20000 pixels (1.6 GB decoded) that the
      // metadata agrees with is refused before anything is allocated.
      {"enormous claimed size", withClaimedSize(png, 20000, 20000),
       edited([](MapBackground& m) { m.pixelWidth = m.pixelHeight = 20000; })},
      {"whole image just over the side limit", testing::solidPng(kMaximumMapImageSide + 1, 1, 1, 2, 3),
       testing::mapEntry("m.png", kMaximumMapImageSide + 1, 1)},
      {"whole image just over the side limit, upright", testing::solidPng(1, kMaximumMapImageSide + 1, 1, 2, 3),
       testing::mapEntry("m.png", 1, kMaximumMapImageSide + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decodeMapBitmap(c.bytes, c.metadata));
  }
  // A very small rectangle is still accepted, so the refusals above are about results that
  // overflow and not about a minimum size.
  EXPECT_TRUE(decodeMapBitmap(png, edited([](MapBackground& m) { m.mapRectWidth = 1e-6; })));
  // Exactly the limit passes and one more pixel fails, for width here and for height below; the
  // limit applies to each side separately.
  EXPECT_TRUE(decodeMapBitmap(testing::solidPng(kMaximumMapImageSide, 1, 1, 2, 3),
                              testing::mapEntry("m.png", kMaximumMapImageSide, 1)));
  EXPECT_TRUE(decodeMapBitmap(testing::solidPng(1, kMaximumMapImageSide, 1, 2, 3),
                              testing::mapEntry("m.png", 1, kMaximumMapImageSide)));
}

// A damaged checksum after the image data can leave libspng unable to answer
// questions about the file once the pixels decoded; the transparency is
// found before decoding, so the pixels still come out premultiplied.
TEST(DecodeMapBitmapTest, DamagedChecksumAfterTheImageDataKeepsPixelsPremultiplied) {
  testing::PngImage image;
  image.width = 2;
  image.height = 1;
  image.colorType = 3;
  image.samples = {0, 1};
  image.palette = {255, 0, 0, 0, 0, 255};
  image.paletteAlpha = {128, 255};
  Bytes png = testing::encodePng(image);
  // Relies on the image data chunk standing directly before the end chunk, so the last 16 bytes
  // are its 4-byte checksum and the 12-byte end chunk.
  png[png.size() - 16] ^= 0xff;  // the image data's checksum, before the 12-byte IEND chunk
  const SharedBitmap bitmap = decodeMapBitmap(png, testing::mapEntry("m.png", 2, 1));
  ASSERT_TRUE(bitmap);
  // Red 255 at alpha 128 must come out as 128; a red of 255 here would mean the palette's
  // transparency was overlooked.
  EXPECT_EQ(bitmap->rgbaPixels, (std::vector<std::uint8_t>{128, 0, 0, 128, 0, 0, 255, 255}));
}

// Chunks beyond what an image needs are refused like an oversized image:
// a package is read inside the video host, which must not inflate a colour
// profile or hold a text of any size a file claims.
TEST(DecodeMapBitmapTest, RefusesHugeTextAndProfileChunks) {
  const Bytes png = testing::solidPng(16, 9, 1, 2, 3);
  const MapBackground m = testing::mapEntry("m.png", 16, 9);
  // One byte more than 16 MiB, that is 16777217 bytes.
  std::vector<std::uint8_t> text((std::size_t{1} << 24) + 1, 'a');
  // A text chunk needs a keyword and a zero byte before its text. With both in place the chunk is
  // well formed, and only its size can be the reason to refuse it.
  text[0] = 'K';
  text[1] = 0;
  EXPECT_FALSE(decodeMapBitmap(testing::withChunk(png, "tEXt", text), m));
  // Shrinking keeps the first 1000 bytes, keyword included, so the same kind of chunk is accepted
  // once it is small.
  text.resize(1000);
  EXPECT_TRUE(decodeMapBitmap(testing::withChunk(png, "tEXt", text), m));

  testing::PngImage profiled;
  profiled.width = 16;
  profiled.height = 9;
  profiled.samples.assign(16 * 9 * 3, 7);
  // PNG stores a profile compressed, and a run of zeros shrinks to a tiny fraction. The chunk in
  // the file is therefore small, and the refusal has to go by the size it inflates to.
  profiled.iccProfile = std::vector<std::uint8_t>((std::size_t{1} << 24) + 1, 0);
  EXPECT_FALSE(decodeMapBitmap(testing::encodePng(profiled), m));
  profiled.iccProfile->resize(1000);
  EXPECT_TRUE(decodeMapBitmap(testing::encodePng(profiled), m));
}

TEST(DecodeMapBitmapTest, MapSizedImageMustMatchToThePixel) {
  const Bytes png = testing::solidPng(2560, 1440, 90, 120, 80);
  SharedBitmap bitmap = decodeMapBitmap(png, testing::mapEntry("m.png", 2560, 1440));
  ASSERT_TRUE(bitmap);
  // 2560 * 1440 * 4 is 14745600 bytes, with no padding at the end of rows.
  EXPECT_EQ(bitmap->rgbaPixels.size(), 2560u * 1440u * 4u);
  EXPECT_EQ(bitmap->rgbaPixels[0], 90);
  EXPECT_EQ(bitmap->rgbaPixels.back(), 255);
  // One row of difference is enough to refuse; the image is never scaled or cropped to fit.
  EXPECT_FALSE(decodeMapBitmap(png, testing::mapEntry("m.png", 2560, 1441)));
}

TEST(DecodeMapBackgroundTest, PairsLightAndDark) {
  TempFolder dir;
  const Bytes light = testing::patternPng(16, 9, 1);
  const Bytes dark = testing::patternPng(16, 9, 2);
  const MapBackground m = testing::mapEntry("light.png", 16, 9, "dark.png");
  const SharedBitmap lightBitmap = decodeMapBitmap(light, m);
  const SharedBitmap darkBitmap = decodeMapBitmap(dark, m);
  ASSERT_TRUE(lightBitmap && darkBitmap);
  // The two references have to differ, or the comparisons below could not tell which image was
  // used.
  ASSERT_NE(*lightBitmap, *darkBitmap);

  // Neither file.
  EXPECT_FALSE(decodeMapBackground(m, dir.path()));

  // Only Dark: it stands in for Light.
  testing::writeFile(dir.path() / "dark.png", dark);
  std::optional<DecodedMapBackground> d = decodeMapBackground(m, dir.path());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->metadata, m);
  EXPECT_TRUE(d->lightUsesDarkFallback);
  // Both members hold the dark image here, so code that draws the light one needs no special case;
  // the flag alone records the substitution.
  EXPECT_EQ(*d->bitmap, *darkBitmap);
  EXPECT_EQ(*d->darkBitmap, *darkBitmap);

  // Both.
  testing::writeFile(dir.path() / "light.png", light);
  // The same metadata gives a new result once the light file exists, so the folder is looked at
  // again on this call.
  d = decodeMapBackground(m, dir.path());
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->lightUsesDarkFallback);
  EXPECT_EQ(*d->bitmap, *lightBitmap);
  EXPECT_EQ(*d->darkBitmap, *darkBitmap);

  // Dark of another size than the metadata: absent.
  testing::writeFile(dir.path() / "dark.png", testing::patternPng(16, 10, 2));
  d = decodeMapBackground(m, dir.path());
  ASSERT_TRUE(d);
  // An unusable dark image costs only itself: the light one is still returned, and nothing is
  // substituted for the dark.
  EXPECT_FALSE(d->darkBitmap);
  EXPECT_FALSE(d->lightUsesDarkFallback);

  // No Dark name.
  MapBackground lightOnly = m;
  lightOnly.darkFilename.reset();
  d = decodeMapBackground(lightOnly, dir.path());
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->darkBitmap);
}

TEST(DecodeMapBackgroundTest, LinkLeadingOutOfThePackageIsAbsent) {
  TempFolder outside;
  TempFolder dir;
  testing::writeFile(outside.path() / "light.png", testing::patternPng(16, 9, 1));
  std::filesystem::create_symlink(outside.path() / "light.png", dir.path() / "light.png");
  // The link's target is a valid PNG of the right size, so only its place outside the package
  // explains the empty result.
  EXPECT_FALSE(decodeMapBackground(testing::mapEntry("light.png", 16, 9), dir.path()));
  // Seen from the folder sub, the name climbs out of the package. As with the link, the outcome is
  // an empty result and not an error.
  EXPECT_FALSE(decodeMapBackground(testing::mapEntry("../light.png", 16, 9), dir.path() / "sub"));
}

TEST(DecodeMapBackgroundTest, FromDataTakesDarkFromThePackageBytes) {
  const MapBackground m = testing::mapEntry("light.png", 16, 9, "dark.png");
  VelmRoutePackageInput package;
  const Bytes light = testing::patternPng(16, 9, 1);
  const Bytes dark = testing::patternPng(16, 9, 2);

  // The metadata names a dark image, but the package holds no bytes under that name, so with no
  // light bytes either there is nothing to show.
  EXPECT_FALSE(decodeMapBackgroundFromData(m, std::nullopt, package));
  std::optional<DecodedMapBackground> d = decodeMapBackgroundFromData(m, light, package);
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->darkBitmap);

  package.mapBackgroundDataByFilename["dark.png"] = dark;
  // The light bytes come in as an argument, while the dark ones are looked up under the metadata's
  // dark filename.
  d = decodeMapBackgroundFromData(m, std::nullopt, package);
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->lightUsesDarkFallback);
  EXPECT_EQ(*d->bitmap, *decodeMapBitmap(dark, m));

  // Light bytes that do not decode fall back to Dark too.
  d = decodeMapBackgroundFromData(m, testing::jpegBytes(), package);
  // The JPEG bytes are present but refused by decoding, which counts the same as having no light
  // bytes at all.
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->lightUsesDarkFallback);

  d = decodeMapBackgroundFromData(m, light, package);
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->lightUsesDarkFallback);
  EXPECT_EQ(*d->darkBitmap, *decodeMapBitmap(dark, m));
  EXPECT_EQ(*d, *decodeMapBackgroundFromData(m, light, package));
}

}  // namespace
}  // namespace velm
