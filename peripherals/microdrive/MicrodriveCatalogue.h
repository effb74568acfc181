#pragma once
// What the cartridge file tools read out of the Interface 1 file system: one
// catalogue entry per file name, a file's gathered bytes, and the texts of
// the 10-byte names. A file's first record starts with its 9-byte header:
// type (0 program, 1 number array, 2 character array, 3 bytes), length,
// start address, program length, autostart line (none from 0x8000), all
// little-endian words; arrays keep their name byte in the program-length slot.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct MicrodriveCatalogueEntry {
  std::array<std::uint8_t, 10> raw_filename{};
  std::uint16_t length = 0;
  std::optional<std::uint16_t> autorun_line;    // programs only
  std::optional<std::uint16_t> program_length;  // programs only
  std::optional<std::uint16_t> load_address;    // bytes only
  std::optional<std::uint8_t> array_name;       // arrays only
  std::uint8_t type = 0;
  std::string filename;
  std::uint16_t num_sectors = 0;
  bool hidden = false;
};

struct MicrodriveFile {
  std::vector<std::uint8_t> bytes;  // without the 9-byte file header
  std::uint64_t issues = 0;         // problems met while gathering it
  MicrodriveCatalogueEntry header;  // from record 0
};

// The name in the 48K character set: trailing white space removed, except
// for a secret file (first byte 0), which drops that byte and gains
// " [secret filename]".
std::string GetMicrodriveFilenameText(std::span<const std::uint8_t, 10> name);
// "$48 $45 ..." : each byte as "$" and two hex digits, space separated.
std::string GetRawFilenameHex(std::span<const std::uint8_t, 10> name);
