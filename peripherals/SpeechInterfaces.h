#pragma once
// The speech add-ons built around the SP0256-AL2 chip. Each owns one chip
// and differs from the others in where it takes an allophone command, where
// and how it reports the chip's state, and how the chip says it is busy:
//
//   device               command                 status read            status byte
//   Fuller Orator        low byte 0x9F           low byte 0xBF          0x80 while fewer than 2 codes wait
//   DK'Tronics           port 0x007F             port 0x007F            0x80 while 2 codes wait
//   Big Mouth (Ace)      port 0x0043, ALD bit 6  port 0x0045            0x01 while silent with nothing waiting
//   Cheetah Sweet Talker (port & 7) == 7         none: WAIT holds the CPU while the chip speaks
//   Datel Vox Box        low byte 0xA1           none: as the Sweet Talker
//
// The Currah MicroSpeech, which sits on the memory bus, is CurrahSpeech.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "peripherals/Peripheral.h"
#include "peripherals/sound/SP0256AL2.h"

// What every speech interface shares: the chip, its place among the
// machine's sound sources and the loading of the allophone pack.
class SpeechInterface : public Peripheral {
 public:
  // Takes the chip out of the machine's sound when it was added.
  ~SpeechInterface() override;

  bool PagesMemory() const override { return false; }
  // Loads the process's allophone pack if needed; false (the device is then
  // refused) without a usable pack. Adds the chip to the machine's sound.
  bool Install() override;
  void Reset() override;
  void DumpDeviceState(std::vector<std::string>& lines) const override;
  // A chip holding the CPU's WAIT line lets it go: the device leaves, the
  // CPU must not stay stalled.
  void Detach() override;

  SP0256AL2& GetChip() { return *chip_; }
  const SP0256AL2& GetChip() const { return *chip_; }

 protected:
  SpeechInterface(Machine& owner, PeripheralType created);
  // The pack and the chip's pitch, shared by every Install.
  bool PrepareChip();
  void AddChipToSound();

  std::unique_ptr<SP0256AL2> chip_;

 private:
  bool soundAdded_ = false;
};

class FullerOrator final : public SpeechInterface {
 public:
  explicit FullerOrator(Machine& owner) : SpeechInterface(owner, PeripheralType::fuller_orator) {}
  bool ReadPort(std::uint16_t address, std::uint8_t& value) override;
  bool WritePort(std::uint16_t address, std::uint8_t value) override;
};

class DKSpeechSynth final : public SpeechInterface {
 public:
  explicit DKSpeechSynth(Machine& owner) : SpeechInterface(owner, PeripheralType::dk_speech_synth) {}
  bool ReadPort(std::uint16_t address, std::uint8_t& value) override;
  bool WritePort(std::uint16_t address, std::uint8_t value) override;
};

class BigMouth final : public SpeechInterface {
 public:
  // Its chip takes a command on the falling edge of the ALD line.
  explicit BigMouth(Machine& owner);
  bool ReadPort(std::uint16_t address, std::uint8_t& value) override;
  bool WritePort(std::uint16_t address, std::uint8_t value) override;
  // The Jupiter Ace's port reads and writes, which no Spectrum bus list orders.
  std::uint32_t GetBusHooks() const override;
};

class CheetahSweetTalker final : public SpeechInterface {
 public:
  // Its chip holds WAIT while it speaks.
  explicit CheetahSweetTalker(Machine& owner);
  bool WritePort(std::uint16_t address, std::uint8_t value) override;
};

class DatelVoxBox final : public SpeechInterface {
 public:
  // Its chip holds WAIT while it speaks.
  explicit DatelVoxBox(Machine& owner);
  bool WritePort(std::uint16_t address, std::uint8_t value) override;
};

// The factory's builder for fuller_orator, dk_speech_synth, big_mouth,
// cheetah_sweet_talker and datel_vox_box.
std::unique_ptr<Peripheral> MakeSpeechInterface(Machine& machine, PeripheralType type,
                                                const std::optional<int>& parameter);
