#include "snapshot/SnapshotSNX.h"

#include <gtest/gtest.h>

#include <random>

#include "foundation/SettingsStore.h"
#include "models/spectrum/Speccy.h"
#include "snapshot/SnapshotWriterSNX.h"
#include "foundation/SettingsGuard.h"
#include "tests/snapshot/SnapshotTestHost.h"
#include "z80/Z80.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using snaptest::TestHost;

// The 43-byte header: SP 0x8000, IM 1, zy_sw 0x43 (no joystick), then `data`.
Bytes File(const Bytes& data, std::uint8_t zySw = 0x43, std::uint8_t interface1 = 0) {
  Bytes file = {'X', 'S', 'N', 'A', 0x00, 0x25};
  Bytes registers(27, 0);
  registers[19] = 4;
  registers[20] = 0x85;
  registers[24] = 0x80;  // SP 0x8000
  registers[25] = 1;
  registers[26] = 3;
  file.insert(file.end(), registers.begin(), registers.end());
  file.insert(file.end(), {interface1, 1, 1, zySw, 1, 0, 0, 1, 1, 0xFF});
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

Bytes Decode(TestHost& host, const Bytes& data, Status& status) {
  host.MakeMachine(Model::spectrum_48k);
  SnapshotSNX reader(host, nullptr);
  Bytes ram(SnapshotSNX::kRAMSize, 0);
  status = reader.DecodeRAM(ram, data);
  return ram;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace

TEST(SnapshotSNX, DecodeBlocks) {
  struct Case {
    const char* name;
    Bytes data;
    Bytes start;  // the first bytes of RAM afterwards
  } cases[] = {
      {"short fill", {0xF3, 0xAA}, {0xAA, 0xAA, 0xAA, 0xAA, 0x00}},
      {"short literal", {0xE2, 0x01, 0x02, 0x03}, {0x01, 0x02, 0x03, 0x00}},
      {"long literal", {0x00, 0x05, 0x12, 1, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 0}},
      {"long fill", {0x00, 0x05, 0xFF, 0x07}, {7, 7, 7, 7, 7, 0}},
      {"long count 0", {0x00, 0x00, 0x00, 0xE0, 0x09}, {0x09, 0x00}},
      {"long fill count 0", {0x00, 0x00, 0xFF, 0x44, 0xE0, 0x09}, {0x09, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    Status status = Status::unexpected;
    const Bytes ram = Decode(host, c.data, status);
    EXPECT_EQ(status, Status::ok);
    EXPECT_EQ(Bytes(ram.begin(), ram.begin() + static_cast<std::ptrdiff_t>(c.start.size())), c.start);
  }
}

TEST(SnapshotSNX, DecodeStopsAtFullRAMAndRefusesOverruns) {
  const Bytes full = {0xC0, 0x00, 0xFF, 0x11};  // 49152 copies
  struct Case {
    const char* name;
    Bytes data;
    Status status;
    const char* message;
  } cases[] = {
      {"bytes after a full RAM are ignored", Concat({full, {0xF0, 0x22}}), Status::ok, nullptr},
      {"fill past the end of RAM", Concat({{0xBF, 0xFF, 0xFF, 0x11}, {0xF1, 0x22}}), Status::malformed,
       "Block fill count would overflow RAM"},
      {"long fill past the end of RAM", {0xC0, 0x01, 0xFF, 0x11}, Status::malformed,
       "Block fill count would overflow RAM"},
      {"copy past the end of RAM", Concat({{0xBF, 0xFF, 0xFF, 0x11}, {0xE1, 1, 2}}), Status::malformed,
       "Block copy count would overflow RAM"},
      {"copy past the end of the data", {0x00, 0x10, 0x00, 1, 2, 3}, Status::malformed,
       "Block copy count would overflow input"},
      {"short copy past the end of the data", {0xE3, 1, 2}, Status::malformed,
       "Block copy count would overflow input"},
      {"long header cut after one byte", {0xF0, 0x01, 0x00}, Status::malformed,
       "Block header runs past the end of the data"},
      {"long header cut after two bytes", {0x00, 0x05}, Status::malformed,
       "Block header runs past the end of the data"},
      {"fill byte missing", {0xE0, 0x01, 0xF3}, Status::malformed, "Block fill byte runs past the end of the data"},
      {"long fill byte missing", {0x00, 0x05, 0xFF}, Status::malformed,
       "Block fill byte runs past the end of the data"},
      // The largest long count on a nearly full RAM: counted without wrapping.
      {"largest count near the end", Concat({{0xBF, 0xFF, 0xFF, 0x11}, {0xDF, 0xFF, 0xFF, 0x00}}),
       Status::malformed, "Block fill count would overflow RAM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    Status status = Status::unexpected;
    const Bytes ram = Decode(host, c.data, status);
    EXPECT_EQ(status, c.status);
    if (c.message) {
      EXPECT_TRUE(host.HasReportLine(c.message));
    }
    if (c.status == Status::ok) {
      EXPECT_EQ(ram.back(), 0x11);
    }
  }
}

TEST(SnapshotSNX, ShortDataLeavesTheRestZeroWithAWarning) {
  TestHost host;
  // 40000 bytes: two fills of 20000.
  const Bytes data = {0x4E, 0x20, 0xFF, 0x66, 0x4E, 0x20, 0xFF, 0x77};
  ASSERT_EQ(host.Load(FileFormat::snx, File(data)), Status::ok);
  EXPECT_TRUE(host.HasReportLine("Expected SNX RAM decode to fill 48K memory - only populated 40000 bytes"));
  Machine& machine = *host.machine;
  EXPECT_EQ(machine.ReadByte(0x4000 + 19999), 0x66);
  EXPECT_EQ(machine.ReadByte(0x4000 + 39999), 0x77);
  EXPECT_EQ(machine.GetMemorySHA1(0xDC40, 0x23C0), utils::SHA1ToHex(memview(Bytes(0x23C0, 0))));
}

TEST(SnapshotSNX, HeaderChecksFieldsAndDevices) {
  TestHost host;
  EXPECT_EQ(host.Load(FileFormat::snx, Bytes(46, 0)), Status::bad_size);
  EXPECT_TRUE(host.report.empty());
  Bytes file = File({0xC0, 0x00, 0xFF, 0x00});
  ASSERT_EQ(file.size(), 47u);
  file[0] = 'Y';
  EXPECT_EQ(host.Load(FileFormat::snx, file), Status::malformed);
  EXPECT_TRUE(host.HasReportLine("Missing header of 'XSNA'"));
  file[0] = 'X';
  file[4] = 0x25;
  file[5] = 0x00;
  EXPECT_EQ(host.Load(FileFormat::snx, file), Status::malformed);
  EXPECT_TRUE(host.HasReportLine("SNX reported header length of 9472 bytes. Expected 37."));
  EXPECT_EQ(host.machine, nullptr);

  // 48 KiB of zeros: the PC pops as 0 from 0x8000, SP moves up.
  file[4] = 0x00;
  file[5] = 0x25;
  ASSERT_EQ(host.Load(FileFormat::snx, file), Status::ok);
  EXPECT_EQ(host.machine->GetModel(), Model::spectrum_48k);
  EXPECT_EQ(host.machine->GetZ80().sp, 0x8002);
  EXPECT_EQ(host.machine->GetZ80().pc, 0);
  EXPECT_EQ(host.machine->GetZ80().GetR(), 0x85);
  EXPECT_EQ(host.machine->GetBorderColour(), 3);
  EXPECT_EQ(host.machine->GetMemorySHA1(0x4000, 0xC000), utils::SHA1ToHex(memview(Bytes(0xC000, 0))));
  EXPECT_TRUE(host.HasReportLine("Header length: 37"));
  for (const char* line : {"Interface 1:  0", "Flash:  1", "zy_sw: 43", "IM2 Vector: ff", "Border Emu.:  1"})
    EXPECT_TRUE(host.HasReportLine(line)) << line;

  struct Case {
    std::uint8_t zySw;
    std::uint8_t interface1;
    bool kempston;
    bool if1;
  } cases[] = {{0x40, 0, true, false}, {0x43, 1, false, true}, {0x41, 2, false, false}, {0x00, 1, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.zySw) + "/" + std::to_string(c.interface1));
    ASSERT_EQ(host.Load(FileFormat::snx, File({0xC0, 0x00, 0xFF, 0x00}, c.zySw, c.interface1)), Status::ok);
    EXPECT_EQ(host.machine->GetPeripheral(PeripheralType::kempston_joystick) != nullptr, c.kempston);
    // The attachment is asked for (a build without the device reports it
    // as not attached).
    EXPECT_EQ(host.HasReportLine("ZX Interface 1 is present") || host.HasReportLine("ZX Interface 1 not attached"),
              c.if1);
  }
}

TEST(SnapshotSNX, TheDecodeTraceFollowsTheLogLevel) {
  testsupport::SettingsGuard guard;
  const std::int32_t saved = SettingsStore::Instance().SnapshotProcessingLogLevel;
  SettingsStore::Instance().SnapshotProcessingLogLevel = 2;
  TestHost host;
  ASSERT_EQ(host.Load(FileFormat::snx, File({0xF3, 0xAA, 0xE1, 1, 2, 0xBF, 0xFA, 0xFF, 0x00})), Status::ok);
  SettingsStore::Instance().SnapshotProcessingLogLevel = saved;
  for (const char* line : {"-- RAM Decode Start -- ", "  Short block, count: 4, compressed: true",
                           "  Short block, count: 2, compressed: false", "  Long block, count: 49146, compressed: true",
                           "-- RAM Decode End -- "})
    EXPECT_TRUE(host.HasReportLine(line)) << line;
}

// Every prefix and 1,000 seeded bit flips of a file with every block kind
// load or fail with a status; the sanitizers catch any read out of bounds.
TEST(SnapshotSNX, EveryPrefixAndBitFlipLoadsOrFailsCleanly) {
  const Bytes bytes = File({0xF3, 0xAA, 0xE2, 1, 2, 3, 0x00, 0x05, 0x12, 9, 8, 7, 6, 5, 0x01, 0x00, 0xFF, 0x44,
                            0xBE, 0xF0, 0xFF, 0x00, 0xE3, 0x10, 0x11, 0x12, 0x13, 0xF0, 0x99});
  TestHost host;
  for (std::size_t length = 0; length <= bytes.size(); ++length) {
    const Status status = host.Load(FileFormat::snx, std::span(bytes).first(length));
    if (length < SnapshotSNX::kMinimumSize) {
      EXPECT_EQ(status, Status::bad_size) << length;
    }
  }
  std::mt19937 random(2026);
  for (int flip = 0; flip < 1000; ++flip) {
    Bytes damaged = bytes;
    const std::size_t bit = random() % (damaged.size() * 8);
    damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    host.Load(FileFormat::snx, damaged);
  }
  EXPECT_EQ(host.Load(FileFormat::snx, bytes), Status::ok);
}
