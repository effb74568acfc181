#include "snapshot/SnapshotWriterSNX.h"

#include <gtest/gtest.h>

#include "models/spectrum/Speccy.h"
#include "snapshot/SnapshotSNX.h"
#include "tests/snapshot/SnapshotTestHost.h"
#include "z80/Z80.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using snaptest::TestHost;

Bytes Encode(const Bytes& ram) {
  Bytes out;
  SnapshotWriterSNX::EncodeRAM(ram, out);
  return out;
}

Bytes Distinct(std::size_t n) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
  return bytes;
}

}  // namespace

TEST(SnapshotWriterSNX, EncodeRunsAndLiterals) {
  auto with = [](std::initializer_list<std::uint8_t> head, const Bytes& data) {
    Bytes all(head.size() + data.size());
    std::copy(data.begin(), data.end(), std::copy(head.begin(), head.end(), all.begin()));
    return all;
  };
  struct Case {
    const char* name;
    Bytes ram;
    Bytes coded;
  } cases[] = {
      {"three equal bytes stay literal", {7, 7, 7}, {0xE2, 7, 7, 7}},
      {"four equal bytes fill", {7, 7, 7, 7}, {0xF3, 7}},
      {"sixteen fill short", Bytes(16, 9), {0xFF, 9}},
      {"seventeen fill long", Bytes(17, 9), {0x00, 0x11, 0xFF, 9}},
      {"seventeen literals long", Distinct(17), with({0x00, 0x11, 0x00}, Distinct(17))},
      {"sixteen literals short", Distinct(16), with({0xEF}, Distinct(16))},
      {"literals around a run", {1, 2, 5, 5, 5, 5, 5, 3}, {0xE1, 1, 2, 0xF4, 5, 0xE0, 3}},
      {"whole RAM of zeros", Bytes(49152, 0), {0xC0, 0x00, 0xFF, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Encode(c.ram), c.coded);
  }
}

// Whatever the RAM, decoding what we code gives it back.
TEST(SnapshotWriterSNX, DecodingTheCodeGivesTheRAMBack) {
  Bytes ram = snaptest::Noise(49152, 5);
  for (std::size_t i = 0; i < ram.size(); ++i) {
    if ((i / 700) % 3 == 0) ram[i] = static_cast<std::uint8_t>(i / 5);  // runs of five
    if ((i / 700) % 3 == 1) ram[i] = static_cast<std::uint8_t>(i / 4000);  // long runs
  }
  TestHost host;
  host.MakeMachine(Model::spectrum_48k);
  SnapshotSNX reader(host, nullptr);
  Bytes decoded(SnapshotSNX::kRAMSize, 0);
  ASSERT_EQ(reader.DecodeRAM(decoded, Encode(ram)), Status::ok);
  EXPECT_EQ(decoded, ram);
  EXPECT_TRUE(host.report.empty());  // full, so no warning
}

TEST(SnapshotWriterSNX, RoundTripAndHeader) {
  for (const Model model : {Model::spectrum_48k, Model::spectrum_16k}) {
    SCOPED_TRACE(static_cast<int>(model));
    TestHost source;
    source.MakeMachine(model);
    auto& from = dynamic_cast<Speccy&>(*source.machine);
    glimz80::Z80& cpu = from.GetZ80();
    cpu.sp = 0x6000;
    cpu.pc = 0x1234;
    cpu.hl = 0xABCD;
    cpu.ix = 0x4321;
    cpu.r = 0x05;
    cpu.r7 = 0x80;
    cpu.im = 1;
    cpu.iff1 = cpu.iff2 = 1;
    from.SetBorderColour(6);
    ASSERT_TRUE(from.AttachPeripheral(PeripheralType::kempston_joystick, true));
    // The 16K's hidden block holds marks that must not reach the file.
    if (model == Model::spectrum_16k) std::fill_n(from.GetRAMBlockPage(1), 0x8000, 0x5A);
    const std::string before = from.GetMemorySHA1(0, 65536);
    SnapshotWriterSNX writer(source);
    ASSERT_EQ(writer.Write(), Status::ok);
    EXPECT_EQ(from.GetMemorySHA1(0, 65536), before);
    const Bytes file = writer.GetOutput();
    ASSERT_GE(file.size(), 47u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 6), (Bytes{'X', 'S', 'N', 'A', 0x00, 0x25}));
    EXPECT_EQ(Bytes(file.begin() + 33, file.begin() + 43), (Bytes{0, 1, 1, 0x40, 1, 0, 0, 1, 1, 0xFF}));
    EXPECT_EQ(file[6 + 23] | (file[6 + 24] << 8), 0x5FFE);

    TestHost target;
    ASSERT_EQ(target.Load(FileFormat::snx, file), Status::ok);
    Machine& to = *target.machine;
    EXPECT_EQ(to.GetModel(), Model::spectrum_48k);
    EXPECT_EQ(to.GetZ80().pc, 0x1234);
    EXPECT_EQ(to.GetZ80().sp, 0x6000);
    EXPECT_EQ(to.GetZ80().hl, 0xABCD);
    EXPECT_EQ(to.GetZ80().ix, 0x4321);
    EXPECT_EQ(to.GetZ80().GetR(), 0x85);
    EXPECT_EQ(to.GetBorderColour(), 6);
    EXPECT_NE(to.GetPeripheral(PeripheralType::kempston_joystick), nullptr);
    // The PC pushed by the file stays below the stack after the load.
    from.WriteByte(0x5FFE, 0x34);
    from.WriteByte(0x5FFF, 0x12);
    EXPECT_EQ(to.GetMemorySHA1(0x4000, 0x4000), from.GetMemorySHA1(0x4000, 0x4000));
    // Above the 16K's RAM the file holds what the machine reads there.
    EXPECT_EQ(to.GetMemorySHA1(0x8000, 0x8000), from.GetMemorySHA1(0x8000, 0x8000));
  }
}

TEST(SnapshotWriterSNX, AllZeroRAMIsOneBlockAndOtherModelsAreRefused) {
  TestHost host;
  EXPECT_EQ(SnapshotWriterSNX(host).Write(), Status::unsupported);
  host.MakeMachine(Model::spectrum_48k);
  auto& speccy = dynamic_cast<Speccy&>(*host.machine);
  std::fill_n(speccy.GetRAMBlockPage(0), 0xC000, 0);
  speccy.GetZ80().sp = 0x8000;
  speccy.GetZ80().pc = 0;
  SnapshotWriterSNX writer(host);
  ASSERT_EQ(writer.Write(), Status::ok);
  const Bytes file = writer.GetOutput();
  ASSERT_EQ(file.size(), 47u);
  EXPECT_EQ(Bytes(file.begin() + 43, file.end()), (Bytes{0xC0, 0x00, 0xFF, 0x00}));

  speccy.GetZ80().sp = 0x4001;  // the PC's high byte would go to ROM
  EXPECT_EQ(SnapshotWriterSNX(host).Write(), Status::error_generating_snapshot);
  ASSERT_NE(host.MakeMachine(Model::spectrum_128k), nullptr);
  EXPECT_EQ(SnapshotWriterSNX(host).Write(), Status::unsupported);
}
