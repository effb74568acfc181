// glimcli --load of an assembly source: the code lands in a machine of the
// source's target and runs; SAVESNAP snapshots, SAVETAP tapes and the error
// report are checked with Debian's own tools (snapdump, tzxlist, listbasic,
// pasmo) and by loading the tapes back through the machines' ROMs.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/GlimcliRunner.h"
#include "foundation/TextFormat.h"

namespace asmcli {

using clitest::RunResult;
using clitest::Sandbox;

bool HasText(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void WriteText(const std::filesystem::path& path, const std::string& text) {
  testsupport::WriteAll(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Fills the attributes with paper 5 (0x28), the border red, then loops. The
// same text assembles with pasmo.
const std::string kPaintProgram =
    "        ORG 32768\n"
    "start:  ld hl,22528\n"
    "        ld de,22529\n"
    "        ld bc,767\n"
    "        ld (hl),0x28\n"
    "        ldir\n"
    "        ld a,2\n"
    "        out (254),a\n"
    "loop:   jr loop\n";

// The attribute byte at `address` of a 48K SNA file (27-byte header, then
// memory from 0x4000).
int SNAByte(const std::vector<std::uint8_t>& sna, std::uint16_t address) {
  const std::size_t at = 27 + (address - 0x4000u);
  return at < sna.size() ? sna[at] : -1;
}

// The value of snapdump's line "name: value" (registers) or the sha1 of a
// "ram_page_N" line.
std::string SnapDumpValue(const std::string& dump, const std::string& name) {
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + ":", 0) == 0) {
      std::istringstream words(line.substr(name.size() + 1));
      std::string value;
      words >> value;
      return value;
    }
    if (line.rfind(name + " ", 0) == 0) {
      const std::size_t at = line.find("sha1: ");
      if (at != std::string::npos) return line.substr(at + 6);
    }
  }
  return "";
}

TEST(GlimcliAssembler, AssemblesIntoA48KRunsItAndSavesTheSnapshotItAskedFor) {
  Sandbox sandbox;
  if (!sandbox.HasROMs()) GTEST_SKIP() << "the shared ROMs are absent";
  WriteText(sandbox.Work() / "paint.asm", kPaintProgram +
                                              "        SETREGISTER sp, 0xFF00, iy, 0x5C3A, i, 0x3F, b, 0x12\n"
                                              "        SAVESNAP \"paint.z80\"\n"
                                              "        SAVESNAP \"other.z80\", loop\n"
                                              "        END start\n");
  const RunResult run =
      sandbox.Run({"--load", "paint.asm", "--timeout", "1", "--save", "after.sna", "--noloadconfig"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  // The program ran: it painted the screen.
  const std::vector<std::uint8_t> after = testsupport::ReadAll(sandbox.Work() / "after.sna");
  EXPECT_EQ(SNAByte(after, 0x5800), 0x28);
  EXPECT_EQ(SNAByte(after, 0x5AFF), 0x28);

  if (!testsupport::HaveTool("snapdump") || !testsupport::HaveTool("pasmo")) {
    GTEST_SKIP() << "snapdump or pasmo is not installed";
  }
  // The snapshot holds the code as pasmo assembles it, at 0x8000 in RAM page
  // 2, with the registers SETREGISTER and END gave.
  WriteText(sandbox.Work() / "plain.asm", kPaintProgram + "        END start\n");
  std::string output;
  ASSERT_TRUE(testsupport::RunTool({"pasmo", "--bin", (sandbox.Work() / "plain.asm").string(),
                                    (sandbox.Work() / "plain.bin").string()},
                                   output));
  std::vector<std::uint8_t> page2 = testsupport::ReadAll(sandbox.Work() / "plain.bin");
  page2.resize(0x4000, 0);
  const std::vector<std::uint8_t> zeros(0x4000, 0);

  std::string dump;
  ASSERT_TRUE(testsupport::RunTool({"snapdump", (sandbox.Work() / "paint.z80").string()}, dump));
  EXPECT_EQ(SnapDumpValue(dump, "PC"), "0x8000") << dump;
  EXPECT_EQ(SnapDumpValue(dump, "SP"), "0xFF00") << dump;
  EXPECT_EQ(SnapDumpValue(dump, "IY"), "0x5C3A") << dump;
  EXPECT_EQ(SnapDumpValue(dump, "I"), "0x3F") << dump;
  EXPECT_EQ(SnapDumpValue(dump, "BC").substr(0, 4), "0x12") << dump;
  EXPECT_EQ(SnapDumpValue(dump, "ram_page_2"), utils::SHA1ToHex(memview(page2.data(), page2.size()))) << dump;
  EXPECT_EQ(SnapDumpValue(dump, "ram_page_5"), utils::SHA1ToHex(memview(zeros.data(), zeros.size()))) << dump;
  EXPECT_EQ(SnapDumpValue(dump, "ram_page_0"), utils::SHA1ToHex(memview(zeros.data(), zeros.size()))) << dump;

  // A start of its own: the second snapshot starts at the loop.
  ASSERT_TRUE(testsupport::RunTool({"snapdump", (sandbox.Work() / "other.z80").string()}, dump));
  EXPECT_EQ(SnapDumpValue(dump, "PC"), "0x8011") << dump;
}

TEST(GlimcliAssembler, ReportsAnErrorWithItsFileLineAndCaretAndFails) {
  Sandbox sandbox;
  if (!sandbox.HasROMs()) GTEST_SKIP() << "the shared ROMs are absent";
  WriteText(sandbox.Work() / "bad.asm",
            "        ORG 32768\n"
            "        ld a,1\n"
            "        frob a\n"
            "        SAVESNAP \"never.z80\"\n");
  const RunResult run = sandbox.Run({"--load", "bad.asm", "--noloadconfig"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_TRUE(HasText(run.out, "bad.asm(3)")) << run.out;
  EXPECT_TRUE(HasText(run.out, "        frob a")) << run.out;
  EXPECT_TRUE(HasText(run.out, "^")) << run.out;
  EXPECT_FALSE(std::filesystem::exists(sandbox.Work() / "never.z80"));
}

// The directives of the tape: its BASIC loader lists with listbasic, every
// block passes tzxlist's checksum, and the tape loads and starts the program
// through the ROM of a 48K.
TEST(GlimcliAssembler, MakesA48KTapeThatLoadsThroughTheROM) {
  Sandbox sandbox;
  if (!sandbox.HasROMs()) GTEST_SKIP() << "the shared ROMs are absent";
  WriteText(sandbox.Work() / "paint.asm", kPaintProgram +
                                              "        SAVETAP \"paint.tzx\"\n"
                                              "        TAPEINFO \"author : Somebody\"\n"
                                              "        TAPEPROGNAME \"painter\"\n"
                                              "        TAPELOADEREXEC rand\n"
                                              "        EXECUTE IMMEDIATE\n"
                                              "        END start\n");
  RunResult run = sandbox.Run({"--load", "paint.asm", "--noloadconfig", "--quiet"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  ASSERT_TRUE(std::filesystem::exists(sandbox.Work() / "paint.tzx"));

  if (testsupport::HaveTool("tzxlist") && testsupport::HaveTool("listbasic")) {
    std::string list;
    ASSERT_TRUE(testsupport::RunTool({"tzxlist", (sandbox.Work() / "paint.tzx").string()}, list));
    EXPECT_TRUE(HasText(list, "Program: \"paint.asm \"")) << list;
    EXPECT_TRUE(HasText(list, "Bytes: \"painter   \"")) << list;
    EXPECT_TRUE(HasText(list, "Author: Somebody")) << list;
    std::size_t checksums = 0;
    for (std::size_t at = list.find("Checksum:"); at != std::string::npos; at = list.find("Checksum:", at + 1)) {
      ++checksums;
      EXPECT_EQ(list.substr(list.find('(', at), 6), "(PASS)") << list;
    }
    EXPECT_EQ(checksums, 4u) << list;

    std::string basic;
    ASSERT_TRUE(testsupport::RunTool({"listbasic", (sandbox.Work() / "paint.tzx").string()}, basic));
    EXPECT_TRUE(HasText(basic, "10 CLEAR 32767")) << basic;
    EXPECT_TRUE(HasText(basic, "LOAD \"painter\"CODE")) << basic;
    EXPECT_TRUE(HasText(basic, "RANDOMIZE USR 32768")) << basic;
  }

  run = sandbox.Run({"--machine", "48k", "--load", "paint.tzx", "--timeout", "10", "--save", "after.sna",
                     "--noloadconfig", "--quiet"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::vector<std::uint8_t> after = testsupport::ReadAll(sandbox.Work() / "after.sna");
  EXPECT_EQ(SNAByte(after, 0x5800), 0x28);
  EXPECT_EQ(SNAByte(after, 0x5AFF), 0x28);
}

}  // namespace asmcli
