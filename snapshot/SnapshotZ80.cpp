#include "snapshot/SnapshotZ80.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ByteCursor.h"
#include "foundation/SettingsStore.h"
#include "machine/Machine.h"
#include "machine/AYRegisterState.h"
#include "machine/MachinePeripheral.h"
#include "machine/SpectrumState.h"
#include "snapshot/SnapshotHost.h"
#include "z80/Z80.h"

namespace {

// The machines behind the hardware numbers this program does not emulate,
// named so that the user learns what the file asks for.
std::string UnsupportedHardwareText(std::uint8_t hardware) {
  std::string_view name;
  switch (hardware) {
    case 2: name = "SamRam"; break;
    case 9: name = "Pentagon 128"; break;
    case 10: name = "Scorpion ZS 256"; break;
    case 11: name = "Didaktik Kompakt"; break;
    case 14: name = "Timex TC2048"; break;
    case 15: name = "Timex TC2068"; break;
    case 128: name = "Timex TS2068"; break;
    default: break;
  }
  if (name.empty()) return "Z80 snapshots of hardware type " + std::to_string(hardware) + " are not supported";
  return std::string(name) + " snapshots are not supported";
}

constexpr std::size_t kRegisterHeaderSize = 30;
constexpr std::size_t kVersion2MinimumSize = 86;

std::uint16_t Word(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// Byte 12 of the header: 255 stands for 1 (old writers' "flags not set").
std::uint8_t HeaderFlags(std::span<const std::uint8_t> bytes) { return bytes[12] == 255 ? 1 : bytes[12]; }

bool Is128Class(Model model) {
  return model == Model::spectrum_128k || model == Model::spectrum_plus2 || model == Model::spectrum_plus2A ||
         model == Model::spectrum_plus3;
}

}  // namespace

Status DecodeZ80RLE(std::span<const std::uint8_t> input, std::span<std::uint8_t> output, std::size_t& consumed,
                    std::size_t& produced) {
  consumed = 0;
  produced = 0;
  while (consumed < input.size() && produced < output.size()) {
    if (input.size() - consumed >= 4 && input[consumed] == 0xED && input[consumed + 1] == 0xED) {
      const std::size_t count = input[consumed + 2];
      if (count > output.size() - produced) return Status::malformed;
      std::fill_n(output.begin() + static_cast<std::ptrdiff_t>(produced), count, input[consumed + 3]);
      produced += count;
      consumed += 4;
    } else {
      output[produced++] = input[consumed++];
    }
  }
  return Status::ok;
}

SnapshotZ80::SnapshotZ80(SnapshotHost& host, std::shared_ptr<DataSource> image)
    : SnapshotReader(host, FileFormat::z80, std::move(image)) {}

bool SnapshotZ80::Verbose() const { return GetHost().GetSettings().SnapshotProcessingLogLevel != 0; }

Status SnapshotZ80::Parse() {
  const std::span<const std::uint8_t> bytes = Bytes();
  if (bytes.size() < kRegisterHeaderSize) {
    Report(kTag, 2, "Invalid file size for a Z80 snapshot: " + std::to_string(bytes.size()) + " bytes");
    Log(kTag, 2, "Unable to read " + GetImageName());
    return Status::bad_size;
  }
  parsedLength_ = 0;
  return Word(bytes, 6) != 0 ? ParseVersion1() : ParseVersion2Or3();
}

void SnapshotZ80::ApplyRegisterHeader() {
  const std::span<const std::uint8_t> h = Bytes();
  const std::uint8_t flags = HeaderFlags(h);
  glimz80::Z80& cpu = GetZ80();
  cpu.af = static_cast<std::uint16_t>((h[0] << 8) | h[1]);
  cpu.bc = Word(h, 2);
  cpu.hl = Word(h, 4);
  cpu.pc = Word(h, 6);
  cpu.sp = Word(h, 8);
  cpu.i = h[10];
  cpu.r7 = static_cast<std::uint8_t>((flags & 1) << 7);
  cpu.r = static_cast<std::uint8_t>((h[11] & 0x7F) | cpu.r7);
  cpu.de = Word(h, 13);
  cpu.bcAlt = Word(h, 15);
  cpu.deAlt = Word(h, 17);
  cpu.hlAlt = Word(h, 19);
  cpu.afAlt = static_cast<std::uint16_t>((h[21] << 8) | h[22]);
  cpu.iy = Word(h, 23);
  cpu.ix = Word(h, 25);
  SetInterruptMode(h[29] & 3);
  cpu.iff1 = h[27] != 0 ? 1 : 0;
  cpu.iff2 = h[28] != 0 ? 1 : 0;
  if (SpectrumState* speccy = GetSpectrumState()) speccy->SetIssue2((h[29] & 4) != 0);
  const int joystick = h[29] >> 6;
  Report(kTag, 0, "Joystick type: " + std::to_string(joystick));
  if (joystick == 1) SetEmulatedJoystick(EmulatedJoystick::kempston, ControllerType::controller_1);
}

Status SnapshotZ80::ParseVersion1() {
  const std::span<const std::uint8_t> bytes = Bytes();
  Report(kTag, 0, "This is a Z80 version 1 snapshot");
  selectedModel_ = Model::spectrum_48k;
  if (!CreateMachine(Model::spectrum_48k)) return Status::out_of_memory;
  ApplyRegisterHeader();
  SpectrumState* speccy = GetSpectrumState();
  if (speccy == nullptr) return Status::error_creating_machine;

  std::size_t size = bytes.size() - kRegisterHeaderSize;
  if (size > kVersion1RAMSize) {
    Report(kTag, 1,
           "Truncating the memory dump to " + std::to_string(kVersion1RAMSize) + " bytes, as it's reporting " +
               std::to_string(size) + " bytes");
    size = kVersion1RAMSize;
  }
  const std::span<const std::uint8_t> data = bytes.subspan(kRegisterHeaderSize, size);
  const std::uint8_t flags = HeaderFlags(bytes);
  if ((flags & 0x20) != 0) {
    if (Verbose()) Report(kTag, 0, "The memory dump is compressed");
    std::vector<std::uint8_t> ram(kVersion1RAMSize, 0);
    std::size_t consumed = 0;
    std::size_t produced = 0;
    // A run past the end of RAM ends the data; what was produced is kept.
    DecodeZ80RLE(data, ram, consumed, produced);
    // Data that ends before the whole RAM is rebuilt is a cut-off file (its
    // end marker went with the cut), not a dump with zeros at the top.
    if (produced < kVersion1RAMSize) {
      Report(kTag, 2,
             "The compressed memory dump ends after " + std::to_string(produced) + " of " +
                 std::to_string(kVersion1RAMSize) + " bytes");
      return Status::malformed;
    }
    speccy->LoadRAMImage(memview(ram));
    parsedLength_ = kRegisterHeaderSize + consumed;
  } else {
    if (Verbose()) Report(kTag, 0, "The memory dump is uncompressed");
    if (size != kVersion1RAMSize) {
      Report(kTag, 2,
             "The memory dump is an invalid size: " + std::to_string(size) + " (expected " +
                 std::to_string(kVersion1RAMSize) + ")");
      return Status::malformed;
    }
    speccy->LoadRAMImage(memview(data));
    parsedLength_ = kRegisterHeaderSize + kVersion1RAMSize;
  }
  speccy->SetBorderColour(static_cast<std::uint8_t>(flags >> 1));
  return Status::ok;
}

SnapshotZ80::Selection SnapshotZ80::SelectModel(std::uint8_t hardware, bool version3) {
  Selection selection;
  switch (hardware) {
    case 0: selection.model = Model::spectrum_48k; break;
    case 1: selection = {Model::spectrum_48k, true}; break;
    case 3: selection.model = version3 ? Model::spectrum_48k : Model::spectrum_128k; break;
    case 4: selection = version3 ? Selection{Model::spectrum_128k, false} : Selection{Model::spectrum_128k, true}; break;
    case 5:
      if (version3) selection = {Model::spectrum_128k, true};
      break;
    case 6:
      if (version3) selection.model = Model::spectrum_128k;
      break;
    case 7:
    case 8: selection.model = Model::spectrum_plus3; break;
    case 9:
      if (GetHost().GetSettings().SubstitutePentagon128K) {
        Report(kTag, 0, "Substituting a Spectrum 128 for a Pentagon 128K");
        GetHost().MessageForUser(
            "Using a Spectrum 128 in place of a Pentagon 128K. The file may not run as expected.",
            MessageStyle::warning, 0);
        selection.model = Model::spectrum_128k;
      }
      break;
    case 12: selection.model = Model::spectrum_plus2; break;
    case 13: selection.model = Model::spectrum_plus2A; break;
    default: break;
  }
  if ((Bytes()[37] & 0x80) != 0) {
    switch (selection.model) {
      case Model::spectrum_48k: selection.model = Model::spectrum_16k; break;
      case Model::spectrum_128k: selection.model = Model::spectrum_plus2; break;
      case Model::spectrum_plus3: selection.model = Model::spectrum_plus2A; break;
      default: break;
    }
  }
  return selection;
}

Status SnapshotZ80::ParseVersion2Or3() {
  const std::span<const std::uint8_t> bytes = Bytes();
  const std::size_t n = bytes.size();
  if (n < kVersion2MinimumSize) {
    Report(kTag, 2, "Bad file size for a Z80 v2 snapshot: " + std::to_string(n) + " bytes");
    return Status::bad_size;
  }
  const std::uint16_t extra = Word(bytes, 30);
  const bool version3 = extra == 54 || extra == 55;
  // Version 2 has 23 more header bytes, version 3 54 or 55; no other layout
  // exists, so any other length is a damaged file, however long it is.
  if (extra != 23 && !version3) {
    Report(kTag, 2, "Unknown Z80 additional header length: " + std::to_string(extra) + " bytes");
    return Status::malformed;
  }
  const std::string version = version3 ? "3" : "2";
  const int modifier = bytes[37] & 0x80;
  Report(kTag, 0, "Z80 version " + version + " snapshot. Additional bytes: " + std::to_string(extra));
  Log(kTag, 0,
      "Z80 version " + version + " snapshot. Hardware: " + std::to_string(bytes[34]) +
          ", model modifier: " + std::to_string(modifier));

  const Selection selection = SelectModel(bytes[34], version3);
  if (selection.model == Model::none) {
    Report(kTag, 2, UnsupportedHardwareText(bytes[34]));
    Report(kTag, 2,
           "Unsupported hardware type " + std::to_string(bytes[34]) + ". Model modifier: " + std::to_string(modifier));
    return Status::unsupported_hardware;
  }
  selectedModel_ = selection.model;
  if (!CreateMachine(selection.model)) return Status::error_creating_machine;
  SpectrumState* speccy = GetSpectrumState();
  if (speccy == nullptr) return Status::error_creating_machine;
  ApplyRegisterHeader();
  Machine& machine = *GetHost().GetMachine();

  // The add-ons the header names are attached: Interface 1 with eight
  // Microdrives (paged in when byte 36 says so), the speech unit, and the
  // Fuller box or the Melodik. One the machine refuses is reported "not
  // attached" and skipped: the program still loads.
  if (selection.interface1) {
    AttachPeripheral(PeripheralType::zx_if1, 8);
    if (bytes[36] != 0) {
      if (MachinePeripheral* device = machine.GetPeripheral(PeripheralType::zx_if1)) device->SetPagingState(1);
    }
  }
  if ((bytes[37] & 0x08) != 0) AttachPeripheral(PeripheralType::uspeech, 0);
  if ((bytes[37] & 0x04) != 0)
    AttachPeripheral((bytes[37] & 0x40) != 0 ? PeripheralType::fuller_box : PeripheralType::didaktic_melodik, 0);
  GetZ80().pc = Word(bytes, 32);

  if (n < static_cast<std::size_t>(extra) + 32) {
    Report(kTag, 2, "The file's body exceeds its length");
    return Status::malformed;
  }
  const Status blocks = LoadMemoryBlocks(static_cast<std::size_t>(extra) + 32);
  if (blocks != Status::ok) return blocks;

  speccy->SetBorderColour(static_cast<std::uint8_t>(HeaderFlags(bytes) >> 1));
  speccy->WritePort7FFD(bytes[35]);
  if (extra == 55) speccy->WritePort1FFD(bytes[86]);

  if (version3) {
    const std::uint32_t frame = machine.GetTiming().frameTStates;
    if (frame != 0) {
      const std::uint32_t quarter = frame / 4;
      // The low counter runs down from quarter - 1 to 0 within each quarter
      // frame, so the position is the quarter's end less the counter less one.
      const std::uint32_t t = ((((bytes[57] + 1u) & 3u) + 1u) * quarter - Word(bytes, 55) - 1u) % frame;
      machine.SetFrameTStates(t);
    }
  }
  if (AYRegisterState* ay = speccy->GetBuiltInAYRegisters()) {
    AYRegisterState& chip = *ay;
    chip.SelectRegister(bytes[38]);
    for (std::uint8_t reg = 0; reg < 16; ++reg) chip.SetRegister(reg, bytes[39 + reg]);
  }
  return Status::ok;
}

std::optional<std::uint8_t> SnapshotZ80::GetNativeRAMPage(std::uint8_t page) const {
  if (Is128Class(selectedModel_)) {
    const std::optional<std::size_t> block = GetRAMBlockIndex(page);
    const SpectrumState* speccy = GetSpectrumState();
    if (!block || speccy == nullptr || !speccy->HasRAMBlockPage(*block)) return std::nullopt;
    return static_cast<std::uint8_t>(*block);
  }
  switch (page) {
    case 4: return 2;
    case 5: return 0;
    case 8: return 5;
    default: return std::nullopt;
  }
}

std::optional<std::size_t> SnapshotZ80::GetRAMBlockIndex(std::uint8_t page) const {
  if (Is128Class(selectedModel_)) {
    if (page < 3 || page == 11) return std::nullopt;
    return static_cast<std::size_t>(page - 3);
  }
  // The 16K and 48K keep their RAM in address order from 0x4000.
  switch (page) {
    case 8: return 0;
    case 4: return 1;
    case 5: return 2;
    default: return std::nullopt;
  }
}

// The machine takes custom ROMs as consecutive 16 KiB slices from slot 0; the
// slots before `slot` are given their current images.
void SnapshotZ80::SetCustomROM(std::size_t slot, std::span<const std::uint8_t> page) {
  Machine& machine = *GetHost().GetMachine();
  const std::vector<ROMImage>& roms = machine.GetROMs();
  if (slot >= roms.size()) return;
  std::vector<std::uint8_t> buffer;
  buffer.reserve((slot + 1) * kPageSize);
  for (std::size_t index = 0; index < slot; ++index) {
    std::vector<std::uint8_t> image = roms[index].image;
    image.resize(kPageSize, 0xFF);
    buffer.insert(buffer.end(), image.begin(), image.end());
  }
  buffer.insert(buffer.end(), page.begin(), page.end());
  machine.SetCustomROMs(memview(buffer));
}

Status SnapshotZ80::LoadMemoryBlocks(std::size_t start) {
  Machine& machine = *GetHost().GetMachine();
  SpectrumState& speccy = *GetSpectrumState();
  ByteCursor in(Bytes());
  in.Seek(start);
  std::vector<std::uint8_t> page(kPageSize);
  const bool verbose = Verbose();
  const bool is128 = Is128Class(selectedModel_);
  while (in.Remaining() >= 3) {
    const std::size_t blockStart = in.Offset();
    std::uint16_t length = 0;
    std::uint8_t number = 0;
    in.ReadU16LE(length);
    in.ReadU8(number);
    if (length == 0) {
      in.Seek(blockStart);
      break;
    }
    const std::optional<std::uint8_t> native = GetNativeRAMPage(number);
    const std::string bank = native ? " (native bank #" + std::to_string(*native) + ")" : std::string();
    const std::size_t remaining = in.Remaining();
    // Every block starts from an empty page: a short compressed block must not
    // leave bytes of the block before it in the page.
    std::fill(page.begin(), page.end(), 0);
    std::size_t dataSize = 0;
    if (length == 0xFFFF) {
      if (verbose) Report(kTag, 0, "Copying Z80 Bank #" + std::to_string(number) + bank + ", 16384 bytes");
      dataSize = kPageSize;
    } else {
      if (verbose)
        Report(kTag, 0,
               "Unpacking Z80 Bank #" + std::to_string(number) + bank + ", compressed length " +
                   std::to_string(length));
      dataSize = length;
    }
    if (remaining < dataSize) {
      Report(kTag, 2,
             "The block size (" + std::to_string(dataSize) + ") for page " + std::to_string(number) +
                 " is greater than the remaining bytes (" + std::to_string(remaining) + ")");
      return Status::malformed;
    }
    const std::span<const std::uint8_t> data = in.Rest().first(dataSize);
    if (length == 0xFFFF) {
      std::copy(data.begin(), data.end(), page.begin());
    } else {
      // Decoding stops at the block's stated length; a run past the page's
      // end ends it early, and the page keeps what was produced.
      std::size_t consumed = 0;
      std::size_t produced = 0;
      DecodeZ80RLE(data, page, consumed, produced);
    }

    switch (number) {
      case 0:
        SetCustomROM(is128 ? 1 : 0, page);
        break;
      case 1:
        if (MachinePeripheral* device = machine.GetPeripheral(PeripheralType::zx_if1)) device->SetROMImage(page);
        break;
      case 2:
        SetCustomROM(0, page);
        break;
      case 11:
        AttachPeripheral(PeripheralType::multiface, is128 ? 1 : 0);
        if (MachinePeripheral* device = machine.GetPeripheral(PeripheralType::multiface)) device->SetROMImage(page);
        break;
      default: {
        const std::optional<std::size_t> block = GetRAMBlockIndex(number);
        if (!block) {
          Report(kTag, 2, "Unsupported RAM page #" + std::to_string(number));
          return Status::malformed;
        }
        if (speccy.HasRAMBlockPage(*block)) std::copy(page.begin(), page.end(), speccy.GetRAMBlockPage(*block));
        break;
      }
    }
    in.Skip(dataSize);
  }
  parsedLength_ = in.Offset();
  return Status::ok;
}
