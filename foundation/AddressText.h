#pragma once
// Texts of addresses and of paged addresses for memory maps, breakpoints and
// the debugger.
#include <cstdint>
#include <string>

#include "foundation/Enums.h"

namespace utils {

// Hex: "$" and four hex digits; otherwise the decimal value right-aligned in
// five columns ("  512").
std::string GetAddressText(std::uint16_t address, bool hex);

// The page's tag and ":" (the RAM page when set, else the ROM when set, else
// "UNMAP:"), then the address: "$" and four hex digits or plain decimal.
// "RAM05:49152", " SPEC:$0038", "UNMAP:0".
std::string GetMemoryMapEntryText(const PageDescriptor& where, bool hex);

// As GetMemoryMapEntryText, assigned into `out`, with the address as
// GetAddressText gives it (decimal right-aligned in five columns).
void GetMemoryMapEntryTextInto(std::string& out, const PageDescriptor& where, bool hex);

// "$", the ROM number (when set) or else the RAM page (when set) as two hex
// digits and ":", then four hex digits of the address: "$07:C000", "$4000".
std::string GetFullAddressText(const PageDescriptor& where);

// The forms the program uses: hex or decimal as the setting DebuggerResolveInHex says.
std::string GetAddressText(std::uint16_t address);
std::string GetMemoryMapEntryText(const PageDescriptor& where);
void GetMemoryMapEntryTextInto(std::string& out, const PageDescriptor& where);

}  // namespace utils
