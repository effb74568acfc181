// Assembled code on the Spectrum models: the pages of an assembly put into
// memory, and a tape image that loads and starts them through the ROM: a
// BASIC loader, an optional loading screen, the 128K paging routine when RAM
// pages are used, then one CODE file per page.
#include <algorithm>
#include <array>
#include <exception>
#include <string>
#include <vector>

#include "basic/BASICGenerator.h"
#include "basic/KeywordTables.h"
#include "foundation/EnumTexts.h"
#include "foundation/FileUtils.h"
#include "foundation/GlimmyLog.h"
#include "foundation/ProductInfo.h"
#include "machine/MachineHostServices.h"
#include "models/spectrum/Speccy.h"
#include "platform/Text.h"
#include "tape/TapeImageWriter.h"

namespace {

constexpr const char* kSpecTag = "[SPEC] ";
constexpr std::size_t kScreenSize = 6912;
constexpr std::uint16_t kScreenAddress = 0x4000;
constexpr std::size_t kLargestTapeFile = 65278;
// Where the 128K support code loads, and its entries: the cell for a page
// number, the 128K test and the page switch.
constexpr std::uint16_t kSupportAddress = 26000;

// Pages in the RAM page named at 26000 (entry 26003, or 26006 with the page
// in A) through BANKM and port 0x7FFD; 26001 tests for a 128K machine and
// returns 0 in BC on a 48K one.
constexpr std::array<std::uint8_t, 62> kSupport128KCode = {
    0x00, 0x18, 0x15, 0x3A, 0x90, 0x65, 0xE6, 0x07, 0x4F, 0x3A, 0x5C, 0x5B, 0xE6, 0xF8, 0xB1, 0x01,
    0xFD, 0x7F, 0x32, 0x5C, 0x5B, 0xED, 0x79, 0xC9, 0xF3, 0x3A, 0x5C, 0x5B, 0xF5, 0xAF, 0xCD, 0x96,
    0x65, 0x21, 0xFF, 0xFF, 0x5E, 0x53, 0x14, 0x3E, 0x07, 0xCD, 0x96, 0x65, 0x72, 0xAF, 0xCD, 0x96,
    0x65, 0x7E, 0x92, 0x73, 0x5F, 0xF1, 0xCD, 0x96, 0x65, 0x4B, 0x06, 0x00, 0xFB, 0xC9};

struct TapeFile {
  std::string name;
  std::span<const std::uint8_t> data;
  std::uint16_t loadAddress = 0;
  std::uint8_t page = kAssembledWholeSpace;
  bool paged = false;
  bool check128K = false;
};

void SpecLog(int level, const std::string& text) { GlimmyLog::Instance().Log(level, kSpecTag + text); }

std::string FileNamePart(const std::string& name) {
  const std::size_t cut = name.find_last_of("/\\");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

}  // namespace

Status Speccy::WriteAssembledPages(const AssembledOutput& output, AssembledCopyMode mode) {
  for (const AssembledPageView& page : output.pages) {
    if (page.IsEmpty()) continue;
    const bool whole = page.page == kAssembledWholeSpace;
    std::uint8_t* ramPage = nullptr;
    if (!whole) {
      // The page's place in the RAM block, writable.
      if (const std::uint8_t* start = GetRAMPagePointer(page.page)) {
        ramPage = RAMBytes().data() + (start - GetRAM().data());
      }
    }
    if (mode != AssembledCopyMode::SPARSE && mode != AssembledCopyMode::EXTENT) {
      if (whole) {
        const std::span<const std::uint8_t> image =
            page.bytes.size() >= 0x4000 ? page.bytes.subspan(0x4000) : page.bytes;
        LoadRAMImage(memview(image.data(), image.size()));
      } else if (ramPage != nullptr) {
        std::copy_n(page.bytes.begin(), std::min<std::size_t>(page.bytes.size(), 0x4000), ramPage);
      }
      continue;
    }
    const std::span<const std::uint8_t> range = page.WrittenRange();
    if (whole && mode == AssembledCopyMode::SPARSE) {
      for (std::int32_t a = page.first; a <= page.last; ++a) {
        const std::size_t index = static_cast<std::uint32_t>(a) - page.base;
        if (index >= page.bytes.size() || page.written == nullptr || !page.written->test(index)) continue;
        WriteByte(static_cast<std::uint16_t>(a), page.bytes[index]);
      }
    } else if (whole) {
      std::uint16_t address = static_cast<std::uint16_t>(page.first);
      for (const std::uint8_t byte : range) WriteByte(address++, byte);
    } else if (ramPage != nullptr && page.first >= 0xC000) {
      const std::size_t offset = static_cast<std::uint32_t>(page.first) - 0xC000u;
      std::copy_n(range.begin(), std::min(range.size(), 0x4000 - offset), ramPage + offset);
    }
  }
  return Status::ok;
}

Status Speccy::MakeTapeFromAssembledPages(const AssembledOutput& output) {
  if (output.pages.empty()) {
    SpecLog(2, "No assembled pages!");
    return Status::bad_param;
  }
  try {
    std::vector<TapeFile> files;
    std::uint32_t clear = 32767;
    const bool banked = std::any_of(output.pages.begin(), output.pages.end(),
                                    [](const AssembledPageView& page) { return page.page != kAssembledWholeSpace; });
    if (banked) {
      files.push_back({"128k_supp", kSupport128KCode, kSupportAddress, kAssembledWholeSpace, false, true});
      clear = kSupportAddress - 1;
    }
    std::vector<std::uint8_t> screen;
    if (!output.loadingScreenPath.empty()) {
      const std::string path = platform::PathToUtf8(output.loadingScreenPath);
      const Status status = utils::LoadFile(output.loadingScreenPath, screen, 0x100000, false);
      if (status != Status::ok) {
        SpecLog(1, "Unable to load loading screen image " + path + ": " + utils::GetStatusText(status));
        screen.clear();
      } else if (screen.size() < kScreenSize) {
        SpecLog(1, "Loading screen image is smaller than expected at " + std::to_string(screen.size()) +
                       " bytes. It will not be added to the tape image.");
        screen.clear();
      } else if (screen.size() > kScreenSize) {
        SpecLog(1, "Loading screen image is larger than expected at " + std::to_string(screen.size()) +
                       " bytes. It will be truncated to 6912 bytes for the tape image.");
        screen.resize(kScreenSize);
      }
      if (screen.size() == kScreenSize) {
        files.push_back({"loadingscr", screen, kScreenAddress, kAssembledWholeSpace, false, false});
      }
    }
    // RAM pages 0-7 first, main memory (0xFF) last: the pages come in
    // ascending order.
    for (const AssembledPageView& page : output.pages) {
      TapeFile file;
      const bool whole = page.page == kAssembledWholeSpace;
      file.name = whole ? (output.programName.empty() ? "main mem" : output.programName)
                        : "page " + std::to_string(page.page);
      file.data = page.WrittenRange();
      file.loadAddress = page.IsEmpty() ? 0 : static_cast<std::uint16_t>(page.first);
      file.page = page.page;
      file.paged = !whole;
      if (file.loadAddress != 0 && file.loadAddress - 1u < clear) clear = file.loadAddress - 1u;
      files.push_back(std::move(file));
    }

    BASICGenerator generator(spectrum::GetKeywordTable48(), GetModel());
    generator.AddLine("CLEAR " + std::to_string(clear));
    const std::uint16_t autostart = generator.GetLastLineNumber();
    generator.AddLine("PRINT\"Tape created by " + std::string(ProductName) + "\"");
    generator.AddLine("PRINT\"v" + std::string(ProductVersion) + " " + std::string(ProductCommit) + "\"");
    generator.AddLine("PRINT");
    generator.AddLine("PRINT\"Loading " + std::to_string(files.size()) + " files...\"");
    for (const TapeFile& file : files) {
      if (file.paged) generator.AddLine("POKE 26000," + std::to_string(file.page) + ":RAND.USR 26003");
      if (file.loadAddress == kScreenAddress && file.data.size() == kScreenSize) {
        generator.AddLine("LOAD\"" + file.name + "\"SCR.");
      } else {
        generator.AddLine("LOAD\"" + file.name + "\"CODE");
      }
      if (file.check128K) generator.AddLine("IF NOT USR 26001 THEN PRINT FLASH 1;\"128K Machine Required\":STOP");
    }
    if (const std::optional<std::uint16_t> start = output.GetTapeStart()) {
      const std::string address = std::to_string(*start);
      switch (output.loaderExecMode) {
        case 0: generator.AddLine("PR.USR " + address); break;
        case 1: generator.AddLine("RAND.USR " + address); break;
        default: generator.AddLine("LET R=USR " + address); break;
      }
    } else {
      generator.AddLine("REM Cannot start the program because no start address was specified by SAVETAP or END "
                        "statements");
    }

    const FileFormat format = utils::GetFileFormatFromPath(output.tapePath);
    if (format != FileFormat::tap && format != FileFormat::tzx && format != FileFormat::pzx) {
      return Status::unsupported;
    }
    TapeImageWriter writer(output.tapePath, format);
    for (const AssembledTapeInfo& entry : output.tapeInfo) writer.suppliedInfo.push_back({entry.id, entry.text});
    const std::string sourceName = FileNamePart(output.sourceName);
    writer.sourceFileName = sourceName;
    const auto add = [&](std::span<const std::uint8_t> data, const std::string& name, std::uint8_t type,
                         std::uint16_t parameter) {
      if (format == FileFormat::pzx) return writer.AddSpectrumFilePZX(data, name, type, parameter);
      if (format == FileFormat::tzx && writer.output.empty()) {
        const Status status = writer.WriteTZXHeader();
        if (status != Status::ok) return status;
      }
      return writer.AddSpectrumFile(data, name, type, parameter);
    };
    const std::vector<std::uint8_t>& program = generator.GetProgram();
    Status status = Status::ok;
    if (!program.empty() && program.size() <= kLargestTapeFile) status = add(program, sourceName, 0, autostart);
    for (const TapeFile& file : files) {
      if (status != Status::ok) break;
      if (file.data.empty() || file.data.size() > kLargestTapeFile) continue;
      status = add(file.data, file.name, 3, file.loadAddress);
    }
    if (status != Status::ok) {
      SpecLog(2, "Unable to make the tape image: " + writer.GetError());
      return status;
    }
    const Status saved = writer.Save();
    if (saved == Status::ok) GetHost().AddToRecentFiles(output.tapePath);
    return saved;
  } catch (const std::exception& e) {
    SpecLog(2, std::string("Unable to make the tape image: ") + e.what());
    return Status::bad_param;
  }
}
