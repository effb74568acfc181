#include "snapshot/SnapshotSZX.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Lines.h"
#include "foundation/SettingsStore.h"
#include "foundation/Zlib.h"
#include "machine/AYRegisterState.h"
#include "machine/Machine.h"
#include "machine/SpectrumState.h"
#include "peripherals/PeripheralNames.h"
#include "peripherals/ProfileManager.h"
#include "snapshot/SnapshotHost.h"
#include "snapshot/SpeccyPages.h"
#include "z80/Z80.h"

namespace {

constexpr std::size_t kFileHeaderSize = 8;

std::uint16_t Word(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

std::uint32_t Long(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) | (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) | (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

// The model of a machine id; none for the ids that name hardware without a
// model here (Pentagon 128 is decided by the caller).
Model ModelOfMachineId(std::uint8_t id) {
  switch (id) {
    case 0: return Model::spectrum_16k;
    case 1: return Model::spectrum_48k;
    case 2: return Model::spectrum_128k;
    case 3: return Model::spectrum_plus2;
    case 4: return Model::spectrum_plus2A;
    case 5: return Model::spectrum_plus3;
    default: return Model::none;
  }
}

constexpr std::uint8_t kPentagon128Id = 7;

// What a user is told when the file asks for a machine this program does not
// emulate: the machine by name, from the format's list of machine ids.
std::string UnsupportedMachineText(std::uint8_t id) {
  static constexpr std::string_view kNames[] = {
      "",                    "",                "",             "",              "",
      "",                    "Spectrum +3e",    "Pentagon 128", "Timex TC2048",  "Timex TC2068",
      "Scorpion ZS 256",     "Spectrum SE",     "Timex TS2068", "Pentagon 512",  "Pentagon 1024",
      "NTSC Spectrum 48K",   "Spectrum 128Ke",
  };
  if (id < std::size(kNames) && !kNames[id].empty()) return std::string(kNames[id]) + " snapshots are not supported";
  return "SZX snapshots of machine id " + std::to_string(id) + " are not supported";
}

// The identifier bytes in file order, each in lower-case hexadecimal without
// leading zeros ('X' 'Y' 'Z' 0 is "58595a0").
std::string IdentifierHex(std::span<const std::uint8_t> id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : id) {
    if (byte >= 16) text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

}  // namespace

SnapshotSZX::SnapshotSZX(SnapshotHost& host, std::shared_ptr<DataSource> image)
    : SnapshotReader(host, FileFormat::szx, std::move(image)) {}

bool SnapshotSZX::Verbose() const { return GetHost().GetSettings().SnapshotProcessingLogLevel >= 1; }

std::size_t SnapshotSZX::GetRemainingSize() const {
  const std::size_t size = Bytes().size();
  return position_ < size ? size - position_ : 0;
}

Status SnapshotSZX::Parse() {
  blockSize_ = 0;
  fixedSize_ = 0;
  dataLength_ = 0;
  const std::span<const std::uint8_t> bytes = Bytes();
  if (bytes.size() < kFileHeaderSize) {
    Report(kTag, 2, "The .szx file is only " + std::to_string(bytes.size()) + " bytes long");
    return Status::malformed;
  }
  if (!std::equal(bytes.begin(), bytes.begin() + 4, "ZXST")) {
    Report(kTag, 2, "Missing header of 'ZXST'");
    return Status::malformed;
  }
  version_ = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
  const std::uint8_t machineId = bytes[6];
  Report(kTag, 0,
         "SZX version " + std::to_string(bytes[4]) + "." + std::to_string(bytes[5]) + ". Machine id " +
             std::to_string(machineId));

  Model model = ModelOfMachineId(machineId);
  if (machineId == kPentagon128Id && GetHost().GetSettings().SubstitutePentagon128K) {
    const std::string text = "Substituting a Spectrum 128 for a Pentagon 128K";
    GetHost().AddToLoadReport(text);
    Log(kTag, 0, text);
    GetHost().MessageForUser("Using a Spectrum 128 in place of a Pentagon 128K. The file may not run as expected.",
                             MessageStyle::warning, 0);
    model = Model::spectrum_128k;
  }
  if (model == Model::none) {
    Report(kTag, 2, UnsupportedMachineText(machineId));
    return Status::unsupported_hardware;
  }
  if (!CreateMachine(model)) return Status::error_creating_machine;
  SpectrumState* speccy = GetSpectrumState();
  if (speccy == nullptr) return Status::error_creating_machine;
  if (speccy->IsOriginalModel()) {
    speccy->SetAlternateTimings((bytes[7] & 1) != 0);
    speccy->InitialiseTimings();
  }

  position_ = kFileHeaderSize;
  Status result = Status::ok;
  while (GetRemainingSize() >= kSZXBlockHeaderSize && position_ <= bytes.size() && result == Status::ok) {
    result = ParseNextBlock();
    blockSize_ = 0;
    fixedSize_ = 0;
    dataLength_ = 0;
  }
  if (const std::size_t left = GetRemainingSize(); left != 0)
    Report(kTag, 1, "Unexpected bytes remaining after parsing all SZX blocks: " + std::to_string(left));
  return result;
}

Status SnapshotSZX::ParseNextBlock() {
  if (GetRemainingSize() <= kSZXBlockHeaderSize) {
    Report(kTag, 2, "Not enough bytes remaining to complete a ZXSTBLOCK");
    return Status::malformed;
  }
  const std::span<const std::uint8_t> bytes = Bytes();
  const std::span<const std::uint8_t, 4> id = bytes.subspan(position_).first<4>();
  blockName_.clear();
  for (const std::uint8_t byte : id) {
    if (byte == 0) continue;
    if (byte < 0x20 || byte >= 0x80) {
      Report(kTag, 2, "Encountered a block header with invalid characters");
      return Status::malformed;
    }
    blockName_ += static_cast<char>(byte);
  }
  fixedSize_ = 0;
  blockSize_ = Long(bytes, position_ + 4);
  if (blockSize_ > kMaxBlockSize) {
    Report(kTag, 2,
           "Block " + blockName_ + " is larger than " + std::to_string(kMaxBlockSize) +
               " bytes: " + std::to_string(blockSize_));
    return Status::malformed;
  }
  // 64-bit: a size near 4 GiB must not wrap past the image's end.
  if (static_cast<std::uint64_t>(position_) + kSZXBlockHeaderSize + blockSize_ > bytes.size()) {
    Report(kTag, 2, "Block " + blockName_ + " is reporting itself larger than the remaining file length");
    return Status::malformed;
  }
  const std::optional<SZXBlock> kind = FindSZXBlockKind(id);
  if (Verbose()) Log(kTag, 0, "Processing block " + blockName_ + " (" + std::to_string(blockSize_) + " bytes)");
  if (kind) {
    fixedSize_ = GetSZXBlockKind(*kind).recordSize - static_cast<std::uint32_t>(kSZXBlockHeaderSize);
    // An Interface 1 block without its last fixed byte is still accepted, and
    // so is a creator block without custom data (the record's size counts
    // the first byte of that data; other writers omit it).
    const bool shortByOne = *kind == SZXBlock::interface1 || *kind == SZXBlock::creator;
    const std::uint32_t least = shortByOne ? fixedSize_ - 1 : fixedSize_;
    if (blockSize_ < least) {
      Log(kTag, 2,
          "The " + blockName_ + " block size is reported as " + std::to_string(blockSize_) +
              ", but expected a minimum of " + std::to_string(least));
      return Status::malformed;
    }
    dataLength_ = static_cast<std::uint64_t>(blockSize_) + 1 - fixedSize_;
  }

  const std::span<const std::uint8_t> payload = bytes.subspan(position_ + kSZXBlockHeaderSize, blockSize_);
  Status status = Status::ok;
  bool handled = true;
  if (!kind) {
    handled = false;
  } else {
    switch (*kind) {
      case SZXBlock::creator: ParseCreator(payload); break;
      case SZXBlock::z80_registers: ParseZ80Registers(payload); break;
      case SZXBlock::spectrum_registers: ParseSpectrumRegisters(payload); break;
      case SZXBlock::custom_rom: ParseCustomROM(payload, status); break;
      case SZXBlock::ram_page: ParseRAMPage(payload, status); break;
      case SZXBlock::ay: ParseAY(payload); break;
      case SZXBlock::keyboard: ParseKeyboard(payload); break;
      case SZXBlock::joystick: ParseJoysticks(payload); break;
      case SZXBlock::interface1: ParseInterface1(payload, status); break;
      case SZXBlock::microdrive: ParseMicrodrive(payload, status); break;
      case SZXBlock::multiface: ParseMultiface(payload, status); break;
      case SZXBlock::interface2: ParseInterface2ROM(payload, status); break;
      case SZXBlock::zx_printer: ParseZXPrinter(payload); break;
      case SZXBlock::printout: ParsePrintout(payload, status); break;
      case SZXBlock::uspeech: ParseMicroSpeech(payload); break;
      case SZXBlock::mouse: ParseMouse(payload); break;
      case SZXBlock::fuller_orator: ParseFullerOrator(); break;
      case SZXBlock::specdrum: ParseSpecDrum(payload); break;
      case SZXBlock::plus3: ParsePlus3Drives(payload); break;
      case SZXBlock::disk: ParseDiskFile(payload, status); break;
      case SZXBlock::tape: ParseTape(payload, status); break;
    }
  }
  if (!handled) Log(kTag, 0, "Skipping unhandled block type of 0x" + IdentifierHex(id) + " (" + blockName_ + ")");
  position_ += kSZXBlockHeaderSize + blockSize_;
  return status;
}

bool SnapshotSZX::CheckBlockSize(std::uint64_t n, Status& status) {
  const std::uint64_t need = n + fixedSize_ - 1;
  if (blockSize_ >= need) return true;
  Report(kTag, 2,
         "Insufficient data in block " + blockName_ + ". Expected " + std::to_string(need) + " bytes, but is only " +
             std::to_string(blockSize_));
  status = Status::malformed;
  return false;
}

void SnapshotSZX::ParseCreator(std::span<const std::uint8_t> payload) {
  const std::string creator = utils::StringFromFixedField(reinterpret_cast<const char*>(payload.data()), 32);
  SetName(creator);
  Report(kTag, 0,
         "Created by " + creator + " (" + std::to_string(Word(payload, 32)) + "." + std::to_string(Word(payload, 34)) +
             ")");
  const std::span<const std::uint8_t> custom = payload.subspan(36);
  Report(kTag, 0, std::to_string(custom.size()) + " bytes of custom creator data are present");
  SetCustomData(custom);
  InterpretAndDisplayCustomData(custom);
}

void SnapshotSZX::ParseZ80Registers(std::span<const std::uint8_t> payload) {
  glimz80::Z80& cpu = GetZ80();
  cpu.af = Word(payload, 0);
  cpu.bc = Word(payload, 2);
  cpu.de = Word(payload, 4);
  cpu.hl = Word(payload, 6);
  cpu.ix = Word(payload, 16);
  cpu.iy = Word(payload, 18);
  cpu.pc = Word(payload, 22);
  cpu.sp = Word(payload, 20);
  cpu.afAlt = Word(payload, 8);
  cpu.bcAlt = Word(payload, 10);
  cpu.deAlt = Word(payload, 12);
  cpu.hlAlt = Word(payload, 14);
  const std::uint8_t iff1 = payload[26];
  if (iff1 > 1) Report(kTag, 1, "IFF1 contains an invalid value of " + std::to_string(iff1));
  cpu.iff1 = iff1 != 0 ? 1 : 0;
  const std::uint8_t iff2 = payload[27];
  if (iff2 > 1) Report(kTag, 1, "IFF2 contains an invalid value of " + std::to_string(iff2));
  cpu.iff2 = iff2 != 0 ? 1 : 0;
  cpu.i = payload[24];
  cpu.r = payload[25];
  cpu.r7 = static_cast<std::uint8_t>(payload[25] & 0x80);
  // After I: an impossible mode is replaced by one chosen from I.
  SetInterruptMode(payload[28]);
  const std::uint16_t memptr = Word(payload, 35);
  if (version_ >= 0x0104 && memptr != 0) cpu.wz = memptr;
  const std::uint8_t flags = payload[34];
  cpu.halted = (flags >> 1) & 1;
  cpu.postei = flags & 1;
  cpu.affectedflags = (flags >> 2) & 1;
  GetHost().GetMachine()->SetFrameTStates(Long(payload, 29));
}

void SnapshotSZX::ParseSpectrumRegisters(std::span<const std::uint8_t> payload) {
  SpectrumState& speccy = *GetSpectrumState();
  speccy.SetLastPortFE(static_cast<std::uint8_t>((payload[3] & ~7) | (payload[0] & 7)));
  speccy.WritePort7FFD(payload[1]);
  speccy.WritePort1FFD(payload[2]);
}

void SnapshotSZX::ParseRAMPage(std::span<const std::uint8_t> payload, Status& status) {
  const std::uint8_t page = payload[2];
  if (Verbose()) Report(kTag, 0, "Processing RAM page " + std::to_string(page));
  const std::span<std::uint8_t> writable = snapshotpages::WritableRAMPage(*GetSpectrumState(), page);
  if (writable.size() != kPageSize) {
    Report(kTag, 2, "Unsupported RAM page of " + std::to_string(page));
    status = Status::unsupported_hardware;
    return;
  }
  const std::span<const std::uint8_t> data = payload.subspan(fixedSize_ - 1, dataLength_);
  std::uint8_t* target = writable.data();
  if ((Word(payload, 0) & 1) != 0) {
    // Inflated aside and copied only when the stream gives exactly one page:
    // a stream cut short or running long is refused, the page untouched.
    std::vector<std::uint8_t> inflated;
    const Status inflate = utils::InflateZlib(data.data(), data.size(), inflated, kPageSize);
    if (inflate != Status::ok || inflated.size() != kPageSize) {
      Report(kTag, 2, "Unable to inflate RAM page #" + std::to_string(page));
      status = inflate == Status::out_of_memory ? Status::out_of_memory : Status::malformed;
      return;
    }
    std::copy(inflated.begin(), inflated.end(), target);
    return;
  }
  if (!CheckBlockSize(kPageSize, status)) return;
  std::copy_n(data.begin(), kPageSize, target);
}

void SnapshotSZX::ParseCustomROM(std::span<const std::uint8_t> payload, Status& status) {
  const std::uint32_t size = Long(payload, 2);
  // No Spectrum has a ROM near the inflate cap; a larger size is not taken
  // as a promise of that much output.
  if (size == 0 || size % kPageSize != 0 || size > utils::kDefaultInflateCap) {
    Report(kTag, 1, "Unsupported custom ROM size of " + std::to_string(size) + " bytes");
    return;
  }
  const std::span<const std::uint8_t> data = payload.subspan(fixedSize_ - 1, dataLength_);
  std::vector<std::uint8_t> image;
  if ((Word(payload, 0) & 1) != 0) {
    Report(kTag, 0, "A compressed custom ROM of " + std::to_string(size) + " bytes is present");
    const Status inflate = utils::InflateZlib(data.data(), data.size(), image, size);
    if (inflate != Status::ok || image.size() != size) {
      Report(kTag, 2, "Unable to expand the embedded custom ROM image");
      status = Status::malformed;
      return;
    }
  } else {
    Report(kTag, 0, "An un-compressed custom ROM of " + std::to_string(size) + " bytes is present");
    if (CheckBlockSize(size, status)) image.assign(data.begin(), data.begin() + size);
  }
  if (!GetHost().GetMachine()->SetCustomROMs(memview(image))) Report(kTag, 1, "Unable to set custom ROM!");
}

void SnapshotSZX::LoadAYChip(AYRegisterState& chip, std::span<const std::uint8_t> payload) {
  chip.SelectRegister(payload[1]);
  for (std::uint8_t reg = 0; reg < 16; ++reg) chip.SetRegister(reg, payload[2 + reg]);
}

void SnapshotSZX::ParseAY(std::span<const std::uint8_t> payload) {
  Machine& machine = *GetHost().GetMachine();
  const std::uint8_t flags = payload[0];
  if ((flags & 1) != 0) {
    AttachPeripheral(PeripheralType::fuller_box, 0);
    if (MachinePeripheral* fuller = machine.GetPeripheral(PeripheralType::fuller_box)) {
      if (AYRegisterState* chip = fuller->GetAYRegisters()) LoadAYChip(*chip, payload);
    }
  }
  if (flags != 0 && (flags & 2) == 0) return;
  // The chip at the 128K's ports: an add-on on the 16K and 48K, built in on
  // the others.
  if (machine.IsPeripheralSupported(PeripheralType::didaktic_melodik)) {
    AttachPeripheral(PeripheralType::didaktic_melodik, 0);
    if (MachinePeripheral* melodik = machine.GetPeripheral(PeripheralType::didaktic_melodik)) {
      if (AYRegisterState* chip = melodik->GetAYRegisters()) LoadAYChip(*chip, payload);
    }
  } else if (AYRegisterState* builtIn = GetSpectrumState()->GetBuiltInAYRegisters()) {
    LoadAYChip(*builtIn, payload);
  }
}

void SnapshotSZX::ParseKeyboard(std::span<const std::uint8_t> payload) {
  const bool issue2 = (Long(payload, 0) & 1) != 0;
  GetSpectrumState()->SetIssue2(issue2);
  if (issue2) Report(kTag, 0, "Issue 2 hardware (16k/48k)");
  const std::uint8_t number = payload[4];
  EmulatedJoystick joystick = EmulatedJoystick::none;
  if (number < kSZXJoysticks.size()) {
    joystick = kSZXJoysticks[number];
  } else if (number == kSZXKeyboardCursorKeys) {
    joystick = EmulatedJoystick::native_cursor_keys;
  }
  Report(kTag, 0, "Keyboard type " + std::to_string(number) + " -> " + GetEmulatedJoystickName(joystick));
  if (joystick == EmulatedJoystick::none || !GetHost().GetSettings().AllowControllerOverrides ||
      GetHost().IsReadOnly())
    return;
  Machine& machine = *GetHost().GetMachine();
  if (joystick == EmulatedJoystick::kempston) machine.AttachPeripheral(PeripheralType::kempston_joystick, true);
  if (joystick == EmulatedJoystick::fuller) machine.AttachPeripheral(PeripheralType::fuller_box, true);
  ProfileManager& profiles = ProfileManager::Instance();
  const auto lock = profiles.Lock();
  profiles.SelectProfile(ControllerType::keyboard, "");
  // The keyboard may have no selected entry (profiles reset, "Default" gone):
  // then there is nothing to change.
  ProfileManager::Slot& slot = profiles.GetSlot(ControllerType::keyboard);
  if (slot.profile != nullptr) slot.profile->joystick = joystick;
}

void SnapshotSZX::ParseJoysticks(std::span<const std::uint8_t> payload) {
  const bool port31 = (Long(payload, 0) & 1) != 0;
  Report(kTag, 0, std::string("ZXSTJOYF_ALWAYSPORT31: ") + (port31 ? "1" : "0"));
  if (port31) AttachPeripheral(PeripheralType::kempston_joystick, 0);
  ApplyJoystickType(1, payload[4]);
  ApplyJoystickType(2, payload[5]);
}

void SnapshotSZX::ApplyJoystickType(int player, std::uint8_t type) {
  std::optional<EmulatedJoystick> joystick;
  if (type < kSZXJoysticks.size()) {
    joystick = kSZXJoysticks[type];
  } else if (type == kSZXNoJoystick) {
    joystick = EmulatedJoystick::none;
  }
  Report(kTag, 0,
         "Joystick #" + std::to_string(player) + " type " + std::to_string(type) + " -> " +
             (joystick ? GetEmulatedJoystickName(*joystick) : std::string("Unsupported")));
  if (joystick)
    SetEmulatedJoystick(*joystick, player == 1 ? ControllerType::controller_1 : ControllerType::controller_2);
}
