#include "tape/CassetteBlock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A ROM header record: flag 0, type, 10-byte name, length, parameters 1 and 2, checksum.
Bytes SpectrumHeader(std::uint8_t type, const std::string& name, std::uint16_t length, std::uint16_t p1,
                     std::uint16_t p2 = 0x8000) {
  Bytes b{0x00, type};
  std::string padded = name;
  padded.resize(10, ' ');
  b.insert(b.end(), padded.begin(), padded.end());
  for (std::uint16_t v : {length, p1, p2}) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  std::uint8_t x = 0;
  for (std::uint8_t v : b) x ^= v;
  b.push_back(x);
  return b;
}

CassetteBlock TapBlock(Bytes bytes) {
  const auto n = bytes.size();
  return CassetteBlock(CassetteBlock::kTAP, 2, n, 0, CassetteBlock::TAPBlock{std::move(bytes)});
}

CassetteBlock JupiterBlock(Bytes bytes, std::int32_t type) {
  const auto n = bytes.size();
  return CassetteBlock(CassetteBlock::kJupiterTAP, 2, n, 0, CassetteBlock::JupiterTAPBlock{std::move(bytes), type});
}

std::string Name(const SpectrumTapeHeader& header) { return std::string(header.name.begin(), header.name.end()); }

TEST(CassetteBlock, HeaderNeedsNineteenBytesAndFlagZero) {
  struct Case {
    std::size_t size;
    std::uint8_t flag;
    bool header;
  };
  for (const Case& c : {Case{19, 0x00, true}, Case{19, 0xFF, false}, Case{18, 0x00, false}, Case{20, 0x00, false}}) {
    Bytes bytes = SpectrumHeader(3, "CODE", 100, 32768);
    bytes.resize(c.size, 0);
    bytes[0] = c.flag;
    SpectrumTapeHeader header;
    EXPECT_EQ(TapBlock(bytes).GetSpectrumHeader(header), c.header) << c.size << " bytes, flag " << int(c.flag);
    if (!c.header) {
      EXPECT_EQ(Name(header), "<data>    ");
    }
  }
}

TEST(CassetteBlock, HeaderParametersByType) {
  SpectrumTapeHeader header;
  ASSERT_TRUE(TapBlock(SpectrumHeader(0, "PROG", 42, 0x8000)).GetSpectrumHeader(header));
  EXPECT_FALSE(header.autostartLine);
  EXPECT_EQ(header.dataLength, 42);
  EXPECT_EQ(Name(header), "PROG      ");

  header = {};
  ASSERT_TRUE(TapBlock(SpectrumHeader(0, "PROG", 42, 0x7FFF)).GetSpectrumHeader(header));
  EXPECT_EQ(header.autostartLine, 32767);

  header = {};
  ASSERT_TRUE(TapBlock(SpectrumHeader(3, "SCREEN", 6912, 0)).GetSpectrumHeader(header));
  EXPECT_EQ(header.startAddress, 0) << "a code header has a start address, also 0";
  EXPECT_FALSE(header.autostartLine);

  header = {};
  ASSERT_TRUE(TapBlock(SpectrumHeader(1, "ARR", 10, 0xC1FF)).GetSpectrumHeader(header));
  EXPECT_EQ(header.variableName, 0xFF) << "byte 14, whatever byte 15 holds";
  EXPECT_FALSE(header.startAddress);
}

// An array's name byte as the ROM saves it (byte 15) and the byte the block
// listing reads (byte 14) are told apart; a program's parameters keep their meaning.
TEST(SpectrumTapeHeader, DecodesBothArrayNameBytesAndTheParameters) {
  const std::optional<SpectrumTapeHeader> array = SpectrumTapeHeader::Decode(SpectrumHeader(2, "TEXT", 7, 0xC120));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->headerType, SpectrumTapeHeader::character_array);
  EXPECT_EQ(array->arrayName, 0xC1) << "a$ as the variables area names it";
  EXPECT_EQ(array->variableName, 0x20);
  EXPECT_EQ(array->parameter1, 0xC120);
  EXPECT_FALSE(array->autostartLine);

  const std::optional<SpectrumTapeHeader> program = SpectrumTapeHeader::Decode(SpectrumHeader(0, "P", 300, 10, 250));
  ASSERT_TRUE(program);
  EXPECT_EQ(program->autostartLine, 10);
  EXPECT_EQ(program->parameter2, 250) << "the program's length without its variables";
  EXPECT_EQ(program->dataLength, 300);
  EXPECT_FALSE(program->variableName);

  Bytes data = SpectrumHeader(0, "P", 300, 10, 250);
  data[0] = SpectrumTapeHeader::kDataFlag;
  EXPECT_FALSE(SpectrumTapeHeader::Decode(data));
}

// All ten characters: a name that fills its field must not lose its last one.
TEST(CassetteBlock, JupiterFileNameIsTheTenCharactersOfAHeader) {
  Bytes header{0x20, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J'};
  EXPECT_EQ(JupiterBlock(header, 0).Payload<CassetteBlock::JupiterTAPBlock>().GetFileName(), "ABCDEFGHIJ");
  EXPECT_EQ(JupiterBlock(header, 1).Payload<CassetteBlock::JupiterTAPBlock>().GetFileName(), "");
  header.pop_back();  // 10 bytes
  EXPECT_EQ(JupiterBlock(header, 0).Payload<CassetteBlock::JupiterTAPBlock>().GetFileName(), "");
}

TEST(CassetteBlock, DataOnlyForKindsThatCarryBytes) {
  CassetteBlock tone(CassetteBlock::kTZXPureTone, 0, 4, 0, CassetteBlock::TZXPureToneBlock{2168, 100});
  CassetteBlock pulses(CassetteBlock::kPZXPulses, 0, 4, 0, CassetteBlock::PZXPULSBlock{});
  EXPECT_EQ(tone.GetData(), nullptr);
  EXPECT_EQ(pulses.GetData(), nullptr);
  CassetteBlock tap = TapBlock({0xFF, 1, 2, 0xFC});
  ASSERT_NE(tap.GetData(), nullptr);
  EXPECT_EQ(tap.GetData()->size(), 4u);
}

TEST(CassetteBlock, WrongPayloadTypeIsAnInternalError) {
  CassetteBlock block(CassetteBlock::kTAP, 0, 0, 0, CassetteBlock::DummyBlockData{});
  EXPECT_THROW(block.GetData(), std::bad_any_cast);
}

TEST(CassetteBlock, SpectrumDescriptions) {
  struct Case {
    Bytes bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {SpectrumHeader(0, "HELLO", 42, 10), "Program \"HELLO\" (line 10) (size 42) "},
      {SpectrumHeader(0, "HELLO", 42, 32768), "Program \"HELLO\" (size 42) "},
      {SpectrumHeader(3, "SCR", 6912, 16384), "Code \"SCR\" (addr 16384) (size 6912) "},
      {SpectrumHeader(1, "N", 5, 0x4101), "Number array \"N\" (size 5) "},
      {SpectrumHeader(2, "C", 5, 0x4101), "Character array \"C\" (size 5) "},
      {SpectrumHeader(7, "X", 1, 0), "<file type 7> \"X\" (size 1) "},
  };
  for (const Case& c : cases) {
    CassetteBlock block = TapBlock(c.bytes);
    EXPECT_EQ(block.GetDescription(), c.text);
  }
  Bytes data = SpectrumHeader(0, "HELLO", 42, 10);
  data[0] = 0xFF;
  EXPECT_EQ(TapBlock(data).GetDescription(), "[19 bytes of data]");
}

TEST(CassetteBlock, HeaderNameSpellsOutTokensAndDropsTrailingBlanks) {
  Bytes bytes = SpectrumHeader(0, "A\tB", 1, 0x8000);
  bytes[3] = 0xEF;  // the LOAD token in place of the tab
  const std::string text = TapBlock(bytes).GetDescription();
  EXPECT_NE(text.find("LOAD"), std::string::npos) << text;
  EXPECT_EQ(text.find('\xEF'), std::string::npos) << text;
  EXPECT_EQ(text.find("B \""), std::string::npos) << "trailing blanks of the name are removed: " << text;
}

TEST(CassetteBlock, DescriptionIsBuiltOnce) {
  CassetteBlock block = TapBlock(SpectrumHeader(0, "ONE", 1, 0));
  const std::string first = block.GetDescription();
  block.Payload<CassetteBlock::TAPBlock>().bytes[2] = 'X';
  EXPECT_EQ(block.GetDescription(), first);
}

TEST(CassetteBlock, JupiterDescriptions) {
  Bytes dict(26, 0);
  dict[0] = 0x00;
  const std::string name = "GAME\x01     ";
  std::copy(name.begin(), name.end(), dict.begin() + 1);
  EXPECT_EQ(JupiterBlock(dict, 0).GetDescription(), "[Jupiter ACE Tape Header. Dict: GAME?]");

  Bytes code = dict;
  code[0] = 0x20;
  code[13] = 0x00;
  code[14] = 0x3C;
  EXPECT_EQ(JupiterBlock(code, 0).GetDescription(), "[Jupiter ACE Tape Header. Bytes @ addr 15360: GAME?]");
  code.resize(20);
  EXPECT_EQ(JupiterBlock(code, 0).GetDescription(), "[Jupiter ACE Tape Header. Bytes @ addr 0: GAME?]");

  EXPECT_EQ(JupiterBlock({}, 0).GetDescription(), "[Jupiter ACE Tape Header. <empty>]");
  EXPECT_EQ(JupiterBlock(dict, 1).GetDescription(), "[Jupiter ACE Tape Data]");
}

TEST(CassetteBlock, UnknownKindNamesItsCode) {
  CassetteBlock block(0x2C, 0, 0, 0, CassetteBlock::DummyBlockData{});
  EXPECT_EQ(block.GetDescription(), "[Uknown block type $0000002C]");
}

}  // namespace
