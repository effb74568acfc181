#include "platform/screen/PngWriter.h"

#include <gtest/gtest.h>
#include <png.h>

#include <random>

#include "support/TestData.h"

namespace {

using platform::EncodePng;

// The RGB bytes libpng's own reader finds in a PNG; empty when it fails.
std::vector<std::uint8_t> DecodeRgb(const std::vector<std::uint8_t>& png, std::uint32_t& width, std::uint32_t& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  image.format = PNG_FORMAT_RGB;
  width = image.width;
  height = image.height;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
  return rgb;
}

std::vector<std::uint8_t> WithoutAlpha(const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> rgb;
  for (std::size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), &rgba[i], &rgba[i + 3]);
  return rgb;
}

struct Picture {
  const char* name;
  std::uint32_t width, height;
  std::vector<std::uint8_t> rgba;
};

// Pictures that exercise what the encoder's filter and matching lean on:
// repeated rows, runs of one colour, and rows where neither helps. The
// fourth byte of each pixel varies, and must not reach the file.
std::vector<Picture> Pictures() {
  std::vector<Picture> pictures;
  std::mt19937 random(12345);
  auto make = [&](const char* name, std::uint32_t width, std::uint32_t height, auto pixel) {
    Picture picture{name, width, height, {}};
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint32_t rgb = pixel(x, y);
        picture.rgba.insert(picture.rgba.end(), {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                                                 static_cast<std::uint8_t>(rgb), static_cast<std::uint8_t>(random())});
      }
    }
    pictures.push_back(std::move(picture));
  };
  make("one pixel", 1, 1, [](std::uint32_t, std::uint32_t) { return 0xC0FFEEu; });
  // Bands of the Spectrum's colours, each row twice or once as a 1.35 scale gives.
  make("scaled bands", 600, 400, [](std::uint32_t x, std::uint32_t y) {
    const std::uint32_t band = (x * 100 / 135 / 8 + y * 100 / 135 / 8) & 7;
    return (band & 2 ? 0xBF0000u : 0) | (band & 4 ? 0x00BF00u : 0) | (band & 1 ? 0x0000BFu : 0);
  });
  make("noise", 97, 31, [&](std::uint32_t, std::uint32_t) { return static_cast<std::uint32_t>(random()) & 0xFFFFFF; });
  make("every byte value", 256, 3, [](std::uint32_t x, std::uint32_t y) {
    const std::uint32_t v = (x + y * 85) & 0xFF;
    return v << 16 | (255 - v) << 8 | (v * 7 & 0xFF);
  });
  return pictures;
}

TEST(PngWriter, EncodedFramesDecodeToExactlyTheirPixels) {
  for (const Picture& picture : Pictures()) {
    SCOPED_TRACE(picture.name);
    const std::vector<std::uint8_t> png = EncodePng(picture.rgba, picture.width, picture.height);
    ASSERT_FALSE(png.empty());
    std::uint32_t width = 0, height = 0;
    const std::vector<std::uint8_t> rgb = DecodeRgb(png, width, height);
    EXPECT_EQ(width, picture.width);
    EXPECT_EQ(height, picture.height);
    EXPECT_TRUE(rgb == WithoutAlpha(picture.rgba)) << "the decoded pixels differ from the frame's";
  }
}

TEST(PngWriter, AWrittenFileHoldsTheEncodedFrame) {
  testsupport::TempDir folder;
  const Picture picture = Pictures()[1];
  const std::filesystem::path path = folder / "frame.png";
  ASSERT_EQ(platform::WritePng(path, picture.rgba, picture.width, picture.height), Status::ok);
  EXPECT_EQ(testsupport::ReadAll(path), EncodePng(picture.rgba, picture.width, picture.height));
}

TEST(PngWriter, PixelsThatDoNotMatchTheSizeGiveNoPicture) {
  const std::vector<std::uint8_t> rgba(4 * 6);
  EXPECT_TRUE(EncodePng(rgba, 2, 2).empty());
  EXPECT_TRUE(EncodePng(rgba, 0, 6).empty());
  EXPECT_FALSE(EncodePng(rgba, 2, 3).empty());
  EXPECT_EQ(platform::WritePng(testsupport::TempDir().Path() / "x.png", rgba, 3, 3), Status::error_saving_file);
}

}  // namespace
