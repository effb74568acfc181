#include "foundation/SettingsStore.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace {

struct DefaultSnippet {
  std::string_view name;
  std::string_view text;  // appended after the "-- Snippet n" header line
};

constexpr std::array<DefaultSnippet, SettingsStore::kSnippetCount> kDefaultSnippets{{
    {"Select A Random Game From Archive",
     "-- Select a random game from the archive configured in Options->Archives\n"
     "glim.load_from_archive()\n"},
    {"Fill Screen With 255s",
     "-- Fill screen with 255s. Sometimes useful when working out how sprites are being drawn and "
     "erased.\n"
     "for i=16384,16384+6143 do\n"
     "  glim.poke(i,255)\n"
     "end"},
    {"Select Spectrum 48K",
     "-- Switch to the Spectrum 48K\n"
     "glim.create_machine(\"48k\")\n"},
    {"Print Address And r/w Value (Breakpoints)",
     "-- Prints the current PC, memory or port address and value read or written, for the condition\n"
     "-- that caused the breakpoint to hit. Note the use of glim.eval to access the values of the\n"
     "-- Z80 registers and debugger's internals. When this snippet is run outside of the debugger, "
     "you will\n"
     "-- see the current PC, but @addr and @rw will hold the values from the previous breakpoint hit "
     "(or 0s).\n"
     "-- Note the result of glim.eval will be in hex if the debugger is currently set to display hex "
     "values.\n"
     "-- The output from print() is sent to the message window, so you will need that open to see the "
     "results\n"
     "print(\"PC:\"..glim.eval(\"pc\")..\", mem/port address:\"..glim.eval(\"@addr\")..\", R/W "
     "value:\"..glim.eval(\"@rw\"))"},
    {"Toggle Hex / Decimal Display",
     "-- Toggles the global show hex / decimal numbers setting\n"
     "glim.dbg_show_hex(not glim.dbg_get_show_hex())\n"},
    {"Inline Assembler Demo",
     "local result = glim.assemble(\n"
     "[[\n"
     "\tORG 32768\n"
     "Start:\n"
     "\tld\thl,$5800\n"
     "\tld\tbc,$5b80\n"
     ".loop\n"
     "\tld\ta,(hl)\n"
     "\txor\tc\n"
     "\tld\t(hl),a\n"
     "\tinc\thl\n"
     "\tinc\tc\n"
     "\tld\ta,h\n"
     "\tcp\tb\n"
     "\tjr\tc,.loop\n"
     "\tret\n"
     "]])\n"
     "\n"
     "-- If it assembled OK, execute it\n"
     "if result == glim.status.ok then\n"
     "\tglim.keyboard_assist(\"RAND. USR 32768\")\n"
     "end\n"},
    {"Reduce Emulation Speed",
     "glim.set_speed(glim.get_speed() - 10)\n"
     "glim.add_message_for_user(\"- speed set to \"..glim.get_speed(), glim.msg_type.info, 1)\n"},
    {"Increase Emulation Speed",
     "glim.set_speed(glim.get_speed() + 10)\n"
     "glim.add_message_for_user(\"+ speed set to \"..glim.get_speed(), glim.msg_type.info, 1)\n"},
    {"<Empty>", ""},
    {"<Empty>", ""},
}};

// Bit 3 is the Fuller Orator (PeripheralType 3): both recordings are of games
// that speak through it, so loading them attaches the speech unit.
constexpr std::uint32_t kFullerOratorMask = 1u << 3;

struct BuiltInSnapCustom {
  std::string_view uuid;
  std::string_view displayName;
};

// The two RZX game recordings that ship with a customisation. The recordings
// themselves are not part of this repository, so their SHA-1 texts could not be
// taken from the files: these uuids are stand-ins that match no real file, and
// the real SHA-1 texts and file names belong here once the recordings are at
// hand. Matching is by uuid only, so nothing else depends on these values.
constexpr std::array<BuiltInSnapCustom, 2> kBuiltInSnapCustoms{{
    {"0000000000000000000000000000000000000001", "speech-game-recording-1.rzx"},
    {"0000000000000000000000000000000000000002", "speech-game-recording-2.rzx"},
}};

}  // namespace

SettingsStore& SettingsStore::Instance() {
  // A function-local static: its construction is thread-safe, and it is
  // destroyed at process exit (writing nothing).
  static SettingsStore store;
  return store;
}

SettingsStore::SettingsStore() {
  // The member initialisers give empty lists with their capacities, fresh
  // window placements and ROM records, AppMode 0 and no database.
  SetDefaultSnippets();
  SetDefaults();
}

void SettingsStore::SetDefaults() {
  static_cast<SettingsValues&>(*this) = SettingsValues{};

  ModelPeripherals.clear();
  ModelPeripheralsChanged = true;
  AddBuiltInSnapCustom();

  MemoryTabs.clear();
  if (!WatchExpressions.empty()) {
    WatchExpressions.clear();
    WatchExpressionsChanged = true;
  }
  // ROM choices and window placements go back to their fresh state, changed
  // flags included, as at construction.
  ROMs.fill(ROMSettings{});
  WindowPlacements.fill(WindowPlacement{});

  SetDefaultSnippets();
  if (!MessagesShown.empty()) {
    MessagesShown.clear();
    MessagesShownChanged = true;
  }
}

void SettingsStore::AddBuiltInSnapCustom() {
  SnapCustoms.clear();
  for (const auto& builtIn : kBuiltInSnapCustoms) {
    SnapCustomEntry entry;
    entry.uuid = builtIn.uuid;
    entry.displayName = builtIn.displayName;
    entry.model = Model::spectrum_48k;
    entry.peripherals = kFullerOratorMask;
    SnapCustoms.push_back(std::move(entry));
  }
  SnapCustomsChanged = true;
}

void SettingsStore::SetDefaultSnippets() {
  for (std::size_t i = 0; i < kSnippetCount; ++i) {
    Snippets[i].name = kDefaultSnippets[i].name;
    Snippets[i].code = "-- Snippet " + std::to_string(i + 1) + "\n";
    Snippets[i].code += kDefaultSnippets[i].text;
  }
  SnippetsChanged = true;
  SnippetIndexes.clear();
}

void SettingsStore::SetModelPeripherals(Model model, std::uint32_t mask) {
  auto& held = ModelPeripherals.try_emplace(model, 0u).first->second;
  if (held != mask) {
    held = mask;
    ModelPeripheralsChanged = true;
  }
}

void SettingsStore::SetSnapCustom(SnapCustomEntry entry) {
  const auto held = std::find_if(SnapCustoms.begin(), SnapCustoms.end(),
                                 [&](const SnapCustomEntry& e) { return e.uuid == entry.uuid; });
  if (held == SnapCustoms.end()) {
    SnapCustoms.push_back(std::move(entry));
    SnapCustomsChanged = true;
  } else if (!(*held == entry)) {
    *held = std::move(entry);
    SnapCustomsChanged = true;
  }
}
