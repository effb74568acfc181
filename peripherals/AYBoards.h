#pragma once
// Add-on boards that carry an AY-3-8912 (or AY-3-8910) behind two or three bus
// addresses: a register select, a data write and, on most, a data read. They
// differ only in the chip's clock and in how they decode the address; each
// owns its chip, which joins the machine's sound for as long as the board
// exists. `ZX128AY` is also the sound chip built into the 128K, +2, +2A and
// +3, which create one for themselves and add it to their bus hooks as a
// built-in device.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "peripherals/Peripheral.h"
#include "peripherals/sound/AY8912.h"

class AYBoard : public Peripheral {
 public:
  // Which addresses do what: an address a matches a role when
  // (a AND mask) = value. A mask of 0 never matches (a board without reads).
  struct Match {
    std::uint16_t mask = 0;
    std::uint16_t value = 0;
    bool Matches(std::uint16_t address) const { return mask != 0 && (address & mask) == value; }
  };
  struct Decoding {
    std::uint32_t clock = 0;  // Hz
    std::uint32_t step = 0;   // generator advance per 44.1 kHz sample, 1/0x100000 tick
    Match select;
    Match write;
    Match read;
  };

  ~AYBoard() override;

  bool PagesMemory() const override { return false; }
  void Reset() override;
  bool ReadPort(std::uint16_t address, std::uint8_t& value) override;
  bool WritePort(std::uint16_t address, std::uint8_t value) override;
  void DumpDeviceState(std::vector<std::string>& lines) const override;

  AY8912& GetAY() { return *ay_; }
  const AY8912& GetAY() const { return *ay_; }
  AYRegisterState* GetAYRegisters() override { return ay_.get(); }
  const Decoding& GetDecoding() const { return decoding_; }

 protected:
  AYBoard(Machine& owner, PeripheralType created, const Decoding& decoding);

 private:
  Decoding decoding_;
  std::unique_ptr<AY8912> ay_;
};

// Spectrum I/O: select at low byte 0x3F, write at 0x5F, read at port 0x003F
// only. The box's joystick half answers port 0x007F.
class FullerBox final : public AYBoard {
 public:
  explicit FullerBox(Machine& owner);

  bool ReadPort(std::uint16_t address, std::uint8_t& value) override;
};

// ZX80/ZX81 memory bus: select 0x7FFF, write and read 0x7FFE.
class QSSoundBoard final : public AYBoard {
 public:
  explicit QSSoundBoard(Machine& owner);
};

// Jupiter Ace odd I/O: select at low byte 0xFD, write and read at 0xFF.
class EMESoundBox final : public AYBoard {
 public:
  explicit EMESoundBox(Machine& owner);
};

// The 128K's own ports: select and read where (port AND 0xC002) = 0xC000,
// write where it is 0x8000.
class ZX128AY : public AYBoard {
 public:
  explicit ZX128AY(Machine& owner);

 protected:
  ZX128AY(Machine& owner, PeripheralType created);
};

// A 48K add-on decoding the 128K's AY ports.
class DidaktikMelodik final : public ZX128AY {
 public:
  explicit DidaktikMelodik(Machine& owner);
};

// Spectrum I/O, write only: select at low byte 0x3F, write at 0x5F.
class DK3ChannelSound final : public AYBoard {
 public:
  explicit DK3ChannelSound(Machine& owner);
};

// Jupiter Ace odd I/O: bit 5 low enables the board, bit 1 tells a data write
// (high) from a register select (low); reads answer where both are low.
class TobrinAY final : public AYBoard {
 public:
  explicit TobrinAY(Machine& owner);
};

// ZX81 I/O, write only: port AND 0x8F selects at 0x8F, writes at 0x0F.
class ZONX81 final : public AYBoard {
 public:
  explicit ZONX81(Machine& owner);
};

// The factory's builder for the AY board types (2, 9, 10, 12, 17, 21, 23, 24);
// none for any other type.
std::unique_ptr<Peripheral> MakeAYBoard(Machine& machine, PeripheralType type, const std::optional<int>& parameter);
