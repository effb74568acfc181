#include "foundation/AddressText.h"
#include "foundation/SettingsStore.h"

#include <gtest/gtest.h>

namespace {

PageDescriptor At(std::uint16_t address, unsigned ram, unsigned rom) {
  return {address, static_cast<RAMPage>(ram), static_cast<ROMPage>(rom)};
}

TEST(AddressText, AddressInHexOrPaddedDecimal) {
  EXPECT_EQ(utils::GetAddressText(512, false), "  512");
  EXPECT_EQ(utils::GetAddressText(65535, false), "65535");
  EXPECT_EQ(utils::GetAddressText(0, false), "    0");
  EXPECT_EQ(utils::GetAddressText(512, true), "$0200");
}

TEST(AddressText, MemoryMapEntryTexts) {
  const struct {
    PageDescriptor where;
    bool hex;
    const char* text;
    const char* into;
  } cases[] = {
      {At(0xC000, 5, 255), false, "RAM05:49152", "RAM05:49152"},
      {At(0xC000, 5, 255), true, "RAM05:$C000", "RAM05:$C000"},
      {At(0x4000, 255, 255), false, "UNMAP:16384", "UNMAP:16384"},
      {At(0, 255, 255), false, "UNMAP:0", "UNMAP:    0"},
      {At(0x38, 255, 0), true, " SPEC:$0038", " SPEC:$0038"},
      {At(0x38, 255, 0), false, " SPEC:56", " SPEC:   56"},
      {At(0xC000, 7, 1), false, "RAM07:49152", "RAM07:49152"},  // the RAM page wins
      {At(0x100, 255, 30), true, "ROM$1E:$0100", "ROM$1E:$0100"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utils::GetMemoryMapEntryText(c.where, c.hex), c.text) << c.text;
    std::string into = "old contents";
    utils::GetMemoryMapEntryTextInto(into, c.where, c.hex);
    EXPECT_EQ(into, c.into) << c.text;
  }
}

TEST(AddressText, FullAddressText) {
  EXPECT_EQ(utils::GetFullAddressText(At(0x4000, 255, 255)), "$4000");
  EXPECT_EQ(utils::GetFullAddressText(At(0xC000, 7, 255)), "$07:C000");
  EXPECT_EQ(utils::GetFullAddressText(At(0x38, 255, 1)), "$01:0038");
  EXPECT_EQ(utils::GetFullAddressText(At(0x38, 7, 1)), "$01:0038");  // the ROM wins here
}

}  // namespace

TEST(AddressText, SettingChoosesHexOrDecimal) {
  auto& settings = SettingsStore::Instance();
  const bool saved = settings.DebuggerResolveInHex;
  const PageDescriptor where{0xC000, RAMPage::page_5, ROMPage::any};
  settings.DebuggerResolveInHex = true;
  EXPECT_EQ(utils::GetAddressText(512), "$0200");
  EXPECT_EQ(utils::GetMemoryMapEntryText(where), "RAM05:$C000");
  settings.DebuggerResolveInHex = false;
  EXPECT_EQ(utils::GetAddressText(512), "  512");
  EXPECT_EQ(utils::GetMemoryMapEntryText(where), "RAM05:49152");
  std::string into;
  utils::GetMemoryMapEntryTextInto(into, where);
  EXPECT_EQ(into, "RAM05:49152");
  settings.DebuggerResolveInHex = saved;
}
