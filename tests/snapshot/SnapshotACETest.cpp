#include "snapshot/SnapshotACE.h"

#include <gtest/gtest.h>

#include <random>

#include "models/ace/Jupiter.h"
#include "snapshot/SnapshotWriterACE.h"
#include "tests/snapshot/SnapshotTestHost.h"
#include "tests/snapshot/Z80Reference.h"
#include "z80/Z80.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using snaptest::TestHost;

// A file whose decoded data are `decoded` bytes (from 0x2000) of `fill` with
// RAMTOP `ramTop` at 0x2080 (0 fill: a pattern that does not repeat),
// coded by the writer's coder and ended by ED 00.
Bytes File(std::uint16_t ramTop, std::size_t decoded, std::uint8_t fill = 0) {
  Bytes data(decoded, fill);
  // Bytes that do not repeat, so that the file is about as long as its data.
  if (fill == 0) {
    for (std::size_t i = 0; i < decoded; ++i) data[i] = static_cast<std::uint8_t>(i % 200 + 1);
  }
  if (decoded > 0x81) {
    data[0x80] = static_cast<std::uint8_t>(ramTop);
    data[0x81] = static_cast<std::uint8_t>(ramTop >> 8);
  }
  Bytes file;
  SnapshotWriterACE::EncodeImage(data, file);
  file.insert(file.end(), {0xED, 0x00});
  return file;
}

// The file's bytes as they stand: no coding, no end marker.
Bytes Plain(std::size_t size, std::uint8_t fill) { return Bytes(size, fill); }

Jupiter& AceOf(TestHost& host) { return dynamic_cast<Jupiter&>(*host.machine); }

}  // namespace

TEST(SnapshotWriterACE, CodesRunsAndMarkerBytes) {
  struct Case {
    const char* name;
    Bytes data;
    Bytes coded;
  } cases[] = {
      {"one byte", {0x42}, {0x42}},
      {"two equal bytes stay plain", {0x07, 0x07}, {0x07, 0x07}},
      {"three make a run", {0x07, 0x07, 0x07}, {0xED, 0x03, 0x07}},
      {"a lone marker byte", {0xED}, {0xED, 0x01, 0xED}},
      {"two marker bytes", {0xED, 0xED, 0x01}, {0xED, 0x02, 0xED, 0x01}},
      {"runs stop at 240", Bytes(241, 0x00), {0xED, 0xF0, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes coded;
    SnapshotWriterACE::EncodeImage(c.data, coded);
    EXPECT_EQ(coded, c.coded);
  }
}

// Saved and read back at each RAM size: RAMTOP is the top of RAM + 1 in 16
// bits, the coded data cover 0x2000 to the top, and RAM and registers come
// back as they were. RAM full of isolated 0xED bytes codes to three bytes
// each, larger than the data: the coder's output must grow to hold it (at
// 51 KiB that file is beyond the size readers accept, so it is only written).
TEST(SnapshotWriterACE, RoundTripsAtEveryRAMSize) {
  struct Case {
    std::size_t kib;
    std::uint16_t ramTop;
    bool isolatedMarkers;
  } cases[] = {{3, 0x4000, false}, {19, 0x8000, false}, {35, 0xC000, false}, {51, 0x0000, false},
               {3, 0x4000, true},  {51, 0x0000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kib) + (c.isolatedMarkers ? " KiB of isolated 0xED" : " KiB of noise"));
    TestHost source;
    ASSERT_NE(source.MakeMachine(Model::ace), nullptr);
    Jupiter& from = AceOf(source);
    from.SetRAMSize(c.kib * 1024);
    std::span<std::uint8_t> ram = from.GetRAMBlock();
    ASSERT_EQ(ram.size(), c.kib * 1024);
    Bytes noise = snaptest::Noise(ram.size(), static_cast<std::uint32_t>(c.kib));
    for (std::size_t i = 0; i < ram.size(); ++i) {
      if (c.isolatedMarkers) {
        noise[i] = i % 2 == 0 ? 0xED : 0x00;
      } else if (i % 97 < 20) {
        noise[i] = 0x55;  // runs as well as noise
      }
    }
    std::copy(noise.begin(), noise.end(), ram.begin());
    glimz80::Z80& cpu = from.GetZ80();
    snaptest::ScrambleRegisterPairs(cpu, static_cast<std::uint32_t>(c.kib) + 7);
    cpu.i = 0x1E;
    cpu.r = 0x45;
    cpu.r7 = 0x80;
    cpu.im = 1;
    cpu.iff1 = 1;
    cpu.iff2 = 0;

    SnapshotWriterACE writer(source);
    ASSERT_EQ(writer.Write(), Status::ok);
    const Bytes file = writer.GetOutput();
    ASSERT_GE(file.size(), 2u);
    EXPECT_EQ(file[file.size() - 2], 0xED);
    EXPECT_EQ(file.back(), 0x00);
    if (c.isolatedMarkers) {
      EXPECT_GT(file.size(), ram.size() * 2);
      if (file.size() > SnapshotACE::kMaxFileSize) continue;
    }

    SnapshotACE decoder(source, nullptr);
    Bytes image;
    decoder.DecodeImage(file, image);
    ASSERT_EQ(image.size(), std::size_t{from.GetRAMTop()} + 1);
    EXPECT_EQ(image[0x2080] | (image[0x2081] << 8), c.ramTop);

    TestHost target;
    ASSERT_EQ(target.Load(FileFormat::ace, file), Status::ok);
    Jupiter& to = AceOf(target);
    EXPECT_EQ(to.GetRAMTop(), from.GetRAMTop());
    EXPECT_TRUE(std::equal(noise.begin(), noise.end(), to.GetRAM().begin(), to.GetRAM().end()));
    EXPECT_EQ(snaptest::RegisterLines(to.GetZ80()), snaptest::RegisterLines(cpu));
  }
  TestHost other;
  other.MakeMachine(Model::spectrum_48k);
  EXPECT_EQ(SnapshotWriterACE(other).Write(), Status::cancelled);
}

TEST(SnapshotACE, SizesRAMTOPAndDecoding) {
  struct Case {
    const char* name;
    Bytes file;
    Status status;
    std::vector<const char*> lines;  // report lines that must be there
    std::size_t ramBytes;            // 0: no check
  } cases[] = {
      {"127 bytes", Plain(127, 0x11), Status::bad_size, {"Invalid file size for an ACE snapshot: 127 bytes"}, 0},
      {"57345 bytes", Plain(57345, 0x11), Status::bad_size, {"Invalid file size for an ACE snapshot: 57345 bytes"}, 0},
      {"128 bytes pass the size check", Plain(128, 0x11), Status::malformed,
       {"Invalid decoompressed memory size of 8320 bytes"}, 0},
      {"57344 bytes pass the size check", Plain(57344, 0x00), Status::ok,
       {"EOF marker (ED,00) not found", "Uncompressed image size: 65536 bytes", "Memory size 51K"}, 0xCC00},
      {"320 decoded bytes", File(0x4000, 320), Status::malformed,
       {"Invalid decoompressed memory size of 8512 bytes"}, 0},
      {"321 decoded bytes", File(0x4000, 321), Status::malformed, {"Memory size 3K"}, 3072},
      {"RAMTOP 0x3fff", File(0x3FFF, 0x2000), Status::malformed, {"Invalid RAMTOP value of 0x3fff"}, 0},
      {"RAMTOP 0x5000", File(0x5000, 0x2000), Status::ok,
       {"Unexpected ramTop size of 0x5000", "Unexpected RAMTOP value of 0x5000", "Memory size 3K"}, 3072},
      {"3 KiB", File(0x4000, 0x2000), Status::ok, {"Memory size 3K", "Uncompressed image size: 16384 bytes"}, 3072},
      {"data beyond the RAM of RAMTOP", File(0x4000, 0x2001), Status::malformed, {"Memory size 3K"}, 3072},
      {"no end marker", [] { Bytes f = File(0x4000, 0x2000); f.resize(f.size() - 2); return f; }(), Status::ok,
       {"EOF marker (ED,00) not found"}, 3072},
      {"ends in a marker byte", [] { Bytes f = File(0x4000, 0x2000); f.pop_back(); return f; }(),
       Status::ok, {"Bad image: The final byte is an ED marker (expected a byte to follow)", "EOF marker (ED,00) not found"},
       3072},
      {"marker and count with no byte", [] { Bytes f = File(0x4000, 0x2000); f.resize(f.size() - 2); f.insert(f.end(), {0xED, 0x05}); return f; }(),
       Status::ok, {"Bad image: out of input for the ED repeat byte", "EOF marker (ED,00) not found"}, 3072},
      {"a run past 0xFFFF", [] { Bytes f = File(0x0000, 0xDFFF, 0x11); f.resize(f.size() - 2); f.insert(f.end(), {0xED, 0x02, 0x33}); return f; }(),
       Status::ok, {"Bad image: repeated byte would exceed output buffer", "EOF marker (ED,00) not found"}, 0xCC00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    EXPECT_EQ(host.Load(FileFormat::ace, c.file), c.status);
    for (const char* line : c.lines) EXPECT_TRUE(host.HasReportLine(line)) << line;
    if (c.status == Status::bad_size) {
      EXPECT_EQ(host.machine, nullptr) << "a refused size leaves the machine alone";
    } else if (c.ramBytes != 0) {
      ASSERT_NE(host.machine, nullptr);
      EXPECT_EQ(host.machine->GetRAM().size(), c.ramBytes);
    }
  }
}

// ED 01 ED is one 0xED; the registers come from their slots and R's bit 7
// is kept apart.
TEST(SnapshotACE, ReadsMarkerBytesAndRegisters) {
  Bytes data(0x2000, 0x00);
  data[0x80] = 0x00;
  data[0x81] = 0x40;
  const std::uint16_t words[] = {0x1122, 0x3344, 0x5566, 0x7788, 0x3C00, 0x99AA,
                                 0xBBCC, 0xDDEE, 0x0102, 0x0304, 0x0506, 0x0708};
  for (std::size_t i = 0; i < 12; ++i) {
    data[0x100 + i * 4] = static_cast<std::uint8_t>(words[i]);
    data[0x101 + i * 4] = static_cast<std::uint8_t>(words[i] >> 8);
  }
  data[0x130] = 1;     // IM
  data[0x134] = 7;     // IFF1: any value but 0
  data[0x138] = 0;     // IFF2
  data[0x13C] = 0x3F;  // I
  data[0x140] = 0xC5;  // R
  data[0x400 + 9] = 0xED;  // video RAM (second copy) byte 9
  Bytes file;
  SnapshotWriterACE::EncodeImage(data, file);
  file.insert(file.end(), {0xED, 0x00});

  TestHost host;
  ASSERT_EQ(host.Load(FileFormat::ace, file), Status::ok);
  const glimz80::Z80& cpu = host.machine->GetZ80();
  EXPECT_EQ(cpu.af, 0x1122);
  EXPECT_EQ(cpu.ix, 0x3C00);
  EXPECT_EQ(cpu.pc, 0xDDEE);
  EXPECT_EQ(cpu.hlAlt, 0x0708);
  EXPECT_EQ(cpu.im, 1);
  EXPECT_EQ(cpu.iff1, 1);
  EXPECT_EQ(cpu.iff2, 0);
  EXPECT_EQ(cpu.i, 0x3F);
  EXPECT_EQ(cpu.GetR(), 0xC5);
  EXPECT_EQ(host.machine->GetRAM()[9], 0xED);
  EXPECT_EQ(host.machine->ReadByte(0x2009), 0xED);
}

// Every prefix and 2,000 seeded bit flips of a small file load or fail with
// a status; the sanitizers catch any read or write out of bounds.
TEST(SnapshotACE, EveryPrefixAndBitFlipLoadsOrFailsCleanly) {
  Bytes data(0x2000, 0x00);
  data[0x81] = 0x80;  // 19 KiB
  const Bytes noise = snaptest::Noise(0x200, 31);
  std::copy(noise.begin(), noise.end(), data.begin() + 0x400);
  data.resize(0x2000 + 0x300, 0xED);  // and some expansion RAM, as runs of 0xED
  Bytes bytes;
  SnapshotWriterACE::EncodeImage(data, bytes);
  bytes.insert(bytes.end(), {0xED, 0x00});
  TestHost host;
  ASSERT_EQ(host.Load(FileFormat::ace, bytes), Status::ok);
  for (std::size_t length = 0; length < bytes.size(); ++length) host.Load(FileFormat::ace, std::span(bytes).first(length));
  std::mt19937 random(2031);
  for (int flip = 0; flip < 2000; ++flip) {
    Bytes damaged = bytes;
    const std::size_t bit = random() % (damaged.size() * 8);
    damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    host.Load(FileFormat::ace, damaged);
  }
  EXPECT_EQ(host.Load(FileFormat::ace, bytes), Status::ok);
}
