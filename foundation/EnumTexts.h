#pragma once
// Names of the shared enumerations, their lookups, and a file's format from
// its name. Each enumeration has one table; the scripting constant tables
// (glim.model, glim.rom, glim.ram, glim.file_type, glim.file_class) are
// published from the same tables by their `script` names.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Enums.h"

struct ModelNames {
  Model value;
  std::string_view script;
  std::string_view display;     // "ZX Spectrum 128"
  std::string_view shortName;   // "128k"
  std::string_view option;      // command-line machine option, "128k"
  std::string_view identifier;  // assembler target, "ZXSPECTRUM128"
};

// Models 0 to 9 in value order; none has no option or identifier name.
inline constexpr std::array<ModelNames, 10> kModelNames{{
    {Model::spectrum_16k, "spectrum_16k", "ZX Spectrum 16k", "16k", "16k", "ZXSPECTRUM16"},
    {Model::spectrum_48k, "spectrum_48k", "ZX Spectrum 48k", "48k", "48k", "ZXSPECTRUM48"},
    {Model::spectrum_128k, "spectrum_128k", "ZX Spectrum 128", "128k", "128k", "ZXSPECTRUM128"},
    {Model::spectrum_plus2, "spectrum_plus2", "ZX Spectrum +2", "+2", "plus2", "ZXSPECTRUMPLUS2"},
    {Model::spectrum_plus2A, "spectrum_plus2A", "ZX Spectrum +2A", "+2A", "plus2a", "ZXSPECTRUMPLUS2A"},
    {Model::spectrum_plus3, "spectrum_plus3", "ZX Spectrum +3", "+3", "plus3", "ZXSPECTRUMPLUS3"},
    {Model::zx80, "zx80", "ZX80", "ZX80", "zx80", "ZX80"},
    {Model::zx81, "zx81", "ZX81", "ZX81", "zx81", "ZX81"},
    {Model::ace, "ace", "Jupiter ACE", "ACE", "ace", "JUPITERACE"},
    {Model::none, "none", "<none>", "<none>", "", ""},
}};

// The long name is for reports; the tag is always five characters, blank
// padded on the left, for memory maps and address texts.
template <typename Page>
struct PageNames {
  Page value;
  std::string_view script;
  std::string_view longName;
  std::string_view tag;
};

// 255 reads the same for ROMs and RAM pages.
inline constexpr std::string_view kAnyPageName = "None";
inline constexpr std::string_view kAnyPageTag = " NONE";

// ROMs 0 to 20 in value order, then 255 (any, or not paged).
inline constexpr std::array<PageNames<ROMPage>, 22> kROMPageNames{{
    {ROMPage::zx_48k, "zx_48k", "ZX Spectrum 48K", " SPEC"},
    {ROMPage::zx_128k_0, "zx_128k_0", "ZX Spectrum 128 ROM 0", "128R0"},
    {ROMPage::zx_128k_1, "zx_128k_1", "ZX Spectrum 128 ROM 1", "128R1"},
    {ROMPage::zx_plus2_0, "zx_plus2_0", "ZX Spectrum +2 ROM 0", " +2R0"},
    {ROMPage::zx_plus2_1, "zx_plus2_1", "ZX Spectrum +2 ROM 1", " +2R1"},
    {ROMPage::zx_if1, "zx_if1", "ZX Interface 1", "ZXIF1"},
    {ROMPage::zx_if2, "zx_if2", "ZX Interface 2", "ZXIF2"},
    {ROMPage::zx80, "zx80", "ZX80", " ZX80"},
    {ROMPage::zx81, "zx81", "ZX81", " ZX81"},
    {ROMPage::zx_plus3_0, "zx_plus3_0", "ZX Spectrum +3 ROM 0", " +3R0"},
    {ROMPage::zx_plus3_1, "zx_plus3_1", "ZX Spectrum +3 ROM 1", " +3R1"},
    {ROMPage::zx_plus3_2, "zx_plus3_2", "ZX Spectrum +3 ROM 2", " +3R2"},
    {ROMPage::zx_plus3_3, "zx_plus3_3", "ZX Spectrum +3 ROM 3", " +3R3"},
    {ROMPage::ace, "ace", "Jupiter ACE", "  ACE"},
    {ROMPage::uspeech, "uspeech", "Currah uSpeech", "USPCH"},
    {ROMPage::usource, "usource", "Currah uSource", " USRC"},
    {ROMPage::mf1, "mf1", "Multiface 1", "  MF1"},
    {ROMPage::mf128, "mf128", "Multiface 128", "MF128"},
    {ROMPage::mf3, "mf3", "Multiface 3", "  MF3"},
    {ROMPage::specmate, "specmate", "Spec-Mate", "SPCMT"},
    {ROMPage::snapshot, "snapshot", "Snapshot placeholder", "SNPPH"},
    {ROMPage::any, "any", kAnyPageName, kAnyPageTag},
}};

// RAM pages 0 to 9 in value order, then 255 (any, or not paged).
inline constexpr std::array<PageNames<RAMPage>, 11> kRAMPageNames{{
    {RAMPage::page_0, "page_0", "RAM Page 0", "RAM00"},
    {RAMPage::page_1, "page_1", "RAM Page 1", "RAM01"},
    {RAMPage::page_2, "page_2", "RAM Page 2", "RAM02"},
    {RAMPage::page_3, "page_3", "RAM Page 3", "RAM03"},
    {RAMPage::page_4, "page_4", "RAM Page 4", "RAM04"},
    {RAMPage::page_5, "page_5", "RAM Page 5", "RAM05"},
    {RAMPage::page_6, "page_6", "RAM Page 6", "RAM06"},
    {RAMPage::page_7, "page_7", "RAM Page 7", "RAM07"},
    {RAMPage::page_mf, "page_mf", "Multiface RAM", "RAMMF"},
    {RAMPage::page_chroma, "page_chroma", "Chroma RAM", "RAMCH"},
    {RAMPage::any, "any", kAnyPageName, kAnyPageTag},
}};

struct FileClassNames {
  FileClass value;
  std::string_view script;  // also the display text
};

inline constexpr std::array<FileClassNames, 9> kFileClassNames{{
    {FileClass::unknown, "unknown"},
    {FileClass::snapshot, "snapshot"},
    {FileClass::tape, "tape"},
    {FileClass::mdrv, "mdrv"},
    {FileClass::disk, "disk"},
    {FileClass::poke, "poke"},
    {FileClass::script, "script"},
    {FileClass::assembly, "assembly"},
    {FileClass::screenshot, "screenshot"},
}};

struct FileFormatNames {
  FileFormat value;
  std::string_view script;     // differs from the extension where that cannot start an identifier
  std::string_view extension;  // lower case, with its dot
  FileClass fileClass;
};

// Formats 0 to 28 in value order, then none (all ones).
inline constexpr std::array<FileFormatNames, 30> kFileFormatNames{{
    {FileFormat::sna, "sna", ".sna", FileClass::snapshot},
    {FileFormat::snx, "snx", ".snx", FileClass::snapshot},
    {FileFormat::z80, "z80", ".z80", FileClass::snapshot},
    {FileFormat::slt, "slt", ".slt", FileClass::snapshot},
    {FileFormat::rzx, "rzx", ".rzx", FileClass::snapshot},
    {FileFormat::scr, "scr", ".scr", FileClass::screenshot},
    {FileFormat::mlt, "mlt", ".mlt", FileClass::screenshot},
    {FileFormat::szx, "szx", ".szx", FileClass::snapshot},
    {FileFormat::rom, "rom", ".rom", FileClass::snapshot},
    {FileFormat::sp, "sp", ".sp", FileClass::snapshot},
    {FileFormat::tap, "tap", ".tap", FileClass::tape},
    {FileFormat::csw, "csw", ".csw", FileClass::tape},
    {FileFormat::tzx, "tzx", ".tzx", FileClass::tape},
    {FileFormat::pzx, "pzx", ".pzx", FileClass::tape},
    {FileFormat::wav, "wav", ".wav", FileClass::tape},
    {FileFormat::dsk, "dsk", ".dsk", FileClass::disk},
    {FileFormat::e80, "e80", ".80", FileClass::tape},
    {FileFormat::o, "o", ".o", FileClass::tape},
    {FileFormat::e81, "e81", ".81", FileClass::tape},
    {FileFormat::p, "p", ".p", FileClass::tape},
    {FileFormat::p81, "p81", ".p81", FileClass::tape},
    {FileFormat::ace, "ace", ".ace", FileClass::snapshot},
    {FileFormat::mdr, "mdr", ".mdr", FileClass::mdrv},
    {FileFormat::pok, "pok", ".pok", FileClass::poke},
    {FileFormat::lua, "lua", ".lua", FileClass::script},
    {FileFormat::s, "s", ".s", FileClass::assembly},
    {FileFormat::asm_, "asm", ".asm", FileClass::assembly},
    {FileFormat::zxs, "zxs", ".zxs", FileClass::snapshot},
    {FileFormat::z81, "z81", ".z81", FileClass::snapshot},
    {FileFormat::none, "none", ".???", FileClass::unknown},
}};

namespace utils {

// "<unknown Model>" for a value outside 0..9.
std::string GetModelName(Model model);
std::string GetModelShortName(Model model);

// The nine option names in value order, then the nine identifier names.
std::vector<std::string> GetModelOptionNames();
// "16k = ZX Spectrum 16k" and so on, one line per model 0 to 8.
std::vector<std::string> GetModelOptionDescriptions();
// Case-insensitive match against the option names, then the identifier names; none otherwise.
Model GetModelFromOptionName(std::string_view name);
// Case-insensitive match against the display names, then as GetModelFromOptionName.
Model GetModelFromName(std::string_view name);

// Out of range: "ROM # out of range ($15)" and "ROM$15"; likewise "RAM ..." for RAM pages.
std::string GetROMPageName(ROMPage page);
std::string GetROMPageShortName(ROMPage page);
std::string GetRAMPageName(RAMPage page);
std::string GetRAMPageShortName(RAMPage page);

// "<bad class>" for a value outside 0..8.
std::string GetFileClassName(FileClass fileClass);
// ".???" for none and every value outside 0..28.
std::string GetFileFormatExtension(FileFormat format);
FileClass GetFileClassForFormat(FileFormat format);
// The extensions of the tape formats (10 to 14, 16 to 20) in value order.
std::vector<std::string> GetTapeFileExtensions();

// The format named by the extension of the path's file name, compared without
// regard to ASCII case. The file name follows the last '/' or '\' (and any
// drive name such as "C:") and ends at its first ':', so "arc.zip:game.tap"
// names a zip file; a name whose only dot is its first character has no extension.
FileFormat GetFileFormatFromPath(const std::filesystem::path& path);
// As GetFileFormatFromPath; a name that gives none is still taken for a
// screen (scr) at exactly 6912 bytes and for a 48K SNA snapshot at exactly 49179.
FileFormat GetFileFormatFromPathAndSize(std::uint64_t size, const std::filesystem::path& path);

// The snapshot's auxiliary XML side file: the path with ".aux.xml" appended.
std::filesystem::path GetAuxiliaryFilePath(const std::filesystem::path& snapshotPath);

}  // namespace utils
