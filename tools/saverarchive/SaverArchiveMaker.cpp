// Builds the screensaver's default archive: assembles each source given with
// the project's assembler for a 48K Spectrum and writes every snapshot its
// SAVESNA lines ask for into the output folder, under the requested file name.
//   saver_archive_maker <output folder> <source.asm>...
//
// The snapshot is a 48K SNA: a 27-byte register header, then RAM from 0x4000
// to 0xFFFF. The program is entered by the RETN that ends an SNA load, which
// pops the start address from the stack; interrupts are off, IM 1, border 0.
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "assembler/Z80Assembler.h"
#include "foundation/DataSource.h"
#include "foundation/FileUtils.h"
#include "platform/Text.h"

namespace {

constexpr std::uint16_t kStackPointer = 0xFFFC;  // the start address sits here

bool WriteSna(const std::filesystem::path& path, const glimz80::AssembledPage& memory, std::uint16_t start) {
  if (memory.written.test(kStackPointer) || memory.written.test(kStackPointer + 1)) {
    std::cerr << path.filename().string() << ": the program covers the stack at 0xFFFC\n";
    return false;
  }
  std::vector<std::uint8_t> sna(27 + 0xC000, 0);
  sna[0] = 0x3F;                                      // I, as the ROM leaves it
  sna[15] = 0x3A;                                     // IY: the system variables
  sna[16] = 0x5C;
  sna[23] = kStackPointer & 0xFF;                     // SP
  sna[24] = kStackPointer >> 8;
  sna[25] = 1;                                        // IM 1; IFF2 (byte 19) 0: interrupts off
  std::copy(memory.data.begin() + 0x4000, memory.data.end(), sna.begin() + 27);
  sna[27 + kStackPointer - 0x4000] = start & 0xFF;
  sna[27 + kStackPointer + 1 - 0x4000] = start >> 8;
  const Status written = utils::WriteFileAtomically(path, sna);
  if (written != Status::ok) {
    std::cerr << "cannot write " << path.string() << ": " << utils::GetStatusText(written) << "\n";
    return false;
  }
  return true;
}

bool Assemble(const std::filesystem::path& source, const std::filesystem::path& output) {
  glimz80::Z80Assembler assembler([](MessageStyle style, const std::string& text) {
    if (style == MessageStyle::error || style == MessageStyle::warning) std::cerr << text << "\n";
  });
  glimz80::AssemblerOptions options(Model::spectrum_48k);
  options.source = std::make_shared<DataSource>(platform::PathToUtf8(source));
  options.readonly = true;
  if (assembler.Assemble(options) != Status::ok) {
    std::cerr << source.string() << ": not assembled\n";
    return false;
  }
  const auto& pages = assembler.GetPages();
  const auto flat = pages.find(glimz80::AssembledPage::kFlatPage);
  const auto& requests = assembler.GetResults().snapshotRequests;
  if (flat == pages.end() || requests.empty()) {
    std::cerr << source.string() << ": no code or no SAVESNA line\n";
    return false;
  }
  for (const auto& request : requests) {
    if (!request.startAddress) {
      std::cerr << source.string() << ": SAVESNA needs a start address here\n";
      return false;
    }
    if (!WriteSna(output / request.path.filename(), flat->second, *request.startAddress)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: saver_archive_maker <output folder> <source.asm>...\n";
    return 2;
  }
  const std::filesystem::path output = argv[1];
  std::error_code error;
  std::filesystem::create_directories(output, error);
  if (error) {
    std::cerr << "cannot make " << output.string() << ": " << error.message() << "\n";
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    if (!Assemble(argv[i], output)) return 1;
  }
  return 0;
}
