#include "snapshot/SnapshotWriterSZX.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "foundation/GlimmyLog.h"
#include "foundation/KeyValueXML.h"
#include "foundation/ProductInfo.h"
#include "foundation/SettingsStore.h"
#include "foundation/Zlib.h"
#include "machine/Machine.h"
#include "machine/AYRegisterState.h"
#include "machine/MachinePeripheral.h"
#include "machine/SpectrumState.h"
#include "peripherals/ProfileManager.h"
#include "snapshot/SnapshotHost.h"
#include "z80/Z80.h"

namespace {

constexpr std::uint8_t kMajorVersion = 1;
constexpr std::uint8_t kMinorVersion = 5;
constexpr std::size_t kCreatorNameSize = 32;

void PutWord(std::vector<std::uint8_t>& chunk, std::size_t offset, std::uint16_t value) {
  chunk[offset] = static_cast<std::uint8_t>(value);
  chunk[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void PutLong(std::vector<std::uint8_t>& chunk, std::size_t offset, std::uint32_t value) {
  PutWord(chunk, offset, static_cast<std::uint16_t>(value));
  PutWord(chunk, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

std::uint8_t MachineId(Model model) {
  switch (model) {
    case Model::spectrum_16k: return 0;
    case Model::spectrum_48k: return 1;
    case Model::spectrum_128k: return 2;
    case Model::spectrum_plus2: return 3;
    case Model::spectrum_plus2A: return 4;
    case Model::spectrum_plus3: return 5;
    default: return 0;
  }
}

// The joystick of a controller's selected profile entry as the blocks number
// it; 8 (none) when the controller has no entry.
std::uint8_t ControllerJoystick(const ProfileManager& profiles, ControllerType controller, bool keyboard) {
  const ControllerProfile* entry = profiles.GetSlot(controller).profile;
  return entry ? GetSZXJoystickNumber(entry->joystick, keyboard) : kSZXNoJoystick;
}

}  // namespace

SnapshotWriterSZX::SnapshotWriterSZX(SnapshotHost& host) : SnapshotWriter(host, FileFormat::szx) {}

void SnapshotWriterSZX::SetBlockHeader(std::vector<std::uint8_t>& block, SZXBlock kind, std::size_t total) {
  const SZXBlockKind& entry = GetSZXBlockKind(kind);
  std::copy(entry.id.begin(), entry.id.end(), block.begin());
  PutLong(block, 4, static_cast<std::uint32_t>(total - kSZXBlockHeaderSize));
}

Status SnapshotWriterSZX::Write() {
  const Machine* machine = GetHost().GetMachine();
  const SpectrumState* speccy = machine ? machine->GetSpectrumState() : nullptr;
  if (speccy == nullptr) return Status::unsupported;
  try {
    WriteHeader(*machine, *speccy);
    WriteCreatorBlock();
    WriteZ80RegsBlock(*machine);
    WriteSpectrumRegsBlock(*speccy);
    WriteKeyboardBlock(*speccy);
    WriteJoystickBlock(*machine);
    WriteCustomROMBlock(*machine);
    switch (machine->GetModel()) {
      case Model::spectrum_16k: WriteRAMPageBlock(*speccy, 5); break;
      case Model::spectrum_48k:
        for (const std::uint8_t page : {5, 2, 0}) WriteRAMPageBlock(*speccy, page);
        break;
      default:
        for (std::uint8_t page = 0; page < 8; ++page) WriteRAMPageBlock(*speccy, page);
        break;
    }
    WriteAYBlock(*machine, *speccy);
    WriteInterface1Block(*machine);
    WriteMicrodriveBlocks(*machine);
    WriteInterface2Block(*machine);
    WritePrinterBlocks(*machine);
    WritePlus3Blocks(*machine);
    if (const MachinePeripheral* speech = machine->GetPeripheral(PeripheralType::uspeech))
      WriteSmallDeviceBlock(SZXBlock::uspeech, speech->GetPagingState() != 0 ? 1 : 0);
    WriteTapeBlock(*machine);
    if (machine->GetPeripheral(PeripheralType::kempston_mouse) != nullptr)
      WriteSmallDeviceBlock(SZXBlock::mouse, 2);
    WriteMultifaceBlock(*machine);
    if (machine->GetPeripheral(PeripheralType::fuller_orator) != nullptr)
      WriteSmallDeviceBlock(SZXBlock::fuller_orator, 0);
    if (const MachinePeripheral* drum = machine->GetPeripheral(PeripheralType::cheetah_specdrum))
      WriteSmallDeviceBlock(SZXBlock::specdrum, drum->GetDACLevel().value_or(128));
  } catch (const std::exception& error) {
    GlimmyLog::Instance().Log(2, std::string(kTag) + "Unable to generate SZX snapshot image: " + error.what());
    return Status::error_generating_snapshot;
  }
  return Status::ok;
}

void SnapshotWriterSZX::WriteHeader(const Machine& machine, const SpectrumState& speccy) {
  std::vector<std::uint8_t>& header = AddChunk(8);
  std::copy_n("ZXST", 4, header.begin());
  header[4] = kMajorVersion;
  header[5] = kMinorVersion;
  header[6] = MachineId(machine.GetModel());
  header[7] = speccy.IsOriginalModel() && speccy.GetAlternateTimings() ? 1 : 0;
}

void SnapshotWriterSZX::WriteCreatorBlock() {
  const std::string xml = utils::RenderKeyValuesAsXML({{"Producer", std::string(ProductName)},
                                                       {"Version", std::string(ProductVersion)},
                                                       {"ManifestVersion", std::string(ProductCommit)},
                                                       {"OS", "Linux"}},
                                                      "Snapshot");
  const std::size_t total = 44 + xml.size();
  std::vector<std::uint8_t>& block = AddChunk(total);
  SetBlockHeader(block, SZXBlock::creator, total);
  std::copy_n(ProductName.begin(), std::min(ProductName.size(), kCreatorNameSize), block.begin() + 8);
  int major = 0;
  int minor = 0;
  utils::GetProgramVersion(major, minor);
  PutWord(block, 40, static_cast<std::uint16_t>(major));
  PutWord(block, 42, static_cast<std::uint16_t>(minor));
  std::copy(xml.begin(), xml.end(), block.begin() + 44);
}

void SnapshotWriterSZX::WriteZ80RegsBlock(const Machine& machine) {
  const glimz80::Z80& cpu = machine.GetZ80();
  std::vector<std::uint8_t>& block = AddChunk(45);
  SetBlockHeader(block, SZXBlock::z80_registers, block.size());
  const std::uint16_t words[] = {cpu.af,    cpu.bc,    cpu.de, cpu.hl, cpu.afAlt, cpu.bcAlt,
                                 cpu.deAlt, cpu.hlAlt, cpu.ix, cpu.iy, cpu.sp,    cpu.pc};
  for (std::size_t index = 0; index < std::size(words); ++index) PutWord(block, 8 + 2 * index, words[index]);
  block[32] = cpu.i;
  block[33] = cpu.GetR();
  block[34] = cpu.iff1 == 1 ? 1 : 0;
  block[35] = cpu.iff2 == 1 ? 1 : 0;
  block[36] = cpu.im;
  PutLong(block, 37, machine.GetFrameTStates());
  block[42] = static_cast<std::uint8_t>((cpu.postei ? 1 : 0) | (cpu.halted ? 2 : 0) | (cpu.affectedflags ? 4 : 0));
  PutWord(block, 43, cpu.wz);
}

void SnapshotWriterSZX::WriteSpectrumRegsBlock(const SpectrumState& speccy) {
  std::vector<std::uint8_t>& block = AddChunk(16);
  SetBlockHeader(block, SZXBlock::spectrum_registers, block.size());
  block[8] = static_cast<std::uint8_t>(speccy.GetLastPortFE() & 7);
  block[9] = speccy.Is128Class() ? speccy.GetLastPort7FFD() : 0;
  block[10] = speccy.IsPlus3Class() ? speccy.GetLastPort1FFD() : 0;
  block[11] = speccy.GetLastPortFE();
}

void SnapshotWriterSZX::WriteKeyboardBlock(const SpectrumState& speccy) {
  std::vector<std::uint8_t>& block = AddChunk(13);
  SetBlockHeader(block, SZXBlock::keyboard, block.size());
  PutLong(block, 8, speccy.IsIssue2() ? 1 : 0);
  ProfileManager& profiles = ProfileManager::Instance();
  const auto lock = profiles.Lock();
  block[12] = ControllerJoystick(profiles, ControllerType::keyboard, true);
}

void SnapshotWriterSZX::WriteJoystickBlock(const Machine& machine) {
  std::vector<std::uint8_t>& block = AddChunk(14);
  SetBlockHeader(block, SZXBlock::joystick, block.size());
  ProfileManager& profiles = ProfileManager::Instance();
  const auto lock = profiles.Lock();
  block[12] = ControllerJoystick(profiles, ControllerType::controller_1, false);
  block[13] = ControllerJoystick(profiles, ControllerType::controller_2, false);
  // Neither player plays the Kempston, yet its interface is there: the flag
  // keeps it attached when the file is read back.
  const std::uint8_t kempston = GetSZXJoystickNumber(EmulatedJoystick::kempston, false);
  const bool attached = machine.GetPeripheral(PeripheralType::kempston_joystick) != nullptr;
  PutLong(block, 8, block[12] != kempston && block[13] != kempston && attached ? 1 : 0);
}

void SnapshotWriterSZX::WriteCustomROMBlock(const Machine& machine) {
  std::vector<std::uint8_t> roms;
  if (!machine.GetCustomROMs(roms)) return;
  const bool compressed =
      GetHost().GetSettings().CompressSZXSnapshot && utils::DeflateZlib(scratch_, roms.data(), roms.size());
  const std::vector<std::uint8_t>& data = compressed ? scratch_ : roms;
  // An empty image still has its one data byte.
  const std::size_t total = 14 + std::max<std::size_t>(data.size(), 1);
  std::vector<std::uint8_t>& block = AddChunk(total);
  SetBlockHeader(block, SZXBlock::custom_rom, total);
  PutWord(block, 8, compressed ? 1 : 0);
  PutLong(block, 10, static_cast<std::uint32_t>(roms.size()));
  std::copy(data.begin(), data.end(), block.begin() + 14);
}

void SnapshotWriterSZX::WriteRAMPageBlock(const SpectrumState& speccy, std::uint8_t page) {
  const std::uint8_t* start = speccy.GetRAMPagePointer(page);
  if (start == nullptr) throw std::runtime_error("Unexpected RAM page nullptr");
  // A page that does not shrink is stored as it is, flag clear: one page of
  // noise never fails the save.
  const bool compressed =
      GetHost().GetSettings().CompressSZXSnapshot && utils::DeflateZlib(scratch_, start, kPageSize);
  const std::size_t size = compressed ? scratch_.size() : kPageSize;
  const std::uint8_t* data = compressed ? scratch_.data() : start;
  std::vector<std::uint8_t>& block = AddChunk(11 + size);
  SetBlockHeader(block, SZXBlock::ram_page, block.size());
  PutWord(block, 8, compressed ? 1 : 0);
  block[10] = page;
  std::copy_n(data, size, block.begin() + 11);
}

void SnapshotWriterSZX::WriteAYBlock(const Machine& machine, const SpectrumState& speccy) {
  const auto boardChip = [&machine](PeripheralType type) -> const AYRegisterState* {
    MachinePeripheral* board = machine.GetPeripheral(type);
    return board ? board->GetAYRegisters() : nullptr;
  };
  const AYRegisterState* chip = nullptr;
  std::uint8_t source = 0;
  if (const AYRegisterState* builtIn = speccy.GetBuiltInAYRegisters()) {
    chip = builtIn;
  } else if (const AYRegisterState* melodik = boardChip(PeripheralType::didaktic_melodik)) {
    chip = melodik;
    source = 2;
  } else if (const AYRegisterState* fuller = boardChip(PeripheralType::fuller_box)) {
    chip = fuller;
    source = 1;
  }
  if (chip == nullptr) return;
  std::vector<std::uint8_t>& block = AddChunk(26);
  SetBlockHeader(block, SZXBlock::ay, block.size());
  block[8] = source;
  block[9] = chip->GetSelectedRegister();
  for (std::uint8_t reg = 0; reg < 16; ++reg) block[10 + reg] = chip->GetRegister(reg);
}
