#pragma once
// The AY-3-8912 programmable sound generator: sixteen registers behind a
// register-select and a data port, three square-wave tone channels, one noise
// generator, one envelope generator and a logarithmic output table.
//
// Register writes reach the registers at once, so the CPU reads back what it
// wrote, but the generators hear them only at the output sample of the
// T-state at which they were made: each write is stamped with that sample and
// the frame's writes are replayed in sample order while the frame's 882
// samples are generated at the frame end. So the sound follows the program's
// timing within the frame (a volume register written at the end of a frame is
// heard at the end of the frame, not from its start).
//
// Generator clocks are fixed point: `step` is how far the noise and envelope
// clock (one tick = 16 chip cycles) advances per output sample, in 1/0x100000
// of a tick; the tone counters run at twice that rate (half-ticks, with 19
// fractional bits), which makes a tone of clock / (16 x period) Hz.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "machine/AYRegisterState.h"
#include "peripherals/sound/EmulatedAudioDevice.h"

class Machine;

class AY8912 final : public EmulatedAudioDevice, public AYRegisterState {
 public:
  // One step of 0x100000 is one tick of the noise and envelope clock.
  static constexpr std::uint32_t kTickUnit = 0x100000;
  static constexpr std::uint32_t kSampleRate = 44100;
  // Registers above 15 select the chip's floating register.
  static constexpr std::uint8_t kRegisterCount = 16;

  // One register write of the current frame, to be replayed at `sample`.
  struct ChangeRecord {
    std::uint16_t sample = 0;
    std::uint8_t reg = 0;
    std::uint8_t value = 0;
  };

  // `clock` in Hz is reported only; `step` drives the generators (0x280000,
  // 2.5 ticks a sample, for a 1.7734 MHz chip). Takes the frame length of
  // `machine` and whether its model decays the floating register in the
  // later models' bit order (the +2, +2A and +3).
  AY8912(Machine& machine, std::uint32_t clock, std::uint32_t step);
  ~AY8912() override;

  // All registers 0, the generators at rest, the frame's changes dropped.
  void Reset();

  // The register-select port.
  void SelectRegister(std::uint8_t reg) override { selected_ = reg; }
  std::uint8_t GetSelectedRegister() const override { return selected_; }
  // The data port. A write to a chip register is heard from the output sample
  // of frame T-state `tState` on; a write to the floating register (selected
  // above 15) is kept as it is and fades away as it is left alone.
  void WriteSelectedRegister(std::uint8_t value, std::uint32_t tState);
  std::uint8_t ReadSelectedRegister();
  // Sets a register and the generators at once (snapshot restore, reset).
  // Registers above 15 set the floating value, stamped with the time now.
  void SetRegister(std::uint8_t reg, std::uint8_t value) override;
  // The register as stored (masked to its width).
  std::uint8_t GetRegister(std::uint8_t reg) const override { return registers_[reg & 0x0F]; }
  const std::array<std::int16_t, 16>& GetLevelTable() const { return levelTable_; }
  std::uint32_t GetClock() const { return clock_; }
  // The most register writes any frame has held so far.
  std::uint64_t GetLargestChangeCount() const { return largestChangeCount_; }

  void DumpState(std::vector<std::string>& lines) const;
  void LogState() const;

  // ---- Audio device ----
  // Rebuilds the output table for the volume.
  void SetVolume(std::int32_t percent) override;
  void StartFrame() override;
  // Generates the frame's samples, replaying its register writes.
  void EndFrame() override;
  void MixInto(std::span<std::int16_t> mix) const override;
  std::span<const std::int16_t> GetSamples() const { return samples_; }

 private:
  // Everything the generators hold. While a frame is generated, what the
  // samples read sits in locals the compiler can keep in registers, and a
  // local copy of this takes it back while register writes are applied.
  struct Generators {
    // The registers as the generators have heard them so far in the frame.
    std::array<std::uint8_t, kRegisterCount> heard{};
    std::array<std::uint32_t, 3> toneCounter{};
    std::array<std::uint32_t, 3> tonePeriod{};  // 1-4095
    std::array<std::uint32_t, 3> toneOutput{};  // the square waves' flip-flops, 0 or 1
    std::uint32_t toneAccumulator = 0;          // 19 fractional bits of a half-tick
    std::uint32_t tickAccumulator = 0;          // 20 fractional bits of a tick
    std::uint32_t noiseCounter = 0;
    std::uint32_t noiseOutput = 0;
    std::int32_t noiseShift = 1;  // 17 bits used
    std::uint32_t envelopePeriod = 0;
    std::uint32_t envelopePrescaler = 0;
    std::uint32_t envelopeCycle = 0;  // 0 first, 1 second, 2 any later cycle
    std::uint32_t envelopeStep = 0;   // 0-15 within the cycle
    std::uint32_t envelopeLevel = 0;  // 0-15
    std::uint32_t envelopeShape = 0;  // R13, whose attack bit flips while alternating
  };

  // What the generators make of a register write. Inline: a call inside the
  // frame loop would have the compiler save the loop's locals around it.
  [[gnu::always_inline]] static inline void Apply(Generators& generators, std::uint8_t reg, std::uint8_t value);
  static void EnvelopeStep(Generators& generators);
  static void EnvelopeSteps(Generators& generators, std::uint32_t count);
  std::uint64_t NowTStates() const;

  Machine& machine_;
  std::uint32_t frameTStates_ = 0;
  // 882 x 2^40 / frame length, rounded up: turns a T-state into its sample.
  static constexpr unsigned kSampleScaleBits = 40;
  std::uint64_t sampleScale_ = 0;
  std::uint32_t clock_ = 0;
  std::uint32_t step_ = 0;
  // The registers as the CPU reads them.
  std::array<std::uint8_t, kRegisterCount> registers_{};
  std::uint8_t selected_ = 0;
  std::uint8_t floatingValue_ = 0;
  std::array<std::int16_t, 16> levelTable_{};
  std::uint64_t floatingReference_ = 0;
  Generators generators_;
  bool laterDecayOrder_ = false;
  std::int32_t logLevel_ = 0;  // AYLogLevel, as read at the last reset or frame start
  bool logWrites_ = false;     // AYLogLevel 2 or more, as read at the frame start
  std::vector<ChangeRecord> changes_;
  std::uint64_t largestChangeCount_ = 0;
  std::vector<std::int16_t> samples_;
};
