// Drives the screensaver's platform layer the way the screensaver does: a
// 512 by 512 picture texture drawn letterboxed on one quad, a line of text
// drawn from a glyph texture, and a 1 kHz tone streamed through the sound
// ring. Headless it writes frame_*.png and sound.wav to OUT_DIR; with a
// window it shows the picture.
//
// usage: screenplatform_demo OUT_DIR [--hold] [--size WxH] [screensaver options]
//   --hold  after the last frame print "ready" and keep the window until
//           standard input closes (so a test can take a screenshot)
//   --size  the headless picture size; 760x592 by default, where the
//           picture is scaled by exactly 2, so that every texel edge falls
//           between pixels and the frames are the same in every build
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/screen/FontFace.h"
#include "platform/screen/GlyphSheet.h"
#include "platform/screen/HeadlessBackEnd.h"
#include "platform/screen/KeyCodes.h"
#include "platform/screen/RenderDevice.h"
#include "platform/screen/SaverCommandLine.h"
#include "platform/screen/SdlBackEnd.h"
#include "platform/screen/SoundRing.h"
#include "platform/screen/Texture.h"

using namespace platform;

namespace {

constexpr int kPictureWidth = 352;
constexpr int kPictureHeight = 296;
constexpr std::uint32_t kBackground = 0xFF102040;

// The emulated screen's shape: a border round 8 colour bars, a checkerboard
// in the top-left corner of the paper to show single texels.
std::unique_ptr<Texture> MakePicture() {
  auto texture = Texture::Create(512, 512, static_cast<std::uint32_t>(TextureFormat::R3G3B2), TexturePool::systemMemory);
  const std::uint32_t bars[8] = {0x000000, 0x0000BF, 0xBF0000, 0xBF00BF, 0x00BF00, 0x00BFBF, 0xBFBF00, 0xBFBFBF};
  const LockedRect rect = texture->Lock();
  for (int y = 0; y < kPictureHeight; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(rect.bits + y * rect.pitch);
    for (int x = 0; x < kPictureWidth; ++x) {
      const bool paper = x >= 48 && x < 304 && y >= 56 && y < 248;
      std::uint32_t colour = 0x808080;  // border
      if (paper) colour = (x < 80 && y < 88) ? (((x ^ y) & 1) ? 0xFFFFFF : 0) : bars[(x - 48) / 32];
      row[x] = colour;
    }
  }
  auto drawn = Texture::Create(512, 512, static_cast<std::uint32_t>(TextureFormat::R3G3B2), TexturePool::defaultPool);
  drawn->CopyFrom(*texture);
  return drawn;
}

// The picture scaled by the largest factor that fits, centred: the bars
// beside or below it keep the background colour.
void DrawPicture(RenderDevice& device, const Texture& picture) {
  const float w = kPictureWidth, h = kPictureHeight;
  const float scale = std::min(device.Width() / w, device.Height() / h);
  device.SetTransform(TransformKind::projection,
                      Matrix4::OrthoLH(device.Width() / scale, device.Height() / scale, 0, 1));
  device.SetTransform(TransformKind::world, Matrix4::Identity());
  device.SetTransform(TransformKind::view, Matrix4::Identity());
  const Vertex quad[4] = {{-w / 2, h / 2, 1, 0xFFFFFFFF, 0, 0},
                          {w / 2, h / 2, 1, 0xFFFFFFFF, w / 512, 0},
                          {w / 2, -h / 2, 1, 0xFFFFFFFF, w / 512, h / 512},
                          {-w / 2, -h / 2, 1, 0xFFFFFFFF, 0, h / 512}};
  device.SetRenderState(RenderState::alphaBlendEnable, 0);
  device.SetRenderState(RenderState::alphaTestEnable, 0);
  device.SetTexture(&picture);
  device.DrawTriangleFan(quad);
}

// One frame of a 1 kHz tone written just ahead of the ring's cursors, as the
// screensaver's sound stream does.
class Tone {
 public:
  void WriteFrame(SoundRing& ring) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t i = 0; i < HeadlessBackEnd::kSamplesPerFrame; ++i, ++sample_) {
      const auto value = static_cast<std::int16_t>(
          std::lround(8000 * std::sin(2 * M_PI * 1000.0 * sample_ / SoundRing::kSampleRate)));
      bytes.push_back(static_cast<std::uint8_t>(value));
      bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) >> 8));
    }
    const SoundRing::Cursors cursors = ring.GetCurrentPosition();
    const std::uint32_t size = ring.Size();
    std::uint32_t write = cursors.write < cursors.play ? cursors.write + size : cursors.write;
    std::uint32_t at = position_ < write ? position_ + size : position_;
    while (at < write) at += static_cast<std::uint32_t>(bytes.size());
    if (at + bytes.size() > cursors.play + size) return;  // would overtake the play cursor
    at %= size;
    ring.Write(at, bytes);
    position_ = static_cast<std::uint32_t>((at + bytes.size()) % size);
  }

 private:
  std::uint64_t sample_ = 0;
  std::uint32_t position_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: screenplatform_demo OUT_DIR [--hold] [--size WxH] [screensaver options]\n";
    return 2;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  bool hold = false;
  unsigned width = 760, height = 592;
  if (!args.empty() && args.front() == "--hold") {
    hold = true;
    args.erase(args.begin());
  }
  if (args.size() >= 2 && args.front() == "--size") {
    if (std::sscanf(args[1].c_str(), "%ux%u", &width, &height) != 2 || width == 0 || height == 0) {
      std::cerr << "--size needs WIDTHxHEIGHT\n";
      return 2;
    }
    args.erase(args.begin(), args.begin() + 2);
  }
  SaverCommandLine line;
  std::string error;
  if (ParseSaverCommandLine(args, line, error) != Status::ok) {
    std::cerr << error << "\n";
    return 2;
  }
  if (line.mode == SaverMode::passwordChange) {
    std::cout << kPasswordChangeNotice << "\n";
    return 0;
  }

  HeadlessBackEnd* headless = nullptr;
  std::unique_ptr<ScreenBackEnd> backEnd;
  if (line.headless) {
    HeadlessBackEnd::Options options;
    options.outputFolder = argv[1];
    options.width = width;
    options.height = height;
    options.frameLimit = line.frames ? line.frames : 1;
    auto owned = std::make_unique<HeadlessBackEnd>(std::move(options));
    headless = owned.get();
    backEnd = std::move(owned);
  } else {
    SdlBackEnd::Options options;
    options.kind = line.window ? SdlBackEnd::WindowKind::foreign
                   : line.mode == SaverMode::full ? SdlBackEnd::WindowKind::fullScreen
                                                  : SdlBackEnd::WindowKind::test;
    options.foreignWindow = line.window;
    options.frameLimit = line.frames;
    backEnd = SdlBackEnd::Open(options, error);
    if (!backEnd) {
      std::cerr << "no window: " << error << "\n";
      return 1;
    }
  }

  RenderDevice device(backEnd->Width(), backEnd->Height());
  const std::unique_ptr<Texture> picture = MakePicture();
  // The built-in font draws the same pixels everywhere, so the pictures can
  // be compared with stored ones.
  const auto face = OpenScreenFontFace(16, FontChoice::builtIn);
  const GlyphSheet glyphs(*face);
  SoundRing ring(8820);
  ring.Play();
  backEnd->AttachSound(&ring);
  Tone tone;

  for (std::uint64_t frame = 0;; ++frame) {
    WindowEvent event;
    bool closed = false;
    while (backEnd->PollEvent(event)) {
      if (event.kind == WindowEvent::Kind::closed) closed = true;
      if (event.kind == WindowEvent::Kind::resized) device.Resize(backEnd->Width(), backEnd->Height());
      if (event.kind == WindowEvent::Kind::keyDown && event.virtualKey == VK_ESCAPE) closed = true;
      if (closed) break;
    }
    if (closed) break;
    tone.WriteFrame(ring);
    device.Clear(kBackground);
    DrawPicture(device, *picture);
    // The first frame shows the picture alone, later ones the text over it.
    if (frame > 0) glyphs.Draw(device, 16, 16, 0xFFFFFF40, "Glimmerbox 2 - 0123456789!");
    if (backEnd->Present(device) != Status::ok) {
      std::cerr << "frame " << frame << " could not be shown or written\n";
      return 1;
    }
  }
  backEnd->AttachSound(nullptr);
  if (headless && headless->Finish() != Status::ok) {
    std::cerr << "sound.wav could not be written\n";
    return 1;
  }
  if (hold) {
    std::cout << "ready" << std::endl;
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
  }
  return 0;
}
