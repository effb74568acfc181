// glimcli --load of an assembly source: the code lands in a machine of the
// source's target and runs; SAVESNAP snapshots, SAVETAP tapes and the error
// report are checked with Debian's own tools (snapdump, tzxlist, listbasic,
// pasmo) and by loading the tapes back through the machines' ROMs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "cli/GlimcliRunner.h"
#include "tests/models/TestMaterial.h"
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
  if (!sandbox.HasROMs()) GTEST_SKIP() << testsupport::NoSpectrumROMReason("48.rom");
  WriteText(sandbox.Work() / "paint.asm", kPaintProgram +
                                              "        SETREGISTER sp, 0xFF00, iy, 0x5C3A, i, 0x3F, b, 0x12\n"
                                              "        SAVESNAP \"paint.z80\"\n"
                                              "        SAVESNAP \"other.z80\", loop\n"
                                              "        END start\n");
  const RunResult run =
      sandbox.Run({"--load", "paint.asm", "--timeout", "1", "--save", "after.sna", "--noloadconfig"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // The count of lines is told once, in the summary.
  std::size_t counts = 0;
  for (std::size_t at = run.out.find("lines processed"); at != std::string::npos;
       at = run.out.find("lines processed", at + 1))
    ++counts;
  EXPECT_EQ(counts, 1u) << run.out;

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

// With TRACE the run lists the register requests, in order; without it, not.
TEST(GlimcliAssembler, TraceListsTheRegisterRequests) {
  Sandbox sandbox;
  if (!sandbox.HasROMs()) GTEST_SKIP() << testsupport::NoSpectrumROMReason("48.rom");
  const std::string body = kPaintProgram +
                           "        SETREGISTER sp, 0xFF00, a, 5\n"
                           "        END start\n";
  WriteText(sandbox.Work() / "traced.asm", "        TRACE\n" + body);
  WriteText(sandbox.Work() / "plain.asm", body);

  RunResult run = sandbox.Run({"--load", "traced.asm", "--noloadconfig"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::size_t count = run.out.find("There are 2 SETREGISTER requests\n");
  ASSERT_NE(count, std::string::npos) << run.out;
  const std::size_t sp = run.out.find("  Register sp = $FF00\n", count);
  ASSERT_NE(sp, std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  Register a = $0005\n", sp), std::string::npos) << run.out;

  run = sandbox.Run({"--load", "plain.asm", "--noloadconfig"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_FALSE(HasText(run.out + run.err, "SETREGISTER requests")) << run.out;
  EXPECT_FALSE(HasText(run.out + run.err, "Register sp")) << run.out;
}

TEST(GlimcliAssembler, ReportsAnErrorWithItsFileLineAndCaretAndFails) {
  Sandbox sandbox;
  if (!sandbox.HasROMs()) GTEST_SKIP() << testsupport::NoSpectrumROMReason("48.rom");
  WriteText(sandbox.Work() / "bad.asm",
            "        ORG 32768\n"
            "        ld a,1\n"
            "        frob a\n"
            "        SAVESNAP \"never.z80\"\n");
  const RunResult run = sandbox.Run({"--load", "bad.asm", "--noloadconfig"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_TRUE(HasText(run.err, "bad.asm(3)")) << run.err;
  EXPECT_TRUE(HasText(run.err, "        frob a")) << run.err;
  EXPECT_TRUE(HasText(run.err, "^")) << run.err;
  EXPECT_FALSE(std::filesystem::exists(sandbox.Work() / "never.z80"));
}

// A BREAK line stops the program where it stands.
TEST(GlimcliAssembler, BreakStopsTheProgramAtItsLine) {
  Sandbox sandbox;
  if (!sandbox.HasROMs()) GTEST_SKIP() << testsupport::NoSpectrumROMReason("48.rom");
  WriteText(sandbox.Work() / "brk.asm",
            "        ORG 32768\n"
            "start:  ld a,1\n"
            "        BREAK\n"
            "        ld a,2\n"
            "loop:   jr loop\n"
            "        END start\n");
  const RunResult run = sandbox.Run({"--load", "brk.asm", "--timeout", "1", "--state", "--noloadconfig", "--quiet"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(HasText(run.out, "PC : $8002")) << run.out;
  EXPECT_TRUE(HasText(run.out, "Op-Code Read UNMAP:$8002. BREAK HERE")) << run.out;
}

// The directives of the tape: its BASIC loader lists with listbasic, every
// block passes tzxlist's checksum, and the tape loads and starts the program
// through the ROM of a 48K.
TEST(GlimcliAssembler, MakesA48KTapeThatLoadsThroughTheROM) {
  Sandbox sandbox;
  if (!sandbox.HasROMs()) GTEST_SKIP() << testsupport::NoSpectrumROMReason("48.rom");
  // A loading screen of striped pixels; the program leaves the pixels alone.
  std::vector<std::uint8_t> screen(6912, 0x55);
  std::fill(screen.begin() + 6144, screen.end(), 0x07);
  testsupport::WriteAll(sandbox.Work() / "screen.scr", screen);
  WriteText(sandbox.Work() / "paint.asm", kPaintProgram +
                                              "        SAVETAP \"paint.tzx\"\n"
                                              "        SAVETAPE \"paint.tzx\", \"screen.scr\"\n"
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
    EXPECT_TRUE(HasText(list, "Bytes: \"loadingscr\" SCREEN$  16384, 6912")) << list;
    EXPECT_EQ(checksums, 6u) << list;

    std::string basic;
    ASSERT_TRUE(testsupport::RunTool({"listbasic", (sandbox.Work() / "paint.tzx").string()}, basic));
    EXPECT_TRUE(HasText(basic, "10 CLEAR 32767")) << basic;
    EXPECT_TRUE(HasText(basic, "LOAD \"loadingscr\"SCREEN$")) << basic;
    EXPECT_TRUE(HasText(basic, "LOAD \"painter\"CODE")) << basic;
    EXPECT_TRUE(HasText(basic, "RANDOMIZE USR 32768")) << basic;
  }

  run = sandbox.Run({"--machine", "48k", "--load", "paint.tzx", "--timeout", "10", "--save", "after.sna",
                     "--noloadconfig", "--quiet"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::vector<std::uint8_t> after = testsupport::ReadAll(sandbox.Work() / "after.sna");
  EXPECT_EQ(SNAByte(after, 0x4000), 0x55);  // the loading screen's pixels
  EXPECT_EQ(SNAByte(after, 0x57FF), 0x55);
  EXPECT_EQ(SNAByte(after, 0x5800), 0x28);
  EXPECT_EQ(SNAByte(after, 0x5AFF), 0x28);
}

// Code in a RAM page of the 128K: the tape pages it in with the support
// code before loading it, and the main code finds it there.
TEST(GlimcliAssembler, MakesA128KTapeWhosePagingRoutinePutsEachPageInPlace) {
  // The tape's paging routine keeps the upper bits of BANKM: the original
  // 128K ROM leaves 0x10 there, the free one 0x5E, whose bit 3 would switch
  // in the shadow screen. The program runs on the original 128K ROMs, which
  // the sandbox takes whatever ROM the other models boot on.
  if (const std::string missing = modeltest::Reasons({modeltest::MissingSharedROMs(modeltest::k128ROMFiles),
                                                      modeltest::MissingSpectrumROMs({"48.rom"})});
      !missing.empty())
    GTEST_SKIP() << missing;
  Sandbox sandbox(false);
  std::filesystem::create_symlink(testsupport::SpectrumROM("48.rom"), sandbox.Base() / "Roms" / "48.rom");
  for (const std::string& rom : modeltest::k128ROMFiles)
    std::filesystem::create_symlink(testsupport::SharedFile("roms/" + rom), sandbox.Base() / "Roms" / rom);
  WriteText(sandbox.Work() / "banked.asm",
            "        TARGET 128k\n"
            "        ORG 32768\n"
            "start:  di\n"
            "        ld a,0x13              ; 48 BASIC ROM, RAM page 3 at 0xC000\n"
            "        ld bc,0x7FFD\n"
            "        out (c),a\n"
            "        ld a,(0xC000)\n"
            "        ld hl,22528\n"
            "        ld de,22529\n"
            "        ld bc,767\n"
            "        ld (hl),a\n"
            "        ldir\n"
            "loop:   jr loop\n"
            "        BANK 3\n"
            "        ORG 0xC000\n"
            "        db 0x30\n"
            "        SAVETAP \"banked.tap\"\n"
            "        EXECUTE IMMEDIATE\n"
            "        END start\n");
  RunResult run = sandbox.Run({"--load", "banked.asm", "--noloadconfig", "--quiet"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  if (testsupport::HaveTool("tzxlist")) {
    std::string list;
    ASSERT_TRUE(testsupport::RunTool({"tzxlist", (sandbox.Work() / "banked.tap").string()}, list));
    const std::size_t support = list.find("Bytes: \"128k_supp \" CODE  26000, 62");
    const std::size_t page = list.find("Bytes: \"page 3    \" CODE  49152, 1");
    const std::size_t main = list.find("Bytes: \"main mem  \" CODE  32768");
    EXPECT_NE(support, std::string::npos) << list;
    EXPECT_NE(page, std::string::npos) << list;
    EXPECT_NE(main, std::string::npos) << list;
    EXPECT_TRUE(support < page && page < main) << list;
  }
  if (testsupport::HaveTool("listbasic")) {
    std::string basic;
    ASSERT_TRUE(testsupport::RunTool({"listbasic", (sandbox.Work() / "banked.tap").string()}, basic));
    EXPECT_TRUE(HasText(basic, "CLEAR 25999")) << basic;
    EXPECT_TRUE(HasText(basic, "POKE 26000,3: RANDOMIZE USR 26003")) << basic;
    EXPECT_TRUE(HasText(basic, "IF NOT USR 26001 THEN PRINT FLASH 1;\"128K Machine Required\": STOP")) << basic;
  }

  run = sandbox.Run({"--machine", "128k", "--load", "banked.tap", "--timeout", "20", "--save", "after.sna",
                     "--noloadconfig", "--quiet"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::vector<std::uint8_t> after = testsupport::ReadAll(sandbox.Work() / "after.sna");
  EXPECT_EQ(SNAByte(after, 0x5800), 0x30);
  EXPECT_EQ(SNAByte(after, 0x5AFF), 0x30);
}

// A ZX81 source: its program file holds the code in the REM of line 20
// (where TARGET put the code) exactly as pasmo assembles it, behind system variables that describe the
// file, and the ROM loads it as a program of three lines.
TEST(GlimcliAssembler, MakesAZX81ProgramFileWithTheCodeInARemLine) {
  Sandbox sandbox;
  // A ZX81 program file, then a ZX80 one.
  if (const std::string missing = modeltest::MissingMaterial({}, {"zx81.rom", "zx80.rom"}); !missing.empty())
    GTEST_SKIP() << missing;
  const std::string code =
      "start:  ld hl,(16396)          ; D_FILE\n"
      "        inc hl\n"
      "        ld (hl),0x26           ; an A in the top left corner\n"
      "        ret\n";
  WriteText(sandbox.Work() / "zx.asm", "        TARGET zx81\n" + code +
                                           "        SAVETAP \"zx.p\"\n"
                                           "        TAPELOADEREXEC RAND\n"
                                           "        EXECUTE IMMEDIATE\n"
                                           "        END start\n");
  RunResult run = sandbox.Run({"--load", "zx.asm", "--noloadconfig", "--quiet"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::vector<std::uint8_t> file = testsupport::ReadAll(sandbox.Work() / "zx.p");
  ASSERT_GT(file.size(), 200u);
  const auto word = [&file](std::size_t offset) { return file[offset] | (file[offset + 1] << 8); };
  // E_LINE ends the file; D_FILE points at a display of 25 line ends and
  // VARS at the end mark.
  EXPECT_EQ(word(11) - 0x4009, static_cast<int>(file.size()));
  const std::size_t display = word(3) - 0x4009;
  ASSERT_LT(display + 793, file.size());
  EXPECT_EQ(file[display], 0x76);
  EXPECT_EQ(file[display + 33], 0x76);
  EXPECT_EQ(file[word(7) - 0x4009], 0x80);

  // The code where TARGET put it, as pasmo assembles it.
  if (testsupport::HaveTool("pasmo")) {
    std::string output;
    // Line 10 holds the producer's text; line 20's REM starts at 16557.
    const std::size_t at = 16557 - 0x4009;
    const auto start = file.begin() + static_cast<std::ptrdiff_t>(at);
    WriteText(sandbox.Work() / "plain.asm", "        ORG 16557\n" + code);
    ASSERT_TRUE(testsupport::RunTool({"pasmo", "--bin", (sandbox.Work() / "plain.asm").string(),
                                      (sandbox.Work() / "plain.bin").string()},
                                     output));
    const std::vector<std::uint8_t> expected = testsupport::ReadAll(sandbox.Work() / "plain.bin");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(std::vector<std::uint8_t>(start, start + static_cast<std::ptrdiff_t>(expected.size())), expected);
  }

  run = sandbox.Run({"--load", "zx.p", "--listbasic", "--noloadconfig", "--quiet"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(HasText(run.out, "  10 REM MADE BY GLIMMERBOX")) << run.out;
  EXPECT_TRUE(HasText(run.out, "  30 RAND USR VAL \"16557\"")) << run.out;

  // The ZX80's .o file: the call on line 20, the code hidden behind line 40.
  WriteText(sandbox.Work() / "zx80.asm", "        TARGET zx80\n" + code +
                                             "        SAVETAP \"zx80.o\"\n"
                                             "        EXECUTE IMMEDIATE\n"
                                             "        END start\n");
  run = sandbox.Run({"--load", "zx80.asm", "--noloadconfig", "--quiet"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::vector<std::uint8_t> o = testsupport::ReadAll(sandbox.Work() / "zx80.o");
  ASSERT_GT(o.size(), 41u);
  EXPECT_EQ((o[10] | (o[11] << 8)) - 0x4000, static_cast<int>(o.size()));  // E_LINE ends the file
  EXPECT_EQ(o.back(), 0x80);
  run = sandbox.Run({"--load", "zx80.o", "--listbasic", "--noloadconfig", "--quiet"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(HasText(run.out, "  20 PRINT USR(")) << run.out;
}

// An Ace source: its bytes tape loads through the ROM, puts the start
// address into the output vector and so runs the code as soon as the ROM
// prints; the code then loops where the program counter is found.
TEST(GlimcliAssembler, MakesAnAceTapeThatStartsItsCodeOnceLoaded) {
  Sandbox sandbox;
  GLIM_REQUIRE_SHARED_FILE(rom, "roms/ace.rom");
  WriteText(sandbox.Work() / "ace.asm",
            "        TARGET ace\n"
            "start:  ld hl,0x2400\n"
            "        ld (hl),0x41\n"
            "loop:   jr loop\n"
            "        SAVETAP \"ace.tap\"\n"
            "        EXECUTE IMMEDIATE\n"
            "        END start\n");
  RunResult run = sandbox.Run({"--load", "ace.asm", "--noloadconfig", "--quiet"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::vector<std::uint8_t> tape = testsupport::ReadAll(sandbox.Work() / "ace.tap");
  // The header (a 2-byte length, then type 32, the name, the length and the
  // start 0x3C29); the data begin with the code's address.
  ASSERT_GT(tape.size(), 40u);
  EXPECT_EQ(tape[2], 32);
  EXPECT_EQ(tape[15] | (tape[16] << 8), 0x3C29);
  EXPECT_EQ(tape[30] | (tape[31] << 8), 0x3CF0);
  // The system variables it loads over are those of a started ROM, not
  // zeros: CONTEXT (0x3C33) points into the dictionary.
  EXPECT_GE(tape[30 + 0x3C33 - 0x3C29] | (tape[31 + 0x3C33 - 0x3C29] << 8), 0x3C00);

  run = sandbox.Run({"--machine", "ace", "--load", "ace.tap", "--timeout", "10", "--state", "--noloadconfig",
                     "--quiet"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(HasText(run.out, "PC : $3CF5")) << run.out;
}

// A program assembled for a machine whose ROM is missing goes into no
// machine: each line that tells of the failure names the missing ROM, the
// run ends 1 and a script's glim.assemble_file gets post_assembler_error
// (31). A program file that needs no ROM (the ZX81's .p, the ZX80's .o) is
// still written.
TEST(GlimcliAssembler, AProgramForAMachineWithoutItsROMNamesTheROM) {
  Sandbox sandbox(false);
  // Only the 48K's ROM: the script runs on a 48K.
  const std::filesystem::path rom48 = testsupport::SpectrumROM("48.rom");
  if (rom48.empty()) GTEST_SKIP() << testsupport::NoSpectrumROMReason("48.rom");
  std::filesystem::copy_file(rom48, sandbox.Base() / "Roms" / "48.rom");
  const std::string roms = (sandbox.Base() / "Roms").string();
  const struct {
    const char* target;
    const char* rom;
    const char* model;
    const char* tape;  // written without the ROM; empty: not written
  } cases[] = {
      {"ace", "ace.rom", "Jupiter ACE", ""},
      {"zx81", "zx81.rom", "ZX81", "prog.p"},
      {"zx80", "zx80.rom", "ZX80", "prog.o"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string tape = *c.tape ? c.tape : "prog.tap";
    WriteText(sandbox.Work() / "prog.asm", std::string("        TARGET ") + c.target +
                                               "\n        ORG 16514\nstart:  ret\n        SAVETAP \"" + tape +
                                               "\"\n        END start\n");
    std::filesystem::remove(sandbox.Work() / tape);
    const std::string missing =
        std::string("The ") + c.model + " has no ROM to run: " + c.rom + " not found in " + roms;

    RunResult run = sandbox.Run({"--load", "prog.asm", "--noloadconfig"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const std::string all = run.out + run.err;
    EXPECT_FALSE(HasText(all, "Unexpected")) << all;
    EXPECT_FALSE(HasText(all, "does not support")) << all;
    EXPECT_TRUE(HasText(all, "Unable to transfer assembled output to machine! (" + missing + ")")) << all;
    EXPECT_EQ(std::filesystem::exists(sandbox.Work() / tape), *c.tape != 0) << all;
    // The last line names the ROM.
    std::string last = all.substr(0, all.find_last_not_of('\n') + 1);
    last = last.substr(last.find_last_of('\n') + 1);
    EXPECT_TRUE(HasText(last, std::string(c.rom) + " not found in " + roms)) << all;

    WriteText(sandbox.Work() / "s.lua", "print('status', glim.assemble_file('prog.asm'))\n");
    run = sandbox.Run({"--machine", "48k", "--load", "s.lua", "--noloadconfig"});
    EXPECT_TRUE(HasText(run.out, "status\t31")) << run.out << run.err;
    EXPECT_FALSE(HasText(run.out + run.err, "Unexpected")) << run.out << run.err;
  }
}

// An image the assembler cannot write fails the assembly as its other
// output files do: a script's glim.assemble gets save_file_error (40), a
// source given to --load fails the load, and neither road says that the
// source assembled successfully. What stands at the path is left as it was.
TEST(GlimcliAssembler, AnImageThatCannotBeWrittenFailsTheAssembly) {
  Sandbox sandbox;
  if (!sandbox.HasROMs()) GTEST_SKIP() << testsupport::NoSpectrumROMReason("48.rom");
  std::filesystem::create_directory(sandbox.Work() / "folder.out");
  ASSERT_EQ(mkfifo((sandbox.Work() / "fifo.out").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/full", sandbox.Work() / "full.out");
  const std::filesystem::path locked = sandbox.Work() / "locked";
  std::filesystem::create_directory(locked);
  std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  struct Restore {
    std::filesystem::path path;
    ~Restore() { std::filesystem::permissions(path, std::filesystem::perms::owner_all); }
  } restore{locked};
  std::vector<std::string> places = {"folder.out", "fifo.out", "full.out", "missing/x.out"};
  // Root writes into a read-only folder.
  if (access(locked.c_str(), W_OK) != 0) places.push_back("locked/x.out");
  const struct {
    const char* directive;
    const char* message;
  } outputs[] = {{"SAVEBIN", "Unable to write raw binary file: "}, {"SAVEHEX", "Unable to write Intel hex file: "}};
  for (const auto& output : outputs) {
    for (const std::string& place : places) {
      SCOPED_TRACE(std::string(output.directive) + " " + place);
      const std::string source = "        ORG 32768\n        ret\n        " + std::string(output.directive) + " \"" +
                                 (sandbox.Work() / place).string() + "\"\n";
      WriteText(sandbox.Work() / "out.asm", source);
      WriteText(sandbox.Work() / "s.lua", "print('status', glim.assemble([[\n" + source + "]]))\n");
      const std::string said = output.message + (sandbox.Work() / place).string();

      RunResult run = sandbox.Run({"--machine", "48k", "--load", "s.lua", "--noloadconfig"});
      EXPECT_TRUE(HasText(run.out, "status\t40\t")) << run.out << run.err;
      EXPECT_TRUE(HasText(run.out + run.err, said)) << run.out << run.err;
      EXPECT_FALSE(HasText(run.out + run.err, "successfully")) << run.out << run.err;

      run = sandbox.Run({"--machine", "48k", "--load", "out.asm", "--noloadconfig"});
      EXPECT_EQ(run.status, 1) << run.out << run.err;
      EXPECT_TRUE(HasText(run.out + run.err, said)) << run.out << run.err;
      EXPECT_FALSE(HasText(run.out + run.err, "successfully")) << run.out << run.err;
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(sandbox.Work() / "folder.out"));
  EXPECT_TRUE(std::filesystem::is_fifo(sandbox.Work() / "fifo.out"));
  EXPECT_EQ(std::filesystem::read_symlink(sandbox.Work() / "full.out"), "/dev/full");
  EXPECT_FALSE(std::filesystem::exists(sandbox.Work() / "missing"));
  EXPECT_TRUE(std::filesystem::is_empty(locked));
}

}  // namespace asmcli
