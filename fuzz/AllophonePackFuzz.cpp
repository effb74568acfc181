// Arbitrary bytes as an allophone pack; a pack that is accepted is then
// spoken, every allophone of its table in turn, by a chip on a small test
// machine for a bounded number of frames, so playback too is checked to stay
// inside the table and the pack's bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "QuietLog.h"
#include "machine/MachineTestSupport.h"
#include "peripherals/sound/AllophonePack.h"
#include "peripherals/sound/SP0256AL2.h"

namespace {
constexpr std::size_t kMaxInput = 1 << 16;
constexpr int kFrames = 8;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  fuzzsupport::QuietLog();
  AllophonePack pack;
  std::string error;
  if (pack.Load(std::span(data, size), error) != Status::ok) return 0;

  machinetest::FakeHost host;
  machinetest::TestMachine machine(host, machinetest::Layout::flat);
  SP0256AL2 chip(machine, pack);
  std::uint8_t code = 0;
  for (int frame = 0; frame < kFrames; ++frame) {
    chip.StartFrame();
    for (std::uint32_t t = 0; t < machinetest::kFrameLength; t += machinetest::kFrameLength / 16) {
      machine.cpu().tStates = t;
      chip.Update();
      // Codes past the table are written too: they must be ignored.
      if (chip.QueuedCount() < 2) chip.WriteAllophone(code++, false);
    }
    chip.EndFrame();
  }
  return 0;
}
