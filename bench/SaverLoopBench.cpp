// The screensaver's frame loop against the emulation alone: 100 frames of a
// 48K from power-on, once through the whole loop (keyboard, host frame,
// sound mixed and streamed, screen texture, quad drawn into the 600 by 400
// test window, presented) and once as bare host frames with their sound
// mixed. The difference per frame is what the loop costs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "foundation/Folders.h"
#include "host/MachineHost.h"
#include "platform/screen/RenderDevice.h"
#include "platform/screen/SaverCommandLine.h"
#include "platform/screen/ScreenBackEnd.h"
#include "platform/screen/SoundRing.h"
#include "screensaver/CGlimmerbox.h"

namespace {

constexpr std::uint64_t kFrames = 100;

std::filesystem::path SharedROMsFolder() {
  const char* root = std::getenv("GLIMMERBOX_TEST_DATA");
  return std::filesystem::path(root && *root ? root : GLIMMERBOX_TEST_DATA_DEFAULT) / "roms";
}

// A window that shows nothing: it takes each frame's sound, as a sound
// device would, and closes after kFrames frames.
class NullBackEnd final : public platform::ScreenBackEnd {
 public:
  std::uint32_t Width() const override { return 600; }
  std::uint32_t Height() const override { return 400; }
  bool PollEvent(platform::WindowEvent& event) override {
    if (frames_ < kFrames) return false;
    event = {platform::WindowEvent::Kind::closed};
    return true;
  }
  void ReadKeys(platform::KeyState& keys) override { keys.fill(0); }
  Status Present(const platform::RenderDevice&) override {
    if (ring_) ring_->Pull(sound_);
    ++frames_;
    return Status::ok;
  }
  bool AttachSound(platform::SoundRing* ring) override {
    ring_ = ring;
    return true;
  }

 private:
  std::uint64_t frames_ = 0;
  platform::SoundRing* ring_ = nullptr;
  std::vector<std::int16_t> sound_ = std::vector<std::int16_t>(882);
};

void BM_SaverLoop48KFrames(benchmark::State& state) {
  if (!std::filesystem::exists(SharedROMsFolder() / "48.rom")) {
    state.SkipWithError("48.rom not found");
    return;
  }
  for (auto _ : state) {
    CGlimmerbox application;
    Folders::Instance().romsFolder = SharedROMsFolder();
    application.UseFrameClock();
    application.SetMessageBox([](const std::string&, const std::string&) {});
    application.SetStartup({}, Model::spectrum_48k);
    application.SetBackEndFactory([](const platform::SaverCommandLine&, std::string&) {
      return std::unique_ptr<platform::ScreenBackEnd>(new NullBackEnd);
    });
    platform::SaverCommandLine line;
    line.mode = platform::SaverMode::test;
    application.Create(line);
    benchmark::DoNotOptimize(application.Run());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
}
BENCHMARK(BM_SaverLoop48KFrames)->Unit(benchmark::kMillisecond);

void BM_HostOnly48KFrames(benchmark::State& state) {
  if (!std::filesystem::exists(SharedROMsFolder() / "48.rom")) {
    state.SkipWithError("48.rom not found");
    return;
  }
  for (auto _ : state) {
    Folders::Instance().romsFolder = SharedROMsFolder();
    MachineHost host(nullptr);
    host.CreateMachineWithDefaultPeripherals(Model::spectrum_48k);
    // Each frame the host runs, it also mixes its sound.
    for (std::uint64_t frame = 0; frame < kFrames; ++frame) host.RunFrameNow();
    benchmark::DoNotOptimize(host.audioBuffer.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
}
BENCHMARK(BM_HostOnly48KFrames)->Unit(benchmark::kMillisecond);

}  // namespace
