/*
 * Drives one assembly run and keeps the state its steps share. A run clears what the last one
 * left, reads the source, then replays the lines recorded as forward references; reports and
 * output files follow. Both passes work on the same members (current line, location, page, source
 * stack), so StartPass resets the pass state and the replay restores it from each record. An
 * exception thrown by a step ends the run and becomes a status, a message and a trace of the open
 * sources.
 */
#include "assembler/Z80Assembler.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <optional>
#include <sstream>

#include "foundation/AddressText.h"
#include "foundation/ProductInfo.h"
#include "foundation/TextFormat.h"

namespace glimz80 {

namespace {

// Swaps each tab for one blank, so the text keeps its length and the caret under an error line
// stays below the right column.
std::string TabsToBlanks(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\t', ' ');
  return out;
}

}  // namespace

std::string Z80Assembler::Identifier::GetValueText() const {
  return isText ? std::string(text) : std::to_string(value);
}

std::string Z80Assembler::Identifier::GetQuotedValueText() const {
  return isText ? "\"" + std::string(text) + "\"" : std::to_string(value);
}

// The evaluator and the look-up lambda both hold a pointer to this object, so it must stay at one
// address for its whole life.
Z80Assembler::Z80Assembler(MessageSink sink)
    : evaluator(this),
      instruction(&evaluator,
                  [this](const std::string_view& name, Z80Instruction::ValuePack& pack) {
                    // The encoder's fallback for names the evaluator cannot
                    // resolve: identifiers, texts included. Counting here keeps
                    // an identifier used only this way from being unreferenced.
                    const auto it = identifiers.find(name);
                    if (it == identifiers.end()) return false;
                    Identifier& found = it->second;
                    ++found.referenceCount;
                    pack.isNumber = !found.isText;
                    pack.value = found.isText ? 0 : found.value;
                    pack.text = found.isText ? found.text : std::string_view();
                    return true;
                  }),
      messageSink(std::move(sink)) {
  // Calling an empty std::function throws, so a missing sink becomes one that drops its messages.
  if (!messageSink) messageSink = [](MessageStyle, const std::string&) {};
  location = PageDescriptor{0, RAMPage::any, ROMPage::any};
  BuildDirectiveTable();
}

Z80Assembler::~Z80Assembler() = default;

Status Z80Assembler::Assemble(const AssemblerOptions& request) {
  options = request;
  // Anything the run throws ends the run with a report: an assembler error
  // as specified, and anything else (memory exhausted, a file-system failure,
  // a message sink that fails) as an error of its own, so that no exception
  // reaches the caller.
  std::optional<AssemblerError> failure;
  try {
    Reset();
    startTime = std::chrono::steady_clock::now();
    endTime = startTime;
    if (!options.source) throw AssemblerError(Status::load_file_error, "No source to assemble", 0);
    Include(options.source);
    CheckBlocksClosed();
    // Must come before the fix-up pass, where StartPass would drop the open trainer and lose the
    // block.
    FinishTrainer();  // a POKTRAINER block still open at the end of the source
    // Both totals are read before the fix-up pass, because StartPass sets linesProcessed and the
    // address back to 0.
    results.lineCount = linesProcessed;
    results.endAddress = location.address;
    FixUpForwardReferences();
    // Replayed lines look names up again and can raise reference counts, so this waits for the
    // fix-ups.
    ReportUnreferenced(messageSink);
    if (!options.readonly) WriteOutputs();
    ReportStatistics();
  } catch (const AssemblerError& error) {
    // AssemblerError and bad_alloc derive from std::exception, so their handlers must stand before
    // that one, or the error's own status and column would be lost.
    failure = error;
  } catch (const std::bad_alloc&) {
    failure.emplace(Status::unexpected, "Out of memory", 0);
  } catch (const std::exception& e) {
    failure.emplace(Status::unexpected, std::string("Unexpected failure: ") + e.what(), 0);
  } catch (...) {
    failure.emplace(Status::unexpected, "Unknown exception", 0);
  }
  const Status result = failure ? failure->status : Status::ok;
  // Reporting calls the sink and allocates, so it can throw too and has its own try. Both calls
  // read the source stack as the error left it.
  try {
    if (failure) ReportError(*failure);
    RecordSourceTrace();
  } catch (...) {
    // The report could not be completed (the sink failed again, or memory
    // ran out): the status still tells the caller how the run ended.
    results.status = result;
  }
  return result;
}

void Z80Assembler::ReportError(const AssemblerError& error) {
  results.status = error.status;
  results.errorLine = sourceStack.empty() ? 0 : sourceStack.back().line;
  results.errorColumn = error.column;
  results.errorSource = GetCurrentSourceName();
  const std::string what = *error.what() ? error.what() : "Unknown exception";
  if (results.errorLine == 0) {
    lastError = what;
    messageSink(MessageStyle::error, lastError);
    return;
  }
  lastError = TabsToBlanks(results.errorSource + "(" + std::to_string(results.errorLine) + ") : " + what);
  messageSink(MessageStyle::error, lastError);
  messageSink(MessageStyle::error, TabsToBlanks(line.text));
  messageSink(MessageStyle::error, std::string(error.column, ' ') + "^");
  if (sourceStack.back().expansion != ParseState::Macro) return;
  messageSink(MessageStyle::info, "MACRO called from:");
  // Walks outwards from the caller and stops after the first frame that is not a MACRO. With
  // frames code, MACRO, MACRO the error is in index 2; index 1 is listed, then index 0, which ends
  // the walk.
  for (std::size_t i = sourceStack.size() - 1; i-- > 0;) {
    std::string place;
    AppendLocation(sourceStack[i], place);
    messageSink(MessageStyle::info, "  " + place);
    if (sourceStack[i].expansion != ParseState::Macro) break;
  }
}

// The pages are cleared before StartPass selects one. The predefined identifiers come last,
// because their texts live in stringPool and would not survive its clearing.
void Z80Assembler::Reset() {
  pages.clear();
  currentPage = nullptr;
  StartPass(0);
  line = ParsedLine();
  identifiers.clear();
  labels.clear();
  forwardReferences.clear();
  stringPool.clear();
  pooledTexts.clear();
  macros.clear();
  repts.clear();
  expandedLines = 0;
  structs.clear();
  lastError.clear();
  sourceStack.clear();
  openSources.clear();
  currentSource = 0;
  results.Reset();
  sources.clear();
  binaryInputs.clear();
  bankedTarget = false;
  unrefs = false;
  pendingSnapshots.clear();
  filledSnapshots = 0;
  registerRequests.clear();
  trainers.clear();
  PredefineTextIdentifier("__GLIMMERBOX__", ProductVersion);
  PredefineTextIdentifier("__MANIFEST__", ProductCommit);
}

// Symbols, pages and recorded forward references are left alone here, because the fix-up pass
// needs what the source pass found.
void Z80Assembler::StartPass(int passMode) {
  mode = passMode;
  // Trainers record the source pass only; dropped before the page changes so
  // that the change does not finish it.
  openTrainer.reset();
  blockStack.assign(1, BlockState{});
  expansion = ParseState::Code;
  SelectPage(AssembledPage::kFlatPage);
  location.address = 0;
  currentLabel = {};
  lineBytes = 0;
  lineAddress = 0;
  linesProcessed = 0;
  keepReading = true;
  ResetBlockDirectives();
  // A name still unknown in the fix-up pass has no later pass to resolve it, so it must fail
  // there.
  instruction.SetForwardReferencesAllowed(passMode == 0);
  instruction.ForgetLastPush();
}

void Z80Assembler::ReportStatistics() {
  if (options.trace) {
    messageSink(MessageStyle::info, "There are " + std::to_string(registerRequests.size()) + " " +
                                        GetDirectiveName(Directive::SETREGISTER) + " requests");
    for (const RegisterRequest& request : registerRequests)
      messageSink(MessageStyle::info, "  Register " + request.name + " = " + utils::Hex16(request.value));
  }
  // The time ends with the fix-ups; writing the output files is not counted.
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(endTime - startTime).count();
  results.assembleTime = static_cast<float>(static_cast<double>(elapsed) / 1e9);
  if (!options.trace && !options.showMessages) return;
  // A time of 0 gives a rate of 0 and avoids the division; 3000 lines in 0.5 seconds give 6000.
  const float rate =
      results.assembleTime == 0 ? 0.0f : static_cast<float>(results.lineCount) / results.assembleTime;
  std::ostringstream text;
  text << "Assembled " << results.lineCount << " lines in " << results.assembleTime << " seconds (" << rate
       << " lines/sec)";
  messageSink(MessageStyle::info, text.str());
  messageSink(MessageStyle::info, "Forward references resolved: " + std::to_string(results.forwardReferenceCount));
  messageSink(MessageStyle::info, "Undocumented instructions used: " + std::to_string(results.undocumentedCount));
  if (!results.trainerReport.empty()) {
    messageSink(MessageStyle::info, "POK trainers generated: " + std::to_string(results.trainerReport.size()));
  }
}

void Z80Assembler::RecordSourceTrace() {
  results.sourceTrace.clear();
  // Innermost frame first, so a MACRO comes before its caller.
  for (auto it = sourceStack.rbegin(); it != sourceStack.rend(); ++it) {
    results.sourceTrace.push_back({GetSourceName(it->hasSource ? it->sourceIndex : 0), it->line,
                                   it->expansion == ParseState::Macro ? "macro" : "code"});
  }
}

std::string_view Z80Assembler::PoolText(std::string_view text) {
  // Equal texts share one copy: a MACRO expanded often makes the same lines.
  const auto found = pooledTexts.find(text);
  if (found != pooledTexts.end()) return *found;
  const std::string_view pooled = stringPool.emplace_back(text);
  // The set must hold the view of the pooled copy, since the caller's text may not live as long.
  pooledTexts.insert(pooled);
  return pooled;
}

void Z80Assembler::PredefineTextIdentifier(std::string_view name, std::string_view text) {
  const std::string_view key = PoolText(name);
  if (identifiers.count(key) != 0) return;
  Identifier identifier;
  identifier.text = PoolText(text);
  identifier.isText = true;
  identifier.referenceCount = 1;  // never reported unreferenced
  identifiers.emplace(key, identifier);
}

// Copies the state, as later lines change it. It has to run before the line's bytes move location:
// a line at 0x8000 must be recorded with 0x8000 to be patched there.
void Z80Assembler::RecordForwardReference() {
  ForwardReference record;
  record.sourceStack = sourceStack;
  record.line = line;
  record.currentLabel = currentLabel;
  record.expansion = expansion;
  record.location = location;
  record.lineNumber = sourceStack.empty() ? 0 : sourceStack.back().line;
  record.currentSource = currentSource;
  forwardReferences.push_back(std::move(record));
  ++results.forwardReferenceCount;
}

// Replays the records in the order they were made, each at its saved page and address. Restoring
// the source stack as well makes an error here name the line's own place and its MACRO callers.
void Z80Assembler::FixUpForwardReferences() {
  StartPass(1);
  if (options.trace) {
    messageSink(MessageStyle::info,
                "Fixing up " + std::to_string(forwardReferences.size()) + " forward references...");
  }
  // No record is added in this pass (forward references are refused), so the
  // records can be walked in place.
  for (const ForwardReference& record : forwardReferences) {
    sourceStack = record.sourceStack;
    currentSource = record.currentSource;
    currentLabel = record.currentLabel;
    SelectPage(static_cast<std::uint8_t>(record.location.ramPage));
    location.address = record.location.address;
    line = record.line;
    line.label = {};  // defined in the source pass
    if (!sourceStack.empty()) sourceStack.back().line = record.lineNumber;
    expansion = record.expansion;
    ProcessLine();
  }
  endTime = std::chrono::steady_clock::now();
  // Errors from later steps, such as writing outputs, belong to no source line; the empty stack
  // makes ReportError leave the position out.
  sourceStack.clear();
  if (options.trace) messageSink(MessageStyle::info, "Fix-ups completed.");
}

}  // namespace glimz80
