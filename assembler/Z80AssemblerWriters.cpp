// The output files of a run: the symbol file, the raw binary and Intel HEX
// images of the assembled pages and the POK trainer file. Each file is built
// in memory and written once, atomically, so a failure never leaves a partial
// file behind; every path goes through ResolveOutputPath first.
#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "assembler/IntelHex.h"
#include "assembler/Z80Assembler.h"
#include "foundation/FileUtils.h"
#include "foundation/TextFormat.h"
#include "platform/Text.h"

namespace glimz80 {

namespace {

// The RAM page a 128K-class machine shows in each 16 KiB slot after a reset:
// the page a symbol without a page of its own is listed under.
constexpr std::uint8_t kDefaultPageOfSlot[4] = {0, 5, 2, 0};

// A symbol line: "PP:HHHH name" in paged mode (the page and the offset in
// it), ":HHHH name" otherwise.
void AppendSymbolLine(std::string& out, bool paged, const PageDescriptor& where, std::uint16_t address,
                      std::string_view name) {
  if (paged) {
    const auto page = static_cast<std::uint8_t>(where.ramPage);
    fmt::format_to(std::back_inserter(out), "{:02X}:{:04X} {}\r\n",
                   page == static_cast<std::uint8_t>(RAMPage::any) ? kDefaultPageOfSlot[address >> 14] : page,
                   address & 0x3FFF, name);
  } else {
    fmt::format_to(std::back_inserter(out), ":{:04X} {}\r\n", address, name);
  }
}

// The file for a page other than the first one written: "_page<N>" before
// the extension of the requested path.
std::filesystem::path PagePath(const std::filesystem::path& path, std::uint8_t page) {
  std::filesystem::path name = path.stem();
  name += "_page" + std::to_string(page);
  name += path.extension();
  return path.parent_path() / name;
}

// The written extent of a page, lowest to highest address inclusive.
std::span<const std::uint8_t> PageExtent(const AssembledPage& page) {
  const std::size_t offset = page.lowest - page.base;
  const std::size_t end = std::min<std::size_t>(page.highest - page.base + 1, page.data.size());
  return std::span<const std::uint8_t>(page.data).subspan(offset, end - offset);
}

}  // namespace

void Z80Assembler::WriteOutputs() {
  if (options.saveSymbols) WriteSymbolFile();
  if (options.saveListing) GenerateListingFile();
  if (options.saveBin) WriteBinaryFile();
  if (options.saveHex) WriteIntelHexFile();
  if (options.savePok) WritePOKFile();
}

// Every STRUCT (its members' offsets, then its size), then every label with
// its local labels and, for a STRUCT instance, the addresses of its members.
// Tables are taken in their own order; readers of the file do not rely on one.
std::string Z80Assembler::FormatSymbolFile() {
  const bool paged = bankedTarget && !options.symbolsFlat;
  std::string out;
  for (const auto& [name, def] : structs) {
    for (const StructMember& member : def.members) {
      fmt::format_to(std::back_inserter(out), ":{:04X} {}.{}\r\n", member.offset, name, member.name);
    }
    fmt::format_to(std::back_inserter(out), ":{:04X} {}\r\n", def.size, name);
  }
  for (const auto& [name, label] : labels) {
    AppendSymbolLine(out, paged, label.location, label.location.address, name);
    for (const LocalLabel& local : label.localLabels) {
      AppendSymbolLine(out, paged, local.location, local.location.address,
                       std::string(name) + "." + std::string(local.name));
    }
    if (label.structType.empty()) continue;
    const StructDef* def = FindStruct(label.structType);
    if (def == nullptr) continue;
    for (const StructMember& member : def->members) {
      const auto address = static_cast<std::uint16_t>(label.location.address + member.offset);
      AppendSymbolLine(out, paged, label.location, address, std::string(name) + "." + std::string(member.name));
    }
  }
  return out;
}

void Z80Assembler::WriteSymbolFile() {
  if (!ResolveOutputPath(options.symbolPath, OutputKind::symbols)) return;
  if (utils::WriteFileAtomically(options.symbolPath, FormatSymbolFile()) != Status::ok) {
    throw AssemblerError(Status::save_file_error,
                         "Unable to create symbol file: " + platform::PathToUtf8(options.symbolPath), 0);
  }
  results.generatedFiles.push_back(options.symbolPath);
}

// Each page that holds bytes is written: the lowest-numbered to the path as
// requested, every further one beside it with "_page<N>" in its name. A file
// that cannot be written ends the run with save_file_error, as the other
// output files do: the caller must not take the run for a success.
void Z80Assembler::WritePageImages(std::filesystem::path& path, OutputKind kind, const PageImageWriter& write,
                                   const std::string& failure) {
  if (pages.empty()) return;
  if (!ResolveOutputPath(path, kind)) return;
  bool first = true;
  for (const auto& [number, page] : pages) {
    if (page.IsEmpty()) continue;
    std::filesystem::path pagePath = first ? path : PagePath(path, number);
    if (!first && !ResolveOutputPath(pagePath, kind)) continue;
    first = false;
    if (!write(pagePath, page)) {
      throw AssemblerError(Status::save_file_error, failure + platform::PathToUtf8(pagePath), 0);
    }
    results.generatedFiles.push_back(pagePath);
  }
}

void Z80Assembler::WriteBinaryFile() {
  WritePageImages(
      options.binPath, OutputKind::bin,
      [](const std::filesystem::path& path, const AssembledPage& page) {
        return utils::WriteFileAtomically(path, PageExtent(page)) == Status::ok;
      },
      "Unable to write raw binary file: ");
}

void Z80Assembler::WriteIntelHexFile() {
  WritePageImages(
      options.hexPath, OutputKind::hex,
      [](const std::filesystem::path& path, const AssembledPage& page) {
        return intel_hex::EncodeIntelHex(path, PageExtent(page), static_cast<std::uint16_t>(page.lowest));
      },
      "Unable to write Intel hex file: ");
}

// One trainer per POKTRAINER block: "N" and its name, then a poke line per
// address it emitted, ascending ("M", the last one "Z"): bank (the page, 8
// for the flat page and pages above 7), address, the byte there now (255
// outside the page), 0. "Y" ends the file; every line ends with CR LF.
std::string Z80Assembler::FormatPOKFile() {
  std::string out;
  for (const PokTrainer& trainer : trainers) {
    const auto found = pages.find(trainer.page);
    if (found == pages.end()) {
      messageSink(MessageStyle::error, "Warning - unable to find RAM page " + utils::Hex8(trainer.page) +
                                           " when writing trainer " + trainer.name);
      continue;
    }
    const auto count = static_cast<std::uint32_t>(trainer.addresses.count());
    if (count == 0) {
      // A trainer must end with a "Z" poke: one without pokes would make the
      // whole file unreadable, so it is left out.
      messageSink(MessageStyle::warning, "Trainer " + trainer.name + " emitted no bytes and is left out of the POK file");
      continue;
    }
    const AssembledPage& page = found->second;
    out += "N" + trainer.name + "\r\n";
    results.trainerReport.push_back({count, trainer.name});
    const unsigned bank = trainer.page <= 7 ? trainer.page : 8;
    std::uint32_t written = 0;
    for (std::uint32_t address = 0; address < 0x10000 && written < count; ++address) {
      if (!trainer.addresses.test(address)) continue;
      ++written;
      const bool inside = address >= page.base && address - page.base < page.data.size();
      const unsigned value = inside ? page.data[address - page.base] : 255;
      fmt::format_to(std::back_inserter(out), "{} {} {} {} 0\r\n", written == count ? 'Z' : 'M', bank, address,
                     value);
    }
  }
  out += "Y\r\n";
  return out;
}

void Z80Assembler::WritePOKFile() {
  if (trainers.empty()) {
    messageSink(MessageStyle::warning, GetDirectiveName(Directive::SAVEPOK) + " used, but no trainers defined with " +
                                           GetDirectiveName(Directive::POKTRAINER));
    return;
  }
  if (!ResolveOutputPath(options.pokPath, OutputKind::pok)) return;
  const std::string text = FormatPOKFile();
  if (utils::WriteFileAtomically(options.pokPath, text) != Status::ok) {
    throw AssemblerError(Status::save_file_error, "Unable to create POK file: " + platform::PathToUtf8(options.pokPath),
                         0);
  }
  results.generatedFiles.push_back(options.pokPath);
}

}  // namespace glimz80
