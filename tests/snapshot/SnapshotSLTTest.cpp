#include "snapshot/SnapshotSLT.h"

#include <gtest/gtest.h>

#include <random>

#include "machine/Machine.h"
#include "tests/machine/MachineTestSupport.h"
#include "tests/snapshot/SLTFixture.h"
#include "tests/snapshot/SnapshotTestHost.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using snaptest::SLTEntry;
using snaptest::TestHost;

SnapshotSLT& Reader(TestHost& host) { return dynamic_cast<SnapshotSLT&>(*host.reader); }

}  // namespace

TEST(SnapshotSLT, DirectoryAndLevelPositions) {
  TestHost host;
  // An entry of another type takes its stated room: the level after it is
  // found behind its data.
  const Bytes file = snaptest::BuildSLT(snaptest::SLTProgram(2, 0xC000),
                                        {{1, 1, {0x11, 0x22}}, {3, 0, {0xEE, 0xEE, 0xEE}}, {1, 2, {0xED, 0xED, 0x20, 0x55}}});
  ASSERT_EQ(host.Load(FileFormat::slt, file), Status::ok);
  EXPECT_TRUE(host.HasReportLine("  Ignoring SLT data type 3"));
  EXPECT_TRUE(host.HasReportLine("Snapshot includes 2 SLT data blocks"));
  ASSERT_EQ(Reader(host).LoadLevel(0xC000, 2), Status::ok);
  EXPECT_EQ(host.machine->GetMemorySHA1(0xC000, 32), utils::SHA1ToHex(Bytes(32, 0x55)));

  // A directory entry that ends exactly at the end of the file is read.
  const Bytes last = snaptest::BuildSLT(snaptest::SLTProgram(0, 0), {{1, 9, {}}}, false);
  ASSERT_EQ(host.Load(FileFormat::slt, last), Status::ok);
  EXPECT_EQ(Reader(host).GetLevels().size(), 1u);
  EXPECT_EQ(Reader(host).LoadLevel(0x9000, 9), Status::ok);  // a level of length 0 loads nothing

  struct Case {
    const char* name;
    Bytes file;
    Status status;
    const char* line;
  } cases[] = {
      {"signature at the end", [] {
         Bytes f = snaptest::SLTProgram(0, 0);
         f.insert(f.end(), {0, 0, 0, 'S', 'L', 'T'});
         return f;
       }(),
       Status::incomplete, "Insufficient length for the SLT signature"},
      {"no signature", [] {
         Bytes f = snaptest::SLTProgram(0, 0);
         f.insert(f.end(), {0, 0, 0, 'S', 'L', 'X', 0, 0, 0, 0, 0, 0, 0, 0});
         return f;
       }(),
       Status::malformed, "Missing SLT signature"},
      {"level past the end", snaptest::BuildSLT(snaptest::SLTProgram(0, 0), {{1, 4, {1, 2, 3}, 4}}), Status::malformed,
       "  Level #4 - length 4 bytes - would go off the end of the file"},
      {"other data past the end", snaptest::BuildSLT(snaptest::SLTProgram(0, 0), {{1, 4, {1}}, {5, 0, {1}, 0x7FFFFFFF}}),
       Status::malformed, nullptr},
      {"broken Z80 section", Bytes(40, 0), Status::bad_size, "SLT could not decode the initial Z80 snapshot section"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host.Load(FileFormat::slt, c.file), c.status);
    if (c.line) {
      EXPECT_TRUE(host.HasReportLine(c.line));
    }
    // After a failed parse no level can be read, not even one the directory
    // named before the failure.
    EXPECT_EQ(Reader(host).LoadLevel(0x8000, 4), Status::not_found);
  }
}

TEST(SnapshotSLT, LevelRequests) {
  TestHost host;
  Bytes big;
  for (int i = 0; i < 300; ++i) big.insert(big.end(), {0xED, 0xED, 0xFF, 0x01});  // 76,500 bytes
  const Bytes file = snaptest::BuildSLT(snaptest::SLTProgram(1, 0x8000),
                                        {{1, 1, {0xAA, 0xBB}}, {1, 1, {0xCC}}, {1, 5, Bytes(32, 0x77)}, {1, 6, big}});
  ASSERT_EQ(host.Load(FileFormat::slt, file), Status::ok);
  SnapshotSLT& reader = Reader(host);
  Machine& machine = *host.machine;
  EXPECT_EQ(reader.LoadLevel(0x9000, 1), Status::ok);  // the first of two level 1s
  EXPECT_EQ(machine.ReadByte(0x9000), 0xAA);
  EXPECT_EQ(reader.LoadLevel(0x9000, 3), Status::not_found);
  // Past 0xFFFF the address wraps; the ROM at 0x0000 keeps its bytes.
  const std::uint8_t rom0 = machine.ReadByte(0x0000);
  EXPECT_EQ(reader.LoadLevel(0xFFF0, 5), Status::ok);
  EXPECT_EQ(machine.ReadByte(0xFFF0), 0x77);
  EXPECT_EQ(machine.ReadByte(0xFFFF), 0x77);
  EXPECT_EQ(machine.ReadByte(0x0000), rom0);
  // A level that decodes past 64 KiB fails and writes nothing.
  const std::string before = machine.GetMemorySHA1(0x4000, 0xC000);
  EXPECT_EQ(reader.LoadLevel(0x4000, 6), Status::malformed);
  EXPECT_EQ(machine.GetMemorySHA1(0x4000, 0xC000), before);
}

// The running program asks with ED FB; the machine reaches the host's current
// reader through its link.
TEST(SnapshotSLT, TheRunningProgramLoadsItsLevel) {
  TestHost host;
  const Bytes file = snaptest::BuildSLT(snaptest::SLTProgram(2, 0xC000), {{1, 2, {0x01, 0x02, 0x03}}});
  ASSERT_EQ(host.Load(FileFormat::slt, file), Status::ok);
  ASSERT_EQ(host.machine->RunFrame(), Machine::FrameStop::frameEnd);
  EXPECT_EQ(host.machine->ReadByte(0xC000), 0x01);
  EXPECT_EQ(host.machine->ReadByte(0xC002), 0x03);
  EXPECT_TRUE(host.messages.empty());

  const Bytes missing = snaptest::BuildSLT(snaptest::SLTProgram(7, 0xC000), {{1, 2, {0x01}}});
  ASSERT_EQ(host.Load(FileFormat::slt, missing), Status::ok);
  ASSERT_EQ(host.machine->RunFrame(), Machine::FrameStop::frameEnd);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].text, "Unable to load SLT level #7");
  EXPECT_EQ(host.messages[0].style, MessageStyle::error);
}

TEST(SnapshotSLT, EveryPrefixAndBitFlipLoadsOrFailsCleanly) {
  const Bytes file = snaptest::BuildSLT(snaptest::SLTProgram(2, 0xC000),
                                        {{1, 1, {0xED, 0xED, 0x30, 0x01}}, {4, 0, {9, 9}}, {1, 2, {5, 6, 7}}});
  TestHost host;
  for (std::size_t length = 0; length <= file.size(); ++length) {
    if (host.Load(FileFormat::slt, std::span(file).first(length)) == Status::ok) {
      for (std::uint8_t level = 0; level < 3; ++level) Reader(host).LoadLevel(0xFFFE, level);
    }
  }
  std::mt19937 random(77);
  for (int flip = 0; flip < 1000; ++flip) {
    Bytes damaged = file;
    const std::size_t bit = random() % (damaged.size() * 8);
    damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    if (host.Load(FileFormat::slt, damaged) == Status::ok) {
      for (std::uint8_t level = 0; level < 3; ++level) Reader(host).LoadLevel(0xFFFE, level);
    }
  }
  EXPECT_EQ(host.Load(FileFormat::slt, file), Status::ok);
}
