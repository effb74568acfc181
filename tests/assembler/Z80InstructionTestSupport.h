#pragma once
// An encoder over an evaluator with a few names, for the encoder's tests.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "assembler/Z80Instruction.h"
#include "foundation/Evaluator.h"

namespace encodertest {

using Code = glimz80::Z80Instruction::ErrorCode;

// Knows the numeric names in `symbols`; the value lookup knows the text names
// in `texts` (numbers go through the evaluator, as in the assembler).
class SymbolEvaluator : public utils::Evaluator {
 public:
  std::map<std::string, std::int64_t, std::less<>> symbols;

 protected:
  bool LookupSymbol(std::string_view name, std::int64_t& value) override {
    const auto it = symbols.find(name);
    if (it == symbols.end()) return false;
    value = it->second;
    return true;
  }
};

struct Encoder {
  SymbolEvaluator evaluator;
  std::map<std::string, std::string, std::less<>> texts;
  glimz80::Z80Instruction encoder{&evaluator, [this](const std::string_view& name,
                                                      glimz80::Z80Instruction::ValuePack& pack) {
                                    const auto it = texts.find(name);
                                    if (it == texts.end()) return false;
                                    pack.isNumber = false;
                                    pack.text = it->second;
                                    return true;
                                  }};

  // Assembles at `address`; the bytes, or "#code" for a failure.
  std::string Run(std::string_view line, std::uint16_t address = 0) {
    encoder.SetAddress(address);
    const Code code = encoder.Assemble(line);
    if (code != Code::ok) return "#" + std::to_string(static_cast<unsigned>(code));
    return Hex(encoder.GetBytes());
  }

  static std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char b[4];
    for (const auto v : bytes) {
      std::snprintf(b, sizeof b, "%s%02X", out.empty() ? "" : " ", v);
      out += b;
    }
    return out;
  }
};

}  // namespace encodertest
