#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/KeyValueXML.h"
#include "foundation/ProductInfo.h"
#include "foundation/SettingsStore.h"
#include "models/spectrum/Speccy.h"
#include "peripherals/AYBoards.h"
#include "peripherals/ControllerProfile.h"
#include "peripherals/ProfileManager.h"
#include "snapshot/SnapshotWriterSZX.h"
#include "foundation/SettingsGuard.h"
#include "support/TestData.h"
#include "tests/snapshot/SZXFixture.h"
#include "tests/snapshot/SnapshotTestHost.h"
#include "tests/snapshot/Z80Reference.h"
#include "z80/Z80.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using snaptest::TestHost;

struct Block {
  std::string id;
  Bytes payload;
};

// The blocks of an SZX image after its 8-byte header.
std::vector<Block> Blocks(const Bytes& image) {
  std::vector<Block> blocks;
  for (std::size_t at = 8; at + 8 <= image.size();) {
    std::string id;
    for (std::size_t i = 0; i < 4; ++i)
      if (image[at + i] != 0) id += static_cast<char>(image[at + i]);
    const std::size_t size =
        image[at + 4] | (image[at + 5] << 8) | (image[at + 6] << 16) | (std::size_t{image[at + 7]} << 24);
    blocks.push_back({id, Bytes(image.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                image.begin() + static_cast<std::ptrdiff_t>(std::min(at + 8 + size, image.size())))});
    at += 8 + size;
  }
  return blocks;
}

Bytes WriteSZX(TestHost& host) {
  SnapshotWriterSZX writer(host);
  EXPECT_EQ(writer.Write(), Status::ok);
  return writer.GetOutput();
}

Speccy& SpeccyOf(TestHost& host) { return dynamic_cast<Speccy&>(*host.machine); }

// Registers, RAM and ports that differ from a fresh machine's, with the
// state only SZX keeps; the odd RAM pages are noise, which does not compress.
void Scramble(Machine& machine, std::uint32_t seed) {
  snaptest::Scramble(machine, seed);
  glimz80::Z80& cpu = machine.GetZ80();
  cpu.wz = static_cast<std::uint16_t>(0x1357 + seed);
  cpu.halted = 1;
  cpu.affectedflags = 1;
  auto& speccy = dynamic_cast<Speccy&>(machine);
  speccy.SetLastPortFE(static_cast<std::uint8_t>(0x10 | (seed & 7)));
  speccy.WritePort7FFD(0x13);
  for (std::uint8_t page = 0; page < 8; ++page) {
    auto* start = const_cast<std::uint8_t*>(speccy.GetRAMPagePointer(page));
    if (start == nullptr) continue;
    const Bytes fill = snaptest::Noise(16384, seed + page);
    for (std::size_t i = 0; i < 16384; ++i) start[i] = page % 2 ? fill[i] : static_cast<std::uint8_t>(i >> 9);
  }
  if (ZX128AY* ay = speccy.GetBuiltInAY()) {
    ay->GetAY().SelectRegister(9);
    for (std::uint8_t reg = 0; reg < 14; ++reg) ay->GetAY().SetRegister(reg, static_cast<std::uint8_t>(reg + 1));
  }
}

}  // namespace

TEST(SnapshotWriterSZX, BlocksByModel) {
  testsupport::SettingsGuard guard;
  struct Case {
    Model model;
    std::uint8_t machineId;
    std::vector<std::uint8_t> pages;
    bool ay;
  };
  const Case cases[] = {{Model::spectrum_16k, 0, {5}, false},
                        {Model::spectrum_48k, 1, {5, 2, 0}, false},
                        {Model::spectrum_128k, 2, {0, 1, 2, 3, 4, 5, 6, 7}, true},
                        {Model::spectrum_plus2, 3, {0, 1, 2, 3, 4, 5, 6, 7}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.model));
    TestHost host;
    ASSERT_NE(host.MakeMachine(c.model), nullptr);
    const Bytes image = WriteSZX(host);
    ASSERT_GE(image.size(), 8u);
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 8), (Bytes{'Z', 'X', 'S', 'T', 1, 5, c.machineId, 0}));
    std::vector<std::string> ids;
    std::vector<std::uint8_t> pages;
    for (const Block& block : Blocks(image)) {
      ids.push_back(block.id);
      if (block.id == "RAMP") pages.push_back(block.payload[2]);
    }
    std::vector<std::string> expected = {"CRTR", "Z80R", "SPCR", "KEYB", "JOY"};
    expected.insert(expected.end(), c.pages.size(), "RAMP");
    if (c.ay) expected.push_back("AY");
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(pages, c.pages);
  }
}

TEST(SnapshotWriterSZX, CreatorBlockNamesTheProgram) {
  TestHost host;
  host.MakeMachine(Model::spectrum_48k);
  const std::vector<Block> blocks = Blocks(WriteSZX(host));
  ASSERT_FALSE(blocks.empty());
  const Bytes& creator = blocks[0].payload;
  Bytes name(32, 0);
  std::copy(ProductName.begin(), ProductName.end(), name.begin());
  EXPECT_EQ(Bytes(creator.begin(), creator.begin() + 32), name);
  int major = 0;
  int minor = 0;
  utils::GetProgramVersion(major, minor);
  EXPECT_EQ(creator[32] | (creator[33] << 8), major);
  EXPECT_EQ(creator[34] | (creator[35] << 8), minor);
  const std::string xml(creator.begin() + 36, creator.end());
  EXPECT_NE(xml.find("<Producer>Glimmerbox</Producer>"), std::string::npos) << xml;
  EXPECT_EQ(xml.find('\0'), std::string::npos);
}

// With compression on, a page that shrinks is stored as a zlib stream with
// flag 1; a page of noise would grow and is stored raw with flag 0, and the
// save still succeeds. With compression off every page is raw.
TEST(SnapshotWriterSZX, IncompressiblePagesAreStoredRaw) {
  testsupport::SettingsGuard guard;
  TestHost host;
  host.MakeMachine(Model::spectrum_128k);
  Scramble(*host.machine, 5);
  for (const bool compress : {true, false}) {
    SCOPED_TRACE(compress);
    SettingsStore::Instance().CompressSZXSnapshot = compress;
    int pages = 0;
    for (const Block& block : Blocks(WriteSZX(host))) {
      if (block.id != "RAMP") continue;
      const std::uint8_t page = block.payload[2];
      const bool stored = compress && page % 2 == 0;
      EXPECT_EQ(block.payload[0], stored ? 1 : 0) << int{page};
      if (stored) {
        EXPECT_LT(block.payload.size(), 3u + 16384u);
      } else {
        ASSERT_EQ(block.payload.size(), 3u + 16384u);
        const std::uint8_t* ram = SpeccyOf(host).GetRAMPagePointer(page);
        EXPECT_TRUE(std::equal(block.payload.begin() + 3, block.payload.end(), ram));
      }
      ++pages;
    }
    EXPECT_EQ(pages, 8);
  }
}

TEST(SnapshotWriterSZX, RoundTripByModel) {
  testsupport::SettingsGuard guard;
  SettingsStore::Instance().CompressSZXSnapshot = true;
  for (const Model model : {Model::spectrum_16k, Model::spectrum_48k, Model::spectrum_128k, Model::spectrum_plus2}) {
    SCOPED_TRACE(static_cast<int>(model));
    TestHost source;
    source.MakeMachine(model);
    Scramble(*source.machine, 11);
    SpeccyOf(source).SetAlternateTimings(true);
    const Bytes image = WriteSZX(source);

    TestHost copy;
    ASSERT_EQ(copy.Load(FileFormat::szx, image), Status::ok);
    ASSERT_EQ(copy.machine->GetModel(), model);
    const glimz80::Z80& a = source.machine->GetZ80();
    const glimz80::Z80& b = copy.machine->GetZ80();
    EXPECT_EQ(snaptest::RegisterLines(b), snaptest::RegisterLines(a));
    EXPECT_EQ(b.wz, a.wz);
    EXPECT_EQ(b.halted, a.halted);
    EXPECT_EQ(b.affectedflags, a.affectedflags);
    EXPECT_EQ(b.postei, a.postei);
    EXPECT_EQ(copy.machine->GetFrameTStates(), source.machine->GetFrameTStates());
    EXPECT_EQ(snaptest::RAMPageDigests(*copy.machine), snaptest::RAMPageDigests(*source.machine));
    Speccy& from = SpeccyOf(source);
    Speccy& to = SpeccyOf(copy);
    EXPECT_EQ(to.GetLastPortFE(), from.GetLastPortFE());
    EXPECT_EQ(to.GetLastPort7FFD(), from.GetLastPort7FFD());
    EXPECT_TRUE(to.IsIssue2());
    // The +2 does not keep the flag: its timings have no alternative.
    EXPECT_EQ(to.GetAlternateTimings(), model != Model::spectrum_plus2);
    if (ZX128AY* ay = from.GetBuiltInAY()) {
      ASSERT_NE(to.GetBuiltInAY(), nullptr);
      const AY8912& chip = to.GetBuiltInAY()->GetAY();
      EXPECT_EQ(chip.GetSelectedRegister(), ay->GetAY().GetSelectedRegister());
      for (std::uint8_t reg = 0; reg < 16; ++reg) EXPECT_EQ(chip.GetRegister(reg), ay->GetAY().GetRegister(reg));
    }
  }
}

TEST(SnapshotWriterSZX, CustomROMsAndAddOnChipsRoundTrip) {
  testsupport::SettingsGuard guard;
  for (const bool compress : {true, false}) {
    SCOPED_TRACE(compress);
    SettingsStore::Instance().CompressSZXSnapshot = compress;
    TestHost source;
    source.MakeMachine(Model::spectrum_48k);
    const Bytes rom = snaptest::Noise(16384, 4);
    ASSERT_TRUE(source.machine->SetCustomROMs(memview(rom)));
    ASSERT_TRUE(source.machine->AttachPeripheral(PeripheralType::fuller_box, true));
    auto& fuller = dynamic_cast<AYBoard&>(*source.machine->GetPeripheral(PeripheralType::fuller_box));
    fuller.GetAY().SelectRegister(3);
    fuller.GetAY().SetRegister(0, 0x42);
    const Bytes image = WriteSZX(source);
    const std::vector<Block> blocks = Blocks(image);
    const auto romBlock =
        std::find_if(blocks.begin(), blocks.end(), [](const Block& block) { return block.id == "ROM"; });
    ASSERT_NE(romBlock, blocks.end());
    EXPECT_EQ(romBlock->payload[0], 0);  // noise never compresses

    TestHost copy;
    ASSERT_EQ(copy.Load(FileFormat::szx, image), Status::ok);
    EXPECT_TRUE(copy.machine->GetROMs()[0].custom);
    EXPECT_EQ(copy.machine->GetROMs()[0].image, rom);
    const auto* loaded = dynamic_cast<const AYBoard*>(copy.machine->GetPeripheral(PeripheralType::fuller_box));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetAY().GetSelectedRegister(), 3);
    EXPECT_EQ(loaded->GetAY().GetRegister(0), 0x42);
    EXPECT_EQ(copy.machine->GetPeripheral(PeripheralType::didaktic_melodik), nullptr);
  }
}

TEST(SnapshotWriterSZX, KeyboardAndJoystickBlocksFromTheProfiles) {
  ProfileManager& profiles = ProfileManager::Instance();
  profiles.Reset();
  TestHost host;
  host.MakeMachine(Model::spectrum_48k);
  auto blocksOf = [&host](const char* id) {
    for (const Block& block : Blocks(WriteSZX(host)))
      if (block.id == id) return block.payload;
    return Bytes();
  };
  // After a reset the keyboard plays the native cursor keys; the
  // controllers have no entry.
  EXPECT_EQ(blocksOf("KEYB"), (Bytes{0, 0, 0, 0, 5}));
  EXPECT_EQ(blocksOf("JOY"), (Bytes{0, 0, 0, 0, 8, 8}));
  {
    const auto lock = profiles.Lock();
    profiles.GetSlot(ControllerType::keyboard).profile = nullptr;
    profiles.GetSlot(ControllerType::controller_1).profile = &profiles.FindOrCreateProfile("Default", "pad 1");
    profiles.GetSlot(ControllerType::controller_2).profile = &profiles.FindOrCreateProfile("Default", "pad 2");
  }
  struct Case {
    EmulatedJoystick one;
    EmulatedJoystick two;
    bool kempston;
    Bytes joy;
  };
  const Case cases[] = {
      {EmulatedJoystick::kempston, EmulatedJoystick::none, true, {0, 0, 0, 0, 0, 8}},
      {EmulatedJoystick::cursor, EmulatedJoystick::fuller, true, {1, 0, 0, 0, 2, 1}},
      {EmulatedJoystick::cursor, EmulatedJoystick::fuller, false, {0, 0, 0, 0, 2, 1}},
      {EmulatedJoystick::native_cursor_keys, EmulatedJoystick::sinclair_if2_port_2, false, {0, 0, 0, 0, 8, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.joy));
    profiles.GetSlot(ControllerType::controller_1).profile->joystick = c.one;
    profiles.GetSlot(ControllerType::controller_2).profile->joystick = c.two;
    host.machine->AttachPeripheral(PeripheralType::kempston_joystick, c.kempston);
    EXPECT_EQ(blocksOf("JOY"), c.joy);
    EXPECT_EQ(blocksOf("KEYB"), (Bytes{0, 0, 0, 0, 8}));  // no keyboard entry
  }
  profiles.Reset();
}

// snapdump reads what we write as we hold it: registers, MEMPTR, halt state,
// pages, frame position and the ULA port.
TEST(SnapshotWriterSZX, TheReferenceReadsOurFiles) {
  GLIM_REQUIRE_TOOL("snapdump");
  testsupport::SettingsGuard guard;
  testsupport::TempDir dir;
  for (const Model model : {Model::spectrum_16k, Model::spectrum_48k, Model::spectrum_128k, Model::spectrum_plus2}) {
    for (const bool compress : {true, false}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(model)) + (compress ? " compressed" : " raw"));
      SettingsStore::Instance().CompressSZXSnapshot = compress;
      TestHost host;
      host.MakeMachine(model);
      Scramble(*host.machine, 21);
      SnapshotWriterSZX writer(host);
      ASSERT_EQ(writer.Write(), Status::ok);
      const std::filesystem::path file = dir / "ours.szx";
      ASSERT_EQ(writer.SaveToFile(file), Status::ok);
      snaptest::Z80Facts reference;
      ASSERT_TRUE(snaptest::SnapDump(file, reference));
      const snaptest::Z80Facts ours = snaptest::FactsOf(*host.machine);
      EXPECT_EQ(reference.registers, ours.registers);
      EXPECT_EQ(reference.ramPages, ours.ramPages);
      EXPECT_EQ(reference.tStates, ours.tStates);
      const auto fields = snaptest::SnapDumpFields(file);
      const glimz80::Z80& cpu = host.machine->GetZ80();
      EXPECT_EQ(fields.at("meptr"), snaptest::Hex(cpu.wz, 4));
      EXPECT_EQ(fields.at("halted"), "1");
      EXPECT_EQ(fields.at("last instruction set flags"), "1");
      EXPECT_EQ(fields.at("ULA"), utils::Hex8(SpeccyOf(host).GetLastPortFE()).substr(1));
    }
  }
}
