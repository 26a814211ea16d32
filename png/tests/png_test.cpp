/*
 * Checks decoding and encoding by passing small generated PNGs through them, some altered or cut
 * byte by byte. The decoding tests build their input with the testing encoder, then vary the
 * limits around the input's size to show both the refusal and the acceptance. The encoding tests
 * compare packed with spaced rows, decode the result again, and check the errors for missing
 * pixels.
 */
#include "velm/png/png.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velm/testing/png.h"

namespace velm::png {
namespace {

// A small RGB image whose pixels differ, as PNG bytes.
Bytes smallPng(std::uint32_t width = 5, std::uint32_t height = 3) {
  testing::PngImage image;
  image.width = width;
  image.height = height;
  // The values wrap at 256, yet all 45 samples of the default size differ, since 7 shares no
  // factor with 256.
  for (std::uint32_t i = 0; i < width * height * 3; ++i) image.samples.push_back(static_cast<std::uint8_t>(i * 7));
  return testing::encodePng(image);
}

Limits smallChunkLimits() {
  Limits limits;
  limits.maximumChunkSize = 1000;
  limits.maximumChunkCache = 1000;
  return limits;
}

TEST(DecodeRgba8Test, ConvertsToStraightRgbaAndSaysWhetherAlphaCanOccur) {
  testing::PngImage grey;
  grey.width = 2;
  grey.height = 1;
  grey.colorType = 0;
  grey.samples = {10, 200};
  grey.transparentGrey = 200;
  auto decoded = decodeRgba8(testing::encodePng(grey), Limits{});
  ASSERT_TRUE(decoded) << decoded.error().message();
  // The second pixel matches the transparent grey, so its alpha is 0 while its colour stays 200:
  // the colour is not multiplied by alpha.
  EXPECT_EQ(decoded->rgba, (std::vector<std::uint8_t>{10, 10, 10, 255, 200, 200, 200, 0}));
  EXPECT_EQ(decoded->colorType, ColorType::grey);
  EXPECT_TRUE(decoded->mayBeTranslucent);

  auto opaque = decodeRgba8(smallPng(), Limits{});
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->width, 5u);
  EXPECT_EQ(opaque->height, 3u);
  EXPECT_EQ(opaque->bitDepth, 8);
  EXPECT_FALSE(opaque->mayBeTranslucent);
  EXPECT_EQ(opaque->rgba[4], 21);  // second pixel's red: sample 3
}

TEST(DecodeRgba8Test, RefusesImagesBeyondTheSizeLimitNamingTheirSize) {
  Limits limits;
  limits.maximumWidth = 4;
  limits.maximumHeight = 3;
  // Only the width is over its limit here; the height of 3 equals its limit.
  auto wide = decodeRgba8(smallPng(5, 3), limits);
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().kind(), PngErrorCase::imageTooLarge);
  EXPECT_EQ(wide.error().message(), "The PNG measures 5 x 3 pixels, more than allowed.");
  limits.maximumWidth = 5;
  limits.maximumHeight = 2;
  EXPECT_FALSE(decodeRgba8(smallPng(5, 3), limits));
  limits.maximumHeight = 3;
  // A limit equal to the image's size is accepted.
  EXPECT_TRUE(decodeRgba8(smallPng(5, 3), limits));
}

TEST(DecodeRgba8Test, RefusesChunksBeyondTheChunkLimits) {
  const Bytes png = smallPng();
  std::vector<std::uint8_t> text(2000, 'a');
  text[0] = 'K';
  text[1] = 0;  // keyword "K", then the text
  auto refused = decodeRgba8(testing::withChunk(png, "tEXt", text), smallChunkLimits());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("chunk"), std::string::npos) << refused.error().message();
  // Shrinking keeps the keyword and its null at the front, so the chunk stays well formed and only
  // its size changes.
  text.resize(500);
  EXPECT_TRUE(decodeRgba8(testing::withChunk(png, "tEXt", text), smallChunkLimits()));

  // A colour profile is compressed: its inflated size counts.
  testing::PngImage withProfile;
  withProfile.width = 1;
  withProfile.height = 1;
  withProfile.samples = {1, 2, 3};
  withProfile.iccProfile = std::vector<std::uint8_t>(100'000, 0);
  const Bytes profiled = testing::encodePng(withProfile);
  // Shows that the compressed profile is itself below the limit, so the refusal that follows comes
  // from its 100,000 inflated bytes.
  ASSERT_LT(profiled.size(), 1000u);
  EXPECT_FALSE(decodeRgba8(profiled, smallChunkLimits()));
  EXPECT_TRUE(decodeRgba8(profiled, Limits{}));
}

TEST(DecodeRgba8Test, DamagedAncillaryChunkIsSkippedOrRefusedAsAsked) {
  Bytes png = testing::withChunk(smallPng(), "tEXt", std::vector<std::uint8_t>{'K', 0, 'x'});
  // The signature (8) and the whole header chunk (25) make 33 bytes, so this is byte 43. Flipping
  // one bit turns 'x' into 'y' and leaves the stored checksum wrong.
  png[33 + 8 + 2] ^= 1;  // the text's byte, after length, type and keyword
  Limits limits;
  EXPECT_TRUE(decodeRgba8(png, limits));
  limits.refuseDamagedAncillaryChunks = true;
  EXPECT_FALSE(decodeRgba8(png, limits));
}

TEST(DecodeRgba8Test, RefusesWhatIsNoPng) {
  const Bytes png = smallPng();
  // The closing IEND chunk takes 12 bytes, so cutting 20 also removes the 8 bytes before it.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty", {}},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o'}},
      {"signature only", Bytes(png.begin(), png.begin() + 8)},
      {"truncated", Bytes(png.begin(), png.end() - 20)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    auto decoded = decodeRgba8(bytes, Limits{});
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().error().domain, "VelmPNG");
  }
}

TEST(EncodeTest, RowsApartGiveTheSamePngAsPackedRows) {
  const std::vector<std::uint8_t> packed = {1, 2, 3, 255, 4, 5, 6, 128, 7, 8, 9, 0, 10, 11, 12, 255};
  // The two 99s pad the first row to 10 bytes; the last row has no padding, which makes this the
  // shortest buffer encode accepts.
  const std::vector<std::uint8_t> padded = {1, 2, 3, 255, 4, 5, 6, 128, 99, 99,
                                            7, 8, 9, 0, 10, 11, 12, 255};
  Header header;
  header.width = 2;
  header.height = 2;
  EncodeOptions options;
  options.compressionLevel = 3;
  auto a = encode(header, packed, 0, options);
  auto b = encode(header, padded, 10, options);
  ASSERT_TRUE(a && b);
  // The two calls take different paths, whole image and row by row, and must still agree on every
  // byte.
  EXPECT_EQ(*a, *b);
  auto decoded = decodeRgba8(*a, Limits{});
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->rgba, packed);
}

TEST(EncodeTest, RefusesMissingPixels) {
  Header header;
  header.width = 2;
  header.height = 2;
  // A 2 x 2 image in the default 8-bit RGBA needs 16 bytes, so this is one short.
  const std::vector<std::uint8_t> short_(15, 0);
  auto missing = encode(header, short_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "The image's pixel buffer does not match its size.");
  header.width = 0;
  auto empty = encode(header, short_);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "The image has no pixels.");
  // The error passes on as a plain Error and back.
  const Error plain = empty.error();
  EXPECT_EQ(plain.domain, "VelmPNG");
  EXPECT_EQ(PngError::from(plain), empty.error());
}

}  // namespace
}  // namespace velm::png
