// The files an assembly writes: the symbol file, the raw binary and Intel HEX
// images of every page, the POK trainer file; which paths the output
// directives choose, and what happens when a file cannot be written or would
// replace an input. pasmo and srec_cat, where installed, are the references
// for the images and the symbol values.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>


#include <algorithm>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Z80AssemblerTestSupport.h"
#include "assembler/IntelHex.h"
#include "support/TestData.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Paths = std::vector<std::filesystem::path>;

void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const std::filesystem::path& path) {
  const Bytes bytes = testsupport::ReadAll(path);
  return std::string(bytes.begin(), bytes.end());
}

// The lines of a text whose every line must end with CR LF.
std::multiset<std::string> CrLfLines(const std::string& text) {
  std::multiset<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    EXPECT_NE(end, std::string::npos) << "a line without CR LF: " << text.substr(at);
    if (end == std::string::npos) break;
    lines.insert(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// A request for a text in memory whose default outputs go to `base`.
glimz80::AssemblerOptions MemoryRequest(std::string_view text, const std::filesystem::path& base) {
  auto source = std::make_shared<DataSource>();
  source->SetMemoryData(Bytes(text.begin(), text.end()), "test.asm");
  glimz80::AssemblerOptions request;
  request.source = source;
  request.baseFolder = base;
  return request;
}

struct OutputRun : asmtest::Run {
  Status Source(std::string_view text, const std::filesystem::path& base, bool showMessages = false) {
    glimz80::AssemblerOptions request = MemoryRequest(text, base);
    request.showMessages = showMessages;
    return Assemble(request);
  }
  const Paths& Generated() const { return assembler.GetResults().generatedFiles; }
  bool HasMessage(MessageStyle style, const std::string& text) const {
    return std::find(messages.begin(), messages.end(), std::make_pair(style, text)) != messages.end();
  }
};

TEST(Z80AssemblerOutputFiles, SymbolFileLines) {
  struct Case {
    const char* name;
    const char* source;
    std::multiset<std::string> lines;
  };
  const Case cases[] = {
      {"flat label", "  ORG 8000h\nstart NOP\n", {":8000 start"}},
      {"banked target: page and offset", "  TARGET 128k\n  BANK 3\n  ORG 0C010h\ndata NOP\n", {"03:0010 data"}},
      {"banked target, flat asked for", "  SAVESYMBOLS glimmerbox_asm.sym, 1\n  TARGET 128k\n  BANK 3\n  ORG 0C010h\ndata NOP\n",
       {":C010 data"}},
      {"banked target, flat 0", "  SAVESYMBOLS glimmerbox_asm.sym, 0\n  TARGET 128k\n  BANK 3\n  ORG 0C010h\ndata NOP\n",
       {"03:0010 data"}},
      {"no page: the slot's page", "  TARGET 128k\n  ORG 4000h\nscreen NOP\n  ORG 8001h\nmid NOP\n  ORG 0C002h\ntop NOP\n",
       {"05:0000 screen", "02:0001 mid", "00:0002 top"}},
      {"STRUCT and an instance, flat", "  STRUCT pos\nx DB 0\ny DB 0\n  ENDS\n  ORG 9000h\np1 pos\n",
       {":0000 pos.x", ":0001 pos.y", ":0002 pos", ":9000 p1", ":9000 p1.x", ":9001 p1.y"}},
      {"STRUCT and an instance, paged", "  TARGET 128k\n  STRUCT pos\nx DB 0\ny DB 0\n  ENDS\n  ORG 9000h\np1 pos\n",
       {":0000 pos.x", ":0001 pos.y", ":0002 pos", "02:1000 p1", "02:1000 p1.x", "02:1001 p1.y"}},
      {"local label", "  ORG 100h\nmain NOP\n.loop JR .loop\n", {":0100 main", ":0101 main.loop"}},
      {"nothing to list", "  NOP\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    OutputRun run;
    ASSERT_EQ(run.Source(std::string("  SAVESYMBOLS\n") + c.source, dir.Path()), Status::ok) << run.FirstMessage();
    const std::filesystem::path path = dir / "glimmerbox_asm.sym";
    EXPECT_EQ(CrLfLines(ReadText(path)), c.lines);
    EXPECT_EQ(run.Generated(), Paths{path});
  }
}

// A label's own line comes before its local labels and its members.
TEST(Z80AssemblerOutputFiles, SymbolFileKeepsEachLabelsLinesTogether) {
  testsupport::TempDir dir;
  OutputRun run;
  ASSERT_EQ(run.Source("  SAVESYMBOLS\n  STRUCT pos\nx DB 0\n  ENDS\nmain NOP\n.a NOP\n.b NOP\np1 pos\nlast NOP\n",
                       dir.Path()),
            Status::ok)
      << run.FirstMessage();
  const std::string text = ReadText(dir / "glimmerbox_asm.sym");
  const auto main = text.find(":0000 main\r\n:0001 main.a\r\n:0002 main.b\r\n");
  EXPECT_NE(main, std::string::npos) << text;
  EXPECT_NE(text.find(":0003 p1\r\n:0003 p1.x\r\n"), std::string::npos) << text;
  EXPECT_LT(text.find(":0001 pos\r\n"), main) << "STRUCT lines come first";
}

TEST(Z80AssemblerOutputFiles, DirectiveErrors) {
  asmtest::ExpectErrors({
      {"flat value out of range", "  SAVESYMBOLS a.sym, 70000\n", Status::number_out_of_range,
       "test.asm(1) : Number out of range: 70000 (70000)", 21},
      {"trainer without a POK file", "  POKTRAINER lives\n", Status::no_target,
       "test.asm(1) : POKTRAINER used without first specifying SAVEPOK", 2},
      {"trainer without a name", "  SAVEPOK\n  POKTRAINER\n", Status::insufficient_arguments,
       "test.asm(2) : Expected 1 arguments, but got 0", 2},
      {"trainer with two names", "  SAVEPOK\n  POKTRAINER a, b\n", Status::extra_arguments,
       "test.asm(2) : Expected 1 arguments, but got 2", 16},
  });
}

// Paths of the output directives: the default beside the source holding the
// line, the last directive of a kind winning, the base folder for a source in
// memory; a read-only request writes nothing.
TEST(Z80AssemblerOutputFiles, DirectivesChooseThePaths) {
  testsupport::TempDir dir;
  WriteText(dir / "game.asm", "  SAVEBIN\n  DB 1\n  INCLUDE lib/lib.asm\n");
  WriteText(dir / "lib/lib.asm", "  SAVEHEX\n  SAVESYMBOLS\n  LABELSLIST names.txt\nhere DB 2\n");
  OutputRun run;
  ASSERT_EQ(run.File(dir / "game.asm"), Status::ok) << run.FirstMessage();
  const std::filesystem::path root = std::filesystem::canonical(dir.Path());
  EXPECT_EQ(run.Generated(), (Paths{root / "lib/names.txt", root / "game.bin", root / "lib/lib.hex"}));
  EXPECT_EQ(testsupport::ReadAll(root / "game.bin"), (Bytes{1, 2}));
  EXPECT_FALSE(std::filesystem::exists(root / "lib/lib.sym"));

  ASSERT_EQ(run.Source("  SAVEHEX\n  SAVEBIN first.bin\n  SAVEBIN second.bin\n  DB 7\n", dir.Path()), Status::ok);
  EXPECT_EQ(run.Generated(), (Paths{dir / "second.bin", dir / "glimmerbox_asm.hex"}));
  EXPECT_FALSE(std::filesystem::exists(dir / "first.bin"));

  testsupport::TempDir quiet;
  glimz80::AssemblerOptions request = MemoryRequest("  SAVEBIN\n  SAVEPOK\n  POKTRAINER t\n  DB 1\n", quiet.Path());
  request.readonly = true;
  request.saveSymbols = true;
  ASSERT_EQ(run.Assemble(request), Status::ok) << run.FirstMessage();
  EXPECT_TRUE(run.Generated().empty());
  EXPECT_TRUE(std::filesystem::is_empty(quiet.Path()));
}

// No output replaces an input of its run: a default path that is the source
// is refused with a warning and the run goes on; an explicit one that names a
// file read by INCBIN ends the run with save_file_error, as a file that
// cannot be written does. The input keeps its bytes either way.
TEST(Z80AssemblerOutputFiles, OutputsNeverReplaceInputs) {
  testsupport::TempDir dir;
  const std::filesystem::path source = dir / "game.bin";
  WriteText(source, "  SAVEBIN\n  DB 1\n");
  OutputRun run;
  ASSERT_EQ(run.File(source), Status::ok) << run.FirstMessage();
  EXPECT_TRUE(run.HasMessage(MessageStyle::warning,
                             "Raw binary file generation has been disabled as the default bin file path is same as "
                             "source file: \"" + source.string() + "\""))
      << run.FirstMessage();
  EXPECT_EQ(ReadText(source), "  SAVEBIN\n  DB 1\n");
  EXPECT_TRUE(run.Generated().empty());

  testsupport::WriteAll(dir / "data.bin", {9, 9});
  ASSERT_EQ(run.Source("  INCBIN data.bin\n  SAVEBIN data.bin\n  DB 1\n", dir.Path()), Status::save_file_error);
  EXPECT_EQ(testsupport::ReadAll(dir / "data.bin"), (Bytes{9, 9}));
  EXPECT_TRUE(run.Generated().empty());
  ASSERT_EQ(run.messages.size(), 1u);
  EXPECT_EQ(run.messages[0].first, MessageStyle::error);
  EXPECT_NE(run.messages[0].second.find("is same as an input file"), std::string::npos) << run.messages[0].second;
}

// A run that filled several pages writes each of them: the lowest-numbered
// page to the path as given, every further one with "_page<N>" added.
TEST(Z80AssemblerOutputFiles, EveryPageWithBytesIsWritten) {
  testsupport::TempDir dir;
  OutputRun run;
  ASSERT_EQ(run.Source("  SAVEBIN game.bin\n  SAVEHEX game.hex\n  TARGET 128k\n  ORG 8000h\n  DB 1,2\n"
                       "  BANK 1\n  DB 3\n  BANK 2\n  BANK 3\n  ORG 0C100h\n  DB 4,5\n",
                       dir.Path()),
            Status::ok)
      << run.FirstMessage();
  EXPECT_EQ(run.Generated(), (Paths{dir / "game.bin", dir / "game_page3.bin", dir / "game_page255.bin",
                                    dir / "game.hex", dir / "game_page3.hex", dir / "game_page255.hex"}));
  EXPECT_EQ(testsupport::ReadAll(dir / "game.bin"), (Bytes{3}));
  EXPECT_EQ(testsupport::ReadAll(dir / "game_page3.bin"), (Bytes{4, 5}));
  EXPECT_EQ(testsupport::ReadAll(dir / "game_page255.bin"), (Bytes{1, 2}));
  EXPECT_FALSE(std::filesystem::exists(dir / "game_page2.bin")) << "page 2 holds no bytes";
  const struct {
    const char* file;
    std::uint16_t address;
    Bytes bytes;
  } hexes[] = {{"game.hex", 0xC000, {3}}, {"game_page3.hex", 0xC100, {4, 5}}, {"game_page255.hex", 0x8000, {1, 2}}};
  for (const auto& h : hexes) {
    SCOPED_TRACE(h.file);
    std::vector<intel_hex::IntelHexBlock> blocks;
    ASSERT_EQ(intel_hex::DecodeIntelHex(testsupport::ReadAll(dir / h.file), blocks), Status::ok);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].address, h.address);
    EXPECT_EQ(blocks[0].bytes, h.bytes);
  }

  // Nothing emitted: no image at all.
  ASSERT_EQ(run.Source("  SAVEBIN none.bin\n  SAVEHEX none.hex\nlabel EQU 5\n", dir.Path()), Status::ok);
  EXPECT_TRUE(run.Generated().empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "none.bin"));
  EXPECT_FALSE(std::filesystem::exists(dir / "none.hex"));
}

// Sources that pasmo and this assembler both read: SAVEBIN gives pasmo's
// --bin image, and srec_cat turns our HEX file back into the same image.
TEST(Z80AssemblerOutputFiles, ImagesMatchPasmoAndSrecCat) {
  GLIM_REQUIRE_TOOL("pasmo");
  const struct {
    const char* source;
    const char* lowest;  // srec_cat's offset
  } cases[] = {
      {"  ORG 8000h\nstart: LD A,1\n  LD HL,data\n  JR start\ndata: DB 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16\n"
       "  DB 17,18,19,20,21,22,23,24,25,26\n  DW start, data\n",
       "0x8000"},
      {"  ORG 9000h\n  DB 1\n  ORG 9100h\n  DB 2\n  ORG 9040h\n  DW 1234h\n", "0x9000"},
      {"  ORG 0FFF0h\n  DB 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16\n", "0xFFF0"},
      {"  ORG 5\n  LD BC,0\nloop: DJNZ loop\n  RET\n", "0x5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    testsupport::TempDir dir;
    std::string output;
    const Bytes expected = asmtest::AssembleWithPasmo(c.source, dir.Path(), output);
    ASSERT_FALSE(expected.empty()) << output;
    OutputRun run;
    ASSERT_EQ(run.Source(std::string("  SAVEBIN ours.bin\n  SAVEHEX ours.hex\n") + c.source, dir.Path()), Status::ok)
        << run.FirstMessage();
    EXPECT_EQ(testsupport::ReadAll(dir / "ours.bin"), expected);
    if (!testsupport::HaveTool("srec_cat")) continue;
    ASSERT_TRUE(testsupport::RunTool({"srec_cat", (dir / "ours.hex").string(), "-intel", "-offset",
                                      std::string("-") + c.lowest, "-o", (dir / "srec.bin").string(), "-binary"},
                                     output))
        << output;
    EXPECT_EQ(testsupport::ReadAll(dir / "srec.bin"), expected);
  }
  if (!testsupport::HaveTool("srec_cat")) GTEST_SKIP() << "tool not installed: srec_cat (HEX files not checked)";
}

// Parses "name EQU 0ABCDH" lines of pasmo's symbol file.
std::set<std::pair<std::string, unsigned>> PasmoSymbols(const std::string& text) {
  std::set<std::pair<std::string, unsigned>> symbols;
  std::istringstream in(text);
  std::string name, equ, value;
  while (in >> name >> equ >> value) {
    EXPECT_EQ(equ, "EQU");
    EXPECT_EQ(value.back(), 'H');
    symbols.emplace(name, std::stoul(value.substr(0, value.size() - 1), nullptr, 16));
  }
  return symbols;
}

std::set<std::pair<std::string, unsigned>> OurSymbols(const std::string& text) {
  std::set<std::pair<std::string, unsigned>> symbols;
  for (const std::string& line : CrLfLines(text)) {
    const std::size_t blank = line.find(' ');
    EXPECT_TRUE(line.size() > 6 && line[0] == ':' && blank == 5) << line;
    if (blank != 5) continue;
    symbols.emplace(line.substr(6), std::stoul(line.substr(1, 4), nullptr, 16));
  }
  return symbols;
}

// The symbol file holds the names and values pasmo gives the same labels,
// both in its plain form and in its --public form with every label public.
TEST(Z80AssemblerOutputFiles, SymbolValuesMatchPasmo) {
  GLIM_REQUIRE_TOOL("pasmo");
  const std::string source =
      "  ORG 8000h\nstart: LD A,1\nloop: DJNZ loop\n  JP start\ntable: DB 1,2,3\nlast: DW table\n"
      "  ORG 0C000h\ntop: NOP\n";
  testsupport::TempDir dir;
  OutputRun run;
  ASSERT_EQ(run.Source("  SAVESYMBOLS ours.sym\n" + source, dir.Path()), Status::ok) << run.FirstMessage();
  const auto ours = OurSymbols(ReadText(dir / "ours.sym"));
  EXPECT_EQ(ours.size(), 5u);

  WriteText(dir / "ref.asm", source);
  std::string output;
  ASSERT_TRUE(testsupport::RunTool(
      {"pasmo", "--bin", (dir / "ref.asm").string(), (dir / "ref.bin").string(), (dir / "ref.sym").string()},
      output))
      << output;
  EXPECT_EQ(PasmoSymbols(ReadText(dir / "ref.sym")), ours);

  WriteText(dir / "pub.asm", source + "  PUBLIC start, loop, table, last, top\n");
  ASSERT_TRUE(testsupport::RunTool({"pasmo", "--bin", "--public", (dir / "pub.asm").string(),
                                    (dir / "pub.bin").string(), (dir / "pub.sym").string()},
                                   output))
      << output;
  EXPECT_EQ(PasmoSymbols(ReadText(dir / "pub.sym")), ours);
}

TEST(Z80AssemblerOutputFiles, PokFileLines) {
  struct Case {
    const char* name;
    const char* source;
    const char* file;
    std::vector<glimz80::TrainerReportEntry> report;
  };
  const Case cases[] = {
      {"flat page", "  ORG 8000h\n  POKTRAINER lives\n  LD A,9\n  ENDPOKTRAINER\n  DB 1\n",
       "Nlives\r\nM 8 32768 62 0\r\nZ 8 32769 9 0\r\nY\r\n", {{2, "lives"}}},
      {"RAM page, left open at the end", "  TARGET 128k\n  BANK 3\n  POKTRAINER \"lives\"\n  LD A,9\n",
       "Nlives\r\nM 3 49152 62 0\r\nZ 3 49153 9 0\r\nY\r\n", {{2, "lives"}}},
      {"one byte", "  POKTRAINER one\n  NOP\n", "None\r\nZ 8 0 0 0\r\nY\r\n", {{1, "one"}}},
      // A trainer without pokes is left out: readers need each trainer to end with "Z".
      {"no byte", "  POKTRAINER none\n  ENDPOKTRAINER\n  DB 4\n", "Y\r\n", {}},
      {"the next POKTRAINER ends the last", "  ORG 10\n  POKTRAINER a\n  DB 1\n  POKTRAINER b\n  DB 2\n",
       "Na\r\nZ 8 10 1 0\r\nNb\r\nZ 8 11 2 0\r\nY\r\n", {{1, "a"}, {1, "b"}}},
      {"another page ends it", "  TARGET 128k\n  BANK 1\n  POKTRAINER t\n  DB 1\n  BANK 2\n  DB 2\n",
       "Nt\r\nZ 1 49152 1 0\r\nY\r\n", {{1, "t"}}},
      {"bytes not assembled are not in it", "  POKTRAINER t\n  IF 0\n  DB 5\n  ENDIF\n  DB 6\n",
       "Nt\r\nZ 8 0 6 0\r\nY\r\n", {{1, "t"}}},
      {"values after the fix-ups", "  ORG 8000h\n  POKTRAINER jump\n  JP target\n  ENDPOKTRAINER\ntarget NOP\n",
       "Njump\r\nM 8 32768 195 0\r\nM 8 32769 3 0\r\nZ 8 32770 128 0\r\nY\r\n", {{3, "jump"}}},
      {"addresses in ascending order", "  ORG 20\n  POKTRAINER t\n  DB 2\n  ORG 10\n  DB 1\n",
       "Nt\r\nM 8 10 1 0\r\nZ 8 20 2 0\r\nY\r\n", {{2, "t"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    OutputRun run;
    ASSERT_EQ(run.Source(std::string("  SAVEPOK\n") + c.source, dir.Path(), true), Status::ok) << run.FirstMessage();
    EXPECT_EQ(ReadText(dir / "glimmerbox_asm.pok"), c.file);
    EXPECT_EQ(run.Generated(), Paths{dir / "glimmerbox_asm.pok"});
    const auto& report = run.assembler.GetResults().trainerReport;
    ASSERT_EQ(report.size(), c.report.size());
    for (std::size_t i = 0; i < report.size(); ++i) {
      EXPECT_EQ(report[i].pokeCount, c.report[i].pokeCount);
      EXPECT_EQ(report[i].name, c.report[i].name);
    }
    if (c.report.empty()) {
      EXPECT_TRUE(run.HasMessage(MessageStyle::warning, "Trainer none emitted no bytes and is left out of the POK file"));
    } else {
      EXPECT_TRUE(run.HasMessage(MessageStyle::info, "POK trainers generated: " + std::to_string(c.report.size())));
    }
  }
}

TEST(Z80AssemblerOutputFiles, PokFileWithoutTrainersIsNotWritten) {
  testsupport::TempDir dir;
  OutputRun run;
  ASSERT_EQ(run.Source("  SAVEPOK\n  DB 1\n", dir.Path(), true), Status::ok) << run.FirstMessage();
  EXPECT_TRUE(run.HasMessage(MessageStyle::warning, "SAVEPOK used, but no trainers defined with POKTRAINER"));
  EXPECT_FALSE(run.HasMessage(MessageStyle::info, "POK trainers generated: 0"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
  EXPECT_TRUE(run.Generated().empty());
}

// Damaged copies of a source that uses every output directive assemble or
// fail with an error report; none crashes or throws. The request is
// read-only: a flipped bit may turn a path into any other.
TEST(Z80AssemblerOutputFiles, DamagedDirectivesFailCleanly) {
  const std::string fixture =
      "  SAVESYMBOLS \"out.sym\", 1\n  LABELSLIST out.sym\n  SAVELISTING\n  SAVEBIN out.bin\n  SAVEHEX\n"
      "  SAVEPOK out.pok\n  TARGET 128k\n  ORG 8000h\n  POKTRAINER \"lives\"\nstart LD A,9\n  ENDPOKTRAINER x\n"
      "  BANK 3\n  POKTRAINER time\n  DW start\n";
  std::vector<std::string> inputs;
  for (std::size_t n = 0; n <= fixture.size(); ++n) inputs.push_back(fixture.substr(0, n));
  std::mt19937 random(40);
  for (int i = 0; i < 400; ++i) {
    std::string flipped = fixture;
    const std::size_t bit = random() % (flipped.size() * 8);
    flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
    inputs.push_back(flipped);
  }
  testsupport::TempDir dir;
  OutputRun run;
  for (const std::string& input : inputs) {
    glimz80::AssemblerOptions request = MemoryRequest(input, dir.Path());
    request.readonly = true;
    Status status = Status::ok;
    ASSERT_NO_THROW(status = run.Assemble(request)) << input;
    if (status != Status::ok) {
      EXPECT_EQ(run.assembler.GetResults().status, status) << input;
      EXPECT_TRUE(run.HasMessage(MessageStyle::error, run.assembler.GetLastError())) << input;
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

// Every output file of a run, each with a source that gives it content.
struct OutputFileCase {
  const char* directive;
  const char* name;
  const char* source;
  const char* message;  // followed by the path
};
const OutputFileCase kOutputFileCases[] = {
    {"SAVESYMBOLS", "x.sym", "start NOP\n", "Unable to create symbol file: "},
    {"SAVELISTING", "x.lst", "start NOP\n", "Unable to create listing file: "},
    {"SAVEBIN", "x.bin", "  DB 1\n", "Unable to write raw binary file: "},
    {"SAVEHEX", "x.hex", "  DB 1\n", "Unable to write Intel hex file: "},
    {"SAVEPOK", "x.pok", "  POKTRAINER t\n  DB 1\n", "Unable to create POK file: "},
};

// An output that cannot be written ends the run with save_file_error and
// its message as the error, whichever file it is: none is passed over as if
// the run had succeeded, and none is listed as written.
void ExpectWriteFailure(const OutputFileCase& c, const std::filesystem::path& base, const std::filesystem::path& path) {
  OutputRun run;
  EXPECT_EQ(run.Source("  " + std::string(c.directive) + " \"" + path.string() + "\"\n" + c.source, base),
            Status::save_file_error);
  EXPECT_EQ(run.assembler.GetResults().status, Status::save_file_error);
  EXPECT_TRUE(run.HasMessage(MessageStyle::error, c.message + path.string())) << run.FirstMessage();
  EXPECT_TRUE(run.Generated().empty());
}

// The cases of a folder where no file can be made: no file, whole or
// partial, is left in the folder.
void ExpectWriteFailures(const testsupport::TempDir& dir, const std::string& folder) {
  for (const OutputFileCase& c : kOutputFileCases) {
    SCOPED_TRACE(folder + "/" + c.name);
    ExpectWriteFailure(c, dir.Path(), dir / folder / c.name);
    EXPECT_FALSE(std::filesystem::exists(dir / folder / c.name));
    if (std::filesystem::exists(dir / folder)) {
      EXPECT_TRUE(std::filesystem::is_empty(dir / folder));
    }
  }
}

TEST(Z80AssemblerOutputFiles, WriteFailuresInAMissingFolder) {
  testsupport::TempDir dir;
  ExpectWriteFailures(dir, "missing");
}

TEST(Z80AssemblerOutputFiles, WriteFailuresInAReadOnlyFolder) {
  testsupport::TempDir dir;
  const std::filesystem::path locked = dir / "locked";
  std::filesystem::create_directory(locked);
  std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  struct Restore {
    std::filesystem::path path;
    ~Restore() { std::filesystem::permissions(path, std::filesystem::perms::owner_all); }
  } restore{locked};
  if (access(locked.c_str(), W_OK) == 0) GTEST_SKIP() << "the read-only folder stays writable (running as root)";
  ExpectWriteFailures(dir, "locked");
}

// Paths where a file can be made but not written whole, or where none may be
// made: the path is a folder, a FIFO (never opened: a write would wait for a
// reader) or a link to a device that takes no bytes, or the disk is full.
// Each output fails the run, and what stands at the path is left as it was.
TEST(Z80AssemblerOutputFiles, WriteFailuresAtPathsThatTakeNoFile) {
  testsupport::TempDir dir;
  for (const OutputFileCase& c : kOutputFileCases) {
    SCOPED_TRACE(c.directive);
    const std::filesystem::path folder = dir / (std::string("folder.") + c.name);
    std::filesystem::create_directory(folder);
    {
      SCOPED_TRACE("a folder");
      ExpectWriteFailure(c, dir.Path(), folder);
      EXPECT_TRUE(std::filesystem::is_directory(folder));
      EXPECT_TRUE(std::filesystem::is_empty(folder));
    }
    const std::filesystem::path fifo = dir / (std::string("fifo.") + c.name);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    {
      SCOPED_TRACE("a FIFO");
      ExpectWriteFailure(c, dir.Path(), fifo);
      EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    }
    const std::filesystem::path full = dir / (std::string("full.") + c.name);
    std::filesystem::create_symlink("/dev/full", full);
    {
      SCOPED_TRACE("a link to /dev/full");
      ExpectWriteFailure(c, dir.Path(), full);
      EXPECT_EQ(std::filesystem::read_symlink(full), "/dev/full");
    }
    const std::filesystem::path disk = dir / (std::string("disk.") + c.name);
    {
      SCOPED_TRACE("a full disk");
      const testsupport::FileSizeLimit noRoom(0);
      ExpectWriteFailure(c, dir.Path(), disk);
    }
    EXPECT_FALSE(std::filesystem::exists(disk));
  }
  // Nothing half-written is left beside the paths either.
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    EXPECT_NE(entry.path().filename().string().rfind(".glimmerbox-", 0), 0u) << entry.path();
  }
}

}  // namespace
