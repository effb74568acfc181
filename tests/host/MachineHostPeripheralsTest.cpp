// The host and the add-on devices: every refused attachment reaches the user
// with its reason while the machine runs on without the device, and a Z80
// program's rows on the ZX Printer become the host's printer state.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "host/MachineHost.h"
#include "machine/Machine.h"
#include "tests/host/HostTestSupport.h"
#include "z80/Z80.h"

namespace {

using hosttest::ObserverLog;

class MachineHostPeripheralsTest : public ::testing::Test {
 protected:
  MachineHostPeripheralsTest() { hosttest::UseSpectrumROMs(); }

  // The messages for the user but the notice of a machine's own ROM file
  // that a partial test material lacks ("ROM not found: <path>"), which
  // comes once a process whatever the devices.
  std::vector<std::string> TakeMessages() {
    std::vector<std::string> texts;
    UserMessage message;
    while (host.PopMessageForUser(message))
      if (!message.text.starts_with("ROM not found: ")) texts.push_back(message.text);
    return texts;
  }

  MachineHost host{nullptr};
};

TEST_F(MachineHostPeripheralsTest, RefusedDevicesAreToldToTheUser) {
  // No ROM folder of the tests has a Multiface One ROM: the device names the
  // file it missed.
  ASSERT_NE(host.CreateMachineWithPeripherals(Model::spectrum_48k, {PeripheralType::multiface}), nullptr);
  EXPECT_EQ(host.GetMachine()->GetPeripheral(PeripheralType::multiface), nullptr);
  const std::string missing = (testsupport::SpectrumROMsFolder() / "mf1.rom").string();
  EXPECT_EQ(TakeMessages(),
            std::vector<std::string>{"Unable to attach Romantic Robot Multiface: ROM not found: " + missing});
  EXPECT_EQ(host.GetModel(), Model::spectrum_48k);  // the machine runs on

  // A device the model does not take.
  ASSERT_NE(host.CreateMachineWithPeripherals(Model::spectrum_128k, {PeripheralType::usource}), nullptr);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{
                                "Unable to attach Currah MicroSource: the ZX Spectrum 128 does not take it"});

  // Attached through the machine directly (as scripts and snapshots do).
  EXPECT_FALSE(host.GetMachine()->AttachPeripheral(PeripheralType::multiface, true, 0));
  EXPECT_EQ(TakeMessages().size(), 1u);
  EXPECT_TRUE(host.GetMachine()->AttachPeripheral(PeripheralType::zx_printer, true));
  EXPECT_TRUE(TakeMessages().empty());
}

// A program prints two rows from a 64-byte pattern as the ROM's printer
// routines do: wait for the stylus to reach the paper, then at each encoder
// pulse power the stylus for a black pixel; stop the motor at the end.
TEST_F(MachineHostPeripheralsTest, AProgramsRowsBecomeThePrinterState) {
  ASSERT_NE(host.CreateMachineWithPeripherals(Model::spectrum_48k, {PeripheralType::zx_printer}), nullptr);
  Machine& machine = *host.GetMachine();
  EXPECT_EQ(host.GetPrinterState()->rowsPrinted, 0u);

  const std::uint8_t program[] = {
      0xF3,              // 8000 di
      0x21, 0x00, 0x90,  // 8001 ld hl,0x9000
      0x0E, 0x02,        // 8004 ld c,2
      0xAF,              // 8006 row: xor a
      0xD3, 0xFB,        // 8007 out (0xfb),a      motor on, fast
      0xDB, 0xFB,        // 8009 paper: in a,(0xfb)
      0x87,              // 800B add a,a           bit 7: on the paper
      0x30, 0xFB,        // 800C jr nc,paper
      0x06, 0x20,        // 800E ld b,32
      0x56,              // 8010 byte: ld d,(hl)
      0x23,              // 8011 inc hl
      0x1E, 0x08,        // 8012 ld e,8
      0xDB, 0xFB,        // 8014 bit: in a,(0xfb)
      0x1F,              // 8016 rra               bit 0: encoder pulse
      0x30, 0xFB,        // 8017 jr nc,bit
      0xAF,              // 8019 xor a
      0xCB, 0x1A,        // 801A rr d              leftmost pixel first
      0x1F,              // 801C rra               into the stylus bit 7
      0xD3, 0xFB,        // 801D out (0xfb),a
      0x1D,              // 801F dec e
      0x20, 0xF2,        // 8020 jr nz,bit
      0x10, 0xEC,        // 8022 djnz byte
      0xAF,              // 8024 xor a
      0xD3, 0xFB,        // 8025 out (0xfb),a      clears the status bits
      0x0D,              // 8027 dec c
      0x20, 0xDC,        // 8028 jr nz,row
      0x3E, 0x04,        // 802A ld a,4
      0xD3, 0xFB,        // 802C out (0xfb),a      motor off
      0x18, 0xFE,        // 802E jr $
  };
  for (std::size_t i = 0; i < sizeof program; ++i) machine.WriteByte(static_cast<std::uint16_t>(0x8000 + i), program[i]);
  std::array<std::uint8_t, 64> pattern{};
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 37 + 5);
  for (std::size_t i = 0; i < pattern.size(); ++i) machine.WriteByte(static_cast<std::uint16_t>(0x9000 + i), pattern[i]);
  machine.GetZ80().pc = 0x8000;

  ObserverLog observer(host);
  host.Pause(false);
  for (int frame = 0; frame < 10; ++frame) ASSERT_TRUE(host.RunFrameNow());
  ASSERT_EQ(machine.GetZ80().pc, 0x802E);

  const auto state = host.GetPrinterState();
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->rowsPrinted, 2u);
  ASSERT_EQ(state->rows.size(), 2u);
  for (std::size_t row = 0; row < 2; ++row) {
    for (std::size_t byte = 0; byte < 32; ++byte)
      EXPECT_EQ(state->rows[row][byte], pattern[row * 32 + byte]) << row << " " << byte;
  }
  EXPECT_EQ(state->stylusState, 0);
  EXPECT_EQ(observer.ValuesOf(ObserverEvent::PrinterOutputChanged), (std::vector<std::int32_t>{0, 0}));
}

}  // namespace
