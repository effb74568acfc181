#pragma once
// A bare machine of any model to hold sound chips in tests: no memory, a CPU
// whose frame counter the test sets, the machine's absolute clock moved on by
// hand. Plus a WAV writer for listening to what a chip made with outside tools.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "machine/Canvas.h"
#include "machine/Machine.h"
#include "machine/MachineTestSupport.h"
#include "support/TestData.h"
#include "z80/Z80.h"

namespace aytest {

class IdleZ80 final : public glimz80::Z80 {
  std::uint8_t ReadMemory(std::uint16_t) override { return 0xFF; }
  void WriteMemory(std::uint16_t, std::uint8_t) override {}
  std::uint8_t ReadPort(std::uint16_t) override { return 0xFF; }
  void WritePort(std::uint16_t, std::uint8_t) override {}
};

class SoundMachine final : public Machine {
 public:
  SoundMachine(machinetest::FakeHost& host, Model model, std::uint32_t frameTStates) : Machine(model, host) {
    RegisterEvents();
    Timing().frameTStates = frameTStates;
  }

  // Moves the machine's clock on as if the CPU had run `tStates`.
  void Advance(std::uint64_t tStates) { AddAbsoluteTStates(tStates); }
  void SetFrameT(std::uint32_t tStates) { SetFrameTStates(tStates); }

  void UpdateMemoryMap() override { ApplyMemoryMaps(); }
  std::uint32_t GetFrameTStates() const override { return cpu_.tStates; }
  MemoryLayout GetMemoryLayout() const override { return {.start = 0, .top = 0xFFFF, .paged = std::nullopt}; }
  FileFormat GetNativeSnapshotType() const override { return FileFormat::z80; }
  void Reset() override {}
  bool CanSaveSnapshotType(FileFormat) const override { return false; }
  const glimz80::Z80& GetZ80() const override { return cpu_; }
  glimz80::Z80& GetZ80() override { return cpu_; }
  bool IsPeripheralSupported(PeripheralType) const override { return true; }
  bool IsSystemErrorCode(std::uint8_t) const override { return false; }
  std::string GetSystemErrorText(std::uint8_t) const override { return {}; }
  int IsReadyToSpoolLine(std::optional<std::uint8_t>&) override { return 1; }
  void GetScreenAsText(std::vector<std::string>&) override {}
  Canvas& GetScreen() override { return screen; }
  const Canvas& GetScreen() const override { return screen; }

 private:
  IdleZ80 cpu_;

  Canvas screen;
};

// A 16-bit mono PCM WAV file at `rate`.
inline void WriteWAV(const std::filesystem::path& path, std::span<const std::int16_t> samples, std::uint32_t rate) {
  std::vector<std::uint8_t> bytes;
  const auto u16 = [&bytes](std::uint32_t v) {
    bytes.push_back(static_cast<std::uint8_t>(v));
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  const auto u32 = [&u16](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  const auto tag = [&bytes](const char* text) { bytes.insert(bytes.end(), text, text + 4); };
  const auto dataSize = static_cast<std::uint32_t>(samples.size() * 2);
  tag("RIFF");
  u32(36 + dataSize);
  tag("WAVE");
  tag("fmt ");
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  tag("data");
  u32(dataSize);
  for (std::int16_t sample : samples) u16(static_cast<std::uint16_t>(sample));
  testsupport::WriteAll(path, bytes);
}

}  // namespace aytest
