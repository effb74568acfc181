// Snapshot load and save through the host: the current reader, the reset
// after a failed read, the side file, the level trap of a loaded SLT file and
// the save road with its failures.
#include <gtest/gtest.h>

#include "HostTestSupport.h"
#include "foundation/DataSource.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextFormat.h"
#include "machine/Machine.h"
#include "snapshot/SnapshotAuxiliaryFile.h"
#include "snapshot/SnapshotReader.h"
#include "foundation/SettingsGuard.h"
#include "tests/snapshot/SLTFixture.h"
#include "tests/snapshot/ZXSFixture.h"
#include "z80/Z80.h"

namespace {

using hosttest::N;
using hosttest::ObserverLog;
using tapetest::Bytes;

// The members do their work by order of declaration. C++ builds them from top to bottom and
// destroys them in reverse, so the settings guard exists before the host and outlives it, and the
// observer, which refers to the host, goes before the host does.
class MachineHostSnapshotTest : public ::testing::Test {
 protected:
  // The body runs after the members are built, so the guard is already in place when the shared
  // settings store is changed here. Clearing the recent list lets the tests check its front entry
  // or its emptiness.
  MachineHostSnapshotTest() {
    hosttest::UseSpectrumROMs();
    SettingsStore::Instance().RecentSnapshots.Clear();
  }

  // Returns the full path, so a call can stand directly as the argument of LoadFile.
  std::filesystem::path Write(const std::string& name, const Bytes& bytes) {
    testsupport::WriteAll(dir / name, bytes);
    return dir / name;
  }

  testsupport::SettingsGuard settings;
  tapetest::LogSink log;
  testsupport::TempDir dir;
  MachineHost host{nullptr};
  ObserverLog observer{host};
};

}  // namespace

// Values survive the trip only through the file: a different machine is put in between, so nothing
// left in the host can make the checks pass.
TEST_F(MachineHostSnapshotTest, SaveAndLoadGiveTheSameMachine) {
  ASSERT_NE(host.CreateMachine(Model::spectrum_128k), nullptr);
  Machine& before = *host.GetMachine();
  before.GetZ80().pc = 0x1234;
  before.GetZ80().hl = 0xBEEF;
  before.WriteByte(0x9000, 0x42);
  // The range starts at 0x4000 and is 0xC000 bytes long, so it ends at 0xFFFF and covers the byte
  // written at 0x9000. The hash is kept as a string because the machine itself is replaced below.
  const std::string memory = before.GetMemorySHA1(0x4000, 0xC000);
  const std::filesystem::path path = dir / "state.z80";
  ASSERT_EQ(host.Save(path, true), Status::ok);
  EXPECT_EQ(SettingsStore::Instance().RecentSnapshots.Entries().front(), path);

  // A 48K machine here means the 128K model checked after the load must come from the snapshot.
  // The notes are cleared so that events from creating machines are not counted.
  ASSERT_NE(host.CreateMachine(Model::spectrum_48k), nullptr);
  observer.notes.clear();
  ASSERT_EQ(host.LoadFile(path, false), Status::ok);
  Machine& after = *host.GetMachine();
  EXPECT_EQ(after.GetModel(), Model::spectrum_128k);
  EXPECT_EQ(after.GetZ80().pc, 0x1234);
  EXPECT_EQ(after.GetZ80().hl, 0xBEEF);
  EXPECT_EQ(after.GetMemorySHA1(0x4000, 0xC000), memory);
  EXPECT_EQ(host.GetCurrentReader().GetFormat(), FileFormat::z80);
  // Comparing the whole list checks that the load sends the event once, with value 0, and not once
  // for a reset and again for the state.
  EXPECT_EQ(observer.ValuesOf(ObserverEvent::ResetOrStateLoaded), std::vector<std::int32_t>{0});

  // Creating a machine drops the reader: the placeholder answers again.
  host.CreateMachine(Model::spectrum_48k);
  EXPECT_EQ(host.GetCurrentReader().GetFormat(), FileFormat::none);
  EXPECT_EQ(host.GetCurrentReader().GetName(), "<no snapshot loaded>");
}

// A ZX81 saves as .z81 (its only snapshot type) and that file loads back
// from its extension, replacing a Spectrum.
TEST_F(MachineHostSnapshotTest, ZX81SavesAndLoadsZ81Files) {
  ASSERT_NE(host.CreateMachine(Model::zx81), nullptr);
  Machine& before = *host.GetMachine();
  before.GetZ80().pc = 0x0207;
  before.WriteByte(0x7000, 0x5A);
  // 0x4000 bytes from 0x4000 reach 0x7FFF, so the byte written at 0x7000 is part of the hash.
  const std::string memory = before.GetMemorySHA1(0x4000, 0x4000);
  EXPECT_EQ(host.Save(dir / "x.z80", false), Status::unsupported_by_snapshot);
  const std::filesystem::path path = dir / "state.z81";
  ASSERT_EQ(host.Save(path, false), Status::ok);

  ASSERT_NE(host.CreateMachine(Model::spectrum_48k), nullptr);
  ASSERT_EQ(host.LoadFile(path, false), Status::ok);
  Machine& after = *host.GetMachine();
  EXPECT_EQ(after.GetModel(), Model::zx81);
  EXPECT_EQ(after.GetZ80().pc, 0x0207);
  EXPECT_EQ(after.GetMemorySHA1(0x4000, 0x4000), memory);
  EXPECT_EQ(host.GetCurrentReader().GetFormat(), FileFormat::z81);
}

// The order matters: the first save must come before any machine is created, since that is the
// failure it checks.
TEST_F(MachineHostSnapshotTest, SaveFailures) {
  const std::filesystem::path path = dir / "x.z80";
  EXPECT_EQ(host.Save(path, true), Status::no_machine);
  EXPECT_EQ(hosttest::HostLines(log, 2),
            std::vector<std::string>{"[HOST] Unable to save: \"" + path.string() + "\" (No machine available)"});
  ASSERT_NE(host.CreateMachine(Model::spectrum_48k), nullptr);
  EXPECT_EQ(host.Save(dir / "x.tap", true), Status::unsupported_by_snapshot);
  EXPECT_EQ(host.Save(dir / "x.slt", true), Status::unsupported_by_snapshot);  // SLT has no writer
  EXPECT_EQ(host.Save(dir / "missing" / "x.z80", true), Status::error_saving_file);
  // The saves above pass true, as the save that enters the recent list does, yet a failed save
  // leaves no entry.
  EXPECT_TRUE(SettingsStore::Instance().RecentSnapshots.Empty());
}

// A snapshot whose file cannot be made says why, as the recorders do: the
// folder or the name that stands in the way, not only the status.
TEST_F(MachineHostSnapshotTest, ASaveThatCannotMakeItsFileSaysWhy) {
  ASSERT_NE(host.CreateMachine(Model::spectrum_48k), nullptr);
  // Repeating "./" makes the path longer while it still names the same folder, and keeps each part
  // short, so the limit on a single name is not met first.
  std::string longPath = dir.Path().string() + "/";
  while (longPath.size() < 4090) longPath += "./";
  // The loop adds two bytes at a time and can stop at 4091. Cutting back to 4090 and adding the
  // six bytes of "xy.z80" gives exactly 4096, one over the limit.
  longPath.resize(4090);
  longPath += "xy.z80";  // 4096 bytes
  // The first name is 252 letters plus the four of ".z80", 256 bytes in all, one over the limit of
  // 255.
  const struct {
    std::filesystem::path path;
    std::string why;
  } cases[] = {
      {dir / (std::string(252, 'n') + ".z80"), "the name is longer than 255 bytes"},
      {dir / "missing" / "x.z80", "the folder \"" + (dir / "missing").string() + "\" does not exist"},
      {longPath, "the path is longer than 4095 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Each case expects exactly one host line, so the lines of the case before must go.
    log.lines.clear();
    EXPECT_EQ(host.Save(c.path, true), Status::error_saving_file);
    EXPECT_EQ(hosttest::HostLines(log, 2),
              std::vector<std::string>{"[HOST] Unable to save: \"" + c.path.string() + "\" (" + c.why + ")"});
  }
  EXPECT_TRUE(SettingsStore::Instance().RecentSnapshots.Empty());
}

TEST_F(MachineHostSnapshotTest, AFailedReadResetsTheMachine) {
  ASSERT_NE(host.CreateMachine(Model::spectrum_48k), nullptr);
  // A version 3 48K file whose only block is cut short: the registers were
  // already set when the block failed.
  Bytes file(86, 0);
  // The extra header length of 54 makes this version 3: 30 bytes of base header, 2 of length and
  // 54 more are the 86 zero bytes above. The program counter follows at 32, low byte first, giving
  // 0x1234.
  file[30] = 54;
  file[32] = 0x34;
  file[33] = 0x12;
  // The block length 0xFFFF announces an uncompressed page of 16384 bytes, here page 8, but only
  // three bytes follow.
  for (const std::uint8_t byte : {0xFF, 0xFF, 8, 1, 2, 3}) file.push_back(byte);
  EXPECT_EQ(host.LoadFile(Write("bad.z80", file), false), Status::malformed);
  // The header had asked for 0x1234, so 0 shows that the half-loaded registers were reset. The
  // reader stays current even so, and no state-loaded event is sent.
  EXPECT_EQ(host.GetMachine()->GetZ80().pc, 0);
  EXPECT_EQ(host.GetCurrentReader().GetFormat(), FileFormat::z80);
  EXPECT_TRUE(observer.ValuesOf(ObserverEvent::ResetOrStateLoaded).empty());
}

TEST_F(MachineHostSnapshotTest, TheSideFileBringsItsBreakpoints) {
  ASSERT_NE(host.CreateMachine(Model::spectrum_48k), nullptr);
  const std::filesystem::path path = dir / "game.z80";
  ASSERT_EQ(host.Save(path, false), Status::ok);
  Machine::Breakpoint breakpoint;
  breakpoint.address.address = 0x8123;
  host.GetMachine()->AddBreakpoint(breakpoint);
  // The side file's name is the whole snapshot name, extension included, with ".aux.xml" added.
  // The breakpoint was set after the snapshot was saved.
  ASSERT_EQ(SnapshotAuxiliaryFile::Write(dir / "game.z80.aux.xml", *host.GetMachine()), Status::ok);

  // The new machine has no breakpoints, so any found later come from the side file. The same
  // snapshot is loaded with the setting off and then on, which makes the setting the only
  // difference.
  host.CreateMachine(Model::spectrum_48k);
  host.EditSettings().UseAuxSnapshotFiles = false;
  ASSERT_EQ(host.LoadFile(path, false), Status::ok);
  EXPECT_TRUE(host.GetMachine()->GetBreakpointIds().empty());
  host.EditSettings().UseAuxSnapshotFiles = true;
  ASSERT_EQ(host.LoadFile(path, false), Status::ok);
  ASSERT_EQ(host.GetMachine()->GetBreakpointIds().size(), 1u);
  EXPECT_EQ(host.GetMachine()->GetBreakpoints().back().address.address, 0x8123);
}

// The loaded program asks for its level while the host runs it.
TEST_F(MachineHostSnapshotTest, SLTLevelsLoadThroughTheTrap) {
  host.CreateMachine(Model::spectrum_48k);
  // The level's data is packed: 0xED 0xED, a count of 0x10 and the value 0x99 unpack to sixteen
  // bytes of 0x99, the contents expected at 0xA000 after one frame.
  const Bytes file = snaptest::BuildSLT(snaptest::SLTProgram(3, 0xA000), {{1, 3, {0xED, 0xED, 0x10, 0x99}}});
  ASSERT_EQ(host.LoadFile(Write("levels.slt", file), false), Status::ok);
  EXPECT_EQ(host.GetCurrentReader().GetFormat(), FileFormat::slt);
  host.Pause(false);
  ASSERT_TRUE(host.RunFrameNow());
  EXPECT_EQ(host.GetMachine()->GetMemorySHA1(0xA000, 16), utils::SHA1ToHex(Bytes(16, 0x99)));
  UserMessage message;
  EXPECT_FALSE(host.PopMessageForUser(message));

  // The same opcode while a Z80 snapshot is current does nothing.
  const Bytes z80 = snaptest::SLTProgram(3, 0xB000);
  ASSERT_EQ(host.LoadFile(Write("plain.z80", z80), false), Status::ok);
  host.Pause(false);
  // Taken after the load and before the frame, so the comparison shows only what running the
  // opcode changed.
  const std::string before = host.GetMachine()->GetMemorySHA1(0xB000, 16);
  ASSERT_TRUE(host.RunFrameNow());
  EXPECT_EQ(host.GetMachine()->GetMemorySHA1(0xB000, 16), before);
  EXPECT_FALSE(host.PopMessageForUser(message));
}

// The host's SZX save names a linked tape relative to the snapshot's folder,
// so the pair loads back from wherever it is; a ZXS file loads by its
// extension.
TEST_F(MachineHostSnapshotTest, SZXSavesNameMediaRelativeAndZXSFilesLoad) {
  // With embedding off the snapshot holds the tape's name instead of its bytes, which is what the
  // checks on the file text rely on.
  host.EditSettings().EmbedSZXTapeImages = false;
  ASSERT_NE(host.CreateMachine(Model::spectrum_48k), nullptr);
  std::filesystem::create_directories(dir / "snaps" / "media");
  // Two blocks, each led by its length, low byte first. The header has 19 bytes and describes two
  // bytes of code for 0x8000; the data block has 4. Each block's last byte is the XOR of the bytes
  // before it: 0xFF ^ 1 ^ 2 is 0xFC.
  const Bytes tap = {0x13, 0, 0,    3,   'g', 'a', 'm', 'e', ' ', ' ', ' ', ' ', ' ', ' ',
                     2,    0, 0,    0x80, 0,  0x80, 0x0F, 4,  0,   0xFF, 1,   2,   0xFC};
  testsupport::WriteAll(dir / "snaps" / "media" / "game.tap", tap);
  auto source = std::make_shared<DataSource>((dir / "snaps" / "media" / "game.tap").string());
  ASSERT_EQ(host.GetDeck().Load(source, false), Status::ok);
  const std::filesystem::path path = dir / "snaps" / "state.szx";
  ASSERT_EQ(host.Save(path, false), Status::ok);
  const Bytes image = testsupport::ReadAll(path);
  const std::string text(image.begin(), image.end());
  EXPECT_NE(text.find("TAPE"), std::string::npos);
  EXPECT_NE(text.find("media/game.tap"), std::string::npos);
  EXPECT_EQ(text.find(dir.Path().string()), std::string::npos);  // no absolute name

  // With the deck emptied and a 128K machine in place, both the tape and the 48K model must be
  // brought back by the snapshot.
  host.GetDeck().Eject();
  ASSERT_NE(host.CreateMachine(Model::spectrum_128k), nullptr);
  ASSERT_EQ(host.LoadFile(path, false), Status::ok);
  EXPECT_EQ(host.GetMachine()->GetModel(), Model::spectrum_48k);
  ASSERT_TRUE(host.GetDeck().IsLoaded());
  EXPECT_EQ(host.GetDeck().GetImage().GetSource()->path, dir / "snaps" / "media" / "game.tap");

  const Bytes zxs = snaptest::ZXSBuilder().Format(0x30, true).Chunk("r048", Bytes(9, 5)).Build();
  testsupport::WriteAll(dir / "state.zxs", zxs);
  ASSERT_EQ(host.LoadFile(dir / "state.zxs", false), Status::ok);
  // The SZX load above left a 48K machine, so the 128K model can only come from the ZXS file.
  EXPECT_EQ(host.GetMachine()->GetModel(), Model::spectrum_128k);
  EXPECT_EQ(host.GetCurrentReader().GetFormat(), FileFormat::zxs);
}
