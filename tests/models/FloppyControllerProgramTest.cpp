// A Z80 program, assembled by pasmo at test time, drives the +3's disk
// controller through its ports as a disk operating system does (polling the
// main status register, with interrupts off): Specify, Sense Interrupt
// Status, Recalibrate, Seek, Read ID, Write Data, Read Data and Format Track
// on a disk made by libdsk and cpmtools. The result bytes it collects are
// checked, and the image written back afterwards is read with cpmcp: the
// sector the program wrote is in the CP/M file that owns it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/DataSource.h"
#include "models/SpectrumTestSettings.h"
#include "models/spectrum/SpeccyPlus3.h"
#include "peripherals/disk/DiskImage.h"
#include "peripherals/disk/FloppyController.h"
#include "support/TestData.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Track 1 sectors 5 to 8 hold CP/M blocks 2 and 3 of a pcw disk: the first
// 2 KiB file written to an empty disk. The program overwrites sector 5, the
// file's first 512 bytes, and formats track 3, which no file uses.
constexpr const char* kProgram = R"(
STATUS  equ 0x2FFD
PATTERN equ 0x9000
READBACK equ 0x9400
DONE    equ 0x97FF
RESULTS equ 0x9800

        org 0x8000
        di
        ld sp, 0xBF00
        ld hl, PATTERN          ; the bytes to write: low ^ high of the address
        ld de, 512
fill:   ld a, l
        xor h
        ld (hl), a
        inc hl
        dec de
        ld a, d
        or e
        jr nz, fill
        ld bc, 0x1FFD           ; motor on
        ld a, 0x08
        out (c), a
        ld ix, RESULTS
        ld hl, specify
        call command
        ld hl, sis              ; the drive became ready
        call command
        call result
        ld hl, recal
        call command
        call waitseek
        ld hl, seek1
        call command
        call waitseek
        ld hl, readid
        call command
        call result
        ld hl, write
        call command
        ld hl, PATTERN
        ld de, 512
        call sendbytes
        call result
        ld hl, read
        call command
        ld hl, READBACK
        ld de, 512
        call readbytes
        call result
        ld hl, seek3
        call command
        call waitseek
        ld hl, format
        call command
        ld hl, ids
        ld de, 36
        call sendbytes
        call result
        ld bc, 0x1FFD           ; motor off
        xor a
        out (c), a
        ld a, 0x55
        ld (DONE), a
stop:   jr stop

; Sends the command at HL: a count, then the bytes.
command:
        ld b, (hl)
        inc hl
cmd1:   push bc
        ld bc, STATUS
cmd2:   in a, (c)
        jp p, cmd2
        ld b, 0x3F
        ld a, (hl)
        out (c), a
        inc hl
        pop bc
        djnz cmd1
        ret

; Execution phase: DE bytes from HL to the controller.
sendbytes:
        ld c, 0xFD
sb1:    ld b, 0x2F
sb2:    in a, (c)
        jp p, sb2
        ld b, 0x40
        outi
        dec de
        ld a, d
        or e
        jr nz, sb1
        ret

; Execution phase: DE bytes from the controller to HL.
readbytes:
        ld c, 0xFD
rb1:    ld b, 0x2F
rb2:    in a, (c)
        jp p, rb2
        ld b, 0x3F
        ini
        dec de
        ld a, d
        or e
        jr nz, rb1
        ret

; Result phase: every result byte to IX.
result: ld bc, STATUS
rs1:    in a, (c)
        jp p, rs1
        and 0x40
        ret z
        ld b, 0x3F
        in a, (c)
        ld (ix+0), a
        inc ix
        ld b, 0x2F
        jr rs1

; Sense Interrupt Status until the seek has ended (not the invalid response).
waitseek:
        push ix
        pop de
        ld hl, sis
        call command
        call result
        ld a, (de)
        cp 0x80
        ret nz
        push de
        pop ix
        jr waitseek

specify: db 3, 0x03, 0xAF, 0x03
sis:     db 1, 0x08
recal:   db 2, 0x07, 0x00
seek1:   db 3, 0x0F, 0x00, 1
seek3:   db 3, 0x0F, 0x00, 3
readid:  db 2, 0x4A, 0x00
write:   db 9, 0x45, 0x00, 1, 0, 5, 2, 5, 0x2A, 0xFF
read:    db 9, 0x46, 0x00, 1, 0, 5, 2, 5, 0x2A, 0xFF
format:  db 6, 0x4D, 0x00, 2, 9, 0x2A, 0xE5
ids:     db 3,0,1,2, 3,0,2,2, 3,0,3,2, 3,0,4,2, 3,0,5,2, 3,0,6,2, 3,0,7,2, 3,0,8,2, 3,0,9,2
)";

std::uint8_t PatternByte(std::size_t offset) {
  const std::uint16_t address = static_cast<std::uint16_t>(0x9000 + offset);
  return static_cast<std::uint8_t>((address & 0xFF) ^ (address >> 8));
}

TEST(FloppyControllerProgram, DrivesTheControllerThroughItsPorts) {
  GLIM_REQUIRE_TOOL("pasmo");
  GLIM_REQUIRE_TOOL("dskform");
  GLIM_REQUIRE_TOOL("cpmcp");
  testsupport::TempDir scratch;
  const fs::path disk = scratch / "disk.dsk";
  const fs::path file = scratch / "data.bin";
  testsupport::WriteAll(file, Bytes(2048, 0x11));
  std::string out;
  ASSERT_TRUE(testsupport::RunTool({"dskform", "-type", "dsk", "-format", "pcw180", disk.string()}, out));
  ASSERT_TRUE(testsupport::RunTool({"cpmcp", "-f", "pcw", "-T", "dsk", disk.string(), file.string(), "0:data.bin"}, out));
  {
    std::ofstream source(scratch / "fdc.asm");
    source << kProgram;
  }
  ASSERT_TRUE(
      testsupport::RunTool({"pasmo", "--bin", (scratch / "fdc.asm").string(), (scratch / "fdc.bin").string()}, out));
  const Bytes code = testsupport::ReadAll(scratch / "fdc.bin");
  ASSERT_FALSE(code.empty());

  spectest::UseSharedROMs();
  spectest::FakeHost host;
  SpeccyPlus3 machine(Model::spectrum_plus3, host);
  ASSERT_EQ(machine.Initialise(), Status::ok);
  FloppyController* controller = machine.GetFloppyController();
  ASSERT_NE(controller, nullptr);
  ASSERT_EQ(controller->InsertDisk(0, std::make_shared<DataSource>(disk.string())), Status::ok);
  for (std::size_t i = 0; i < code.size(); ++i) machine.WriteByte(static_cast<std::uint16_t>(0x8000 + i), code[i]);
  glimz80::Z80& cpu = machine.GetZ80();
  cpu.pc = 0x8000;
  cpu.iff1 = cpu.iff2 = 0;
  for (int frame = 0; frame < 100 && machine.ReadByte(0x97FF) != 0x55; ++frame) {
    ASSERT_TRUE(spectest::RunFrames(machine, 1));
  }
  ASSERT_EQ(machine.ReadByte(0x97FF), 0x55) << "the program did not finish";

  const Bytes expected = {
      0xC0, 0x00,                                // ready line changed
      0x20, 0x00,                                // recalibrated
      0x20, 0x01,                                // on track 1
      0x00, 0x00, 0x00, 1, 0, 1, 2,              // Read ID: the first sector of track 1
      0x40, 0x80, 0x00, 1, 0, 5, 2,              // Write Data to EOT
      0x40, 0x80, 0x00, 1, 0, 5, 2,              // Read Data to EOT
      0x20, 0x03,                                // on track 3
      0x00, 0x00, 0x00, 10, 0, 9, 2,             // Format Track of 9 sectors
  };
  Bytes results;
  for (std::size_t i = 0; i < expected.size(); ++i) results.push_back(machine.ReadByte(static_cast<std::uint16_t>(0x9800 + i)));
  EXPECT_EQ(results, expected);
  for (std::size_t i = 0; i < 512; ++i) {
    ASSERT_EQ(machine.ReadByte(static_cast<std::uint16_t>(0x9400 + i)), PatternByte(i)) << "read back at " << i;
  }

  // Out of the drive, the disk is written back; the file holds the sector.
  host.messages.clear();
  machine.EjectMedia();
  ASSERT_EQ(host.messages.size(), 1u);
  const fs::path copy = scratch / "copy.bin";
  // The disk was made standard and still fits that layout, so it stays standard.
  ASSERT_TRUE(testsupport::RunTool({"cpmcp", "-f", "pcw", "-T", "dsk", disk.string(), "0:data.bin", copy.string()}, out));
  const Bytes copied = testsupport::ReadAll(copy);
  ASSERT_EQ(copied.size(), 2048u);
  for (std::size_t i = 0; i < 512; ++i) ASSERT_EQ(copied[i], PatternByte(i)) << i;
  for (std::size_t i = 512; i < copied.size(); ++i) ASSERT_EQ(copied[i], 0x11) << i;

  DiskImage image;
  ASSERT_EQ(image.Load(std::make_shared<DataSource>(disk.string())), Status::ok);
  DiskTrack* track = image.FindTrack(3, 0);
  ASSERT_NE(track, nullptr);
  ASSERT_EQ(track->sectors.size(), 9u);
  for (const DiskSector& sector : track->sectors) EXPECT_EQ(sector.data, Bytes(512, 0xE5));
}

}  // namespace
