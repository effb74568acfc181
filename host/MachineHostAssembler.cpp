// The host's assembler bridge: one assembler for the host's life, the run of
// a source with everything after it (the output put into a machine of the
// source's target, registers, SAVESNAP snapshots, the tape image, EXECUTE)
// and the program started at the place of an error.
#include <spawn.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <cstddef>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iomanip>
#include <new>
#include <set>
#include <system_error>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "assembler/Z80Assembler.h"
#include "foundation/AddressText.h"
#include "foundation/DataSource.h"
#include "foundation/EnumTexts.h"
#include "foundation/GlimmyLog.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextFormat.h"
#include "host/HostLog.h"
#include "host/MachineHost.h"
#include "host/MissingROMs.h"
#include "machine/Machine.h"
#include "platform/ShellCommand.h"
#include "platform/Text.h"
#include "snapshot/SnapshotAuxiliaryFile.h"
#include "tape/CassetteDeck.h"
#include "z80/Z80.h"

// POSIX leaves this declaration to the program. The array goes to posix_spawnp as it is, so the
// program started at an error gets the host's own environment.
extern char** environ;

// MakeAssembledOutput copies page numbers across without translating them. If the two constants
// differed, output assembled for the whole address space would reach the machine under the wrong
// key.
static_assert(glimz80::AssembledPage::kFlatPage == kAssembledWholeSpace,
              "the assembler and the machines key the whole address space alike");

namespace {

// A SETREGISTER name: the register number of SetZ80Register and the part of
// it the name sets.
enum class RegisterPart { whole, high, low };
// A half shares the number of its pair, so setting it means reading the pair, replacing one byte
// and writing the pair back; TransferAssemblerOutput does this.
struct RegisterName {
  const char* name;
  std::int32_t number;
  RegisterPart part;
};

// Names are matched exactly as spelled here, in lower case and with a trailing quote for the
// second register set. For example "b", "c" and "bc" all carry number 3 and differ only in the
// part.
constexpr RegisterName kRegisterNames[] = {
    {"pc", 0, RegisterPart::whole},    {"sp", 1, RegisterPart::whole},     {"af", 2, RegisterPart::whole},
    {"a", 2, RegisterPart::high},      {"f", 2, RegisterPart::low},        {"bc", 3, RegisterPart::whole},
    {"b", 3, RegisterPart::high},      {"c", 3, RegisterPart::low},        {"de", 4, RegisterPart::whole},
    {"d", 4, RegisterPart::high},      {"e", 4, RegisterPart::low},        {"hl", 5, RegisterPart::whole},
    {"h", 5, RegisterPart::high},      {"l", 5, RegisterPart::low},        {"af'", 6, RegisterPart::whole},
    {"a'", 6, RegisterPart::high},     {"f'", 6, RegisterPart::low},       {"bc'", 7, RegisterPart::whole},
    {"b'", 7, RegisterPart::high},     {"c'", 7, RegisterPart::low},       {"de'", 8, RegisterPart::whole},
    {"d'", 8, RegisterPart::high},     {"e'", 8, RegisterPart::low},       {"hl'", 9, RegisterPart::whole},
    {"h'", 9, RegisterPart::high},     {"l'", 9, RegisterPart::low},       {"ix", 10, RegisterPart::whole},
    {"ixh", 10, RegisterPart::high},   {"ixl", 10, RegisterPart::low},     {"iy", 11, RegisterPart::whole},
    {"iyh", 11, RegisterPart::high},   {"iyl", 11, RegisterPart::low},     {"i", 12, RegisterPart::whole},
    {"r", 13, RegisterPart::whole},    {"im", 14, RegisterPart::whole},    {"wz", 15, RegisterPart::whole},
    {"intvec", 16, RegisterPart::whole}, {"affectedflags", 17, RegisterPart::whole},
    {"iff1", 18, RegisterPart::whole}, {"iff2", 19, RegisterPart::whole},  {"halted", 20, RegisterPart::whole},
    {"postei", 21, RegisterPart::whole}, {"wait", 22, RegisterPart::whole},
};

// A linear search that gives null for a name not in the table; the caller must test for that
// before it uses the entry.
const RegisterName* FindRegister(const std::string& name) {
  for (const RegisterName& entry : kRegisterNames)
    if (name == entry.name) return &entry;
  return nullptr;
}

// The machine's view of the assembler's pages and tape requests.
AssembledOutput MakeAssembledOutput(const glimz80::Z80Assembler& assembler) {
  // The result borrows from the assembler: each view holds a pointer into a page, so it has to be
  // used before the assembler's pages change. Both callers build it right at the call that
  // consumes it.
  AssembledOutput output;
  for (const auto& [number, page] : assembler.GetPages()) {
    AssembledPageView view;
    view.page = number;
    view.bytes = page.data;
    view.base = page.base;
    // An empty page has no meaningful lowest and highest offset, so its view keeps the default
    // first and last.
    if (!page.IsEmpty()) {
      view.first = static_cast<std::int32_t>(page.lowest);
      view.last = static_cast<std::int32_t>(page.highest);
    }
    view.written = &page.written;
    output.pages.push_back(view);
  }
  const glimz80::AssemblyResults& results = assembler.GetResults();
  output.tapePath = results.tapePath;
  output.loadingScreenPath = results.loadingScreenPath;
  output.programName = results.tapeProgramName;
  output.tapeStartAddress = results.tapeStartAddress;
  output.startAddress = results.startAddress;
  output.loaderExecMode = static_cast<std::uint32_t>(results.loaderExecMode);
  for (const glimz80::TapeInfoEntry& entry : results.tapeInfo) output.tapeInfo.push_back({entry.id, entry.text});
  // The source is optional; without one the source name keeps its default.
  const DataSource* source = assembler.GetOptions().source.get();
  if (source) output.sourceName = source->displayName;
  return output;
}

// Blanks and tabs separate; a run of them counts as one.
std::vector<std::string> SplitArguments(const std::string& text) {
  // There is no quoting: a blank typed in the text always ends a part. "-n  +5" gives the two
  // parts "-n" and "+5".
  std::vector<std::string> parts;
  std::string part;
  for (const char c : text) {
    if (c == ' ' || c == '\t') {
      // A moved-from string has an unspecified value, so the clear that follows is what makes it
      // fit to collect the next part.
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part += c;
    }
  }
  // The last part has no separator after it to push it, so it is pushed here; trailing blanks add
  // nothing.
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

// Only the first occurrence is replaced, and a text without the placeholder stays as it is.
void ReplaceFirst(std::string& text, const std::string& what, const std::string& with) {
  const std::size_t at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
}

}  // namespace

std::vector<std::string> MachineHost::MakeErrorProgramArguments(const std::string& argumentTemplate,
                                                                const std::string& path, std::uint64_t line,
                                                                std::uint64_t column) {
  std::vector<std::string> arguments = SplitArguments(argumentTemplate);
  for (std::string& argument : arguments) {
    ReplaceFirst(argument, "$(PATH)", path);
    ReplaceFirst(argument, "$(LINE)", std::to_string(line));
    ReplaceFirst(argument, "$(COL)", std::to_string(column));
  }
  return arguments;
}

glimz80::Z80Assembler& MachineHost::CreateAssembler() {
  // Made on first use and then kept, so the pages and results of the last run stay readable
  // between calls, as ProfileAssembledCode needs.
  if (!assembler_) {
    // Both callbacks capture this host by pointer. The host owns the assembler through assembler_,
    // and the assembler must not be handed to anything that outlives the host.
    assembler_ = std::make_unique<glimz80::Z80Assembler>(
        [this](MessageStyle style, const std::string& text) { OnAssemblerMessage(style, text); });
    // Its output files keep off the run's other outputs as the host's do.
    assembler_->SetOutputGuard(
        [this](const std::filesystem::path& path) { return IsOutputOfRun(path, kAssemblerOutput); });
  }
  return *assembler_;
}

void MachineHost::OnAssemblerMessage(MessageStyle style, const std::string& text) {
  // The numeric value of the style serves directly as the log level, so the order of the
  // MessageStyle values matters here.
  GlimmyLog::Instance().Log(static_cast<int>(style), "[ASM ] " + text);
}

// The outer guard of a run: whatever is thrown while assembling or applying the output ends here
// as Status::unexpected. Steps already taken, such as a new machine or written files, are not
// undone.
Status MachineHost::Assemble(glimz80::AssemblerOptions& request) {
  std::string failure;
  try {
    return AssembleAndApply(request);
  } catch (const std::bad_alloc&) {
    failure = "out of memory";
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  // The log or the message queue may be what failed: telling of it must not
  // throw again.
  const std::string text = "Assembly abandoned: " + failure;
  // The log and the user message have a try block each, so that a failure of the first does not
  // keep the second from being tried.
  try {
    hostlog::Log(2, text);
  } catch (...) {
  }
  try {
    MessageForUser(text, MessageStyle::error, 0);
  } catch (...) {
  }
  return Status::unexpected;
}

// The order is: assemble, reserve the written files, transfer to the machine, save snapshots, make
// the tape, then set breakpoints. Snapshots need the code in the machine, and the breakpoint step
// needs the list of snapshots written.
Status MachineHost::AssembleAndApply(glimz80::AssemblerOptions& request) {
  glimz80::Z80Assembler& assembler = CreateAssembler();
  // A read-only host overrides the caller's choice. The change is made in the caller's own
  // request, and the tests of request.readonly further down depend on it.
  if (readOnly) request.readonly = true;
  // Emptied before anything can fail, so that ApplyBreakDirectives never acts on the side files of
  // an earlier run's snapshots.
  writtenSnapshots_.clear();
  Status status = assembler.Assemble(request);
  // An output file the assembler refused has failed the run, as any other
  // refused output does.
  for (const glimz80::AssemblyResults::RefusedFile& refused : assembler.GetResults().refusedFiles)
    CountRefusedOutput(refused.reason);
  // The files it wrote are outputs of the run while the snapshots and the
  // tape are made: neither replaces one (nor, once written, one another).
  const std::size_t reservedBefore = reservedOutputs_.size();
  // Cuts the reservation list back to its earlier length on every way out, early returns and
  // exceptions included. It relies on new reservations being added at the end: with 2 entries
  // before and 3 added during the run, the last 3 go.
  const struct Release {
    std::vector<ReservedOutput>& reserved;
    std::size_t size;
    ~Release() { reserved.erase(reserved.begin() + static_cast<std::ptrdiff_t>(size), reserved.end()); }
  } release{reservedOutputs_, reservedBefore};
  for (const std::filesystem::path& file : assembler.GetResults().generatedFiles) ReserveOutput(file, kAssemblerOutput);
  const SettingsStore& settings = SettingsStore::Instance();
  // Comes before the status test so that a failed run can be dumped too. Level 2 gives the plain
  // dump; level 3 or a trace request passes true.
  if (settings.AssemblerLogLevel >= 2 || request.trace) {
    assembler.DumpState(settings.AssemblerLogLevel >= 3 || request.trace);
  }
  // A failed assembly stops here: the machine, its breakpoints, the snapshots and the tape are
  // left alone.
  if (status != Status::ok) return status;

  // The editable results are needed because the later steps record the tape status and the
  // generated and removed files in them.
  glimz80::AssemblyResults& results = assembler.EditResults();
  std::string summary = "Assembled " + (request.source ? request.source->displayName : std::string()) +
                        " successfully.\n" + std::to_string(results.lineCount) + " lines processed in " +
                        fmt::format("{:f}", results.assembleTime) + " seconds.";
  // A run too short for the clock may report zero time, and the rate would then divide by zero.
  // Otherwise 5000 lines in 0.25 seconds give "20000 lines/sec".
  if (results.assembleTime != 0) {
    summary += " (" + std::to_string(static_cast<std::uint64_t>(results.lineCount / results.assembleTime)) +
               " lines/sec)";
  }
  MessageStyle style = MessageStyle::info;

  const Status transfer = TransferAssemblerOutput(assembler.GetOptions().target);
  // A machine without its ROM took no code: the missing files are the cause
  // that each report of the failure names.
  const std::string missingROMs = machine_ ? MissingROMsText(*machine_) : std::string();
  // Kept apart from status so that a failed snapshot does not stop ApplyBreakDirectives from
  // handling the side files of the others; it is merged into status after that.
  bool snapshotsSaved = true;
  if (transfer == Status::ok) {
    if (!request.readonly) snapshotsSaved = SaveSnapshotDirective(results);
  } else if (transfer == Status::unsupported) {
    // Lack of support is no failure: status stays ok, the summary gains a line, and the tape and
    // the break directives still get their turn.
    summary += "\nThe current machine does not support assembler memory transfers";
  } else {
    summary += "\nUnable to transfer assembled output to machine! (" +
               (missingROMs.empty() ? utils::GetStatusText(transfer) : missingROMs) + ")";
    style = MessageStyle::warning;
    status = Status::post_assembler_error;
  }

  // Tried even when the transfer failed, because the tape is built from the assembler's pages and
  // not from the machine's memory.
  if (!results.tapePath.empty() && !request.readonly) {
    if (!machine_) {
      hostlog::Log(2, "Unable to make tape image: have no machine!");
    } else {
      // Only a warning: one of the two addresses is enough to silence it, and without both the
      // tape is still attempted.
      if (!results.startAddress && !results.tapeStartAddress) {
        hostlog::Log(1, "No program start address has been specified for the tape image");
      }
      if (assembler.IsInputOfRun(results.tapePath)) {
        // The tape would replace a source, an included file or an INCBIN file.
        hostlog::Log(2, "The tape image path is same as an input file: \"" +
                            platform::PathToUtf8(results.tapePath) + "\"");
        results.tapeStatus = Status::bad_path;
      } else if (CheckOutputPath(results.tapePath, "make the tape image") != Status::ok) {
        // Whatever reason the path check gives, the tape is recorded as prohibited; AssembleFile
        // reads this status to decide whether there is a tape to load.
        results.tapeStatus = Status::prohibited;
      } else {
        results.tapeStatus = machine_->MakeTapeFromAssembledPages(MakeAssembledOutput(assembler));
      }
      if (results.tapeStatus == Status::ok) {
        results.generatedFiles.push_back(results.tapePath);
      } else {
        // A machine whose tape needs its ROM (the Ace's system variables)
        // says it found no ROM.
        const bool noROM = results.tapeStatus == Status::not_found && !missingROMs.empty();
        hostlog::Log(2, "Unable to make tape image: " + platform::PathToUtf8(results.tapePath) + " (" +
                            (noROM ? missingROMs : utils::GetStatusText(results.tapeStatus)) + ")");
        status = Status::post_assembler_error;
      }
    }
  }

  // A run whose transfer or tape failed sets no breakpoints and leaves the machine's existing ones
  // and the side files as they are.
  if (status == Status::ok) {
    status = ApplyBreakDirectives();
    // A snapshot that was refused or not written fails the assembly's
    // post-processing, as a tape image that was not made does; the side
    // files of those that were written are seen to first.
    if (status == Status::ok && !snapshotsSaved) status = Status::post_assembler_error;
    // The setting silences only a complete success; a later failure still falls through to the
    // message below.
    if (status == Status::ok && !settings.AsmShowSuccessfulMessage) return Status::ok;
  }
  MessageForUser(summary, style, 0);
  return status;
}

// Gets a machine of the target model ready, sets registers, copies the pages in, then sets the
// program counter and loads symbols. A failure before the copy returns early, but a machine
// created here stays in place.
Status MachineHost::TransferAssemblerOutput(Model target) {
  glimz80::Z80Assembler& assembler = CreateAssembler();
  const glimz80::AssemblerOptions& options = assembler.GetOptions();
  // A run without a target falls back to the 48K Spectrum.
  const Model model = target == Model::none ? Model::spectrum_48k : target;
  const bool show = options.trace || options.verbose;
  const glimz80::MemoryCopyMode mode = options.memoryCopyMode;
  // The current machine is reused only when the copy mode is not NEW and the model already
  // matches. Its memory then survives around the assembled bytes; in all other cases the machine
  // is made anew.
  const bool keep = mode != glimz80::MemoryCopyMode::NEW && machine_ && machine_->GetModel() == model;
  if (!keep) {
    if (show) {
      hostlog::Log(0, "  Creating a machine of " + utils::GetModelName(model) +
                          " to take the assembler output. Current model: " + utils::GetModelName(GetModel()));
    }
    // A bare machine: the program runs on what the source targets, without
    // the devices a front end remembers for the model.
    if (CreateMachine(model) == nullptr || !machine_) return Status::error_creating_machine;
  }
  // The reference is taken only now, because CreateMachine above may have replaced the object that
  // machine_ holds.
  Machine& machine = *machine_;
  // Code put into a machine without its ROM could not run (and the Ace's
  // character set comes from its ROM).
  if (const std::string missing = MissingROMsText(machine); !missing.empty()) {
    hostlog::Log(2, "Cannot transfer assembled memory to a " + utils::GetModelName(model) + ": " + missing);
    return Status::not_found;
  }
  const std::vector<glimz80::Z80Assembler::RegisterRequest>& registers = assembler.GetRegisterRequests();
  // Registers are set only in NEW mode, where the machine is fresh. The other modes keep the state
  // of the running machine and only warn about the requests.
  if (mode == glimz80::MemoryCopyMode::NEW) {
    machine.FillRAM(0);
    for (const glimz80::Z80Assembler::RegisterRequest& request : registers) {
      if (show) hostlog::Log(0, "  Setting register " + request.name + " to " + utils::Hex16(request.value));
      const RegisterName* entry = FindRegister(request.name);
      // A name missing from the table is skipped without failing the transfer.
      if (entry == nullptr) continue;
      // Only the low 16 bits count, so a value of -1 becomes 0xFFFF.
      const auto value = static_cast<std::uint16_t>(request.value);
      // The current value is read anew for each request, so requests for two halves add up: "b"
      // followed by "c" sets all of BC.
      std::uint16_t now = GetZ80Register(entry->number);
      switch (entry->part) {
        case RegisterPart::whole: now = value; break;
        // Keeps the low byte: with 0x1234 in the pair and 0xAB requested, the result is 0xAB34.
        case RegisterPart::high: now = static_cast<std::uint16_t>((now & 0x00FF) | ((value & 0xFF) << 8)); break;
        // Keeps the high byte: with 0x1234 in the pair and 0xAB requested, the result is 0x12AB.
        case RegisterPart::low: now = static_cast<std::uint16_t>((now & 0xFF00) | (value & 0xFF)); break;
      }
      SetZ80Register(entry->number, now);
    }
  } else if (!registers.empty()) {
    hostlog::Log(1, assembler.GetDirectiveName(glimz80::Z80Assembler::Directive::SETREGISTER) +
                        " has been used but " +
                        assembler.GetDirectiveName(glimz80::Z80Assembler::Directive::MEMCOPYMODE) +
                        " is in SPARSE or EXTENT mode, so will be unused.");
  }

  // The mode is cast by its number, so MemoryCopyMode and AssembledCopyMode must keep the same
  // values for the same modes.
  const Status status =
      machine.WriteAssembledPages(MakeAssembledOutput(assembler), static_cast<AssembledCopyMode>(mode));
  if (status == Status::ok) {
    // The T-state count at the moment the code is in place, before any of it has run.
    assemblerExecStart_ = machine.GetTotalTStates();
    NotifyObservers(ObserverEvent::MemoryChanged, 0);
    const glimz80::AssemblyResults& done = assembler.GetResults();
    if (done.startAddress) {
      // Set after the register requests, so a start address wins over a SETREGISTER of "pc".
      SetZ80Register(0, *done.startAddress);
    } else if (mode == glimz80::MemoryCopyMode::NEW) {
      // In the other modes a missing start address passes without a word and the program counter
      // stays where it was.
      hostlog::Log(1, "No program start address specified (use the END directive to do this)");
    }
    if (options.source) LoadSymbolsForFile(*options.source);
  } else if (status != Status::unsupported) {
    // An unsupported transfer is not logged here, since AssembleAndApply puts it in the summary.
    hostlog::Log(0, "Cannot transfer assembled memory to a " + utils::GetModelName(options.target) + ": " +
                        utils::GetStatusText(status));
  }
  return status;
}

// Runs the assembled code from its start until the program counter leaves its range, and gives the
// T-states that passed. Without a machine or an assembler, or when time runs out, the result is 0.
// The program counter and the pause state are not put back afterwards.
std::uint64_t MachineHost::ProfileAssembledCode() {
  if (!machine_ || !assembler_) return 0;
  const glimz80::AssemblyResults& results = assembler_->GetResults();
  const std::map<std::uint8_t, glimz80::AssembledPage>& pages = assembler_->GetPages();
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  // Only the first page, the one with the lowest number in the ordered map, sets the range;
  // further pages count as outside it.
  if (!pages.empty()) {
    const glimz80::AssembledPage& page = pages.begin()->second;
    start = page.GetExtentStart();
    // Just past the last byte written, so a program counter there still counts as inside.
    end = page.IsEmpty() ? 0 : (page.highest + 1) & 0xFFFF;
  } else {
    // Without pages the range comes from the addresses in the results, with 0 when no start is
    // known.
    start = results.startAddress.value_or(0);
    end = results.endAddress;
  }

  // A hidden breakpoint that stops the machine once the program counter is outside the range.
  MachineBreakpoint watch;
  watch.type = ToBits(MachineBreakpointType::condition);
  watch.address = PageDescriptor{0, RAMPage::any, ROMPage::any};
  // The numbers are written in decimal. A start of 32768 and an end of 33024 give
  // "pc<32768||pc>33024".
  watch.condition = "pc<" + std::to_string(start) + "||pc>" + std::to_string(end);
  // One shot because a single stop ends the measurement. The internal mark keeps the breakpoint
  // out of the BREAK handling in this file, which passes over internal ones.
  watch.one_shot = true;
  watch.internal = true;
  const std::uint32_t id = machine_->AddBreakpoint(watch);
  // The flags have to be refreshed after the list changes, here and again after the removal below.
  machine_->UpdateBreakpointFlags();

  // An explicit start address takes precedence over the start of the range, so execution can begin
  // in the middle of the code.
  SetZ80Register(0, static_cast<std::uint16_t>(results.startAddress.value_or(static_cast<std::uint16_t>(start))));
  // The loop below takes a paused machine as the sign that the code has finished, so the machine
  // must be running before it starts.
  if (IsPaused()) Pause(false);
  // Read after the machine is set going and before the first frame, as the base that is subtracted
  // at the end.
  const std::uint64_t before = machine_ ? machine_->GetTotalTStates() : 0;
  constexpr int kMaxFrames = 50;
  int frames = 0;
  // Any pause ends the loop, so another breakpoint within the code also ends the measurement at
  // that place. The frame limit stops code that never leaves its range, and the machine is tested
  // again on every pass.
  while (!IsPaused() && frames < kMaxFrames && machine_) {
    RunFrameNow();
    ++frames;
  }
  const bool timedOut = !IsPaused();
  if (timedOut) {
    hostlog::Log(1, "glim.assemble's profile option has timed out after failing to stop execution after running "
                    "for " + std::to_string(kMaxFrames) + " frames. An elapsed ts count of 0 will be returned.");
    if (machine_ && SettingsStore::Instance().DebuggerLogLevel >= 1) machine_->LogBreakpoints();
  }
  if (!machine_) return 0;
  std::vector<MachineBreakpoint>& list = machine_->GetBreakpoints();
  // Removal goes by the id, so the user's breakpoints stay, and nothing goes wrong if the watch
  // has already left the list.
  std::erase_if(list, [id](const MachineBreakpoint& breakpoint) { return breakpoint.id == id; });
  machine_->UpdateBreakpointFlags();
  return timedOut ? 0 : machine_->GetTotalTStates() - before;
}

// Saves one snapshot per request, each with the program counter it is to start from. A failed one
// is logged and the rest are still tried; the result is true only if all were saved.
bool MachineHost::SaveSnapshotDirective(glimz80::AssemblyResults& results) {
  // Nothing requested, or no machine to save, counts as success.
  if (results.snapshotRequests.empty() || !machine_) return true;
  bool allSaved = true;
  // The program counter is changed for each snapshot because the saved state carries it; the value
  // from before is put back at the end.
  const std::uint16_t saved = GetZ80Register(0);
  for (const glimz80::SnapshotRequest& request : results.snapshotRequests) {
    // The request's own start address comes first, then the one from END. With neither, the
    // program counter is left alone and a warning is logged.
    if (request.startAddress) {
      SetZ80Register(0, *request.startAddress);
    } else if (results.startAddress) {
      SetZ80Register(0, *results.startAddress);
    } else {
      hostlog::Log(1, "SAVESNAP: no start address specified with none specified with END either");
    }
    const std::string path = platform::PathToUtf8(request.path);
    // Stands as the result when the path turns out to be an input file and no save is tried.
    Status status = Status::bad_path;
    if (assembler_->IsInputOfRun(request.path)) {
      // A snapshot never replaces a source, an included file or an INCBIN file.
      hostlog::Log(2, "The SAVESNAP path is same as an input file: \"" + path + "\"");
    } else {
      status = Save(request.path, false);
    }
    if (status == Status::ok) {
      results.generatedFiles.push_back(request.path);
      // ApplyBreakDirectives takes its side files from this list alone, so only a snapshot that
      // was really written may enter it.
      writtenSnapshots_.push_back(request.path);
      // From here on a later snapshot or the tape of this run cannot replace this file;
      // AssembleAndApply lifts the reservation when it returns.
      ReserveOutput(request.path, "save");
    } else {
      hostlog::Log(2, "Unable to create SAVESNAP file: \"" + path + "\" (" + utils::GetStatusText(status) + ")");
      allSaved = false;
    }
  }
  SetZ80Register(0, saved);
  return allSaved;
}

void MachineHost::ReportBreakDirectiveError(const glimz80::BreakRequest& request, const std::string& text,
                                            int severity) {
  // Puts the place of the directive before the text, as in "game.asm"(12) : Invalid BREAK LENGTH
  // of 0, with the path in quotes.
  hostlog::Log(severity, "\"" + request.sourcePath + "\"(" + std::to_string(request.line) + ") : " + text);
}

// Fills in type, address and condition for memory and port breakpoints. The caller has already put
// the request's CONDITION into the breakpoint, and combinations that cannot share the single
// condition text are refused with an error.
Status MachineHost::BuildBreakCondition(const glimz80::BreakRequest& request, MachineBreakpoint& breakpoint,
                                        MachineBreakpointType type) {
  // A missing LENGTH means one address; an explicit 0 is an error.
  const std::uint32_t length = request.length ? *request.length : 1;
  if (length == 0) {
    ReportBreakDirectiveError(request, "Invalid BREAK LENGTH of 0", 2);
    return Status::bad_param;
  }
  breakpoint.type = ToBits(type);
  breakpoint.address = request.location;
  // One address needs no range in the condition, so a mask or a CONDITION may be used; without a
  // VALUE the caller's condition stays as it was.
  if (length == 1) {
    if (request.addressMask) breakpoint.address_mask = *request.addressMask;
    if (!request.value) return Status::ok;
    if (!request.condition.empty()) {
      ReportBreakDirectiveError(request, "Cannot use BREAK CONDITION in conjunction with BREAK VALUE", 2);
      return Status::unsupported;
    }
    // A VALUE of 255 becomes "@rw==255". It takes the whole condition text, which is why a
    // CONDITION was refused above.
    breakpoint.condition = "@rw==" + std::to_string(*request.value);
    return Status::ok;
  }
  if (request.addressMask) {
    ReportBreakDirectiveError(
        request, "Cannot use BREAK ADDRESS-MASK in conjunction with a LENGTH greater than 1 (" + std::to_string(length) + ")",
        2);
    return Status::unsupported;
  }
  if (!request.condition.empty()) {
    ReportBreakDirectiveError(
        request, "Cannot use BREAK CONDITION in conjunction with a LENGTH greater than 1 (" + std::to_string(length) + ")",
        2);
    return Status::unsupported;
  }
  // With no address bits left to compare, the range test in the condition alone picks the
  // addresses.
  breakpoint.address_mask = 0;
  breakpoint.condition.clear();
  if (request.value) breakpoint.condition = "@rw==" + std::to_string(*request.value) + "&&";
  // Both ends are inclusive, hence the minus one. Address 16384 with length 256 gives
  // "@addr>=16384&&@addr<=16639"; a VALUE of 7 puts "@rw==7&&" in front.
  breakpoint.condition += "@addr>=" + std::to_string(request.location.address) +
                          "&&@addr<=" + std::to_string(request.location.address + length - 1);
  return Status::ok;
}

Status MachineHost::AddBreakDirectiveBreakpoint(const glimz80::BreakRequest& request) {
  // Without a machine there is nothing to set, and that is not counted as an error.
  if (!machine_) return Status::ok;
  Machine& machine = *machine_;
  MachineBreakpoint breakpoint;
  // The fields common to all kinds are filled in first; the switch then sets the type and may
  // replace the condition.
  breakpoint.condition = request.condition;
  breakpoint.comment = request.comment;
  breakpoint.address = request.location;
  breakpoint.one_shot = request.oneShot;
  if (request.addressMask) breakpoint.address_mask = *request.addressMask;
  breakpoint.locus_path = platform::Utf8ToPath(request.sourcePath);
  breakpoint.locus_line = static_cast<std::uint64_t>(request.line);
  breakpoint.snippet = static_cast<std::uint64_t>(request.snippet);

  using glimz80::BreakType;
  Status status = Status::ok;
  switch (request.type) {
    // Keeps the type that a new MachineBreakpoint starts with, along with the request's condition.
    case BreakType::HERE:
      break;
    case BreakType::BRANCH:
    case BreakType::NO_BRANCH: {
      // The branch test takes up the condition text, so a CONDITION of the user's cannot be held
      // as well.
      if (!request.condition.empty()) {
        ReportBreakDirectiveError(request, "Unable to add the BREAK breakpoint: CONDITION must be unspecified", 2);
        return Status::unexpected;
      }
      const std::string condition = MakeBranchCondition(request.location, request.type == BreakType::BRANCH);
      // An empty text means that the instruction at this address has no conditional branch to
      // test.
      if (condition.empty()) {
        ReportBreakDirectiveError(request,
                                  "Unable to add the BREAK breakpoint for the Instruction @" +
                                      utils::GetMemoryMapEntryText(request.location, hexDisplay) +
                                      " does not branch conditionally",
                                  2);
        return Status::unsupported;
      }
      // An execution breakpoint already at this address is given the branch condition instead of a
      // second one being added. Of a BRANCH and a NO_BRANCH on the same instruction, the later one
      // therefore decides.
      for (const MachineBreakpoint& existing : machine.GetBreakpoints()) {
        // The pages match when both are equal, or when the existing breakpoint applies to any
        // page.
        const bool samePages = (existing.address.ramPage == request.location.ramPage &&
                                existing.address.romPage == request.location.romPage) ||
                               (existing.address.ramPage == RAMPage::any && existing.address.romPage == ROMPage::any);
        if (!existing.internal && existing.type == ToBits(MachineBreakpointType::op_read) &&
            existing.address.address == request.location.address && samePages) {
          // A copy is changed and handed back, so the id and the other fields stay those of the
          // existing breakpoint; the request's comment and source place are not carried over.
          MachineBreakpoint amended = existing;
          amended.condition = condition;
          machine.AmendBreakpoint(amended);
          return Status::ok;
        }
      }
      breakpoint.condition = condition;
      break;
    }
    case BreakType::READ: status = BuildBreakCondition(request, breakpoint, MachineBreakpointType::mem_read); break;
    case BreakType::WRITE: status = BuildBreakCondition(request, breakpoint, MachineBreakpointType::mem_write); break;
    case BreakType::READ_WRITE:
      status = BuildBreakCondition(request, breakpoint, MachineBreakpointType::mem_readwrite);
      break;
    case BreakType::PORT_READ:
      status = BuildBreakCondition(request, breakpoint, MachineBreakpointType::port_read);
      break;
    case BreakType::PORT_WRITE:
      status = BuildBreakCondition(request, breakpoint, MachineBreakpointType::port_write);
      break;
    case BreakType::PORT_READ_WRITE:
      status = BuildBreakCondition(request, breakpoint, MachineBreakpointType::port_readwrite);
      break;
    case BreakType::CONDITION: breakpoint.type = ToBits(MachineBreakpointType::condition); break;
    case BreakType::DI_HALT: breakpoint.type = ToBits(MachineBreakpointType::di_halt); break;
    case BreakType::INT_TAKEN: breakpoint.type = ToBits(MachineBreakpointType::int_taken); break;
    case BreakType::NMI_TAKEN: breakpoint.type = ToBits(MachineBreakpointType::nmi_taken); break;
    case BreakType::INT_RETRIGGERED: breakpoint.type = ToBits(MachineBreakpointType::int_retriggered); break;
    default:
      return Status::unexpected;
  }
  if (status != Status::ok) return status;
  // Checked before adding, so a rejected breakpoint never reaches the machine.
  if (!breakpoint.Validate()) {
    ReportBreakDirectiveError(request, "The BREAK breakpoint failed validation", 2);
    return Status::bad_param;
  }
  // An id of 0 means that the machine did not take the breakpoint.
  if (machine.AddBreakpoint(breakpoint) == 0) {
    ReportBreakDirectiveError(request, "Unable to add the BREAK breakpoint!", 2);
    status = Status::unexpected;
  } else {
    machine.UpdateBreakpointFlags();
  }
  // The low four bits of the type mark memory and port access. For other kinds a VALUE has no
  // effect, so this warns and leaves the status alone.
  if (request.value && (breakpoint.type & 0x0F) == 0) {
    ReportBreakDirectiveError(
        request,
        "The VALUE parameter is being ignored as it's only applicable to memory or port READ and WRITE breakpoints.",
        1);
  }
  return status;
}

// Replaces the machine's breakpoints with those of the source, then brings the side files of the
// snapshots just written into line with them. Trouble with a side file is logged but does not
// change the result.
Status MachineHost::ApplyBreakDirectives() {
  glimz80::Z80Assembler& assembler = CreateAssembler();
  glimz80::AssemblyResults& results = assembler.EditResults();
  const bool readonly = assembler.GetOptions().readonly;
  const bool useSideFiles = settings_.UseAuxSnapshotFiles;
  // Only the side files of snapshots this run wrote: a path from the source
  // text alone never leads to a file being rewritten or deleted.
  std::set<std::filesystem::path> sideFiles;
  if (!readonly && useSideFiles) {
    // A set, so two snapshots that lead to the same side file have it handled once.
    for (const std::filesystem::path& snapshot : writtenSnapshots_) sideFiles.insert(utils::GetAuxiliaryFilePath(snapshot));
  }
  if (!machine_) return Status::ok;
  Status status = Status::ok;
  bool keep = false;
  if (!results.breakRequests.empty()) {
    if (!readonly && !useSideFiles) {
      hostlog::Log(1, "The assembler BREAK directive has been used but 'Use auxiliary snapshot files' is turned off, "
                      "so breakpoints won't persist.");
    }
    // The source's directives replace every breakpoint set before. A source without BREAK does not
    // get here and leaves them in place.
    machine_->DeleteAllBreakpoints();
    machine_->UpdateBreakpointFlags();
    for (const glimz80::BreakRequest& request : results.breakRequests) {
      // The first failure ends the loop. Breakpoints already added stay in the machine, but keep
      // remains false and so no side file is written.
      status = AddBreakDirectiveBreakpoint(request);
      if (status != Status::ok) break;
    }
    if (status == Status::ok) {
      for (const MachineBreakpoint& breakpoint : machine_->GetBreakpoints()) {
        // One enabled breakpoint that is not internal is enough to make the side files worth
        // writing.
        keep = keep || (breakpoint.enabled && !breakpoint.internal);
      }
    }
  }
  for (const std::filesystem::path& side : sideFiles) {
    // Three cases: with breakpoints to keep the file is written; with no BREAK in the source, or
    // after a failure, an old one is removed; when all were added but none is enabled, the file is
    // left as it is.
    if (keep) {
      const Status written = SnapshotAuxiliaryFile::Write(side, *machine_);
      if (written != Status::ok) {
        hostlog::Log(2, "Unable to save snapshot auxiliary file: " + platform::PathToUtf8(side) + ": " +
                            utils::GetStatusText(written));
      } else {
        results.generatedFiles.push_back(side);
      }
    } else if (results.breakRequests.empty() || status != Status::ok) {
      std::error_code error;
      // For a file that does not exist, remove gives false and sets no error, so the usual case of
      // nothing to remove passes in silence.
      if (std::filesystem::remove(side, error)) {
        results.removedFiles.push_back(side);
      } else if (error) {
        hostlog::Log(2, "Unable to remove snapshot auxiliary file: " + platform::PathToUtf8(side));
      }
    }
  }
  return status;
}

// Assembles a source as a file opened by the user: after a success it deals with the tape deck and
// fills the load report, after a failure it opens the editor at the error.
Status MachineHost::AssembleFile(const std::shared_ptr<DataSource>& source) {
  const SettingsStore& settings = SettingsStore::Instance();
  // The options start from the model of the current machine.
  glimz80::AssemblerOptions request(GetModel());
  request.source = source;
  request.verbose = settings.VerboseInformation;
  request.trace = settings.AssemblerLogLevel >= 3;
  const Status status = Assemble(request);
  if (status != Status::ok) {
    OpenEditorAtError();
    return status;
  }
  // A reference into the assembler's results, which the tape loader below also captures; no other
  // run may start while it is in use.
  const glimz80::AssemblyResults& results = assembler_->GetResults();
  const bool tapeReady = !results.tapePath.empty() && results.tapeStatus == Status::ok;
  const auto loadTape = [this, &results] {
    auto tape = std::make_shared<DataSource>();
    tape->SetPath(results.tapePath);
    return deck_->Load(tape, true);
  };
  // AUTO and TAPE both load a tape that was made. They differ without one: AUTO just stops the
  // deck, while TAPE also warns the user. IMMEDIATE stops the deck even if a tape exists.
  switch (results.executeMode) {
    case glimz80::ExecuteMode::AUTO:
      if (tapeReady) {
        loadTape();
      } else {
        deck_->Stop();
      }
      break;
    case glimz80::ExecuteMode::TAPE:
      if (tapeReady) {
        loadTape();
      } else {
        MessageForUser("Assembler EXECUTE TAPE has been used, but no tape is available", MessageStyle::warning, 0);
        deck_->Stop();
      }
      break;
    case glimz80::ExecuteMode::IMMEDIATE:
      deck_->Stop();
      break;
  }
  const auto report = [this](const std::string& text) {
    loadReport.Add(text);
    hostlog::Log(0, text);
  };
  std::ostringstream time;
  // Six significant digits, not six decimals: 0.0123456789 is shown as 0.0123457.
  time << std::setprecision(6) << results.assembleTime;
  const std::string lines = std::to_string(results.lineCount) + " lines processed in " + time.str() + " seconds";
  // The summary message already told the user the count and the time: the
  // log does not say it a second time.
  if (SettingsStore::Instance().AsmShowSuccessfulMessage)
    loadReport.Add(lines);
  else
    report(lines);
  report(std::to_string(results.instructionCount) + " instructions assembled, including " +
         std::to_string(results.undocumentedCount) + " undocumented");
  if (request.verbose) {
    if (!results.generatedFiles.empty()) {
      report("The following files were generated during assembly:");
      for (const std::filesystem::path& path : results.generatedFiles) report("  " + platform::PathToUtf8(path));
    }
    if (!results.removedFiles.empty()) {
      report("The following files were removed during assembly:");
      for (const std::filesystem::path& path : results.removedFiles) {
        // Not sent through report, because the load report shows the path in quotes and the log
        // shows it without.
        loadReport.Add("  \"" + platform::PathToUtf8(path) + "\"");
        hostlog::Log(0, "  " + platform::PathToUtf8(path));
      }
    }
  }
  return Status::ok;
}

// Gives true only when the program was really started. The callers need not act on false, since a
// failed start is logged here and the other cases are simply not applicable.
bool MachineHost::OpenEditorAtError() {
  const SettingsStore& settings = SettingsStore::Instance();
  if (readOnly || settings.AppMode != 0 || !settings.AsmOnErrorRunProgram || !assembler_) return false;
  const glimz80::AssemblyResults& results = assembler_->GetResults();
  // An error without a source has no place to open, so no program is started.
  if (results.errorSource.empty()) return false;
  const std::string program = platform::PathToUtf8(std::filesystem::path(settings.AsmOnErrorProgramPath));
  if (program.empty()) return false;
  std::vector<std::string> arguments = MakeErrorProgramArguments(settings.AsmOnErrorProgramArgs, results.errorSource,
                                                                 results.errorLine, results.errorColumn);
  // By convention the first argument is the program itself.
  arguments.insert(arguments.begin(), program);
  std::vector<char*> argv;
  // These pointers lead into the strings of arguments, so that vector must not change from here
  // until the spawn has returned.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // Started from an argument vector, never through a shell; the host does
  // not wait for it.
  pid_t child = 0;
  // The error comes back as the return value and not through errno. A program name without a slash
  // is looked up in PATH.
  const int error = posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error != 0) {
    hostlog::Log(2, "Unable to spawn the post-assembler program: " + program + ": " + std::strerror(error));
    return false;
  }
  // Nobody waits for the program; a thread of its own collects its exit so
  // that it leaves no zombie behind. It is no script's command: the end of
  // a stopped run leaves it running.
  platform::NoteOwnChild(child);
  // Started after the child has been noted, so it cannot be forgotten before it is known. The id
  // is captured by value because this function returns while the thread is still waiting.
  std::thread([child] {
    waitpid(child, nullptr, 0);
    platform::ForgetOwnChild(child);
  }).detach();
  return true;
}
