/*
 * Loads a text snapshot in two phases: whitespace-separated tokens are collected into member
 * fields, and the finished set is then applied to a newly created machine. ParseText keeps a
 * current section, chosen by bracketed tags, and hands other tokens to that section's key parser,
 * which pulls further tokens as values from the same read position. The parsers share the hex and
 * data-block helpers, whose messages quote the section or key at hand. Parse runs both phases and
 * refuses to apply anything unless the text was read without error and the host holds a machine
 * with ZX81 state.
 */
#include "snapshot/SnapshotZ81.h"

#include <algorithm>

#include "foundation/TextFormat.h"
#include "machine/Machine.h"
#include "machine/ChromaState.h"
#include "machine/MachinePeripheral.h"
#include "machine/ZX81State.h"
#include "peripherals/PeripheralNames.h"
#include "snapshot/SnapshotHost.h"
#include "z80/Z80Registers.h"

namespace {

constexpr int kInfo = 0;
constexpr int kWarning = 1;
constexpr int kError = 2;

// The largest count one run may state. A full 65536-byte block therefore takes at least two runs,
// as a count of 10000 hex is refused.
constexpr std::uint32_t kMaxRunCount = 0xFFFF;
// Used both when the text has no RAM_PACK and when its word is not understood.
constexpr std::uint32_t kDefaultRAMSize = 16 * 1024;

// Line ends count the same as blanks, so a key and its value may stand on different lines.
bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Gives -1 for a character that is not a hex digit, which ParseHex takes as the end of the number.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A RAM_PACK word: "None" is the machine's own 1 KiB, "<n>K" n KiB (the
// writer's form for every other size). 0 for any other word.
std::uint32_t RAMPackBytes(std::string_view word) {
  if (word == "None") return 1024;
  // Two or three characters means one or two digits before the K, so the number stays at 99 or
  // less and cannot overflow. "16K" gives 16 * 1024 = 16384, while a lone "K" or "128K" is
  // refused.
  if (word.size() < 2 || word.size() > 3 || word.back() != 'K') return 0;
  std::uint32_t kib = 0;
  for (const char c : word.substr(0, word.size() - 1)) {
    if (c < '0' || c > '9') return 0;
    kib = kib * 10 + static_cast<std::uint32_t>(c - '0');
  }
  // "0K" also ends up as 0 here, so the caller treats it like an unknown word.
  return kib * 1024;
}

}  // namespace

SnapshotZ81::SnapshotZ81(SnapshotHost& host, std::shared_ptr<DataSource> image)
    : SnapshotReader(host, FileFormat::z81, std::move(image)) {}

std::string SnapshotZ81::SectionName() const { return std::string(Z81SectionTag(section_)); }

// Skips separators, then takes everything up to the next one. The token is a view into the
// snapshot text, not a copy, and is left untouched when the text has run out.
bool SnapshotZ81::NextToken(std::string_view& token) {
  while (position_ < text_.size() && IsSeparator(text_[position_])) ++position_;
  // Blanks at the end of the text stop here instead of giving an empty token. Callers rely on
  // that: they call front() on a token without testing its size.
  if (position_ == text_.size()) return false;
  const std::size_t start = position_;
  while (position_ < text_.size() && !IsSeparator(text_[position_])) ++position_;
  token = text_.substr(start, position_ - start);
  return true;
}

// Advances the shared read position, so a key parser that has called this has used up the value
// and ParseText goes on with the token after it.
bool SnapshotZ81::ReadValueToken(std::string_view key, std::string_view& value) {
  if (NextToken(value)) return true;
  Log(kTag, kError, SectionName() + ": Expected a value after \"" + std::string(key) + "\"");
  return false;
}

// The longest run of hex digits at the start of the text; the rest of the
// token is ignored.
std::uint32_t SnapshotZ81::ParseHex(std::string_view key, std::string_view text) const {
  // Wider than the result, so a ninth significant digit shows up as a value above 32 bits instead
  // of wrapping round to a small number.
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (const char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) break;
    value = value * 16 + static_cast<std::uint64_t>(digit);
    ++digits;
    if (value > 0xFFFFFFFFu) break;
  }
  // Text with no leading hex digit and text that is too large both count as 0 with a warning; a
  // bad number alone does not stop the load.
  if (digits == 0 || value > 0xFFFFFFFFu) {
    Log(kTag, kWarning,
        "Invalid " + std::string(key) + " token value: \"" + std::string(text) + "\". Assuming 0.");
    return 0;
  }
  return static_cast<std::uint32_t>(value);
}

// Clamps where UnpackRun refuses: 1FF becomes 255 here. A number beyond 32 bits has already been
// turned into 0 by ParseHex, so it gives 0 and not 255.
std::uint8_t SnapshotZ81::ParseHexByte(std::string_view key, std::string_view text) const {
  const std::uint32_t value = ParseHex(key, text);
  if (value <= 0xFF) return static_cast<std::uint8_t>(value);
  Log(kTag, kWarning, "Value for " + std::string(key) + " is out of range. Clamping to 255.");
  return 0xFF;
}

// The count is in the key and the byte in the token after it: "*0010 FF" appends sixteen bytes of
// FF. Everything is checked before the block is changed, so a refused run adds nothing.
Status SnapshotZ81::UnpackRun(Block& block, std::string_view key, std::string_view value) const {
  // Drops the star. With nothing behind it the count is read as 0, after a warning from ParseHex.
  const std::uint32_t count = ParseHex(key, key.substr(1));
  if (count > kMaxRunCount) {
    Log(kTag, kError,
        SectionName() + ": Invalid count value (" + std::to_string(count) + ") while uncompressing byte #" +
            std::to_string(block.size()));
    return Status::malformed;
  }
  const std::uint32_t byte = ParseHex(key, value);
  // No clamping here: a repeat byte above FF ends the load, since it would fill a whole stretch of
  // memory with a wrong value.
  if (byte > 0xFF) {
    Log(kTag, kError,
        SectionName() + ": Invalid repeat byte value (" + std::to_string(byte) + ") while uncompressing byte #" +
            std::to_string(block.size()) + ". Count = " + std::to_string(count));
    return Status::malformed;
  }
  // An empty run is accepted. Its value token has been read by now, so the next token is again a
  // key.
  if (count == 0) return Status::ok;
  // Reaching the limit exactly is allowed: 65535 bytes held plus a count of 1 still fits. Both
  // terms are small by this point, so the sum cannot wrap.
  if (block.size() + count > kMaxBlockSize) {
    Log(kTag, kError,
        SectionName() + ": The unpacked memory would exceed the maximum size allowed (" +
            std::to_string(kMaxBlockSize) + ") by processing a count of " + std::to_string(count));
    return Status::unsupported;
  }
  block.insert(block.end(), count, static_cast<std::uint8_t>(byte));
  return Status::ok;
}

// The token is its own value, hence the key passed twice. ParseDataToken sends only two-character
// tokens here, so the number is at most FF and the cast loses nothing.
Status SnapshotZ81::UnpackByte(Block& block, std::string_view key) const {
  const std::uint32_t byte = ParseHex(key, key);
  // Tested before the byte is added, so the block can be filled to the limit but not past it.
  if (block.size() >= kMaxBlockSize) {
    Log(kTag, kError,
        SectionName() + ": The unpacked memory would exceed the maximum size allowed (" +
            std::to_string(kMaxBlockSize) + ") by adding a byte with value " + std::to_string(byte));
    return Status::unsupported;
  }
  block.push_back(static_cast<std::uint8_t>(byte));
  return Status::ok;
}

// The return value says whether the token was block data at all, and `status` whether it could be
// unpacked. Callers must look at `status` only after true.
bool SnapshotZ81::ParseDataToken(Block& block, std::string_view key, Status& status) {
  if (key.front() == '*') {
    std::string_view value;
    status = ReadValueToken(key, value) ? UnpackRun(block, key, value) : Status::malformed;
    return true;
  }
  // Length alone decides, so section parsers compare their own keywords first, and a new
  // two-character keyword would have to be tested before this call too.
  if (key.size() == 2) {
    status = UnpackByte(block, key);
    return true;
  }
  return false;
}

// Other keys are passed over without their values; such a value then comes round as a key of its
// own and is ignored in the same way.
Status SnapshotZ81::ParseMachineKey(std::string_view key) {
  if (key != "MODEL") return Status::ok;
  std::string_view value;
  // The text ended after MODEL. The model stays unset and Parse falls back to a ZX81.
  if (!ReadValueToken(key, value)) return Status::ok;
  if (value == "ZX80") {
    model_ = Model::zx80;
  } else if (value == "ZX81") {
    model_ = Model::zx81;
  } else {
    Log(kTag, kError, "Unsupported " + SectionName() + " model of " + std::string(value));
    return Status::unsupported_hardware;
  }
  return Status::ok;
}

// Looks the name up in the key table and stores the value under the table's register index. Parse
// writes the registers to the Z80 later.
Status SnapshotZ81::ParseCPUKey(std::string_view key) {
  const auto* entry = std::find_if(kZ81CPUKeys.begin(), kZ81CPUKeys.end(),
                                   [key](const Z81CPUKey& candidate) { return candidate.name == key; });
  if (entry == kZ81CPUKeys.end()) {
    // Only the name is skipped. Its value is still unread and is looked up as a register name
    // next.
    Log(kTag, kWarning, "Ignoring unknown " + SectionName() + " register name: " + std::string(key));
    return Status::ok;
  }
  std::string_view value;
  if (!ReadValueToken(key, value)) return Status::ok;
  // Keeps the low 16 bits, so 12345 hex is stored as 2345.
  const auto word = static_cast<std::uint16_t>(ParseHex(key, value));
  // A repeated register is only warned about, and the later value replaces the earlier one.
  if (registers_.contains(entry->index)) {
    Log(kTag, kWarning, "CPU value for " + std::string(key) + " has already been specified");
  }
  if (entry->index == glimz80::kRegR) {
    // IR: I in the high byte, R (with its bit 7) in the low byte.
    registers_[glimz80::kRegI] = static_cast<std::uint16_t>(word >> 8);
    registers_[glimz80::kRegR] = static_cast<std::uint16_t>(word & 0xFF);
  } else {
    registers_[entry->index] = word;
  }
  return Status::ok;
}

// The value is read before the key is recognised, so an unknown key is skipped together with its
// value.
Status SnapshotZ81::ParseZX81Key(std::string_view key) {
  std::string_view value;
  if (!ReadValueToken(key, value)) return Status::ok;
  if (key == "NMI") {
    nmi_ = ParseHex(key, value) != 0;
  } else if (key == "SYNC" || key == "HSYNC") {
    sync_ = ParseHex(key, value) != 0;
  } else if (key == "LINE" || key == "ROW") {
    lineCounter_ = ParseHex(key, value);
  } else {
    Log(kTag, kInfo,
        "Ignoring unrecognised " + SectionName() + " token " + std::string(key) + " with value " +
            std::string(value));
  }
  return Status::ok;
}

// Named settings are tested first; what is left is tried as memory data and appended to the block
// in the order it appears.
Status SnapshotZ81::ParseMemoryKey(std::string_view key) {
  std::string_view value;
  if (key == "RAM_PACK") {
    if (!ReadValueToken(key, value)) return Status::malformed;
    // A view into the snapshot text, read again in GetRAMPackSize, so the reader's bytes must stay
    // in place until then.
    ramPack_ = value;
    return Status::ok;
  }
  if (key == "8K_RAM_ENABLED" || key == "8K_RAM_PROTECTED") {
    if (!ReadValueToken(key, value)) return Status::malformed;
    (key == "8K_RAM_ENABLED" ? ram8KEnabled_ : ram8KProtected_) = ParseHex(key, value) != 0;
    return Status::ok;
  }
  // Takes two values, the first and the last address. The first decides where the block is loaded;
  // the last serves only to log the expected size.
  if (key == "MEMRANGE") {
    if (!ReadValueToken(key, value)) return Status::malformed;
    memoryFirst_ = static_cast<std::uint16_t>(ParseHex(key, value));
    if (!ReadValueToken(key, value)) return Status::malformed;
    memoryLast_ = static_cast<std::uint16_t>(ParseHex(key, value));
    return Status::ok;
  }
  Status status = Status::ok;
  if (ParseDataToken(memory_, key, status)) return status;
  Log(kTag, kWarning, "Ignoring " + SectionName() + " token " + std::string(key));
  return Status::ok;
}

Status SnapshotZ81::ParseSoundKey(std::string_view key) {
  if (key != "TYPE") {
    Log(kTag, kInfo, "Ignoring unrecognised " + SectionName() + " token " + std::string(key));
    return Status::ok;
  }
  std::string_view value;
  if (!ReadValueToken(key, value)) return Status::malformed;
  std::string name(value);
  // A token cannot contain a blank, so the file's underscores are turned into spaces before the
  // name is compared with the board names.
  std::replace(name.begin(), name.end(), '_', ' ');
  if (name == kZ81QuicksilvaSound) {
    peripherals_.insert(PeripheralType::qsboard);
  } else if (name == kZ81ZonXSound) {
    peripherals_.insert(PeripheralType::zon_x81);
  } else if (name != kZ81NoBoard) {
    // An unknown card costs only its sound: the load goes on without it.
    Log(kTag, kWarning, "Ignoring unsupported sound card: " + std::string(value));
  }
  return Status::ok;
}

Status SnapshotZ81::ParseColourKey(std::string_view key) {
  std::string_view value;
  if (key == "TYPE") {
    if (!ReadValueToken(key, value)) return Status::malformed;
    if (value == kZ81ChromaColour) {
      peripherals_.insert(PeripheralType::chroma_81);
    } else if (value != kZ81NoBoard) {
      Log(kTag, kWarning, "Ignoring unsupported colour card: " + std::string(value));
    }
    return Status::ok;
  }
  if (key == "CHROMA_MODE") {
    if (!ReadValueToken(key, value)) return Status::malformed;
    chromaMode_ = ParseHexByte(key, value);
    return Status::ok;
  }
  if (key == "COLOUR_ENABLED") {
    if (!ReadValueToken(key, value)) return Status::malformed;
    colourEnabled_ = ParseHexByte(key, value) != 0;
    return Status::ok;
  }
  Status status = Status::ok;
  // Anything that is not a named setting is tried as a byte or run of the colour RAM.
  if (ParseDataToken(colourRAM_, key, status)) return status;
  Log(kTag, kWarning, "Ignoring " + SectionName() + " token " + std::string(key));
  return Status::ok;
}

Status SnapshotZ81::ParseChrGeneratorKey(std::string_view key) {
  std::string_view value;
  if (key == "TYPE") {
    if (!ReadValueToken(key, value)) return Status::malformed;
    if (value == kZ81QuicksilvaCharacters) {
      // The same board that the colour section asks for. As the peripherals are a set, a file
      // naming it in both sections still attaches it once.
      peripherals_.insert(PeripheralType::chroma_81);
    } else if (value != kZ81NoBoard) {
      Log(kTag, kWarning, "Ignoring unsupported character generator card: " + std::string(value));
    }
    return Status::ok;
  }
  if (key == "ENABLED") {
    if (!ReadValueToken(key, value)) return Status::malformed;
    characterGeneratorEnabled_ = ParseHexByte(key, value) != 0;
    return Status::ok;
  }
  Status status = Status::ok;
  if (ParseDataToken(characterRAM_, key, status)) return status;
  Log(kTag, kWarning, "Ignoring " + SectionName() + " token " + std::string(key));
  return Status::ok;
}

Status SnapshotZ81::ParseInterfacesKey(std::string_view key) {
  if (key != "ZX_PRINTER") return Status::ok;
  std::string_view value;
  if (!ReadValueToken(key, value)) return Status::malformed;
  // Only noted here; Parse attaches the printer as its last step.
  zxPrinter_ = ParseHexByte(key, value) != 0;
  return Status::ok;
}

Status SnapshotZ81::ParseText() {
  section_ = Z81Section::before_first_tag;
  const std::span<const std::uint8_t> bytes = Bytes();
  // No copy is made: tokens, and the RAM_PACK word kept from them, point into the reader's own
  // bytes.
  text_ = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  position_ = 0;
  std::string_view token;
  while (NextToken(token)) {
    if (token.front() == '[') {
      const auto* tag = std::find(kZ81SectionTags.begin(), kZ81SectionTags.end(), token);
      if (tag == kZ81SectionTags.end()) {
        // Moving to the unknown section makes the tokens that follow fall into the default case,
        // instead of being read as keys of the section before.
        section_ = Z81Section::unknown_tag;
        Log(kTag, kInfo, "Ignoring unrecognised tag: " + std::string(token));
        continue;
      }
      // The position in the tag table is used as the enum value, so the table and Z81Section must
      // keep the same order.
      section_ = static_cast<Z81Section>(tag - kZ81SectionTags.begin());
      // A repeated section is read again, not skipped: single settings are replaced and data bytes
      // are added to those already unpacked.
      if (!sectionsSeen_.insert(section_).second) Log(kTag, kWarning, "Have already seen tag: " + std::string(token));
      continue;
    }
    Status status = Status::ok;
    switch (section_) {
      case Z81Section::before_first_tag:
        Log(kTag, kWarning, "Have seen a value outside of a tag: " + std::string(token));
        break;
      case Z81Section::machine: status = ParseMachineKey(token); break;
      case Z81Section::cpu: status = ParseCPUKey(token); break;
      case Z81Section::zx81: status = ParseZX81Key(token); break;
      case Z81Section::memory: status = ParseMemoryKey(token); break;
      case Z81Section::sound: status = ParseSoundKey(token); break;
      case Z81Section::colour: status = ParseColourKey(token); break;
      case Z81Section::chr_generator: status = ParseChrGeneratorKey(token); break;
      case Z81Section::interfaces: status = ParseInterfacesKey(token); break;
      default: break;  // sections whose tokens are all ignored
    }
    if (status != Status::ok) {
      Log(kTag, kError, "Error parsing line");
      return status;
    }
  }
  // The end tag does not stop the loop, and its absence is only a warning, so a text cut off
  // between tokens can still load.
  if (!sectionsSeen_.contains(Z81Section::eof)) {
    Log(kTag, kWarning, "There is no " + std::string(Z81SectionTag(Z81Section::eof)) + " section in the snapshot");
  }
  return Status::ok;
}

std::uint32_t SnapshotZ81::GetRAMPackSize() const {
  if (!ramPack_) return kDefaultRAMSize;
  const std::uint32_t bytes = RAMPackBytes(*ramPack_);
  if (bytes != 0) return bytes;
  Log(kTag, kWarning, "Unrecognised RAM_PACK setting of: " + std::string(*ramPack_) + ". Will assume 16K.");
  return kDefaultRAMSize;
}

Status SnapshotZ81::ApplyMemory(Machine& machine) {
  Log(kTag, kInfo, std::to_string(memory_.size()) + " bytes of memory were unpacked from the [MEMORY] section");
  if (memoryFirst_ && memoryLast_) {
    // Both ends are included: 4000 to 7FFF gives 16384. Worked out in int so that a reversed range
    // shows as zero or less and does not wrap.
    const int span = static_cast<int>(*memoryLast_) - static_cast<int>(*memoryFirst_) + 1;
    Log(kTag, kInfo, std::to_string(span) + " bytes were expected.");
  }
  // Comes before the range check, so a text with no memory data needs no MEMRANGE.
  if (memory_.empty()) return Status::ok;
  if (!memoryFirst_) {
    Log(kTag, kError, "No memory contents were loaded due to a missing [MEMORY] range start");
    return Status::malformed;
  }
  Log(kTag, kInfo, "Copying " + std::to_string(memory_.size()) + " bytes of memory to " + utils::Hex16(*memoryFirst_));
  // The number of bytes unpacked decides how much is written, even when it differs from the range
  // logged above.
  machine.WriteMemoryBlock(memory_, *memoryFirst_);
  return Status::ok;
}

// Switching VSYNC on clears the line counter, so LINE is set after it.
void SnapshotZ81::ApplyULA(ZX81State& machine) const {
  // Each setting is applied only if the text named it; one given as 0 is still applied, as off.
  if (sync_) machine.SetVSync(*sync_);
  if (nmi_) machine.EnableNMIGenerator(*nmi_);
  if (lineCounter_) machine.SetLineCounter(*lineCounter_);
}

// A RAM block of the wrong size is a damaged file: each one is reported, the
// remaining settings are still applied, and the read fails with the first
// failure.
Status SnapshotZ81::ApplyChroma(Machine& machine) const {
  MachinePeripheral* board = machine.GetPeripheral(PeripheralType::chroma_81);
  ChromaState* chroma = board ? board->GetChromaState() : nullptr;
  // Without a board (none named, or its attachment failed) the values are
  // dropped. The board is made with both of its switches (colour and
  // character generator) supported, so every file's settings have a place.
  if (chroma == nullptr) return Status::ok;
  Status result = Status::ok;
  // An empty block means the text gave no data, so the board's RAM is left as it is and no size
  // error is raised.
  if (!colourRAM_.empty() && chroma->SetColourRAM(colourRAM_) != Status::ok) {
    Log(kTag, kWarning, "Unable to set Chroma's colour RAM (" + std::to_string(colourRAM_.size()) + " bytes)");
    result = Status::bad_size;
  }
  if (!characterRAM_.empty() && chroma->SetCharacterGeneratorRAM(characterRAM_) != Status::ok) {
    Log(kTag, kWarning,
        "Unable to set Chroma's character generator RAM (" + std::to_string(characterRAM_.size()) + " bytes)");
    result = Status::bad_size;
  }
  if (colourEnabled_) chroma->SetColourEnabled(*colourEnabled_);
  if (characterGeneratorEnabled_) {
    chroma->SetCharacterGeneratorEnabled(*characterGeneratorEnabled_);
  }
  if (chromaMode_) chroma->WriteModeRegister(*chromaMode_);
  return result;
}

// Runs the text phase, then builds and fills the machine. Failures up to the memory step return at
// once; a Chroma failure is held until the end.
Status SnapshotZ81::Parse() {
  model_ = Model::none;
  sectionsSeen_.clear();
  registers_.clear();
  peripherals_.clear();

  const Status parsed = ParseText();
  if (parsed != Status::ok) return parsed;

  // The result is not looked at here. The host is asked for its machine next, and that answer
  // decides whether to go on.
  CreateMachine(model_ == Model::none ? Model::zx81 : model_);
  // Nothing is applied to a machine that is not there, or not a ZX80/ZX81.
  Machine* created = GetHost().GetMachine();
  if (created == nullptr) {
    Log(kTag, kError, "Unable to create the machine");
    return Status::error_creating_machine;
  }
  Machine* machine = created;
  ZX81State* zx81 = machine->GetZX81State();
  if (zx81 == nullptr) {
    Log(kTag, kError, "The machine is not a ZX80 or ZX81");
    return Status::unexpected;
  }

  // Set before the contents are copied, so they go into RAM of its final size.
  machine->SetRAMSize(GetRAMPackSize());
  for (const PeripheralType type : peripherals_) {
    // A board that cannot be attached does not end the load; ApplyChroma copes with it being
    // absent.
    if (!AttachPeripheral(type, 0)) Log(kTag, kError, "Unable to attach " + GetPeripheralName(type));
  }
  if (const Status memory = ApplyMemory(*machine); memory != Status::ok) return memory;
  for (const auto& [index, value] : registers_) glimz80::SetRegister(machine->GetZ80(), index, value);
  ApplyULA(*zx81);
  // Kept rather than returned at once, so the printer is still attached when a Chroma RAM block
  // was refused.
  const Status chroma = ApplyChroma(*machine);
  if (zxPrinter_.value_or(false)) machine->AttachPeripheral(PeripheralType::zx_printer, true);
  return chroma;
}
