// Z81 snapshots: the writer's text, the reader's rules for hand-made text,
// round trips of ZX80 and ZX81 machines with their add-ons, and damaged files.
#include "snapshot/SnapshotZ81.h"

#include <gtest/gtest.h>

#include <random>

#include "foundation/ProductInfo.h"
#include "models/zx81/ZX81.h"
#include "peripherals/ColourBoards.h"
#include "snapshot/SnapshotWriterZ81.h"
#include "tests/snapshot/SnapshotTestHost.h"
#include "z80/Z80.h"
#include "z80/Z80Registers.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using snaptest::TestHost;

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string WriteZ81(TestHost& host) {
  SnapshotWriterZ81 writer(host);
  EXPECT_EQ(writer.Write(), Status::ok);
  const Bytes bytes = writer.GetOutput();
  return std::string(bytes.begin(), bytes.end());
}

ZX81& MakeZX81(TestHost& host, Model model, std::size_t ramBytes) {
  host.MakeMachine(model);
  auto& machine = dynamic_cast<ZX81&>(*host.machine);
  machine.SetRAMSize(ramBytes);
  return machine;
}

ZX81& LoadedZX81(TestHost& host) { return dynamic_cast<ZX81&>(*host.machine); }

// Every register the format keeps, by the register numbering.
std::vector<std::uint16_t> Registers(Machine& machine) {
  std::vector<std::uint16_t> values;
  for (std::int32_t index = glimz80::kRegPC; index <= glimz80::kRegWait; ++index) {
    if (index != glimz80::kRegIntVec) values.push_back(glimz80::GetRegister(machine.GetZ80(), index));
  }
  return values;
}

// Registers, RAM (noise with runs), and ULA state unlike a fresh machine's.
void Scramble(ZX81& machine, std::uint32_t seed) {
  glimz80::Z80& cpu = machine.GetZ80();
  snaptest::ScrambleRegisterPairs(cpu, seed);
  const Bytes noise = snaptest::Noise(16, seed);
  cpu.i = noise[0];
  cpu.r = noise[1];
  cpu.r7 = 0x80;
  cpu.wz = static_cast<std::uint16_t>(noise[2] << 8 | noise[3]);
  cpu.im = 2;
  cpu.iff1 = 1;
  cpu.halted = 1;
  cpu.postei = 1;
  cpu.affectedflags = 1;
  const std::size_t size = machine.GetRAMTop() - 0x3FFFu;
  const Bytes fill = snaptest::Noise(size, seed + 1);
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t byte = (i / 256) % 2 == 0 ? fill[i] : static_cast<std::uint8_t>(i >> 10);
    machine.WriteByte(static_cast<std::uint16_t>(0x4000 + i), byte);
  }
  machine.SetVSync(true);
  machine.EnableNMIGenerator(true);
  machine.SetLineCounter(100 + seed % 50);
}

Status Load(TestHost& host, std::string_view text) { return host.Load(FileFormat::z81, Text(text)); }

// A host that cannot make machines, holding `machine` (may be null).
class RefusingHost final : public SnapshotHost {
 public:
  const MachineSettings& GetSettings() const override { return SettingsStore::Instance(); }
  Machine* GetMachine() override { return machine; }
  Machine* MakeMachine(Model) override { return nullptr; }
  void AddToLoadReport(const std::string&) override {}
  void MessageForUser(const std::string&, MessageStyle, std::int32_t) override {}
  bool IsReadOnly() const override { return false; }
  Machine* machine = nullptr;
};

}  // namespace

TEST(SnapshotWriterZ81, MemoryDataAndRAMPackWords) {
  struct Case {
    Bytes bytes;
    std::string line;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0x3E, 0x3E, 0x76}, "*0005 00 3E 3E 76 \n"},
      {Bytes(16384, 0), "*4000 00 \n"},
      {{7, 7, 7}, "07 07 07 \n"},
      {{7, 7, 7, 7}, "*0004 07 \n"},
      {Bytes(0x10000, 0xAB), "*FFFF AB AB \n"},  // a run longer than a count holds
      {{}, "\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(SnapshotWriterZ81::FormatMemoryData(c.bytes), c.line) << c.line;
  EXPECT_EQ(SnapshotWriterZ81::FormatRAMPackSize(1024), "None");
  EXPECT_EQ(SnapshotWriterZ81::FormatRAMPackSize(3072), "3K");
  EXPECT_EQ(SnapshotWriterZ81::FormatRAMPackSize(16384), "16K");
}

TEST(SnapshotWriterZ81, SectionsInOrderWithTheirLines) {
  TestHost host;
  ZX81& machine = MakeZX81(host, Model::zx80, 1024);
  machine.GetZ80().pc = 0x0283;
  machine.GetZ80().i = 0x0E;
  machine.GetZ80().r = 0x85;
  machine.GetZ80().r7 = 0;
  const std::string text = WriteZ81(host);
  EXPECT_EQ(text.rfind("[MACHINE]\nMODEL ZX80\n\n[CPU]\nPC 0283    SP  ", 0), 0u) << text.substr(0, 60);
  EXPECT_NE(text.find("\nIR 0E05\n"), std::string::npos);
  EXPECT_NE(text.find("\n\n[MEMORY]\nRAM_PACK None\n8K_RAM_ENABLED 00\n8K_RAM_PROTECTED 00\nMEMRANGE 4000 43FF\n"),
            std::string::npos);
  EXPECT_NE(text.find("\n\n[ADVANCED]\nPROTECT_ROM 01\nM1NOT 00\nIMPROVED_WAIT 00\nFLOATING_POINT_FIX 00\n"
                      "FRAME_RATE_60HZ 00\n\n[SOUND]\nTYPE None\n\n[COLOUR]\nTYPE None\n\n[CHR$_GENERATOR]\nTYPE None\n\n"
                      "[INTERFACES]\nZX_PRINTER 00\n\n[ABOUT]\nCREATOR Glimmerbox\nVERSION 2.0.0_" +
                      std::string(ProductCommit) + "\n\n"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("\n\n[EOF]\n"));
  EXPECT_EQ(text.find('\r'), std::string::npos);

  // Both sound boards: the QS SoundBoard is named.
  ZX81& zx81 = MakeZX81(host, Model::zx81, 16384);
  ASSERT_TRUE(zx81.AttachPeripheral(PeripheralType::qsboard, true));
  ASSERT_TRUE(zx81.AttachPeripheral(PeripheralType::zon_x81, true));
  const std::string withBoards = WriteZ81(host);
  EXPECT_NE(withBoards.find("[SOUND]\nTYPE Quicksilva\n\n"), std::string::npos);
  EXPECT_NE(withBoards.find("RAM_PACK 16K\n"), std::string::npos);
  EXPECT_NE(withBoards.find("MEMRANGE 4000 7FFF\n"), std::string::npos);
}

// The sizes the writer produces come back as written (3K included); the
// registers, RAM, ULA state and add-ons are restored.
TEST(SnapshotZ81, RoundTripsEveryRAMSizeWithItsState) {
  struct Case {
    Model model;
    std::size_t ram;
    bool addOns;
  } cases[] = {
      {Model::zx81, 1024, false}, {Model::zx81, 3072, true},  {Model::zx81, 16384, true},
      {Model::zx80, 1024, false}, {Model::zx80, 7168, false}, {Model::zx81, 12288, false},
  };
  std::uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ram) + (c.model == Model::zx80 ? " ZX80" : " ZX81"));
    TestHost saver;
    ZX81& machine = MakeZX81(saver, c.model, c.ram);
    Bytes colours;
    if (c.addOns) {
      ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::zon_x81, true));
      ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::zx_printer, true));
      ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::chroma_81, true));
      auto* chroma = dynamic_cast<Chroma81*>(machine.GetPeripheral(PeripheralType::chroma_81));
      ASSERT_NE(chroma, nullptr);
      colours = snaptest::Noise(Chroma81::kRAMSize, seed);
      ASSERT_EQ(chroma->SetColourRAM(colours), Status::ok);
      chroma->SetFeatureState(PeripheralFeature::colour_board, true);
      chroma->WritePort(Chroma81::kModePort, 0x35);
    }
    Scramble(machine, seed++);
    const std::vector<std::uint16_t> registers = Registers(machine);
    const std::string memory = machine.GetMemorySHA1(0x4000, static_cast<std::uint32_t>(c.ram));
    const std::string text = WriteZ81(saver);

    TestHost loader;
    loader.MakeMachine(Model::spectrum_48k);
    ASSERT_EQ(Load(loader, text), Status::ok);
    ZX81& loaded = LoadedZX81(loader);
    EXPECT_EQ(loaded.GetModel(), c.model);
    EXPECT_EQ(loaded.GetRAMTop(), 0x3FFF + c.ram);
    EXPECT_EQ(loaded.GetMemorySHA1(0x4000, static_cast<std::uint32_t>(c.ram)), memory);
    EXPECT_EQ(Registers(loaded), registers);
    EXPECT_EQ(loaded.GetLineCounter(), machine.GetLineCounter());
    EXPECT_TRUE(loaded.IsVSyncActive());
    EXPECT_TRUE(loaded.IsNMIGeneratorEnabled());
    EXPECT_EQ(loaded.GetPeripheral(PeripheralType::zon_x81) != nullptr, c.addOns);
    EXPECT_EQ(loaded.GetPeripheral(PeripheralType::zx_printer) != nullptr, c.addOns);
    auto* chroma = dynamic_cast<Chroma81*>(loaded.GetPeripheral(PeripheralType::chroma_81));
    ASSERT_EQ(chroma != nullptr, c.addOns);
    if (chroma) {
      EXPECT_EQ(chroma->GetColourRAM(), colours);
      EXPECT_EQ(chroma->GetModeRegister(), 0x35);
      EXPECT_TRUE(chroma->GetFeatureState(PeripheralFeature::colour_board));
      EXPECT_FALSE(chroma->GetFeatureState(PeripheralFeature::character_generator));
      EXPECT_EQ(loaded.GetColourMode(), static_cast<std::uint32_t>(ChromaColourMode::attribute_file));
    }
    // What was read writes the same text again.
    EXPECT_EQ(WriteZ81(loader), text);
  }
}

// Hand-made text: keys split over lines, repeated sections, runs, and the
// values each rule turns into.
TEST(SnapshotZ81, ReadsTheRulesOfTheText) {
  TestHost host;
  // Several pairs on a line, a key and its value on different lines, CR LF.
  ASSERT_EQ(Load(host, "[MACHINE] MODEL\r\nZX80 [CPU] PC 12345 IR 3F80\tIM 3 IF1 2 SP 1FQ\n"
                       "[ZX81] LINE C8 ROW 3 [ZX81] LINE C8 [MEMORY] RAM_PACK 2K MEMRANGE 4010 4010 "
                       "3E *0003 76 [MEMORY] 0x12 G7 *3E 01 [EOF] [SOUND] TYPE Zon_X"),
            Status::ok);
  ZX81& machine = LoadedZX81(host);
  glimz80::Z80& cpu = machine.GetZ80();
  EXPECT_EQ(machine.GetModel(), Model::zx80);
  EXPECT_EQ(cpu.pc, 0x2345);
  EXPECT_EQ(cpu.sp, 0x1F);
  EXPECT_EQ(cpu.i, 0x3F);
  EXPECT_EQ(cpu.GetR(), 0x80);
  EXPECT_EQ(cpu.im, 0);   // IM 3 is not a mode
  EXPECT_EQ(cpu.iff1, 0);  // nor IF1 2 a flag
  EXPECT_EQ(machine.GetLineCounter(), 8u);  // 200 modulo 192
  EXPECT_EQ(machine.GetRAMTop(), 0x47FF);
  // 3E, three 76s, then the second [MEMORY]'s bytes: "0x12" is no data
  // token and is skipped, "G7" reads as 0, then 62 ones.
  const Bytes expected = [] {
    Bytes b{0x3E, 0x76, 0x76, 0x76, 0x00};
    b.insert(b.end(), 0x3E, 0x01);
    return b;
  }();
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(machine.ReadByte(static_cast<std::uint16_t>(0x4010 + i)), expected[i]) << i;
  // [SOUND] is read after [EOF], but the ZX80 takes no ZON X: the attachment
  // fails and the read goes on.
  EXPECT_EQ(machine.GetPeripheral(PeripheralType::zon_x81), nullptr);

  struct Case {
    std::string_view text;
    Status status;
    Model model;
    std::uint16_t ramTop;
  } cases[] = {
      {"", Status::ok, Model::zx81, 0x7FFF},
      {"[MACHINE] model ZX80", Status::ok, Model::zx81, 0x7FFF},
      {"[MACHINE] MODEL", Status::ok, Model::zx81, 0x7FFF},
      {"[MACHINE] MODEL zx81", Status::unsupported_hardware, Model::none, 0},
      {"[MACHINE] MODEL [CPU]", Status::unsupported_hardware, Model::none, 0},
      {"[MEMORY] RAM_PACK", Status::malformed, Model::none, 0},
      {"[MEMORY] MEMRANGE 4000", Status::malformed, Model::none, 0},
      {"[MEMORY] *10", Status::malformed, Model::none, 0},
      {"[MEMORY] *10000 00", Status::malformed, Model::none, 0},
      {"[MEMORY] *0001 100", Status::malformed, Model::none, 0},
      {"[MEMORY] MEMRANGE 0 0 *FFFF 00 *0001 00", Status::ok, Model::zx81, 0x7FFF},
      {"[MEMORY] MEMRANGE 0 0 *FFFF 00 *0001 00 00", Status::unsupported, Model::none, 0},
      {"[MEMORY] MEMRANGE 0 0 *FFFF 00 *0002 00", Status::unsupported, Model::none, 0},
      {"[MEMORY] RAM_PACK None 01 02", Status::malformed, Model::zx81, 0x43FF},  // data without MEMRANGE
      {"[MEMORY] RAM_PACK 48K", Status::ok, Model::zx81, 0x7FFF},
      {"[MEMORY] RAM_PACK 13K", Status::ok, Model::zx81, 0x73FF},
      {"[MEMORY] RAM_PACK Lots", Status::ok, Model::zx81, 0x7FFF},
      {"[MEMORY] RAM_PACK 0K", Status::ok, Model::zx81, 0x7FFF},
      {"[BOGUS] [MACHINE] MODEL ZX80", Status::ok, Model::zx80, 0x7FFF},
      {"[BOGUS] MODEL Nonsense [MEMORY] RAM_PACK None", Status::ok, Model::zx81, 0x43FF},
      {"MODEL [MACHINE] MODEL ZX80", Status::ok, Model::zx80, 0x7FFF},
      {"x[MACHINE] MODEL ZX80", Status::ok, Model::zx81, 0x7FFF},
      {"[INTERFACES] ZX_PRINTER", Status::malformed, Model::none, 0},
      {"[SOUND] TYPE", Status::malformed, Model::none, 0},
      {"[COLOUR] CHROMA_MODE", Status::malformed, Model::none, 0},
      {"[CHR$_GENERATOR] ENABLED", Status::malformed, Model::none, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TestHost fresh;
    EXPECT_EQ(Load(fresh, c.text), c.status);
    if (c.model == Model::none) {
      EXPECT_EQ(fresh.machine, nullptr);  // a text that does not read creates nothing
      continue;
    }
    ASSERT_NE(fresh.machine, nullptr);
    EXPECT_EQ(fresh.machine->GetModel(), c.model);
    EXPECT_EQ(LoadedZX81(fresh).GetRAMTop(), c.ramTop);
  }
}

TEST(SnapshotZ81, AddOnsAndTheirValues) {
  TestHost host;
  ASSERT_EQ(Load(host, "[INTERFACES] ZX_PRINTER 100 [SOUND] TYPE Quicksilva"), Status::ok);
  EXPECT_NE(host.machine->GetPeripheral(PeripheralType::zx_printer), nullptr);
  EXPECT_NE(host.machine->GetPeripheral(PeripheralType::qsboard), nullptr);

  ASSERT_EQ(Load(host, "[SOUND] TYPE Zon_X"), Status::ok);
  EXPECT_NE(host.machine->GetPeripheral(PeripheralType::zon_x81), nullptr);
  // "Zon X" as two tokens is an unknown board and an unknown key.
  ASSERT_EQ(Load(host, "[SOUND] TYPE Zon X [INTERFACES] ZX_PRINTER 0"), Status::ok);
  EXPECT_EQ(host.machine->GetPeripheral(PeripheralType::zon_x81), nullptr);
  EXPECT_EQ(host.machine->GetPeripheral(PeripheralType::zx_printer), nullptr);

  // The character generator alone: its RAM, its switch, and the mode.
  ASSERT_EQ(Load(host, "[CHR$_GENERATOR] TYPE Quicksilva ENABLED 1 *0200 AA *0200 55 [COLOUR] CHROMA_MODE 1FF"),
            Status::ok);
  auto* chroma = dynamic_cast<Chroma81*>(host.machine->GetPeripheral(PeripheralType::chroma_81));
  ASSERT_NE(chroma, nullptr);
  EXPECT_TRUE(chroma->GetFeatureState(PeripheralFeature::character_generator));
  EXPECT_FALSE(chroma->GetFeatureState(PeripheralFeature::colour_board));
  EXPECT_EQ(chroma->GetModeRegister(), 0xFF);  // clamped
  EXPECT_EQ(host.machine->ReadByte(0x8400), 0xAA);
  EXPECT_EQ(host.machine->ReadByte(0x87FF), 0x55);
}

// Each Chroma block of the wrong size fails the read on its own: a good
// character set behind a short colour RAM does not hide it, and the good
// block and the switches are still applied.
TEST(SnapshotZ81, EachWrongSizedChromaBlockFailsTheRead) {
  struct Case {
    std::string_view colour;
    std::string_view characters;
    Status status;
  } cases[] = {
      {"*4000 11", "*0400 22", Status::ok},
      {"*3FFF 11", "*0400 22", Status::bad_size},
      {"*4000 11", "*03FF 22", Status::bad_size},
      {"*3FFF 11", "*03FF 22", Status::bad_size},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.colour) + " / " + std::string(c.characters));
    TestHost host;
    const std::string text = "[COLOUR] TYPE Chroma COLOUR_ENABLED 1 " + std::string(c.colour) +
                             " [CHR$_GENERATOR] TYPE Quicksilva " + std::string(c.characters) + " [EOF]";
    EXPECT_EQ(Load(host, text), c.status);
    auto* chroma = dynamic_cast<Chroma81*>(host.machine->GetPeripheral(PeripheralType::chroma_81));
    ASSERT_NE(chroma, nullptr);
    EXPECT_TRUE(chroma->GetFeatureState(PeripheralFeature::colour_board));
    const bool colourSet = c.colour == "*4000 11";
    const bool charactersSet = c.characters == "*0400 22";
    EXPECT_EQ(chroma->GetColourRAM()[0], colourSet ? 0x11 : 0xFF);
    EXPECT_EQ(chroma->GetColourRAM()[0x400], charactersSet ? 0x22 : colourSet ? 0x11 : 0xFF);
  }
}

// Without a machine to apply it to, a read fails instead of using one; a
// machine of another family that the host keeps is left untouched.
TEST(SnapshotZ81, NeedsAZX81MachineBeforeApplyingAnything) {
  const std::string text = "[MEMORY] RAM_PACK None MEMRANGE 4000 4000 *0010 AA [CPU] PC 1234";
  auto source = std::make_shared<DataSource>();
  source->SetMemoryData(Text(text), "test.z81");

  RefusingHost none;
  SnapshotZ81 withoutMachine(none, source);
  EXPECT_EQ(withoutMachine.Read(), Status::error_creating_machine);

  TestHost keeper;
  keeper.MakeMachine(Model::spectrum_48k);
  RefusingHost other;
  other.machine = keeper.machine.get();
  const std::string memory = other.machine->GetMemorySHA1(0x4000, 0x100);
  const std::uint16_t pc = other.machine->GetZ80().pc;
  SnapshotZ81 wrongFamily(other, source);
  EXPECT_EQ(wrongFamily.Read(), Status::unexpected);
  EXPECT_EQ(other.machine->GetMemorySHA1(0x4000, 0x100), memory);
  EXPECT_EQ(other.machine->GetZ80().pc, pc);
}

// Every prefix and 1,000 seeded bit flips of a written file load or fail
// with a status; the sanitizers catch any read out of bounds.
TEST(SnapshotZ81, EveryPrefixAndBitFlipLoadsOrFailsCleanly) {
  TestHost saver;
  ZX81& machine = MakeZX81(saver, Model::zx81, 1024);
  Scramble(machine, 7);
  ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::chroma_81, true));
  ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::qsboard, true));
  const std::string written = WriteZ81(saver);
  const Bytes bytes = Text(written);

  TestHost host;
  for (std::size_t length = 0; length <= bytes.size(); ++length) {
    const Status status = host.Load(FileFormat::z81, std::span(bytes).first(length));
    (void)status;  // any status; returning at all is the test
  }
  std::mt19937 random(2024);
  for (int flip = 0; flip < 1000; ++flip) {
    Bytes damaged = bytes;
    const std::size_t bit = random() % (damaged.size() * 8);
    damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    host.Load(FileFormat::z81, damaged);
  }
  EXPECT_EQ(host.Load(FileFormat::z81, bytes), Status::ok);
  EXPECT_EQ(WriteZ81(host), written);
}
