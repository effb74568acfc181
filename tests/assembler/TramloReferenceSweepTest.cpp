// Every opcode of the three processors, with every prefix combination,
// disassembled by the engine and by the reference disassemblers of Debian
// (binutils' objdump for z80-full, z180 and gbz80; z80dasm for the Z80), then
// compared instruction for instruction after spelling is normalised. The known
// differences are the rule tables below; every rule must still be needed.
// g++ 12 warns falsely about std::regex's internal std::function
// (-Wmaybe-uninitialized, inside <bits/std_function.h>) once it is inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include "TramloTestSupport.h"
#include "support/TestData.h"

using tramlo::CpuType;

namespace {

// One instruction per 16-byte slot, the rest of the slot zero (nop), so that
// a disagreement on length cannot shift the following instructions. The
// operand bytes are 85 34 12: a negative displacement, then an immediate.
struct Sweep {
  std::vector<std::uint8_t> image = std::vector<std::uint8_t>(0x10000, 0);
  std::vector<std::uint16_t> slots;
  std::uint32_t used = 0;

  void Add(std::vector<std::uint8_t> bytes) {
    const auto at = static_cast<std::uint16_t>(used);
    bytes.insert(bytes.end(), {0x85, 0x34, 0x12});
    std::copy(bytes.begin(), bytes.end(), image.begin() + at);
    slots.push_back(at);
    used += 16;
  }
};

Sweep BuildSweep(CpuType cpu) {
  Sweep sweep;
  const auto isPrefix = [cpu](int op) {
    return op == 0xCB || (cpu != CpuType::z80gb && (op == 0xDD || op == 0xED || op == 0xFD));
  };
  for (int op = 0; op < 256; ++op)
    if (!isPrefix(op)) sweep.Add({static_cast<std::uint8_t>(op)});
  for (int op = 0; op < 256; ++op) sweep.Add({0xCB, static_cast<std::uint8_t>(op)});
  if (cpu == CpuType::z80gb) return sweep;
  for (int op = 0; op < 256; ++op) sweep.Add({0xED, static_cast<std::uint8_t>(op)});
  for (const std::uint8_t index : {0xDD, 0xFD}) {
    for (int op = 0; op < 256; ++op) {
      if (op != 0xCB) sweep.Add({index, static_cast<std::uint8_t>(op)});
      sweep.Add({index, 0xCB, 0x05, static_cast<std::uint8_t>(op)});
    }
  }
  return sweep;
}

// Lower case, single blanks, no blank after a comma, every number in decimal
// ($ff, 0xff and 0ffh alike), defb read as db.
std::string Normalise(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::regex hexDollar(R"(\$([0-9a-f]+))");
  static const std::regex hexC(R"(\b0x([0-9a-f]+))");
  static const std::regex hexH(R"(\b([0-9][0-9a-f]*)h\b)");
  for (const std::regex* pattern : {&hexDollar, &hexC, &hexH}) {
    std::string out;
    std::sregex_iterator it(text.begin(), text.end(), *pattern), end;
    std::size_t last = 0;
    for (; it != end; ++it) {
      out += text.substr(last, it->position() - last);
      out += std::to_string(std::stoul((*it)[1].str(), nullptr, 16));
      last = it->position() + it->length();
    }
    text = out + text.substr(last);
  }
  static const std::regex blanks(R"(\s+)");
  static const std::regex comma(R"(\s*,\s*)");
  static const std::regex defb(R"(^defb\b)");
  text = std::regex_replace(text, blanks, " ");
  text = std::regex_replace(text, comma, ",");
  text = std::regex_replace(text, defb, "db");
  while (!text.empty() && text.back() == ' ') text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(text.begin());
  return text;
}

struct Line {
  int length = 0;
  std::string text;
};

// objdump -D -b binary: "   1f:\ted ed       \tdefb 0xed, 0xed".
std::map<std::uint32_t, Line> RunObjdump(const std::vector<std::uint8_t>& image, std::uint32_t size,
                                         const std::string& machine, const testsupport::TempDir& dir) {
  const auto file = dir / ("sweep-" + machine + ".bin");
  testsupport::WriteAll(file, std::vector<std::uint8_t>(image.begin(), image.begin() + size));
  std::string output;
  EXPECT_TRUE(testsupport::RunTool({"z80-unknown-coff-objdump", "-D", "-b", "binary", "-m", machine, file.string()},
                                   output));
  std::map<std::uint32_t, Line> lines;
  std::istringstream in(output);
  std::string row;
  static const std::regex shape(R"(^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*\t(.*)$)");
  std::smatch m;
  while (std::getline(in, row)) {
    if (!std::regex_match(row, m, shape)) continue;
    lines[std::stoul(m[1].str(), nullptr, 16)] = {static_cast<int>(m[2].str().size() / 3), Normalise(m[3].str())};
  }
  return lines;
}

// A known difference: when the engine's normalised text (with " ; comment")
// matches `ours`, the reference's text must match `theirs`, a pattern in
// which $1..$9 stand for the groups of `ours`.
struct Rule {
  const char* why;
  const char* ours;
  const char* theirs;
};

struct CompiledRule {
  std::regex ours;
  std::string theirs;
};

std::string Substitute(const std::string& pattern, const std::smatch& groups) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '$' && i + 1 < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[i + 1]))) {
      out += std::regex_replace(groups[pattern[i + 1] - '0'].str(), special, R"(\$&)");
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

bool Agrees(const std::string& ours, const std::string& theirs, const std::vector<CompiledRule>& rules,
            std::vector<int>& used) {
  // Comments are the engine's own; the text before them must agree.
  if (ours.substr(0, ours.find(" ;")) == theirs) return true;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    std::smatch m;
    if (!std::regex_match(ours, m, rules[i].ours)) continue;
    if (std::regex_match(theirs, std::regex(Substitute(rules[i].theirs, m)))) {
      ++used[i];
      return true;
    }
  }
  return false;
}

struct Mismatch {
  std::string where;
};

// z80dasm -u -a -t -g 0: "\tld a,(ix-002h)\t\t;010f\tdd 7e fe \t. ~ .", relative
// targets as $+n from the instruction's address.
std::map<std::uint32_t, Line> RunZ80dasm(const std::vector<std::uint8_t>& image, std::uint32_t size,
                                         const testsupport::TempDir& dir) {
  const auto file = dir / "sweep-z80dasm.bin";
  testsupport::WriteAll(file, std::vector<std::uint8_t>(image.begin(), image.begin() + size));
  std::string output;
  EXPECT_TRUE(testsupport::RunTool({"z80dasm", "-u", "-a", "-t", "-g", "0", file.string()}, output));
  std::map<std::uint32_t, Line> lines;
  std::istringstream in(output);
  std::string row;
  static const std::regex shape(R"(^\t(.*?)\t+;([0-9a-f]{4})\t((?:[0-9a-f]{2} )+).*$)");
  static const std::regex relative(R"(\$([+-]\d+)?(?![0-9a-f]))");
  std::smatch m;
  while (std::getline(in, row)) {
    if (!std::regex_match(row, m, shape)) continue;
    const std::uint32_t address = std::stoul(m[2].str(), nullptr, 16);
    std::string text = m[1].str();
    std::smatch r;
    if (std::regex_search(text, r, relative)) {
      const long offset = r[1].matched ? std::stol(r[1].str()) : 0;
      text = r.prefix().str() + std::to_string((address + offset) & 0xFFFF) + r.suffix().str();
    }
    lines[address] = {static_cast<int>(m[3].str().size() / 3), Normalise(text)};
  }
  return lines;
}

void CompareWithReference(CpuType cpu, const std::string& name, const Sweep& sweep,
                          const std::map<std::uint32_t, Line>& reference, const std::vector<Rule>& rules) {
  ASSERT_FALSE(reference.empty());
  const std::string machine = name;
  std::vector<int> used(rules.size(), 0);
  std::vector<CompiledRule> compiled;
  for (const Rule& rule : rules) compiled.push_back({std::regex(rule.ours), rule.theirs});
  int failures = 0;
  for (const std::uint16_t slot : sweep.slots) {
    const auto ours = tramlotest::DecodeAt(sweep.image, slot, cpu);
    std::string text = Normalise(ours.text + (ours.comment.empty() ? "" : " ; " + ours.comment));
    // objdump spends one "defb" line on each index prefix that another
    // prefix overrides or that changes nothing; the engine folds them into
    // the instruction. Follow objdump past them.
    std::uint32_t at = slot;
    int length = ours.length;
    auto line = reference.find(at);
    while (line != reference.end() && (line->second.text == "db 221" || line->second.text == "db 253") &&
           length > 1 && (sweep.image[at] == 0xDD || sweep.image[at] == 0xFD)) {
      // DD ED xx with xx undefined is one data line of three bytes here.
      if (text.rfind("db ", 0) == 0) text = "db " + text.substr(text.find(',') + 1);
      ++at;
      --length;
      line = reference.find(at);
    }
    const std::string theirs = line == reference.end() ? "(none)" : line->second.text;
    const int theirLength = line == reference.end() ? 0 : line->second.length;
    // A reference's data line says nothing about how long the instruction
    // is (where both print data, the text compares the bytes).
    const bool lengthKnown = theirs.rfind("db ", 0) != 0;
    if (!Agrees(text, theirs, compiled, used) || (lengthKnown && theirLength != length)) {
      if (++failures <= 400)
        ADD_FAILURE() << machine << " at " << slot << " [" << ours.hexDump << "]: ours \"" << text << "\" ("
                      << ours.length << "), reference \"" << theirs << "\" (" << theirLength << ")";
    }
  }
  for (std::size_t i = 0; i < rules.size(); ++i)
    EXPECT_GT(used[i], 0) << "rule no longer needed: " << rules[i].why;
}

void CompareWithObjdump(CpuType cpu, const std::string& machine, const std::vector<Rule>& rules) {
  GLIM_REQUIRE_TOOL("z80-unknown-coff-objdump");
  testsupport::TempDir dir;
  const Sweep sweep = BuildSweep(cpu);
  CompareWithReference(cpu, machine, sweep, RunObjdump(sweep.image, sweep.used, machine, dir), rules);
}

// The expected differences from objdump, per processor.
const Rule kZ80FamilyRules[] = {
    {"objdump spells sll as sli", R"(sll (.*))", "sli $1"},
    {"objdump spells sll as sli in the DD CB copies too", R"(ld ([a-z]),sll (\(i[xy][+-]\d+\)))", "sli $2,$1"},
    {"DD CB d with a register code: objdump names the copied register last, the engine writes ld r,op (ix+d)",
     R"(ld ([a-z]),(rlc|rrc|rl|rr|sla|sra|srl) (\(i[xy][+-]\d+\)))", "$2 $3,$1"},
    {"DD CB d res/set with a register code: objdump names the register last",
     R"(ld ([a-z]),(res|set) (\d),(\(i[xy][+-]\d+\)))", "$2 $3,$4,$1"},
};

TEST(TramloReferenceSweep, Z80AgreesWithObjdump) {
  std::vector<Rule> rules(std::begin(kZ80FamilyRules), std::end(kZ80FamilyRules));
  rules.insert(rules.end(), {
      {"the undocumented ED repeats of neg, retn and im: objdump prints defb",
       R"((neg|ret|im \d) ; undocumented)", R"(db [0-9,]+)"},
  });
  CompareWithObjdump(CpuType::z80, "z80-full", rules);
}

TEST(TramloReferenceSweep, Z180AgreesWithObjdump) {
  std::vector<Rule> rules(std::begin(kZ80FamilyRules), std::end(kZ80FamilyRules));
  rules.insert(rules.end(), {
      {"Z80 undocumented forms stay decoded on the Z180 where objdump prints defb",
       R"((neg|ret|im \d) ; undocumented|in f,\(c\)|out \(c\),0)", R"(db [0-9,]+)"},
      {"in0 and out0 with register code 6 read as (hl) here; objdump prints defb",
       R"((in0 \(hl\),\(\d+\)|out0 \(\d+\),\(hl\)) ; z180 instruction)", R"(db [0-9,]+)"},
      {"objdump writes the port of tstio without parentheses", R"(tstio \((\d+)\) ; z180 instruction)",
       "tstio $1"},
      {"the input block instructions inim, indm, inimr, indmr are not in the engine's Z180 table",
       R"(db 237,(130|138|146|154) ; undocumented 8 t-state nop)", "inim|indm|inimr|indmr"},
  });
  CompareWithObjdump(CpuType::z180, "z180", rules);
}

TEST(TramloReferenceSweep, GameBoyAgreesWithObjdump) {
  const std::vector<Rule> rules = {
      {"objdump names the accumulator of sub", R"(sub (.*))", "sub a,$1"},
      {"(hli) and (hld) are (hl+) and (hl-) in objdump", R"(ld (a,)?\(hl(i|d)\)(,a)?)", R"(ld $1\(hl[+-]\)$3)"},
      {"the high page: ld ($ff00+n) is ldh (n) in objdump", R"(ld \(65280\+(\d+|c)\),a)", R"(ldh \($1\),a)"},
      {"the high page: ld a,($ff00+n) is ldh a,(n) in objdump", R"(ld a,\(65280\+(\d+|c)\))", R"(ldh a,\($1\))"},
      {"undefined opcodes are nop with a comment here, defb in objdump", R"(nop ; undocumented)", R"(db \d+)"},
  };
  CompareWithObjdump(CpuType::z80gb, "gbz80", rules);
}

TEST(TramloReferenceSweep, Z80AgreesWithZ80dasm) {
  GLIM_REQUIRE_TOOL("z80dasm");
  testsupport::TempDir dir;
  const Sweep sweep = BuildSweep(CpuType::z80);
  const std::vector<Rule> rules = {
      {"z80dasm spells sll as sli", R"(sll (.*))", "sli $1"},
      {"DD CB d rotates with a register code: z80dasm writes op (ix+d) & ld r,(ix+d)",
       R"(ld ([a-z]),(rlc|rrc|rl|rr|sla|sra|srl) (\(i[xy][+-]\d+\)))", "$2 $3 & ld $1,$3"},
      {"the same for sll, spelt sli", R"(ld ([a-z]),sll (\(i[xy][+-]\d+\)))", "sli $2 & ld $1,$2"},
      {"DD CB d res/set with a register code", R"(ld ([a-z]),(res|set) (\d),(\(i[xy][+-]\d+\)))",
       "$2 $3,$4 & ld $1,$4"},
      {"DD CB d bit with a register code: z80dasm adds a copy to the register",
       R"(bit (\d),(\(i[xy][+-]\d+\)) ; undocumented)", "bit $1,$2 & ld [a-z],$2"},
      {"ED opcodes z80dasm does not know (the undefined ones, the undocumented repeats and the ED forms of "
       "ld (nn),hl / ld hl,(nn)) are one defb of the ED byte there",
       R"(db 237,\d+ ; undocumented 8 t-state nop|(neg|ret|im \d) ; undocumented|ld \(\d+\),hl|ld hl,\(\d+\))",
       "db 237;next byte illegal after ed"},
      {"an index prefix that changes nothing is an illegal sequence of data bytes in z80dasm",
       R"((?!.*i[xy]).*)", R"(db (221|253),[0-9,]+ ;illegal sequence)"},
      {"a run of index prefixes (the last one counts here) is an illegal sequence in z80dasm", R"(.*)",
       R"(db (221|253),(221|253),[0-9,]+ ;illegal sequence)"},
  };
  CompareWithReference(CpuType::z80, "z80dasm", sweep, RunZ80dasm(sweep.image, sweep.used, dir), rules);
}

}  // namespace
