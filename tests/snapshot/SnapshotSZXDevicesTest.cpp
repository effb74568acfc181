// The SZX blocks of add-on devices and media, in both directions: what our
// writer stores, what our reader restores, and what the reference reader
// (Debian's snapdump) makes of the same files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "foundation/DataSource.h"
#include "foundation/SettingsGuard.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextFormat.h"
#include "foundation/Zlib.h"
#include "models/TestMaterial.h"
#include "machine/MultifaceState.h"
#include "peripherals/CheetahSpecDrum.h"
#include "peripherals/Interface1.h"
#include "peripherals/Interface2.h"
#include "peripherals/Multiface.h"
#include "peripherals/PeripheralNames.h"
#include "peripherals/ZXPrinter.h"
#include "peripherals/disk/FloppyController.h"
#include "peripherals/sound/AllophonePack.h"
#include "platform/Text.h"
#include "snapshot/SnapshotMediaPath.h"
#include "snapshot/SnapshotSZX.h"
#include "snapshot/SnapshotWriterSZX.h"
#include "support/TestData.h"
#include "tape/CassetteDeck.h"
#include "tests/machine/LogCapture.h"
#include "tests/snapshot/DeckTestHost.h"
#include "tests/snapshot/SZXFixture.h"
#include "tests/snapshot/SnapshotTestHost.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using snaptest::AddSZXBlock;
using snaptest::SZXHeader;
using snaptest::TestHost;

// A host with a tape deck and a 48K unless told otherwise.
struct DeckHost : snaptest::DeckTestHost {
  explicit DeckHost(Model model = Model::spectrum_48k) : DeckTestHost(model) {}
};

// Reads the file at `path` as an SZX snapshot, as the host does.
Status LoadFile(TestHost& host, const std::filesystem::path& path) {
  host.report.clear();
  auto source = std::make_shared<DataSource>();
  source->SetPath(path);
  if (source->Load(source->data, 0) != Status::ok) return Status::not_found;
  host.reader = SnapshotReader::Create(host, FileFormat::szx, source);
  return host.reader->Read();
}

// Writes the host's machine to `path` as SZX.
void SaveFile(TestHost& host, const std::filesystem::path& path) {
  SnapshotWriterSZX writer(host);
  writer.SetTargetPath(path);
  ASSERT_EQ(writer.Write(), Status::ok);
  ASSERT_EQ(writer.SaveToFile(path), Status::ok);
}

// The payloads of the blocks called `id` in an SZX image.
std::vector<Bytes> BlocksCalled(const Bytes& image, std::string_view id) {
  std::vector<Bytes> found;
  for (std::size_t at = 8; at + 8 <= image.size();) {
    std::string name;
    for (std::size_t i = 0; i < 4; ++i)
      if (image[at + i] != 0) name += static_cast<char>(image[at + i]);
    const std::size_t size =
        image[at + 4] | (image[at + 5] << 8) | (image[at + 6] << 16) | (std::size_t{image[at + 7]} << 24);
    if (name == id) found.emplace_back(image.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                       image.begin() + static_cast<std::ptrdiff_t>(at + 8 + size));
    at += 8 + size;
  }
  return found;
}

template <typename Device>
Device* DeviceOf(Machine& machine, PeripheralType type) {
  return dynamic_cast<Device*>(machine.GetPeripheral(type));
}

// An add-on that cannot be made without its ROM file: attaching it, or
// loading a block that attaches it, fails when the file is missing.
struct AddOnROM {
  const char* device;
  const char* file;  // in the Roms folder
};
constexpr AddOnROM kInterface1ROM{"Interface 1", "if1-2.rom"};
constexpr AddOnROM kMultiface128ROM{"Multiface 128", "mf128.rom"};
constexpr AddOnROM kMultiface3ROM{"Multiface 3", "mf3.rom"};

// The ROM of the Multiface model that the attach value picks (1: 128, 2: 3).
const AddOnROM& MultifaceROM(int model) { return model == 2 ? kMultiface3ROM : kMultiface128ROM; }

// The add-on ROMs come only with the shared test material (the free ROMs
// are the Spectrum's own). A row or a part of a test whose add-on cannot be
// made without its ROM runs when the file is in the folder the test machines
// read their ROMs from, and is left out otherwise: true when the ROM is there.
bool HaveROM(testsupport::RowsLeftOut& leftOut, const AddOnROM& rom, const std::string& part) {
  const std::string missing = modeltest::MissingMaterial({}, {rom.file});
  if (missing.empty()) return true;
  leftOut.LeaveOut(part, missing);
  return false;
}

// The MicroSpeech speaks with the allophone pack, which no ROM folder of the
// tests holds: the one the build makes is loaded for the process. True when
// a pack is loaded.
bool LoadTheBuildsAllophonePack() {
  AllophonePack& pack = AllophonePack::Shared();
#ifdef GLIMMERBOX_ALLOPHONE_PACK
  std::string error;
  if (!pack.IsLoaded()) pack.LoadFile(GLIMMERBOX_ALLOPHONE_PACK, error);
#endif
  return pack.IsLoaded();
}

// Why the MicroSpeech cannot be made here: its ROM comes from the ROM folder
// and the allophone pack from the build. Empty when both are there.
std::string MissingSpeechFiles() {
  std::string missing = modeltest::MissingMaterial({}, {"currah.rom"});
  if (!LoadTheBuildsAllophonePack())
    missing += std::string(missing.empty() ? "" : "; ") + "the allophone pack the build makes (" +
               std::string(AllophonePack::kFileName) + ") could not be loaded";
  return missing;
}

// Why a device of `type` cannot be made here, for the devices with files of
// their own; empty when it can.
std::string MissingDeviceFiles(PeripheralType type) {
  if (type == PeripheralType::zx_if1) return modeltest::MissingMaterial({}, {kInterface1ROM.file});
  if (type == PeripheralType::uspeech) return MissingSpeechFiles();
  return {};
}

// True when the case's file has a block called `id`.
template <typename Case>
bool HasBlock(const Case& c, std::string_view id) {
  return std::any_of(c.blocks.begin(), c.blocks.end(), [id](const auto& block) { return block.first == id; });
}

// A TAP image of two blocks: a 19-byte header and a 4-byte data block.
Bytes TwoBlockTap() {
  Bytes header = {0x00, 0x03, 'd', 'a', 't', 'a', ' ', ' ', ' ', ' ', ' ', ' ', 4, 0, 0, 0x80, 0, 0x80};
  Bytes data = {0xFF, 1, 2, 3, 4};
  Bytes tap;
  for (Bytes* block : {&header, &data}) {
    std::uint8_t check = 0;
    for (const std::uint8_t byte : *block) check ^= byte;
    block->push_back(check);
    tap.push_back(static_cast<std::uint8_t>(block->size()));
    tap.push_back(0);
    tap.insert(tap.end(), block->begin(), block->end());
  }
  return tap;
}

Bytes Compressed(const Bytes& data) {
  Bytes out;
  EXPECT_TRUE(utils::DeflateZlib(out, data.data(), data.size()));
  return out;
}

Bytes U32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// An MDRV payload naming the cartridge file for `unit`.
Bytes MdrvBlock(std::uint8_t unit, const std::string& name) {
  Bytes payload = {0, 0, unit, 0, 0, 0, 0, 0};
  const Bytes length = U32(static_cast<std::uint32_t>(name.size() + 1));
  payload.insert(payload.end(), length.begin(), length.end());
  payload.insert(payload.end(), name.begin(), name.end());
  payload.push_back(0);
  return payload;
}

// A DSK payload naming the disk file for `drive`.
Bytes DskBlock(std::uint8_t drive, const std::string& name) {
  Bytes payload = {0, 0, drive};
  const Bytes length = U32(static_cast<std::uint32_t>(name.size()));
  payload.insert(payload.end(), length.begin(), length.end());
  payload.insert(payload.end(), name.begin(), name.end());
  return payload;
}

// A linked TAPE payload naming the tape file.
Bytes LinkedTapeBlock(const std::string& name) {
  return Cat({{0, 0, 0, 0}, U32(0), U32(static_cast<std::uint32_t>(name.size())), Bytes(16, 0),
              Bytes(name.begin(), name.end())});
}

// An IF1 payload: present, with two Microdrive units.
Bytes Interface1Block() {
  Bytes if1(40, 0);
  if1[0] = 1;
  if1[2] = 2;
  return if1;
}

// A snapshot for a machine made of the given blocks, and the report line its
// load must give.
struct BlocksCase {
  const char* what;
  std::uint8_t machineId;
  std::vector<std::pair<std::string, Bytes>> blocks;
  std::string line;
};

// Changes the first sector of the drive's disk as a program would.
void ChangeFirstSector(FloppyDrive& drive) {
  DiskTrack* track = drive.image.FindTrack(0, 0);
  ASSERT_TRUE(track != nullptr && !track->sectors.empty());
  std::fill(track->sectors.front().data.begin(), track->sectors.front().data.end(), 0x5A);
  drive.image.SetModified(true);
}

}  // namespace

TEST(SnapshotMediaPath, StoredNamesLeadFromTheSnapshotFolderOrAsWritten) {
  const std::filesystem::path folder = "/snaps/set";
  struct Case {
    const char* stored;
    const char* expected;  // null: refused
    bool outside;
  };
  const Case cases[] = {
      {"game.mdr", "/snaps/set/game.mdr", false},
      {"disks/a.dsk", "/snaps/set/disks/a.dsk", false},
      {"disks\\a.dsk", "/snaps/set/disks/a.dsk", false},
      {"disks/../b.dsk", "/snaps/set/b.dsk", false},
      {"./x//y.tap", "/snaps/set/x/y.tap", false},
      {"games.zip:tape.tzx", "/snaps/set/games.zip:tape.tzx", false},
      {"../b.dsk", "/snaps/b.dsk", true},
      {"disks/../../b.dsk", "/snaps/b.dsk", true},
      {"..\\..\\other\\x.dsk", "/other/x.dsk", true},
      {"../set/c.dsk", "/snaps/set/c.dsk", false},
      {"/elsewhere/x.dsk", "/elsewhere/x.dsk", true},
      {"\\share\\x.dsk", "/share/x.dsk", true},
      {"/snaps/set/in/x.dsk", "/snaps/set/in/x.dsk", false},
      {"/snaps/settle/x.dsk", "/snaps/settle/x.dsk", true},
      {"/snaps/games.zip:x.tzx", "/snaps/games.zip:x.tzx", true},
      {"C:\\games\\x.dsk", nullptr, true},
      {"c:x.dsk", nullptr, true},
      {"", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    std::string why;
    const std::optional<snapshotmedia::MediaFile> file = snapshotmedia::Resolve(c.stored, folder, why);
    if (c.expected == nullptr) {
      EXPECT_FALSE(file.has_value());
      EXPECT_FALSE(why.empty());
    } else {
      ASSERT_TRUE(file.has_value()) << why;
      EXPECT_EQ(file->path.generic_string(), c.expected);
      EXPECT_EQ(file->outside, c.outside);
    }
  }
  // An image with no folder (one kept in memory) resolves only absolute
  // names, which are then outside.
  std::string why;
  EXPECT_FALSE(snapshotmedia::Resolve("game.mdr", {}, why).has_value());
  const std::optional<snapshotmedia::MediaFile> absolute = snapshotmedia::Resolve("/x/game.mdr", {}, why);
  ASSERT_TRUE(absolute.has_value());
  EXPECT_TRUE(absolute->outside);

  // The writer's side: relative to the target's folder, '/' between parts.
  DataSource file;
  file.SetPath("/snaps/set/disks/a.dsk");
  EXPECT_EQ(snapshotmedia::StoredName(file, folder), "disks/a.dsk");
  file.SetPath("/snaps/other/a.dsk");
  EXPECT_EQ(snapshotmedia::StoredName(file, folder), "../other/a.dsk");
  file.SetPath("/snaps/set/games.zip:in/a.tzx");
  EXPECT_EQ(snapshotmedia::StoredName(file, folder), "games.zip:in/a.tzx");
  DataSource memory;
  memory.SetMemoryName("embedded.tap");
  EXPECT_EQ(snapshotmedia::StoredName(memory, folder), "");
}

// Every device state survives our writer and reader unchanged, compressed
// or not. The Interface 1 and the Multiface are left out without their ROMs.
TEST(SnapshotSZXDevices, DeviceStatesRoundTrip) {
  testsupport::SettingsGuard guard;
  testsupport::RowsLeftOut roms;
  const bool withInterface1 = HaveROM(roms, kInterface1ROM, "the Interface 1");
  const bool withMultiface = HaveROM(roms, kMultiface128ROM, "the Multiface");
  for (const bool compress : {true, false}) {
    SCOPED_TRACE(compress ? "compressed" : "raw");
    SettingsStore::Instance().CompressSZXSnapshot = compress;
    SettingsStore::Instance().ZXPrinterSaveRollInSZX = true;
    testsupport::TempDir dir;
    const std::filesystem::path file = dir / "state.szx";

    DeckHost source(Model::spectrum_48k);
    Machine& machine = source.machine();
    const Bytes if1ROM = snaptest::Noise(8192, 7);
    if (withInterface1) {
      ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::zx_if1, true, 3));
      auto* if1 = DeviceOf<Interface1>(machine, PeripheralType::zx_if1);
      ASSERT_NE(if1, nullptr);
      if1->SetPagingState(1);
      if1->SetROMImage(if1ROM);
    }
    ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::zx_if2, true));
    auto* if2 = DeviceOf<Interface2>(machine, PeripheralType::zx_if2);
    const Bytes cartridge = snaptest::Noise(16384, 8);  // noise: does not shrink
    if2->InsertROM(cartridge);
    ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::zx_printer, true));
    const Bytes paper = snaptest::Noise(32 * 5, 9);
    ASSERT_TRUE(DeviceOf<ZXPrinter>(machine, PeripheralType::zx_printer)->SetPrintout(paper));
    const Bytes mfRAM = snaptest::Noise(8192, 10);
    Multiface* multiface = nullptr;
    if (withMultiface) {
      ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::multiface, true, 1));
      multiface = DeviceOf<Multiface>(machine, PeripheralType::multiface);
      ASSERT_NE(multiface, nullptr);
      ASSERT_TRUE(multiface->SetRAMImage(mfRAM));
      multiface->SetButtonLatched(true);
    }
    ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::cheetah_specdrum, true));
    ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::kempston_mouse, true));
    // The MicroSpeech needs its ROM and its allophone samples, which a test
    // machine may lack: its block is then left out.
    LoadTheBuildsAllophonePack();
    const bool speech = machine.AttachPeripheral(PeripheralType::uspeech, true);
    if (speech) {
      machine.GetPeripheral(PeripheralType::uspeech)->SetPagingState(1);
    } else {
      const std::string missing = MissingSpeechFiles();
      ASSERT_FALSE(missing.empty()) << "the MicroSpeech was not attached, though its files are there";
      roms.LeaveOut("the MicroSpeech", missing);
    }
    auto tape = std::make_shared<DataSource>();
    tape->SetMemoryData(TwoBlockTap(), "game.tap");
    ASSERT_EQ(source.deck.Load(tape, false), Status::ok);
    ASSERT_TRUE(source.deck.MoveToBlock(1));
    SaveFile(source.host, file);

    DeckHost copy(Model::spectrum_128k);
    ASSERT_EQ(LoadFile(copy.host, file), Status::ok);
    Machine& loaded = copy.machine();
    EXPECT_EQ(loaded.GetModel(), Model::spectrum_48k);
    if (withInterface1) {
      auto* if1Copy = DeviceOf<Interface1>(loaded, PeripheralType::zx_if1);
      ASSERT_NE(if1Copy, nullptr);
      EXPECT_EQ(if1Copy->GetMicrodriveCount(), 3u);
      EXPECT_EQ(if1Copy->GetPagingState(), 1);
      EXPECT_TRUE(if1Copy->GetROM().custom);
      EXPECT_EQ(if1Copy->GetROM().image, if1ROM);
    }
    auto* if2Copy = DeviceOf<Interface2>(loaded, PeripheralType::zx_if2);
    ASSERT_NE(if2Copy, nullptr);
    EXPECT_EQ(if2Copy->GetROM().image, cartridge);
    EXPECT_EQ(if2Copy->GetPagingState(), 1);
    auto* printerCopy = DeviceOf<ZXPrinter>(loaded, PeripheralType::zx_printer);
    ASSERT_NE(printerCopy, nullptr);
    Bytes rows;
    for (const auto& row : printerCopy->GetPrintout()) rows.insert(rows.end(), row.begin(), row.end());
    EXPECT_EQ(rows, paper);
    if (withMultiface) {
      auto* mfCopy = DeviceOf<Multiface>(loaded, PeripheralType::multiface);
      ASSERT_NE(mfCopy, nullptr);
      EXPECT_EQ(mfCopy->GetModel(), MultifaceModel::multiface_128);
      EXPECT_EQ(Bytes(mfCopy->GetRAM()), mfRAM);
      EXPECT_TRUE(mfCopy->IsButtonLatched());
      EXPECT_EQ(mfCopy->IsEnabled(), multiface->IsEnabled());
      EXPECT_EQ(mfCopy->GetPagingState(), 0);
    }
    EXPECT_NE(loaded.GetPeripheral(PeripheralType::cheetah_specdrum), nullptr);
    EXPECT_NE(loaded.GetPeripheral(PeripheralType::kempston_mouse), nullptr);
    if (speech) {
      ASSERT_NE(loaded.GetPeripheral(PeripheralType::uspeech), nullptr);
      EXPECT_EQ(loaded.GetPeripheral(PeripheralType::uspeech)->GetPagingState(), 1);
    }
    ASSERT_TRUE(copy.deck.IsLoaded());
    EXPECT_EQ(copy.deck.GetCurrentBlockNumber(), 2u);
    EXPECT_EQ(copy.deck.GetImage().GetSource()->data, TwoBlockTap());
    EXPECT_EQ(copy.deck.GetImage().GetSource()->displayName, "embedded.tap");
  }
  GLIM_SKIP_ROWS_LEFT_OUT(roms);
}

// A Multiface paged in and locked out, on each machine class: the model the
// machine decides (or the block names, on a 48K) and every flag come back.
// A model whose ROM is missing is left out.
TEST(SnapshotSZXDevices, MultifaceFlagsByMachine) {
  testsupport::RowsLeftOut roms;
  struct Case {
    Model model;
    int attachAs;
    MultifaceModel expected;
  };
  const Case cases[] = {{Model::spectrum_48k, 1, MultifaceModel::multiface_128},
                        {Model::spectrum_128k, 1, MultifaceModel::multiface_128},
                        {Model::spectrum_plus3, 2, MultifaceModel::multiface_3}};
  for (const Case& c : cases) {
    const AddOnROM& rom = MultifaceROM(c.attachAs);
    if (!HaveROM(roms, rom, std::string("the ") + rom.device + " rows")) continue;
    for (const bool paged : {true, false}) {
      for (const bool enabled : {true, false}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.model)) + (paged ? " paged" : "") + (enabled ? " enabled" : ""));
        DeckHost source(c.model);
        ASSERT_TRUE(source.machine().AttachPeripheral(PeripheralType::multiface, true, c.attachAs));
        auto* multiface = DeviceOf<Multiface>(source.machine(), PeripheralType::multiface);
        multiface->SetPagingState(paged ? 1 : 0);
        multiface->SetEnabled(enabled);
        SnapshotWriterSZX writer(source.host);
        ASSERT_EQ(writer.Write(), Status::ok);
        const Bytes image = writer.GetOutput();
        DeckHost copy(Model::spectrum_48k);
        ASSERT_EQ(copy.host.Load(FileFormat::szx, image), Status::ok);
        auto* loaded = DeviceOf<Multiface>(copy.machine(), PeripheralType::multiface);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->GetModel(), c.expected);
        EXPECT_EQ(loaded->GetPagingState(), paged ? 1 : 0);
        EXPECT_EQ(loaded->IsEnabled(), enabled);
        EXPECT_FALSE(loaded->IsButtonLatched());
      }
    }
  }
  GLIM_SKIP_ROWS_LEFT_OUT(roms);
}

// A 48K with an Interface 1 and two cartridges, and a +3 with a disk in
// drive A: the files are named relative to the snapshot and come back in
// the same units, writable, so that a program's changes are written back.
TEST(SnapshotSZXDevices, CartridgesAndDisksAreNamedRelativeToTheSnapshot) {
  // A disk and the cartridges of an Interface 1.
  const std::string kDisk = "testdata/media/dsk/testdsk.dsk";
  if (const std::string missing = modeltest::MissingMaterial({kDisk}, {kInterface1ROM.file}); !missing.empty())
    GTEST_SKIP() << missing;
  const std::filesystem::path disk = testsupport::SharedFile(kDisk);
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir / "media");
  testsupport::WriteAll(dir / "media" / "one.mdr", Bytes(543 * 10 + 1, 0));
  testsupport::WriteAll(dir / "media" / "two.mdr", Bytes(543 * 12, 0));
  std::filesystem::copy_file(disk, dir / "media" / "disk.dsk");
  // The shared file may be read-only, and the copy keeps its permissions.
  std::filesystem::permissions(dir / "media" / "disk.dsk", std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  {
    DeckHost source(Model::spectrum_48k);
    ASSERT_TRUE(source.machine().AttachPeripheral(PeripheralType::zx_if1, true, 2));
    auto* if1 = DeviceOf<Interface1>(source.machine(), PeripheralType::zx_if1);
    ASSERT_EQ(if1->InsertCartridge(1, std::make_shared<DataSource>((dir / "media" / "one.mdr").string()), false),
              Status::ok);
    ASSERT_EQ(if1->InsertCartridge(2, std::make_shared<DataSource>((dir / "media" / "two.mdr").string()), false),
              Status::ok);
    SaveFile(source.host, dir / "if1.szx");
    const std::vector<Bytes> drives = BlocksCalled(testsupport::ReadAll(dir / "if1.szx"), "MDRV");
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(std::string(drives[1].begin() + 12, drives[1].end()), std::string("media/two.mdr\0", 14));

    DeckHost copy;
    ASSERT_EQ(LoadFile(copy.host, dir / "if1.szx"), Status::ok);
    auto* loaded = DeviceOf<Interface1>(copy.machine(), PeripheralType::zx_if1);
    ASSERT_NE(loaded, nullptr);
    for (std::uint32_t unit : {1u, 2u}) {
      SCOPED_TRACE(unit);
      ASSERT_TRUE(loaded->GetUnit(unit)->IsCartridgePresent());
      EXPECT_TRUE(loaded->GetUnit(unit)->IsFrom(dir / "media" / (unit == 1 ? "one.mdr" : "two.mdr")));
      EXPECT_FALSE(loaded->GetUnit(unit)->IsWriteProtected());
    }
    EXPECT_TRUE(copy.host.messages.empty());
  }
  {
    DeckHost source(Model::spectrum_plus3);
    FloppyController* controller = source.machine().GetFloppyController();
    ASSERT_NE(controller, nullptr);
    ASSERT_EQ(controller->InsertDisk(0, std::make_shared<DataSource>((dir / "media" / "disk.dsk").string())),
              Status::ok);
    SaveFile(source.host, dir / "plus3.szx");
    const Bytes image = testsupport::ReadAll(dir / "plus3.szx");
    ASSERT_EQ(BlocksCalled(image, "+3").size(), 1u);
    const std::vector<Bytes> disks = BlocksCalled(image, "DSK");
    ASSERT_EQ(disks.size(), 1u);
    EXPECT_EQ(std::string(disks[0].begin() + 7, disks[0].end()), "media/disk.dsk");

    // The snapshot and its media move together.
    std::filesystem::rename(dir.Path(), dir.Path().string() + "-moved");
    std::filesystem::create_directories(dir.Path());  // for TempDir's clean-up
    const std::filesystem::path moved = dir.Path().string() + "-moved";
    DeckHost copy(Model::spectrum_48k);
    const Status status = LoadFile(copy.host, moved / "plus3.szx");
    std::string path = (moved / "media" / "disk.dsk").string();
    FloppyController* loaded = copy.machine().GetFloppyController();
    const bool inserted = loaded && loaded->GetUnit(0).image.IsInserted();
    const bool fromFile = inserted && loaded->GetUnit(0).image.IsFrom(path);
    const bool writeProtected = inserted && loaded->GetUnit(0).image.IsWriteProtected();
    Status written = Status::unexpected;
    bool changed = false;
    if (inserted) {
      const Bytes before = testsupport::ReadAll(path);
      ChangeFirstSector(loaded->GetUnit(0));
      std::string message;
      written = loaded->GetUnit(0).image.WriteBack(message);
      changed = testsupport::ReadAll(path) != before;
    }
    std::filesystem::remove_all(moved);
    EXPECT_EQ(status, Status::ok);
    EXPECT_EQ(copy.machine().GetModel(), Model::spectrum_plus3);
    EXPECT_TRUE(inserted);
    EXPECT_TRUE(fromFile);
    EXPECT_FALSE(writeProtected);
    EXPECT_EQ(written, Status::ok);
    EXPECT_TRUE(changed);
  }
}

// Blocks that name units or devices the machine lacks are skipped with a
// report line; the load goes on. A row with an Interface 1 block needs the
// Interface 1 made, and is left out without its ROM.
TEST(SnapshotSZXDevices, RefusedNamesAndMissingHardwareAreSkipped) {
  testsupport::RowsLeftOut roms;
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir / "snaps");
  const Bytes if1 = Interface1Block();
  const BlocksCase cases[] = {
      {"unit 0", 1, {{"IF1", if1}, {"MDRV", MdrvBlock(0, "x.mdr")}},
       "Ignoring Microdrive cartridge as its drive number is out of range (1-8) : 0"},
      {"unit 9", 1, {{"IF1", if1}, {"MDRV", MdrvBlock(9, "x.mdr")}},
       "Ignoring Microdrive cartridge as its drive number is out of range (1-8) : 9"},
      {"unit beyond the interface's", 1, {{"IF1", if1}, {"MDRV", MdrvBlock(3, "x.mdr")}},
       "Ignoring Microdrive cartridge as its drive number is out of range (1-8) : 3"},
      {"disk on a 48K", 1, {{"DSK", DskBlock(0, "a.dsk")}}, "The machine has no disk drives: the disk is not inserted"},
      {"drives on a 48K", 1, {{"+3", {2, 1}}}, "2 floppy drives are present, with power on"},
      {"drive 2", 5, {{"DSK", DskBlock(2, "a.dsk")}}, "Invalid drive number in DSK: 2 . Ignoring this block."},
      {"missing disk", 5, {{"DSK", DskBlock(0, "none.dsk")}}, "  Error \"Not found\" inserting disk image: none.dsk"},
      {"16K Multiface", 1, {{"MFCE", Cat({{1, 0x20}, Bytes(8192, 0)})}}, "16K RAM version of Multiface not supported"},
      {"unknown Multiface model", 1, {{"MFCE", Cat({{7, 0}, Bytes(8192, 0)})}},
       "Unable to determine which Multiface model to attach"},
      {"short IF2 cartridge", 1, {{"IF2R", Cat({U32(static_cast<std::uint32_t>(Compressed(Bytes(8192, 1)).size())), Compressed(Bytes(8192, 1))})}},
       "The embedded ZX Interface 2 ROM Present has expanded to 8192 not the expected 16384 bytes"},
      {"mouse type 1", 1, {{"AMXM", {1, 0, 0, 0, 0, 0, 0}}}, "Mouse type 1 present"},
      {"drum", 1, {{"DRUM", {0xFF}}}, "SpecDrum volume -1"},
  };
  for (const BlocksCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (HasBlock(c, "IF1") && !HaveROM(roms, kInterface1ROM, c.what)) continue;
    Bytes file = SZXHeader(c.machineId);
    for (const auto& [id, payload] : c.blocks) AddSZXBlock(file, id, payload);
    testsupport::WriteAll(dir / "snaps" / "case.szx", file);
    DeckHost host;
    EXPECT_EQ(LoadFile(host.host, dir / "snaps" / "case.szx"), Status::ok);
    EXPECT_TRUE(host.host.HasReportLine(c.line));
    if (auto* if1Device = DeviceOf<Interface1>(host.machine(), PeripheralType::zx_if1)) {
      for (std::uint32_t unit = 1; unit <= if1Device->GetMicrodriveCount(); ++unit)
        EXPECT_FALSE(if1Device->GetUnit(unit)->IsCartridgePresent());
    }
    EXPECT_EQ(host.machine().GetPeripheral(PeripheralType::multiface), nullptr);
    EXPECT_EQ(host.machine().GetPeripheral(PeripheralType::zx_if2), nullptr);
    EXPECT_EQ(host.machine().GetPeripheral(PeripheralType::kempston_mouse), nullptr);
  }
  GLIM_SKIP_ROWS_LEFT_OUT(roms);
}

// Disks and cartridges named by an absolute path, by a name that climbs out
// of the snapshot's folder, or by a link in the folder that leads outside it
// are inserted write-protected, and the user is told once; a file reached
// inside the folder, by whatever name, is inserted writable unless the host
// is read-only.
TEST(SnapshotSZXDevices, MediaOutsideTheSnapshotFolderGoInWriteProtected) {
  // A disk and the cartridges of an Interface 1.
  const std::string kDisk = "testdata/media/dsk/testdsk.dsk";
  if (const std::string missing = modeltest::MissingMaterial({kDisk}, {kInterface1ROM.file}); !missing.empty())
    GTEST_SKIP() << missing;
  const std::filesystem::path disk = testsupport::SharedFile(kDisk);
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir / "snaps");
  std::filesystem::create_directories(dir / "elsewhere");
  for (const std::filesystem::path& copy : {dir / "elsewhere" / "disk.dsk", dir / "snaps" / "in.dsk"}) {
    std::filesystem::copy_file(disk, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  }
  testsupport::WriteAll(dir / "elsewhere" / "cart.mdr", Bytes(543 * 10, 0));
  std::filesystem::create_symlink(dir / "elsewhere" / "disk.dsk", dir / "snaps" / "link.dsk");
  const std::filesystem::path outside = dir / "elsewhere" / "disk.dsk";
  std::string backslashed = outside.string();
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  struct Case {
    const char* what;
    std::string stored;
    std::filesystem::path file;
    bool outside;
    bool readOnly;
  };
  const Case cases[] = {
      {"absolute", outside.string(), outside, true, false},
      {"absolute with '\\'", backslashed, outside, true, false},
      {"climbing", "../elsewhere/disk.dsk", outside, true, false},
      {"a link leading out", "link.dsk", outside, true, false},
      {"inside, read-only host", "in.dsk", dir / "snaps" / "in.dsk", false, true},
  };
  // The line names the file the name led to, every link resolved.
  const auto toldOf = [](const std::filesystem::path& file) {
    return fmt::format("\"{}\" is outside the snapshot's folder: inserted write-protected",
                       platform::PathToUtf8(std::filesystem::canonical(file)));
  };
  const std::string told = toldOf(outside);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = SZXHeader(5);
    AddSZXBlock(file, "DSK", DskBlock(0, c.stored));
    testsupport::WriteAll(dir / "snaps" / "plus3.szx", file);
    const Bytes before = testsupport::ReadAll(c.file);
    DeckHost host;
    host.host.readOnly = c.readOnly;
    ASSERT_EQ(LoadFile(host.host, dir / "snaps" / "plus3.szx"), Status::ok);
    FloppyController* controller = host.machine().GetFloppyController();
    ASSERT_NE(controller, nullptr);
    FloppyDrive& drive = controller->GetUnit(0);
    ASSERT_TRUE(drive.image.IsInserted());
    EXPECT_TRUE(drive.image.IsFrom(c.file));
    EXPECT_TRUE(drive.image.IsWriteProtected());
    EXPECT_EQ(host.host.HasReportLine(told), c.outside);
    // A program's changes never reach the file.
    ChangeFirstSector(drive);
    std::string message;
    EXPECT_EQ(drive.image.WriteBack(message), Status::read_only);
    EXPECT_EQ(testsupport::ReadAll(c.file), before);
    drive.image.SetModified(false);
  }
  {
    SCOPED_TRACE("an absolute name inside the folder, writable");
    Bytes file = SZXHeader(5);
    AddSZXBlock(file, "DSK", DskBlock(0, (dir / "snaps" / "in.dsk").string()));
    testsupport::WriteAll(dir / "snaps" / "plus3.szx", file);
    DeckHost host;
    ASSERT_EQ(LoadFile(host.host, dir / "snaps" / "plus3.szx"), Status::ok);
    FloppyController* controller = host.machine().GetFloppyController();
    ASSERT_TRUE(controller != nullptr && controller->GetUnit(0).image.IsInserted());
    EXPECT_FALSE(controller->GetUnit(0).image.IsWriteProtected());
  }
  {
    SCOPED_TRACE("a cartridge that climbs out");
    Bytes file = SZXHeader(1);
    AddSZXBlock(file, "IF1", Interface1Block());
    AddSZXBlock(file, "MDRV", MdrvBlock(2, "..\\elsewhere\\cart.mdr"));
    testsupport::WriteAll(dir / "snaps" / "if1.szx", file);
    DeckHost host;
    ASSERT_EQ(LoadFile(host.host, dir / "snaps" / "if1.szx"), Status::ok);
    auto* if1 = DeviceOf<Interface1>(host.machine(), PeripheralType::zx_if1);
    ASSERT_NE(if1, nullptr);
    ASSERT_TRUE(if1->GetUnit(2)->IsCartridgePresent());
    EXPECT_TRUE(if1->GetUnit(2)->IsFrom(dir / "elsewhere" / "cart.mdr"));
    EXPECT_TRUE(if1->GetUnit(2)->IsWriteProtected());
    EXPECT_TRUE(host.host.HasReportLine(toldOf(dir / "elsewhere" / "cart.mdr")));
  }
}

// A name of a folder or a pipe is refused with the reason (a pipe is never
// opened: reading one waits for a writer), as is a name with a drive letter;
// the blocks after it load. The cartridge row needs the Interface 1 made,
// and is left out without its ROM.
TEST(SnapshotSZXDevices, NamesOfFoldersAndPipesAreRefusedWithTheReason) {
  testsupport::RowsLeftOut roms;
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir / "snaps" / "folder.mdr");
  ASSERT_EQ(::mkfifo((dir / "snaps" / "pipe.dsk").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "elsewhere.tap").c_str(), 0600), 0);
  const BlocksCase cases[] = {
      {"a folder", 1, {{"IF1", Interface1Block()}, {"MDRV", MdrvBlock(1, "folder.mdr")}},
       "Ignoring the file named \"folder.mdr\": it is a folder"},
      {"the snapshot's own folder", 5, {{"DSK", DskBlock(0, "folder.mdr/..")}},
       "Ignoring the file named \"folder.mdr/..\": it is a folder"},
      {"a pipe", 5, {{"DSK", DskBlock(0, "pipe.dsk")}}, "Ignoring the file named \"pipe.dsk\": it is not a regular file"},
      {"a pipe outside", 1, {{"TAPE", LinkedTapeBlock("../elsewhere.tap")}},
       "Ignoring the file named \"../elsewhere.tap\": it is not a regular file"},
      {"a drive letter", 5, {{"DSK", DskBlock(0, "C:\\games\\x.dsk")}},
       "Ignoring the file named \"C:\\games\\x.dsk\": a name with a drive letter names no file on this system"},
  };
  for (const BlocksCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (HasBlock(c, "IF1") && !HaveROM(roms, kInterface1ROM, c.what)) continue;
    Bytes file = SZXHeader(c.machineId);
    for (const auto& [id, payload] : c.blocks) AddSZXBlock(file, id, payload);
    AddSZXBlock(file, "AMXM", {2, 0, 0, 0, 0, 0, 0});
    testsupport::WriteAll(dir / "snaps" / "case.szx", file);
    DeckHost host;
    EXPECT_EQ(LoadFile(host.host, dir / "snaps" / "case.szx"), Status::ok);
    EXPECT_TRUE(host.host.HasReportLine(c.line));
    EXPECT_NE(host.machine().GetPeripheral(PeripheralType::kempston_mouse), nullptr);
    EXPECT_FALSE(host.deck.IsLoaded());
    if (FloppyController* controller = host.machine().GetFloppyController()) {
      EXPECT_FALSE(controller->GetUnit(0).image.IsInserted());
    }
    if (auto* if1 = DeviceOf<Interface1>(host.machine(), PeripheralType::zx_if1)) {
      EXPECT_FALSE(if1->GetUnit(1)->IsCartridgePresent());
    }
  }
  GLIM_SKIP_ROWS_LEFT_OUT(roms);
}

// The blocks that fail the whole load, each with the status it fails with.
// Two faults show only once the Interface 1 is made (without it, a cartridge
// block fails as coming before any Interface 1, whatever its name, and the
// block's own ROM is not read): those rows are left out without the
// Interface 1's ROM.
TEST(SnapshotSZXDevices, BrokenDeviceBlocksFailTheLoad) {
  testsupport::RowsLeftOut roms;
  Bytes if1(40, 0);
  if1[0] = 1;
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Bytes>> blocks;
    Status expected;
    bool interface1Made = false;
  };
  if1[2] = 2;
  const Case cases[] = {
      {"cartridge before any IF1", {{"MDRV", Cat({{0, 0, 1, 0, 0, 0, 0, 0}, U32(2), {'a', 0}})}}, Status::malformed},
      {"cartridge name past the block", {{"IF1", if1}, {"MDRV", Cat({{0, 0, 1, 0, 0, 0, 0, 0}, U32(50), {'a', 0}})}},
       Status::malformed, true},
      {"IF1 ROM of odd size", {{"IF1", Cat({{1, 0, 1}, Bytes(35, 0), {0, 0x10}})}}, Status::malformed},
      {"IF1 raw ROM cut short", {{"IF1", Cat({{1, 0, 1}, Bytes(35, 0), {0, 0x20}, Bytes(100, 0)})}},
       Status::malformed, true},
      {"paper without a printer", {{"ZXPP", Cat({{0, 0, 1, 0}, U32(32), U32(0), Bytes(32, 0)})}},
       Status::hardware_not_present},
      {"paper of a part row", {{"ZXPR", {1, 0}}, {"ZXPP", Cat({{0, 0, 3, 0}, U32(100), U32(0), Bytes(100, 0)})}},
       Status::malformed},
      {"paper longer than the block", {{"ZXPR", {1, 0}}, {"ZXPP", Cat({{0, 0, 3, 0}, U32(96), U32(0), Bytes(64, 0)})}},
       Status::malformed},
      {"compressed paper that is no stream", {{"ZXPR", {1, 0}}, {"ZXPP", Cat({{1, 0, 3, 0}, U32(96), U32(0), Bytes(20, 7)})}},
       Status::compression_error},
      {"Multiface RAM cut short", {{"MFCE", Cat({{1, 0}, Bytes(100, 0)})}}, Status::malformed},
      {"Multiface RAM that does not inflate", {{"MFCE", Cat({{1, 2}, Bytes(100, 3)})}}, Status::compression_error},
      {"tape longer than the block", {{"TAPE", Cat({{0, 0, 1, 0}, U32(10), U32(10), Bytes(16, 0), Bytes(5, 0)})}},
       Status::malformed},
      {"tape that does not inflate", {{"TAPE", Cat({{0, 0, 3, 0}, U32(10), U32(5), Bytes(16, 0), Bytes(5, 9)})}},
       Status::compression_error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.interface1Made && !HaveROM(roms, kInterface1ROM, c.what)) continue;
    Bytes file = SZXHeader(1);
    for (const auto& [id, payload] : c.blocks) AddSZXBlock(file, id, payload);
    DeckHost host;
    EXPECT_EQ(host.host.Load(FileFormat::szx, file), c.expected);
  }
  GLIM_SKIP_ROWS_LEFT_OUT(roms);
}

// The Multiface case is left out without the Multiface 128's ROM.
TEST(SnapshotSZXDevices, PrinterPaperAndMultifaceRAMEdgeCases) {
  testsupport::RowsLeftOut roms;
  // Three raw rows restore a three-row roll.
  {
    Bytes file = SZXHeader(1);
    AddSZXBlock(file, "ZXPR", {1, 0});
    AddSZXBlock(file, "ZXPP", Cat({{0, 0, 3, 0}, U32(96), U32(0), snaptest::Noise(96, 1)}));
    DeckHost host;
    ASSERT_EQ(host.host.Load(FileFormat::szx, file), Status::ok);
    auto* printer = DeviceOf<ZXPrinter>(host.machine(), PeripheralType::zx_printer);
    ASSERT_NE(printer, nullptr);
    ASSERT_EQ(printer->GetPrintout().size(), 3u);
    EXPECT_EQ(printer->GetPrintout()[2][31], snaptest::Noise(96, 1)[95]);
  }
  // A Multiface RAM that inflates to 4 KiB: attached, reported, RAM as it was.
  if (HaveROM(roms, kMultiface128ROM, "the Multiface RAM of 4 KiB")) {
    Bytes file = SZXHeader(1);
    AddSZXBlock(file, "MFCE", Cat({{1, 2}, Compressed(Bytes(4096, 0x55))}));
    DeckHost host;
    ASSERT_EQ(host.host.Load(FileFormat::szx, file), Status::ok);
    auto* multiface = DeviceOf<Multiface>(host.machine(), PeripheralType::multiface);
    ASSERT_NE(multiface, nullptr);
    EXPECT_TRUE(host.host.HasReportLine("Expected to find Multiface RAM length of 8192 bytes, but found 4096"));
    EXPECT_EQ(std::count(multiface->GetRAM().begin(), multiface->GetRAM().end(), 0x55), 0);
  }
  // An empty roll is written as a 21-byte block and reads back empty.
  {
    DeckHost source;
    ASSERT_TRUE(source.machine().AttachPeripheral(PeripheralType::zx_printer, true));
    SnapshotWriterSZX writer(source.host);
    ASSERT_EQ(writer.Write(), Status::ok);
    const std::vector<Bytes> paper = BlocksCalled(writer.GetOutput(), "ZXPP");
    ASSERT_EQ(paper.size(), 1u);
    EXPECT_EQ(paper[0], Bytes(13, 0));
    DeckHost copy;
    ASSERT_EQ(copy.host.Load(FileFormat::szx, writer.GetOutput()), Status::ok);
    ASSERT_NE(DeviceOf<ZXPrinter>(copy.machine(), PeripheralType::zx_printer), nullptr);
    EXPECT_TRUE(DeviceOf<ZXPrinter>(copy.machine(), PeripheralType::zx_printer)->GetPrintout().empty());
  }
  GLIM_SKIP_ROWS_LEFT_OUT(roms);
}

// More rows than the 16-bit count can say: the length field still counts
// them all and they all come back.
TEST(SnapshotSZXDevices, LongPaperRollKeepsEveryRow) {
  DeckHost source;
  ASSERT_TRUE(source.machine().AttachPeripheral(PeripheralType::zx_printer, true));
  const Bytes paper = snaptest::Noise(32 * 70000, 3);
  ASSERT_TRUE(DeviceOf<ZXPrinter>(source.machine(), PeripheralType::zx_printer)->SetPrintout(paper));
  SnapshotWriterSZX writer(source.host);
  ASSERT_EQ(writer.Write(), Status::ok);
  const std::vector<Bytes> block = BlocksCalled(writer.GetOutput(), "ZXPP");
  ASSERT_EQ(block.size(), 1u);
  EXPECT_EQ(block[0][2] | (block[0][3] << 8), 0xFFFF);
  DeckHost copy;
  ASSERT_EQ(copy.host.Load(FileFormat::szx, writer.GetOutput()), Status::ok);
  EXPECT_EQ(DeviceOf<ZXPrinter>(copy.machine(), PeripheralType::zx_printer)->GetPrintout().size(), 70000u);
}

TEST(SnapshotSZXDevices, TapeBlocks) {
  testsupport::SettingsGuard guard;
  testsupport::TempDir dir;
  testsupport::WriteAll(dir / "game.tap", TwoBlockTap());
  // A plain file with embedding off is linked by its relative name, and a
  // linked name with trailing zero bytes opens without them.
  {
    SettingsStore::Instance().EmbedSZXTapeImages = false;
    DeckHost source;
    ASSERT_EQ(source.deck.Load(std::make_shared<DataSource>((dir / "game.tap").string()), false), Status::ok);
    SaveFile(source.host, dir / "linked.szx");
    Bytes image = testsupport::ReadAll(dir / "linked.szx");
    const std::vector<Bytes> tape = BlocksCalled(image, "TAPE");
    ASSERT_EQ(tape.size(), 1u);
    EXPECT_EQ(tape[0][2], 0);
    EXPECT_EQ(std::string(tape[0].begin() + 28, tape[0].end()), "game.tap");

    Bytes padded = SZXHeader(1);
    AddSZXBlock(padded, "TAPE", Cat({{1, 0, 0, 0}, U32(0), U32(10), Bytes(16, 0), {'g', 'a', 'm', 'e', '.', 't', 'a', 'p', 0, 0}}));
    testsupport::WriteAll(dir / "padded.szx", padded);
    DeckHost copy;
    ASSERT_EQ(LoadFile(copy.host, dir / "padded.szx"), Status::ok);
    ASSERT_TRUE(copy.deck.IsLoaded());
    EXPECT_TRUE(copy.host.HasReportLine("Linked tape present: \"game.tap\""));
    EXPECT_EQ(copy.deck.GetCurrentBlockNumber(), 2u);
  }
  // A missing linked tape is reported and skipped.
  {
    Bytes file = SZXHeader(1);
    AddSZXBlock(file, "TAPE", Cat({{0, 0, 0, 0}, U32(0), U32(8), Bytes(16, 0), {'g', 'o', 'n', 'e', '.', 't', 'a', 'p'}}));
    testsupport::WriteAll(dir / "gone.szx", file);
    DeckHost copy;
    ASSERT_EQ(LoadFile(copy.host, dir / "gone.szx"), Status::ok);
    EXPECT_FALSE(copy.deck.IsLoaded());
    EXPECT_TRUE(copy.host.HasReportLine("The linked tape is not available: \"gone.tap\""));
  }
  // A snapshot inside a recording leaves the deck as it was.
  {
    Bytes file = SZXHeader(1);
    const Bytes tap = TwoBlockTap();
    AddSZXBlock(file, "TAPE", Cat({{0, 0, 1, 0}, U32(static_cast<std::uint32_t>(tap.size())),
                                   U32(static_cast<std::uint32_t>(tap.size())), {'t', 'a', 'p'}, Bytes(13, 0), tap}));
    DeckHost copy;
    auto source = std::make_shared<DataSource>();
    source->SetMemoryData(file, "embedded.szx");
    SnapshotSZX reader(copy.host, source);
    reader.SetInsideRecording(true);
    ASSERT_EQ(reader.Read(), Status::ok);
    EXPECT_FALSE(copy.deck.IsLoaded());
    EXPECT_TRUE(copy.host.HasReportLine("Ignoring tape image within the .RZX file: \"embedded.tap\""));
  }
}

// Our files as the reference reads them: every device it knows is there
// with the state we hold. The Interface 1 and the Multiface are left out
// without their ROMs.
TEST(SnapshotSZXDevices, TheReferenceReadsOurDeviceBlocks) {
  GLIM_REQUIRE_TOOL("snapdump");
  testsupport::SettingsGuard guard;
  testsupport::TempDir dir;
  testsupport::RowsLeftOut roms;
  const bool withInterface1 = HaveROM(roms, kInterface1ROM, "the Interface 1");
  const bool withMultiface = HaveROM(roms, kMultiface128ROM, "the Multiface");
  for (const bool compress : {true, false}) {
    SCOPED_TRACE(compress);
    SettingsStore::Instance().CompressSZXSnapshot = compress;
    DeckHost source;
    Machine& machine = source.machine();
    if (withInterface1) {
      ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::zx_if1, true, 2));
      machine.GetPeripheral(PeripheralType::zx_if1)->SetPagingState(1);
    }
    ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::zx_if2, true));
    const Bytes cartridge = snaptest::Noise(16384, 5);
    DeviceOf<Interface2>(machine, PeripheralType::zx_if2)->InsertROM(cartridge);
    Multiface* multiface = nullptr;
    if (withMultiface) {
      ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::multiface, true, 1));
      multiface = DeviceOf<Multiface>(machine, PeripheralType::multiface);
      multiface->SetPagingState(1);
      multiface->SetButtonLatched(true);
      ASSERT_TRUE(multiface->SetRAMImage(snaptest::Noise(8192, 6)));
    }
    ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::zx_printer, true));
    ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::cheetah_specdrum, true));
    ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::kempston_mouse, true));
    const std::filesystem::path file = dir / "devices.szx";
    SaveFile(source.host, file);
    const auto fields = snaptest::SnapDumpFields(file);
    ASSERT_FALSE(fields.empty());
    const std::string peripherals = fields.count("Peripherals") ? fields.at("Peripherals") : "";
    std::vector<std::string> names = {"Interface II cartridge", "ZX Printer", "SpecDrum", "Kempston mouse"};
    if (withInterface1) names.push_back("Interface I");
    if (withMultiface) names.push_back("Multiface");
    for (const std::string& name : names)
      EXPECT_NE(peripherals.find(name), std::string::npos) << name << " in " << peripherals;
    if (withInterface1) {
      EXPECT_EQ(fields.at("Interface I paged"), "1");
      EXPECT_EQ(fields.at("Interface I microdrive count"), "2");
      EXPECT_EQ(fields.at("Interface I custom rom"), "0");
    }
    EXPECT_EQ(fields.at("Interface_II_rom size"),
              "0x4000, sha1: " + utils::SHA1ToHex(memview(cartridge.data(), cartridge.size())));
    if (withMultiface) {
      EXPECT_EQ(fields.at("Multiface model"), "Multiface 128");
      EXPECT_EQ(fields.at("Multiface paged"), "1");
      EXPECT_EQ(fields.at("Multiface red button disabled"), "1");
      EXPECT_EQ(fields.at("multiface_ram size"),
                "0x2000, sha1: " + utils::SHA1ToHex(memview(multiface->GetRAM().data(), 8192)));
    }
    // The reference shows the stored level less the silent mid level 128.
    EXPECT_EQ(fields.at("SpecDrum dac"),
              std::to_string(DeviceOf<CheetahSpecDrum>(machine, PeripheralType::cheetah_specdrum)->GetDAC() - 128));
  }
  GLIM_SKIP_ROWS_LEFT_OUT(roms);
}

// The Multiface's model on every machine that takes one, as the reference
// names it in our files, and our reader gives the same device back. A model
// whose ROM is missing is left out.
TEST(SnapshotSZXDevices, TheReferenceNamesOurMultifaceModelOnEveryMachine) {
  GLIM_REQUIRE_TOOL("snapdump");
  testsupport::TempDir dir;
  testsupport::RowsLeftOut roms;
  struct Case {
    Model model;
    int attachAs;
    const char* name;
    MultifaceModel expected;
  };
  const Case cases[] = {{Model::spectrum_48k, 1, "Multiface 128", MultifaceModel::multiface_128},
                        {Model::spectrum_128k, 1, "Multiface 128", MultifaceModel::multiface_128},
                        {Model::spectrum_plus2, 1, "Multiface 128", MultifaceModel::multiface_128},
                        {Model::spectrum_plus2A, 2, "Multiface 3", MultifaceModel::multiface_3},
                        {Model::spectrum_plus3, 2, "Multiface 3", MultifaceModel::multiface_3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.model)) + " " + c.name);
    const AddOnROM& rom = MultifaceROM(c.attachAs);
    if (!HaveROM(roms, rom, std::string("the ") + rom.device + " rows")) continue;
    DeckHost source(c.model);
    ASSERT_TRUE(source.machine().AttachPeripheral(PeripheralType::multiface, true, c.attachAs));
    const std::filesystem::path file = dir / "multiface.szx";
    SaveFile(source.host, file);
    const auto fields = snaptest::SnapDumpFields(file);
    ASSERT_TRUE(fields.count("Multiface model"));
    EXPECT_EQ(fields.at("Multiface model"), c.name);
    DeckHost copy(Model::spectrum_48k);
    ASSERT_EQ(LoadFile(copy.host, file), Status::ok);
    auto* loaded = DeviceOf<Multiface>(copy.machine(), PeripheralType::multiface);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetModel(), c.expected);
  }
  // Our earlier files wrote 0 on the 128K-class machines: there the machine
  // still decides, so they load with the device they were saved with.
  for (const Model model : {Model::spectrum_128k, Model::spectrum_plus3}) {
    SCOPED_TRACE(static_cast<int>(model));
    const int attachAs = model == Model::spectrum_128k ? 1 : 2;
    const AddOnROM& rom = MultifaceROM(attachAs);
    if (!HaveROM(roms, rom, std::string("the ") + rom.device + " rows")) continue;
    DeckHost source(model);
    ASSERT_TRUE(source.machine().AttachPeripheral(PeripheralType::multiface, true, attachAs));
    SnapshotWriterSZX writer(source.host);
    ASSERT_EQ(writer.Write(), Status::ok);
    Bytes image = writer.GetOutput();
    const auto at = std::search(image.begin(), image.end(), std::begin("MFCE"), std::end("MFCE") - 1);
    ASSERT_NE(at, image.end());
    ASSERT_EQ(at[8], 1);
    at[8] = 0;
    DeckHost copy(Model::spectrum_48k);
    ASSERT_EQ(copy.host.Load(FileFormat::szx, image), Status::ok);
    auto* loaded = DeviceOf<Multiface>(copy.machine(), PeripheralType::multiface);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetModel(),
              model == Model::spectrum_128k ? MultifaceModel::multiface_128 : MultifaceModel::multiface_3);
  }
  GLIM_SKIP_ROWS_LEFT_OUT(roms);
}

// Files the reference library wrote load with the devices it describes.
TEST(SnapshotSZXDevices, LoadsTheReferenceDeviceFixturesAsItReadsThem) {
  GLIM_REQUIRE_TOOL("snapdump");
  struct Case {
    const char* name;
    PeripheralType type;
  };
  const Case cases[] = {{"IF1.szx", PeripheralType::zx_if1},         {"IF2R.szx", PeripheralType::zx_if2},
                        {"ZXPR.szx", PeripheralType::zx_printer},     {"DRUM.szx", PeripheralType::cheetah_specdrum},
                        {"AMXM.szx", PeripheralType::kempston_mouse}, {"USPE.szx", PeripheralType::uspeech}};
  // A fixture the test material lacks, or whose device cannot be made
  // without its files, is left out.
  testsupport::RowsLeftOut leftOut;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string relative = std::string("testdata/snapshot/szx/") + c.name;
    if (testsupport::SharedFile(relative).empty()) {
      leftOut.LeaveOut(c.name, modeltest::Reasons({modeltest::MissingMaterial({relative}), MissingDeviceFiles(c.type)}));
      continue;
    }
    const std::filesystem::path path = testsupport::SharedFile(relative);
    if (c.type == PeripheralType::uspeech) LoadTheBuildsAllophonePack();
    DeckHost host;
    ASSERT_EQ(LoadFile(host.host, path), Status::ok);
    MachinePeripheral* device = host.machine().GetPeripheral(c.type);
    const std::string missing = MissingDeviceFiles(c.type);
    if (device == nullptr && !missing.empty() && host.host.HasReportLine(GetPeripheralName(c.type) + " not attached")) {
      leftOut.LeaveOut(c.name, missing);
      continue;
    }
    ASSERT_NE(device, nullptr);
    const auto fields = snaptest::SnapDumpFields(path);
    if (c.type == PeripheralType::zx_if1) {
      EXPECT_EQ(std::to_string(device->GetPagingState()), fields.at("Interface I paged"));
      EXPECT_EQ(std::to_string(device->GetMicrodriveUnits()->GetUnitCount()),
                fields.at("Interface I microdrive count"));
    }
    if (c.type == PeripheralType::zx_if2) {
      const ROMImage* rom = device->GetROMImage();
      EXPECT_EQ("0x4000, sha1: " + utils::SHA1ToHex(memview(rom->image.data(), rom->image.size())),
                fields.at("Interface_II_rom size"));
    }
  }
  // The reference's Multiface One fixture needs the Multiface One ROM, which
  // the shared ROMs lack: the block is then reported and skipped cleanly.
  if (!leftOut.Without("MFCE.szx", "testdata/snapshot/szx/MFCE.szx")) {
    DeckHost host;
    EXPECT_EQ(LoadFile(host.host, testsupport::SharedFile("testdata/snapshot/szx/MFCE.szx")), Status::ok);
  }
  GLIM_SKIP_ROWS_LEFT_OUT(leftOut);
}

// Our image with every device block, cut at every length and with single
// bits flipped: each load returns, and a cut one never leaves a device half
// built in a way the sanitizers see. The Interface 1 and the Multiface are
// left out without their ROMs.
TEST(SnapshotSZXDevices, DeviceImagesCutOrFlippedFailCleanly) {
  testsupport::SettingsGuard guard;
  testsupport::RowsLeftOut roms;
  const bool withInterface1 = HaveROM(roms, kInterface1ROM, "the Interface 1");
  SettingsStore::Instance().CompressSZXSnapshot = true;
  DeckHost source;
  Machine& machine = source.machine();
  if (withInterface1) {
    ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::zx_if1, true, 2));
    DeviceOf<Interface1>(machine, PeripheralType::zx_if1)->SetROMImage(snaptest::Noise(8192, 1));
  }
  ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::zx_if2, true));
  DeviceOf<Interface2>(machine, PeripheralType::zx_if2)->InsertROM(Bytes(16384, 0x11));
  ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::zx_printer, true));
  ASSERT_TRUE(DeviceOf<ZXPrinter>(machine, PeripheralType::zx_printer)->SetPrintout(Bytes(64, 0x0F)));
  if (HaveROM(roms, kMultiface128ROM, "the Multiface")) {
    ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::multiface, true, 1));
  }
  ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::cheetah_specdrum, true));
  auto tape = std::make_shared<DataSource>();
  tape->SetMemoryData(TwoBlockTap(), "game.tap");
  ASSERT_EQ(source.deck.Load(tape, false), Status::ok);
  SnapshotWriterSZX writer(source.host);
  ASSERT_EQ(writer.Write(), Status::ok);
  const Bytes image = writer.GetOutput();
  // The device blocks start after the machine's own (the last RAMP), with
  // the Interface 1's, else with the Interface 2's that the writer puts
  // next; each block's start offset, for telling cuts inside a block from
  // cuts between.
  const char* const first = withInterface1 ? "IF1" : "IF2R";
  std::vector<std::size_t> starts;
  std::size_t devices = 0;
  for (std::size_t at = 8; at + 8 <= image.size();) {
    starts.push_back(at);
    if (std::equal(image.begin() + static_cast<std::ptrdiff_t>(at), image.begin() + static_cast<std::ptrdiff_t>(at) + 4,
                   first))
      devices = at;
    at += 8 + (image[at + 4] | (image[at + 5] << 8) | (image[at + 6] << 16) | (std::size_t{image[at + 7]} << 24));
  }
  ASSERT_GT(devices, 0u);
  for (std::size_t cut = devices; cut < image.size(); cut += 13) {
    const std::size_t blockStart = *(std::upper_bound(starts.begin(), starts.end(), cut) - 1);
    DeckHost copy;
    const Status status =
        copy.host.Load(FileFormat::szx, Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(cut)));
    // A cut inside a block's header leaves a few bytes the walk only warns of.
    if (cut >= blockStart + 8) {
      EXPECT_NE(status, Status::ok) << "cut at " << cut;
    }
  }
  for (std::size_t at = devices; at < image.size(); at += 11) {
    Bytes flipped = image;
    flipped[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
    DeckHost copy;
    copy.host.Load(FileFormat::szx, flipped);
  }
  GLIM_SKIP_ROWS_LEFT_OUT(roms);
}

// An input recording whose snapshot holds a tape: the recording replays the
// tape's signal itself, so the deck stays empty.
TEST(SnapshotSZXDevices, RecordingsLeaveTheTapeOfTheirSnapshotUnloaded) {
  testsupport::SettingsGuard guard;
  SettingsStore::Instance().EmbedSZXTapeImages = true;
  DeckHost source;
  auto tape = std::make_shared<DataSource>();
  tape->SetMemoryData(TwoBlockTap(), "game.tap");
  ASSERT_EQ(source.deck.Load(tape, false), Status::ok);
  SnapshotWriterSZX writer(source.host);
  ASSERT_EQ(writer.Write(), Status::ok);
  const Bytes szx = writer.GetOutput();
  ASSERT_EQ(BlocksCalled(szx, "TAPE").size(), 1u);

  const auto block = [](Bytes& file, std::uint8_t id, const Bytes& body) {
    file.push_back(id);
    const Bytes length = U32(static_cast<std::uint32_t>(body.size() + 5));
    file.insert(file.end(), length.begin(), length.end());
    file.insert(file.end(), body.begin(), body.end());
  };
  Bytes rzx = {'R', 'Z', 'X', '!', 0, 13, 0, 0, 0, 0};
  block(rzx, 0x30, Cat({U32(0), {'s', 'z', 'x', 0}, U32(static_cast<std::uint32_t>(szx.size())), szx}));
  block(rzx, 0x80, Cat({U32(1), {0}, U32(0), U32(0), {10, 0, 0, 0}}));
  DeckHost copy;
  auto recording = std::make_shared<DataSource>();
  recording->SetMemoryData(rzx, "test.rzx");
  copy.host.reader = SnapshotReader::Create(copy.host, FileFormat::rzx, recording);
  ASSERT_EQ(copy.host.reader->Read(), Status::ok);
  EXPECT_FALSE(copy.deck.IsLoaded());
  EXPECT_TRUE(copy.host.HasReportLine("Ignoring tape image within the .RZX file: \"embedded.tap\""));
}

// Files the reference library writes with devices attached (through the
// test-only szxmake) load with every device state it stored. The Interface 1
// and the Multiface are left out of the files without their ROMs.
TEST(SnapshotSZXDevices, LoadsTheDevicesTheReferenceLibraryWrites) {
#ifndef SZXMAKE_PATH
  GTEST_SKIP() << "libspectrum-dev not installed: szxmake was not built";
#else
  testsupport::TempDir dir;
  testsupport::RowsLeftOut roms;
  const bool withInterface1 = HaveROM(roms, kInterface1ROM, "the Interface 1");
  const bool withMultiface = HaveROM(roms, kMultiface128ROM, "the Multiface");
  struct Case {
    std::string machine;
    bool paged;
    bool lockout;
    bool red;
  };
  const Case cases[] = {{"48", true, false, true}, {"48", false, true, false}, {"128", true, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machine + (c.paged ? " paged" : "") + (c.lockout ? " locked out" : "") + (c.red ? " red" : ""));
    const std::filesystem::path file = dir / "reference.szx";
    const std::string multiface = "mf128:" + std::to_string(c.paged) + ":" + std::to_string(c.lockout) + ":" +
                                  std::to_string(c.red);
    std::vector<std::string> arguments = {SZXMAKE_PATH, file.string(), c.machine};
    if (withInterface1) arguments.push_back("if1:2:1");
    if (withMultiface) arguments.push_back(multiface);
    arguments.insert(arguments.end(), {"if2", "printer", "drum:-5", "mouse"});
    std::string output;
    ASSERT_TRUE(testsupport::RunTool(arguments, output));
    DeckHost host;
    ASSERT_EQ(LoadFile(host.host, file), Status::ok);
    Machine& machine = host.machine();
    EXPECT_EQ(machine.GetModel(), c.machine == "48" ? Model::spectrum_48k : Model::spectrum_128k);

    if (withInterface1) {
      auto* if1 = DeviceOf<Interface1>(machine, PeripheralType::zx_if1);
      ASSERT_NE(if1, nullptr);
      EXPECT_EQ(if1->GetMicrodriveCount(), 2u);
      EXPECT_EQ(if1->GetPagingState(), 1);
    }

    if (withMultiface) {
      auto* mf = DeviceOf<Multiface>(machine, PeripheralType::multiface);
      ASSERT_NE(mf, nullptr);
      EXPECT_EQ(mf->GetModel(), MultifaceModel::multiface_128);
      EXPECT_EQ(mf->GetPagingState(), c.paged ? 1 : 0);
      EXPECT_EQ(mf->IsEnabled(), !c.lockout);
      EXPECT_EQ(mf->IsButtonLatched(), c.red);
      for (std::size_t n = 0; n < 8192; n += 1021)
        EXPECT_EQ(mf->GetRAM()[n], static_cast<std::uint8_t>(n * 7 + 1)) << n;
    }

    auto* if2 = DeviceOf<Interface2>(machine, PeripheralType::zx_if2);
    ASSERT_NE(if2, nullptr);
    EXPECT_EQ(if2->GetPagingState(), 1);
    for (std::size_t n = 0; n < 16384; n += 1531)
      EXPECT_EQ(if2->GetROM().image[n], static_cast<std::uint8_t>(n * 13 + 5)) << n;

    // Each device that the model takes.
    for (const PeripheralType type :
         {PeripheralType::zx_printer, PeripheralType::cheetah_specdrum, PeripheralType::kempston_mouse}) {
      if (machine.IsPeripheralSupported(type)) {
        EXPECT_NE(machine.GetPeripheral(type), nullptr) << int(type);
      }
    }
    EXPECT_NE(machine.GetPeripheral(PeripheralType::zx_printer), nullptr);
  }
  GLIM_SKIP_ROWS_LEFT_OUT(roms);
#endif
}
