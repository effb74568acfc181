#pragma once
// The software render device of the screensaver: draws into an RGBA frame
// buffer what the screensaver draws, and nothing more. That is textured
// triangles, either in model space (position, diffuse colour, one texture
// coordinate pair; transformed by world, view and projection) or already in
// screen pixels (position with reciprocal w, as the text layer uses), with the
// texture modulated by the vertex colour, an optional alpha test and optional
// alpha blending. Textures are point-sampled and wrap.
//
// Pixel centres lie on whole coordinates, as on the screensaver's original
// target: projection space -1..1 maps to 0..width and a pixel is covered when
// its centre is inside a triangle or on its top or left edge (positions snap
// to 1/256 pixel first), so two
// triangles sharing an edge never draw a pixel twice. Both windings are
// drawn. There is no depth buffer: the screensaver draws flat layers back to
// front.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/screen/Matrix4.h"
#include "platform/screen/TextureFormat.h"

namespace platform {

class Texture;

// A model-space vertex: position, diffuse colour 0xAARRGGBB, texture u, v.
struct Vertex {
  float x, y, z;
  std::uint32_t diffuse;
  float u, v;
};

// A vertex in screen pixels, with the reciprocal of its w.
struct TransformedVertex {
  float x, y, z, rhw;
  std::uint32_t diffuse;
  float u, v;
};

enum class TransformKind { world, view, projection };

enum class RenderState {
  alphaBlendEnable,  // blend source alpha over the frame: src * a + dst * (1 - a)
  alphaTestEnable,   // drop pixels whose alpha is below alphaRef
  alphaRef,          // 0..255
};

class RenderDevice {
 public:
  RenderDevice(std::uint32_t width, std::uint32_t height);

  // A new frame-buffer size (a resized window); the picture is cleared.
  void Resize(std::uint32_t width, std::uint32_t height);
  std::uint32_t Width() const { return width_; }
  std::uint32_t Height() const { return height_; }
  // The format the frame buffer is described as to the program.
  static constexpr TextureFormat kBackBufferFormat = TextureFormat::X8R8G8B8;

  // Fills the frame with the colour 0xAARRGGBB (alpha ignored: the frame is
  // opaque). The fill is done when the frame is next drawn on or read, and
  // an opaque upright picture drawn first leaves its own area unfilled.
  void Clear(std::uint32_t argb);
  void SetTransform(TransformKind kind, const Matrix4& matrix);
  void SetRenderState(RenderState state, std::uint32_t value);
  // The texture of stage 0; null draws the vertex colours alone. Not owned.
  void SetTexture(const Texture* texture) { texture_ = texture; }

  // A fan: vertex 0 with each following pair.
  void DrawTriangleFan(std::span<const Vertex> vertices);
  // Independent triangles of three vertices each; a trailing partial one is ignored.
  void DrawTriangleList(std::span<const TransformedVertex> vertices);

  // Row-major RGBA bytes, Width() * 4 bytes a row.
  std::span<const std::uint8_t> Pixels() const {
    FinishClear();
    return pixels_;
  }
  // The pixel at (x, y) as 0xFFRRGGBB.
  std::uint32_t PixelARGB(std::uint32_t x, std::uint32_t y) const;

 private:
  struct ScreenVertex {
    float x, y;    // pixels
    float invW;    // 1 / w, for perspective-correct attributes
    float attr[6];  // u, v, a, r, g, b (0..1), each divided by w
  };
  static ScreenVertex MakeScreenVertex(float x, float y, float invW, std::uint32_t diffuse, float u, float v);
  void DrawTriangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c);
  // A fan of four that is an upright rectangle, textured with white vertices,
  // texels along x following x alone and along y following y alone, without
  // blending or alpha test: copied texel by texel, with the pixels and texels
  // the two triangles would give. False (nothing drawn) for any other fan.
  bool DrawUprightTexturedRectangle(const ScreenVertex (&corners)[4]);
  void ShadePixel(std::uint32_t x, std::uint32_t y, const float attr[6]);
  // The fill of a pending Clear: everywhere, or everywhere but the
  // rectangle [x0, x1) by [y0, y1) that is about to be drawn over whole.
  void FinishClear() const;
  void FinishClearAround(std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1);
  void FillPixels(std::size_t first, std::size_t count) const;

  std::uint32_t width_;
  std::uint32_t height_;
  // Mutable for the pending clear, which the const readers finish first.
  mutable std::vector<std::uint8_t> pixels_;
  mutable bool clearPending_ = false;
  std::uint32_t clearWord_ = 0;  // the cleared pixel's four bytes
  Matrix4 world_ = Matrix4::Identity();
  Matrix4 view_ = Matrix4::Identity();
  Matrix4 projection_ = Matrix4::Identity();
  const Texture* texture_ = nullptr;
  bool alphaBlend_ = false;
  bool alphaTest_ = false;
  std::uint32_t alphaRef_ = 0;
  // The texture column of each pixel column of an upright rectangle.
  std::vector<std::uint32_t> columns_;
  // One texture row's texels as pixels, for an upright rectangle.
  std::vector<std::uint32_t> rowPixels_;
};

}  // namespace platform
