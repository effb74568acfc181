/*
 * Pins the texts that stand for models, ROM and RAM pages, file formats and file classes, and the
 * lookups that turn a name or a path back into a value. Many cases give the raw number instead of
 * the enumerator, which fixes the position of each entry and lets values past the end of a table
 * be tried. Two templates hold the loops that several enums share: one compares long and short
 * texts, the other checks the names meant for scripts. The tests keep no state between them, so
 * their order does not matter.
 */
#include "foundation/EnumTexts.h"

#include <gtest/gtest.h>

#include <set>

namespace {

Model M(std::uint32_t v) { return static_cast<Model>(v); }

TEST(EnumTexts, ModelNamesRoundTripThroughEveryLookup) {
  // Values 0 to 8 are the nine models. The option names hold two runs of nine in the same order,
  // so model 2 is found at options[2] and again at options[11].
  for (std::uint32_t v = 0; v <= 8; ++v) {
    const Model model = M(v);
    SCOPED_TRACE(v);
    EXPECT_EQ(utils::GetModelFromName(utils::GetModelName(model)), model);
    const auto options = utils::GetModelOptionNames();
    // Must stop the test on failure, because options[v + 9] reads up to index 17.
    ASSERT_EQ(options.size(), 18u);
    EXPECT_EQ(utils::GetModelFromOptionName(options[v]), model);
    EXPECT_EQ(utils::GetModelFromOptionName(options[v + 9]), model);
    EXPECT_EQ(utils::GetModelFromName(options[v + 9]), model);
  }
}

// A value with its long and its short text.
struct TextCase {
  std::uint32_t value;
  const char* name;
  const char* shortName;
};

// Enum comes first because it cannot be deduced from the arguments and has to be named by the
// caller; the types of the two functions are deduced.
template <typename Enum, typename NameOf, typename ShortNameOf>
void ExpectTexts(std::initializer_list<TextCase> cases, NameOf nameOf, ShortNameOf shortNameOf) {
  for (const auto& c : cases) {
    EXPECT_EQ(nameOf(static_cast<Enum>(c.value)), c.name) << c.value;
    EXPECT_EQ(shortNameOf(static_cast<Enum>(c.value)), c.shortName) << c.value;
  }
}

TEST(EnumTexts, ModelTexts) {
  // 9 is the value for no model and has a text of its own, while 10, the first value past it, and
  // the largest 32-bit value share the unknown text.
  ExpectTexts<Model>({{0, "ZX Spectrum 16k", "16k"}, {2, "ZX Spectrum 128", "128k"},
                      {4, "ZX Spectrum +2A", "+2A"}, {8, "Jupiter ACE", "ACE"},
                      {9, "<none>", "<none>"}, {10, "<unknown Model>", "<unknown Model>"},
                      {0xFFFFFFFF, "<unknown Model>", "<unknown Model>"}},
                     utils::GetModelName, utils::GetModelShortName);
  const auto options = utils::GetModelOptionNames();
  // Positions 0 to 8 hold the short names and 9 to 17 the long ones, so index 9 is the long name
  // of model 0 and the last entry that of model 8.
  EXPECT_EQ(options.front(), "16k");
  EXPECT_EQ(options[4], "plus2a");
  EXPECT_EQ(options[9], "ZXSPECTRUM16");
  EXPECT_EQ(options.back(), "JUPITERACE");
  const auto descriptions = utils::GetModelOptionDescriptions();
  ASSERT_EQ(descriptions.size(), 9u);
  EXPECT_EQ(descriptions[0], "16k = ZX Spectrum 16k");
  EXPECT_EQ(descriptions[2], "128k = ZX Spectrum 128");
  EXPECT_EQ(descriptions[8], "ace = Jupiter ACE");
}

TEST(EnumTexts, ModelFromNameIgnoresCaseAndFallsBackToOptionNames) {
  const struct {
    const char* text;
    Model model;
  } cases[] = {
      {"jupiter ace", Model::ace},          {"ZX81", Model::zx81},
      {"zx spectrum +2a", Model::spectrum_plus2A}, {"PLUS2A", Model::spectrum_plus2A},
      {"zxspectrumplus2a", Model::spectrum_plus2A}, {"zx spectrum 128", Model::spectrum_128k},
      {"128K", Model::spectrum_128k},       {"spectrum", Model::none},
      {"<none>", Model::none},              {"", Model::none},
      {"48k ", Model::none},  // equality, not prefix
  };
  for (const auto& c : cases) EXPECT_EQ(utils::GetModelFromName(c.text), c.model) << c.text;
  // Display names are not option names.
  EXPECT_EQ(utils::GetModelFromOptionName("ZX Spectrum 48k"), Model::none);
  // Mixed case shows that the lookup by option name ignores case too.
  EXPECT_EQ(utils::GetModelFromOptionName("Zx80"), Model::zx80);
}

TEST(EnumTexts, PageNamesAndTags) {
  // 20 is the last page with a name. From 21 the text carries the value as two hex digits, so 21
  // gives $15 and 254 gives $FE, but 255 means no page and is not reported as out of range.
  ExpectTexts<ROMPage>({{0, "ZX Spectrum 48K", " SPEC"}, {2, "ZX Spectrum 128 ROM 1", "128R1"},
                        {13, "Jupiter ACE", "  ACE"}, {20, "Snapshot placeholder", "SNPPH"},
                        {21, "ROM # out of range ($15)", "ROM$15"}, {254, "ROM # out of range ($FE)", "ROM$FE"},
                        {255, "None", " NONE"}},
                       utils::GetROMPageName, utils::GetROMPageShortName);
  // Same scheme with fewer pages: 9 is the last with a name, and 10 is written as $0A, with the
  // leading zero that keeps the tag at five characters.
  ExpectTexts<RAMPage>({{0, "RAM Page 0", "RAM00"}, {7, "RAM Page 7", "RAM07"}, {8, "Multiface RAM", "RAMMF"},
                        {9, "Chroma RAM", "RAMCH"}, {10, "RAM # out of range ($0A)", "RAM$0A"},
                        {255, "None", " NONE"}},
                       utils::GetRAMPageName, utils::GetRAMPageShortName);
  // Memory maps line up on the tags: every one is five characters.
  for (const auto& e : kROMPageNames) EXPECT_EQ(e.tag.size(), 5u) << e.script;
  for (const auto& e : kRAMPageNames) EXPECT_EQ(e.tag.size(), 5u) << e.script;
}

// The scripting tables are published from these names: each must be a Lua
// identifier and unique within its table.
template <typename Table>
void ExpectScriptNames(const Table& table, const char* what) {
  // The views point into the table's own text, which outlives this set.
  std::set<std::string_view> seen;
  for (const auto& e : table) {
    SCOPED_TRACE(::testing::Message() << what << " " << e.script);
    // An empty name has to end the check here, because the next line reads its first character.
    ASSERT_FALSE(e.script.empty());
    EXPECT_FALSE(e.script[0] >= '0' && e.script[0] <= '9');
    for (char c : e.script) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '_');
    // insert reports false in second when the name is already in the set, which is how a duplicate
    // shows.
    EXPECT_TRUE(seen.insert(e.script).second);
  }
}

TEST(EnumTexts, ScriptNamesAreUniqueIdentifiers) {
  ExpectScriptNames(kModelNames, "model");
  ExpectScriptNames(kROMPageNames, "rom");
  ExpectScriptNames(kRAMPageNames, "ram");
  ExpectScriptNames(kFileFormatNames, "file_type");
  ExpectScriptNames(kFileClassNames, "file_class");
  // Format 16 has the extension .80, but an identifier cannot begin with a digit, so its script
  // name differs from its extension.
  EXPECT_EQ(kFileFormatNames[16].script, "e80");
  EXPECT_EQ(kFileFormatNames[26].script, "asm");
}

TEST(EnumTexts, EveryExtensionNamesItsFormatInAnyCase) {
  // Covers the formats 0 to 28; 29 is the first value without an extension of its own.
  for (std::uint32_t v = 0; v <= 28; ++v) {
    const auto format = static_cast<FileFormat>(v);
    const std::string extension = utils::GetFileFormatExtension(format);
    SCOPED_TRACE(extension);
    EXPECT_EQ(utils::GetFileFormatFromPath("game" + extension), format);
    std::string upper = extension;
    // toupper is undefined for negative values other than EOF, hence the step through unsigned
    // char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(utils::GetFileFormatFromPath("dir/GAME" + upper), format);
  }
}

TEST(EnumTexts, FormatExtensionsAndClasses) {
  // The last two rows lie outside the formats and must give the placeholder extension and the
  // unknown class instead of reading past a table.
  const struct {
    std::uint32_t value;
    const char* extension;
    FileClass fileClass;
  } cases[] = {
      {0, ".sna", FileClass::snapshot},    {5, ".scr", FileClass::screenshot},
      {14, ".wav", FileClass::tape},       {15, ".dsk", FileClass::disk},
      {16, ".80", FileClass::tape},        {18, ".81", FileClass::tape},
      {22, ".mdr", FileClass::mdrv},       {23, ".pok", FileClass::poke},
      {24, ".lua", FileClass::script},     {26, ".asm", FileClass::assembly},
      {28, ".z81", FileClass::snapshot},   {29, ".???", FileClass::unknown},
      {0xFFFFFFFF, ".???", FileClass::unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utils::GetFileFormatExtension(static_cast<FileFormat>(c.value)), c.extension) << c.value;
    EXPECT_EQ(utils::GetFileClassForFormat(static_cast<FileFormat>(c.value)), c.fileClass) << c.value;
  }
  EXPECT_EQ(utils::GetFileClassName(FileClass::unknown), "unknown");
  EXPECT_EQ(utils::GetFileClassName(FileClass::screenshot), "screenshot");
  // A value that is no class at all gets a different text from FileClass::unknown, which is a real
  // class with a name.
  EXPECT_EQ(utils::GetFileClassName(static_cast<FileClass>(9)), "<bad class>");
  // Vectors compare element by element, so the order of the extensions is fixed here as well as
  // their set.
  EXPECT_EQ(utils::GetTapeFileExtensions(),
            (std::vector<std::string>{".tap", ".csw", ".tzx", ".pzx", ".wav", ".80", ".o", ".81", ".p", ".p81"}));
}

TEST(EnumTexts, FormatFromPathEdgeCases) {
  // Both kinds of slash end a folder name, so a dot in a folder gives no format. The colon after a
  // drive letter does not cut the name: "C:game.tzx" is still a tzx. An extension must match
  // whole, so neither "game.ta" nor "game.tapx" counts as a tap.
  const struct {
    const char* path;
    FileFormat format;
  } cases[] = {
      {"C:\\Games\\GAME.TAP", FileFormat::tap},
      {"C:game.tzx", FileFormat::tzx},
      {"game.P81", FileFormat::p81},
      {"/home/me/Snaps/Manic.SNA", FileFormat::sna},
      {"a.b.z80", FileFormat::z80},
      {"x.81", FileFormat::e81},
      {"noext", FileFormat::none},
      {".tap", FileFormat::none},  // a leading dot starts no extension
      {"dir/.tap", FileFormat::none},
      {"x.zip", FileFormat::none},
      {"arc.zip:game.tap", FileFormat::none},  // the file name ends at the colon
      {"folder.tap/readme", FileFormat::none},
      {"folder.tap\\readme", FileFormat::none},
      {"game.", FileFormat::none},
      {".", FileFormat::none},
      {"..", FileFormat::none},
      {"", FileFormat::none},
      {"game.tapx", FileFormat::none},
      {"game.ta", FileFormat::none},
  };
  for (const auto& c : cases) EXPECT_EQ(utils::GetFileFormatFromPath(c.path), c.format) << c.path;
}

TEST(EnumTexts, FormatFromPathAndSizeFallsBackOnTheSize) {
  // The size counts only when the path gives no format: game.tap stays a tap at 6912 bytes. It
  // must match exactly, as 6913 and 49178 give none. The last row would be 6912 if the size were
  // cut to 32 bits, so it proves that all 64 bits are compared.
  const struct {
    const char* path;
    std::uint64_t size;
    FileFormat format;
  } cases[] = {
      {"screen.bin", 6912, FileFormat::scr},  {"SNAPSHOT", 49179, FileFormat::sna},
      {"game.tap", 6912, FileFormat::tap},    {"game.z80", 49179, FileFormat::z80},
      {"screen.bin", 6913, FileFormat::none}, {"snap.bin", 49178, FileFormat::none},
      {"arc.zip:x", 49179, FileFormat::sna},  {"big", 6912 + (1ull << 32), FileFormat::none},
  };
  for (const auto& c : cases)
    EXPECT_EQ(utils::GetFileFormatFromPathAndSize(c.size, c.path), c.format) << c.path << " " << c.size;
}

TEST(EnumTexts, AuxiliaryFileSitsBesideTheSnapshot) {
  // The suffix goes after the whole file name, so .z80 stays in place and is not replaced.
  EXPECT_EQ(utils::GetAuxiliaryFilePath("snaps/game.z80"), std::filesystem::path("snaps/game.z80.aux.xml"));
}

}  // namespace
