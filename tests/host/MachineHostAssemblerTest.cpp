// The host's assembler bridge: a source's output put into a machine of its
// target with the registers it asked for, a failed run that leaves the
// machine alone, failures inside that never escape as exceptions, outputs
// that never replace the run's inputs, and the program at error, which only
// an application of mode 0 starts and never through a shell.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include "HostTestSupport.h"
#include "assembler/AssemblerOptions.h"
#include "assembler/Z80Assembler.h"
#include "foundation/DataSource.h"
#include "foundation/GlimmyLog.h"
#include "foundation/GlimmyLogEmitter.h"
#include "foundation/SettingsStore.h"
#include "machine/Machine.h"
#include "models/TestMaterial.h"
#include "tape/CassetteTapeTZX.h"
#include "tests/foundation/SettingsGuard.h"
#include "z80/Z80.h"

namespace {

using tapetest::Bytes;

class MachineHostAssemblerTest : public ::testing::Test {
 protected:
  MachineHostAssemblerTest() {
    hosttest::UseSpectrumROMs();
    SettingsStore::Instance().AsmShowSuccessfulMessage = false;
  }
  ~MachineHostAssemblerTest() override { SettingsStore::Instance().AppMode = savedAppMode_; }

  std::filesystem::path Write(const std::string& name, const std::string& text) {
    const std::filesystem::path path = dir / name;
    testsupport::WriteAll(path, Bytes(text.begin(), text.end()));
    return path;
  }
  std::shared_ptr<DataSource> Source(const std::filesystem::path& path) {
    auto source = std::make_shared<DataSource>();
    source->SetPath(path);
    return source;
  }

  testsupport::SettingsGuard settings;
  hosttest::LogSink log;
  testsupport::TempDir dir;
  MachineHost host{nullptr};

 private:
  std::int32_t savedAppMode_ = SettingsStore::Instance().AppMode;
};

TEST_F(MachineHostAssemblerTest, PutsTheCodeIntoAMachineOfTheTargetWithItsRegisters) {
  // A 128K without its ROMs takes no code.
  if (const std::string missing = modeltest::MissingSpectrumROMs(modeltest::k128ROMFiles); !missing.empty())
    GTEST_SKIP() << missing;
  host.CreateMachine(Model::spectrum_48k);
  const std::filesystem::path path = Write("prog.asm",
                                           "        TARGET 128k\n"
                                           "        ORG 0x8000\n"
                                           "start:  ld a,0x5A\n"
                                           "        BANK 3\n"
                                           "        ORG 0xC100\n"
                                           "        db 1,2,3\n"
                                           "        SETREGISTER hl, 0x1234, a, 0x77, f, 0x01, ix, 40000\n"
                                           "        END start\n");
  ASSERT_EQ(host.LoadFile(path, false), Status::ok);
  Machine* machine = host.GetMachine();
  ASSERT_NE(machine, nullptr);
  EXPECT_EQ(machine->GetModel(), Model::spectrum_128k);
  const glimz80::Z80& cpu = machine->GetZ80();
  EXPECT_EQ(cpu.pc, 0x8000);
  EXPECT_EQ(cpu.hl, 0x1234);
  EXPECT_EQ(cpu.af, 0x7701);  // the high and the low byte set one at a time
  EXPECT_EQ(cpu.ix, 40000);
  EXPECT_EQ(machine->ReadByte(0x8000), 0x3E);
  EXPECT_EQ(machine->ReadByte(0x8001), 0x5A);
  // The banked bytes went into RAM page 3 at its offset 0x100.
  const memview page3 = machine->GetRAMPage(3);
  ASSERT_GE(page3.size(), 0x4000u);
  EXPECT_EQ(page3.data()[0x100], 1);
  EXPECT_EQ(page3.data()[0x102], 3);
  EXPECT_EQ(page3.data()[0x0FF], 0);  // the rest of RAM was cleared
}

// The machine made for the output is a bare one: the peripherals the
// settings remember for its model stay off it.
TEST_F(MachineHostAssemblerTest, TheNewMachineCarriesNoRememberedPeripherals) {
  struct RememberedPeripherals {
    std::map<Model, std::uint32_t> saved = SettingsStore::Instance().ModelPeripherals;
    ~RememberedPeripherals() { SettingsStore::Instance().ModelPeripherals = saved; }
  } restore;
  const std::uint32_t kempston = 1u << static_cast<std::uint32_t>(PeripheralType::kempston_joystick);
  SettingsStore::Instance().ModelPeripherals[Model::spectrum_48k] = kempston;
  ASSERT_NE(host.CreateMachineWithDefaultPeripherals(Model::spectrum_48k), nullptr);
  ASSERT_EQ(host.GetMachine()->GetAttachedMask(), kempston);
  const std::filesystem::path path = Write("bare.asm",
                                           "        ORG 0x8000\n"
                                           "start:  jr start\n"
                                           "        END start\n");
  ASSERT_EQ(host.LoadFile(path, false), Status::ok);
  ASSERT_NE(host.GetMachine(), nullptr);
  EXPECT_EQ(host.GetMachine()->GetModel(), Model::spectrum_48k);
  EXPECT_EQ(host.GetMachine()->GetAttachedMask(), 0u);
  EXPECT_EQ(host.GetMachine()->GetZ80().pc, 0x8000);
}

// The Ace's character RAM exists only once the ROM has run: the transfer
// restores the ROM's glyphs there, and glyphs the source assembles win.
TEST_F(MachineHostAssemblerTest, TheAceKeepsAssembledGlyphsAndGetsTheROMFontElsewhere) {
  if (const std::string missing = modeltest::MissingMaterial({}, {"ace.rom"}); !missing.empty())
    GTEST_SKIP() << missing;
  host.CreateMachine(Model::spectrum_48k);
  const std::filesystem::path path = Write("ace.asm",
                                           "        TARGET ace\n"
                                           "start:  jr start\n"
                                           "        ORG 0x2C00 + 8 * 0x41\n"
                                           "        db 0xFF, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0xFF\n"
                                           "        END start\n");
  ASSERT_EQ(host.LoadFile(path, false), Status::ok);
  Machine* machine = host.GetMachine();
  ASSERT_NE(machine, nullptr);
  EXPECT_EQ(machine->GetModel(), Model::ace);
  EXPECT_EQ(machine->GetZ80().pc, 0x3CF0);
  const std::vector<std::uint8_t>& ram = machine->GetRAM();
  const std::size_t glyphs = 1024;  // the character RAM in the RAM block
  EXPECT_EQ(ram[glyphs + 0x41 * 8], 0xFF);
  EXPECT_EQ(ram[glyphs + 0x41 * 8 + 1], 0x81);
  // "B" is the ROM's: not blank.
  int ink = 0;
  for (int row = 0; row < 8; ++row) ink += ram[glyphs + 0x42 * 8 + row];
  EXPECT_GT(ink, 0);

  // The assembler's detailed log times the ROM run that collects the font.
  const auto timed = [&] { return !log.With("[TIMR] Collecting the ACE's character set bitmap took ").empty(); };
  EXPECT_FALSE(timed()) << "timed at AssemblerLogLevel 0";
  SettingsStore::Instance().AssemblerLogLevel = 2;
  host.EditSettings().AssemblerLogLevel = 2;
  ASSERT_EQ(host.LoadFile(path, false), Status::ok);
  EXPECT_TRUE(timed());
}

// SPARSE and EXTENT keep the running machine of the target's model: SPARSE
// writes only the assembled bytes, EXTENT the whole range with its gaps;
// neither sets registers.
TEST_F(MachineHostAssemblerTest, CopyModesKeepTheMachineAndWriteWhatTheySay) {
  for (const char* mode : {"SPARSE", "EXTENT"}) {
    SCOPED_TRACE(mode);
    host.CreateMachine(Model::spectrum_48k);
    Machine* machine = host.GetMachine();
    for (std::uint16_t a = 0x8000; a < 0x8004; ++a) machine->WriteByte(a, 0xAA);
    machine->GetZ80().hl = 0x1111;
    const std::filesystem::path path = Write("prog.asm", std::string("        MEMCOPYMODE ") + mode +
                                                             "\n"
                                                             "        ORG 0x8000\n"
                                                             "        db 1\n"
                                                             "        ORG 0x8002\n"
                                                             "        db 2\n"
                                                             "        SETREGISTER hl, 0x2222\n");
    ASSERT_EQ(host.LoadFile(path, false), Status::ok);
    EXPECT_EQ(host.GetMachine(), machine);
    EXPECT_EQ(machine->ReadByte(0x8000), 1);
    EXPECT_EQ(machine->ReadByte(0x8001), std::string(mode) == "SPARSE" ? 0xAA : 0x00);
    EXPECT_EQ(machine->ReadByte(0x8002), 2);
    EXPECT_EQ(machine->ReadByte(0x8003), 0xAA);
    EXPECT_EQ(machine->GetZ80().hl, 0x1111);
  }
}

// What EXECUTE does with the new tape, and a read-only host that writes
// nothing the source asks for.
TEST_F(MachineHostAssemblerTest, ExecuteLoadsTheNewTapeOrSaysThereIsNone) {
  struct Case {
    const char* lines;
    bool tapeLoaded;
    const char* message;  // the user message queued, if any
  };
  const Case cases[] = {
      {"        SAVETAP \"t.tap\"\n", true, ""},  // AUTO, no start address: still made
      {"        SAVETAP \"t.tap\"\n        EXECUTE TAPE\n", true, ""},
      {"        SAVETAP \"t.tap\"\n        EXECUTE IMMEDIATE\n", false, ""},
      {"        EXECUTE TAPE\n", false, "Assembler EXECUTE TAPE has been used, but no tape is available"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    host.CreateMachine(Model::spectrum_48k);
    std::filesystem::remove(dir / "t.tap");
    log.lines.clear();
    const std::filesystem::path path = Write("prog.asm", std::string("        ORG 0x8000\n        nop\n") + c.lines);
    ASSERT_EQ(host.LoadFile(path, false), Status::ok);
    EXPECT_EQ(host.GetDeck().IsLoaded(), c.tapeLoaded);
    UserMessage message;
    const bool queued = host.PopMessageForUser(message);
    EXPECT_EQ(queued ? message.text : std::string(), c.message);
    while (host.PopMessageForUser(message)) {
    }
    host.GetDeck().Eject();
    // No END and no SAVETAP start: the tape is made all the same, with a warning.
    bool warned = false;
    for (const auto& line : log.lines)
      warned = warned || line.text.find("No program start address has been specified for the tape image") !=
                             std::string::npos;
    EXPECT_EQ(warned, std::string(c.lines).find("SAVETAP") != std::string::npos);
  }

  // Read-only: the code still reaches the machine, but no file is written.
  host.readOnly = true;
  const std::filesystem::path path = Write("ro.asm",
                                           "        ORG 0x8000\n"
                                           "start:  BREAK\n"
                                           "        nop\n"
                                           "        SAVESNAP \"ro.z80\"\n"
                                           "        SAVETAP \"ro.tap\"\n"
                                           "        END start\n");
  ASSERT_EQ(host.LoadFile(path, false), Status::ok);
  EXPECT_EQ(host.GetMachine()->GetZ80().pc, 0x8000);
  EXPECT_EQ(host.GetMachine()->GetBreakpoints().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir / "ro.z80"));
  EXPECT_FALSE(std::filesystem::exists(dir / "ro.tap"));
}

TEST_F(MachineHostAssemblerTest, AFailedAssemblyLeavesTheMachineAsItWas) {
  host.CreateMachine(Model::spectrum_48k);
  Machine* machine = host.GetMachine();
  machine->WriteByte(0x8000, 0xAA);
  const std::filesystem::path path = Write("bad.asm",
                                           "        ORG 0x8000\n"
                                           "        nop\n"
                                           "        ld a,\n");
  EXPECT_NE(host.LoadFile(path, false), Status::ok);
  EXPECT_EQ(host.GetMachine(), machine);
  EXPECT_EQ(machine->ReadByte(0x8000), 0xAA);
  // The report names the place.
  bool reported = false;
  for (const auto& line : log.lines) reported = reported || line.text.find("bad.asm(3)") != std::string::npos;
  EXPECT_TRUE(reported);
}

// A log emitter that fails on the host's own lines, as a full disk would.
class FailingEmitter final : public GlimmyLogEmitter {
 public:
  FailingEmitter() : GlimmyLogEmitter(kKindFile) {}
  void Emit(int, const std::string&, const std::string& text) override {
    if (text.rfind("[HOST] ", 0) == 0) throw std::runtime_error("disk full");
  }
};

TEST_F(MachineHostAssemblerTest, NoExceptionLeavesAssemble) {
  GlimmyLog::Instance().AddEmitter(new FailingEmitter);
  host.CreateMachine(Model::spectrum_48k);
  // No END: the transfer logs its warning through the failing emitter.
  glimz80::AssemblerOptions request;
  request.source = Source(Write("prog.asm", "        ORG 0x8000\n        nop\n"));
  Status status = Status::ok;
  EXPECT_NO_THROW(status = host.Assemble(request));
  EXPECT_EQ(status, Status::unexpected);
}

TEST_F(MachineHostAssemblerTest, NoOutputReplacesAnInputOfTheRun) {
  host.CreateMachine(Model::spectrum_48k);
  // Inputs whose names a snapshot or a tape could take.
  const std::string data = "data";
  const std::filesystem::path binary = Write("data.sna", data);
  const std::filesystem::path included = Write("part.tap", "        nop\n");
  const std::filesystem::path path = Write("prog.asm",
                                           "        ORG 0x8000\n"
                                           "start:  INCBIN \"data.sna\"\n"
                                           "        INCLUDE \"part.tap\"\n"
                                           "        SAVESNAP \"data.sna\"\n"
                                           "        SAVESNAP \"good.z80\"\n"
                                           "        SAVETAP \"part.tap\"\n"
                                           "        END start\n");
  const Bytes before = testsupport::ReadAll(included);
  EXPECT_EQ(host.LoadFile(path, false), Status::post_assembler_error);
  EXPECT_EQ(testsupport::ReadAll(included), before);
  EXPECT_EQ(testsupport::ReadAll(binary), Bytes(data.begin(), data.end()));
  // The snapshot that replaces nothing is still written.
  EXPECT_TRUE(std::filesystem::exists(dir / "good.z80"));
}

TEST_F(MachineHostAssemblerTest, BreakDirectivesBecomeBreakpointsAndComeBackWithTheSnapshot) {
  host.EditSettings().UseAuxSnapshotFiles = true;
  host.CreateMachine(Model::spectrum_48k);
  const std::filesystem::path path = Write("prog.asm",
                                           "        ORG 0x8000\n"
                                           "start:  BREAK\n"
                                           "        nop\n"
                                           "        BREAK READ, VALUE 7, LENGTH 4, ADDRESS 0x9000\n"
                                           "        BREAK BRANCH, ONESHOT\n"
                                           "        jr nz,start\n"
                                           "        SAVESNAP \"prog.z80\"\n"
                                           "        SAVESNAP \"prog.z80\"\n"
                                           "        END start\n");
  ASSERT_EQ(host.LoadFile(path, false), Status::ok);
  const auto check = [](const Machine& machine) {
    const std::vector<MachineBreakpoint>& list = machine.GetBreakpoints();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].type, ToBits(MachineBreakpointType::op_read));
    EXPECT_EQ(list[0].address.address, 0x8000);
    EXPECT_EQ(list[0].locus_line, 2u);
    EXPECT_EQ(list[1].type, ToBits(MachineBreakpointType::mem_read));
    EXPECT_EQ(list[1].condition, "@rw==7&&@addr>=36864&&@addr<=36867");
    EXPECT_EQ(list[1].address_mask, 0);
    EXPECT_EQ(list[2].address.address, 0x8001);
    EXPECT_FALSE(list[2].condition.empty());
    EXPECT_TRUE(list[2].one_shot);
  };
  check(*host.GetMachine());
  const std::filesystem::path side = dir / "prog.z80.aux.xml";
  ASSERT_TRUE(std::filesystem::exists(side));

  // Loading the snapshot later brings the breakpoints back.
  host.GetMachine()->DeleteAllBreakpoints();
  ASSERT_EQ(host.LoadFile(dir / "prog.z80", false), Status::ok);
  check(*host.GetMachine());

  // A run without BREAK removes the side file of the snapshot it wrote, but
  // leaves alone one that a path of the source names and the run did not write.
  const std::filesystem::path input = Write("data.sna", "data");
  const std::filesystem::path foreign = Write("data.sna.aux.xml", "<SnapshotAuxiliary/>");
  const std::filesystem::path plain = Write("plain.asm",
                                            "        ORG 0x8000\n"
                                            "start:  INCBIN \"data.sna\"\n"
                                            "        SAVESNAP \"prog.z80\"\n"
                                            "        SAVESNAP \"data.sna\"\n"
                                            "        END start\n");
  host.LoadFile(plain, false);
  EXPECT_FALSE(std::filesystem::exists(side));
  EXPECT_TRUE(std::filesystem::exists(foreign));
}

// TAPEINFO's categories are the tape image's archive-information names.
TEST(MachineHostAssemblerTables, TapeInfoCategoriesAreTheTapeArchiveNames) {
  EXPECT_EQ(glimz80::Z80Assembler::GetTapeInfoCategoryNames(), CassetteTapeTZX::GetArchiveInfoNames());
}

TEST_F(MachineHostAssemblerTest, ErrorProgramArgumentsFollowTheTemplate) {
  EXPECT_EQ(MachineHost::MakeErrorProgramArguments("-l$(LINE)  \t$(PATH) $(COL)$(COL)", "src/a.asm", 12, 4),
            (std::vector<std::string>{"-l12", "src/a.asm", "4$(COL)"}));
  EXPECT_TRUE(MachineHost::MakeErrorProgramArguments("   ", "a", 1, 1).empty());
}

// The program is started with an argument vector (a name with blanks and
// quotes arrives whole) and only in application mode 0; glimcli runs in
// mode 1 and so never starts it.
TEST_F(MachineHostAssemblerTest, TheProgramAtErrorStartsOnlyInApplicationModeZero) {
  if (!testsupport::HaveTool("touch")) GTEST_SKIP() << "touch is not installed";
  SettingsStore& store = SettingsStore::Instance();
  store.AsmOnErrorRunProgram = true;
  store.AsmOnErrorProgramPath = L"touch";
  store.AsmOnErrorProgramArgs = "$(PATH).line$(LINE)";
  host.CreateMachine(Model::spectrum_48k);
  const std::filesystem::path path = Write("it's a \"bad\" one.asm", "\n        frob\n");
  const std::filesystem::path marker = path.string() + ".line2";

  store.AppMode = 1;
  EXPECT_NE(host.LoadFile(path, false), Status::ok);
  EXPECT_FALSE(host.OpenEditorAtError());

  store.AppMode = 0;
  host.readOnly = true;
  EXPECT_FALSE(host.OpenEditorAtError());
  host.readOnly = false;
  EXPECT_TRUE(host.OpenEditorAtError());
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_FALSE(std::filesystem::exists(dir / "it's"));
}

}  // namespace
