// A 48K on the free ROM with the host's cassette deck: LOAD "" from the
// played signal (of tape images and of sound recordings) and by flash
// loading, VERIFY that matches and that fails, and SAVE caught by the trap
// into a recording deck, whose tape saves as TAP, TZX and PZX images. The commands are typed
// key by key through the input record, as a user would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "models/SpectrumTestSettings.h"
#include "tape/TapeImageWriter.h"
#include "tests/tape/TapeTestSupport.h"

namespace {

using spectest::Keyboard;
using spectest::ScopedSetting;
using tapetest::Bytes;
using tapetest::HeaderBlock;
using tapetest::RomBlock;
using tapetest::TapImage;

constexpr std::uint16_t kCodeStart = 0x8000;

Bytes Code() {
  Bytes code;
  for (int i = 0; i < 200; ++i) code.push_back(static_cast<std::uint8_t>(i * 37 + 11));
  return code;
}

// "10 LOAD "" CODE", auto-running from line 10, then the code it loads.
Bytes LoaderAndCodeTap() {
  const Bytes program{0x00, 0x0A, 0x05, 0x00, 0xEF, '"', '"', 0xAF, 0x0D};
  const auto programLength = static_cast<std::uint16_t>(program.size());
  const Bytes code = Code();
  const auto codeLength = static_cast<std::uint16_t>(code.size());
  return TapImage({HeaderBlock(0, "loader", programLength, 10, programLength), RomBlock(0xFF, program),
                   HeaderBlock(3, "code", codeLength, kCodeStart, 0x8000), RomBlock(0xFF, code)});
}

Bytes CodeTap() {
  const Bytes code = Code();
  return TapImage(
      {HeaderBlock(3, "code", static_cast<std::uint16_t>(code.size()), kCodeStart, 0x8000), RomBlock(0xFF, code)});
}

// The host of a 48K and of its deck, with the flash-load switch the deck
// copies when it opens an image.
class TapeHost final : public CassetteDeckHost, public tapetest::PlainMachineServices {
 public:
  ~TapeHost() override {
    deck.Eject();
    machine.reset();
  }

  const MachineSettings& GetSettings() const override { return PlainMachineServices::GetSettings(); }
  Machine* GetMachine() override { return machine.get(); }
  Machine* CreateMachineWithDefaultPeripherals(Model) override { return nullptr; }
  Status QueueKeystrokes(const std::string&) override { return Status::unsupported; }
  void MessageForUser(const std::string&, MessageStyle, std::int32_t) override {}
  void NotifyObservers(std::uint32_t event, std::int64_t) override { events.push_back(event); }
  void AddToLoadReport(const std::string&) override {}
  bool GetTapeAutoLoad() const override { return false; }
  bool GetTapeFlashLoad() const override { return flashLoad; }
  bool HasInputRecord() const override { return true; }

  CassetteDeck deck{this};
  std::unique_ptr<Speccy48> machine;
  std::vector<std::uint32_t> events;
  bool flashLoad = false;
};

class SpeccyTapeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(spectest::kOpenSEROM)) GTEST_SKIP() << "not installed: " << spectest::kOpenSEROM;
    Boot();
  }
  void TearDown() override { keyboard.reset(); }

  // A fresh 48K on the free ROM at its start-up message.
  void Boot() {
    keyboard.reset();
    spectest::UseSharedROMs();
    host.machine = spectest::MakeSpeccy48(host, Model::spectrum_48k, &host.deck);
    ASSERT_TRUE(spectest::UseROMImage(*host.machine, testsupport::ReadAll(spectest::kOpenSEROM)));
    ASSERT_TRUE(spectest::RunFrames(*host.machine, 150));
    keyboard = std::make_unique<Keyboard>(*host.machine);
  }

  void InsertTape(const Bytes& image, bool flashLoad, const std::string& name = "test.tap") {
    host.flashLoad = flashLoad;
    ASSERT_EQ(host.deck.Load(tapetest::MemorySource(image, name), false), Status::ok);
  }

  // LOAD "" of the tape in the deck: the loader runs and loads the code.
  // `frames` receives the frames it took.
  void LoadLoaderAndCode(int& frames) {
    for (std::uint16_t i = 0; i < 200; ++i) host.machine->WriteByte(static_cast<std::uint16_t>(kCodeStart + i), 0);
    ASSERT_TRUE(keyboard->Type({"L", "O", "A", "D", "Symbol Shift+P", "Symbol Shift+P", "Enter"}));
    host.deck.Play();
    frames = RunUntilReport(2000);
    ASSERT_GT(frames, 0) << BottomLine();
    EXPECT_EQ(BottomLine().substr(0, 8), "OK, 10:1");
    EXPECT_EQ(Memory(kCodeStart, 200), Code());
  }

  // The report line at the bottom of the screen.
  std::string BottomLine() {
    std::vector<std::string> lines;
    host.machine->GetScreenAsText(lines);
    return lines.empty() ? std::string() : lines.back();
  }

  // Runs frames until the ROM shows a report ("<code> <text>, <line>:<statement>")
  // after the command; returns the frames it took, or -1 after `limit`.
  int RunUntilReport(int limit) {
    for (int frames = 1; frames <= limit; ++frames) {
      if (!spectest::RunFrames(*host.machine, 1)) return -1;
      const std::string line = BottomLine();
      if (line.find(", 0:1") != std::string::npos || line.find(", 10:1") != std::string::npos) return frames;
    }
    return -1;
  }

  Bytes Memory(std::uint16_t start, std::size_t length) const {
    Bytes bytes;
    for (std::size_t i = 0; i < length; ++i) bytes.push_back(host.machine->ReadByte(static_cast<std::uint16_t>(start + i)));
    return bytes;
  }

  const ScopedSetting autoStop{&SettingsStore::TapeAutoStopStart, false};
  const ScopedSetting edgeDetection{&SettingsStore::TapeEdgeDetection, false};
  TapeHost host;
  std::unique_ptr<Keyboard> keyboard;
};

TEST_F(SpeccyTapeTest, LoadsBasicLoaderAndCodeFromTheSignalAndByFlashLoading) {
  int framesTaken[2] = {0, 0};
  for (const bool flash : {false, true}) {
    SCOPED_TRACE(flash ? "flash loading" : "from the signal");
    if (flash) Boot();
    InsertTape(LoaderAndCodeTap(), flash);
    LoadLoaderAndCode(framesTaken[flash]);
    if (HasFatalFailure()) return;
    // The program came in too: line 10 at PROG.
    const std::uint16_t prog = host.machine->PeekWord(0x5C53);
    EXPECT_EQ(Memory(prog, 9), (Bytes{0x00, 0x0A, 0x05, 0x00, 0xEF, '"', '"', 0xAF, 0x0D}));
  }
  EXPECT_LT(framesTaken[1] * 5, framesTaken[0]);
}

// Sound recordings of the tape, as a tape-to-audio converter makes them and
// as an audio tool turns them into 16-bit, stereo and A-law files, load
// through the ROM from their samples.
TEST_F(SpeccyTapeTest, LoadsFromSoundRecordingsOfTheTape) {
  GLIM_REQUIRE_TOOL("tape2wav");
  GLIM_REQUIRE_TOOL("sox");
  testsupport::TempDir dir;
  testsupport::WriteAll(dir / "in.tap", LoaderAndCodeTap());
  std::string output;
  ASSERT_TRUE(testsupport::RunTool({"tape2wav", (dir / "in.tap").string(), (dir / "plain.wav").string()}, output));
  const std::vector<std::pair<std::string, std::vector<std::string>>> variants{
      {"plain.wav", {}},
      {"signed16.wav", {"-b", "16", "-e", "signed-integer"}},
      {"stereo.wav", {"-c", "2"}},
      {"alaw.wav", {"-e", "a-law"}},
  };
  for (const auto& [name, options] : variants) {
    SCOPED_TRACE(name);
    if (!options.empty()) {
      std::vector<std::string> command{"sox", (dir / "plain.wav").string()};
      command.insert(command.end(), options.begin(), options.end());
      command.push_back((dir / name).string());
      ASSERT_TRUE(testsupport::RunTool(command, output)) << output;
    }
    Boot();
    InsertTape(testsupport::ReadAll(dir / name), false, name);
    ASSERT_EQ(host.deck.GetBlockCount(), 1u);
    int frames = 0;
    LoadLoaderAndCode(frames);
    if (HasFatalFailure()) return;
  }
}

// VERIFY "" CODE against RAM that holds the code, and against RAM with one
// byte changed, both from the signal and by flash loading.
TEST_F(SpeccyTapeTest, VerifyReportsMatchAndMismatch) {
  const struct {
    bool flash;
    bool changed;
    const char* report;
  } cases[] = {
      {false, false, "OK, 0:1"},
      {false, true, "Loading error, 0:1"},
      {true, false, "OK, 0:1"},
      {true, true, "Loading error, 0:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.flash ? "flash" : "signal") + (c.changed ? ", changed" : ", same"));
    Boot();
    InsertTape(CodeTap(), c.flash);
    Bytes code = Code();
    if (c.changed) code[150] ^= 0x10;
    host.machine->WriteMemoryBlock(memview(code), kCodeStart);
    ASSERT_TRUE(keyboard->Type({"V", "E", "R", "I", "F", "Y", "Symbol Shift+P", "Symbol Shift+P", "Space", "C", "O",
                                "D", "E", "Enter"}));
    host.deck.Play();
    ASSERT_GT(RunUntilReport(1000), 0) << BottomLine();
    EXPECT_EQ(BottomLine().substr(0, std::string(c.report).size()), c.report);
    EXPECT_EQ(Memory(kCodeStart, code.size()), code);  // VERIFY writes nothing
  }
}

// SAVE "prog" CODE with the deck recording: the ROM's two blocks land on the
// tape whole, at once; with the deck stopped the ROM saves by sound instead.
TEST_F(SpeccyTapeTest, SaveIsTrappedIntoARecordingDeck) {
  const Bytes code = Code();
  host.machine->WriteMemoryBlock(memview(code), kCodeStart);
  host.deck.GetEdgeState().phase = TapePhase::recording;
  host.events.clear();
  ASSERT_TRUE(keyboard->Type({"S", "A", "V", "E", "Symbol Shift+P", "P", "R", "O", "G", "Symbol Shift+P", "Space",
                              "C", "O", "D", "E", "Space", "3", "2", "7", "6", "8", "Symbol Shift+N", "2", "0",
                              "0", "Enter"}));
  // "Start tape and then press a key"
  ASSERT_TRUE(keyboard->Release(10));
  ASSERT_TRUE(keyboard->Hold({"A"}, 10));
  ASSERT_TRUE(keyboard->Release(1));
  ASSERT_GT(RunUntilReport(500), 0) << BottomLine();
  EXPECT_EQ(BottomLine().substr(0, 7), "OK, 0:1");

  ASSERT_EQ(host.deck.GetBlocks().size(), 2u);
  const Bytes* header = host.deck.GetBlocks()[0].GetData();
  const Bytes* data = host.deck.GetBlocks()[1].GetData();
  ASSERT_TRUE(header && data);
  // The header as the ROM built it: type 3, the name, length and start; the
  // last parameter is whatever the ROM leaves there.
  const Bytes expected = HeaderBlock(3, "prog", 200, kCodeStart, 0);
  ASSERT_EQ(header->size(), 19u);
  EXPECT_EQ(Bytes(header->begin(), header->begin() + 16), Bytes(expected.begin(), expected.begin() + 16));
  std::uint8_t parity = 0;
  for (const std::uint8_t b : *header) parity ^= b;
  EXPECT_EQ(parity, 0);
  EXPECT_EQ(*data, RomBlock(0xFF, code));
  for (const auto& block : host.deck.GetBlocks()) EXPECT_EQ(block.kind, CassetteBlock::kTAP);
  EXPECT_EQ(host.deck.GetTransport().GetCurrentBlock(), 1u);
  EXPECT_TRUE(host.deck.GetImage().IsModified());
  EXPECT_EQ(std::count(host.events.begin(), host.events.end(), CassetteDeck::kEventTapeBlocksChanged), 2);

  // The recorded tape saved as TAP, TZX and PZX loads back through the ROM
  // from the signal of each.
  testsupport::TempDir dir;
  const std::vector<std::pair<FileFormat, std::string>> formats{
      {FileFormat::tap, "saved.tap"}, {FileFormat::tzx, "saved.tzx"}, {FileFormat::pzx, "saved.pzx"}};
  for (const auto& [format, name] : formats) {
    std::string error;
    ASSERT_EQ(SaveTapeImage(host.deck.GetImage(), dir / name, format, error), Status::ok) << error;
  }
  for (const auto& [format, name] : formats) {
    SCOPED_TRACE(name);
    Boot();
    InsertTape(testsupport::ReadAll(dir / name), false, name);
    ASSERT_TRUE(keyboard->Type({"L", "O", "A", "D", "Symbol Shift+P", "Symbol Shift+P", "Space", "C", "O", "D", "E",
                                "Enter"}));
    for (std::uint16_t i = 0; i < 200; ++i) host.machine->WriteByte(static_cast<std::uint16_t>(kCodeStart + i), 0);
    host.deck.Play();
    ASSERT_GT(RunUntilReport(1000), 0) << BottomLine();
    EXPECT_EQ(BottomLine().substr(0, 7), "OK, 0:1");
    EXPECT_EQ(Memory(kCodeStart, 200), code);
  }

  // Not recording: nothing is trapped, the ROM plays the header's pilot.
  Boot();
  host.deck.Eject();
  ASSERT_TRUE(keyboard->Type({"S", "A", "V", "E", "Symbol Shift+P", "P", "Symbol Shift+P", "Enter"}));
  ASSERT_TRUE(keyboard->Type({"Enter"}));
  ASSERT_TRUE(spectest::RunFrames(*host.machine, 50));
  EXPECT_TRUE(host.deck.GetBlocks().empty());
  EXPECT_LT(host.machine->GetZ80().pc, 0x4000);
}

// The trap itself, with the registers of SA-BYTES at its first OUT set by
// hand: which writes it takes, and the CPU it leaves.
TEST(SpeccySaveTrap, TakesOnlyTheFirstOutOfTheROMsSaveRoutine) {
  const struct Case {
    const char* name;
    std::uint8_t flag;
    bool interrupts;
    std::uint8_t b;
    std::uint8_t c;  // OUT (C),A: the port is BC
    std::uint8_t a;
    std::uint16_t start;
    std::uint16_t length;
    bool recording;
    bool trapped;
  } cases[] = {
      {"header", 0x00, false, 0, 0xFE, 0x02, 0x8000, 17, true, true},
      {"data", 0xFF, false, 0, 0xFE, 0x02, 0x8000, 300, true, true},
      {"data up to 0xFFFF", 0xFF, false, 0, 0xFE, 0x02, 0xFF00, 0x100, true, true},
      {"data past 0xFFFF", 0xFF, false, 0, 0xFE, 0x02, 0xFF00, 0x101, true, false},
      {"other flag byte", 0x12, false, 0, 0xFE, 0x02, 0x8000, 17, true, false},
      {"interrupts on", 0xFF, true, 0, 0xFE, 0x02, 0x8000, 17, true, false},
      {"B not counted down", 0xFF, false, 1, 0xFE, 0x02, 0x8000, 17, true, false},
      {"MIC high", 0xFF, false, 0, 0xFE, 0x0A, 0x8000, 17, true, false},
      {"another even port", 0xFF, false, 0, 0xFC, 0x02, 0x8000, 17, true, false},
      {"nothing to save", 0xFF, false, 0, 0xFE, 0x02, 0x8000, 0, true, false},
      {"deck not recording", 0xFF, false, 0, 0xFE, 0x02, 0x8000, 17, false, false},
  };
  spectest::UseSharedROMs();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TapeHost host;
    host.machine = spectest::MakeSpeccy48(host, Model::spectrum_48k, &host.deck);
    Speccy48& machine = *host.machine;
    if (c.recording) host.deck.GetEdgeState().phase = TapePhase::recording;
    Bytes memory;
    for (std::uint32_t i = 0; i < c.length; ++i) {
      memory.push_back(static_cast<std::uint8_t>(i * 7 + 1));
      machine.WriteByte(static_cast<std::uint16_t>(c.start + i), memory.back());
    }
    machine.WriteByte(0x7000, 0x34);  // the return address, 0x1234, on the stack
    machine.WriteByte(0x7001, 0x12);
    const Bytes code{0xED, 0x79};
    spectest::Snippet snippet(machine, 0x6000, code);
    glimz80::Z80& cpu = machine.GetZ80();
    cpu.sp = 0x7000;
    cpu.iff1 = c.interrupts ? 1 : 0;
    cpu.af = static_cast<std::uint16_t>(c.a << 8 | 0x44);
    cpu.afAlt = static_cast<std::uint16_t>(c.flag << 8 | 0x01);
    cpu.bc = static_cast<std::uint16_t>(c.b << 8 | c.c);
    cpu.de = static_cast<std::uint16_t>(c.length + 1);
    cpu.ix = static_cast<std::uint16_t>(c.start - 1);
    snippet.StepAt(100);

    if (!c.trapped) {
      EXPECT_TRUE(host.deck.GetBlocks().empty());
      EXPECT_EQ(cpu.pc, 0x6002);
      EXPECT_EQ(cpu.de, static_cast<std::uint16_t>(c.length + 1));
      continue;
    }
    ASSERT_EQ(host.deck.GetBlocks().size(), 1u);
    ASSERT_NE(host.deck.GetBlocks()[0].GetData(), nullptr);
    EXPECT_EQ(*host.deck.GetBlocks()[0].GetData(), RomBlock(c.flag, memory));
    EXPECT_EQ(cpu.pc, 0x1234);
    EXPECT_EQ(cpu.sp, 0x7002);
    EXPECT_EQ(cpu.af, static_cast<std::uint16_t>(c.flag << 8 | 0x01));
    EXPECT_EQ(cpu.afAlt, static_cast<std::uint16_t>(c.a << 8 | 0x44));
    EXPECT_EQ(cpu.de, 0xFFFF);
    EXPECT_EQ(cpu.ix, static_cast<std::uint16_t>(c.start + c.length));
  }
}

}  // namespace
