#include "models/spectrum/SpectrumTapeTraps.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/SettingsGuard.h"
#include "support/TestData.h"
#include "tape/TapeTestSupport.h"

namespace {

using namespace tapetest;

// The Spectrum's tape traps on the test machine's ULA port reads, as a
// Spectrum model has them.
class InstalledTraps {
 public:
  explicit InstalledTraps(TapeTestHost& host) : traps_(*host.machine) {
    host.machine->tapeRead = [this, &host](std::uint8_t& value) { traps_.ReadEar(host.deck, value); };
  }
  InstalledTraps(const InstalledTraps&) = delete;
  InstalledTraps& operator=(const InstalledTraps&) = delete;

 private:
  SpectrumTapeTraps traps_;
};

constexpr std::uint16_t kStack = 0xFF00;
constexpr std::uint16_t kDestination = 0x8000;

// The registers and memory the ROM's loader leaves.
struct Outcome {
  std::uint16_t af, hl, ix, de, sp, pc;
  Bytes memory;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << std::hex << "AF=" << o.af << " HL=" << o.hl << " IX=" << o.ix << " DE=" << o.de << " SP=" << o.sp
      << " PC=" << o.pc << " memory";
  for (std::uint8_t b : o.memory) out << ' ' << int(b);
  return out;
}

Outcome Capture(TapeTestMachine& machine, std::size_t bytes) {
  const glimz80::Z80& cpu = machine.GetZ80();
  Outcome o{cpu.af, cpu.hl, cpu.ix, cpu.de, cpu.sp, cpu.pc, {}};
  for (std::size_t i = 0; i < bytes; ++i) o.memory.push_back(machine.ReadByte(static_cast<std::uint16_t>(kDestination + i)));
  return o;
}

// A deck holding `records`, playing block `block`; the CPU as the ROM leaves
// it at its first wait for an edge (the IN at 0x05F1 inside LD-EDGE-1 called
// from 0x056C).
class FlashRig {
 public:
  void Start(const std::vector<Bytes>& records, std::size_t block, std::uint8_t flag, std::uint16_t length,
             bool load = true) {
    SettingsStore::Instance().TapeAutoStopStart = false;
    SettingsStore::Instance().TapeEdgeDetection = false;
    host.flashLoad = true;
    ASSERT_EQ(host.deck.Load(MemorySource(TapImage(records), "f.tap"), false), Status::ok);
    ASSERT_TRUE(host.deck.MoveToBlock(block));
    glimz80::Z80& cpu = host.machine->GetZ80();
    cpu.sp = kStack;
    host.machine->WriteByte(kStack, 0x6F);
    host.machine->WriteByte(kStack + 1, 0x05);
    cpu.afAlt = static_cast<std::uint16_t>((flag << 8) | (load ? 0x01 : 0x00));
    cpu.ix = kDestination;
    cpu.de = length;
    cpu.lastPC = FlashLoadDetector::kEdgeLoopRead;
  }
  std::uint8_t Read() { return host.machine->ReadULAPort(); }

  testsupport::SettingsGuard settings;
  TapeTestHost host;
  InstalledTraps traps{host};
};

class FlashLoad : public ::testing::Test, public FlashRig {};

TEST_F(FlashLoad, LoadsTheBlockAndLeavesTheROMsRegisters) {
  const Bytes header = HeaderBlock(3, "code", 16, 32768, 32768);
  Start({header, RomBlock(0xFF, {1})}, 0, 0x00, 17);
  EXPECT_EQ(Read(), 0x00) << "the parity, 0 for a good block";
  const glimz80::Z80& cpu = host.machine->GetZ80();
  EXPECT_EQ(cpu.hl, header.back()) << "H the parity, L the checksum byte last read";
  EXPECT_EQ(cpu.ix, kDestination + 17);
  EXPECT_EQ(cpu.de, 0);
  EXPECT_EQ(cpu.sp, kStack + 2);
  EXPECT_EQ(cpu.pc, FlashLoadDetector::kParityTest);
  for (std::uint16_t i = 0; i < 17; ++i) EXPECT_EQ(host.machine->ReadByte(kDestination + i), header[i + 1u]) << i;
  EXPECT_EQ(host.deck.GetTransport().GetCurrentBlock(), 1u);
  EXPECT_TRUE(host.deck.IsActive());
}

TEST_F(FlashLoad, BadChecksumLeavesTheParity) {
  Bytes data = RomBlock(0xFF, {1, 2, 3});
  data.back() ^= 0x21;
  Start({data}, 0, 0xFF, 3);
  EXPECT_EQ(Read(), 0x21);
  EXPECT_EQ(host.machine->GetZ80().hl >> 8, 0x21);
}

TEST_F(FlashLoad, RefusedUnlessTheROMWaitsForThisBlock) {
  struct Case {
    const char* what;
    std::uint8_t flag;
    std::uint16_t length;
    std::uint16_t returnAddress;
    std::uint16_t readAt;
  };
  const Case cases[] = {
      {"flag differs from A'", 0x00, 3, 0x056F, 0x05F1},
      {"length is not DE + 2", 0xFF, 4, 0x056F, 0x05F1},
      {"not the loader's first wait", 0xFF, 3, 0x0580, 0x05F1},
      {"read from elsewhere", 0xFF, 3, 0x056F, 0x05F2},
  };
  for (const Case& c : cases) {
    FlashRig rig;
    rig.Start({RomBlock(0xFF, {1, 2, 3})}, 0, c.flag, c.length);
    rig.host.machine->WriteByte(kStack, static_cast<std::uint8_t>(c.returnAddress));
    rig.host.machine->WriteByte(kStack + 1, static_cast<std::uint8_t>(c.returnAddress >> 8));
    rig.host.machine->GetZ80().lastPC = c.readAt;
    const std::uint16_t pc = rig.host.machine->GetZ80().pc;
    rig.Read();
    EXPECT_EQ(rig.host.machine->GetZ80().pc, pc) << c.what;
    EXPECT_EQ(rig.host.deck.GetTransport().GetCurrentBlock(), 0u) << c.what;
    EXPECT_EQ(rig.host.deck.GetEdges().GetReadPosition(), 0u) << c.what;
  }
}

TEST_F(FlashLoad, ZeroLengthReadsTheFlagByteOnly) {
  Start({{0xFF, 0xFF}, RomBlock(0xFF, {7})}, 0, 0xFF, 0);
  host.machine->WriteByte(kDestination, 0x99);
  EXPECT_EQ(Read(), 0xFF);
  const glimz80::Z80& cpu = host.machine->GetZ80();
  EXPECT_EQ(cpu.hl, 0xFFFF) << "H and L hold the flag byte, the only byte read";
  EXPECT_EQ(cpu.de, 0);
  EXPECT_EQ(cpu.ix, kDestination);
  EXPECT_EQ(cpu.pc, FlashLoadDetector::kParityTest);
  EXPECT_EQ(host.machine->ReadByte(kDestination), 0x99) << "nothing stored";
  EXPECT_EQ(host.deck.GetTransport().GetCurrentBlock(), 1u);
}

TEST_F(FlashLoad, VerifyMismatchFailsAsTheROMDoes) {
  Start({RomBlock(0xFF, {0x10, 0x20, 0x30, 0x40})}, 0, 0xFF, 4, false);
  for (std::uint16_t i = 0; i < 4; ++i) host.machine->WriteByte(kDestination + i, static_cast<std::uint8_t>(0x10 * (i + 1)));
  host.machine->WriteByte(kDestination + 2, 0x31);
  EXPECT_EQ(Read(), 0x31 ^ 0x30) << "A = memory XOR tape byte";
  const glimz80::Z80& cpu = host.machine->GetZ80();
  EXPECT_EQ(cpu.pc, FlashLoadDetector::kVerifyMismatchReturn);
  EXPECT_EQ(cpu.ix, kDestination + 2);
  EXPECT_EQ(cpu.de, 2);
  EXPECT_EQ(cpu.hl, ((0xFF ^ 0x10 ^ 0x20 ^ 0x30) << 8) | 0x30);
  EXPECT_EQ(cpu.af & 0x41, 0) << "zero and carry clear: the load failed";
  EXPECT_EQ(host.machine->ReadByte(kDestination + 2), 0x31) << "verifying writes nothing";
}

TEST_F(FlashLoad, BlockRunningOutStopsTheTape) {
  Start({RomBlock(0xFF, {1, 2})}, 0, 0xFF, 2);
  host.deck.GetEdges().SetBytesLeft(6);  // as if the block had claimed more bytes than it holds
  host.machine->GetZ80().de = 4;
  host.machine->WriteByte(kDestination + 3, 0x99);
  LogSink log;
  Read();
  EXPECT_EQ(host.machine->ReadByte(kDestination + 3), 0x00) << "the 0 read past the end is taken as data";
  EXPECT_EQ(log.With("[CASS] Out of tape bytes"),
            std::vector<std::string>{
                "[CASS] Out of tape bytes. Attempted to read byte at offset 4, but current block length is 4"});
  EXPECT_EQ(host.machine->GetZ80().de, 0);
  EXPECT_EQ(host.machine->GetZ80().pc, FlashLoadDetector::kParityTest);
}

// The strongest check: the 48K ROM's LD-BYTES loading the block from the
// played signal, and the same call flash loaded, end with the same registers
// and memory. The ROM is the one a 48K boots on: the original, or without the
// test material the free one. Its LD-BYTES starts at the same 0x0556 and
// keeps the addresses the detector watches and returns to (the IN of
// LD-EDGE-1 at 0x05F1, 0x056F, 0x05C1, 0x05DF), so the flash load is taken
// there as well (in one frame, where the signal takes a hundred), and it
// ends each case below in the same registers and memory as the original's.
class FlashLoadAgainstROM : public ::testing::Test {
 protected:
  Outcome Run(const std::vector<Bytes>& records, std::uint8_t flag, std::uint16_t length, bool load, bool flash,
              const Bytes& memory) {
    testsupport::SettingsGuard settings;
    SettingsStore::Instance().TapeAutoStopStart = false;
    SettingsStore::Instance().TapeEdgeDetection = false;
    TapeTestHost host(Model::spectrum_48k, &rom);
    InstalledTraps traps(host);
    host.flashLoad = flash;
    EXPECT_EQ(host.deck.Load(MemorySource(TapImage(records), "r.tap"), false), Status::ok);
    TapeTestMachine& machine = *host.machine;
    for (std::size_t i = 0; i < memory.size(); ++i) machine.WriteByte(static_cast<std::uint16_t>(kDestination + i), memory[i]);
    machine.WriteByte(0x6000, 0x18);  // JR $ where LD-BYTES returns to
    machine.WriteByte(0x6001, 0xFE);
    glimz80::Z80& cpu = machine.GetZ80();
    cpu.sp = kStack;
    machine.WriteByte(kStack, 0x00);
    machine.WriteByte(kStack + 1, 0x60);
    cpu.af = static_cast<std::uint16_t>((flag << 8) | (load ? 0x01 : 0x00));
    cpu.ix = kDestination;
    cpu.de = length;
    cpu.iy = 0x5C3A;
    cpu.pc = 0x0556;  // LD-BYTES
    host.deck.Play();
    frames = 0;
    for (; frames < 400 && cpu.pc != 0x6000; ++frames) machine.RunFrame();
    EXPECT_EQ(cpu.pc, 0x6000) << "LD-BYTES did not return";
    return Capture(machine, memory.size());
  }

  Bytes rom;
  int frames = 0;  // that the last Run took until LD-BYTES returned
};

TEST_F(FlashLoadAgainstROM, SameOutcomeAsLoadingFromTheSignal) {
  GLIM_REQUIRE_SPECTRUM_ROM(romFile, "48.rom");
  rom = testsupport::ReadAll(romFile);
  Bytes code;
  for (int i = 0; i < 12; ++i) code.push_back(static_cast<std::uint8_t>(i * 37 + 5));
  Bytes badChecksum = RomBlock(0xFF, code);
  badChecksum.back() ^= 0x44;
  Bytes verifyMemory = code;
  verifyMemory[5] ^= 0x08;

  struct Case {
    const char* what;
    Bytes record;
    std::uint16_t length;
    bool load;
    Bytes memory;
  };
  const std::vector<Case> cases = {
      {"load", RomBlock(0xFF, code), 12, true, Bytes(12, 0)},
      {"bad checksum", badChecksum, 12, true, Bytes(12, 0)},
      {"zero length", {0xFF, 0xFF}, 0, true, Bytes(2, 0x77)},
      {"verify match", RomBlock(0xFF, code), 12, false, code},
      {"verify mismatch", RomBlock(0xFF, code), 12, false, verifyMemory},
  };
  for (const Case& c : cases) {
    // A second block keeps the image above the TAP reader's 5-byte minimum.
    const Outcome signal = Run({c.record, RomBlock(0xFF, {1})}, 0xFF, c.length, c.load, false, c.memory);
    const int signalFrames = frames;
    const Outcome flash = Run({c.record, RomBlock(0xFF, {1})}, 0xFF, c.length, c.load, true, c.memory);
    EXPECT_EQ(flash, signal) << c.what;
    // The flash run took the flash load: the pilot tone alone keeps the
    // signal's run going for dozens of frames.
    EXPECT_LE(frames, 2) << c.what;
    EXPECT_GE(signalFrames, 50) << c.what;
  }
}

}  // namespace

namespace {

// Drives the detector the way a program's IN loop would: each read from
// `address` at `time` T-states with the registers given.
class EdgeReaderRig {
 public:
  EdgeReaderRig() {
    SettingsStore::Instance().TapeFlashLoad = false;
    SettingsStore::Instance().TapeEdgeDetection = false;
    SettingsStore::Instance().TapeAutoStopStart = true;
    SettingsStore::Instance().TapeLogLevel = 2;
    EXPECT_EQ(host.deck.Load(MemorySource(TapImage({RomBlock(0xFF, Bytes(40, 1))}), "e.tap"), false), Status::ok);
    host.deck.Play();
  }
  void ReadAt(std::uint16_t address, std::uint32_t time, std::uint16_t bc, std::uint8_t a = 0x7F) {
    glimz80::Z80& cpu = host.machine->GetZ80();
    cpu.tStates = time;
    cpu.lastPC = address;
    cpu.bc = bc;
    cpu.af = static_cast<std::uint16_t>(a << 8);
    host.machine->ReadULAPort();
  }

  testsupport::SettingsGuard settings;
  LogSink log;
  TapeTestHost host;
  InstalledTraps traps{host};
};

}  // namespace

TEST(FlashLoadDetector, EdgeReaderIsConfirmedOnItsNinthRead) {
  EdgeReaderRig rig;
  EXPECT_EQ(rig.log.With("[SFLD] Resetting"), std::vector<std::string>{});
  for (int read = 0; read < 8; ++read) rig.ReadAt(0x9000, 100 + 60 * read, static_cast<std::uint16_t>(read << 8));
  EXPECT_EQ(rig.log.With("[SFLD] Resetting").size(), 1u) << "the first read resets the detector";
  EXPECT_TRUE(rig.log.With("[SFLD] Read at $9000 has met").empty());
  rig.ReadAt(0x9000, 100 + 60 * 8, 8 << 8);
  EXPECT_EQ(rig.log.With("[SFLD] Read at $9000 has met"),
            std::vector<std::string>{"[SFLD] Read at $9000 has met all conditions - is a confirmed edge reader"});
  EXPECT_EQ(rig.log.With("[SFLD] Evaluating"), std::vector<std::string>{"[SFLD] Evaluating new candidate at $9000"});
}

TEST(FlashLoadDetector, FailedReadsPauseTheTapeOnlyAfterItRan) {
  EdgeReaderRig rig;
  CassetteDeck& deck = rig.host.deck;
  // A read 128 T-states after the last fails but stays eligible; the tape
  // was never resumed by the detector, so it is not paused either.
  rig.ReadAt(0x9000, 100, 0);
  rig.ReadAt(0x9000, 228, 0x0100);
  EXPECT_EQ(rig.log.With("[SFLD] Read at $9000 failed"),
            std::vector<std::string>{"[SFLD] Read at $9000 failed - delta since last EAR read: 128 >= 128"});
  EXPECT_EQ(rig.log.With("[SFLD] Flash load detection pausing tape due"),
            std::vector<std::string>{
                "[SFLD] Flash load detection pausing tape due to ear read at $9000. Edge reader candidate: true"});
  EXPECT_FALSE(deck.GetEdgeState().paused);

  // Confirmed (from a fresh start at 0x9000): its next read resumes a
  // paused tape.
  for (int read = 0; read <= 8; ++read) rig.ReadAt(0x9000, 300 + 60 * read, static_cast<std::uint16_t>(read));
  deck.Pause();
  rig.ReadAt(0x9000, 900, 9);
  EXPECT_FALSE(deck.GetEdgeState().paused);
  EXPECT_EQ(rig.log.With("[SFLD] Flash load detection resuming").size(), 1u);
  // A reader elsewhere whose A changes fails for good and pauses the tape,
  // which the detector had resumed.
  rig.ReadAt(0xA000, 1000, 0);
  rig.ReadAt(0xA000, 1050, 1, 0x00);
  EXPECT_TRUE(deck.GetEdgeState().paused);
  EXPECT_EQ(rig.log.With("[SFLD] Read at $A000 failed"),
            std::vector<std::string>{"[SFLD] Read at $A000 failed - The A register has changed since last time"});
  EXPECT_EQ(rig.log.With("[SFLD] Flash load detection pausing tape").size(), 3u);
}

TEST(FlashLoadDetector, ReadsWithoutACountingRegisterFailForGood) {
  EdgeReaderRig rig;
  rig.ReadAt(0x9000, 100, 0x1234);
  rig.ReadAt(0x9000, 150, 0x1234);
  EXPECT_EQ(rig.log.With("[SFLD] Read at $9000 failed"),
            std::vector<std::string>{"[SFLD] Read at $9000 failed - no registers incrementing or decrementing"});
  rig.ReadAt(0x9000, 200, 0x1334);
  EXPECT_EQ(rig.log.With("[SFLD] Evaluating").size(), 1u) << "never taken up again";
}

// At TapeLogLevel 3 each further read of a candidate is logged with the CPU's
// registers right after it; below that level neither is written.
TEST(FlashLoadDetector, ContinuedEvaluationLogsTheRegisters) {
  for (const std::int32_t level : {2, 3}) {
    SCOPED_TRACE(level);
    EdgeReaderRig rig;
    SettingsStore::Instance().TapeLogLevel = level;
    rig.ReadAt(0x9000, 100, 0x0000);
    rig.log.lines.clear();
    rig.ReadAt(0x9000, 160, 0x0100);
    const std::vector<LogSink::Line>& lines = rig.log.lines;
    const auto continuing = std::find_if(lines.begin(), lines.end(), [](const LogSink::Line& line) {
      return line.text.rfind("[SFLD] Continuing to evaluate read at $9000. Pass ", 0) == 0;
    });
    if (level < 3) {
      EXPECT_EQ(continuing, lines.end());
      EXPECT_TRUE(rig.log.With("[MACH] ").empty());
      continue;
    }
    ASSERT_NE(continuing, lines.end());
    // The register dump follows at once: its heading, then the registers as
    // they stand at this read.
    std::vector<std::string> after;
    for (auto it = continuing + 1; it != lines.end() && it->text.rfind("[MACH] ", 0) == 0; ++it)
      after.push_back(it->text);
    ASSERT_GE(after.size(), 5u);
    EXPECT_EQ(after[1], "[MACH] Z80");
    EXPECT_NE(std::find_if(after.begin(), after.end(),
                           [](const std::string& text) {
                             return text.rfind("[MACH]   AF : $7F00, BC : $0100, ", 0) == 0;
                           }),
              after.end());
  }
}
