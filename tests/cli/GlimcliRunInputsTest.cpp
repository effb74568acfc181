// The files a glimcli run reads are its inputs whether or not the command
// line names them (the ROMs, the allophone pack, the settings database and
// its write-ahead log, the registry file, the log file, symbol files, the
// disks and cartridges in the drives): no output of the run replaces one,
// through any name, and no two outputs of the run share a file.
//
// Every input here is a copy in the sandbox: a refusal that fails writes
// over the copy, never over the shared ROMs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TestData.h"
#include "tests/cli/GlimcliRunner.h"
#include "tests/models/TestMaterial.h"
#include "tests/tape/TapeFixtures.h"

namespace runinputstest {

using clitest::Contains;
using clitest::RunResult;
using clitest::Sandbox;

const std::string kRefused = "is an input of this run and is never replaced by an output";
const std::vector<std::string> kSpectrumROMs = {"48.rom", "plus3-40-0.rom", "plus3-40-1.rom", "plus3-40-2.rom",
                                                "plus3-40-3.rom"};
const std::string kInterface1ROM = "if1-2.rom";
const std::string kSpeechROM = "currah.rom";

#if defined(GLIMMERBOX_ALLOPHONE_PACK)
const std::filesystem::path kAllophonePack = GLIMMERBOX_ALLOPHONE_PACK;
#else
const std::filesystem::path kAllophonePack;
#endif

class GlimcliRunInputs : public ::testing::Test {
 protected:
  GlimcliRunInputs() : sandbox_(false) {}

  // The inputs are copies in the sandbox's Roms: the Spectrum ROMs the runs
  // boot on (the original ones, or the free ones without the test material)
  // and the add-on ROMs the test material has. A row that attaches an add-on
  // whose ROM is missing is left out (LeftOutWithoutAddOn).
  void SetUp() override {
    if (const std::string missing = modeltest::MissingSpectrumROMs(kSpectrumROMs); !missing.empty())
      GTEST_SKIP() << missing;
    for (const std::string& rom : kSpectrumROMs) std::filesystem::copy_file(testsupport::SpectrumROM(rom), Roms() / rom);
    for (const std::string& rom : {kInterface1ROM, kSpeechROM}) {
      if (const std::filesystem::path file = testsupport::SpectrumROM(rom); !file.empty())
        std::filesystem::copy_file(file, Roms() / rom);
    }
    testsupport::WriteAll(Work() / "game.tap", clitest::MakeBasicTap());
  }

  // True when `row` attaches an add-on (--peripheral zx_if1 or uspeech, or a
  // script's Microdrive functions) whose ROM the sandbox lacks, or needs a
  // file of the test material that is missing: the row is then left out.
  bool LeftOutWithoutAddOn(const std::string& row, const std::vector<std::string>& arguments,
                           const std::string& script = "", const std::vector<std::string>& relatives = {}) {
    std::vector<std::string> addOns;
    const auto uses = [&](const std::string& part) {
      return Contains(script, part) ||
             std::find(arguments.begin(), arguments.end(), part) != arguments.end();
    };
    if (uses("zx_if1") || Contains(script, "mdrv_cart")) addOns.push_back(kInterface1ROM);
    if (uses("uspeech")) addOns.push_back(kSpeechROM);
    return modeltest::LeftOutWithout(leftOut_, row, relatives, addOns);
  }

  std::filesystem::path Work() const { return sandbox_.Work(); }
  std::filesystem::path Roms() const { return sandbox_.Base() / "Roms"; }

  void WriteText(const std::filesystem::path& path, const std::string& text) {
    testsupport::WriteAll(path, std::vector<std::uint8_t>(text.begin(), text.end()));
  }

  Sandbox sandbox_;
  testsupport::RowsLeftOut leftOut_;
};

// A run that writes over a snapshot it loaded (as "--save game.szx" after
// "--load game.szx" does) keeps a program's progress in its own file: that
// holds for the file in its own format, by whatever name. A link or a second
// name that asks for another format would leave the loaded file holding an
// image its extension does not describe, and is refused as any other output
// over an input is. The assembler's SAVESNAP (and SAVESNA) is such a save:
// its path is the name the source gives, never the file a link leads to.
TEST_F(GlimcliRunInputs, TheLoadedSnapshotIsReplacedOnlyInItsOwnFormat) {
  const RunResult made = sandbox_.Run({"--machine", "48k", "--save", "game.szx", "--noloadconfig"});
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  const std::vector<std::uint8_t> original = testsupport::ReadAll(Work() / "game.szx");
  enum class Name { itself, symlink, hardlink };
  enum class By { option, script, assembler };  // --save, glim.save, SAVESNAP in --postscript
  const struct {
    const char* output;
    Name name;
    By by;
    int status;
  } cases[] = {
      {"link.sna", Name::symlink, By::option, 1},    {"hard.sna", Name::hardlink, By::option, 1},
      {"link.z80", Name::symlink, By::option, 1},    {"link.sna", Name::symlink, By::script, 1},
      {"game.szx", Name::itself, By::option, 0},     {"link.szx", Name::symlink, By::option, 0},
      {"hard.szx", Name::hardlink, By::option, 0},   {"link.szx", Name::symlink, By::script, 0},
      {"link.z80", Name::symlink, By::assembler, 1}, {"link.sna", Name::symlink, By::assembler, 1},
      {"hard.z80", Name::hardlink, By::assembler, 1}, {"link.szx", Name::symlink, By::assembler, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.output) + (c.by == By::script      ? " by glim.save"
                                          : c.by == By::assembler ? " by SAVESNAP"
                                                                  : " by --save"));
    testsupport::WriteAll(Work() / "game.szx", original);
    if (c.name != Name::itself) std::filesystem::remove(Work() / c.output);
    if (c.name == Name::symlink) std::filesystem::create_symlink("game.szx", Work() / c.output);
    if (c.name == Name::hardlink) std::filesystem::create_hard_link(Work() / "game.szx", Work() / c.output);
    std::vector<std::string> arguments{"--load", "game.szx", "--timeout", "1", "--save", c.output, "--noloadconfig"};
    if (c.by == By::script) {
      WriteText(Work() / "s.lua", std::string("glim.load('game.szx') print('status', glim.save('") + c.output + "'))");
      arguments = {"--load", "s.lua", "--noloadconfig"};
    }
    if (c.by == By::assembler) {
      const std::string directive = Contains(c.output, ".sna") ? "SAVESNA" : "SAVESNAP";
      arguments = {"--load", "game.szx", "--timeout", "1", "--noloadconfig", "--postscript",
                   "glim.assemble(\"        ORG 40000\\nstart:  ret\\n        " + directive + " \\\"" + c.output +
                       "\\\"\\n        EXECUTE IMMEDIATE\\n        END start\")"};
    }
    const RunResult run = sandbox_.Run(arguments);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(Contains(run.err, kRefused), c.status != 0) << run.err;
    if (c.by == By::script) {
      EXPECT_TRUE(Contains(run.out, c.status == 0 ? "status\t0\n" : "status\t32\n")) << run.out;
    }
    if (c.by == By::assembler && c.status == 0) {
      // Written under the name the source gave, through the link.
      const std::string shown = run.out + run.err;
      EXPECT_TRUE(Contains(shown, "Successfully written snapshot to: ") && Contains(shown, std::string("/") + c.output))
          << shown;
    }
    if (c.status != 0) {
      EXPECT_FALSE(Contains(run.out, "Successfully written snapshot")) << run.out;
      EXPECT_EQ(testsupport::ReadAll(Work() / "game.szx"), original);
    }
    // Whatever happened, the loaded file still loads as what its name says.
    const RunResult again = sandbox_.Run({"--load", "game.szx", "--timeout", "1", "--noloadconfig"});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
  }
}

// The files a run reads without the command line naming them are as much
// its inputs as the loaded file: every kind of output is refused over each,
// before the first frame, with the reason and status 1, and the file stays
// as it was.
TEST_F(GlimcliRunInputs, NoOutputReplacesAFileTheRunReadsWithoutNamingIt) {
  // The first run makes the settings database, the second a +3 snapshot
  // that names the disk in its drive, the third a cartridge.
  ASSERT_EQ(sandbox_.Run({"--machine", "48k", "--timeout", "1"}).status, 0);
  const std::string kDisk = "testdata/media/dsk/testdsk.dsk";
  const std::string kCartridge = "testdata/media/mdr/success.mdr";
  const bool havePack = !kAllophonePack.empty() && std::filesystem::exists(kAllophonePack);
  if (havePack) std::filesystem::copy_file(kAllophonePack, Roms() / "sp0256al2.apac");
  if (const std::filesystem::path dsk = testsupport::SharedFile(kDisk); !dsk.empty()) {
    std::filesystem::copy_file(dsk, Work() / "d.dsk");
    const RunResult disk =
        sandbox_.Run({"--machine", "plus3", "--load", "d.dsk", "--timeout", "1", "--save", "withdisk.szx"});
    ASSERT_EQ(disk.status, 0) << disk.out << disk.err;
  }
  if (const std::filesystem::path mdr = testsupport::SharedFile(kCartridge); !mdr.empty())
    std::filesystem::copy_file(mdr, Work() / "c.mdr");
  std::filesystem::create_symlink(Roms() / "48.rom", Work() / "rom.z80");
  WriteText(sandbox_.Config() / "registry.ini", "[HKCU\\Software\\Elsewhere]\nWidth=dword:00000320\n");
  WriteText(Work() / "game.sym", "START: EQU 0x00008000\n");
  WriteText(Work() / "game.lst", "# file opened: game.asm\n    1 8000 C9          ret\n");
  ASSERT_TRUE(sandbox_.SetSetting("DebuggerAutoLoadSymbols", "1"));
  ASSERT_TRUE(sandbox_.SetSetting("DebuggerAutoLoadSource", "1"));
  const std::string rom = (Roms() / "48.rom").string();
  const std::string database = sandbox_.DatabasePath().string();
  const std::string registry = (sandbox_.Config() / "registry.ini").string();
  const std::vector<std::string> machine{"--machine", "48k", "--timeout", "1"};
  // The log file is named by the time of the run: the script finds it.
  const std::string logFile =
      "local name\n"
      "for back = 0, 3 do\n"
      "  local candidate = os.date('!glimcli_%Y%m%dT%H%M%S_log.txt', os.time() - back)\n"
      "  if glim.is_file(candidate) then name = candidate break end\n"
      "end\n"
      "print('status', glim.save_gif(name))\n";
  const auto with = [&machine](std::vector<std::string> more) {
    more.insert(more.begin(), machine.begin(), machine.end());
    return more;
  };
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string script;            // s.lua, when not empty
    std::filesystem::path input;   // must stay as it was (nothing to compare when empty)
    std::vector<std::string> material = {};  // files of the test material the row needs
  };
  const Case cases[] = {
      {"--savegif over the ROM", with({"--savegif", rom}), "", Roms() / "48.rom"},
      {"--makegif over the ROM", with({"--makegif", rom}), "", Roms() / "48.rom"},
      {"--recaudio over the ROM", with({"--recaudio", rom}), "", Roms() / "48.rom"},
      {"--save through a link to the ROM", with({"--save", "rom.z80"}), "", Roms() / "48.rom"},
      {"--recaudio over the allophone pack", with({"--peripheral", "uspeech", "--recaudio",
                                                   (Roms() / "sp0256al2.apac").string()}),
       "", Roms() / "sp0256al2.apac"},
      {"--recaudio over the settings database", with({"--recaudio", database}), "", sandbox_.DatabasePath()},
      {"--makegif over the database's write-ahead log", with({"--makegif", database + "-wal"}), "", ""},
      {"--savegif over the registry file", with({"--savegif", registry}), "", sandbox_.Config() / "registry.ini"},
      {"--recaudio over the symbol file", with({"--load", "game.tap", "--recaudio", "game.sym"}), "",
       Work() / "game.sym"},
      {"--makegif over the listing", with({"--load", "game.tap", "--makegif", "game.lst"}), "", Work() / "game.lst"},
      {"--recaudio over the disk a snapshot put in the drive",
       {"--load", "withdisk.szx", "--timeout", "1", "--recaudio", "d.dsk"}, "", Work() / "d.dsk", {kDisk}},
      {"--savegif over the cartridge a pre-script put in the drive",
       with({"--peripheral", "zx_if1", "--prescript", "glim.insert_mdrv_cart('c.mdr')", "--savegif", "c.mdr"}), "",
       Work() / "c.mdr", {kCartridge}},
      {"glim.save_gif over the log file", with({"--log", "--load", "s.lua"}), logFile, ""},
      {"glim.save_gif over the ROM", with({"--load", "s.lua"}), "print('status', glim.save_gif([[" + rom + "]]))",
       Roms() / "48.rom"},
      {"glim.save through a link to the ROM", with({"--load", "s.lua"}), "print('status', glim.save('rom.z80'))",
       Roms() / "48.rom"},
      {"glim.start_recording_gif over the ROM", with({"--load", "s.lua"}),
       "print('status', glim.start_recording_gif([[" + rom + "]]))", Roms() / "48.rom"},
      {"glim.start_recording_audio over the ROM", with({"--load", "s.lua"}),
       "print('status', glim.start_recording_audio([[" + rom + "]]))", Roms() / "48.rom"},
      {"glim.save_screen_as_text over the ROM", with({"--load", "s.lua"}),
       "print('status', glim.save_screen_as_text([[" + rom + "]]))", Roms() / "48.rom"},
      {"glim.disassemble over the ROM", with({"--load", "s.lua"}),
       "print('status', glim.disassemble([[" + rom + "]], 0, 16))", Roms() / "48.rom"},
      {"glim.save_rzx_recording over the ROM", with({"--load", "s.lua"}),
       "glim.start_recording_rzx() print('status', glim.save_rzx_recording([[" + rom + "]]))", Roms() / "48.rom"},
      {"glim.create_mdrv_cart over the ROM", with({"--peripheral", "zx_if1", "--load", "s.lua"}),
       "print('status', glim.create_mdrv_cart{path = [[" + rom + "]]})", Roms() / "48.rom"},
      {"glim.save_mdrv_cart_as over the ROM", with({"--peripheral", "zx_if1", "--load", "s.lua"}),
       "glim.insert_mdrv_cart('c.mdr') print('status', glim.save_mdrv_cart_as([[" + rom + "]]))",
       Roms() / "48.rom", {kCartridge}},
      {"SAVESNAP through a link to the ROM", with({"--load", "s.lua"}),
       "glim.assemble('  ORG 8000h\\n  RET\\n  SAVESNAP \"rom.z80\"\\n')", Roms() / "48.rom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (LeftOutWithoutAddOn(c.name, c.arguments, c.script, c.material)) continue;
    if (c.input == Roms() / "sp0256al2.apac" && !havePack) {
      leftOut_.LeaveOut(c.name, "the allophone pack was not built");
      continue;
    }
    if (!c.script.empty()) WriteText(Work() / "s.lua", c.script);
    const std::vector<std::uint8_t> before = c.input.empty() ? std::vector<std::uint8_t>()
                                                              : testsupport::ReadAll(c.input);
    ASSERT_TRUE(c.input.empty() || !before.empty()) << c.input;
    const RunResult run = sandbox_.Run(c.arguments);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, kRefused)) << run.out << run.err;
    if (Contains(c.script, "print('status'")) {
      EXPECT_TRUE(Contains(run.out, "status\t32\n")) << run.out;
    }
    if (!c.input.empty()) {
      EXPECT_TRUE(testsupport::ReadAll(c.input) == before) << c.input;
    }
    // The machine still starts, with its settings.
    const RunResult after = sandbox_.Run({"--machine", "48k", "--timeout", "1"});
    EXPECT_EQ(after.status, 0) << after.out << after.err;
    EXPECT_FALSE(Contains(after.err + after.out, "damaged")) << after.err;
  }
  GLIM_SKIP_ROWS_LEFT_OUT(leftOut_);
}

// The assembler's own output files (symbols, listing, binaries, tapes) keep
// off every input of the run too, not only off the sources it read.
TEST_F(GlimcliRunInputs, AssemblerOutputsKeepOffTheRunsInputs) {
  const std::string rom = (Roms() / "48.rom").string();
  const std::vector<std::uint8_t> before = testsupport::ReadAll(Roms() / "48.rom");
  const struct {
    const char* directive;
    std::string warning;
  } cases[] = {
      {"SAVESYMBOLS", "Symbol file generation has been disabled as the symbol file path is same as an input file"},
      {"SAVEBIN", "Raw binary file generation has been disabled as the bin file path is same as an input file"},
      {"SAVETAP", "Unable to make the tape image: \"" + rom + "\" is an input of this run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directive);
    WriteText(Work() / "s.lua", std::string("glim.assemble('  ORG 8000h\\nstart RET\\n  ") + c.directive + " \"" +
                                    rom + "\"\\n  END start\\n')");
    const RunResult run = sandbox_.Run({"--machine", "48k", "--load", "s.lua", "--noloadconfig"});
    EXPECT_TRUE(Contains(run.out + run.err, c.warning)) << run.out << run.err;
    EXPECT_TRUE(testsupport::ReadAll(Roms() / "48.rom") == before);
  }
}

// The assembler's output files keep off the run's other outputs as well:
// the command line's, a recording a script started (through a link too),
// and the other outputs of the same source. The file that was there first
// (or is still to be written) keeps what its own output put there; the
// assembler's file is left unwritten, glim.assemble gets the status of an
// output that cannot be written (save_file_error, or the post-assembler
// error for a snapshot), and the run has failed.
TEST_F(GlimcliRunInputs, AssemblerOutputsKeepOffTheRunsOtherOutputs) {
  std::filesystem::create_symlink("rec.gif", Work() / "link.bin");
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string before;      // the script's lines before the assembly
    std::string directives;  // the output lines of the source
    const char* kept;        // holds the first output...
    std::string start;       // ...and starts with this
    int status;              // what glim.assemble gives
  } cases[] = {
      {"SAVEBIN over the --makegif file", {"--makegif", "rec.gif"}, "", "SAVEBIN \"rec.gif\"", "rec.gif", "GIF8", 40},
      {"SAVEHEX over the --recaudio file", {"--recaudio", "rec.wav"}, "", "SAVEHEX \"rec.wav\"", "rec.wav", "RIFF",
       40},
      {"SAVESYMBOLS over the --save file", {"--save", "end.szx"}, "", "SAVESYMBOLS \"end.szx\"", "end.szx", "ZXST",
       40},
      {"SAVELISTING over the --savegif file", {"--savegif", "shot.gif"}, "", "SAVELISTING \"shot.gif\"", "shot.gif",
       "GIF8", 40},
      {"SAVEBIN through a link to a script's GIF recording", {}, "glim.start_recording_gif('rec.gif')",
       "SAVEBIN \"link.bin\"", "rec.gif", "GIF8", 40},
      {"SAVEBIN and SAVEHEX to one file", {}, "", "SAVEBIN \"same.out\"\n        SAVEHEX \"same.out\"", "same.out",
       "\xC9", 40},
      {"SAVESYMBOLS and SAVELISTING to one file by two names", {}, "",
       "SAVESYMBOLS \"same.out\"\n        SAVELISTING \"./same.out\"", "same.out", ":9C40 start", 40},
      {"SAVESNAP over the SAVEBIN file", {}, "", "SAVEBIN \"same.z80\"\n        SAVESNAP \"same.z80\"", "same.z80",
       "\xC9", 31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* made : {"rec.gif", "rec.wav", "end.szx", "shot.gif", "same.out", "same.z80"})
      std::filesystem::remove(Work() / made);
    WriteText(Work() / "s.lua", c.before + "\nprint('assembled=' .. glim.assemble([[\n        ORG 40000\n" +
                                    "start:  ret\n        " + c.directives + "\n        END start\n]]))\n");
    std::vector<std::string> arguments{"--machine", "48k", "--load", "s.lua", "--timeout", "1", "--noloadconfig"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const RunResult run = sandbox_.Run(arguments);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out + run.err, "is an output of this run already")) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, "assembled=" + std::to_string(c.status))) << run.out;
    const std::string kept = clitest::ReadText(Work() / c.kept);
    EXPECT_EQ(kept.substr(0, c.start.size()), c.start) << c.kept;
  }
}

// An assembler output refused as an input of the run fails the assembly as
// an output that cannot be written does: glim.assemble gets the same status
// for the directive aimed at a file the run reads as for the one aimed into
// a missing folder (save_file_error for the assembler's own files, the
// post-assembler error for the snapshot and the tape the host makes), and
// the input keeps its bytes. A --load of the source fails its load either
// way, before the machine runs.
TEST_F(GlimcliRunInputs, AnOutputRefusedAsAnInputFailsAsAnUnwritableOneDoes) {
  WriteText(Work() / "data.bin", "\x01\x02");
  WriteText(Work() / "inc.asm", "; included\n");
  WriteText(Work() / "read.txt", "read by the script\n");
  WriteText(Work() / "glimmerbox_asm.hex", "read by the script\n");
  const struct {
    const char* name;
    std::string lines;  // the source's lines after the code; OUT names the output
    const char* input;  // the file of the run the output is aimed at
    int status;
  } cases[] = {
      {"SAVEBIN over the running script", "SAVEBIN OUT", "s.lua", 40},
      {"SAVEHEX over an INCBIN file", "INCBIN \"data.bin\"\n  SAVEHEX OUT", "data.bin", 40},
      {"SAVESYMBOLS over an included file", "INCLUDE \"inc.asm\"\n  SAVESYMBOLS OUT", "inc.asm", 40},
      {"SAVELISTING over a file the script read", "SAVELISTING OUT", "read.txt", 40},
      {"SAVEPOK over the running script", "SAVEPOK OUT\n  POKTRAINER t\n  DB 1", "s.lua", 40},
      {"SAVEHEX by its default name over a file the script read", "SAVEHEX", "glimmerbox_asm.hex", 40},
      {"SAVESNAP over the running script", "SAVESNAP OUT", "s.lua", 31},
      {"SAVETAP over the running script", "SAVETAP OUT", "s.lua", 31},
  };
  const auto source = [](std::string lines, const std::string& out) {
    const std::size_t at = lines.find("OUT");
    if (at != std::string::npos) lines.replace(at, 3, out);
    return "  ORG 8000h\nstart RET\n  " + lines + "\n  END start\n";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The unwritable twin names a file in a missing folder; the one by its
    // default name gets an explicit one.
    const std::string unwritable = source(c.lines.find("OUT") == std::string::npos ? c.lines + " OUT" : c.lines,
                                          "\"missing/x.out\"");
    const std::string refused = source(c.lines, std::string("\"") + c.input + "\"");
    const std::string script = "glim.load_file_data('read.txt')\n"
                               "glim.load_file_data('glimmerbox_asm.hex')\n"
                               "print('unwritable=' .. glim.assemble([[" + unwritable + "]]))\n"
                               "print('refused=' .. glim.assemble([[" + refused + "]]))\n";
    WriteText(Work() / "s.lua", script);
    const std::vector<std::uint8_t> before = testsupport::ReadAll(Work() / c.input);
    const RunResult run = sandbox_.Run({"--machine", "48k", "--load", "s.lua", "--noloadconfig"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, "unwritable=" + std::to_string(c.status))) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, "refused=" + std::to_string(c.status))) << run.out << run.err;
    EXPECT_TRUE(testsupport::ReadAll(Work() / c.input) == before) << c.input;
  }

  WriteText(Work() / "self.asm", source("SAVEBIN OUT", "\"self.asm\""));
  WriteText(Work() / "lost.asm", source("SAVEBIN OUT", "\"missing/x.bin\""));
  const std::vector<std::uint8_t> self = testsupport::ReadAll(Work() / "self.asm");
  for (const char* file : {"self.asm", "lost.asm"}) {
    SCOPED_TRACE(file);
    const RunResult run = sandbox_.Run({"--load", file, "--timeout", "1", "--noloadconfig"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out + run.err, std::string(file) + " (save_file_error)")) << run.out << run.err;
    EXPECT_FALSE(Contains(run.out + run.err, "Running ZX Spectrum")) << run.out << run.err;
  }
  EXPECT_TRUE(testsupport::ReadAll(Work() / "self.asm") == self);
}

// The files a script reads through glim are inputs of the run like the
// files it loads: no output replaces one afterwards, through a link either.
TEST_F(GlimcliRunInputs, FilesAScriptReadsAreInputs) {
  const RunResult made = sandbox_.Run({"--machine", "48k", "--save", "snap.szx", "--noloadconfig"});
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  testsupport::WriteAll(Work() / "data.bin", clitest::MakeBasicTap());
  WriteText(Work() / "prog.txt", "10 PRINT 1\n");
  WriteText(Work() / "prog.asm", "  ORG 8000h\n  RET\n");
  const struct {
    const char* read;
    const char* file;
  } cases[] = {
      {"glim.load_file_data('data.bin')", "data.bin"},
      {"glim.load_as('data.bin', 'tap')", "data.bin"},
      {"glim.file_sha1('data.bin')", "data.bin"},
      {"glim.is_supported_filename('data.bin', true)", "data.bin"},
      {"glim.spool('prog.txt')", "prog.txt"},
      {"glim.assemble_file('prog.asm')", "prog.asm"},
      {"glim.assemble('  ORG 8000h\\n  INCBIN \"data.bin\"\\n')", "data.bin"},
      {"glim.start_recording_rzx('snap.szx')", "snap.szx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.read);
    std::filesystem::remove(Work() / "lnk.gif");
    std::filesystem::create_symlink(c.file, Work() / "lnk.gif");
    const std::vector<std::uint8_t> before = testsupport::ReadAll(Work() / c.file);
    WriteText(Work() / "s.lua", std::string(c.read) + "\nprint('status', glim.save_gif('lnk.gif'))\n");
    const RunResult run = sandbox_.Run({"--machine", "48k", "--load", "s.lua", "--timeout", "1", "--noloadconfig"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, "status\t32\n")) << run.out;
    EXPECT_TRUE(Contains(run.err, kRefused)) << run.err;
    EXPECT_TRUE(testsupport::ReadAll(Work() / c.file) == before);
  }
}

// The files that Lua's own loaders open to run (dofile, loadfile, require's
// searchers on package.path and package.cpath, package.loadlib) are inputs
// of the run as glim.dofile's script is, in a script file and in a
// pre-script's text alike, whether or not they load. A name that finds no
// file was not read: an output may make it.
TEST_F(GlimcliRunInputs, FilesLuasOwnLoadersOpenAreInputs) {
  std::filesystem::create_symlink("b.lua", Work() / "lnk.z80");
  const std::vector<std::string> machine{"--machine", "48k", "--timeout", "1", "--noloadconfig"};
  const auto with = [&machine](std::vector<std::string> more) {
    more.insert(more.begin(), machine.begin(), machine.end());
    return more;
  };
  const std::vector<std::string> script = with({"--load", "s.lua"});
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string script;  // s.lua, when not empty
    const char* file;    // must stay as it was
    int status;          // glimcli's
  } cases[] = {
      {"dofile, then glim.save_gif", script, "dofile('b.lua') print('status', glim.save_gif('b.lua'))", "b.lua", 1},
      {"dofile in a pre-script", with({"--prescript", "dofile('b.lua') print('status', glim.save_gif('b.lua'))"}),
       "", "b.lua", 1},
      {"loadfile, then glim.save through a link", script,
       "assert(loadfile('b.lua')) print('status', glim.save('lnk.z80'))", "b.lua", 1},
      {"loadfile of a file that does not compile", script,
       "print(loadfile('bad.lua')) print('status', glim.save_gif('bad.lua'))", "bad.lua", 1},
      {"require on package.path, then glim.start_recording_audio", script,
       "package.path = './?.lua' require('b') print('status', glim.start_recording_audio('b.lua'))", "b.lua", 1},
      {"require of a module that does not compile", script,
       "package.path = './?.lua' print(pcall(require, 'bad')) print('status', glim.save_gif('bad.lua'))", "bad.lua",
       1},
      {"dofile, then glim.create_mdrv_cart", with({"--peripheral", "zx_if1", "--load", "s.lua"}),
       "dofile('b.lua') print('status', glim.create_mdrv_cart{path = 'b.lua'})", "b.lua", 1},
      {"require on package.cpath", script,
       "package.cpath = './?.so' print(pcall(require, 'notlib')) print('status', glim.save_gif('notlib.so'))",
       "notlib.so", 1},
      {"require of a submodule on package.cpath", script,
       "package.path, package.cpath = '', './?.so' print(pcall(require, 'notlib.sub'))"
       " print('status', glim.save_gif('notlib.so'))",
       "notlib.so", 1},
      {"package.loadlib", script,
       "print(package.loadlib('./notlib.so', '*')) print('status', glim.save_gif('notlib.so'))", "notlib.so", 1},
      {"dofile of a missing file", script,
       "print(pcall(dofile, 'made.lua')) print('status', glim.save_gif('made.lua'))", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (LeftOutWithoutAddOn(c.name, c.arguments, c.script)) continue;
    WriteText(Work() / "b.lua", "print('b ran')\n");
    WriteText(Work() / "bad.lua", "return +\n");
    WriteText(Work() / "notlib.so", "not a library\n");
    if (!c.script.empty()) WriteText(Work() / "s.lua", c.script);
    const std::vector<std::uint8_t> before = *c.file != 0 ? testsupport::ReadAll(Work() / c.file)
                                                          : std::vector<std::uint8_t>();
    const RunResult run = sandbox_.Run(c.arguments);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(Contains(run.err, kRefused), c.status != 0) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, c.status != 0 ? "status\t32\n" : "status\t0\n")) << run.out;
    if (*c.file != 0) {
      EXPECT_TRUE(testsupport::ReadAll(Work() / c.file) == before) << c.file;
    }
  }
  EXPECT_TRUE(Contains(clitest::ReadText(Work() / "made.lua"), "GIF8"));
  GLIM_SKIP_ROWS_LEFT_OUT(leftOut_);
}

// Inputs keep what the user had before the run. A file this run wrote stays
// its output once the run reads it back: one of the same kind replaces it as
// if it had never been read, one of another kind is refused as any other
// output is. A path that names no file was never read. A file the user had
// stays an input once read; one the run replaced before it read it holds
// the run's own content. A medium in a drive is written back to its file,
// so no other output replaces it, whoever made it.
TEST_F(GlimcliRunInputs, AFileTheRunWroteStaysItsOutputOnceRead) {
  const RunResult made = sandbox_.Run({"--machine", "48k", "--save", "old.z80", "--noloadconfig"});
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  const std::vector<std::uint8_t> old = testsupport::ReadAll(Work() / "old.z80");
  const std::string kOutput = "is an output of this run already";
  const auto assemble = [](const std::string& lines) { return "glim.assemble([[\n  ORG 40000\n" + lines + "\n]])"; };
  const struct {
    const char* name;
    std::string prescript;
    std::vector<std::string> arguments;
    int status;            // of the run
    std::string refusal;   // in standard error; empty: no output is refused
    const char* file;      // holds `part` afterwards (nothing when null)
    std::string part;
  } cases[] = {
      {"glim.save, glim.file_sha1, glim.save",
       "glim.save('t.z80') glim.file_sha1('t.z80') print('status', glim.save('t.z80'))", {}, 0, "", nullptr, ""},
      {"glim.save, glim.load_file_data, glim.save",
       "glim.save('t.z80') glim.load_file_data('t.z80') print('status', glim.save('t.z80'))", {}, 0, "", nullptr, ""},
      {"glim.disassemble, glim.is_supported_filename, glim.disassemble",
       "glim.disassemble('dis.txt', 0, 1) glim.is_supported_filename('dis.txt', true) "
       "print('status', glim.disassemble('dis.txt', 0, 8))",
       {}, 0, "", "dis.txt", "\n0005 "},  // the second listing, which reaches 0005, whatever the ROM holds there
      {"SAVEBIN, INCBIN in a second assembly, SAVEBIN in a third",
       assemble("  DEFB 1\n  SAVEBIN \"x.bin\"") + " " + assemble("  INCBIN \"x.bin\"") + " print('status', (" +
           assemble("  DEFB 2\n  SAVEBIN \"x.bin\"") + "))",
       {}, 0, "", "x.bin", "\x02"},
      {"glim.load of a missing file, then --makegif to it",
       "print('status', glim.load('rec.gif'))", {"--makegif", "rec.gif"}, 0, "", "rec.gif", "GIF8"},
      {"glim.save_gif over the --save file the script saved and read",
       "glim.save('end.szx') glim.file_sha1('end.szx') print('status', glim.save_gif('end.szx'))",
       {"--save", "end.szx"}, 1, kOutput, "end.szx", "ZXST"},
      {"glim.save over a file the run replaced, then read",
       "glim.save('old.z80') glim.file_sha1('old.z80') print('status', glim.save('old.z80'))", {}, 0, "", nullptr,
       ""},
      {"glim.save over a file the user had, read by glim.file_sha1",
       "glim.file_sha1('old.z80') print('status', glim.save('old.z80'))", {}, 1, kRefused, nullptr, ""},
      {"--makegif over a file the user had, read by glim.load",
       "print('status', glim.load('old.z80'))", {"--makegif", "old.z80"}, 1, kRefused, nullptr, ""},
      {"glim.save_gif over a cartridge the run made and put in the drive",
       "glim.create_mdrv_cart{path = 'new.mdr'} glim.insert_mdrv_cart('new.mdr') "
       "print('status', glim.save_gif('new.mdr'))",
       {"--peripheral", "zx_if1"}, 1, kRefused, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (LeftOutWithoutAddOn(c.name, c.arguments, c.prescript)) continue;
    for (const char* made : {"t.z80", "dis.txt", "x.bin", "rec.gif", "end.szx", "new.mdr"})
      std::filesystem::remove(Work() / made);
    testsupport::WriteAll(Work() / "old.z80", old);
    std::vector<std::string> arguments{"--machine", "48k", "--timeout", "1", "--noloadconfig", "--prescript",
                                       c.prescript};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const RunResult run = sandbox_.Run(arguments);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    if (c.refusal.empty()) {
      EXPECT_FALSE(Contains(run.err, kRefused) || Contains(run.err, kOutput)) << run.err;
    } else {
      EXPECT_TRUE(Contains(run.err, c.refusal)) << run.err;
      if (c.refusal == kOutput) {
        EXPECT_FALSE(Contains(run.err, kRefused)) << run.err;
      }
    }
    // Each script prints the status of its last output.
    if (!Contains(c.prescript, "glim.load(")) {
      EXPECT_TRUE(Contains(run.out, c.status == 0 ? "status\t0\n" : "status\t32\n")) << run.out;
    }
    if (c.file != nullptr) {
      const std::string written = clitest::ReadText(Work() / c.file);
      EXPECT_TRUE(Contains(written, c.part)) << c.file << ":\n" << written;
    }
    // What the user had before the run is as it was, unless the run was
    // allowed to replace it.
    if (c.status != 0) {
      EXPECT_TRUE(testsupport::ReadAll(Work() / "old.z80") == old);
    }
  }
  GLIM_SKIP_ROWS_LEFT_OUT(leftOut_);
}

// The file a drive writes its medium back to is kept from the moment the
// drive takes it: a cartridge a script creates in a file or saves as one is
// kept as an inserted one is, and so is a disk a script loads. Every other
// output over it is refused with the reason (status 32, the run fails), and
// what the cartridge writes back never replaces another output of the run.
// A finished output of the script's own may be replaced by a later save-as,
// as by any later output; a file the command line is still to write may not.
TEST_F(GlimcliRunInputs, AMediumAScriptMakesOrNamesIsKept) {
  const std::string kDisk = "testdata/media/dsk/testdsk.dsk";
  const std::filesystem::path dsk = testsupport::SharedFile(kDisk);
  const std::vector<std::uint8_t> disk = dsk.empty() ? std::vector<std::uint8_t>() : testsupport::ReadAll(dsk);
  std::filesystem::create_symlink("c.mdr", Work() / "c.z80");
  const std::string kOutput = "is an output of this run already";
  const std::string kCartridge = "kept      ";  // the volume name in every sector of the cartridge
  // Waits, counting emulated frames, until the machine takes typed keys and
  // has taken all it was given.
  const std::string settle =
      "glim.throttle(false)\n"
      "local function settle()\n"
      "  local frames = 0\n"
      "  while (glim.is_keyboard_assist_active() or not glim.is_system_ready_for_keyboard_assist())"
      " and frames < 3000 do\n"
      "    glim.sleep(0.02) frames = frames + 1\n"
      "  end\n"
      "end\n";
  const std::string created = "print('taken', glim.create_mdrv_cart{path = 'c.mdr', cartname = 'kept'})\n";
  const std::string savedAs =
      "glim.create_mdrv_cart{cartname = 'kept'} print('taken', glim.save_mdrv_cart_as('c.mdr'))\n";
  const std::vector<std::string> if1{"--machine", "48k", "--peripheral", "zx_if1"};
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string script;
    std::string taken;    // the status the script prints for the drive's taking of the file
    std::string refusal;  // in the run's output
    const char* file;
    std::string holds;    // what that file holds at the end
  } cases[] = {
      {"glim.save_gif over a cartridge created in a file", if1,
       created + "print('status', glim.save_gif('c.mdr'))", "0", kRefused, "c.mdr", kCartridge},
      {"glim.save_gif over a cartridge saved as a file", if1,
       savedAs + "print('status', glim.save_gif('c.mdr'))", "0", kRefused, "c.mdr", kCartridge},
      {"glim.save through a link over a cartridge created in a file", if1,
       created + "print('status', glim.save('c.z80'))", "0", kRefused, "c.mdr", kCartridge},
      {"glim.start_recording_audio over a cartridge saved as a file", if1,
       savedAs + "print('status', glim.start_recording_audio('c.mdr'))", "0", kRefused, "c.mdr", kCartridge},
      {"SAVEBIN over a cartridge created in a file", if1,
       created + "glim.assemble('  ORG 8000h\\n  RET\\n  SAVEBIN \"c.mdr\"\\n')", "0",
       "Raw binary file generation has been disabled as the bin file path is same as an input file", "c.mdr",
       kCartridge},
      {"glim.save_gif over a changed cartridge, which is written back at the end", if1,
       settle + "settle()\n" + created + "glim.keyboard_assist('SAVE *\"m\";1;\"two\"')\nsettle()\n" +
           "print('modified', glim.is_mdrv_cart_modified())\nprint('status', glim.save_gif('c.mdr'))\n",
       "0", kRefused, "c.mdr", "two       "},
      {"a GIF of the script's own replaced by a save-as, then glim.save_gif over the cartridge", if1,
       "glim.save_gif('c.mdr')\n" + savedAs + "print('status', glim.save_gif('c.mdr'))", "0", kRefused, "c.mdr",
       kCartridge},
      {"a cartridge created in the file of --makegif", {"--machine", "48k", "--peripheral", "zx_if1", "--makegif",
                                                       "c.mdr"},
       created, "32", kOutput, "c.mdr", "GIF8"},
      {"glim.save_gif over a disk the script loaded", {"--machine", "plus3"},
       "print('taken', glim.load('d.dsk'))\nprint('status', glim.save_gif('d.dsk'))", "0", kRefused, "d.dsk",
       std::string(disk.begin(), disk.end())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (LeftOutWithoutAddOn(c.name, c.arguments, c.script, Contains(c.script, ".dsk") ? std::vector{kDisk}
                                                                                      : std::vector<std::string>{}))
      continue;
    for (const char* made : {"c.mdr", "d.dsk"}) std::filesystem::remove(Work() / made);
    testsupport::WriteAll(Work() / "d.dsk", disk);
    WriteText(Work() / "s.lua", c.script);
    std::vector<std::string> arguments = c.arguments;
    for (const char* more : {"--load", "s.lua", "--noloadconfig"}) arguments.push_back(more);
    const RunResult run = sandbox_.Run(arguments);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, "taken\t" + c.taken + "\n")) << run.out;
    EXPECT_TRUE(Contains(run.out + run.err, c.refusal)) << run.out << run.err;
    if (Contains(c.script, "print('status'")) {
      EXPECT_TRUE(Contains(run.out, "status\t32\n")) << run.out;
    }
    if (Contains(c.script, "'modified'")) {
      EXPECT_TRUE(Contains(run.out, "modified\ttrue\n")) << run.out;
    }
    EXPECT_TRUE(Contains(clitest::ReadText(Work() / c.file), c.holds)) << c.file;
  }
  GLIM_SKIP_ROWS_LEFT_OUT(leftOut_);
}

// Two outputs of one run never share a file, whatever names lead to it:
// the command line that asks for that is refused before anything runs. A
// script's write over a recording in progress is refused as well; a script
// that writes one file twice replaces its own output, which is fine.
TEST_F(GlimcliRunInputs, TwoOutputsOfOneRunNeverShareAFile) {
  std::filesystem::create_symlink("shot.gif", Work() / "link.wav");
  const struct {
    std::vector<std::string> arguments;
    const char* error;
  } clashes[] = {
      {{"--makegif", "both.out", "--recaudio", "both.out"}, "--makegif and --recaudio name the same file"},
      {{"--save", "both.szx", "--recaudio", "both.szx"}, "--save and --recaudio name the same file"},
      {{"--save", "both.szx", "--savegif", "./both.szx"}, "--save and --savegif name the same file"},
      {{"--savegif", "shot.gif", "--recaudio", "link.wav"}, "--savegif and --recaudio name the same file"},
  };
  for (const auto& c : clashes) {
    std::vector<std::string> arguments{"--machine", "48k", "--timeout", "1", "--noloadconfig"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    SCOPED_TRACE(c.error);
    const RunResult run = sandbox_.Run(arguments);
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, c.error)) << run.err;
    EXPECT_FALSE(std::filesystem::exists(Work() / "both.out"));
    EXPECT_FALSE(std::filesystem::exists(Work() / "both.szx"));
    EXPECT_FALSE(std::filesystem::exists(Work() / "shot.gif"));
  }

  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string script;
    int status;
  } scripts[] = {
      {"glim.save over the --recaudio file", {"--recaudio", "rec.wav"}, "print('status', glim.save('rec.wav'))", 1},
      {"glim.save_gif over the --makegif file", {"--makegif", "rec.gif"}, "print('status', glim.save_gif('rec.gif'))",
       1},
      {"glim.save_gif over the --save file", {"--save", "end.szx"}, "print('status', glim.save_gif('end.szx'))", 1},
      {"glim.save over a GIF recording the script started", {},
       "glim.start_recording_gif('rec.gif') print('status', glim.save('rec.gif'))", 1},
      {"glim.save twice to one file", {}, "glim.save('twice.szx') print('status', glim.save('twice.szx'))", 0},
      {"glim.start_recording_gif again to its own file", {},
       "glim.start_recording_gif('again.gif') print('status', glim.start_recording_gif('again.gif'))", 0},
  };
  for (const auto& c : scripts) {
    SCOPED_TRACE(c.name);
    WriteText(Work() / "s.lua", c.script);
    std::vector<std::string> arguments{"--machine", "48k", "--load", "s.lua", "--timeout", "1", "--noloadconfig"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const RunResult run = sandbox_.Run(arguments);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, c.status == 0 ? "status\t0\n" : "status\t32\n")) << run.out;
    EXPECT_EQ(Contains(run.err, "is an output of this run already"), c.status != 0) << run.err;
  }
}

}  // namespace runinputstest
