// Symbol and listing files beside a loaded program: read on the loading road
// when the settings ask for it, in the format the settings name, from a
// folder or from the same archive, and gone when the program is replaced.
#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "HostTestSupport.h"
#include "foundation/SettingsGuard.h"
#include "foundation/SettingsStore.h"
#include "machine/DebuggerEvalExpr.h"
#include "machine/SymbolCollection.h"
#include "machine/SymbolReader.h"

namespace {

using tapetest::Bytes;
using testsupport::WriteZip;

// The value 255 means no page. Place(0x8000, 2) is an address in RAM page 2, Place(0x1234, 255,
// 20) one in a ROM page, and Place(0x8A00) an address with no page at all.
constexpr PageDescriptor Place(std::uint16_t address, std::uint8_t ram = 255, std::uint8_t rom = 255) {
  return {address, static_cast<RAMPage>(ram), static_cast<ROMPage>(rom)};
}

// Copies the characters alone, with no terminating zero, so the files hold exactly the text given.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A SjAsmPlus listing line: line number, address and code from column 6,
// the source from column 23.
std::string SjasmListingLine(const std::string& addressAndCode, const std::string& source) {
  // The prefix takes six characters, so "8000 C9" ends at column 13 and is padded to 23. The
  // resize would also cut, so the address and code must fit in 17 characters.
  std::string line = "    1 " + addressAndCode;
  line.resize(23, ' ');
  return line + source;
}

// Each test puts files named alike side by side, loads the program through the host and then asks
// the symbol collection through the small lookups below. The guard is declared first, so it is
// built before the host and destroyed after it.
class MachineHostSymbolsTest : public ::testing::Test {
 protected:
  MachineHostSymbolsTest() {
    hosttest::UseSpectrumROMs();
    MachineSettings& settings = host.EditSettings();
    settings.DebuggerAutoLoadSymbols = true;
    settings.DebuggerAutoLoadSource = true;
    // With 0 the reader works out the assembler from the file's contents; the tests that need a
    // fixed format set another number.
    settings.DebuggerAssemblerType = 0;
    host.tapeAutoLoad = false;
    host.tapeFlashLoad = false;
    // EXPECT is used because the ASSERT macros return from the function on failure, which a
    // constructor does not allow.
    EXPECT_NE(host.CreateMachine(Model::spectrum_48k), nullptr);
  }

  // The name may hold folders, such as "sjasm/game.lst"; the missing ones are made first, since
  // writing the file needs them.
  std::filesystem::path Write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories((dir / name).parent_path());
    testsupport::WriteAll(dir / name, Text(text));
    return dir / name;
  }
  // A program of each kind the road hands to the symbol step: a snapshot
  // the host saved itself, or a small tape.
  std::filesystem::path Program(const std::string& name) {
    const std::filesystem::path path = dir / name;
    std::filesystem::create_directories(path.parent_path());
    if (path.extension() == ".tap") {
      testsupport::WriteAll(path, tapetest::BasicAndCodeTap());
    } else {
      // A snapshot holds whatever machine the host has at the time of the call, so a machine must
      // exist. EXPECT is needed here because the function returns a value, which the fatal ASSERT
      // macros do not allow.
      EXPECT_EQ(host.Save(path, false), Status::ok);
    }
    return path;
  }
  // Makes the program as a real file under "bytes" and reads it back, so that an archive can be
  // built from the same contents the other tests load.
  Bytes ProgramBytes(const std::string& extension) {
    const std::filesystem::path path = Program("bytes/p" + extension);
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // An unknown label gives an empty optional, so a test can compare the result with a Place or
  // just ask whether it is there.
  std::optional<PageDescriptor> Find(const std::string& label) {
    PageDescriptor where{};
    if (!host.GetSymbolCollection().FindSymbol(label, where)) return std::nullopt;
    return where;
  }
  // Goes through the debugger's evaluator rather than the collection, so it also shows whether
  // expressions can see the label. An expression that fails gives an empty optional.
  std::optional<std::int64_t> Eval(const std::string& expression) {
    std::int64_t value = 0;
    if (!host.GetDebuggerEvaluator().Evaluate(expression, value)) return std::nullopt;
    return value;
  }
  std::string NameAt(const PageDescriptor& where) {
    std::string name;
    return host.GetSymbolCollection().FindName(where, name) ? name : "(none)";
  }
  // The lines are copied, so the result stays valid after the next load. No reader in the program
  // slot and no listing at that address both give an empty list.
  std::vector<std::string> Listing(const PageDescriptor& where) {
    const SymbolReader* reader = host.GetSymbolCollection().GetReader(SymbolCollection::kProgramSlot);
    const std::vector<std::string>* lines = reader ? reader->FindListing(MakeSymbolKey(where)) : nullptr;
    return lines ? *lines : std::vector<std::string>{};
  }

  testsupport::SettingsGuard settingsGuard;
  hosttest::LogSink log;
  testsupport::TempDir dir;
  MachineHost host{nullptr};
};

}  // namespace

// Each label is checked in three ways: to its place with the page, to a plain address through the
// evaluator, and back from the place to the name.
TEST_F(MachineHostSymbolsTest, EachAssemblersSymbolFileBesideASnapshotOrATape) {
  // The expected pages follow the 48K memory map, with RAM page 5 at 0x4000 and page 2 at 0x8000.
  // So "02:0123" is offset 0x0123 in page 2, address 0x8123.
  const struct {
    const char* name;
    std::int32_t type;  // DebuggerAssemblerType
    const char* symbols;
    const char* label;
    PageDescriptor place;
  } cases[] = {
      {"sjasmplus", 0, "START: EQU 0x00008000\n", "START", Place(0x8000, 2)},
      {"sjasmplus paged", 0, "02:0123 LOOP\n:4000 SCREEN\n", "LOOP", Place(0x8123, 2)},
      {"pasmo", 0, "BORDCR EQU 05C48H\n", "BORDCR", Place(0x5C48, 5)},
      // The label padded to 18 characters, then the address.
      {"tasm", 0, "LABEL_NAME        1234\n", "LABEL_NAME", Place(0x1234, 255, 20)},
      // A first line that names no assembler: read only because the setting
      // names TASM.
      {"tasm by setting", 3, "\nSHORT             9000\n", "SHORT", Place(0x9000, 255, 20)},
      {"tasm from listing", 4, ";; DrawSprite ; draws\nL8A00:\n", "DrawSprite", Place(0x8A00)},
  };
  for (const auto& c : cases) {
    for (const std::string extension : {".z80", ".tap"}) {
      // The inner brackets join a literal to a std::string first. Without them the sum would start
      // with two plain char pointers, which does not compile.
      SCOPED_TRACE(c.name + (" beside a " + extension));
      // Each pair of case and extension has its own folder, so every "game.sym" lies beside just
      // one program.
      const std::string folder = std::string(c.name) + extension + "/";
      host.EditSettings().DebuggerAssemblerType = c.type;
      const std::filesystem::path program = Program(folder + "game" + extension);
      Write(folder + "game.sym", c.symbols);
      ASSERT_EQ(host.LoadFile(program, false), Status::ok);
      EXPECT_EQ(host.GetSymbolCollection().GetSymbolPath(), dir / folder / "game.sym");
      EXPECT_EQ(Find(c.label), c.place);
      EXPECT_EQ(Eval(c.label), c.place.address);
      EXPECT_EQ(NameAt(c.place), c.label);
    }
  }
}

TEST_F(MachineHostSymbolsTest, ALabelOnAPageIsNamedOnlyWithThatPage) {
  // Paged SjAsmPlus: page 2 offset 0 is 0x8000; SCREEN has no page.
  Write("game.sym", "02:0000 START\n:4000 SCREEN\n");
  ASSERT_EQ(host.LoadFile(Program("game.z80"), false), Status::ok);
  // START was stored with page 2, so it is found only when that page is asked for; no page and
  // page 5 both miss.
  EXPECT_EQ(NameAt(Place(0x8000, 2)), "START");
  EXPECT_EQ(NameAt(Place(0x8000)), "(none)");
  EXPECT_EQ(NameAt(Place(0x8000, 5)), "(none)");
  // Stored with no page, SCREEN is named wherever it is asked for.
  EXPECT_EQ(NameAt(Place(0x4000)), "SCREEN");
  EXPECT_EQ(NameAt(Place(0x4000, 5)), "SCREEN");
}

TEST_F(MachineHostSymbolsTest, ListingBesideTheProgram) {
  // The instruction at 8000 has two bytes, 3E 01, so the next line is at 8002. The label in the
  // source column is not kept: "start: ld a,1" is listed as "ld a,1".
  const std::string sjasm = "# file opened: game.asm\n" + SjasmListingLine("8000 3E 01", "start: ld a,1") + "\n" +
                            SjasmListingLine("8002 C9", "ret") + "\n";
  Write("sjasm/game.lst", sjasm);
  ASSERT_EQ(host.LoadFile(Program("sjasm/game.tap"), false), Status::ok);
  EXPECT_EQ(host.GetSymbolCollection().GetListingPath(), dir / "sjasm" / "game.lst");
  EXPECT_EQ(Listing(Place(0x8000, 2)), std::vector<std::string>{"ld a,1"});
  EXPECT_EQ(Listing(Place(0x8002, 2)), std::vector<std::string>{"ret"});

  // A TASM listing, read as such because its first line says so.
  std::string code = "0002   9000 C9";
  // Padding to 24 characters puts the source at column 24, one further than in the SjAsmPlus
  // lines.
  code.resize(24, ' ');
  const std::string tasm = "0001   0000\n" + code + "ret\n";
  Write("tasm/game.lst", tasm);
  ASSERT_EQ(host.LoadFile(Program("tasm/game.z80"), false), Status::ok);
  EXPECT_TRUE(Listing(Place(0x8000, 2)).empty());  // the first program's listing went with it
  EXPECT_EQ(Listing(Place(0x9000, 255, 20)), std::vector<std::string>{"ret"});
}

TEST_F(MachineHostSymbolsTest, FilesInTheSameArchive) {
  const Bytes tape = ProgramBytes(".tap");
  const Bytes snapshot = ProgramBytes(".z80");
  const std::string listing = SjasmListingLine("8000 C9", "ret") + "\n";
  // The order of the members matters: readme.txt is no program, so games/game.tap is the first one
  // and is taken when only the archive is named. Its companions are in the same folder inside the
  // archive.
  ASSERT_TRUE(WriteZip(dir / "set.zip", {{"readme.txt", Text("hello")},
                                          {"games/game.tap", tape},
                                          {"games/game.sym", Text("START: EQU 0x00008000\n")},
                                          {"games/game.lst", Text(listing)},
                                          {"other.z80", snapshot},
                                          {"other.sym", Text("OTHER: EQU 0x0000C000\n")}}));
  // The archive alone: its first program is taken, and the files named like it.
  ASSERT_EQ(host.LoadFile(dir / "set.zip", false), Status::ok);
  // A file in an archive is named by the archive's path, a colon and the member's path, the same
  // form that selects other.z80 below.
  EXPECT_EQ(host.GetSymbolCollection().GetSymbolPath().string(), (dir / "set.zip").string() + ":games/game.sym");
  EXPECT_EQ(Find("START"), Place(0x8000, 2));
  EXPECT_EQ(Listing(Place(0x8000, 2)), std::vector<std::string>{"ret"});
  // A member named in the path.
  ASSERT_EQ(host.LoadFile((dir / "set.zip").string() + ":other.z80", false), Status::ok);
  // On the 48K machine 0xC000 lies in RAM page 0.
  EXPECT_EQ(Find("OTHER"), Place(0xC000, 0));
  EXPECT_FALSE(Find("START"));
}

TEST_F(MachineHostSymbolsTest, EachSettingGovernsItsOwnFile) {
  Write("game.sym", "START: EQU 0x00008000\n");
  Write("game.lst", SjasmListingLine("8000 C9", "ret") + "\n");
  const std::filesystem::path program = Program("game.z80");
  // Both settings on is what the fixture starts with, so only the other combinations are tried.
  const struct {
    bool symbols;
    bool source;
  } cases[] = {{false, false}, {true, false}, {false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "symbols " << c.symbols << ", source " << c.source);
    host.EditSettings().DebuggerAutoLoadSymbols = c.symbols;
    host.EditSettings().DebuggerAutoLoadSource = c.source;
    ASSERT_EQ(host.LoadFile(program, false), Status::ok);
    // The case with symbols off and source on follows one that loaded START, so it also shows that
    // the label does not remain from the load before.
    EXPECT_EQ(Find("START").has_value(), c.symbols);
    EXPECT_EQ(Listing(Place(0x8000, 2)).size(), c.source ? 1u : 0u);
  }
}

TEST_F(MachineHostSymbolsTest, ReplacingTheProgramDropsItsLabels) {
  Write("a.sym", "FIRST: EQU 0x00008000\n");
  Write("b.sym", "SECOND: EQU 0x00009000\n");
  const std::filesystem::path first = Program("a.z80");
  ASSERT_EQ(host.LoadFile(first, false), Status::ok);
  ASSERT_TRUE(Find("FIRST"));
  ASSERT_EQ(host.LoadFile(Program("b.tap"), false), Status::ok);
  // Checked both in the collection and through the evaluator, so neither may keep the old label.
  EXPECT_FALSE(Find("FIRST"));
  EXPECT_FALSE(Eval("FIRST"));
  EXPECT_EQ(Find("SECOND"), Place(0x9000, 2));
  // A program with no symbol file beside it leaves none.
  ASSERT_EQ(host.LoadFile(Program("c.z80"), false), Status::ok);
  EXPECT_FALSE(Find("SECOND"));

  // A reset and a new machine replace the program too.
  ASSERT_EQ(host.LoadFile(first, false), Status::ok);
  ASSERT_TRUE(Find("FIRST"));
  // The reset drops the labels, so the file has to be loaded again before the new machine can be
  // tested.
  host.Reset(false);
  EXPECT_FALSE(Find("FIRST"));
  ASSERT_EQ(host.LoadFile(first, false), Status::ok);
  ASSERT_NE(host.CreateMachine(Model::spectrum_128k), nullptr);
  EXPECT_FALSE(Find("FIRST"));
}

TEST_F(MachineHostSymbolsTest, AMissingOrUnreadableSymbolFileLeavesTheLoadAlone) {
  // None beside it.
  EXPECT_EQ(host.LoadFile(Program("none/game.z80"), false), Status::ok);
  // A folder where the file would be.
  std::filesystem::create_directories(dir / "folder" / "game.sym");
  // Both names are taken by folders, so opening either as a file must fail without harm to the
  // tape's own load.
  std::filesystem::create_directories(dir / "folder" / "game.lst");
  EXPECT_EQ(host.LoadFile(Program("folder/game.tap"), false), Status::ok);
  // A file no assembler wrote.
  const std::filesystem::path unknown = Write("text/game.sym", "hello\n");
  EXPECT_EQ(host.LoadFile(Program("text/game.z80"), false), Status::ok);
  // The log covers all three loads, so a single line here also shows that the absent files and the
  // folders were passed over without a message from the symbol reader.
  EXPECT_EQ(log.With("[SYMR] "),
            std::vector<std::string>{"[SYMR] Unable to determine the assembler that produced " + unknown.string()});
  EXPECT_TRUE(log.With("[HOST] Unable").empty());
  EXPECT_FALSE(Find("hello"));
}

TEST_F(MachineHostSymbolsTest, DebuggerLogLevelTimesTheLoadsAndNamesTheAssembler) {
  host.EditSettings().DebuggerLogLevel = 1;
  const std::filesystem::path symbols = Write("game.sym", "BORDCR EQU 05C48H\n");
  const std::filesystem::path listing = Write("game.lst", SjasmListingLine("8000 C9", "ret") + "\n");
  ASSERT_EQ(host.LoadFile(Program("game.z80"), false), Status::ok);
  // Only the symbol file's detection is reported; the listing adds no such line.
  EXPECT_EQ(log.With("[SYMR] "), std::vector<std::string>{"[SYMR] Detected " + symbols.string() + " as Pasmo"});
  const std::vector<std::string> timers = log.With("[TIMR] SymbolCollection::");
  ASSERT_EQ(timers.size(), 2u);
  // The message ends with a time that differs from run to run, so only its start is compared:
  // rfind with position 0 gives 0 exactly when the text begins with the prefix. The indexes also
  // fix the order, symbols before listing.
  EXPECT_EQ(timers[0].rfind("[TIMR] SymbolCollection::LoadSymbols from " + symbols.string() + " took ", 0), 0u)
      << timers[0];
  EXPECT_EQ(timers[1].rfind("[TIMR] SymbolCollection::LoadListing from " + listing.string() + " took ", 0), 0u)
      << timers[1];
}
