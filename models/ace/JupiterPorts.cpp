// The Jupiter Ace's bus: the CPU hooks, the keyboard and speaker port, the
// devices on odd ports, the ROM tape traps and the typing of text.
//
// Every even port reads the keyboard half-rows that the address's high byte
// selects (bits 0-4, low for a key held; bit 5 set); a read moves the
// speaker low, a write moves it high. Odd ports belong to the add-ons.
#include <array>

#include "basic/KeyNames.h"
#include "basic/KeywordTables.h"
#include "machine/InputState.h"
#include "machine/MachineBreakpoint.h"
#include "machine/MachineHostServices.h"
#include "machine/MachinePeripheral.h"
#include "machine/TapeDeckLink.h"
#include "models/InputProfileKeys.h"
#include "models/ace/Jupiter.h"
#include "models/ace/JupiterZ80.h"
#include "peripherals/EmulatedJoystick.h"
#include "tape/CassetteDeck.h"

namespace {

using Type = MachineBreakpointType;

constexpr std::uint32_t kInstructionKinds = ToBits(Type::op_read) | ToBits(Type::condition);
constexpr std::uint32_t kETIBit = 1u << static_cast<std::uint32_t>(PeripheralType::eti_colorvideo);
constexpr std::uint16_t kETIFirst = 0x2400;
constexpr std::uint16_t kETILast = 0x2700;

constexpr KeyboardKey Key(std::string_view name) { return jupiter::KeyFromName(name); }
constexpr KeyboardKey kCapsShift = Key("Caps Shift");
constexpr KeyboardKey kSymbolShift = Key("Symbol Shift");
constexpr std::uint16_t kEnterPair = 0xFF00 | Key("Enter");

static_assert(kCapsShift == 39 && kSymbolShift == 31 && kEnterPair == 0xFF21);

// Extra keys of a front end's keyboard: each presses a shift and a key.
struct ExtraKey {
  std::uint16_t flag;
  KeyboardKey shift;
  KeyboardKey key;
};
constexpr std::array kExtraKeys{
    ExtraKey{0x0040, kCapsShift, Key("0")},   ExtraKey{0x0080, kSymbolShift, Key("O")},
    ExtraKey{0x0100, kSymbolShift, Key("M")}, ExtraKey{0x0200, kSymbolShift, Key("N")},
    ExtraKey{0x0400, kSymbolShift, Key("J")}, ExtraKey{0x0800, kSymbolShift, Key("L")},
    ExtraKey{0x1000, kSymbolShift, Key("3")}, ExtraKey{0x2000, kSymbolShift, Key("V")},
    ExtraKey{0x4000, kSymbolShift, Key("7")},
};

// Keys of the joysticks that play keys. Up and down are 6 and 7 on the Ace;
// its native cursor keys have no fire key.
using inputprofiles::JoystickKeys;
constexpr std::array kJoystickKeys{
    JoystickKeys{EmulatedJoystick::native_cursor_keys,
                 {{{kCapsShift, Key("5")},
                   {kCapsShift, Key("8")},
                   {kCapsShift, Key("6")},
                   {kCapsShift, Key("7")},
                   {kNoKey, kNoKey}}}},
    JoystickKeys{EmulatedJoystick::cursor,
                 {{{Key("5"), kNoKey}, {Key("8"), kNoKey}, {Key("6"), kNoKey}, {Key("7"), kNoKey}, {Key("0"), kNoKey}}}},
};

// The punctuation typed with Symbol Shift, and the key that goes with it.
struct SymbolKey {
  char c;
  char key;
};
constexpr std::array kSymbolKeys{
    SymbolKey{'!', '1'}, SymbolKey{'"', 'P'}, SymbolKey{'#', '3'}, SymbolKey{'$', '4'},  SymbolKey{'%', '5'},
    SymbolKey{'&', '6'}, SymbolKey{'\'', '7'}, SymbolKey{'(', '8'}, SymbolKey{')', '9'}, SymbolKey{'*', 'B'},
    SymbolKey{'+', 'K'}, SymbolKey{',', 'N'},  SymbolKey{'-', 'J'}, SymbolKey{'.', 'M'}, SymbolKey{'/', 'V'},
    SymbolKey{':', 'Z'}, SymbolKey{';', 'O'},  SymbolKey{'<', 'R'}, SymbolKey{'=', 'L'}, SymbolKey{'>', 'T'},
    SymbolKey{'?', 'C'}, SymbolKey{'@', '2'},  SymbolKey{'[', 'Y'}, SymbolKey{'\\', 'D'}, SymbolKey{']', 'U'},
    SymbolKey{'^', 'H'}, SymbolKey{'_', '0'},  SymbolKey{'`', 'X'}, SymbolKey{'{', 'F'}, SymbolKey{'|', 'S'},
    SymbolKey{'}', 'G'}, SymbolKey{'~', 'A'},  SymbolKey{'\x7F', 'I'},
};

std::uint16_t Pair(KeyboardKey first, KeyboardKey second) {
  return static_cast<std::uint16_t>((first << 8) | second);
}

// The key pair that types character `c` (32-127); 0 when none does.
std::uint16_t KeyPairFor(char c) {
  if (c == ' ') return Pair(0xFF, Key("Space"));
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) {
    const KeyboardKey key = Key(std::string_view(&c, 1));
    return c >= 'A' ? Pair(kCapsShift, key) : Pair(0xFF, key);
  }
  if (c >= 'a' && c <= 'z') {
    const char upper = static_cast<char>(c - 'a' + 'A');
    return Pair(0xFF, Key(std::string_view(&upper, 1)));
  }
  for (const SymbolKey& symbol : kSymbolKeys) {
    if (symbol.c == c) return Pair(kSymbolShift, Key(std::string_view(&symbol.key, 1)));
  }
  return 0;
}

}  // namespace

// ---- The CPU's hooks ----

void JupiterZ80::OnInstructionStart(std::uint16_t address) {
  machine_.CheckBreakpointsIfWatched(kInstructionKinds, address, 0);
}

void JupiterZ80::OnInterruptAccepted() {
  if (machine_.GetBreakpointKindMask() & ToBits(Type::int_taken)) [[unlikely]] {
    machine_.CheckEventBreakpoints(Type::int_taken);
  }
}

void JupiterZ80::OnNMIAccepted() {
  if (machine_.GetBreakpointKindMask() & ToBits(Type::nmi_taken)) [[unlikely]] {
    machine_.CheckEventBreakpoints(Type::nmi_taken);
  }
}

void JupiterZ80::OnHaltWithInterruptsDisabled(std::uint16_t) {
  if (machine_.GetBreakpointKindMask() & ToBits(Type::di_halt)) [[unlikely]] {
    machine_.CheckEventBreakpoints(Type::di_halt);
  }
}

std::uint8_t JupiterZ80::ReadMemory(std::uint16_t address) {
  const std::uint8_t value = machine_.ReadByte(address);
  machine_.CheckBreakpointsIfWatched(ToBits(Type::mem_read), address, value);
  return value;
}

void JupiterZ80::WriteMemory(std::uint16_t address, std::uint8_t value) {
  if ((machine_.GetBreakpointKindMask() & ToBits(Type::mem_write)) != 0 ||
      (machine_.GetAttachedMask() & kETIBit) != 0) [[unlikely]] {
    WriteMemoryWatched(address, value);
    return;
  }
  machine_.WriteByte(address, value);
}

// The error breakpoint on ERR_NO stops the CPU like any other; its
// notification is taken here, once the byte is in memory.
void JupiterZ80::WriteMemoryWatched(std::uint16_t address, std::uint8_t value) {
  machine_.CheckBreakpointsIfWatched(ToBits(Type::mem_write), address, value);
  if (address >= kETIFirst && address <= kETILast) {
    if (MachinePeripheral* eti = machine_.GetPeripheral(PeripheralType::eti_colorvideo)) eti->WritePort(address, value);
  }
  machine_.WriteByte(address, value);
  const std::uint32_t errorBreakpoint = machine_.errorBreakpoint_.load();
  if (errorBreakpoint != 0 && exitRequested != 0 && stopBreakpointId == errorBreakpoint) {
    machine_.Notify(Jupiter::kBreakpointHitEvent, errorBreakpoint);
  }
}

std::uint8_t JupiterZ80::ReadPort(std::uint16_t port) {
  tStates += 4;
  const std::uint8_t value = machine_.ReadPort(port);
  machine_.RecordPortRead(port, value);
  machine_.CheckBreakpointsIfWatched(ToBits(Type::port_read), port, value);
  return value;
}

void JupiterZ80::WritePort(std::uint16_t port, std::uint8_t value) {
  tStates += 4;
  machine_.RecordPortWrite(port, value);
  machine_.WritePort(port, value);
  machine_.CheckBreakpointsIfWatched(ToBits(Type::port_write), port, value);
}

// ---- Keyboard ----

std::uint8_t Jupiter::SetKeyInMatrix(std::array<std::uint8_t, 8>& halfRows, std::uint8_t key) {
  const auto bit = static_cast<std::uint8_t>(4 - (key >> 3));
  if (key < 40) halfRows[7 - (key & 7)] |= static_cast<std::uint8_t>(1u << bit);
  return bit;
}

void Jupiter::RefreshKeyboardMatrix(InputState& input) const {
  input.halfRows = input.rawHalfRows;
  // Before the joystick kinds below: a profile's "Fire" sets the fire bit
  // that they then press as their own key.
  inputprofiles::Apply(GetModel(), &Jupiter::SetKeyInMatrix, input);
  if (input.extraKeys) {
    const std::uint16_t flags = *input.extraKeys;
    for (const ExtraKey& extra : kExtraKeys) {
      if (flags & extra.flag) {
        SetKeyInMatrix(input.halfRows, extra.shift);
        SetKeyInMatrix(input.halfRows, extra.key);
      }
    }
  }
  inputprofiles::ApplyJoystickKeys(kJoystickKeys, &Jupiter::SetKeyInMatrix, input);
}

std::uint8_t Jupiter::ReadPort(std::uint16_t port) {
  InputState* input = GetInputState();
  if (input && input->frame != lastInputFrame_) {
    RefreshKeyboardMatrix(*input);
    lastInputFrame_ = input->frame;
  }
  if (port & 1) {
    std::uint8_t value = 0x20;
    for (const PeripheralType type : {PeripheralType::eme_soundbox, PeripheralType::boldfield_joystick,
                                      PeripheralType::big_mouth, PeripheralType::zx_128_ay, PeripheralType::tobrin_ay}) {
      if (MachinePeripheral* device = GetPeripheral(type)) device->ReadPort(port, value);
    }
    return value;
  }

  std::uint8_t value = 0x3F;
  beeper_.SetLevel(cpu_.tStates, 0);
  const std::uint16_t assisted = GetKeyboardAssistKey();
  if (assisted != kNoKey) {
    for (const std::uint8_t key : {static_cast<std::uint8_t>(assisted >> 8), static_cast<std::uint8_t>(assisted)}) {
      if (key >= 40) continue;
      if ((port & (0x8000u >> (key & 7))) == 0) value &= static_cast<std::uint8_t>(~(1u << (4 - (key >> 3))));
    }
  }
  if (input && GetKeyboardAssistState() == KeyboardAssistState::idle) {
    for (std::uint32_t row = 0; row < 8; ++row) {
      if ((port & (0x100u << row)) == 0) value &= static_cast<std::uint8_t>(~input->halfRows[row]);
    }
  }
  if (TapeDeckLink* link = GetTapeDeck()) {
    CassetteDeck* deck = link->GetCassetteDeck();
    if (deck && deck->IsActive()) LoadTrap(*deck);
  }
  return value;
}

void Jupiter::WritePort(std::uint16_t port, std::uint8_t value) {
  if (port & 1) {
    for (const PeripheralType type : {PeripheralType::eme_soundbox, PeripheralType::big_mouth,
                                      PeripheralType::zx_128_ay, PeripheralType::tobrin_ay}) {
      if (MachinePeripheral* device = GetPeripheral(type)) device->WritePort(port, value);
    }
    return;
  }
  beeper_.SetLevel(cpu_.tStates, beeper_.GetAmplitude());
  SaveTrap(value);
}

// ---- Tape traps ----

// The ROM's block saver starts with an OUT of 0 with interrupts off, the
// block's start - 1 in IY, its length + 1 in DE, B and L 0 and C 0x00 for a
// header or 0xFF for data. The deck takes the block whole and the CPU
// returns from the routine as after a good save.
void Jupiter::SaveTrap(std::uint8_t value) {
  if (value != 0 || cpu_.iff1 != 0) return;
  const std::uint8_t c = cpu_.bc & 0xFF;
  if ((c != 0x00 && c != 0xFF) || (cpu_.bc >> 8) != 0 || (cpu_.hl & 0xFF) != 0) return;
  TapeDeckLink* link = GetTapeDeck();
  CassetteDeck* deck = link ? link->GetCassetteDeck() : nullptr;
  if (!deck || !deck->IsRecording()) return;
  const auto start = static_cast<std::uint16_t>(cpu_.iy + 1);
  const auto length = static_cast<std::uint16_t>(cpu_.de - 1);
  if (std::uint32_t{start} + length > 0x10000) return;
  if (!deck->RecordJupiterBlock(start, length, c != 0 ? 1 : 0)) return;
  cpu_.af = static_cast<std::uint16_t>(cpu_.af & ~0x0001);
  cpu_.de = 0xFFFF;
  cpu_.pc = PeekWord(cpu_.sp);
  cpu_.sp = static_cast<std::uint16_t>(cpu_.sp + 2);
}

// The ROM's byte loader, called with IY the destination, DE the count and
// bit 0 of F' set to load (clear to verify). The whole block is read at
// once and the CPU is left where the loader returns to its caller, with H
// the XOR of every byte read and the checksum (0 for a good block), L the
// last byte and DE the bytes not loaded.
void Jupiter::LoadTrap(CassetteDeck& deck) {
  if (!deck.IsLoaded() || cpu_.lastPC != kTapeReadIN) return;
  if (PeekWord(static_cast<std::uint16_t>(cpu_.sp + 2)) != kLoadCallerReturn) return;
  const CassetteEdgeGenerator& edges = deck.GetEdges();
  if (edges.GetData() == nullptr || edges.GetDataLength() == 0) return;

  std::uint16_t destination = cpu_.iy;
  std::uint16_t count = cpu_.de;
  const bool load = (cpu_.afAlt & 0x01) != 0;
  std::uint8_t checksum = 0;
  std::uint8_t last = 0;
  bool ranOut = false;
  while (deck.IsActive()) {
    last = deck.ReadNextByte();
    if (load) {
      WriteByte(destination, last);
    } else if (ReadByte(destination) != last) {
      break;
    }
    checksum ^= last;
    ++destination;
    if (--count == 0) {
      ranOut = true;
      break;
    }
  }
  if (ranOut && deck.IsActive()) checksum ^= deck.ReadNextByte();

  cpu_.hl = static_cast<std::uint16_t>((checksum << 8) | last);
  cpu_.de = count;
  cpu_.sp = static_cast<std::uint16_t>(cpu_.sp + 4);
  cpu_.pc = kLoadDone;
  deck.RemoveEdgeEvent();
  deck.MoveToNextBlock();
}

// ---- Typing ----

Status Jupiter::TextToKeystrokes(const std::string& text, KeyboardAssistRequest& request) {
  const BASICKeywordTable* table = GetBASICKeywordTable(Model::ace);
  if (!table) return Status::unsupported;
  std::vector<std::uint8_t> codes;
  const Status status = table->Tokenise(text, codes, Model::ace);
  if (status != Status::ok) return status;
  request.text = table->DetokeniseString(codes);
  request.keys.clear();
  for (const char c : request.text) {
    const auto code = static_cast<std::uint8_t>(c);
    if (code < 32 || code > 127) return Status::bad_param;
    const std::uint16_t pair = KeyPairFor(c);
    if (pair == 0) return Status::bad_param;
    request.keys.push_back(pair);
  }
  if (request.withEnter) request.keys.push_back(kEnterPair);
  return Status::ok;
}

// The ROM waits for a key in its editor: its system variables in place, no
// key being processed and the cursor not at the end of the input buffer.
bool Jupiter::IsSystemReadyForKeyboardAssist() {
  return cpu_.ix == kSysVarBase && ReadByte(kKEYCOD) == 0 && ReadByte(kCURSOR) != ReadByte(kENDBUF);
}
