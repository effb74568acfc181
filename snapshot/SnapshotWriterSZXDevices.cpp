// The SZX writer's blocks for add-on devices and media (layouts above
// SnapshotSZX): Interface 1 and its cartridges, Interface 2, ZX Printer and
// its paper, the +3's drives and disks, MicroSpeech, tape, mouse, Multiface,
// Fuller Orator and SpecDrum.
#include <algorithm>
#include <string>
#include <vector>

#include <zlib.h>

#include "foundation/DataSource.h"
#include "foundation/GlimmyLog.h"
#include "foundation/SettingsStore.h"
#include "foundation/Zlib.h"
#include "machine/Machine.h"
#include "machine/MachinePeripheral.h"
#include "machine/MicrodriveUnits.h"
#include "machine/MultifaceState.h"
#include "machine/PrinterOutput.h"
#include "machine/ROMImage.h"
#include "machine/TapeDeckLink.h"
#include "peripherals/disk/FloppyController.h"
#include "platform/Text.h"
#include "peripherals/microdrive/MDRSector.h"
#include "peripherals/microdrive/MicrodriveUnit.h"
#include "snapshot/SnapshotHost.h"
#include "snapshot/SnapshotMediaPath.h"
#include "snapshot/SnapshotWriterSZX.h"
#include "tape/CassetteDeck.h"

namespace {

void PutWord16(std::vector<std::uint8_t>& chunk, std::size_t offset, std::uint16_t value) {
  chunk[offset] = static_cast<std::uint8_t>(value);
  chunk[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void PutLong32(std::vector<std::uint8_t>& chunk, std::size_t offset, std::uint32_t value) {
  PutWord16(chunk, offset, static_cast<std::uint16_t>(value));
  PutWord16(chunk, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

// The extension of a file name without its dot: the part after the last dot
// of the name, where a name made only of dots or with its only dot in first
// place has none; a colon ends the name first.
std::string ExtensionOf(std::string name) {
  if (const std::size_t colon = name.find(':'); colon != std::string::npos) name.resize(colon);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
  if (name.find_first_not_of('.') == std::string::npos) return {};
  return name.substr(dot + 1);
}

// A zlib stream of stored (uncompressed) deflate blocks: what every reader
// of the Interface 2 block can inflate, for a cartridge that does not shrink.
bool StoredZlibStream(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t size) {
  uLongf length = compressBound(static_cast<uLong>(size));
  out.resize(length);
  if (compress2(out.data(), &length, data, static_cast<uLong>(size), Z_NO_COMPRESSION) != Z_OK) return false;
  out.resize(length);
  return true;
}

}  // namespace

std::string SnapshotWriterSZX::MediaName(const DataSource& source) const {
  const std::filesystem::path& target = GetTargetPath();
  std::filesystem::path folder;
  if (!target.empty()) folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  return snapshotmedia::StoredName(source, folder);
}

void SnapshotWriterSZX::WriteInterface1Block(const Machine& machine) {
  MachinePeripheral* if1 = machine.GetPeripheral(PeripheralType::zx_if1);
  if (if1 == nullptr) return;
  const MicrodriveUnits* units = if1->GetMicrodriveUnits();
  const ROMImage* rom = if1->GetROMImage();
  const bool custom = rom != nullptr && rom->custom && !rom->image.empty();
  bool compressed = false;
  if (custom && GetHost().GetSettings().CompressSZXSnapshot)
    compressed = utils::DeflateZlib(scratch_, rom->image.data(), rom->image.size());
  const std::size_t dataSize = !custom ? 0 : compressed ? scratch_.size() : rom->image.size();
  std::vector<std::uint8_t>& block = AddChunk(48 + dataSize);
  SetBlockHeader(block, SZXBlock::interface1, block.size());
  PutWord16(block, 8,
            static_cast<std::uint16_t>(1 | (compressed ? 2 : 0) | (if1->GetPagingState() != 0 ? 4 : 0)));
  const std::uint32_t count = units ? units->GetUnitCount() : 0;
  block[10] = static_cast<std::uint8_t>(count == 0 ? 1 : count);
  if (!custom) return;
  PutWord16(block, 46, static_cast<std::uint16_t>(rom->image.size()));
  const std::uint8_t* data = compressed ? scratch_.data() : rom->image.data();
  std::copy_n(data, dataSize, block.begin() + 48);
}

void SnapshotWriterSZX::WriteMicrodriveBlocks(const Machine& machine) {
  MachinePeripheral* if1 = machine.GetPeripheral(PeripheralType::zx_if1);
  const MicrodriveUnits* units = if1 ? if1->GetMicrodriveUnits() : nullptr;
  if (units == nullptr) return;
  for (std::uint32_t number = 1; number <= std::min<std::uint32_t>(units->GetUnitCount(), 8); ++number) {
    const MicrodriveUnit* unit = units->GetUnit(number);
    if (unit == nullptr || !unit->IsCartridgePresent()) continue;
    const std::string name = unit->GetSource() ? MediaName(*unit->GetSource()) : std::string();
    std::vector<std::uint8_t>& block = AddChunk(21 + name.size());
    SetBlockHeader(block, SZXBlock::microdrive, block.size());
    block[10] = static_cast<std::uint8_t>(number);
    block[11] = unit->IsMotorOn() ? 1 : 0;
    PutWord16(block, 12, static_cast<std::uint16_t>(unit->GetSectorIndex() * MDRSector::kSize + unit->GetCursor()));
    if (unit->IsMotorOn()) PutWord16(block, 14, static_cast<std::uint16_t>(unit->GetPreambleBytesLeft()));
    PutLong32(block, 16, static_cast<std::uint32_t>(name.size() + 1));
    std::copy(name.begin(), name.end(), block.begin() + 20);
  }
}

void SnapshotWriterSZX::WriteInterface2Block(const Machine& machine) {
  MachinePeripheral* if2 = machine.GetPeripheral(PeripheralType::zx_if2);
  if (if2 == nullptr || if2->GetPagingState() == 0) return;
  const ROMImage* rom = if2->GetROMImage();
  if (rom == nullptr || rom->image.empty()) return;
  // A cartridge that does not shrink is still stored as a zlib stream (of
  // stored blocks), so that the save never fails for it.
  if (!utils::DeflateZlib(scratch_, rom->image.data(), rom->image.size()) &&
      !StoredZlibStream(scratch_, rom->image.data(), rom->image.size())) {
    GlimmyLog::Instance().Log(1, std::string(kTag) + "Unable to store the Interface 2 cartridge");
    return;
  }
  std::vector<std::uint8_t>& block = AddChunk(12 + scratch_.size());
  SetBlockHeader(block, SZXBlock::interface2, block.size());
  PutLong32(block, 8, static_cast<std::uint32_t>(scratch_.size()));
  std::copy(scratch_.begin(), scratch_.end(), block.begin() + 12);
}

std::vector<std::uint8_t> SnapshotWriterSZX::BuildPrinterPaperBlock(const PrinterOutput& printer, bool compress) {
  const std::span<const PrinterOutput::PrintedRow> rows = printer.GetPrintedRows();
  std::vector<std::uint8_t> raw;
  raw.reserve(rows.size() * sizeof(PrinterOutput::PrintedRow));
  for (const PrinterOutput::PrintedRow& row : rows) raw.insert(raw.end(), row.begin(), row.end());
  std::vector<std::uint8_t> packed;
  const bool compressed = compress && !raw.empty() && utils::DeflateZlib(packed, raw.data(), raw.size());
  const std::vector<std::uint8_t>& data = compressed ? packed : raw;
  std::vector<std::uint8_t> block(20 + std::max<std::size_t>(data.size(), 1), 0);
  SetBlockHeader(block, SZXBlock::printout, block.size());
  PutWord16(block, 8, compressed ? 1 : 0);
  // The row count field is 16 bits: a longer roll says 65535 there, while
  // the length field (32 bits) still counts every row.
  PutWord16(block, 10, static_cast<std::uint16_t>(std::min<std::size_t>(rows.size(), 0xFFFF)));
  PutLong32(block, 12, static_cast<std::uint32_t>(raw.size()));
  std::copy(data.begin(), data.end(), block.begin() + 20);
  return block;
}

void SnapshotWriterSZX::WritePrinterBlocks(const Machine& machine) {
  MachinePeripheral* device = machine.GetPeripheral(PeripheralType::zx_printer);
  if (device == nullptr) return;
  std::vector<std::uint8_t>& block = AddChunk(10);
  SetBlockHeader(block, SZXBlock::zx_printer, block.size());
  PutWord16(block, 8, 1);
  const PrinterOutput* printer = device->GetPrinterOutput();
  if (printer == nullptr || !GetHost().GetSettings().ZXPrinterSaveRollInSZX) return;
  const std::vector<std::uint8_t> paper = BuildPrinterPaperBlock(*printer, GetHost().GetSettings().CompressSZXSnapshot);
  AppendData(paper);
}

void SnapshotWriterSZX::WritePlus3Blocks(const Machine& machine) {
  if (machine.GetModel() != Model::spectrum_plus3) return;
  // The controller is reached through the host's machine (the same one):
  // the machine hands it out only for changes.
  Machine* live = GetHost().GetMachine();
  const FloppyController* controller = live ? live->GetFloppyController() : nullptr;
  if (controller == nullptr) return;
  std::vector<std::uint8_t>& drives = AddChunk(10);
  SetBlockHeader(drives, SZXBlock::plus3, drives.size());
  std::uint8_t present = 0;
  for (std::size_t unit = 0; unit < 4; ++unit)
    if (controller->GetUnit(unit).present) ++present;
  drives[8] = present;
  drives[9] = controller->IsMotorOn() ? 1 : 0;
  for (std::uint8_t unit = 0; unit < 2; ++unit) {
    const FloppyDrive& drive = controller->GetUnit(unit);
    const std::shared_ptr<DataSource>& source = drive.image.GetSource();
    if (!drive.present || !drive.image.IsInserted() || !source || source->displayName.empty()) continue;
    const std::string name = MediaName(*source);
    if (name.empty()) continue;
    std::vector<std::uint8_t>& block = AddChunk(15 + name.size());
    SetBlockHeader(block, SZXBlock::disk, block.size());
    block[10] = unit;
    PutLong32(block, 11, static_cast<std::uint32_t>(name.size()));
    std::copy(name.begin(), name.end(), block.begin() + 15);
  }
}

void SnapshotWriterSZX::WriteTapeBlock(const Machine& machine) {
  TapeDeckLink* link = machine.GetTapeDeck();
  const CassetteDeck* deck = link ? link->GetCassetteDeck() : nullptr;
  if (deck == nullptr || !deck->IsLoaded()) return;
  const std::shared_ptr<DataSource>& source = deck->GetImage().GetSource();
  if (!source || source->data.empty()) return;
  const std::uint16_t current =
      static_cast<std::uint16_t>(deck->GetCurrentBlockNumber() == 0 ? 0 : deck->GetCurrentBlockNumber() - 1);
  const bool linkable = source->kind == DataSource::Kind::file && !source->path.empty();
  if (!GetEmbedTapeImages() && linkable) {
    const std::string name = MediaName(*source);
    std::vector<std::uint8_t>& block = AddChunk(36 + name.size());
    SetBlockHeader(block, SZXBlock::tape, block.size());
    PutWord16(block, 8, current);
    PutLong32(block, 16, static_cast<std::uint32_t>(name.size()));
    std::copy(name.begin(), name.end(), block.begin() + 36);
    return;
  }
  if (!GetEmbedTapeImages())
    GlimmyLog::Instance().Log(1, std::string(kTag) +
                                     "The tape image will be embedded as cannot link to another embedded image or an "
                                     "image within an archive");
  std::string extension = ExtensionOf(platform::PathToUtf8(source->GetFileName()));
  if (extension.size() > 15) extension.resize(15);
  const std::vector<std::uint8_t>& image = source->data;
  const bool compressed = GetHost().GetSettings().CompressSZXSnapshot &&
                          utils::DeflateZlib(scratch_, image.data(), image.size());
  const std::size_t stored = compressed ? scratch_.size() : image.size();
  std::vector<std::uint8_t>& block = AddChunk(36 + stored);
  SetBlockHeader(block, SZXBlock::tape, block.size());
  PutWord16(block, 8, current);
  PutWord16(block, 10, compressed ? 3 : 1);
  PutLong32(block, 12, static_cast<std::uint32_t>(image.size()));
  PutLong32(block, 16, static_cast<std::uint32_t>(stored));
  std::copy(extension.begin(), extension.end(), block.begin() + 20);
  std::copy_n(compressed ? scratch_.data() : image.data(), stored, block.begin() + 36);
}

void SnapshotWriterSZX::WriteMultifaceBlock(const Machine& machine) {
  MachinePeripheral* device = machine.GetPeripheral(PeripheralType::multiface);
  const MultifaceState* multiface = device ? device->GetMultifaceState() : nullptr;
  if (multiface == nullptr) return;
  const std::span<const std::uint8_t> ram = multiface->GetRAMImage();
  const bool compressed = utils::DeflateZlib(scratch_, ram.data(), ram.size());
  const std::size_t stored = compressed ? scratch_.size() : ram.size();
  std::vector<std::uint8_t>& block = AddChunk(10 + stored);
  SetBlockHeader(block, SZXBlock::multiface, block.size());
  // The format's model byte: 0 the One, 1 the 128 (read as the 3 on the
  // +2A and +3), on every machine, as other readers take it.
  const bool one = multiface->GetModelNumber() == 0;
  block[8] = one ? 0 : 1;
  block[9] = static_cast<std::uint8_t>((device->GetPagingState() != 0 ? 1 : 0) | (compressed ? 2 : 0) |
                                       (!one && !multiface->IsEnabled() ? 4 : 0) |
                                       (multiface->IsButtonLatched() ? 8 : 0) |
                                       (one && !multiface->IsEnabled() ? 0x10 : 0));
  std::copy_n(compressed ? scratch_.data() : ram.data(), stored, block.begin() + 10);
}

void SnapshotWriterSZX::WriteSmallDeviceBlock(SZXBlock kind, std::uint8_t value) {
  const std::size_t total = GetSZXBlockKind(kind).recordSize;
  std::vector<std::uint8_t>& block = AddChunk(total);
  SetBlockHeader(block, kind, total);
  block[8] = value;
}
