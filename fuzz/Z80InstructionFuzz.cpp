// Arbitrary text through the instruction encoder, one line at a time. The
// first byte chooses whether names not yet defined become placeholders (bit 0)
// and the start address (the rest, times 257). The evaluator knows LABEL and
// the value lookup the texts T1 (one character), T2 and T3; every other name is
// undefined. After each line the results must agree with the code: a failure
// leaves no bytes and clear flags, and the error position stays in the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "FuzzSupport.h"
#include "assembler/Z80Instruction.h"
#include "foundation/Evaluator.h"

namespace {

class FuzzEvaluator : public utils::Evaluator {
 protected:
  bool LookupSymbol(std::string_view name, std::int64_t& value) override {
    if (name != "LABEL") return false;
    value = 0x8000;
    return true;
  }
};

bool LookupText(const std::string_view& name, glimz80::Z80Instruction::ValuePack& pack) {
  pack.isNumber = false;
  if (name == "T1") pack.text = "\xA3";
  else if (name == "T2") pack.text = "ab";
  else if (name == "T3") pack.text = "abc";
  else return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > fuzzsupport::kMaxInput) return 0;
  using Instruction = glimz80::Z80Instruction;
  FuzzEvaluator evaluator;
  Instruction encoder(&evaluator, LookupText);
  encoder.SetForwardReferencesAllowed(data[0] & 1);
  encoder.SetAddress(static_cast<std::uint16_t>((data[0] >> 1) * 257));
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view line = input.substr(start, end - start);
    const Instruction::ErrorCode code = encoder.Assemble(line);
    if (encoder.GetErrorPosition() > line.size()) std::abort();
    if (code != Instruction::ErrorCode::ok &&
        (!encoder.GetBytes().empty() || encoder.UsedUndocumented() || encoder.HasUnresolved()))
      std::abort();
    if (Instruction::GetErrorText(code).empty()) std::abort();
    start = end + 1;
  }
  return 0;
}
