#pragma once
// The one textured quad the emulated picture is drawn on: its device (not
// owned) and its four vertices, written once and reused every frame.
#include <array>

#include "platform/screen/RenderDevice.h"

struct ScreenQuad {
  platform::RenderDevice* device = nullptr;
  std::array<platform::Vertex, 4> vertices{};
  bool hasVertexBuffer = false;
};
