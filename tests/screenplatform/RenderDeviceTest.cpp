#include "platform/screen/RenderDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/screen/Texture.h"

namespace {

using namespace platform;

constexpr std::uint32_t kBackground = 0xFF102040;

std::unique_ptr<Texture> MakeTexture(std::uint32_t width, std::uint32_t height, TextureFormat format,
                                     const std::vector<std::uint32_t>& texels) {
  auto texture = Texture::Create(width, height, static_cast<std::uint32_t>(format), TexturePool::managed);
  const LockedRect rect = texture->Lock();
  const std::size_t bytes = texture->Format().bitsPerTexel / 8;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (std::size_t b = 0; b < bytes; ++b) {
        rect.bits[y * rect.pitch + x * bytes + b] = static_cast<std::uint8_t>(texels[y * width + x] >> (8 * b));
      }
    }
  }
  return texture;
}

// A picture `w` by `h` drawn as the screensaver draws its screen: a quad
// centred on the axis, the projection scaled so the picture fits whole.
void DrawLetterboxed(RenderDevice& device, const Texture& texture, float w, float h) {
  const float scale = std::min(device.Width() / w, device.Height() / h);
  device.SetTransform(TransformKind::projection, Matrix4::OrthoLH(device.Width() / scale, device.Height() / scale, 0, 1));
  const float u = w / texture.Width(), v = h / texture.Height();
  const Vertex quad[4] = {{-w / 2, h / 2, 1, 0xFFFFFFFF, 0, 0},
                          {w / 2, h / 2, 1, 0xFFFFFFFF, u, 0},
                          {w / 2, -h / 2, 1, 0xFFFFFFFF, u, v},
                          {-w / 2, -h / 2, 1, 0xFFFFFFFF, 0, v}};
  device.SetTexture(&texture);
  device.DrawTriangleFan(quad);
}

TEST(RenderDevice, LetterboxedQuadMapsEveryTexelToAWholeBlockOfPixels) {
  // 4 by 2 texels of an 8 by 4 texture into 24 by 10 pixels: scale 5, so the
  // picture is 20 by 10 with two background columns on either side.
  std::vector<std::uint32_t> texels(8 * 4, 0xFFFFFF);
  const std::uint32_t colours[2][4] = {{0x110000, 0x220000, 0x330000, 0x440000},
                                       {0x001100, 0x002200, 0x003300, 0x004400}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) texels[y * 8 + x] = colours[y][x];
  const auto texture = MakeTexture(8, 4, TextureFormat::X8R8G8B8, texels);
  RenderDevice device(24, 10);
  device.Clear(kBackground);
  DrawLetterboxed(device, *texture, 4, 2);
  for (std::uint32_t y = 0; y < 10; ++y) {
    for (std::uint32_t x = 0; x < 24; ++x) {
      const std::uint32_t expected = (x < 2 || x >= 22) ? kBackground : 0xFF000000 | colours[y / 5][(x - 2) / 5];
      ASSERT_EQ(device.PixelARGB(x, y), expected) << "pixel " << x << "," << y;
    }
  }
}

TEST(RenderDevice, ClearReachesEveryPixelThatThePictureLeaves) {
  // Frames as the screensaver draws them: a clear, then a picture smaller
  // than the frame both ways. Each frame clears to another colour and puts
  // its picture elsewhere, so a pixel the clear missed would still hold the
  // frame before.
  const auto texture = MakeTexture(2, 2, TextureFormat::X8R8G8B8, {0x112233, 0x445566, 0x778899, 0xAABBCC});
  const std::uint32_t picture[2][2] = {{0xFF112233, 0xFF445566}, {0xFF778899, 0xFFAABBCC}};
  RenderDevice device(10, 8);
  // One unit a pixel, the origin at the frame's centre, y up.
  device.SetTransform(TransformKind::projection, Matrix4::OrthoLH(10, 8, 0, 1));
  device.SetTexture(texture.get());
  struct Frame {
    std::uint32_t background;
    int left, top;  // the picture's top-left pixel; it is 4 by 4
  };
  for (const Frame frame : {Frame{0xFF102040, 1, 2}, Frame{0xFF00FF00, 6, 0}, Frame{0xFF000000, 3, 4}}) {
    SCOPED_TRACE(frame.background);
    device.Clear(frame.background);
    const float x0 = static_cast<float>(frame.left) - 5, x1 = x0 + 4;
    const float y0 = 4 - static_cast<float>(frame.top), y1 = y0 - 4;
    const Vertex quad[4] = {{x0, y0, 1, 0xFFFFFFFF, 0, 0},
                            {x1, y0, 1, 0xFFFFFFFF, 1, 0},
                            {x1, y1, 1, 0xFFFFFFFF, 1, 1},
                            {x0, y1, 1, 0xFFFFFFFF, 0, 1}};
    device.DrawTriangleFan(quad);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 10; ++x) {
        const bool inside = x >= frame.left && x < frame.left + 4 && y >= frame.top && y < frame.top + 4;
        const std::uint32_t expected = inside ? picture[(y - frame.top) / 2][(x - frame.left) / 2] : frame.background;
        ASSERT_EQ(device.PixelARGB(x, y), expected) << "pixel " << x << "," << y;
      }
    }
  }
}

// The upright-rectangle road of DrawTriangleFan against the general road of
// two triangles over the same corners: every pixel must agree, whether the
// picture is scaled up or down, mirrored, wraps around its texture, or has a
// texel format that is not 32-bit.
TEST(RenderDevice, UprightRectanglesGiveThePixelsOfTheirTwoTriangles) {
  struct Case {
    const char* name;
    TextureFormat format;
    float left, top, right, bottom;  // screen pixels
    float u0, v0, u1, v1;            // at left/top and right/bottom
  } cases[] = {
      {"scaled up", TextureFormat::X8R8G8B8, 1.3f, 0.6f, 37.9f, 25.2f, 0, 0, 11.0f / 16, 7.0f / 8},
      {"scaled up, alpha format", TextureFormat::A8R8G8B8, 2, 1, 38, 25, 0, 0, 11.0f / 16, 7.0f / 8},
      {"scaled down", TextureFormat::X8R8G8B8, 3.5f, 2.5f, 10.5f, 6.5f, 0, 0, 1, 1},
      {"mirrored", TextureFormat::X8R8G8B8, 0.7f, 1.2f, 30.2f, 20.8f, 0.9f, 0.1f, 0.2f, 0.8f},
      {"wrapping", TextureFormat::X8R8G8B8, 0, 0, 40, 30, 0.75f, -0.25f, 1.5f, 0.5f},
      {"clipped by the frame", TextureFormat::X8R8G8B8, -5.5f, -3.25f, 45.5f, 33.75f, 0, 0, 1, 1},
      {"16-bit texels", TextureFormat::R5G6B5, 1.3f, 0.6f, 37.9f, 25.2f, 0, 0, 11.0f / 16, 7.0f / 8},
  };
  constexpr std::uint32_t kWidth = 40, kHeight = 30;
  std::vector<std::uint32_t> texels(16 * 8);
  for (std::size_t i = 0; i < texels.size(); ++i) texels[i] = 0x01000000u * static_cast<std::uint32_t>(i) ^ (0x9E3779B9u * static_cast<std::uint32_t>(i + 1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto texture = MakeTexture(16, 8, c.format, texels);
    RenderDevice fan(kWidth, kHeight), triangles(kWidth, kHeight);
    for (RenderDevice* device : {&fan, &triangles}) {
      device->Clear(kBackground);
      device->SetTexture(texture.get());
    }
    // One unit a pixel with the origin at the frame's top-left, y down.
    fan.SetTransform(TransformKind::projection, Matrix4::OrthoLH(kWidth, kHeight, 0, 1));
    const auto at = [&](float x, float y, float u, float v) {
      return Vertex{x - kWidth / 2.0f, kHeight / 2.0f - y, 1, 0xFFFFFFFF, u, v};
    };
    const Vertex quad[4] = {at(c.left, c.top, c.u0, c.v0), at(c.right, c.top, c.u1, c.v0),
                            at(c.right, c.bottom, c.u1, c.v1), at(c.left, c.bottom, c.u0, c.v1)};
    fan.DrawTriangleFan(quad);
    const auto corner = [](float x, float y, float u, float v) {
      return TransformedVertex{x, y, 0, 1, 0xFFFFFFFF, u, v};
    };
    const TransformedVertex tl = corner(c.left, c.top, c.u0, c.v0), tr = corner(c.right, c.top, c.u1, c.v0),
                            br = corner(c.right, c.bottom, c.u1, c.v1), bl = corner(c.left, c.bottom, c.u0, c.v1);
    const TransformedVertex list[6] = {tl, tr, br, tl, br, bl};
    triangles.DrawTriangleList(list);
    std::size_t drawn = 0;
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        ASSERT_EQ(fan.PixelARGB(x, y), triangles.PixelARGB(x, y)) << "pixel " << x << "," << y;
        if (fan.PixelARGB(x, y) != kBackground) ++drawn;
      }
    }
    EXPECT_GT(drawn, 0u);
  }
}

TEST(RenderDevice, TrianglesSharingAnEdgeBlendEachPixelOnce) {
  // Half-transparent white over black in two triangles: a pixel on the
  // diagonal drawn twice would come out lighter than the rest.
  RenderDevice device(12, 12);
  device.Clear(0);
  device.SetRenderState(RenderState::alphaBlendEnable, 1);
  const std::uint32_t colour = 0x80FFFFFF;
  // Corners half a pixel off the pixel centres: pixels 2 to 9 are covered.
  const TransformedVertex tl{1.5f, 1.5f, 0, 1, colour, 0, 0}, tr{9.5f, 1.5f, 0, 1, colour, 0, 0},
      bl{1.5f, 9.5f, 0, 1, colour, 0, 0}, br{9.5f, 9.5f, 0, 1, colour, 0, 0};
  const TransformedVertex triangles[6] = {bl, tl, br, br, tl, tr};
  device.DrawTriangleList(triangles);
  for (std::uint32_t y = 0; y < 12; ++y) {
    for (std::uint32_t x = 0; x < 12; ++x) {
      const bool inside = x >= 2 && x <= 9 && y >= 2 && y <= 9;
      ASSERT_EQ(device.PixelARGB(x, y), inside ? 0xFF808080 : 0xFF000000) << "pixel " << x << "," << y;
    }
  }
}

TEST(RenderDevice, GlyphTexelsAreModulatedAlphaTestedAndBlended) {
  // A4R4G4B4 as the text layer stores glyphs: white with coverage in alpha.
  struct Case {
    std::uint16_t texel;
    bool alphaTest;
    std::uint32_t expected;
  } cases[] = {
      {0xFFFF, true, 0xFFFFFF00},   // full coverage: the text colour
      {0x0000, true, 0xFF000080},   // no coverage: background kept
      {0x0FFF, false, 0xFF000080},  // alpha 0 blended without the test: background again
      {0x8FFF, true, 0xFF88883C},   // half coverage: blended halfway (0x88 of 255)
  };
  for (const Case& c : cases) {
    const auto texture = MakeTexture(1, 1, TextureFormat::A4R4G4B4, {c.texel});
    RenderDevice device(4, 4);
    device.Clear(0xFF000080);
    device.SetRenderState(RenderState::alphaBlendEnable, 1);
    device.SetRenderState(RenderState::alphaTestEnable, c.alphaTest);
    device.SetRenderState(RenderState::alphaRef, 8);
    device.SetTexture(texture.get());
    const std::uint32_t yellow = 0xFFFFFF00;
    const TransformedVertex a{-0.5f, -0.5f, 0, 1, yellow, 0, 0}, b{3.5f, -0.5f, 0, 1, yellow, 1, 0},
        d{-0.5f, 3.5f, 0, 1, yellow, 0, 1}, e{3.5f, 3.5f, 0, 1, yellow, 1, 1};
    const TransformedVertex triangles[6] = {a, b, d, d, b, e};
    device.DrawTriangleList(triangles);
    EXPECT_EQ(device.PixelARGB(1, 2), c.expected) << std::hex << "texel " << c.texel;
  }
}

TEST(RenderDevice, ProjectionsMapTheirViewVolumeToTheUnitCube) {
  const Vector4 corner = Matrix4::OrthoLH(352, 296, 0, 1).Transform({176, -148, 1, 1});
  EXPECT_FLOAT_EQ(corner.x, 1);
  EXPECT_FLOAT_EQ(corner.y, -1);
  EXPECT_FLOAT_EQ(corner.z, 1);
  // The screensaver's perspective: pi/4 vertically, aspect 1.5, planes 1 and 8000.
  const Matrix4 perspective = Matrix4::PerspectiveFovLH(static_cast<float>(M_PI / 4), 1.5f, 1, 8000);
  for (float z : {1.0f, 8000.0f}) {
    const float top = z * std::tan(static_cast<float>(M_PI / 8));
    const Vector4 p = perspective.Transform({1.5f * top, top, z, 1});
    EXPECT_NEAR(p.x / p.w, 1, 1e-5) << z;
    EXPECT_NEAR(p.y / p.w, 1, 1e-5) << z;
    EXPECT_NEAR(p.z / p.w, z == 1 ? 0 : 1, 1e-5) << z;
  }
}

}  // namespace
