#include "foundation/AddressText.h"

#include "foundation/SettingsStore.h"

#include <fmt/format.h>

#include "foundation/EnumTexts.h"
#include "foundation/TextFormat.h"

namespace {

// The tag of the page that holds the address: the RAM page wins over the ROM.
std::string PagePrefix(const PageDescriptor& where) {
  if (where.ramPage != RAMPage::any) return utils::GetRAMPageShortName(where.ramPage) + ":";
  if (where.romPage != ROMPage::any) return utils::GetROMPageShortName(where.romPage) + ":";
  return "UNMAP:";
}

}  // namespace

namespace utils {

std::string GetAddressText(std::uint16_t address, bool hex) {
  return hex ? Hex16(address) : fmt::format("{:>5}", address);
}

std::string GetMemoryMapEntryText(const PageDescriptor& where, bool hex) {
  return PagePrefix(where) + (hex ? Hex16(where.address) : std::to_string(where.address));
}

void GetMemoryMapEntryTextInto(std::string& out, const PageDescriptor& where, bool hex) {
  out = PagePrefix(where) + GetAddressText(where.address, hex);
}

std::string GetFullAddressText(const PageDescriptor& where) {
  // Here the ROM wins over the RAM page.
  std::string page;
  if (where.romPage != ROMPage::any)
    page = fmt::format("{:02X}:", static_cast<unsigned>(where.romPage));
  else if (where.ramPage != RAMPage::any)
    page = fmt::format("{:02X}:", static_cast<unsigned>(where.ramPage));
  return fmt::format("${}{:04X}", page, where.address);
}

std::string GetAddressText(std::uint16_t address) {
  return GetAddressText(address, SettingsStore::Instance().DebuggerResolveInHex);
}

std::string GetMemoryMapEntryText(const PageDescriptor& where) {
  return GetMemoryMapEntryText(where, SettingsStore::Instance().DebuggerResolveInHex);
}

void GetMemoryMapEntryTextInto(std::string& out, const PageDescriptor& where) {
  GetMemoryMapEntryTextInto(out, where, SettingsStore::Instance().DebuggerResolveInHex);
}

}  // namespace utils
