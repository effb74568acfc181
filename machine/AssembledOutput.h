#pragma once
// What an assembly run hands a machine, seen from the machine's floor: the
// assembled pages and the requests for a tape image. The host fills it from
// its assembler; the views point into the assembler's pages, which outlive
// the call they are passed to.
#include <algorithm>
#include <bitset>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The page key of the whole 64 KiB address space; keys 0 to 7 are RAM pages
// seen at 0xC000. The assembler uses the same value for its flat page.
constexpr std::uint8_t kAssembledWholeSpace = 0xFF;

struct AssembledPageView {
  std::uint8_t page = kAssembledWholeSpace;
  std::span<const std::uint8_t> bytes;  // the page image
  std::uint32_t base = 0;               // address of bytes[0]
  std::int32_t first = -1;              // first address written; -1 when nothing was
  std::int32_t last = -1;               // last address written (inclusive)
  const std::bitset<0x10000>* written = nullptr;  // bit (address - base): written

  bool IsEmpty() const { return first < 0 || last < first; }
  // The written range: from index (first - base) at most last - first + 1
  // bytes, no more than the image holds; from the image's start when that
  // index lies beyond it; empty when nothing was written.
  std::span<const std::uint8_t> WrittenRange() const {
    if (IsEmpty()) return {};
    std::size_t from = static_cast<std::uint32_t>(first) >= base ? static_cast<std::uint32_t>(first) - base : 0;
    if (from >= bytes.size()) from = 0;
    const std::size_t count = static_cast<std::size_t>(last - first) + 1;
    return bytes.subspan(from, std::min(count, bytes.size() - from));
  }
};

// How the pages go into memory (the assembler's MEMCOPYMODE): NEW replaces
// memory with whole page images, SPARSE writes only the bytes that were
// assembled, EXTENT each page's range from its first to its last written
// address.
enum class AssembledCopyMode : std::uint32_t { NEW = 0, SPARSE = 1, EXTENT = 2 };

struct AssembledTapeInfo {
  std::uint8_t id = 0;  // TZX archive-information id
  std::string text;
};

struct AssembledOutput {
  std::vector<AssembledPageView> pages;  // ascending page number
  std::filesystem::path tapePath;
  std::filesystem::path loadingScreenPath;  // empty: none
  std::string programName;                  // TAPEPROGNAME; empty: the machine's own name
  std::optional<std::uint16_t> tapeStartAddress;  // SAVETAP's
  std::optional<std::uint16_t> startAddress;      // END's
  std::uint32_t loaderExecMode = 0;               // 0 PRINT USR, 1 RAND USR, 2 LET R=USR
  std::vector<AssembledTapeInfo> tapeInfo;
  std::string sourceName;  // display name of the main source (UTF-8)
  // The start the loader calls: SAVETAP's, else END's.
  std::optional<std::uint16_t> GetTapeStart() const { return tapeStartAddress ? tapeStartAddress : startAddress; }
};
