// The whole assembler over a generated 100,000-line source: labels every few
// lines, local labels, forward and backward jumps and calls, expressions with
// names and word operators, index forms, data lines and comments. The
// measure is one run (reset, source pass, fix-up pass) from the text in memory.
#include <benchmark/benchmark.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "assembler/Z80Assembler.h"

namespace {

constexpr int kLines = 100000;

std::shared_ptr<DataSource> Source() {
  std::string text = "  ORG 0\n";
  int lines = 1;
  int block = 0;
  // Blocks of 13 lines while they fit, leaving one line for the label the
  // last block calls.
  for (; lines + 13 < kLines; ++block) {
    // A block is 29 bytes: start again at 0 before the address space ends.
    if (block % 2000 == 1999) {
      text += "  ORG 0\n";
      ++lines;
    }
    const std::string b = std::to_string(block);
    const std::string next = "l" + std::to_string(block + 1);
    for (const std::string& line : std::initializer_list<std::string>{
             "l" + b + ":  LD A,(IX+" + std::to_string(block % 100) + ")", ".loop:  ADD A,B ; add",
             "  LD HL,l" + b + "+" + std::to_string(block % 7), "  DJNZ .loop", "  JR NZ,.end ; ahead",
             "  CALL " + next, "  LD BC,HIGH l" + b + " * 256 + LOW $", "  DB 1,2,3, " + std::to_string(block % 256),
             "  DW l" + b + ".loop, $", "  SUB 5 AND 3 OR 16", "  EX AF,AF'", ".end:  RET NZ"}) {
      text += line;
      text += '\n';
      ++lines;
    }
  }
  for (; lines < kLines - 1; ++lines) text += "  NOP\n";
  text += "l" + std::to_string(block) + ":  HALT\n";
  auto source = std::make_shared<DataSource>();
  source->SetMemoryData(std::vector<std::uint8_t>(text.begin(), text.end()), "bench.asm");
  return source;
}

// An assembler that keeps the first error of its runs.
struct TimedAssembler {
  std::string error;
  glimz80::Z80Assembler assembler{[this](MessageStyle style, const std::string& text) {
    if (style == MessageStyle::error && error.empty()) error = text;
  }};

  // One run per iteration; false, with the run skipped, when one fails.
  bool RunEachIteration(benchmark::State& state, const glimz80::AssemblerOptions& request) {
    for (auto _ : state) {
      if (assembler.Assemble(request) != Status::ok) {
        state.SkipWithError(error.c_str());
        return false;
      }
    }
    return true;
  }
};

void BM_AssembleSource(benchmark::State& state) {
  glimz80::AssemblerOptions request;
  request.source = Source();
  TimedAssembler timed;
  if (!timed.RunEachIteration(state, request)) return;
  const glimz80::Z80Assembler& assembler = timed.assembler;
  if (assembler.GetResults().lineCount != kLines) state.SkipWithError("the source is not 100,000 lines");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * assembler.GetResults().lineCount));
}
BENCHMARK(BM_AssembleSource)->Unit(benchmark::kMillisecond);

// MACRO and REPT replay: a REPT of 5000 calls a MACRO with parameters, a
// local label and an IF twice per repetition, 19 replayed lines each (the
// ENDM and ENDR lines included), 50,000 bytes in all.
void BM_ExpandMacrosInRept(benchmark::State& state) {
  constexpr int kRepeats = 5000;
  constexpr int kLinesPerRepeat = 19;
  const std::string text = "  MACRO step, reg, n\n.loop: LD reg,n\n  IF n > 3\n  ADD A,reg\n  ELSE\n  SUB reg\n"
                           "  ENDIF\n  DJNZ .loop\n  ENDM\nmain:\n  REPT " +
                           std::to_string(kRepeats) + "\n  step B, 5\n  step C, 2\n  ENDR\n";
  glimz80::AssemblerOptions request;
  request.source = std::make_shared<DataSource>();
  request.source->SetMemoryData(std::vector<std::uint8_t>(text.begin(), text.end()), "bench.asm");
  TimedAssembler timed;
  if (!timed.RunEachIteration(state, request)) return;
  if (timed.assembler.GetResults().endAddress != kRepeats * 10) state.SkipWithError("the replay made the wrong bytes");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRepeats * kLinesPerRepeat);
}
BENCHMARK(BM_ExpandMacrosInRept)->Unit(benchmark::kMillisecond);

}  // namespace
