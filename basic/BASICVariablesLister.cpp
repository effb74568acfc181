#include "basic/BASICVariablesLister.h"

#include <fmt/format.h>

#include <cstdint>

#include "basic/BASICKeywordTable.h"
#include "basic/SinclairNumber.h"

namespace {

constexpr std::uint8_t kEndOfVariables = 0x80;
constexpr std::size_t kNumberSize = 5;
constexpr std::size_t kMaxArrayElements = 64000;  // bounds the output of a malformed area

std::uint8_t Front(const memview& view) { return view.data()[0]; }

// Drops the first `count` bytes, never passing the end.
void Consume(memview& view, std::size_t count) {
  if (count >= view.size()) count = view.size();
  view = memview(view.data() + count, view.size() - count);
}

// The 16-bit little-endian value at the start; the caller checked 2 bytes.
std::size_t TakeU16(memview& view) {
  const std::size_t value = view.data()[0] | std::size_t{view.data()[1]} << 8;
  Consume(view, 2);
  return value;
}

std::string TakeNumber(memview& view) {
  std::string text = basic::FloatToText(view);
  Consume(view, kNumberSize);
  return text;
}

std::string CharacterText(const BASICKeywordTable& table, std::uint8_t code) {
  bool after_space = false;
  return table.GetText(code, after_space);
}

// The text in double quotes. Built a character at a time: g++ 12 reports a
// false overlap in string concatenations once these are inlined.
std::string Quoted(const std::string& text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  quoted += text;
  quoted += '"';
  return quoted;
}

// The letter of a name byte (its low five bits): on the Spectrum a lower-case
// letter; on the ZX80 and ZX81 the character of that code + 32 in the family's
// set, which gives the letters right and digits 0-3 as W-Z.
class VariableNames {
 public:
  VariableNames(const BASICKeywordTable& table, bool character_set) : table_(table), character_set_(character_set) {}
  std::string Letter(std::uint8_t byte) const {
    const std::uint8_t code = byte & 0x1F;
    if (character_set_) return CharacterText(table_, static_cast<std::uint8_t>(code + 32));
    return std::string(1, static_cast<char>(code + 0x60));
  }
  // The further characters of a long name, up to the byte with bit 7 set.
  void TakeRestOfName(memview& view, std::string& name) const {
    while (!view.empty()) {
      const std::uint8_t byte = Front(view);
      view.Advance();
      name += Letter(byte);
      if (byte & 0x80) break;
    }
  }

 private:
  const BASICKeywordTable& table_;
  bool character_set_;
};

// "(1,2)": the subscripts are 1-based.
std::string Subscripts(const std::vector<std::size_t>& index) {
  std::string text = "(";
  for (std::size_t i = 0; i < index.size(); ++i) {
    if (i) text += ',';
    text += std::to_string(index[i] + 1);
  }
  return text + ")";
}

// A numeric or character array: total length T, dimension count d, d sizes,
// then the elements with the last subscript varying fastest. False when the
// layout does not hold together; the walk then stops.
bool ListArray(memview& view, const std::string& name, bool characters, const BASICKeywordTable& table,
               std::vector<BASICVariableText>& variables) {
  if (view.size() <= 4) return false;
  const std::size_t dimensions = view.data()[2];
  if (dimensions == 0) return false;
  const std::size_t total = TakeU16(view);
  if (view.size() < total) return false;
  view.Advance();  // the dimension count

  std::vector<std::size_t> sizes;
  std::size_t elements = 1;
  while (sizes.size() < dimensions && view.size() >= 2) {
    const std::size_t size = TakeU16(view);
    if (size == 0) break;
    elements *= size;
    if (elements > kMaxArrayElements) break;
    sizes.push_back(size);
  }
  if (sizes.size() != dimensions) return false;
  const std::size_t element_size = characters ? 1 : kNumberSize;
  if (total != 1 + 2 * dimensions + element_size * elements) return false;
  if (element_size * elements > kMaxArrayElements) return false;

  // The total was checked against the bytes left, so every element is there.
  const std::string element_name = characters ? name + "$" : name;
  std::vector<std::size_t> index(dimensions, 0);
  for (std::size_t e = 0; e < elements; ++e) {
    std::string value;
    if (characters) {
      value = Quoted(CharacterText(table, Front(view)));
      view.Advance();
    } else {
      value = TakeNumber(view);
    }
    variables.emplace_back(element_name + Subscripts(index), std::move(value));
    for (std::size_t d = dimensions; d-- > 0;) {
      if (++index[d] < sizes[d]) break;
      index[d] = 0;
    }
  }
  return true;
}

// What reading one variable gave: a (name, value) pair to list, elements that
// are listed already (arrays), or the end of the walk.
enum class Read { pair, elements, stop };

// Walks the area variable by variable until the end marker, the end of the
// area or a variable that cannot be read. `read` gets the kind (bits 5-7 of the
// first byte), the view after that byte and the name so far.
template <typename ReadVariable>
void WalkVariables(const memview& area, const VariableNames& names, std::vector<BASICVariableText>& variables,
                   ReadVariable read) {
  memview view = area;
  while (!view.empty() && Front(view) != kEndOfVariables) {
    const std::uint8_t first = Front(view);
    view.Advance();
    std::string name = names.Letter(first);
    std::string value;
    const Read result = read(first >> 5, view, name, value);
    if (result == Read::stop || (result == Read::pair && value.empty())) return;
    if (result == Read::pair) variables.emplace_back(std::move(name), std::move(value));
  }
}

}  // namespace

namespace basic {

std::string ReadInt16AsText(memview& view) {
  if (view.size() < 2) return {};
  return std::to_string(static_cast<std::int16_t>(TakeU16(view)));
}

void ListVariables(const memview& area, std::vector<BASICVariableText>& variables, const BASICKeywordTable& table,
                   Model model) {
  const bool has_statement = model <= Model::spectrum_plus3;
  const VariableNames names(table, model == Model::zx80 || model == Model::zx81);
  WalkVariables(area, names, variables, [&](unsigned kind, memview& view, std::string& name, std::string& value) {
    switch (kind) {
      case 2: {  // string
        if (view.size() < 2) return Read::stop;
        name += "$";
        const std::size_t length = TakeU16(view);
        // A string longer than the rest lists as "" and the walk goes on after its length.
        std::string characters;
        if (length != 0 && view.size() >= length) {
          for (std::size_t i = 0; i < length; ++i) characters += CharacterText(table, view.data()[i]);
          Consume(view, length);
        }
        value = Quoted(characters);
        return Read::pair;
      }
      case 3:  // number with a one-letter name
        if (view.size() < kNumberSize) return Read::stop;
        value = TakeNumber(view);
        return Read::pair;
      case 5:  // number with a longer name
        if (view.size() < 1 + kNumberSize) return Read::stop;
        names.TakeRestOfName(view, name);
        if (view.size() < kNumberSize) return Read::stop;
        value = TakeNumber(view);
        return Read::pair;
      case 4:  // numeric array
      case 6:  // character array
        return ListArray(view, name, kind == 6, table, variables) ? Read::elements : Read::stop;
      case 7: {  // FOR control variable: value, limit, step, loop line (and statement)
        if (view.size() < 3 * kNumberSize + 2) return Read::stop;
        const std::string current = TakeNumber(view);
        const std::string limit = TakeNumber(view);
        const std::string step = TakeNumber(view);
        const std::size_t line = TakeU16(view);
        value = fmt::format("FOR {} TO {} STEP {} @ line {}", current, limit, step, line);
        if (has_statement && !view.empty()) {
          value += fmt::format(":{}", Front(view));
          view.Advance();
        }
        return Read::pair;
      }
      default:
        return Read::stop;
    }
  });
}

}  // namespace basic

namespace zx80 {

void ListVariables(const memview& area, std::vector<BASICVariableText>& variables, const BASICKeywordTable& table) {
  const VariableNames names(table, true);
  WalkVariables(area, names, variables, [&](unsigned kind, memview& view, std::string& name, std::string& value) {
    switch (kind) {
      case 2:  // integer with a longer name
        if (view.size() < 3) return Read::stop;
        names.TakeRestOfName(view, name);
        value = basic::ReadInt16AsText(view);  // empty when the value is cut off
        return Read::pair;
      case 3:  // integer with a one-letter name
        value = basic::ReadInt16AsText(view);
        return Read::pair;
      case 4: {  // string, ended by the quote code 1
        if (view.size() < 3) return Read::stop;
        name += "$";
        std::string characters;
        while (!view.empty()) {
          const std::uint8_t code = Front(view);
          view.Advance();
          if (code == 1) break;
          characters += CharacterText(table, code);
        }
        value = Quoted(characters);
        return Read::pair;
      }
      case 5: {  // integer array, subscripts 0 to h
        if (view.empty()) return Read::stop;
        const std::size_t highest = Front(view);
        view.Advance();
        if (view.size() < 2 * highest + 2) return Read::stop;
        for (std::size_t i = 0; i <= highest; ++i) {
          variables.emplace_back(fmt::format("{}({})", name, i), basic::ReadInt16AsText(view));
        }
        return Read::elements;
      }
      case 7: {  // FOR control variable: value, limit, loop line
        if (view.size() < 6) return Read::stop;
        const std::string current = basic::ReadInt16AsText(view);
        const std::string limit = basic::ReadInt16AsText(view);
        value = fmt::format("FOR {} TO {} @ line {}", current, limit, TakeU16(view));
        return Read::pair;
      }
      default:
        return Read::stop;
    }
  });
}

}  // namespace zx80
