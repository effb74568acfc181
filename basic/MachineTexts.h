#pragma once
// The reports with which the machines' ROMs stop a program, turned into text
// for the user and for scripts, and two small routines of Spectrum tape
// headers. A number outside a table gives "<Bad Error # " number ">".
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "foundation/Enums.h"

namespace spectrum {

// 16K/48K: reports 0-27; with bit 6 set, the Interface 1 reports 0-23.
std::string GetErrorText(std::uint8_t code);
// 128K, +2, +2A, +3: as GetErrorText, plus the reports 28-43.
std::string GetErrorText128(std::uint8_t code);

// Whether a Spectrum of the model has a report for the code, and its text
// (the 48K set on the 16K and 48K, the 128K set on the others).
bool IsSystemErrorCode(Model model, std::uint8_t code);
std::string GetSystemErrorText(Model model, std::uint8_t code);

// "Program", "Number array", "Character array", "Code"; else "<file type n>".
std::string GetTapeFileTypeName(std::uint8_t type);

// The 10-byte name field of a tape or Microdrive header: the first 10
// characters of the name, padded with spaces, no terminator.
void WriteTapeFilename(std::span<std::uint8_t, 10> field, std::string_view name);

}  // namespace spectrum

namespace zx80 {
std::string GetErrorText(std::uint8_t code);  // reports 0-9
}

namespace zx81 {
std::string GetErrorText(std::uint8_t code);  // reports 0-15
}

namespace jupiter {
// Errors 1-14; any byte with bit 7 set means no error ("OK").
std::string GetErrorText(std::uint8_t code);
}  // namespace jupiter
