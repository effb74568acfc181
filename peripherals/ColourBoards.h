#pragma once
// Boards that give a black-and-white machine colour.
//
// Chroma 81 (ZX81): 16 KiB of RAM for colour bytes, a redefinable character
// set and spare RAM, plus a mode register at port 0x7FEF. The ZX81's display
// generation reads the colours and patterns from it while its switches are on.
// Its windows (colour_ram offsets):
//   0xC000-0xC3FF  0x0000  colour table
//   0x8400-0x87FF  0x0400  character generator, mirrored at 0xC400
//   0x2000-0x3FFF  0x2000  spare RAM, mirrored at 0xA000 and 0xE000
// Offsets 0x0800-0x1FFF are not wired.
//
// Chroma 80 (ZX80): two 16 KiB RAM buffers at 0x4000 and 0xC000 and the same
// mode port.
//
// ETI Colour Video (Jupiter Ace): watches the machine's writes to its
// character display and paints a latched colour into the canvas attributes.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "machine/ChromaState.h"
#include "peripherals/Peripheral.h"

// How a Chroma board colours the picture, from bits 4 and 5 of its mode port.
enum class ChromaColourMode : std::uint32_t {
  disabled = 0,
  character_code = 1,  // a colour byte per character code and pixel row
  attribute_file = 2,  // a colour byte per display-file position
};

class Chroma81 final : public Peripheral, public ChromaState {
 public:
  static constexpr std::uint16_t kModePort = 0x7FEF;
  static constexpr std::size_t kRAMSize = 0x4000;

  explicit Chroma81(Machine& owner);

  bool PagesMemory() const override { return true; }
  bool RequiresHardReset() const override { return true; }
  // Sizes the RAM (new bytes 0xFF), lays out its windows and pages them in.
  bool Install() override;
  // Port 0x7FEF (the whole address) reads 0xDF.
  bool ReadPort(std::uint16_t address, std::uint8_t& value) override;
  // Port 0x7FEF sets the mode register, the colour mode and the border colour.
  bool WritePort(std::uint16_t address, std::uint8_t value) override;
  void DumpDeviceState(std::vector<std::string>& lines) const override;

  // Replaces the whole RAM: exactly 0x4000 bytes, else bad_size and no change.
  Status SetColourRAM(std::span<const std::uint8_t> bytes) override;
  // Replaces the character set: exactly 1024 bytes, else bad_size.
  Status SetCharacterGeneratorRAM(std::span<const std::uint8_t> bytes) override;

  ChromaColourMode GetColourMode() const { return colour_mode; }
  std::uint8_t GetBorderColour() const { return border_colour; }
  std::uint8_t GetModeRegister() const override { return mode_register; }
  void WriteModeRegister(std::uint8_t value) override { WritePort(kModePort, value); }
  const std::vector<std::uint8_t>& GetColourRAM() const override { return colour_ram; }
  // The two switches are the board's features.
  bool HasColourBoard() const override { return IsFeatureSupported(PeripheralFeature::colour_board); }
  bool HasCharacterGenerator() const override { return IsFeatureSupported(PeripheralFeature::character_generator); }
  bool IsColourEnabled() const override { return GetFeatureState(PeripheralFeature::colour_board); }
  bool IsCharacterGeneratorEnabled() const override {
    return GetFeatureState(PeripheralFeature::character_generator);
  }
  void SetColourEnabled(bool on) override { SetFeatureState(PeripheralFeature::colour_board, on); }
  void SetCharacterGeneratorEnabled(bool on) override { SetFeatureState(PeripheralFeature::character_generator, on); }
  ChromaState* GetChromaState() override { return this; }

 private:
  std::vector<std::uint8_t> colour_ram;
  ChromaColourMode colour_mode = ChromaColourMode::disabled;
  std::uint8_t border_colour = 0;
  std::uint8_t mode_register = 0;
};

class Chroma80 final : public Peripheral {
 public:
  explicit Chroma80(Machine& owner);

  bool PagesMemory() const override { return true; }
  bool RequiresHardReset() const override { return true; }
  bool Install() override;
  // Port 0x7FEF (the whole address) reads 0xBF.
  bool ReadPort(std::uint16_t address, std::uint8_t& value) override;
  bool WritePort(std::uint16_t address, std::uint8_t value) override;

  ChromaColourMode GetColourMode() const { return colour_mode; }
  std::uint8_t GetBorderColour() const { return border_colour; }

 private:
  std::vector<std::uint8_t> upper_ram;
  std::vector<std::uint8_t> lower_ram;
  ChromaColourMode colour_mode = ChromaColourMode::disabled;
  std::uint8_t border_colour = 0;
};

class ETIColourVideo final : public Peripheral {
 public:
  // Colours every cell of the machine's canvas with the initial latch.
  explicit ETIColourVideo(Machine& owner);

  bool PagesMemory() const override { return false; }
  // A memory write the machine passes on: 0x2700 latches a colour, 0x2400-0x26FF
  // paints the cell it addresses; other addresses are not the board's.
  bool WritePort(std::uint16_t address, std::uint8_t value) override;
  // White ink on black paper everywhere again.
  void Detach() override;
  void DumpDeviceState(std::vector<std::string>& lines) const override;

  std::uint8_t GetLatch() const { return latch; }

 private:
  void PaintAll(std::uint8_t attribute);

  std::uint8_t latch = 0x04;
};

// The factory's builders for chroma_81, chroma_80 and eti_colorvideo.
std::unique_ptr<Peripheral> MakeColourBoard(Machine& machine, PeripheralType type, const std::optional<int>& parameter);
