#include "assembler/Z80AsmExpressionEvaluator.h"

#include "assembler/Z80Assembler.h"

namespace glimz80 {

Z80AsmExpressionEvaluator::Z80AsmExpressionEvaluator(Z80Assembler* assembler) : assembler(assembler) {
  AddWordOperators();
}

bool Z80AsmExpressionEvaluator::LookupSymbol(std::string_view name, std::int64_t& value) {
  // In the fix-up pass the location is the replayed line's own address, so "$"
  // means the same in both passes.
  if (name == "$") {
    value = assembler->GetLocation().address;
    return true;
  }
  return assembler->LookupValue(name, value);
}

bool Z80AsmExpressionEvaluator::ApplyUserOperator(int id) { return ApplyWordOperator(id); }

}  // namespace glimz80
