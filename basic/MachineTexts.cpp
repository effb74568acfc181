/*
 * Turns a report number left by a machine's ROM into text by indexing fixed tables, and also names
 * tape file types and fills the name field of a tape header. For a Spectrum the model picks the
 * 48K or the 128K look-up; the 128K one tries the 48K and Interface 1 sets first, then its own
 * range. The two code checks use the same bounds as the look-ups, so a code is reported as known
 * exactly when its text comes from a table.
 */
#include "basic/MachineTexts.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace {

// The ROMs' own wording, misspellings included.
constexpr std::array<std::string_view, 28> kSpectrumReports{
    "OK",
    "NEXT without FOR",
    "Variable not found",
    "Subscript wrong",
    "Out of memory",
    "Out of screen",
    "Number too big",
    "RETURN without GO SUB",
    "End of file",
    "STOP statement",
    "Invalid argument",
    "Integer out of range",
    "Nonsense in BASIC",
    "BREAK - CONT repeeats",
    "Out of DATA",
    "Invalid file name",
    "No room for line",
    "STOP in INPUT",
    "FOR without NEXT",
    "Invalid I/O device",
    "Invalid colour",
    "BREAK into program",
    "RAMTOP no good",
    "Statement lost",
    "Invalid stream",
    "FN without DEF",
    "Parameter error",
    "Tape loading error",
};

// The position is the code without bit 6, so the order must hold: code 82 is 64 + 18 and gives
// "File not found".
constexpr std::array<std::string_view, 24> kInterface1Reports{
    "Program finished",
    "Nonsense in BASIC",
    "Invalid stream number",
    "Invalid device expression",
    "Invalid name",
    "Invalid drive number",
    "Invalid station number",
    "Missing name",
    "Missing station number",
    "Missing drive number",
    "Missing baud rate",
    "er mismatch e",
    "Stream already open",
    "Writing to a 'read' file",
    "Reading a 'write' file",
    "Drive 'write' protected",
    "Microdrive full",
    "Microdrive not present",
    "File not found",
    "Hook code error",
    "CODE error",
    "MERGE error",
    "Verification has failed",
    "Wrong file type",
};

// Codes 28-43.
constexpr std::array<std::string_view, 16> kSpectrum128Reports{
    "Merge error",         "Wrong file type",   "CODE error",          "Too many brackets",
    "File already exists", "Invalid name",      "File does not exist", "File does not exist",
    "Invalid device",      "Invalid baud rate", "Invalid note name",   "Number too big",
    "Note out of range",   "Out of range",      "Too many tied notes", "Bad parameter",
};

// The ZX80 reports are the first ten.
constexpr std::array<std::string_view, 16> kZX81Reports{
    "OK",
    "NEXT without FOR",
    "Variable not found",
    "Subscript wrong",
    "Out of memory",
    "Out of screen",
    "Arithmetic overflow",
    "RETURN without GO SUB",
    "INPUT can only be used in a program",
    "STOP statement",
    "Invalid argument",
    "Integer out of range",
    "VAL argument invalid",
    "Program interrupted by BREAK",
    "Not used",
    "Empty program name",
};
// The ZX80 look-up reads the ZX81 table but stops here, so codes 10 to 15 are bad errors on a
// ZX80.
constexpr std::size_t kZX80ReportCount = 10;

// Errors 1-14.
constexpr std::array<std::string_view, 14> kJupiterErrors{
    "Not enough memory",
    "Data stack underflow",
    "BREAK pressed",
    "Attempt to compile in interpret mode",
    "Word improperly structured",
    "Word too short or too long",
    "Invalid operand for PICK or ROLL",
    "Arithmetic overflow",
    "Print in input buffer",
    "Tape error",
    "Error in REDEFINE or FORGET",
    "Incomplete definition in dictionary",
    "Word not found",
    "Word unlistable",
};

constexpr std::array<std::string_view, 4> kTapeFileTypes{"Program", "Number array", "Character array", "Code"};

constexpr std::uint8_t kInterface1Bit = 0x40;
constexpr std::uint8_t kFirst128Report = 28;

// Callers pass the code with bit 6 still in it: Interface 1 code 88 prints as 88, not as 24.
std::string BadError(unsigned code) { return fmt::format("<Bad Error # {}>", code); }

bool Is48Code(std::uint8_t code) {
  // Only bit 6 is removed. With bit 7 set as well, 0xC0 becomes 128, which is past the table and
  // so not a report.
  if (code & kInterface1Bit) return (code & ~kInterface1Bit) < kInterface1Reports.size();
  return code < kSpectrumReports.size();
}

bool Is128Code(std::uint8_t code) {
  // The lower bound comes first, so the difference is never negative when it is compared; code 43
  // gives 15, the last entry.
  return code >= kFirst128Report && code - kFirst128Report < static_cast<int>(kSpectrum128Reports.size());
}

// Every other model, even one that is not a Spectrum, counts as having the 128K reports, so
// callers have to sort out the family first.
bool Has48KReports(Model model) { return model == Model::spectrum_16k || model == Model::spectrum_48k; }

}  // namespace

namespace spectrum {

std::string GetErrorText(std::uint8_t code) {
  if (code & kInterface1Bit) {
    const std::uint8_t index = code & ~kInterface1Bit;
    return index < kInterface1Reports.size() ? std::string(kInterface1Reports[index]) : BadError(code);
  }
  return code < kSpectrumReports.size() ? std::string(kSpectrumReports[code]) : BadError(code);
}

std::string GetErrorText128(std::uint8_t code) {
  // The sets cannot clash: 28 to 43 lies above the last 48K report and below 64, where bit 6
  // begins.
  if (Is48Code(code)) return GetErrorText(code);
  if (Is128Code(code)) return std::string(kSpectrum128Reports[code - kFirst128Report]);
  return BadError(code);
}

bool IsSystemErrorCode(Model model, std::uint8_t code) {
  return Is48Code(code) || (!Has48KReports(model) && Is128Code(code));
}

std::string GetSystemErrorText(Model model, std::uint8_t code) {
  return Has48KReports(model) ? GetErrorText(code) : GetErrorText128(code);
}

std::string GetTapeFileTypeName(std::uint8_t type) {
  return type < kTapeFileTypes.size() ? std::string(kTapeFileTypes[type]) : fmt::format("<file type {}>", type);
}

void WriteTapeFilename(std::span<std::uint8_t, 10> field, std::string_view name) {
  // The spaces go in first, so "GAME" leaves six of them behind it and an empty name leaves ten.
  // The name must not be a view of the field itself, or it would be blanked before it is copied.
  std::fill(field.begin(), field.end(), ' ');
  std::copy_n(name.begin(), std::min(name.size(), field.size()), field.begin());
}

}  // namespace spectrum

namespace zx80 {

std::string GetErrorText(std::uint8_t code) {
  return code < kZX80ReportCount ? std::string(kZX81Reports[code]) : BadError(code);
}

}  // namespace zx80

namespace zx81 {

std::string GetErrorText(std::uint8_t code) {
  return code < kZX81Reports.size() ? std::string(kZX81Reports[code]) : BadError(code);
}

}  // namespace zx81

namespace jupiter {

std::string GetErrorText(std::uint8_t code) {
  // Tested before the table, since 255 would otherwise count as a bad error. A plain 0 is not
  // "OK": it has no entry and gives "<Bad Error # 0>".
  if (code & 0x80) return "OK";
  return code >= 1 && code <= kJupiterErrors.size() ? std::string(kJupiterErrors[code - 1]) : BadError(code);
}

}  // namespace jupiter
