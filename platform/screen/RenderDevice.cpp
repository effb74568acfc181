#include "platform/screen/RenderDevice.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/screen/Texture.h"

namespace platform {

namespace {

// Twice the signed area of (a, b, p); positive when p lies to the right of
// a->b in y-down screen space.
float Edge(float ax, float ay, float bx, float by, float px, float py) {
  return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

// With positive area, an edge going right along a horizontal line is a top
// edge and an edge going up is a left edge.
bool IsTopLeft(float ax, float ay, float bx, float by) {
  return (ay == by && bx > ax) || by < ay;
}

std::uint8_t ToByte(float value) {
  return static_cast<std::uint8_t>(std::clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f);
}

// A texel of an X8R8G8B8 or A8R8G8B8 texture (bytes B, G, R, A) as the
// frame's pixel (bytes R, G, B, 0xFF).
std::uint32_t ToPixel(std::uint32_t texel) {
  static_assert(std::endian::native == std::endian::little);
  return 0xFF000000u | (texel & 0xFF00u) | (texel >> 16 & 0xFFu) | (texel & 0xFFu) << 16;
}

}  // namespace

RenderDevice::RenderDevice(std::uint32_t width, std::uint32_t height) { Resize(width, height); }

void RenderDevice::Resize(std::uint32_t width, std::uint32_t height) {
  width_ = width;
  height_ = height;
  pixels_.assign(static_cast<std::size_t>(width) * height * 4, 0);
  Clear(0);
}

void RenderDevice::Clear(std::uint32_t argb) {
  const std::uint8_t pixel[4] = {static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 8),
                                 static_cast<std::uint8_t>(argb), 0xFF};
  // The frame is cleared every frame and then mostly covered by the picture:
  // the fill waits until the first drawing says what it covers.
  std::memcpy(&clearWord_, pixel, 4);
  clearPending_ = true;
}

void RenderDevice::FillPixels(std::size_t first, std::size_t count) const {
  std::uint8_t* out = pixels_.data() + first * 4;
  for (std::size_t i = 0; i < count; ++i, out += 4) std::memcpy(out, &clearWord_, 4);
}

void RenderDevice::FinishClear() const {
  if (!clearPending_) return;
  FillPixels(0, static_cast<std::size_t>(width_) * height_);
  clearPending_ = false;
}

void RenderDevice::FinishClearAround(std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1) {
  if (!clearPending_) return;
  const std::size_t width = width_;
  FillPixels(0, y0 * width);
  for (std::size_t y = y0; y < y1; ++y) {
    FillPixels(y * width, x0);
    FillPixels(y * width + x1, width - x1);
  }
  FillPixels(y1 * width, (height_ - y1) * width);
  clearPending_ = false;
}

void RenderDevice::SetTransform(TransformKind kind, const Matrix4& matrix) {
  switch (kind) {
    case TransformKind::world: world_ = matrix; break;
    case TransformKind::view: view_ = matrix; break;
    case TransformKind::projection: projection_ = matrix; break;
  }
}

void RenderDevice::SetRenderState(RenderState state, std::uint32_t value) {
  switch (state) {
    case RenderState::alphaBlendEnable: alphaBlend_ = value != 0; break;
    case RenderState::alphaTestEnable: alphaTest_ = value != 0; break;
    case RenderState::alphaRef: alphaRef_ = value & 0xFF; break;
  }
}

std::uint32_t RenderDevice::PixelARGB(std::uint32_t x, std::uint32_t y) const {
  FinishClear();
  const std::uint8_t* p = &pixels_[(static_cast<std::size_t>(y) * width_ + x) * 4];
  return 0xFF000000u | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}

RenderDevice::ScreenVertex RenderDevice::MakeScreenVertex(float x, float y, float invW, std::uint32_t diffuse,
                                                          float u, float v) {
  // Positions snap to 1/256 pixel, as graphics hardware does: an edge that
  // should fall exactly on a pixel centre does so despite rounding in the
  // transforms, and the top-left rule then decides the pixel.
  ScreenVertex out{std::round(x * 256) / 256, std::round(y * 256) / 256, invW, {}};
  const float channels[6] = {u, v, ((diffuse >> 24) & 0xFF) / 255.0f, ((diffuse >> 16) & 0xFF) / 255.0f,
                             ((diffuse >> 8) & 0xFF) / 255.0f, (diffuse & 0xFF) / 255.0f};
  for (int i = 0; i < 6; ++i) out.attr[i] = channels[i] * invW;
  return out;
}

void RenderDevice::DrawTriangleFan(std::span<const Vertex> vertices) {
  if (vertices.size() < 3) return;
  const Matrix4 all = world_ * view_ * projection_;
  // Points at or behind the eye have no place on the screen; the screensaver
  // never draws any, so a triangle with one is skipped.
  auto project = [&](const Vertex& v, ScreenVertex& out) {
    const Vector4 clip = all.Transform({v.x, v.y, v.z, 1});
    if (clip.w <= 0) return false;
    const float invW = 1 / clip.w;
    out = MakeScreenVertex((clip.x * invW + 1) * 0.5f * static_cast<float>(width_),
                           (1 - clip.y * invW) * 0.5f * static_cast<float>(height_), invW, v.diffuse, v.u, v.v);
    return true;
  };
  if (vertices.size() == 4 && texture_ && !alphaBlend_ && !alphaTest_) {
    ScreenVertex corners[4];
    bool ok = true;
    for (int i = 0; i < 4 && ok; ++i) ok = vertices[i].diffuse == 0xFFFFFFFF && project(vertices[i], corners[i]);
    if (ok && DrawUprightTexturedRectangle(corners)) return;
  }
  ScreenVertex first{}, previous{}, current{};
  const bool firstOk = project(vertices[0], first);
  bool previousOk = project(vertices[1], previous);
  for (std::size_t i = 2; i < vertices.size(); ++i) {
    const bool currentOk = project(vertices[i], current);
    if (firstOk && previousOk && currentOk) DrawTriangle(first, previous, current);
    previous = current;
    previousOk = currentOk;
  }
}

void RenderDevice::DrawTriangleList(std::span<const TransformedVertex> vertices) {
  for (std::size_t i = 0; i + 2 < vertices.size(); i += 3) {
    ScreenVertex corner[3];
    for (int k = 0; k < 3; ++k) {
      const TransformedVertex& v = vertices[i + k];
      corner[k] = MakeScreenVertex(v.x, v.y, v.rhw, v.diffuse, v.u, v.v);
    }
    DrawTriangle(corner[0], corner[1], corner[2]);
  }
}

void RenderDevice::DrawTriangle(const ScreenVertex& a, const ScreenVertex& b0, const ScreenVertex& c0) {
  FinishClear();
  const ScreenVertex* b = &b0;
  const ScreenVertex* c = &c0;
  float area = Edge(a.x, a.y, b->x, b->y, c->x, c->y);
  if (area == 0 || !std::isfinite(area)) return;
  if (area < 0) {
    std::swap(b, c);
    area = -area;
  }
  const float minX = std::max(0.0f, std::ceil(std::min({a.x, b->x, c->x})));
  const float minY = std::max(0.0f, std::ceil(std::min({a.y, b->y, c->y})));
  const float maxX = std::min(static_cast<float>(width_) - 1, std::floor(std::max({a.x, b->x, c->x})));
  const float maxY = std::min(static_cast<float>(height_) - 1, std::floor(std::max({a.y, b->y, c->y})));
  if (minX > maxX || minY > maxY) return;
  const bool topLeftA = IsTopLeft(b->x, b->y, c->x, c->y);  // edge opposite a
  const bool topLeftB = IsTopLeft(c->x, c->y, a.x, a.y);
  const bool topLeftC = IsTopLeft(a.x, a.y, b->x, b->y);
  for (float py = minY; py <= maxY; ++py) {
    for (float px = minX; px <= maxX; ++px) {
      const float wa = Edge(b->x, b->y, c->x, c->y, px, py);
      const float wb = Edge(c->x, c->y, a.x, a.y, px, py);
      const float wc = Edge(a.x, a.y, b->x, b->y, px, py);
      if (wa < 0 || wb < 0 || wc < 0) continue;
      if ((wa == 0 && !topLeftA) || (wb == 0 && !topLeftB) || (wc == 0 && !topLeftC)) continue;
      const float la = wa / area, lb = wb / area, lc = wc / area;
      const float invW = la * a.invW + lb * b->invW + lc * c->invW;
      float attr[6];
      for (int i = 0; i < 6; ++i) attr[i] = (la * a.attr[i] + lb * b->attr[i] + lc * c->attr[i]) / invW;
      ShadePixel(static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py), attr);
    }
  }
}

bool RenderDevice::DrawUprightTexturedRectangle(const ScreenVertex (&c)[4]) {
  // Corners 0-1 and 3-2 along x, 0-3 and 1-2 along y; one w for all (no
  // perspective), so the texel coordinates are linear in x and y.
  if (c[0].y != c[1].y || c[3].y != c[2].y || c[0].x != c[3].x || c[1].x != c[2].x) return false;
  if (c[0].invW != c[1].invW || c[0].invW != c[2].invW || c[0].invW != c[3].invW || c[0].invW <= 0) return false;
  if (c[0].attr[0] != c[3].attr[0] || c[1].attr[0] != c[2].attr[0] || c[0].attr[1] != c[1].attr[1] ||
      c[3].attr[1] != c[2].attr[1]) {
    return false;
  }
  if (c[0].x == c[1].x || c[0].y == c[3].y) return true;  // no area: nothing to draw
  const float invW = c[0].invW;
  const bool leftFirst = c[0].x < c[1].x;
  const bool topFirst = c[0].y < c[3].y;
  const ScreenVertex& left = leftFirst ? c[0] : c[1];
  const ScreenVertex& right = leftFirst ? c[1] : c[0];
  const ScreenVertex& top = topFirst ? c[0] : c[3];
  const ScreenVertex& bottom = topFirst ? c[3] : c[0];
  // Pixel centres on the left and top edges are drawn, those on the right
  // and bottom edges are not (the top-left rule).
  const float firstX = std::max(0.0f, std::ceil(left.x));
  const float firstY = std::max(0.0f, std::ceil(top.y));
  const float endX = std::min(static_cast<float>(width_), std::ceil(right.x));
  const float endY = std::min(static_cast<float>(height_), std::ceil(bottom.y));
  if (firstX >= endX || firstY >= endY) return true;
  const float u0 = left.attr[0] / invW, u1 = right.attr[0] / invW;
  const float v0 = top.attr[1] / invW, v1 = bottom.attr[1] / invW;
  const auto texels = [](float t, float size) { return std::llround(t * size * 256) >> 8; };
  const auto wrap = [](std::int64_t i, std::int64_t size) { return static_cast<std::uint32_t>(((i % size) + size) % size); };
  const std::int64_t textureWidth = texture_->Width(), textureHeight = texture_->Height();
  columns_.clear();
  for (float px = firstX; px < endX; ++px) {
    const float u = u0 + (px - left.x) / (right.x - left.x) * (u1 - u0);
    columns_.push_back(wrap(texels(u, static_cast<float>(textureWidth)), textureWidth));
  }
  const TextureFormat format = texture_->Format().format;
  const bool argb32 = format == TextureFormat::X8R8G8B8 || format == TextureFormat::A8R8G8B8;
  const std::size_t rowBytes = columns_.size() * 4;
  // A picture drawn at least at its own size converts each texel it shows
  // once a row, into pixel order, and then copies pixels by column: fewer
  // conversions than pixels, and a loop the compiler can vectorise.
  const auto [lowest, highest] = std::minmax_element(columns_.begin(), columns_.end());
  const std::uint32_t firstColumn = *lowest;
  const std::size_t span = std::size_t{*highest} - firstColumn + 1;
  const bool viaRow = argb32 && span <= columns_.size();
  if (viaRow) {
    for (std::uint32_t& column : columns_) column -= firstColumn;
    rowPixels_.resize(span);
  }
  // Every pixel of the rectangle is written below.
  FinishClearAround(static_cast<std::size_t>(firstX), static_cast<std::size_t>(firstY), static_cast<std::size_t>(endX),
                    static_cast<std::size_t>(endY));
  const std::uint8_t* previousOut = nullptr;
  std::uint32_t previousRow = 0;
  for (float py = firstY; py < endY; ++py) {
    const float v = v0 + (py - top.y) / (bottom.y - top.y) * (v1 - v0);
    const std::uint32_t row = wrap(texels(v, static_cast<float>(textureHeight)), textureHeight);
    std::uint8_t* out = &pixels_[(static_cast<std::size_t>(py) * width_ + static_cast<std::size_t>(firstX)) * 4];
    // A picture scaled up repeats texture rows: the pixels are those of the
    // row above.
    if (previousOut && row == previousRow) {
      std::memcpy(out, previousOut, rowBytes);
      previousOut = out;
      continue;
    }
    previousOut = out;
    previousRow = row;
    const std::uint8_t* in = texture_->Row(row);
    if (viaRow) {
      const std::uint8_t* texels = in + std::size_t{firstColumn} * 4;
      for (std::size_t i = 0; i < span; ++i) {
        std::uint32_t texel;
        std::memcpy(&texel, texels + i * 4, 4);
        rowPixels_[i] = ToPixel(texel);
      }
      const std::uint32_t* pixels = rowPixels_.data();
      for (const std::uint32_t column : columns_) {
        std::memcpy(out, pixels + column, 4);
        out += 4;
      }
      continue;
    }
    if (argb32) {
      for (const std::uint32_t column : columns_) {
        std::uint32_t texel;
        std::memcpy(&texel, in + std::size_t{column} * 4, 4);
        const std::uint32_t pixel = ToPixel(texel);
        std::memcpy(out, &pixel, 4);
        out += 4;
      }
      continue;
    }
    for (const std::uint32_t column : columns_) {
      const std::uint32_t argb = texture_->SampleARGB(column, row);
      out[0] = static_cast<std::uint8_t>(argb >> 16);
      out[1] = static_cast<std::uint8_t>(argb >> 8);
      out[2] = static_cast<std::uint8_t>(argb);
      out[3] = 0xFF;
      out += 4;
    }
  }
  return true;
}

void RenderDevice::ShadePixel(std::uint32_t x, std::uint32_t y, const float attr[6]) {
  float alpha = attr[2], red = attr[3], green = attr[4], blue = attr[5];
  if (texture_) {
    // Texel coordinates snap to 1/256 texel before the texel is chosen, as
    // in graphics hardware: a pixel centre that lies on a texel edge takes
    // the texel right or below it, whatever the rounding of the interpolation.
    const std::int64_t column = std::llround(attr[0] * static_cast<float>(texture_->Width()) * 256) >> 8;
    const std::int64_t row = std::llround(attr[1] * static_cast<float>(texture_->Height()) * 256) >> 8;
    const std::uint32_t texel = texture_->SampleARGB(column, row);
    alpha *= ((texel >> 24) & 0xFF) / 255.0f;
    red *= ((texel >> 16) & 0xFF) / 255.0f;
    green *= ((texel >> 8) & 0xFF) / 255.0f;
    blue *= (texel & 0xFF) / 255.0f;
  }
  if (alphaTest_ && ToByte(alpha) < alphaRef_) return;
  std::uint8_t* p = &pixels_[(static_cast<std::size_t>(y) * width_ + x) * 4];
  if (alphaBlend_) {
    const float a = std::clamp(alpha, 0.0f, 1.0f);
    red = red * a + p[0] / 255.0f * (1 - a);
    green = green * a + p[1] / 255.0f * (1 - a);
    blue = blue * a + p[2] / 255.0f * (1 - a);
  }
  p[0] = ToByte(red);
  p[1] = ToByte(green);
  p[2] = ToByte(blue);
  p[3] = 0xFF;
}

}  // namespace platform
