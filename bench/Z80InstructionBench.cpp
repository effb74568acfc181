// The instruction encoder over a generated 100,000-line source: a mix of
// loads, arithmetic, index forms, bit operations, jumps, stack and port
// instructions and data lines, with numbers to evaluate on most lines. The
// source is also written to <temp>/glimbench-encoder.asm, so that another
// assembler can be timed on the same file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "assembler/Z80Instruction.h"
#include "foundation/Evaluator.h"

namespace {

constexpr int kLines = 100000;

// Each pass of the loop adds one group of 32 lines built from the counter, so the text is the same
// on every call and 3125 passes give exactly 100,000 lines.
std::vector<std::string> Source() {
  static const char* const kRegisters[] = {"b", "c", "d", "e", "h", "l", "a"};
  static const char* const kPairs[] = {"bc", "de", "hl", "sp"};
  static const char* const kConditions[] = {"nz", "z", "nc", "c", "po", "pe", "p", "m"};
  std::vector<std::string> lines;
  lines.reserve(kLines);
  for (int i = 0; lines.size() < kLines; ++i) {
    // The second register moves on once per seven passes of the first, so 49 passes go through
    // every pair: pass 9 gives "ld d,c".
    const std::string r = kRegisters[i % 7], s = kRegisters[(i / 7) % 7], rr = kPairs[i % 4];
    // The address wraps at 65536 to stay a 16-bit number: pass 1771 gives 65527, pass 1772 gives
    // 28.
    const std::string n = std::to_string(i % 256), nn = std::to_string((i * 37) % 65536);
    // Displacements run from -128 to 127. A negative one brings its own sign and the others get a
    // "+" below: pass 0 gives (ix-128), pass 130 gives (ix+2).
    const std::string d = std::to_string(i % 256 - 128), cc = kConditions[i % 8];
    for (const std::string& line : std::initializer_list<std::string>
         {"ld " + r + "," + s, "ld " + r + "," + n, "ld " + rr + "," + nn, "ld a,(ix" + (d[0] == '-' ? d : "+" + d) + ")",
          "add a," + r, "sub " + n, "and (hl)", "xor (iy+5)", "cp " + n, "inc " + rr, "dec " + r,
          "add hl," + rr, "sbc hl,de", "bit " + std::to_string(i % 8) + ",(ix+3)", "set 3," + r, "rlc " + r,
          "srl (hl)", "jp " + cc + "," + nn, "call " + nn, "ret " + cc, "push ix", "pop af", "ex de,hl",
          "ld (" + nn + "),hl", "ld hl,(" + nn + ")", "out (254),a", "in a,(c)", "ld ixh," + n, "ldir", "nop",
          "db 1,2," + n, "dw " + nn})
      lines.push_back(line);
  }
  // Cuts the overshoot a group size that does not divide kLines would leave; with 32 lines per
  // group there is none.
  lines.resize(kLines);
  std::ofstream out(std::filesystem::temp_directory_path() / "glimbench-encoder.asm", std::ios::binary);
  for (const auto& line : lines) out << '\t' << line << '\n';
  return lines;
}

// The source is built, and its file written, before the timed loop, so neither counts in the
// measure.
void BM_EncodeSource(benchmark::State& state) {
  const std::vector<std::string> lines = Source();
  utils::Evaluator evaluator;
  glimz80::Z80Instruction encoder(&evaluator, nullptr);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Every iteration starts from address 0 again, so the passes encode the same source from the
    // same place.
    encoder.SetAddress(0);
    for (const std::string& line : lines) {
      if (encoder.Assemble(line) != glimz80::Z80Instruction::ErrorCode::ok) {
        state.SkipWithError(("refused: " + line).c_str());
        return;
      }
      bytes += encoder.GetBytes().size();
    }
  }
  // The sum has no other use; this keeps the compiler from dropping the work that feeds it.
  benchmark::DoNotOptimize(bytes);
  state.counters["instructions/s"] =
      benchmark::Counter(static_cast<double>(lines.size()) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncodeSource)->Unit(benchmark::kMillisecond);

}  // namespace
