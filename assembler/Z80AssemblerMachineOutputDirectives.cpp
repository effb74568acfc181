// Directives that ask the host for output after the run: SAVESNAP (also
// SAVESNA), a snapshot of the assembled program.
#include "assembler/Z80Assembler.h"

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
  request.path = ResolvePath(line.arguments.front().text, line.arguments.front().column);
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
