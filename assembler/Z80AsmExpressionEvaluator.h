#pragma once
// The assembler's expression evaluator: the shared evaluator with the word
// operators, "$" as the address of the line being assembled and every other
// name resolved by the assembler's symbol look-up.
#include <cstdint>
#include <string_view>

#include "foundation/Evaluator.h"

namespace glimz80 {

class Z80Assembler;

class Z80AsmExpressionEvaluator : public utils::Evaluator {
 public:
  explicit Z80AsmExpressionEvaluator(Z80Assembler* assembler);

 protected:
  bool LookupSymbol(std::string_view name, std::int64_t& value) override;
  bool ApplyUserOperator(int id) override;

 private:
  Z80Assembler* assembler;
};

}  // namespace glimz80
