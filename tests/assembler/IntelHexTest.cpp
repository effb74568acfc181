// The Intel HEX reader and the directives that read files into the assembly
// (INCBIN, INCHEX, and END inside an included file). Fixtures come from
// Debian's srec_cat where it is installed, else from inline text.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "Z80AssemblerTestSupport.h"
#include "assembler/IntelHex.h"
#include "support/TestData.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using intel_hex::IntelHexBlock;

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Blocks as "9000: 01 02 03 | A000: 04" for readable comparisons.
std::string Describe(const std::vector<IntelHexBlock>& blocks) {
  std::string out;
  char text[8];
  for (const auto& block : blocks) {
    if (!out.empty()) out += " | ";
    std::snprintf(text, sizeof text, "%04X:", block.address);
    out += text;
    for (std::uint8_t b : block.bytes) {
      std::snprintf(text, sizeof text, " %02X", b);
      out += text;
    }
  }
  return out;
}

// Two records at 9000 and A000 (three bytes each) and the end record, with
// the extended-address record that srec_cat writes first.
const std::string kTwoRecords =
    ":020000040000FA\n:0390000001020367\n:03A000000405064E\n:00000001FF\n";

TEST(IntelHex, DecodesRecordsAtTheirAddresses) {
  struct Case {
    const char* name;
    std::string text;
    Status status;
    const char* blocks;
  };
  const Case cases[] = {
      {"two records apart", kTwoRecords, Status::ok, "9000: 01 02 03 | A000: 04 05 06"},
      {"records that follow on join", ":0290000001026B\n:01900200036A\n:00000001FF\n", Status::ok,
       "9000: 01 02 03"},
      {"lower-case digits, CR line ends", ":020000040000fa\r:0390000001020367\r:00000001ff\r", Status::ok,
       "9000: 01 02 03"},
      {"CR LF line ends", ":0390000001020367\r\n:03A000000405064E\r\n:00000001FF", Status::ok,
       "9000: 01 02 03 | A000: 04 05 06"},
      {"trailing blanks after the checksum", ":0390000001020367  \n:00000001FF\t\n", Status::ok, "9000: 01 02 03"},
      {"lines after the end record are not read", ":00000001FF\ngarbage\n", Status::ok, ""},
      {"a damaged end record", ":0390000001020367\n:00000001FE\n", Status::bad_param, "9000: 01 02 03"},
      {"the end record alone", ":00000001FF\n", Status::ok, ""},
      {"empty text", "", Status::incomplete, ""},
      {"no end record", ":0390000001020367\n", Status::incomplete, "9000: 01 02 03"},
      {"a wrong checksum", ":0390000001020368\n", Status::bad_param, ""},
      {"a non-zero extended linear address", ":020000040001F9\n", Status::unsupported, ""},
      {"a start address record", ":040000050000800077\n", Status::unsupported, ""},
      {"a blank line between records", ":0390000001020367\n\n:00000001FF\n", Status::malformed,
       "9000: 01 02 03"},
      {"a short line", ":00000001\n", Status::malformed, ""},
      {"no colon", "0390000001020367\n", Status::malformed, ""},
      {"a bad digit in the address", ":039G000001020367\n", Status::malformed, ""},
      {"fewer data bytes than the count", ":0490000001020367\n", Status::malformed, ""},
      {"two records run together", ":0390000001020367:03A000000405064E\n", Status::malformed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<IntelHexBlock> blocks;
    EXPECT_EQ(intel_hex::DecodeIntelHex(ToBytes(c.text), blocks), c.status);
    EXPECT_EQ(Describe(blocks), c.blocks);
  }
}

TEST(IntelHex, DamagedCopiesFailOrReadTheSame) {
  const Bytes good = ToBytes(kTwoRecords);
  std::vector<IntelHexBlock> expected;
  ASSERT_EQ(intel_hex::DecodeIntelHex(good, expected), Status::ok);
  // Every cut before the end record is whole fails.
  for (std::size_t n = 0; n + 1 < good.size(); ++n) {
    std::vector<IntelHexBlock> blocks;
    EXPECT_NE(intel_hex::DecodeIntelHex(std::span(good.data(), n), blocks), Status::ok) << "cut at " << n;
  }
  // Every single-bit flip fails, or reads the same records (a digit's case).
  for (std::size_t i = 0; i < good.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes damaged = good;
      damaged[i] ^= static_cast<std::uint8_t>(1 << bit);
      std::vector<IntelHexBlock> blocks;
      if (intel_hex::DecodeIntelHex(damaged, blocks) != Status::ok) continue;
      EXPECT_EQ(Describe(blocks), Describe(expected)) << "byte " << i << " bit " << bit;
    }
  }
}

class IncludedFiles : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir / name, std::ios::binary) << text; }
  std::string Path(const std::string& name) const { return (dir / name).string(); }
  // The file made by srec_cat from two three-byte files at 9000 and A000, or
  // the same records written here when srec_cat is missing.
  void WriteTwoRecords(const std::string& name) {
    if (!testsupport::HaveTool("srec_cat")) {
      Write(name, kTwoRecords);
      return;
    }
    testsupport::WriteAll(dir / "a.bin", {1, 2, 3});
    testsupport::WriteAll(dir / "b.bin", {4, 5, 6});
    std::string output;
    ASSERT_TRUE(testsupport::RunTool({"srec_cat", Path("a.bin"), "-binary", "-offset", "0x9000", Path("b.bin"),
                                      "-binary", "-offset", "0xA000", "-o", Path(name), "-intel"},
                                     output))
        << output;
  }
  std::string Extent(asmtest::Run& run, std::uint32_t from, std::uint32_t to) {
    std::string out;
    char b[4];
    for (std::uint32_t a = from; a <= to; ++a) {
      std::snprintf(b, sizeof b, "%s%02X", out.empty() ? "" : " ", run.Page()->data[a]);
      out += b;
    }
    return out;
  }
  testsupport::TempDir dir;
};

TEST_F(IncludedFiles, InchexPlacesEachRecordAtItsAddress) {
  WriteTwoRecords("two.hex");
  asmtest::Run run;
  glimz80::AssemblerOptions request;
  ASSERT_EQ(run.Text("  ORG 5\n  VERBOSE\n  INCHEX \"two.hex\"\n", dir.Path()), Status::ok) << run.FirstMessage();
  EXPECT_EQ(run.Page()->lowest, 0x9000u);
  EXPECT_EQ(Extent(run, 0x9000, 0x9002), "01 02 03");
  EXPECT_EQ(Extent(run, 0xA000, 0xA002), "04 05 06");
  EXPECT_EQ(run.assembler.GetResults().endAddress, 0xA003);
  ASSERT_EQ(run.messages.size(), 1u);
  EXPECT_EQ(run.messages[0].second,
            "INCHEX decoded 6 bytes to address $9000, from file " + std::filesystem::canonical(dir / "two.hex").string());

  // An address argument moves the whole file; the records keep their distance.
  ASSERT_EQ(run.Text("  INCHEX two.hex, 32768\n", dir.Path()), Status::ok) << run.FirstMessage();
  EXPECT_EQ(Extent(run, 0x8000, 0x8002), "01 02 03");
  EXPECT_EQ(Extent(run, 0x9000, 0x9002), "04 05 06");
  EXPECT_EQ(run.Page()->highest, 0x9002u);

  // A file with the end record alone emits nothing and keeps the address.
  Write("empty.hex", ":00000001FF\n");
  ASSERT_EQ(run.Text("  ORG 7\n  INCHEX empty.hex\n", dir.Path()), Status::ok);
  EXPECT_TRUE(run.Page()->IsEmpty());
  EXPECT_EQ(run.assembler.GetResults().endAddress, 7);
}

TEST_F(IncludedFiles, InchexAndIncbinErrors) {
  Write("bad.hex", ":0390000001020368\n");
  WriteTwoRecords("two.hex");
  Write("top.hex", ":02FFFF000102FD\n:00000001FF\n");
  const std::string bad = std::filesystem::canonical(dir / "bad.hex").string();
  const std::string missing = (std::filesystem::canonical(dir.Path()) / "missing.bin").string();
  struct Case {
    std::string source;
    Status status;
    std::string message;
  };
  const Case cases[] = {
      {"  INCHEX bad.hex\n", Status::decode_error, "INCHEX: Unable to decode: " + bad + " (Bad parameter)"},
      {"  INCHEX missing.bin\n", Status::load_file_error, "INCHEX: Unable to load: " + missing + " (Not found)"},
      {"  INCBIN missing.bin\n", Status::load_file_error, "INCBIN: Unable to load: " + missing + " (Not found)"},
      {"  INCHEX two.hex, 65536\n", Status::number_out_of_range, "Number out of range: 65536 (65536)"},
      {"  INCHEX two.hex, nowhere\n", Status::evaluator_error, "Cannot evaluate: \"nowhere\" : Unknown symbol"},
      {"  INCHEX top.hex\n", Status::address_overflow, "Address overflow (65537 > 65536)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    asmtest::Run run;
    EXPECT_EQ(run.Text(c.source, dir.Path()), c.status);
    EXPECT_EQ(run.FirstMessage(), "test.asm(1) : " + c.message);
  }
}

TEST_F(IncludedFiles, IncbinTakesUpTo64KiB) {
  testsupport::WriteAll(dir / "full.bin", Bytes(0x10000, 0xA5));
  testsupport::WriteAll(dir / "over.bin", Bytes(0x10001, 0xA5));
  testsupport::WriteAll(dir / "small.bin", {1, 2, 3});
  asmtest::Run run;
  ASSERT_EQ(run.Text("  INCBIN full.bin\n", dir.Path()), Status::ok) << run.FirstMessage();
  EXPECT_EQ(run.Page()->lowest, 0u);
  EXPECT_EQ(run.Page()->highest, 0xFFFFu);
  EXPECT_EQ(run.Text("  INCBIN over.bin\n", dir.Path()), Status::load_file_error);
  EXPECT_EQ(run.FirstMessage(), "test.asm(1) : INCBIN: Unable to load: " +
                                   std::filesystem::canonical(dir / "over.bin").string() +
                                   " (larger than the 65536-byte limit)");
  ASSERT_EQ(run.Text("  ORG 10\n  INCBIN \"small.bin\"\n  NOP\n", dir.Path()), Status::ok);
  EXPECT_EQ(run.Extent(), "01 02 03 00");
  EXPECT_TRUE(run.messages.empty());
  ASSERT_EQ(run.Text("  VERBOSE\n  INCBIN small.bin\n", dir.Path()), Status::ok);
  EXPECT_EQ(run.messages, (std::vector<std::pair<MessageStyle, std::string>>{
                              {MessageStyle::info, "INCBIN 3 bytes from " +
                                                       std::filesystem::canonical(dir / "small.bin").string()}}));
}

TEST_F(IncludedFiles, EndInAnIncludedFileStopsEveryFile) {
  Write("inner.asm", "  DB 1\n  END 100\n  DB 2\n");
  Write("outer.asm", "  DB 0\n  INCLUDE inner.asm\n  DB 3\n");
  asmtest::Run run;
  ASSERT_EQ(run.File(dir / "outer.asm"), Status::ok) << run.FirstMessage();
  EXPECT_EQ(run.Extent(), "00 01");
  EXPECT_EQ(run.assembler.GetResults().startAddress, 100);
}

// What the encoder writes is what the decoder reads back: the bytes in order,
// the first record at the start address, 32 bytes to a record, the addresses
// of later records wrapping past FFFF to 0000.
TEST(IntelHex, EncodedFilesDecodeToTheSameBytes) {
  struct Case {
    std::size_t size;
    std::uint16_t address;
    std::size_t records;  // data records written
  };
  const Case cases[] = {{0, 0x8000, 0}, {1, 0x0000, 1}, {32, 0x8000, 1}, {33, 0x8000, 2},
                        {35, 0xFFF0, 2}, {100, 0xFFE0, 4}, {0x10000, 0, 2048}};
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes at " + std::to_string(c.address));
    Bytes bytes(c.size);
    for (std::size_t i = 0; i < c.size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    ASSERT_TRUE(intel_hex::EncodeIntelHex(dir / "out.hex", bytes, c.address));
    const Bytes text = testsupport::ReadAll(dir / "out.hex");
    const std::string lines(text.begin(), text.end());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), static_cast<std::ptrdiff_t>(c.records + 1));
    EXPECT_EQ(lines.find('\r'), std::string::npos);
    EXPECT_TRUE(lines.ends_with(":00000001FF\n"));
    std::vector<IntelHexBlock> blocks;
    ASSERT_EQ(intel_hex::DecodeIntelHex(text, blocks), Status::ok);
    Bytes decoded;
    for (const IntelHexBlock& block : blocks) decoded.insert(decoded.end(), block.bytes.begin(), block.bytes.end());
    EXPECT_EQ(decoded, bytes);
    if (c.size != 0) {
      ASSERT_FALSE(blocks.empty());
      EXPECT_EQ(blocks.front().address, c.address);
    }
    // Past FFFF the next record starts again at 0000.
    if (c.address > 0xFFFF - c.size + 1 && c.size > 0) {
      ASSERT_GE(blocks.size(), 2u);
      EXPECT_LT(blocks.back().address, c.address);
    }
  }
}

TEST(IntelHex, EncodesTheExactRecordText) {
  testsupport::TempDir dir;
  ASSERT_TRUE(intel_hex::EncodeIntelHex(dir / "one.hex", Bytes{0x3E}, 0x0000));
  EXPECT_EQ(testsupport::ReadAll(dir / "one.hex"), ToBytes(":010000003EC1\n:00000001FF\n"));
  Bytes bytes(35);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
  ASSERT_TRUE(intel_hex::EncodeIntelHex(dir / "two.hex", bytes, 0x8000));
  EXPECT_EQ(testsupport::ReadAll(dir / "two.hex"),
            ToBytes(":20800000A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF70\n"
                    ":03802000C0C1C21A\n:00000001FF\n"));
}

// A file that cannot be written is a failure, and nothing is left behind:
// neither the file nor a temporary one beside it.
TEST(IntelHex, EncodingFailsWhereTheFileCannotBeWritten) {
  testsupport::TempDir dir;
  EXPECT_FALSE(intel_hex::EncodeIntelHex(dir / "missing" / "out.hex", Bytes{1, 2, 3}, 0x8000));
  std::filesystem::create_directory(dir / "folder.hex");
  EXPECT_FALSE(intel_hex::EncodeIntelHex(dir / "folder.hex", Bytes{1, 2, 3}, 0x8000));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.hex"));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

}  // namespace
