// The encoder against Debian's reference tools: a generated corpus of every
// documented instruction form and the index halves (every register, every
// condition, boundary displacements and immediates) assembles byte for byte
// as pasmo --bin assembles it; the undocumented forms pasmo refuses go through
// z80dasm -u and must come back as the text they were written as.
// g++ 12 warns falsely about std::regex's internal std::function
// (-Wmaybe-uninitialized, inside <bits/std_function.h>) once it is inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "Z80InstructionTestSupport.h"
#include "support/TestData.h"

using encodertest::Code;
using encodertest::Encoder;

namespace {

// Builds large sets of Z80 instructions, encodes them and compares the result with two outside
// tools. A corpus encodes each line as it is added and keeps its text, address and bytes, together
// with the joined image. One test hands the text to pasmo and compares bytes; the other hands the
// image to z80dasm and compares text. Both use a line's address as its position in the image, so a
// corpus has to start at address 0, run without gaps and stay below 64 KB.
struct Line {
  std::string text;
  std::uint16_t address;
  std::vector<std::uint8_t> bytes;
};

// Lines encoded as they are added, so that relative jumps can aim at
// addresses relative to where they land.
struct Corpus {
  Encoder e;
  std::vector<Line> lines;
  // The bytes of the lines in the order they were added, which keeps a line's address equal to its
  // offset here.
  std::vector<std::uint8_t> image;

  // The address is read before encoding, because Assemble moves it past the new bytes. A refused
  // line is reported and still recorded, so one bad form does not hide the failures behind it.
  void Add(const std::string& text) {
    const std::uint16_t at = e.encoder.GetAddress();
    const Code code = e.encoder.Assemble(text);
    ADD_FAILURE_IF(code, text);
    lines.push_back({text, at, e.encoder.GetBytes()});
    image.insert(image.end(), e.encoder.GetBytes().begin(), e.encoder.GetBytes().end());
  }
  static void ADD_FAILURE_IF(Code code, const std::string& text) {
    if (code != Code::ok) ADD_FAILURE() << text << " -> #" << static_cast<unsigned>(code);
  }
  // The leading tab keeps a mnemonic out of the label column.
  std::string Source() const {
    std::string out;
    for (const Line& line : lines) out += "\t" + line.text + "\n";
    return out;
  }
  // The address the next added line will get; callers use it to work out relative jump targets.
  std::uint16_t Here() const { return e.encoder.GetAddress(); }
};

const std::vector<std::string> kPlain8{"b", "c", "d", "e", "h", "l", "(hl)", "a"};
// The same set without (hl), for operands that must be real registers, such as the target of IN
// r,(c).
const std::vector<std::string> kRegisters8{"b", "c", "d", "e", "h", "l", "a"};
const std::vector<int> kDisplacements{-128, -1, 0, 1, 127};
// Covers the signed and the unsigned reading of a byte: -1 and 255 must both give FF, -128 and 128
// both 80.
const std::vector<int> kBytes{0, 1, 127, 128, 255, -1, -128};
const std::vector<int> kWords{0, 1, 255, 256, 32767, 32768, 65535, -1, -32768};
const std::vector<std::string> kConditions{"nz", "z", "nc", "c", "po", "pe", "p", "m"};

// The sign is always written, so 0 gives (ix+0) and -128 gives (ix-128). The z80dasm comparison
// depends on this spelling, because it matches text and not bytes.
std::string Indexed(const std::string& index, int d) {
  return "(" + index + (d < 0 ? "-" : "+") + std::to_string(d < 0 ? -d : d) + ")";
}

// (ix+d) and (iy+d) at every boundary displacement, and written without d.
std::vector<std::string> IndexMemory() {
  std::vector<std::string> out;
  for (const std::string index : {"ix", "iy"}) {
    for (const int d : kDisplacements) out.push_back(Indexed(index, d));
    // The form without a displacement must encode like +0.
    out.push_back("(" + index + ")");
  }
  return out;
}

// Every operand of the 8-bit register set.
std::vector<std::string> All8() {
  // Eight plain operands, four halves and twelve index forms make 24 in total.
  std::vector<std::string> out = kPlain8;
  for (const std::string half : {"ixh", "ixl", "iyh", "iyl"}) out.push_back(half);
  for (const auto& m : IndexMemory()) out.push_back(m);
  return out;
}

// Relies on the lower-case spelling used here: ix is too short to match, and (ix+1) starts with a
// bracket.
bool IsHalf(const std::string& r) { return r.size() == 3 && r[0] == 'i'; }
bool IsMemory(const std::string& r) { return r[0] == '('; }

// The pairs LD r,r' accepts: no two memory forms, no half with a memory form,
// no halves of both index registers, no H or L with a half.
bool LoadPairAllowed(const std::string& d, const std::string& s) {
  // Of the 24 * 24 = 576 pairs, 279 pass: 49 between registers, 182 between a register and memory,
  // 40 between a register and a half, and 8 between halves of the same index register.
  if (IsMemory(d) && IsMemory(s)) return false;
  if ((IsHalf(d) && IsMemory(s)) || (IsHalf(s) && IsMemory(d))) return false;
  if (IsHalf(d) && IsHalf(s) && d[1] != s[1]) return false;
  // An index prefix turns H and L into the halves, so ld h,ixl has no encoding. With a memory
  // operand H and L keep their meaning, and ld h,(ix+1) passes.
  const bool hl = d == "h" || d == "l" || s == "h" || s == "l";
  return !(hl && (IsHalf(d) || IsHalf(s)));
}

void AddDocumentedAndHalves(Corpus& c) {
  for (const std::string name : {"nop", "rlca", "rrca", "rla", "rra", "daa", "cpl", "scf", "ccf", "halt", "exx",
                                 "di", "ei", "neg", "retn", "reti", "rrd", "rld", "ldi", "ldd", "ldir", "lddr",
                                 "cpi", "cpd", "cpir", "cpdr", "ini", "ind", "inir", "indr", "outi", "outd", "otir",
                                 "otdr", "ret"})
    c.Add(name);
  const auto all8 = All8();
  // LD
  for (const auto& d : all8)
    for (const auto& s : all8)
      if (LoadPairAllowed(d, s)) c.Add("ld " + d + "," + s);
  for (const auto& d : all8)
    for (const int n : kBytes) c.Add("ld " + d + "," + std::to_string(n));
  c.Add("ld a,'A'");
  c.Add("ld (ix+5),'z'");
  for (const std::string rr : {"bc", "de", "hl", "sp", "ix", "iy"}) {
    for (const int nn : kWords) {
      c.Add("ld " + rr + "," + std::to_string(nn));
      // Negative numbers are tried as immediates but not as addresses in brackets.
      if (nn >= 0) {
        c.Add("ld " + rr + ",(" + std::to_string(nn) + ")");
        c.Add("ld (" + std::to_string(nn) + ")," + rr);
      }
    }
  }
  // 4660 is 0x1234, whose two different bytes would show a swapped byte order.
  for (const int nn : {0, 4660, 65535}) {
    c.Add("ld a,(" + std::to_string(nn) + ")");
    c.Add("ld (" + std::to_string(nn) + "),a");
  }
  for (const std::string line : {"ld a,(bc)", "ld a,(de)", "ld (bc),a", "ld (de),a", "ld a,i", "ld a,r", "ld i,a",
                                 "ld r,a", "ld sp,hl", "ld sp,ix", "ld sp,iy"})
    c.Add(line);
  // 8-bit arithmetic and logic
  for (const std::string op : {"add a,", "adc a,", "sub ", "sbc a,", "and ", "xor ", "or ", "cp "}) {
    for (const auto& s : all8) c.Add(op + s);
    for (const int n : kBytes) c.Add(op + std::to_string(n));
  }
  // 16-bit arithmetic, increments
  for (const std::string d : {"hl", "ix", "iy"})
    for (const std::string s : {"bc", "de", "sp"}) c.Add("add " + d + "," + s);
  // Adding an index register to itself is separate because the source must match the destination:
  // there is add ix,ix but no add ix,hl.
  for (const std::string d : {"hl", "ix", "iy"}) c.Add("add " + d + "," + d);
  for (const std::string op : {"adc", "sbc"})
    for (const std::string s : {"bc", "de", "hl", "sp"}) c.Add(op + " hl," + s);
  for (const std::string op : {"inc ", "dec "}) {
    for (const auto& r : all8) c.Add(op + r);
    for (const std::string rr : {"bc", "de", "hl", "sp", "ix", "iy"}) c.Add(op + rr);
  }
  // Rotates, shifts (sll included: pasmo knows it), bits
  std::vector<std::string> shiftTargets = kPlain8;
  // The halves are left out, since the bit and shift opcodes behind an index prefix work on
  // memory.
  for (const auto& m : IndexMemory()) shiftTargets.push_back(m);
  for (const std::string op : {"rlc", "rrc", "rl", "rr", "sla", "sra", "sll", "srl"})
    for (const auto& r : shiftTargets) c.Add(op + " " + r);
  for (const std::string op : {"bit", "res", "set"})
    for (int b = 0; b < 8; ++b)
      for (const auto& r : shiftTargets) c.Add(op + " " + std::to_string(b) + "," + r);
  // Jumps, calls, returns, restarts
  for (const int nn : kWords) {
    c.Add("jp " + std::to_string(nn));
    c.Add("call " + std::to_string(nn));
  }
  for (const auto& cc : kConditions) {
    c.Add("jp " + cc + ",4660");
    c.Add("call " + cc + ",65535");
    c.Add("ret " + cc);
  }
  for (const std::string line : {"jp (hl)", "jp (ix)", "jp (iy)"}) c.Add(line);
  for (int r = 0; r < 0x40; r += 8) c.Add("rst " + std::to_string(r));
  // JR and DJNZ are two bytes long, so a target of Here() + 2 + d encodes as displacement d. At
  // address 1000 with d = -128 the text names 874. Here() is read before Add moves the address on,
  // and the lines added earlier keep the backward targets above zero.
  for (const std::string jr : {"jr ", "djnz ", "jr nz,", "jr z,", "jr nc,", "jr c,"})
    for (const int d : {-128, -127, -1, 0, 1, 126, 127}) c.Add(jr + std::to_string(c.Here() + 2 + d));
  // Stack, exchange, interrupt modes, ports
  for (const std::string rr : {"bc", "de", "hl", "af", "ix", "iy"}) {
    c.Add("push " + rr);
    c.Add("pop " + rr);
  }
  for (const std::string line : {"ex af,af'", "ex de,hl", "ex (sp),hl", "ex (sp),ix", "ex (sp),iy", "im 0", "im 1",
                                 "im 2"})
    c.Add(line);
  for (const int n : {0, 1, 127, 254, 255}) {
    c.Add("in a,(" + std::to_string(n) + ")");
    c.Add("out (" + std::to_string(n) + "),a");
  }
  for (const auto& r : kRegisters8) {
    c.Add("in " + r + ",(c)");
    c.Add("out (c)," + r);
  }
  // Data
  for (const std::string line : {"db 0,1,255,-1,-128", "defb 'Hi',13", "defm 'OK'", "db \"it's\"", "dw 0,4660,65535,-1",
                                 "defw -32768", "ds 3", "ds 4,255", "db 'A'+1"})
    c.Add(line);
}

void AddUndocumented(Corpus& c) {
  std::vector<std::string> shiftTargets = kPlain8;
  // The form without a displacement is left out here, because the disassembler would give it back
  // as (ix+0) and the texts would differ.
  for (const std::string index : {"ix", "iy"})
    for (const int d : kDisplacements) shiftTargets.push_back(Indexed(index, d));
  for (const auto& r : shiftTargets) c.Add("sll " + r);
  c.Add("in f,(c)");
  c.Add("out (c),0");
  for (const std::string index : {"ix", "iy"}) {
    for (const int d : kDisplacements) {
      // These forms also copy the result into a register. Each index and displacement yields 7 *
      // (8 + 2 * 8) = 168 lines, 1680 in total. BIT is absent because it has no result to copy.
      for (const auto& r : kRegisters8) {
        for (const std::string op : {"rlc", "rrc", "rl", "rr", "sla", "sra", "sll", "srl"})
          c.Add(op + " " + Indexed(index, d) + "," + r);
        for (const std::string op : {"res", "set"})
          for (int b = 0; b < 8; ++b) c.Add(op + " " + std::to_string(b) + "," + Indexed(index, d) + "," + r);
      }
    }
  }
  for (const std::string line : {"inc ixh", "dec iyl", "ld ixh,b", "ld a,iyl", "ld ixl,ixh", "ld iyh,7",
                                 "add a,ixh", "cp iyl"})
    c.Add(line);
}

// The line whose bytes differ first, for the failure message.
std::string FirstDifference(const Corpus& c, const std::vector<std::uint8_t>& theirs) {
  for (const Line& line : c.lines) {
    for (std::size_t i = 0; i < line.bytes.size(); ++i) {
      const std::size_t at = line.address + i;
      // A reference that ends early counts as a difference at the first byte it lacks.
      if (at >= theirs.size() || theirs[at] != line.bytes[i]) {
        const std::size_t end = std::min(theirs.size(), line.address + line.bytes.size());
        // Both ends are clamped to the reference's size. For a line at 100 and a reference of 50
        // bytes, both become 50 and the range is empty instead of reversed.
        const std::vector<std::uint8_t> other(theirs.begin() + std::min<std::size_t>(line.address, end),
                                              theirs.begin() + end);
        return line.text + ": ours " + Encoder::Hex(line.bytes) + ", reference " + Encoder::Hex(other);
      }
    }
  }
  // Reached when the bytes of all lines match, so what can still differ is extra output after the
  // last line.
  return theirs.size() != c.image.size() ? "lengths differ" : "";
}

TEST(Z80InstructionReference, CorpusAssemblesAsPasmoAssemblesIt) {
  GLIM_REQUIRE_TOOL("pasmo");
  Corpus corpus;
  AddDocumentedAndHalves(corpus);
  // Guards against a generator that quietly loses a loop: the comparison would still succeed on a
  // much smaller corpus.
  ASSERT_GT(corpus.lines.size(), 1500u);
  ASSERT_LT(corpus.image.size(), 0x10000u);
  testsupport::TempDir dir;
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before pasmo reads it.
  std::ofstream(dir / "corpus.asm", std::ios::binary) << corpus.Source();
  std::string output;
  ASSERT_TRUE(testsupport::RunTool({"pasmo", "--bin", (dir / "corpus.asm").string(), (dir / "corpus.bin").string()},
                                   output));
  const auto theirs = testsupport::ReadAll(dir / "corpus.bin");
  EXPECT_EQ(FirstDifference(corpus, theirs), "");
}

// z80dasm -u -a -t: "\trlc (ix+001h) & ld b,(ix+001h)\t\t;0006\tdd cb 01 00 \t...": the text
// and the address. Numbers become decimal with an explicit sign inside an
// index form, "sli" is read as sll and the "& ld r,(ix+d)" copy as ",r".
std::map<std::uint16_t, std::string> Disassemble(const std::vector<std::uint8_t>& image,
                                                 const testsupport::TempDir& dir) {
  testsupport::WriteAll(dir / "undocumented.bin", image);
  std::string output;
  // The origin 0 makes the printed addresses agree with those recorded in the corpus.
  EXPECT_TRUE(testsupport::RunTool({"z80dasm", "-u", "-a", "-t", "-g", "0", (dir / "undocumented.bin").string()},
                                   output));
  static const std::regex shape(R"(^\t(.*?)\t+;([0-9a-f]{4})\t.*$)");
  // A number has to begin with a digit, so the register h and words that end in h are left alone.
  static const std::regex hex(R"(\b([0-9][0-9a-f]*)h\b)");
  // Expects decimal displacements, so it must be applied after the hex numbers have been
  // converted.
  static const std::regex copy(R"(^(.*) & ld ([a-z]),\(i[xy][+-]\d+\)$)");
  std::map<std::uint16_t, std::string> lines;
  std::istringstream in(output);
  std::string row;
  std::smatch m;
  while (std::getline(in, row)) {
    if (!std::regex_match(row, m, shape)) continue;
    std::string text = m[1].str();
    std::string decimal;
    // The iterator points into text, so the converted string is collected separately and assigned
    // after the loop. (ix+001h) is copied up to the plus, then 1, then the closing bracket.
    std::sregex_iterator it(text.begin(), text.end(), hex), end;
    std::size_t last = 0;
    for (; it != end; ++it) {
      decimal += text.substr(last, it->position() - last) + std::to_string(std::stoul((*it)[1].str(), nullptr, 16));
      last = it->position() + it->length();
    }
    text = decimal + text.substr(last);
    if (text.rfind("sli ", 0) == 0) text = "sll " + text.substr(4);
    // Turns "rlc (ix+1) & ld b,(ix+1)" into "rlc (ix+1),b", the spelling the corpus uses.
    if (std::regex_match(text, m, copy)) text = m[1].str() + "," + m[2].str();
    // The address is taken from the row again because the match above has overwritten m.
    lines[static_cast<std::uint16_t>(std::stoul(std::regex_replace(row, shape, "$2"), nullptr, 16))] = text;
  }
  return lines;
}

TEST(Z80InstructionReference, UndocumentedFormsRoundTripThroughZ80dasm) {
  GLIM_REQUIRE_TOOL("z80dasm");
  Corpus corpus;
  AddUndocumented(corpus);
  testsupport::TempDir dir;
  const auto theirs = Disassemble(corpus.image, dir);
  ASSERT_FALSE(theirs.empty());
  int compared = 0;
  for (const Line& line : corpus.lines) {
    const auto it = theirs.find(line.address);
    // Stops at the first missing address: once the disassembly is out of step, the lines behind it
    // would fail for the same reason.
    ASSERT_NE(it, theirs.end()) << line.text << " not disassembled at its address";
    EXPECT_EQ(it->second, line.text);
    ++compared;
  }
  // Equal counts mean that the tool printed no extra instructions, as it would if it split one
  // line's bytes into two.
  EXPECT_EQ(compared, static_cast<int>(theirs.size()));
}

}  // namespace
