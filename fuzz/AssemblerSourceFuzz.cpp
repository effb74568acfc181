// Arbitrary bytes assembled as a source in memory, with a listing. Includes
// and the listing are confined to this process's scratch folder (the base
// folder of the memory source) and absolute paths are skipped, so no input
// reads or writes a file of the machine. The run must end with ok or a
// reported error, never an exception; an error leaves a report that starts
// with an error message after the traced lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "assembler/Z80Assembler.h"

namespace {

// INCLUDE with a path from the root, the home folder or up through ".."
// could reach any file: such inputs are skipped. Relative paths land in the
// scratch folder, which holds no sources.
bool NamesAnAbsolutePath(std::string_view text) {
  if (text.find("..") != std::string_view::npos) return true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '/' && text[i] != '\\' && text[i] != '~') continue;
    if (i == 0) return true;
    const char before = text[i - 1];
    if (before == ' ' || before == '\t' || before == '"' || before == ',' || before == ':') return true;
  }
  return false;
}

}  // namespace

// MACRO and REPT replay lines, and replays can nest (a REPT of 65535 that
// calls a MACRO holding another): the run traces every line it processes and
// the sink ends the run by throwing once this many have gone by. The
// assembler reports that as an error like any other failure.
constexpr std::size_t kMaxTracedLines = 200000;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (NamesAnAbsolutePath(text)) return 0;
  // The report of a failed run starts with an error after the last traced line.
  bool errorAfterTrace = false;
  std::size_t traced = 0;
  glimz80::Z80Assembler assembler([&](MessageStyle style, const std::string&) {
    if (style == MessageStyle::error) {
      errorAfterTrace = true;
      return;
    }
    if (errorAfterTrace) return;  // the report's own lines ("MACRO called from:")
    if (++traced == kMaxTracedLines) throw std::runtime_error("line limit");
  });
  auto source = std::make_shared<DataSource>();
  source->SetMemoryData(std::vector<std::uint8_t>(data, data + size), "fuzz.asm");
  glimz80::AssemblerOptions request;
  request.source = source;
  request.baseFolder = fuzzsupport::ScratchFolder();
  request.trace = true;
  // The listing pass reads the source a second time; its file lands in the
  // scratch folder.
  request.saveListing = true;
  const Status status = assembler.Assemble(request);
  if (status != Status::ok && !errorAfterTrace) std::abort();
  if (status != assembler.GetResults().status) std::abort();
  return 0;
}
