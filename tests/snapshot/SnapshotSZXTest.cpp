/*
 * Exercises the SZX snapshot loader end to end: a test assembles a file in memory or reads a
 * fixture, hands it to a TestHost, then checks the returned status, the load report and the state
 * of the machine that results. Hand-made files start from SZXHeader and grow block by block
 * through AddSZXBlock, so each case can set one field or length wrong and leave the rest valid.
 * The last three tests use fixtures, comparing loads with a reference tool, checking which models
 * are accepted, and feeding in truncated and bit-flipped copies. Settings and controller profiles
 * are process-wide singletons, so tests that depend on them set or reset them first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "foundation/SettingsStore.h"
#include "models/spectrum/Speccy.h"
#include "peripherals/AYBoards.h"
#include "peripherals/ControllerProfile.h"
#include "peripherals/ProfileManager.h"
#include "snapshot/SnapshotSZX.h"
#include "foundation/SettingsGuard.h"
#include "support/TestData.h"
#include "tests/machine/LogCapture.h"
#include "tests/snapshot/SZXFixture.h"
#include "tests/snapshot/SnapshotTestHost.h"
#include "tests/snapshot/Z80Reference.h"
#include "z80/Z80.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using snaptest::AddSZXBlock;
using snaptest::RAMPPayload;
using snaptest::SZXHeader;
using snaptest::TestHost;

Status Load(TestHost& host, const Bytes& bytes) { return host.Load(FileFormat::szx, bytes); }

// Dereferences host.machine, so call it only when a load has left a machine behind. The cast is to
// a reference, so a machine that is not a Speccy throws std::bad_cast instead of giving null.
Speccy& SpeccyOf(TestHost& host) { return dynamic_cast<Speccy&>(*host.machine); }

// A Z80R payload: AF 0x1234 ... PC 0x8000, I 0x3F, R 0x85, IFF1 1, IFF2 0,
// IM 1, the T-state, flags and MEMPTR given.
Bytes Z80RPayload(std::uint32_t tStates = 100, std::uint8_t flags = 0, std::uint16_t memptr = 0) {
  // 37 is the least size the loader accepts for this block. Bytes not set below stay 0, which is
  // how IFF2 at offset 27 gets its value.
  Bytes p(37, 0);
  // Twelve words in file order: AF, BC, DE, HL, the four alternates, IX, IY, SP, PC. All differ,
  // so a register loaded from the wrong offset shows up in the checks.
  const std::uint16_t words[] = {0x1234, 0x2345, 0x3456, 0x4567, 0x5678, 0x6789,
                                 0x789A, 0x89AB, 0x9ABC, 0xABCD, 0x7000, 0x8000};
  // Low byte first: 0x1234 is stored as 0x34 at offset 0 and 0x12 at offset 1. The words fill
  // offsets 0 to 23.
  for (std::size_t i = 0; i < std::size(words); ++i) {
    p[2 * i] = static_cast<std::uint8_t>(words[i]);
    p[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
  }
  p[24] = 0x3F;
  p[25] = 0x85;
  p[26] = 1;
  p[28] = 1;
  // The 32-bit T-state count is little-endian at offsets 29 to 32. For 70000, which is 0x00011170,
  // the bytes are 0x70, 0x11, 0x01, 0x00.
  for (int i = 0; i < 4; ++i) p[29 + i] = static_cast<std::uint8_t>(tStates >> (8 * i));
  p[34] = flags;
  p[35] = static_cast<std::uint8_t>(memptr);
  p[36] = static_cast<std::uint8_t>(memptr >> 8);
  return p;
}

// The shared SZX fixtures: the reference library's test files, and the
// reference emulator's snapshots of each model (fuse-autoload/).
const std::string kFixtures = "testdata/snapshot/szx/";

// True when the test material lacks the fixture `name`: it is then left out.
bool LeftOut(testsupport::RowsLeftOut& leftOut, const std::string& name) {
  return leftOut.Without(name, kFixtures + name);
}

// The fixture `name`, which the test has found there.
Bytes Fixture(const std::string& name) { return testsupport::ReadAll(testsupport::SharedFile(kFixtures + name)); }

}  // namespace

// Each case is a complete file paired with its status and report lines. Together they fix where
// the block walk stops, and whether what is left over is tolerated or makes the file malformed.
TEST(SnapshotSZX, HeaderAndBlockWalk) {
  struct Case {
    const char* name;
    Bytes file;
    Status status;
    std::vector<std::string> report;  // lines the load report must hold
    std::vector<std::string> absent;  // and must not
  };
  Bytes big = SZXHeader(1);
  AddSZXBlock(big, "ABCD", {0});
  // The file header takes 8 bytes and the block id 4 more, so the little-endian block size sits at
  // offsets 12 to 15. Here it becomes 0x02000001, one more than 32 MiB, though the file really
  // holds one payload byte.
  big[12] = 0x01;  // size 33554433
  big[13] = 0x00;
  big[14] = 0x00;
  big[15] = 0x02;
  Bytes limit = big;
  limit[12] = 0x00;  // exactly 33554432: passes the size check, not the file check
  // Five bytes are too few for an 8-byte block header, so the walk ends there and the load still
  // succeeds, with the leftover count reported.
  Bytes stray = SZXHeader(1);
  AddSZXBlock(stray, "SPCR", Bytes(8, 0));
  stray.insert(stray.end(), {1, 2, 3, 4, 5});
  // With an empty payload the last block is a bare 8-byte header. The loader refuses it, and those
  // same 8 bytes are the remainder it reports.
  Bytes emptyLast = SZXHeader(1);
  AddSZXBlock(emptyLast, "SPCR", Bytes(8, 0));
  AddSZXBlock(emptyLast, "XYZ", {});
  Bytes control = SZXHeader(1);
  AddSZXBlock(control, "AB\nC", {0});
  Bytes high = SZXHeader(1);
  AddSZXBlock(high, "AB\xC1", {0});
  // One byte under the minimum of 37. The unread remainder in the report is 44, the 36 payload
  // bytes plus the 8-byte block header.
  Bytes shortZ80R = SZXHeader(1);
  AddSZXBlock(shortZ80R, "Z80R", Bytes(36, 0));
  // The fixed part of a creator block is 36 bytes: a 32-byte name and two 16-bit version numbers.
  // 35 bytes must fail, while the 36 used below must load with no custom data.
  Bytes shortCreator = SZXHeader(1);
  AddSZXBlock(shortCreator, "CRTR", Bytes(35, 0));
  // No custom data at all, as other writers store the block.
  Bytes bareCreator = SZXHeader(1);
  AddSZXBlock(bareCreator, "CRTR", Bytes(36, 0));
  // A short block does not fail the load in every case: this one is expected to end in Status::ok,
  // unlike the short Z80R and CRTR blocks.
  Bytes shortIF1 = SZXHeader(1);
  AddSZXBlock(shortIF1, "IF1", Bytes(40, 0));

  const std::vector<Case> cases = {
      {"seven bytes", {'Z', 'X', 'S', 'T', 1, 4, 1}, Status::malformed, {"The .szx file is only 7 bytes long"}, {}},
      {"no signature", {'Z', 'X', 'S', 'S', 1, 4, 1, 0}, Status::malformed, {"Missing header of 'ZXST'"}, {}},
      {"header only", SZXHeader(1, 0, 1, 4), Status::ok, {"SZX version 1.4. Machine id 1"}, {}},
      {"block over 32 MiB", big, Status::malformed, {"Block ABCD is larger than 33554432 bytes: 33554433"}, {}},
      {"block past the end",
       limit,
       Status::malformed,
       {"Block ABCD is reporting itself larger than the remaining file length"},
       {}},
      {"stray bytes", stray, Status::ok, {"Unexpected bytes remaining after parsing all SZX blocks: 5"}, {}},
      {"empty last block",
       emptyLast,
       Status::malformed,
       {"Not enough bytes remaining to complete a ZXSTBLOCK",
        "Unexpected bytes remaining after parsing all SZX blocks: 8"},
       {}},
      {"control character", control, Status::malformed, {"Encountered a block header with invalid characters"}, {}},
      {"high character", high, Status::malformed, {"Encountered a block header with invalid characters"}, {}},
      // Below the least payload: logged, not reported.
      {"short Z80R",
       shortZ80R,
       Status::malformed,
       {"Unexpected bytes remaining after parsing all SZX blocks: 44"},
       {"The Z80R block size is reported as 36, but expected a minimum of 37"}},
      {"short CRTR", shortCreator, Status::malformed, {}, {}},
      {"CRTR without custom data", bareCreator, Status::ok, {"0 bytes of custom creator data are present"}, {}},
      {"IF1 one byte short", shortIF1, Status::ok, {}, {}},
  };
  TestHost host;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Load(host, c.file), c.status);
    for (const std::string& line : c.report) EXPECT_TRUE(host.HasReportLine(line)) << line;
    for (const std::string& line : c.absent) EXPECT_FALSE(host.HasReportLine(line)) << line;
  }
}

// Blocks the loader does not handle must be stepped over by their size without failing the load.
// The SPCR block comes last on purpose: its border colour arrives only if every earlier skip
// landed on the next header.
TEST(SnapshotSZX, UnknownAndUnhandledBlocksAreSkippedWithALogLine) {
  machinetest::LogCapture log;
  Bytes file = SZXHeader(1);
  AddSZXBlock(file, "ABCD", {1, 2});
  AddSZXBlock(file, "XYZ", {1});
  // The explicit length of 4 keeps the embedded zero byte, which would otherwise end the string
  // after the R.
  AddSZXBlock(file, std::string_view("R\0OM", 4), Bytes(8, 0));  // not the ROM kind: its bytes differ
  AddSZXBlock(file, "ZXST", {0});
  AddSZXBlock(file, "COVX", Bytes(5, 0));
  AddSZXBlock(file, "SPCR", {2, 0, 0, 0x18, 0, 0, 0, 0});
  TestHost host;
  ASSERT_EQ(Load(host, file), Status::ok);
  // The log prints each id byte in hex without padding, so a zero byte gives one digit. XYZ with
  // its trailing zero reads 58, 59, 5a, 0, which makes 0x58595a0.
  for (const char* line : {"[SZXR] Skipping unhandled block type of 0x41424344 (ABCD)",
                           "[SZXR] Skipping unhandled block type of 0x58595a0 (XYZ)",
                           "[SZXR] Skipping unhandled block type of 0x5204f4d (ROM)",
                           "[SZXR] Skipping unhandled block type of 0x5a585354 (ZXST)",
                           "[SZXR] Skipping unhandled block type of 0x434f5658 (COVX)"}) {
    EXPECT_TRUE(log.Contains(line)) << line;
  }
  EXPECT_EQ(SpeccyOf(host).GetBorderColour(), 2);  // the block after them was read
}

TEST(SnapshotSZX, MachineIdsAndTheTimingsFlag) {
  testsupport::SettingsGuard guard;
  // Fixed to false so that machine id 7 is refused in the table below. The end of the test turns
  // it on and loads the same id again.
  SettingsStore::Instance().SubstitutePentagon128K = false;
  TestHost host;
  const std::pair<std::uint8_t, Model> built[] = {
      {0, Model::spectrum_16k}, {1, Model::spectrum_48k}, {2, Model::spectrum_128k}, {3, Model::spectrum_plus2}};
  for (const auto& [id, model] : built) {
    SCOPED_TRACE(static_cast<int>(id));
    ASSERT_EQ(Load(host, SZXHeader(id, 1)), Status::ok);
    EXPECT_EQ(host.machine->GetModel(), model);
    // The flag is kept where the timings setting applies (not on the +2).
    EXPECT_EQ(SpeccyOf(host).GetAlternateTimings(), model != Model::spectrum_plus2);
  }
  // A refusal names the machine the file asks for.
  const std::pair<std::uint8_t, const char*> refused[] = {
      {6, "Spectrum +3e snapshots are not supported"},       {7, "Pentagon 128 snapshots are not supported"},
      {8, "Timex TC2048 snapshots are not supported"},       {9, "Timex TC2068 snapshots are not supported"},
      {10, "Scorpion ZS 256 snapshots are not supported"},   {15, "NTSC Spectrum 48K snapshots are not supported"},
      {255, "SZX snapshots of machine id 255 are not supported"},
  };
  for (const auto& [id, text] : refused) {
    SCOPED_TRACE(static_cast<int>(id));
    // Clears the machine left by an earlier load, so the null check after the refusal proves that
    // this load built none.
    host.machine.reset();
    EXPECT_EQ(Load(host, SZXHeader(id)), Status::unsupported_hardware);
    EXPECT_EQ(host.machine, nullptr);
    // The header line is expected even for a refused machine. SZXHeader is called with its default
    // version here, which the report shows as 1.5.
    EXPECT_TRUE(host.HasReportLine("SZX version 1.5. Machine id " + std::to_string(id)));
    EXPECT_TRUE(host.HasReportLine(text)) << text;
  }
  SettingsStore::Instance().SubstitutePentagon128K = true;
  ASSERT_EQ(Load(host, SZXHeader(7)), Status::ok);
  EXPECT_EQ(host.machine->GetModel(), Model::spectrum_128k);
  EXPECT_TRUE(host.HasReportLine("Substituting a Spectrum 128 for a Pentagon 128K"));
  // One warning, besides the notice of a ROM file that a partial test
  // material lacks.
  std::vector<MessageStyle> styles;
  for (const auto& message : host.messages)
    if (!message.text.starts_with("ROM not found")) styles.push_back(message.style);
  // Comparing the whole list, not searching it, also fails on a second warning or on a message of
  // another style.
  EXPECT_EQ(styles, std::vector<MessageStyle>{MessageStyle::warning});
}

TEST(SnapshotSZX, CreatorBlock) {
  // 36 fixed bytes plus one byte of custom data. The name occupies offsets 0 to 31 with zero
  // padding, the major number is at 32, the minor at 34, and custom data starts at 36, hence "2.7"
  // and the single 'x'.
  Bytes payload(37, 0);
  std::copy_n("Some Emulator", 13, payload.begin());
  payload[32] = 2;
  payload[34] = 7;
  payload[36] = 'x';
  Bytes file = SZXHeader(1);
  AddSZXBlock(file, "CRTR", payload);
  TestHost host;
  ASSERT_EQ(Load(host, file), Status::ok);
  EXPECT_EQ(host.reader->GetName(), "Some Emulator");
  EXPECT_TRUE(host.HasReportLine("Created by Some Emulator (2.7)"));
  EXPECT_TRUE(host.HasReportLine("1 bytes of custom creator data are present"));
  EXPECT_EQ(host.reader->GetCustomData(), Bytes{'x'});
}

// Three parts: a full register load, the rule for taking MEMPTR, and the repair of out-of-range
// interrupt fields.
TEST(SnapshotSZX, Z80RegistersBlock) {
  TestHost host;
  {
    Bytes file = SZXHeader(1, 0, 1, 4);
    // Flags 0x07 sets all three low bits, so postei, halted and affectedflags are each expected to
    // be 1. The T-state count is past the end of a 48K frame on purpose.
    AddSZXBlock(file, "Z80R", Z80RPayload(70000, 0x07, 0x1234));
    ASSERT_EQ(Load(host, file), Status::ok);
    const glimz80::Z80& cpu = host.machine->GetZ80();
    EXPECT_EQ(cpu.af, 0x1234);
    EXPECT_EQ(cpu.bc, 0x2345);
    EXPECT_EQ(cpu.de, 0x3456);
    EXPECT_EQ(cpu.hl, 0x4567);
    EXPECT_EQ(cpu.afAlt, 0x5678);
    EXPECT_EQ(cpu.bcAlt, 0x6789);
    EXPECT_EQ(cpu.deAlt, 0x789A);
    EXPECT_EQ(cpu.hlAlt, 0x89AB);
    EXPECT_EQ(cpu.ix, 0x9ABC);
    EXPECT_EQ(cpu.iy, 0xABCD);
    EXPECT_EQ(cpu.sp, 0x7000);
    EXPECT_EQ(cpu.pc, 0x8000);
    EXPECT_EQ(cpu.i, 0x3F);
    EXPECT_EQ(cpu.GetR(), 0x85);
    // The top bit of R is held apart from the counting part: 0x85 & 0x80 gives 0x80, while GetR
    // returns the whole byte.
    EXPECT_EQ(cpu.r7, 0x80);
    EXPECT_EQ(cpu.iff1, 1);
    EXPECT_EQ(cpu.iff2, 0);
    EXPECT_EQ(cpu.im, 1);
    EXPECT_EQ(cpu.postei, 1);
    EXPECT_EQ(cpu.halted, 1);
    EXPECT_EQ(cpu.affectedflags, 1);
    EXPECT_EQ(cpu.wz, 0x1234);
    // A 48K frame lasts 69888 T-states, so a count beyond it wraps into the next frame: 70000
    // becomes 112.
    EXPECT_EQ(host.machine->GetFrameTStates(), 70000u - 69888u);
  }
  // MEMPTR only from version 1.4 on, and only when not 0.
  struct MemptrCase {
    std::uint8_t minor;
    std::uint16_t memptr;
    bool taken;
  };
  // Format 1.3 ignores the field, 1.4 takes it, and 1.4 with a zero leaves it alone. When it is
  // not taken, wz is expected to read 0xFFFF, so a wrongly copied zero would be noticed.
  for (const MemptrCase& c : {MemptrCase{3, 0x1234, false}, MemptrCase{4, 0x1234, true}, MemptrCase{4, 0, false}}) {
    SCOPED_TRACE(std::to_string(c.minor) + " " + std::to_string(c.memptr));
    Bytes file = SZXHeader(1, 0, 1, c.minor);
    AddSZXBlock(file, "Z80R", Z80RPayload(69887, 0, c.memptr));
    ASSERT_EQ(Load(host, file), Status::ok);
    EXPECT_EQ(host.machine->GetZ80().wz, c.taken ? c.memptr : 0xFFFF);
    // 69887 is the last T-state of a 48K frame, so it must come through without wrapping.
    EXPECT_EQ(host.machine->GetFrameTStates(), 69887u);
  }
  // Impossible values are reported and replaced.
  Bytes payload = Z80RPayload();
  // Offsets 26, 27 and 28 are IFF1, IFF2 and the interrupt mode. The load still succeeds, and the
  // IFF2 value of 3 is expected to end up as 1.
  payload[26] = 2;
  payload[27] = 3;
  payload[28] = 3;
  Bytes file = SZXHeader(1);
  AddSZXBlock(file, "Z80R", payload);
  ASSERT_EQ(Load(host, file), Status::ok);
  EXPECT_TRUE(host.HasReportLine("IFF1 contains an invalid value of 2"));
  EXPECT_TRUE(host.HasReportLine("IFF2 contains an invalid value of 3"));
  EXPECT_TRUE(host.HasReportLine("Invalid Z80 interrupt mode of IM3. Assuming it should be IM1"));
  EXPECT_EQ(host.machine->GetZ80().iff2, 1);
}

TEST(SnapshotSZX, SpectrumRegistersBlock) {
  TestHost host;
  Bytes file48 = SZXHeader(1);
  // The bytes are the border, the 0x7FFD value, a byte for a port these models lack, and the 0xFE
  // value.
  AddSZXBlock(file48, "SPCR", {0x02, 0x17, 0x04, 0x1F, 0, 0, 0, 0});
  ASSERT_EQ(Load(host, file48), Status::ok);
  // The border byte replaces the low three bits of the stored port value: (0x1F & 0xF8) | 2 gives
  // 0x1A.
  EXPECT_EQ(SpeccyOf(host).GetLastPortFE(), 0x1A);
  EXPECT_EQ(SpeccyOf(host).GetLastPort7FFD(), 255);  // the 48K has no such port

  Bytes file128 = SZXHeader(2);
  AddSZXBlock(file128, "SPCR", {0x05, 0x1F, 0x00, 0x00, 0, 0, 0, 0});
  ASSERT_EQ(Load(host, file128), Status::ok);
  EXPECT_EQ(SpeccyOf(host).GetLastPortFE(), 0x05);
  EXPECT_EQ(SpeccyOf(host).GetLastPort7FFD(), 0x1F);
  // Page 7 at 0xC000.
  EXPECT_EQ(host.machine->GetBlockRAM(48), RAMPage::page_7);
}

// Each case loads two RAMP blocks: one that zeroes page 5, then the one under test. Raw data may
// be longer than a page but not shorter, while a compressed stream must expand to exactly 16384
// bytes.
TEST(SnapshotSZX, RAMPages) {
  // Compressible, and unlike any page a fresh machine holds.
  Bytes noise(16384);
  // The first term repeats after 256 bytes, which compresses well. The second adds one for each
  // further 1 KB, so data placed in the wrong kilobyte does not match.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 7 + (i >> 10));
  Bytes zeros(16384, 0);
  struct Case {
    const char* name;
    std::uint8_t machineId;
    Bytes payload;
    Status status;
    std::string line;  // a report line, when the case has one
    bool filled;       // page `payload[2]` holds `noise` afterwards
  };
  Bytes longStream = RAMPPayload(5, Bytes(16385, 9), true);
  Bytes shortStream = RAMPPayload(5, Bytes(100, 9), true);
  Bytes cutStream = RAMPPayload(5, noise, true);
  // A zlib stream ends in a 4-byte checksum, so dropping 10 bytes also removes the end of the
  // compressed data.
  cutStream.erase(cutStream.end() - 10, cutStream.end());
  Bytes badStream = RAMPPayload(5, noise, true);
  // A RAMP payload is two flag bytes, the page number at offset 2, then the data. Offset 3 is
  // therefore the first byte of the stream.
  badStream[3] ^= 0xFF;  // the zlib header
  Bytes rawShort = RAMPPayload(5, noise, false);
  // 3 + 16384 makes 16387 bytes, so the loader must report 16386 here. The spare byte added to
  // rawLong is accepted instead.
  rawShort.pop_back();
  Bytes rawLong = RAMPPayload(5, noise, false);
  rawLong.push_back(1);
  const std::vector<Case> cases = {
      {"raw page", 1, RAMPPayload(2, noise, false), Status::ok, "", true},
      {"compressed page", 2, RAMPPayload(7, noise, true), Status::ok, "", true},
      {"raw page with a spare byte", 1, rawLong, Status::ok, "", true},
      {"page 0 on the 16K", 0, RAMPPayload(0, noise, false), Status::ok, "", true},
      {"page 3 on the 48K", 1, RAMPPayload(3, noise, false), Status::unsupported_hardware, "Unsupported RAM page of 3",
       false},
      {"page 8 on the 128K", 2, RAMPPayload(8, noise, false), Status::unsupported_hardware, "Unsupported RAM page of 8",
       false},
      {"raw page one byte short", 1, rawShort, Status::malformed,
       "Insufficient data in block RAMP. Expected 16387 bytes, but is only 16386", false},
      {"stream longer than a page", 1, longStream, Status::malformed, "Unable to inflate RAM page #5", false},
      {"stream shorter than a page", 1, shortStream, Status::malformed, "Unable to inflate RAM page #5", false},
      {"stream cut off", 1, cutStream, Status::malformed, "Unable to inflate RAM page #5", false},
      {"corrupt stream", 1, badStream, Status::malformed, "Unable to inflate RAM page #5", false},
  };
  TestHost host;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = SZXHeader(c.machineId);
    // Page 5 zeroed first, so that a refused page shows as untouched.
    AddSZXBlock(file, "RAMP", RAMPPayload(5, zeros, false));
    AddSZXBlock(file, "RAMP", c.payload);
    EXPECT_EQ(Load(host, file), c.status);
    if (!c.line.empty()) {
      EXPECT_TRUE(host.HasReportLine(c.line)) << c.line;
    }
    // The machine must still exist after a refused page, as SpeccyOf dereferences it. The pages
    // this model lacks, 3 on the 48K and 8 on the 128K, get no content check below.
    const std::uint8_t* page = SpeccyOf(host).GetRAMPagePointer(c.payload[2]);
    if (c.filled) {
      ASSERT_NE(page, nullptr);
      EXPECT_TRUE(std::equal(noise.begin(), noise.end(), page));
    } else if (c.payload[2] == 5) {
      // The zeroes from the first block must survive, which shows that a failed expansion writes
      // nothing into the page, not even the part that did expand.
      EXPECT_TRUE(std::all_of(page, page + 16384, [](std::uint8_t b) { return b == 0; }));
    }
  }
}

TEST(SnapshotSZX, CustomROMBlock) {
  Bytes rom0(16384);
  Bytes rom1(16384);
  // The two images use different factors, so swapped halves of a 32 KB ROM are caught at index 1,
  // where one holds 3 and the other 5.
  for (std::size_t i = 0; i < rom0.size(); ++i) {
    rom0[i] = static_cast<std::uint8_t>(i * 3 + (i >> 9));
    rom1[i] = static_cast<std::uint8_t>(i * 5 + (i >> 8));
  }
  Bytes both = rom0;
  both.insert(both.end(), rom1.begin(), rom1.end());
  // Builds a ROM payload: two flag bytes with bit 0 for compression, the 32-bit little-endian size
  // of the expanded image, then the data. The size is passed separately so that a case can declare
  // one that does not match its data.
  auto payload = [](const Bytes& image, std::uint32_t size, bool compress) {
    Bytes p = {static_cast<std::uint8_t>(compress ? 1 : 0),
               0,
               static_cast<std::uint8_t>(size),
               static_cast<std::uint8_t>(size >> 8),
               static_cast<std::uint8_t>(size >> 16),
               static_cast<std::uint8_t>(size >> 24)};
    Bytes stored = image;
    // Reads from image and writes to stored, so the source is not overwritten while it is being
    // compressed.
    if (compress) utils::DeflateZlib(stored, image.data(), image.size());
    p.insert(p.end(), stored.begin(), stored.end());
    return p;
  };
  TestHost host;
  auto load = [&host](std::uint8_t id, const Bytes& p) {
    Bytes file = SZXHeader(id);
    AddSZXBlock(file, "ROM", p);
    // Follows the ROM block so that its border colour of 3 tells whether the walk went on after
    // the ROM was taken or passed over.
    AddSZXBlock(file, "SPCR", {3, 0, 0, 0, 0, 0, 0, 0});
    return Load(host, file);
  };
  // A 48K ROM, raw.
  ASSERT_EQ(load(1, payload(rom0, 16384, false)), Status::ok);
  EXPECT_TRUE(host.HasReportLine("An un-compressed custom ROM of 16384 bytes is present"));
  EXPECT_TRUE(host.machine->GetROMs()[0].custom);
  EXPECT_EQ(host.machine->GetROMs()[0].image, rom0);
  // Both 128K ROMs, compressed.
  ASSERT_EQ(load(2, payload(both, 32768, true)), Status::ok);
  EXPECT_TRUE(host.HasReportLine("A compressed custom ROM of 32768 bytes is present"));
  EXPECT_EQ(host.machine->GetROMs()[0].image, rom0);
  EXPECT_EQ(host.machine->GetROMs()[1].image, rom1);
  // A size that is no whole number of ROMs: the block is passed over.
  ASSERT_EQ(load(1, payload(rom0, 16383, false)), Status::ok);
  EXPECT_TRUE(host.HasReportLine("Unsupported custom ROM size of 16383 bytes"));
  EXPECT_FALSE(host.machine->GetROMs()[0].custom);
  EXPECT_EQ(SpeccyOf(host).GetBorderColour(), 3);
  // A stream that gives less than its declared size is refused.
  EXPECT_EQ(load(2, payload(rom0, 32768, true)), Status::malformed);
  EXPECT_TRUE(host.HasReportLine("Unable to expand the embedded custom ROM image"));
  // A raw image shorter than declared.
  EXPECT_EQ(load(1, payload(Bytes(rom0.begin(), rom0.end() - 1), 16384, false)), Status::malformed);
  // The 6 bytes ahead of the image count too: 6 + 16384 = 16390 expected, 6 + 16383 = 16389
  // present.
  EXPECT_TRUE(host.HasReportLine("Insufficient data in block ROM. Expected 16390 bytes, but is only 16389"));
  EXPECT_TRUE(host.HasReportLine("Unable to set custom ROM!"));
}

TEST(SnapshotSZX, AYBlockGoesToTheChipItNames) {
  // Offset 0 holds the flags and is overwritten for each case, offset 1 is the selected register,
  // and the 16 register values follow, which makes 18 bytes.
  Bytes payload = {0, 7};
  for (std::uint8_t reg = 0; reg < 16; ++reg) payload.push_back(static_cast<std::uint8_t>(reg * 3));
  auto check = [](const AY8912& chip) {
    EXPECT_EQ(chip.GetSelectedRegister(), 7);
    EXPECT_EQ(chip.GetRegister(0), 0);
    EXPECT_EQ(chip.GetRegister(1), 3);
    EXPECT_EQ(chip.GetRegister(2), 6);
  };
  TestHost host;
  struct Case {
    std::uint8_t machineId;
    std::uint8_t flags;
    bool melodik;
    bool fuller;
  };
  // On the 48K, flags 0 gives the Melodik, bit 0 alone the Fuller box, and bits 0 and 1 both
  // boards. Flags 4 has neither of those bits but is not 0, so no board appears. The 128K uses its
  // built-in chip and needs no board.
  for (const Case& c : {Case{1, 0, true, false}, Case{1, 1, false, true}, Case{1, 3, true, true},
                        Case{1, 4, false, false}, Case{2, 0, false, false}}) {
    SCOPED_TRACE(std::to_string(c.machineId) + " flags " + std::to_string(c.flags));
    payload[0] = c.flags;
    Bytes file = SZXHeader(c.machineId);
    AddSZXBlock(file, "AY", payload);
    ASSERT_EQ(Load(host, file), Status::ok);
    const Machine& machine = *host.machine;
    const auto* melodik = dynamic_cast<const AYBoard*>(machine.GetPeripheral(PeripheralType::didaktic_melodik));
    const auto* fuller = dynamic_cast<const AYBoard*>(machine.GetPeripheral(PeripheralType::fuller_box));
    EXPECT_EQ(melodik != nullptr, c.melodik);
    EXPECT_EQ(fuller != nullptr, c.fuller);
    if (melodik) check(melodik->GetAY());
    if (fuller) check(fuller->GetAY());
    if (c.machineId == 2) check(SpeccyOf(host).GetBuiltInAY()->GetAY());
  }
}

// The profile manager is shared by the whole process and a load can change its keyboard slot, so
// the test resets it at the start, between the two kinds of block, and at the end.
TEST(SnapshotSZX, KeyboardAndJoystickBlocks) {
  testsupport::SettingsGuard guard;
  SettingsStore::Instance().AllowControllerOverrides = true;
  ProfileManager& profiles = ProfileManager::Instance();
  profiles.Reset();
  TestHost host;

  Bytes file = SZXHeader(1);
  // Four bytes of little-endian flags, where bit 0 means Issue 2, then the joystick type that the
  // keyboard emulates. Type 0 is Kempston, so the interface must be attached and the keyboard
  // profile must name it.
  AddSZXBlock(file, "KEYB", {1, 0, 0, 0, 0});
  ASSERT_EQ(Load(host, file), Status::ok);
  EXPECT_TRUE(SpeccyOf(host).IsIssue2());
  EXPECT_TRUE(host.HasReportLine("Issue 2 hardware (16k/48k)"));
  EXPECT_TRUE(host.HasReportLine("Keyboard type 0 -> Kempston Interface"));
  EXPECT_NE(host.machine->GetPeripheral(PeripheralType::kempston_joystick), nullptr);
  ASSERT_NE(profiles.GetSlot(ControllerType::keyboard).profile, nullptr);
  EXPECT_EQ(profiles.GetSlot(ControllerType::keyboard).profile->joystick, EmulatedJoystick::kempston);

  // A keyboard with no selected entry: the joystick has nowhere to go.
  {
    // The slot is changed under the manager's lock, and the braces release it before the next load
    // runs.
    const auto lock = profiles.Lock();
    profiles.GetSlot(ControllerType::keyboard).profile = nullptr;
  }
  Bytes cursor = SZXHeader(1);
  AddSZXBlock(cursor, "KEYB", {0, 0, 0, 0, 5});
  ASSERT_EQ(Load(host, cursor), Status::ok);
  EXPECT_FALSE(SpeccyOf(host).IsIssue2());
  EXPECT_TRUE(host.HasReportLine("Keyboard type 5 -> Native Cursor Keys"));
  profiles.Reset();

  Bytes joy = SZXHeader(1);
  // The same flag layout, then one type byte for each of two joysticks. Neither type is Kempston,
  // yet the interface is still expected along with the port 31 flag.
  AddSZXBlock(joy, "JOY", {1, 0, 0, 0, 5, 8});
  ASSERT_EQ(Load(host, joy), Status::ok);
  EXPECT_TRUE(host.HasReportLine("ZXSTJOYF_ALWAYSPORT31: 1"));
  EXPECT_TRUE(host.HasReportLine("Joystick #1 type 5 -> Unsupported"));
  EXPECT_TRUE(host.HasReportLine("Joystick #2 type 8 -> None"));
  EXPECT_NE(host.machine->GetPeripheral(PeripheralType::kempston_joystick), nullptr);
  profiles.Reset();
}

// Our load gives the registers, page digests and frame position that the
// reference tool reads from the same file.
TEST(SnapshotSZX, LoadsAsTheReferenceReadsIt) {
  GLIM_REQUIRE_TOOL("snapdump");
  testsupport::RowsLeftOut leftOut;
  // Not empty.szx: the reference reads its AF and AF' with their bytes
  // swapped (an old library wrote it), where the file's order is F, A.
  for (const char* name : {"random.szx", "fuse-autoload/tape_16.szx", "fuse-autoload/tape_48.szx",
                           "fuse-autoload/tape_128.szx", "fuse-autoload/tape_plus2.szx"}) {
    SCOPED_TRACE(name);
    if (LeftOut(leftOut, name)) continue;
    const std::filesystem::path path = testsupport::SharedFile(kFixtures + name);
    snaptest::Z80Facts reference;
    ASSERT_TRUE(snaptest::SnapDump(path, reference));
    const auto fields = snaptest::SnapDumpFields(path);
    TestHost host;
    ASSERT_EQ(Load(host, testsupport::ReadAll(path)), Status::ok);
    const snaptest::Z80Facts ours = snaptest::FactsOf(*host.machine);
    EXPECT_EQ(ours.registers, reference.registers);
    EXPECT_EQ(ours.ramPages, reference.ramPages);
    EXPECT_EQ(ours.tStates, reference.tStates);
    const glimz80::Z80& cpu = host.machine->GetZ80();
    EXPECT_EQ(fields.at("halted"), std::to_string(cpu.halted));
    // Hex8 puts one prefix character before the digits and the reference output has none, so it is
    // dropped before comparing.
    EXPECT_EQ(fields.at("ULA"), utils::Hex8(SpeccyOf(host).GetLastPortFE()).substr(1));
  }
  GLIM_SKIP_ROWS_LEFT_OUT(leftOut);
}

// The fixtures of the machines: the built ones load, the others are
// refused as hardware this program does not emulate.
TEST(SnapshotSZX, ModelFixturesLoadOrAreRefused) {
  testsupport::SettingsGuard guard;
  // With substitution on, a Pentagon file loads as a 128K machine, and the refusal expected for
  // tape_pentagon would not happen.
  SettingsStore::Instance().SubstitutePentagon128K = false;
  const std::pair<const char*, Status> fixtures[] = {
      {"tape_16", Status::ok},
      {"tape_48", Status::ok},
      {"tape_128", Status::ok},
      {"tape_plus2", Status::ok},
      {"tape_2048", Status::unsupported_hardware},
      {"tape_2068", Status::unsupported_hardware},
      {"tape_ts2068", Status::unsupported_hardware},
      {"tape_pentagon", Status::unsupported_hardware},
      {"tape_scorpion", Status::unsupported_hardware},
      {"tape_se", Status::unsupported_hardware},
      {"tape_plus3e", Status::unsupported_hardware},
      {"tape_48_ntsc", Status::unsupported_hardware},
  };
  testsupport::RowsLeftOut leftOut;
  TestHost host;
  for (const auto& [name, status] : fixtures) {
    SCOPED_TRACE(name);
    const std::string file = std::string("fuse-autoload/") + name + ".szx";
    if (LeftOut(leftOut, file)) continue;
    EXPECT_EQ(Load(host, Fixture(file)), status);
  }
  GLIM_SKIP_ROWS_LEFT_OUT(leftOut);
}

// Every prefix and up to 1,000 seeded bit flips of each fixture load or fail with
// a status; the sanitizers catch any read out of bounds.
TEST(SnapshotSZX, EveryPrefixAndBitFlipLoadsOrFailsCleanly) {
  std::vector<std::pair<std::string, Bytes>> fixtures;
  testsupport::RowsLeftOut leftOut;
  for (const char* name : {"fuse-autoload/tape_16.szx", "fuse-autoload/tape_128.szx", "empty.szx", "AY.szx", "KEYB.szx",
                           "JOY.szx", "RAMP.szx", "invalid.szx"}) {
    if (!LeftOut(leftOut, name)) fixtures.emplace_back(name, Fixture(name));
  }
  // One of our own with every block kind this reader handles, the ROM and
  // the RAM page compressed (a raw page would make 16 K prefixes).
  {
    Bytes built = SZXHeader(2, 0, 1, 4);
    // 36 fixed bytes and 8 of custom data, which the string copied to offset 36 fills exactly.
    Bytes creator(44, 0);
    std::copy_n("built", 5, creator.begin());
    std::copy_n("<a>b</a>", 8, creator.begin() + 36);
    AddSZXBlock(built, "CRTR", creator);
    AddSZXBlock(built, "Z80R", Z80RPayload(1000, 2, 0x4000));
    AddSZXBlock(built, "SPCR", {1, 0x10, 0, 0x18, 0, 0, 0, 0});
    AddSZXBlock(built, "KEYB", {1, 0, 0, 0, 2});
    AddSZXBlock(built, "JOY", {1, 0, 0, 0, 0, 1});
    // Compressed flag set, then the size bytes 0, 0x80, 0, 0, which read as 0x8000 = 32768, both
    // ROMs of a 128K.
    Bytes rom = {1, 0, 0, 0x80, 0, 0};
    Bytes stream;
    const Bytes image(32768, 0xC9);
    utils::DeflateZlib(stream, image.data(), image.size());
    rom.insert(rom.end(), stream.begin(), stream.end());
    AddSZXBlock(built, "ROM", rom);
    AddSZXBlock(built, "RAMP", RAMPPayload(5, Bytes(16384, 0x38), true));
    AddSZXBlock(built, "AY", Bytes(18, 3));
    fixtures.emplace_back("built 128K", built);
  }
  testsupport::SettingsGuard guard;
  SettingsStore::Instance().AllowControllerOverrides = true;
  TestHost host;
  for (const auto& [name, bytes] : fixtures) {
    SCOPED_TRACE(name);
    // Where the blocks of a whole file end: a prefix may load only when it
    // stops there or fewer than 8 bytes (no whole block header) after.
    std::vector<std::size_t> ends;
    // A fixture that does not load whole gives no block ends, and its prefixes are then run
    // without any check on their status.
    const bool whole = Load(host, bytes) == Status::ok;
    // Walks the blocks as the loader does, from the end of the 8-byte file header. A file with one
    // 8-byte SPCR payload is 24 bytes long and gives ends 8 and 24, so prefixes of 8 to 15 bytes
    // may load and those of 16 to 23 must not.
    for (std::size_t at = 8; whole && at + 8 <= bytes.size();) {
      ends.push_back(at);
      // The top size byte is widened before the shift, as shifting an int by 24 could reach its
      // sign bit.
      at += 8 + (bytes[at + 4] | (bytes[at + 5] << 8) | (bytes[at + 6] << 16) | (std::size_t{bytes[at + 7]} << 24));
    }
    if (whole) ends.push_back(bytes.size());
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
      // Each prefix is copied into a vector of its own, so a read past its end leaves the
      // allocation, where a sanitizer can see it, and does not quietly hit the rest of the file.
      const Status status = Load(host, Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)));
      const bool atEnd = std::any_of(ends.begin(), ends.end(),
                                     [length](std::size_t end) { return length >= end && length - end < 8; });
      // The check runs one way only: a prefix that stops at a block end is allowed to load but not
      // required to.
      if (whole && !atEnd) {
        EXPECT_NE(status, Status::ok) << "prefix of " << length;
      }
    }
    // Seeded afresh for each fixture, so a failing flip can be reproduced. The raw generator
    // output is used with a modulus because the standard fixes its sequence, which it does not do
    // for the distributions.
    std::mt19937 random(2024);
    // The limit falls below 1000 only for files under 125 bytes. Bits are drawn with repeats, so
    // not every bit of a small file is sure to be hit.
    for (std::size_t flip = 0; flip < std::min<std::size_t>(1000, bytes.size() * 8); ++flip) {
      Bytes damaged = bytes;
      const std::size_t bit = random() % (damaged.size() * 8);
      // Bit 19, for example, is bit 3 of byte 2. The flip is made in a fresh copy, so damage does
      // not build up between rounds.
      damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      // The status is dropped because either outcome is acceptable: some flips only change a
      // register or a pixel, others break the structure.
      Load(host, damaged);
    }
  }
  ProfileManager::Instance().Reset();
  ASSERT_FALSE(fixtures.empty());
  // The built file was added last, so it is always present. Loading it intact shows that the host
  // still works after all the damaged input it has been through.
  EXPECT_EQ(Load(host, fixtures.back().second), Status::ok);
  GLIM_SKIP_ROWS_LEFT_OUT(leftOut);
}
