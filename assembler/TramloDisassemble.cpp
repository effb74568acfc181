// The run: checks, opcode and label maps, the passes, the listing with its
// header, and the cross-reference file.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <locale>
#include <new>
#include <sstream>

#include "assembler/TramloRun.h"
#include "foundation/FileUtils.h"
#include "platform/Clock.h"

namespace tramlo {
namespace {

constexpr std::array<const char*, kReferenceKinds> kReferenceNames{"Input Port", "Output Port", "Direct address",
                                                                   "Indirect address"};

void Info(TramloContext& context, const std::string& text) {
  if (!(context.flags & kQuiet) && context.onInfo) context.onInfo(text);
}

void Error(TramloContext& context, const std::string& text) {
  if (context.onError) context.onError(text);
}

void Progress(TramloContext& context) {
  if (!(context.flags & kQuiet) && context.onProgress) context.onProgress(context);
}

// The header's date, in English whatever the process locale says.
std::string HeaderDate(const TramloContext& context) {
  const platform::Clock& clock = context.clock ? *context.clock : platform::DefaultClock();
  const std::tm local = platform::LocalTime(clock.SystemNow());
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << std::put_time(&local, "on %A, %d of %B %Y at %I:%M %p");
  return out.str();
}

std::string Header(const TramloContext& context) {
  const std::string& p = context.commentPrefix;
  std::string text;
  text += p + "Disassembly of the file \"" + context.sourceName + "\"\n" + p + "\n";
  text += p + "CPU Type: " + std::string(CpuTypeName(context.cpuType)) + "\n" + p + "\n";
  if (!context.opcodeMapFileName.empty())
    text += p + "Using the opcode map file \"" + context.opcodeMapFileName + "\"\n" + p;
  text += p + "Created with Tramlo " + kTramloVersion + "\n" + p;
  if (!context.scriptFileName.empty()) text += "   using script \"" + context.scriptFileName + "\"\n" + p;
  text += "\n" + p + HeaderDate(context) + "\n" + p + "\n";
  return text;
}

bool IsCode(const TramloContext& context, std::uint16_t address) {
  return (context.opcodeMap[address >> 3] >> (address & 7)) & 1;
}

// Appends the finished line of the current instruction to `line`.
void BuildLine(TramloRun& run, std::string& line) {
  TramloContext& context = run.context_;
  if (context.flags & kUpperCase) {
    for (char& c : context.hexDump) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : context.instructionText) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  const std::size_t lineStart = line.size();
  char field[64];
  if (context.flags & kAddressColumn) {
    const char* format = context.numberBase == 1 ? "%5u " : context.numberBase == 2 ? "%6o " : "%04x ";
    std::snprintf(field, sizeof field, format, static_cast<unsigned>(context.instructionStart));
    line += field;
  }
  if (context.flags & kHexDump) {
    line += context.hexDump;
    for (std::size_t n = context.hexDump.size(); n < 8; ++n) line += ' ';
    line += "  ";
  }
  if (run.labels && run.labelMap[context.instructionStart]) {
    std::snprintf(field, sizeof field, "l%04x:  ", static_cast<unsigned>(context.instructionStart));
    line += field;
  } else if (!(context.flags & (kHexDump | kAddressColumn))) {
    line += "        ";
  }
  line += context.instructionText;
  if (!context.commentText.empty()) {
    while (line.size() - lineStart < 40) line += ' ';
    line += context.commentText;
  }
  line += '\n';
  if ((context.flags & kBlankAfterFlowEnd) && (context.instructionFlags & 1)) line += '\n';
}

// The text of the instruction at `address` for the reference file, from a
// single-instruction run over the same memory and number format.
std::string InstructionAt(const TramloContext& context, std::uint16_t address) {
  TramloContext single;
  single.memoryImage = context.memoryImage;
  single.readByte = context.readByte;
  single.userData = context.userData;
  single.flags = context.flags | kSingleInstruction;
  single.cpuType = context.cpuType;
  single.numberBase = context.numberBase;
  single.commentPrefix = context.commentPrefix;
  single.dataDirective = context.dataDirective;
  single.numberPrefix = context.numberPrefix;
  single.numberSuffix = context.numberSuffix;
  single.startAddress = single.endAddress = address;
  TramloDisassemble(&single);
  return single.instructionText;
}

int WriteReferenceFile(TramloRun& run) {
  TramloContext& context = run.context_;
  Info(context, "Writing reference file: " + context.referenceFileName);
  std::string text = std::string("Tramlo ") + kTramloVersion + " Reference file from the disassembly of \"" +
                     context.sourceName + "\".\n\n";
  for (std::size_t kind = 0; kind < kReferenceKinds; ++kind) {
    const auto& addresses = run.references[kind];
    if (addresses.empty()) continue;
    std::string heading =
        std::string(kReferenceNames[kind]) + " Reference (" + std::to_string(addresses.size()) + " entries)";
    text += heading + "\n" + std::string(heading.size(), '-') + "\n\n";
    for (const auto& [address, from] : addresses) {
      std::string title = std::string(kReferenceNames[kind]) + " ";
      run.AppendNumber(title, address, true);
      title += ". " + std::to_string(from.size()) + " references:";
      text += title + "\n" + std::string(title.size(), '-') + "\n\n";
      for (const std::uint16_t where : from) {
        std::string number;
        run.AppendNumber(number, where, true);
        char field[32];
        std::snprintf(field, sizeof field, "%8s: ", number.c_str());
        text += field + InstructionAt(context, where) + "\n";
      }
      text += "\n";
    }
    text += "\n";
  }
  text += "End of reference file for \"" + context.sourceName + "\"\n\n";
  switch (utils::WriteFileAtomically(context.referenceFileName, text)) {
    case Status::ok: break;
    case Status::error_opening_file:
      Error(context, "Couldn't create the reference file \"" + context.referenceFileName + "\".");
      return kTramloCannotCreate;
    case Status::not_a_file:
      Error(context, "Couldn't create the reference file \"" + context.referenceFileName + "\": it " +
                         utils::WriteFailureText(context.referenceFileName, Status::not_a_file) + ".");
      return kTramloCannotCreate;
    default:
      Error(context, "Couldn't write the reference file \"" + context.referenceFileName + "\".");
      return kTramloWriteFailed;
  }
  context.referenceFileWritten = 1;
  return kTramloOk;
}

int SingleInstruction(TramloRun& run) {
  TramloContext& context = run.context_;
  context.flags = (context.flags & ~std::uint32_t{0x780}) | kQuiet;
  run.pass = 1;
  run.labels = false;
  run.hexDumpOn = true;
  run.ResetInstruction();
  context.currentAddress = context.instructionStart = context.rangeStart;
  run.DecodeInstruction();
  if (!(context.flags & kDecodeOnly)) {
    std::string line;
    BuildLine(run, line);
  }
  return kTramloOk;
}

int Run(TramloContext& context) {
  TramloRun run(context);
  context.instructionsWritten = 0;
  context.referenceFileWritten = 0;
  const bool single = context.flags & kSingleInstruction;
  const bool toConsole = !single && context.outputFileName.empty();
  std::uint32_t passCount = 1;
  if (context.flags & kLabels) {
    run.labels = true;
    passCount = 2;
    context.flags &= ~std::uint32_t{kHexDump | kAddressColumn};
  }
  context.rangeStart = std::min(context.startAddress, context.endAddress);
  context.rangeEnd = std::max(context.startAddress, context.endAddress);
  const std::uint32_t length = std::uint32_t{context.rangeEnd} - context.rangeStart + 1;
  context.progressTotal = passCount * length;
  context.progressDone = 0;
  if (single) {
    run.labels = false;
    return SingleInstruction(run);
  }
  // References without a file to put them in would be lost: refuse the job
  // before anything is written.
  if ((context.flags & kAnyReferences) && context.referenceFileName.empty()) {
    Error(context, "Missing reference filename.");
    return kTramloBadParameter;
  }

  Info(context, "       Input file: " + context.sourceName);
  Info(context, "      Output file: " + (context.outputFileName.empty() ? "(none)" : context.outputFileName));
  if (!context.scriptFileName.empty()) Info(context, "      Script file: " + context.scriptFileName);
  if (!context.opcodeMapFileName.empty()) Info(context, "  Opcode Map file: " + context.opcodeMapFileName);
  std::string range = "Disassembly range: ";
  run.AppendNumber(range, context.rangeStart, true);
  range += " - ";
  run.AppendNumber(range, context.rangeEnd, true);
  Info(context, range);
  Info(context, "");

  if (context.opcodeMap.size() != 8192) context.opcodeMap.assign(8192, 0xFF);
  if (!context.opcodeMapFileName.empty()) {
    std::vector<std::uint8_t> map;
    const Status loaded = utils::LoadFile(context.opcodeMapFileName, map, 8192, true);
    if (loaded != Status::ok && loaded != Status::incomplete) {
      Error(context, "Couldn't open the opcode map file \"" + context.opcodeMapFileName + "\"");
      return kTramloMapFileMissing;
    }
    if (map.size() > 8192) map.resize(8192);
    std::copy(map.begin(), map.end(), context.opcodeMap.begin());
    if (map.size() < 8192) Info(context, "Warning: Couldn't read the entire opcode map file");
  }
  if (run.labels) run.labelMap.assign(0x10000, 0);

  // The listing is collected and written whole at the end, so that a failed
  // run never leaves half a file in place of an earlier one.
  std::string listing;
  if (!toConsole) {
    // About 20 characters of listing per byte of code; growing the text
    // step by step would copy it several times over.
    listing.reserve(std::size_t{length} * 24);
    listing += Header(context);
  }
  Progress(context);

  std::int32_t countdown = 100;
  std::string line;
  for (run.pass = passCount; run.pass >= 1; --run.pass) {
    Info(context, "Pass " + std::to_string(passCount - run.pass + 1) + " of " + std::to_string(passCount));
    context.currentAddress = context.instructionStart = context.rangeStart;
    context.instructionsWritten = 0;
    run.addressWrapped = false;
    run.hexDumpOn = run.pass == 1 && !run.labels;
    run.ResetInstruction();
    while (context.currentAddress <= context.rangeEnd && !run.addressWrapped) {
      if (!(context.flags & kQuiet) && --countdown <= 0) {
        Progress(context);
        countdown = 100;
      }
      if (IsCode(context, context.currentAddress)) {
        run.DecodeInstruction();
      } else {
        run.DecodeDataByte();
      }
      if (run.pass == 1) {
        line.clear();
        BuildLine(run, line);
        if (toConsole) {
          if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) return kTramloWriteFailed;
        } else {
          listing += line;
        }
        ++context.instructionsWritten;
      }
      run.ResetInstruction();
      context.instructionStart = context.currentAddress;
    }
    Progress(context);
  }

  if (toConsole) {
    if (std::fflush(stdout) != 0) return kTramloWriteFailed;
  } else {
    switch (utils::WriteFileAtomically(context.outputFileName, listing)) {
      case Status::ok: break;
      case Status::error_opening_file:
        Error(context, "Couldn't create the output file " + context.outputFileName + "\n");
        return kTramloCannotCreate;
      case Status::not_a_file:
        Error(context, "Couldn't create the output file " + context.outputFileName + ": it " +
                           utils::WriteFailureText(context.outputFileName, Status::not_a_file) + "\n");
        return kTramloCannotCreate;
      default: return kTramloWriteFailed;
    }
  }
  Info(context, "\nDisassembled " + std::to_string(context.instructionsWritten) + " instructions.");
  if (context.flags & kAnyReferences) return WriteReferenceFile(run);
  return kTramloOk;
}

}  // namespace

int TramloDisassemble(TramloContext* context) {
  if (!context || (!context->memoryImage && !context->readByte)) return kTramloNoSource;
  int result = kTramloOutOfMemory;
  try {
    result = Run(*context);
  } catch (const std::bad_alloc&) {
    if (!(context->flags & kSingleInstruction)) {
      Error(*context, "Couldn't allocate memory for the disassembly.");
    }
  }
  // The maps belong to the run.
  context->opcodeMap.clear();
  context->opcodeMap.shrink_to_fit();
  return result;
}

}  // namespace tramlo
