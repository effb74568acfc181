// Directives that ask the host for output after the run: SAVESNAP (also
// SAVESNA), a snapshot of the assembled program; SAVETAP, SAVETAPE and the
// tape's details; EXECUTE, MEMCOPYMODE and SETREGISTER, how the program
// reaches a machine.
#include "assembler/Z80Assembler.h"
#include "foundation/TextFormat.h"

namespace glimz80 {

// SAVESNAP path [, start]: records a snapshot request. A start address that
// names a label further down is known only in the fix-up pass; the request
// keeps its place in source order all the same: the source pass stores it
// with no start yet, and the fix-up pass, which replays such lines in source
// order, fills in the start of the next waiting request instead of adding one.
void Z80Assembler::DirectiveSAVESNAP() {
  if (mode == 2) return;
  ExpectOneOrTwoArguments();
  SnapshotRequest request;
  request.path = ResolvePath(line.arguments.front().text, line.arguments.front().column, PathUse::write);
  bool waiting = false;
  if (line.arguments.size() == 2) {
    const LineArgument& argument = line.arguments[1];
    std::int64_t value = 0;
    if (EvaluateText(argument.text, value, argument.column, false, false)) {
      request.startAddress = static_cast<std::uint16_t>(value);  // the low 16 bits, unchecked
    } else if (mode == 0 && evaluator.GetLastResult() == utils::Evaluator::Result::unknown_symbol) {
      RecordForwardReference();
      waiting = true;
    } else {
      ThrowCannotEvaluate(argument.text, argument.column);
    }
  }
  if (mode == 1) {
    // Only lines that waited for a name are replayed.
    if (filledSnapshots < pendingSnapshots.size()) {
      results.snapshotRequests[pendingSnapshots[filledSnapshots++]].startAddress = request.startAddress;
    }
    return;
  }
  if (waiting) pendingSnapshots.push_back(results.snapshotRequests.size());
  results.snapshotRequests.push_back(std::move(request));
}

}  // namespace glimz80

namespace glimz80 {

namespace {

const std::vector<std::string> kExecuteWords{"AUTO", "IMMEDIATE", "TAPE"};
const std::vector<std::string> kLoaderExecWords{"PRINT", "RAND", "LET"};
const std::vector<std::string> kMemoryCopyWords{"NEW", "SPARSE", "EXTENT"};

// The archive-information ids of the TZX format, in the order of the
// category names that TAPEINFO takes (the names the tape floor gives them).
constexpr std::uint8_t kTapeInfoIds[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 255};

// The longest file name a Spectrum tape header holds.
constexpr std::size_t kTapeNameLength = 10;

std::string_view Unquote(std::string_view text) {
  if (text.size() > 1 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

}  // namespace

const std::vector<std::string>& Z80Assembler::GetTapeInfoCategoryNames() {
  static const std::vector<std::string> kNames{"Title",    "Publisher", "Author",     "Year",   "Language",
                                               "Type",     "Price",     "Protection", "Origin", "Comment"};
  return kNames;
}

const std::vector<std::string>& Z80Assembler::GetRegisterNames() {
  static const std::vector<std::string> kNames{
      "pc",  "sp",  "af",  "a",   "f",   "bc",  "b",  "c",  "de",  "d",  "e",    "hl",     "h",             "l",
      "af'", "a'",  "f'",  "bc'", "b'",  "c'",  "de'", "d'", "e'", "hl'", "h'",   "l'",     "ix",            "ixh",
      "ixl", "iy",  "iyh", "iyl", "i",   "r",   "im", "wz", "intvec", "affectedflags", "iff1", "iff2", "halted",
      "postei", "wait"};
  return kNames;
}

bool Z80Assembler::EvaluateRequestValue(const LineArgument& argument, std::int64_t& value, bool check16Bits) {
  if (EvaluateText(argument.text, value, argument.column, false, check16Bits)) return true;
  if (mode == 0 && evaluator.GetLastResult() == utils::Evaluator::Result::unknown_symbol) {
    RecordForwardReference();
    return false;
  }
  ThrowCannotEvaluate(argument.text, argument.column);
}

// SAVETAP path [, start]: the tape image to make and, optionally, where the
// loader starts the code (else at END's address).
void Z80Assembler::DirectiveSAVETAP() {
  if (mode == 2) return;
  ExpectOneOrTwoArguments();
  // The fix-up pass replays the line only for its start address: a later
  // SAVETAPE's path stays.
  if (mode == 0) {
    results.tapePath = ResolvePath(line.arguments.front().text, line.arguments.front().column, PathUse::write);
    results.tapeStartAddress.reset();
  }
  if (line.arguments.size() == 2) {
    std::int64_t value = 0;
    if (EvaluateRequestValue(line.arguments[1], value, false)) {
      results.tapeStartAddress = static_cast<std::uint16_t>(value);  // the low 16 bits, unchecked
    }
  }
}

// SAVETAPE path [, screen]: the tape image to make, with a loading screen.
void Z80Assembler::DirectiveSAVETAPE() {
  if (mode == 2) return;
  ExpectOneOrTwoArguments();
  results.tapePath = ResolvePath(line.arguments.front().text, line.arguments.front().column, PathUse::write);
  results.loadingScreenPath.clear();
  if (line.arguments.size() == 2) {
    results.loadingScreenPath = ResolvePath(line.arguments[1].text, line.arguments[1].column);
  }
}

// TAPEINFO category:text: an archive-information entry of the tape image.
void Z80Assembler::DirectiveTAPEINFO() {
  if (mode != 0) return;
  ExpectArguments(1);
  const LineArgument& argument = line.arguments.front();
  const std::string_view text = Unquote(argument.text);
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    throw AssemblerError(Status::bad_value, "Expected colon in TAPEINFO parameter:", argument.column);
  }
  const std::string_view category = TrimBlanks(text.substr(0, colon));
  const std::string_view value = TrimBlanks(text.substr(colon + 1));
  if (category.empty()) {
    throw AssemblerError(Status::expected_value, "Missing category in TAPEINFO parameter:", argument.column);
  }
  if (value.empty()) {
    throw AssemblerError(Status::expected_value, "Missing text in TAPEINFO parameter:", argument.column);
  }
  const std::vector<std::string>& names = GetTapeInfoCategoryNames();
  const std::optional<std::size_t> found = FindNameIgnoringCase(names, category);
  if (!found || *found >= std::size(kTapeInfoIds)) {
    std::string message = "Unrecognised TAPEINFO category '" + std::string(category) + "'";
    utils::SuggestNames(names, category, message);
    throw AssemblerError(Status::unrecognised_value, message, argument.column);
  }
  results.tapeInfo.push_back(TapeInfoEntry{kTapeInfoIds[*found], std::string(value)});
}

// TAPEPROGNAME name: the file name of the code on the tape.
void Z80Assembler::DirectiveTAPEPROGNAME() {
  ExpectAtLeastArguments(1);
  results.tapeProgramName = std::string(Unquote(line.arguments.front().text));
  if (results.tapeProgramName.size() > kTapeNameLength) {
    messageSink(MessageStyle::warning, "TAPEPROGNAME file name of \"" + results.tapeProgramName +
                                           "\" is longer than 10 characters and will be truncated");
  }
}

std::size_t Z80Assembler::MatchModeWord(const std::vector<std::string>& words, std::string message) {
  ExpectArguments(1);
  const LineArgument& argument = line.arguments.front();
  const std::optional<std::size_t> found = FindNameIgnoringCase(words, argument.text);
  if (found) return *found;
  message += " '" + std::string(argument.text) + "'";
  utils::SuggestNames(words, argument.text, message);
  throw AssemblerError(Status::unrecognised_value, message, argument.column);
}

void Z80Assembler::DirectiveTAPELOADEREXEC() {
  const std::size_t word = MatchModeWord(kLoaderExecWords, "Unrecognised " + std::string(line.mnemonic) + " mode");
  results.loaderExecMode = static_cast<LoaderExecMode>(word);
}

void Z80Assembler::DirectiveEXECUTE() {
  const std::size_t word = MatchModeWord(kExecuteWords, "Unrecognised " + std::string(line.mnemonic) + " mode");
  results.executeMode = static_cast<ExecuteMode>(word);
}

void Z80Assembler::DirectiveMEMCOPYMODE() {
  options.memoryCopyMode = static_cast<MemoryCopyMode>(MatchModeWord(kMemoryCopyWords, "Unrecognised MEMCOPYMODE"));
}

// SETREGISTER name, value [, name, value ...]: registers the host sets after
// putting the code into a machine. A value that waits for a name defined
// further down holds the whole line back until the fix-up pass, so the
// pairs of one line are recorded together, once.
void Z80Assembler::DirectiveSETREGISTER() {
  if (mode == 2) return;
  ExpectAtLeastArguments(2);
  std::vector<RegisterRequest> requests;
  for (std::size_t i = 0; i < line.arguments.size(); i += 2) {
    const LineArgument& name = line.arguments[i];
    const std::optional<std::size_t> found = FindNameIgnoringCase(GetRegisterNames(), name.text);
    if (!found) {
      throw AssemblerError(Status::unrecognised_value, "Unrecognised register name '" + std::string(name.text) + "'",
                           name.column);
    }
    if (i + 1 == line.arguments.size()) {
      throw AssemblerError(Status::expected_value, "Expected register value", line.commentColumn);
    }
    std::int64_t value = 0;
    if (!EvaluateRequestValue(line.arguments[i + 1], value, true)) return;
    requests.push_back(RegisterRequest{GetRegisterNames()[*found], static_cast<std::uint64_t>(value)});
  }
  registerRequests.insert(registerRequests.end(), requests.begin(), requests.end());
}

}  // namespace glimz80
