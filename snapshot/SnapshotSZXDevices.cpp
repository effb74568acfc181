// The SZX reader's handlers for the blocks of add-on devices and media:
// Interface 1 and its Microdrive cartridges, Multiface, Interface 2, ZX
// Printer and its paper, MicroSpeech, mouse, Fuller Orator, SpecDrum, the +3's
// drives and disks, and the tape. Layouts are described in SnapshotSZX.h.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/DataSource.h"
#include "foundation/Zlib.h"
#include "machine/CartridgeSlot.h"
#include "machine/Machine.h"
#include "machine/MachinePeripheral.h"
#include "machine/MicrodriveUnits.h"
#include "machine/MultifaceState.h"
#include "machine/PrinterOutput.h"
#include "machine/TapeDeckLink.h"
#include "peripherals/disk/FloppyController.h"
#include "snapshot/SnapshotHost.h"
#include "snapshot/SnapshotMediaPath.h"
#include "snapshot/SnapshotSZX.h"
#include "tape/CassetteDeck.h"

namespace {

// Reads a little-endian 16-bit number: bytes 34 12 (hex) give 0x1234. Nothing is range-checked
// here, so the caller must know that offset + 1 lies within the span; the handlers rely on the
// least payload size checked before they are called.
std::uint16_t Word16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// Each byte is widened to 32 unsigned bits before it is shifted. A plain byte would be promoted to
// a signed int, and a top byte of 0x80 or more shifted by 24 would run into the sign bit. As in
// Word16, the caller answers for all four bytes being there.
std::uint32_t Long32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) | (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) | (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

// Text up to its first zero byte.
std::string TextUpToZero(std::span<const std::uint8_t> bytes) {
  // Without a zero byte the search ends at the end of the span and the whole field becomes the
  // text, so a field filled to its last byte is still read within its bounds.
  const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return std::string(bytes.begin(), end);
}

// Serves both as the cap on the inflated cartridge and as the exact size it must reach.
constexpr std::size_t kIF2ROMSize = CartridgeSlot::kCartridgeSize;

}  // namespace

// The name is resolved against the folder of the snapshot's own image. A refusal is only logged
// and no status is touched, so callers drop the one medium and return.
std::optional<snapshotmedia::MediaFile> SnapshotSZX::ResolveMediaPath(const std::string& stored) {
  std::string why;
  std::optional<snapshotmedia::MediaFile> file =
      snapshotmedia::Resolve(stored, snapshotmedia::FolderOf(GetImage().get()), why);
  if (!file) Report(kTag, 1, "Ignoring the file named \"" + stored + "\": " + why);
  return file;
}

bool SnapshotSZX::MustWriteProtect(const snapshotmedia::MediaFile& file) const {
  // A snapshot from elsewhere must never make a program write over a file
  // that the user did not choose.
  return file.outside || GetHost().IsReadOnly();
}

void SnapshotSZX::ReportOutside(const snapshotmedia::MediaFile& file, const DataSource& source) {
  if (file.outside)
    Report(kTag, 1, "\"" + source.displayName + "\" is outside the snapshot's folder: inserted write-protected");
}

// The interface is attached before its ROM is looked at, so a bad ROM size or stream sets the
// status to malformed but leaves the interface in place. With flag bit 0 clear nothing is attached
// and the rest of the block is not read.
void SnapshotSZX::ParseInterface1(std::span<const std::uint8_t> payload, Status& status) {
  const std::uint16_t flags = Word16(payload, 0);
  if ((flags & 1) == 0) return;
  const std::uint8_t units = payload[2];
  // The second argument carries the number of Microdrive units here; ParseMicrodrive later
  // compares its unit number with the count the interface reports.
  AttachPeripheral(PeripheralType::zx_if1, units);
  MachinePeripheral* if1 = GetHost().GetMachine()->GetPeripheral(PeripheralType::zx_if1);
  if (if1 != nullptr && (flags & 4) != 0) if1->SetPagingState(1);
  const std::uint16_t romSize = Word16(payload, 38);
  if (romSize != 0 && romSize != 8192 && romSize != 16384) {
    Report(kTag, 2, "Unsupported custom Interface 1 ROM size of " + std::to_string(romSize) + " bytes");
    status = Status::malformed;
    return;
  }
  if (romSize != 0 && if1 != nullptr) {
    // The data field starts at payload offset fixedSize_ - 1 and runs for dataLength_ bytes, so
    // both members must still describe this very block when the handler runs.
    const std::span<const std::uint8_t> data = payload.subspan(fixedSize_ - 1, dataLength_);
    std::vector<std::uint8_t> image;
    if ((flags & 2) != 0) {
      Report(kTag, 0, "A compressed custom IF1 ROM is present");
      if (utils::InflateZlib(data.data(), data.size(), image, romSize) != Status::ok) {
        Report(kTag, 2, "Unable to expand the embedded IF1 ROM image");
        status = Status::malformed;
        // Drops whatever the inflater had already written, so that the emptiness test below keeps
        // a partial ROM from being installed.
        image.clear();
      }
    } else {
      Report(kTag, 0, "A custom IF1 ROM is present");
      // The check must come before the copy: a header may announce 16384 bytes in a block that
      // holds fewer, and the copy would then read past the data field.
      if (CheckBlockSize(romSize, status)) image.assign(data.begin(), data.begin() + romSize);
    }
    if (!image.empty()) if1->SetROMImage(image);
  }
  Report(kTag, 0, std::to_string(units) + " Microdrives are attached to the IF1");
}

// Depends on an earlier Interface 1 block, as the units belong to that peripheral; without it the
// status becomes malformed. Other refusals, such as an embedded image, a bad unit number or a
// cartridge that will not load, are logged and leave the status alone.
void SnapshotSZX::ParseMicrodrive(std::span<const std::uint8_t> payload, Status& status) {
  Machine& machine = *GetHost().GetMachine();
  MachinePeripheral* if1 = machine.GetPeripheral(PeripheralType::zx_if1);
  if (if1 == nullptr) {
    Report(kTag, 2, "A Microdrive cartridge block " + blockName_ + " was encountered before an IF1 block");
    status = Status::malformed;
    return;
  }
  MicrodriveUnits* units = if1->GetMicrodriveUnits();
  if (units == nullptr) {
    Report(kTag, 1, "Unexpected error: if1 == nullptr");
    return;
  }
  if ((Word16(payload, 0) & 2) != 0) {
    Report(kTag, 1, "Unsupported embedded Microdrive cartridge image");
    return;
  }
  const std::uint8_t unit = payload[2];
  // A unit beyond those the Interface 1 was made with is out of range too.
  if (unit < 1 || unit > 8 || unit > units->GetUnitCount()) {
    Report(kTag, 1,
           "Ignoring Microdrive cartridge as its drive number is out of range (1-8) : " + std::to_string(unit));
    return;
  }
  // The length comes from the file and may be anything up to 4294967295, so it is checked against
  // the data field before it is used to cut the name out of the payload.
  const std::uint32_t length = Long32(payload, 8);
  if (!CheckBlockSize(length, status)) return;
  const std::string name = TextUpToZero(payload.subspan(12, length));
  Report(kTag, 0, "Cartridge file for unit #" + std::to_string(unit) + ": " + name);
  const std::optional<snapshotmedia::MediaFile> file = ResolveMediaPath(name);
  if (!file) return;
  auto source = std::make_shared<DataSource>();
  source->SetPath(file->path);
  // Protection is passed along with the insertion, so the cartridge is never in the unit
  // unprotected, unlike the disk path, which sets it afterwards.
  const Status inserted = units->InsertCartridge(unit, source, MustWriteProtect(*file));
  if (inserted != Status::ok) {
    Report(kTag, 1, "Unable to load cartridge. Result: " + utils::GetStatusText(inserted));
    return;
  }
  ReportOutside(*file, *source);
}

// Works in three steps: choose the model, obtain the RAM image, then attach the device and restore
// its state. A compressed image that fails to expand returns before the attach, so no device is
// added for it.
void SnapshotSZX::ParseMultiface(std::span<const std::uint8_t> payload, Status& status) {
  const std::uint8_t flags = payload[1];
  if ((flags & 0x20) != 0) {
    Report(kTag, 1, "16K RAM version of Multiface not supported");
    return;
  }
  Machine& machine = *GetHost().GetMachine();
  std::optional<std::int32_t> model;
  switch (machine.GetModel()) {
    case Model::spectrum_16k:
    case Model::spectrum_48k:
      // On the 16K and 48K the block's own model byte counts, and 0 or 1 is accepted. Any other
      // value leaves the model unset and the block is ignored.
      if (payload[0] <= 1) model = payload[0];
      break;
    case Model::spectrum_128k:
    // On these machines the model byte is disregarded: a block with 0 there still gives model 1 on
    // a 128K and model 2 on a +3.
    case Model::spectrum_plus2: model = 1; break;
    case Model::spectrum_plus2A:
    case Model::spectrum_plus3: model = 2; break;
    default: break;
  }
  if (!model) {
    Report(kTag, 1, "Unable to determine which Multiface model to attach");
    return;
  }
  std::vector<std::uint8_t> ram;
  const std::span<const std::uint8_t> data = payload.subspan(fixedSize_ - 1, dataLength_);
  if ((flags & 2) != 0) {
    const Status inflate = utils::InflateZlib(data.data(), data.size(), ram, MultifaceState::kRAMSize);
    if (inflate != Status::ok) {
      Report(kTag, 1, "Unable to expand the Multiface RAM");
      // A stream that runs past 8 KiB is as broken as one that ends early.
      status = inflate == Status::too_big ? Status::compression_error : inflate;
      return;
    }
    // The cap makes a longer result fail above, so only a short one gets here. It is a warning,
    // not an error, and the bytes found are still handed to the device.
    if (ram.size() != MultifaceState::kRAMSize)
      Report(kTag, 1,
             "Expected to find Multiface RAM length of " + std::to_string(MultifaceState::kRAMSize) +
                 " bytes, but found " + std::to_string(ram.size()));
  } else if (CheckBlockSize(MultifaceState::kRAMSize, status)) {
    ram.assign(data.begin(), data.begin() + MultifaceState::kRAMSize);
  }
  AttachPeripheral(PeripheralType::multiface, static_cast<std::uint32_t>(*model));
  MachinePeripheral* device = machine.GetPeripheral(PeripheralType::multiface);
  MultifaceState* multiface = device ? device->GetMultifaceState() : nullptr;
  if (multiface == nullptr) {
    Report(kTag, 1, "Unexpected mfDevice == nullptr");
    return;
  }
  // Paging in shows a 128 or 3: the lock-out flag is applied after it.
  device->SetPagingState(flags & 1);
  // The model is asked of the attached device, because it decides which flag holds the enabled
  // state. Both flags are set when the device is off, hence the tests for zero: flags 0x10 disable
  // model 0, while flags 0x04 disable the others.
  const bool one = multiface->GetModelNumber() == 0;
  multiface->SetEnabled(one ? (flags & 0x10) == 0 : (flags & 4) == 0);
  multiface->SetButtonLatched((flags & 8) != 0);
  multiface->SetRAMImage(ram);
}

// The cartridge is expanded and measured before the interface is attached, so a bad image adds no
// peripheral. Only a stored length beyond the block changes the status; a stream that fails or has
// the wrong size is just logged.
void SnapshotSZX::ParseInterface2ROM(std::span<const std::uint8_t> payload, Status& status) {
  Report(kTag, 0, "ZX Interface 2 ROM Present");
  const std::uint32_t length = Long32(payload, 0);
  if (!CheckBlockSize(length, status)) return;
  std::vector<std::uint8_t> image;
  // The cap equals the expected size, so an oversized stream stops early with too_big. That case
  // is let through the next test to be reported as a size mismatch rather than a broken stream.
  const Status inflate = utils::InflateZlib(payload.data() + 4, length, image, kIF2ROMSize);
  if (inflate != Status::ok && inflate != Status::too_big) {
    Report(kTag, 1, "Unable to inflate the IF2 ROM image");
    return;
  }
  if (inflate == Status::too_big || image.size() != kIF2ROMSize) {
    Report(kTag, 1,
           "The embedded ZX Interface 2 ROM Present has expanded to " +
               (inflate == Status::too_big ? "more than " + std::to_string(kIF2ROMSize) : std::to_string(image.size())) +
               " not the expected " + std::to_string(kIF2ROMSize) + " bytes");
    return;
  }
  AttachPeripheral(PeripheralType::zx_if2, 0);
  MachinePeripheral* device = GetHost().GetMachine()->GetPeripheral(PeripheralType::zx_if2);
  if (CartridgeSlot* slot = device ? device->GetCartridgeSlot() : nullptr) slot->InsertROM(image);
}

void SnapshotSZX::ParseZXPrinter(std::span<const std::uint8_t> payload) {
  if ((Word16(payload, 0) & 1) != 0) AttachPeripheral(PeripheralType::zx_printer, 0);
}

// The row count is used for the log line alone; the paper itself is rebuilt from the bytes. The
// printer must already be attached, otherwise the status becomes hardware_not_present.
void SnapshotSZX::ParsePrintout(std::span<const std::uint8_t> payload, Status& status) {
  Report(kTag, 0, "ZX Printer roll is present containing " + std::to_string(Word16(payload, 2)) + " lines of print-out");
  MachinePeripheral* device = GetHost().GetMachine()->GetPeripheral(PeripheralType::zx_printer);
  status = RestorePrintout(payload, device ? device->GetPrinterOutput() : nullptr);
  if (status != Status::ok) Report(kTag, 1, "Unable to restore the ZX Printer paper roll");
}

// Needs a payload of at least 12 bytes, since the header fields are read and skipped without a
// check. It uses no reader state, so it can be called without a snapshot being parsed.
Status SnapshotSZX::RestorePrintout(std::span<const std::uint8_t> payload, PrinterOutput* printer) {
  if (printer == nullptr) return Status::hardware_not_present;
  const std::span<const std::uint8_t> tail = payload.subspan(12);
  if ((Word16(payload, 0) & 1) != 0) {
    std::vector<std::uint8_t> rows;
    // The stream is taken to be everything after the header; the stored length is consulted only
    // for uncompressed rows.
    const Status inflate = utils::InflateZlib(tail.data(), tail.size(), rows, utils::kDefaultInflateCap);
    if (inflate != Status::ok) return inflate;
    return printer->SetPrintedRows(rows) ? Status::ok : Status::malformed;
  }
  const std::uint32_t length = Long32(payload, 4);
  // Guards the call to first(), which requires a length no greater than the span. A shorter length
  // is accepted and the bytes after it are ignored.
  if (length > tail.size()) return Status::malformed;
  return printer->SetPrintedRows(tail.first(length)) ? Status::ok : Status::malformed;
}

void SnapshotSZX::ParseMicroSpeech(std::span<const std::uint8_t> payload) {
  AttachPeripheral(PeripheralType::uspeech, 0);
  if (MachinePeripheral* device = GetHost().GetMachine()->GetPeripheral(PeripheralType::uspeech))
    device->SetPagingState(payload[0] != 0 ? 1 : 0);
}

// Only type 2 attaches a device; any other type is logged and passed over.
void SnapshotSZX::ParseMouse(std::span<const std::uint8_t> payload) {
  Report(kTag, 0, "Mouse type " + std::to_string(payload[0]) + " present");
  if (payload[0] == 2) AttachPeripheral(PeripheralType::kempston_mouse, 0);
}

void SnapshotSZX::ParseFullerOrator() { AttachPeripheral(PeripheralType::fuller_orator, 0); }

void SnapshotSZX::ParseSpecDrum(std::span<const std::uint8_t> payload) {
  AttachPeripheral(PeripheralType::cheetah_specdrum, 0);
  // The level is shown as a signed byte, so 0xF0 is logged as -16.
  Report(kTag, 0, "SpecDrum volume " + std::to_string(static_cast<std::int8_t>(payload[0])));
}

// Drive A is marked present whatever the count, and the count decides only about drive B. Machines
// without a floppy controller get the log line and nothing else.
void SnapshotSZX::ParsePlus3Drives(std::span<const std::uint8_t> payload) {
  const std::uint8_t drives = payload[0];
  const bool motor = payload[1] != 0;
  Report(kTag, 0,
         std::to_string(drives) + " floppy drives are present, with power " + std::string(motor ? "on" : "off"));
  FloppyController* controller = GetHost().GetMachine()->GetFloppyController();
  if (controller == nullptr) return;
  controller->SetMotor(motor);
  FloppyDrive& driveA = controller->GetUnit(0);
  driveA.present = true;
  FloppyDrive& driveB = controller->GetUnit(1);
  if (drives < 2) {
    // The head and index state are reset only when a disk is really being taken out, which has to
    // be tested before Clear() empties the image.
    if (driveB.image.IsInserted()) {
      driveB.headPosition = 0;
      driveB.overIndexHole = true;
    }
    driveB.image.Clear();
    driveB.present = false;
  } else {
    driveB.present = true;
  }
}

// The drive number is checked first because it later indexes the controller's units, of which this
// block may name 0 or 1. The name is built only after its length has passed CheckBlockSize.
void SnapshotSZX::ParseDiskFile(std::span<const std::uint8_t> payload, Status& status) {
  const std::uint8_t drive = payload[2];
  if (drive > 1) {
    Report(kTag, 1, "Invalid drive number in " + blockName_ + ": " + std::to_string(drive) + " . Ignoring this block.");
    return;
  }
  const std::uint32_t length = Long32(payload, 3);
  if (!CheckBlockSize(length, status)) return;
  const std::string name(payload.begin() + 7, payload.begin() + 7 + length);
  Report(kTag, 0, std::string("Drive ") + (drive == 0 ? "A" : "B") + ": disk file: " + name);
  FloppyController* controller = GetHost().GetMachine()->GetFloppyController();
  if (controller == nullptr) {
    Report(kTag, 1, "The machine has no disk drives: the disk is not inserted");
    return;
  }
  const std::optional<snapshotmedia::MediaFile> file = ResolveMediaPath(name);
  if (!file) return;
  auto source = std::make_shared<DataSource>();
  source->SetPath(file->path);
  // Insertion has to precede the write protection below, which is set on the image held by the
  // drive.
  const Status inserted = controller->InsertDisk(drive, source);
  if (inserted != Status::ok) {
    Report(kTag, 2, "  Error \"" + utils::GetStatusText(inserted) + "\" inserting disk image: " + name);
    return;
  }
  // Set only, never cleared: the image protects itself from a file that
  // cannot be written back (an archive member, a read-only file).
  if (MustWriteProtect(*file)) controller->GetUnit(drive).image.SetWriteProtected(true);
  ReportOutside(*file, *source);
}

// Both kinds of tape, embedded and linked, end up as one DataSource that the common tail loads
// into the deck. The length check comes first, as the data span covers either the image or the
// file name.
void SnapshotSZX::ParseTape(std::span<const std::uint8_t> payload, Status& status) {
  const std::uint16_t block = Word16(payload, 0);
  const std::uint16_t flags = Word16(payload, 2);
  const std::uint32_t size = Long32(payload, 4);
  const std::uint32_t length = Long32(payload, 8);
  if (!CheckBlockSize(length, status)) return;
  const std::span<const std::uint8_t> data = payload.subspan(28, length);
  auto source = std::make_shared<DataSource>();
  if ((flags & 1) != 0) {
    const std::string extension = TextUpToZero(payload.subspan(12, 16));
    Report(kTag, 0, "Embedded tape image present: " + extension);
    if ((flags & 2) != 0) {
      // The stored size is only compared afterwards: a wrong one warns.
      const Status inflate = utils::InflateZlib(data.data(), data.size(), source->data, utils::kDefaultInflateCap);
      if (inflate != Status::ok) {
        Report(kTag, 2, "Unable to inflate the embedded tape image");
        status = inflate == Status::too_big ? Status::compression_error : inflate;
        return;
      }
      if (source->data.size() != size)
        Report(kTag, 1,
               "Uncompressed embedded tape size (" + std::to_string(source->data.size()) +
                   ") is not the expected size of " + std::to_string(size));
    } else {
      source->data.assign(data.begin(), data.end());
    }
    source->SetMemoryName("embedded." + extension);
  } else {
    // A linked name may be stored with or without closing zero bytes; all trailing ones are
    // removed so that they do not become part of the path.
    std::string name(data.begin(), data.end());
    while (!name.empty() && name.back() == '\0') name.pop_back();
    // Tapes are never written back, so one from anywhere is inserted as it is.
    const std::optional<snapshotmedia::MediaFile> file = ResolveMediaPath(name);
    if (!file) return;
    // For a member of an archive, the archive is the file that must be there.
    source->SetPath(file->path);
    std::error_code error;
    if (!std::filesystem::is_regular_file(source->path, error)) {
      Report(kTag, 1, "The linked tape is not available: \"" + name + "\"");
      return;
    }
    Report(kTag, 0, "Linked tape present: \"" + name + "\"");
  }
  // Tested after the source is prepared, so the message can name the tape, and a broken embedded
  // stream is still reported through the status.
  if (IsInsideRecording()) {
    Report(kTag, 1, "Ignoring tape image within the .RZX file: \"" + source->displayName + "\"");
    return;
  }
  TapeDeckLink* link = GetHost().GetMachine()->GetTapeDeck();
  CassetteDeck* deck = link ? link->GetCassetteDeck() : nullptr;
  if (deck == nullptr) {
    Report(kTag, 1, "The machine has no tape deck: the tape is not inserted");
    return;
  }
  const Status loaded = deck->Load(source, false);
  if (loaded != Status::ok) {
    Report(kTag, 1, "Unable to insert tape: " + std::to_string(static_cast<int>(loaded)));
    status = loaded;
    return;
  }
  // The stored position refers to blocks of this tape, so it can be applied only once the load has
  // succeeded.
  deck->MoveToBlock(block);
}
