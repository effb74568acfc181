#pragma once
// The small records that the settings object keeps in its collections. They
// are plain values; the configuration serialiser moves them to and from their
// database tables (windows, dbgmemorytab, rom, snapcustom, snippet).
#include <cstdint>
#include <filesystem>
#include <string>

#include "foundation/Enums.h"

// Where a window of the graphical front end was last placed (window ids 0..15).
struct WindowPlacement {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t state = 1;
  bool loaded = false;   // the record came from the database
  bool changed = false;  // the record must be written back
};

// One tab of the debugger's memory view, keyed by its tab number (from 1).
struct MemoryTabSettings {
  std::string tabName;
  std::string expression;
  std::string findData;
  std::string replaceData;
  std::string count;
  std::uint16_t address = 0;
  bool follow = false;
  bool changed = false;

  // Empties the five texts; the address and flags stay.
  void Clear();
};

// The user's choice of ROM image, symbol file and listing file for one ROMPage.
struct ROMSettings {
  std::filesystem::path romPath;
  std::filesystem::path symbolPath;
  std::filesystem::path listingPath;
  std::int32_t symbolType = 0;
  bool useROM = false;
  bool useSymbols = false;
  bool useListing = false;
  bool changed = false;
};

// What the user once set for one particular file, recognised by its SHA-1.
struct SnapCustomEntry {
  std::string uuid;         // the 40 lower-case hexadecimal digits of the file's SHA-1
  std::string displayName;  // the file's name as shown to the user
  Model model = Model::none;
  std::uint32_t peripherals = 0;  // bit n: attach the add-on of PeripheralType n
  std::string profile;            // input profile to select; empty for none
  bool ambiguousModel = false;

  friend bool operator==(const SnapCustomEntry&, const SnapCustomEntry&) = default;
};

// One of the ten numbered Lua snippets.
struct Snippet {
  std::string name;
  std::string code;
};
