// Symbol and listing files of SjAsmPlus, Pasmo and TASM: a file that Pasmo
// itself writes, and hand-made files in the fixed-column formats.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DebuggerTestSupport.h"
#include "foundation/SettingsStore.h"
#include "machine/SymbolReader.h"
#include "support/TestData.h"

// These tests feed small symbol and listing files of three assemblers to a symbol reader and check
// which places, labels and source lines come out. Most write a file, load it with a named or
// detected format, and query by label or by packed place key. The reader keeps labels from one
// load to the next, so tests that reuse it for separate cases clear it in between. The last test
// replays each format cut off at every length and compares it with the whole file. The declaration
// here gives the spawned assembler this process's environment.
extern char** environ;

namespace {

using scripttest::LogCapture;

// The default 255 stands for no particular page, so Place(0x0038) is an address alone and
// Place(0x8000, 2) is tied to RAM page 2.
constexpr PageDescriptor Place(std::uint16_t address, std::uint8_t ram = 255, std::uint8_t rom = 255) {
  return {address, static_cast<RAMPage>(ram), static_cast<ROMPage>(rom)};
}

// Runs a program with its output thrown away; its exit status, or -1.
int RunProgram(std::vector<std::string> args) {
  // The pointers refer to the strings in args, which is taken by value so that they are writable
  // and live until the child has been started. The list must end with a null pointer.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // If the spawn fails, status keeps -1. Its low seven bits are then all set, which does not read
  // as a normal exit, so the function returns -1, just as for a child ended by a signal.
  int status = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each test gets a fresh reader that starts without labels. The two helpers translate between
// places and the reader's packed keys, so expectations can be written as places.
class SymbolReaderTest : public debugtest::DebuggerTest {
 protected:
  // The place of a label, or nothing.
  std::optional<PageDescriptor> Find(const std::string& label) {
    std::uint32_t key = 0;
    if (!reader.FindSymbol(label, key)) return std::nullopt;
    return SymbolKeyToPlace(key);
  }
  // An address without listing lines gives an empty vector, so a test cannot tell a missing entry
  // from an empty one here.
  std::vector<std::string> Listing(const PageDescriptor& where) const {
    const std::vector<std::string>* lines = reader.FindListing(MakeSymbolKey(where));
    return lines ? *lines : std::vector<std::string>{};
  }

  SymbolReader reader;
};

TEST_F(SymbolReaderTest, ReadsWhatPasmoWrites) {
  GLIM_REQUIRE_TOOL("pasmo");
  const std::string source =
      "BORDCR  EQU 5C48h\n"
      "ROMCALL EQU 0038h\n"
      "        ORG 8000h\n"
      "START:  LD A,1\n"
      "draw    PROC\n"
      "        LOCAL inner\n"
      "inner:  DJNZ inner\n"
      "        RET\n"
      "        ENDP\n"
      "        ORG 0C000h\n"
      "a_very_long_label_name: NOP\n";
  const auto asmPath = Write("game.asm", source);
  const auto symPath = dir / "game.sym";
  ASSERT_EQ(RunProgram({"pasmo", asmPath.string(), (dir / "game.bin").string(), symPath.string()}), 0);
  ASSERT_TRUE(reader.LoadSymbols(AssemblerImportType::Automatic, symPath));
  EXPECT_EQ(reader.GetSymbolType(), AssemblerImportType::Pasmo);
  // Pasmo writes bare addresses, and the page follows from the address range: 0x4000 up is page 5,
  // 0x8000 up page 2, 0xC000 up page 0. Below 0x4000 lies ROM, so ROMCALL gets no RAM page.
  EXPECT_EQ(Find("BORDCR"), Place(0x5C48, 5));
  EXPECT_EQ(Find("ROMCALL"), Place(0x0038));
  EXPECT_EQ(Find("START"), Place(0x8000, 2));
  // LD A,1 takes two bytes at 0x8000, so draw starts at 0x8002. The local label inside it marks
  // the same address, and both names are kept.
  EXPECT_EQ(Find("draw"), Place(0x8002, 2));
  EXPECT_EQ(Find("a_very_long_label_name"), Place(0xC000, 0));
  // The LOCAL label is written by number.
  EXPECT_EQ(Find(".local00000000"), Place(0x8002, 2));
  EXPECT_EQ(reader.GetLabelCount(), 6u);
}

TEST_F(SymbolReaderTest, PasmoLines) {
  const struct {
    const char* line;
    const char* label;
    std::optional<PageDescriptor> place;
  } cases[] = {
      {"BORDCR EQU 05C48H", "BORDCR", Place(0x5C48, 5)},
      {"BORDCR\t\tEQU 05C48H", "BORDCR", Place(0x5C48, 5)},
      {"TWO  EQU 08000H", "TWO", Place(0x8000, 2)},  // runs of blanks separate, as Pasmo's tabs do
      {"0001 EQU 0C000H", ".local0001", Place(0xC000, 0)},
      {"lower equ 08000H", "lower", std::nullopt},
      {"BAD EQU 0XYZWH", "BAD", std::nullopt},
      {"SHORT EQU", "SHORT", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Without this, the tabbed BORDCR row could pass on the label left by the row before it.
    reader.Clear();
    // Loading succeeds even when the line yields no label: with a named format, a malformed line
    // is skipped and is not an error.
    ASSERT_TRUE(reader.LoadSymbols(AssemblerImportType::Pasmo, Write("p.sym", c.line)));
    EXPECT_EQ(Find(c.label), c.place);
  }
}

TEST_F(SymbolReaderTest, SjAsmPlusEquates) {
  const auto path = Write("s.sym",
                          "START: EQU 0x00008000\r\n"
                          "MAIN_LOOP: equ 0x00008123\r\n"
                          "ROMCALL: EQU 0x00000038\r\n"
                          "SCREEN: EQU 0x00004000\r\n"
                          "TOP: EQU 0x0000FFFF\r\n"
                          "BAD: EQU 0x0000XYZW\r\n"
                          "no colon at all 1234\r\n");
  // The lines end in CR LF and the second uses a lower-case equ; both are accepted here, whereas
  // the Pasmo format refuses lower case.
  ASSERT_TRUE(reader.LoadSymbols(AssemblerImportType::Automatic, path));
  EXPECT_EQ(reader.GetSymbolType(), AssemblerImportType::SjAsmPlus);
  EXPECT_EQ(Find("START"), Place(0x8000, 2));
  EXPECT_EQ(Find("MAIN_LOOP"), Place(0x8123, 2));
  EXPECT_EQ(Find("ROMCALL"), Place(0x0038));
  EXPECT_EQ(Find("SCREEN"), Place(0x4000, 5));
  EXPECT_EQ(Find("TOP"), Place(0xFFFF, 0));
  EXPECT_FALSE(Find("BAD"));
  // Seven lines give five labels: the value that is not hexadecimal and the line without a colon
  // are dropped, and the rest still loads.
  EXPECT_EQ(reader.GetLabelCount(), 5u);
}

TEST_F(SymbolReaderTest, SjAsmPlusPagedLabels) {
  const auto path = Write("p.sym",
                          "02:0123 LOOP\n"
                          ":4000 SCREEN\n"
                          "05:0000 X\n"
                          "07:0010 SEVEN\n"
                          "00:0001 LOW\n"
                          "0Z:0001 BAD\n"
                          "02:0123\n"
                          "START: EQU 0x00008000\n");
  ASSERT_TRUE(reader.LoadSymbols(AssemblerImportType::Automatic, path));
  EXPECT_EQ(Find("LOOP"), Place(0x8123, 2));
  EXPECT_EQ(Find("SCREEN"), Place(0x4000));
  EXPECT_EQ(Find("X"), Place(0x4000, 5));
  // Bank 7 has no fixed address among these ranges, so its offset stays as it is: 07:0010 remains
  // 0x0010. Banks 5, 2 and 0 are moved to 0x4000, 0x8000 and 0xC000, which makes 00:0001 become
  // 0xC001.
  EXPECT_EQ(Find("SEVEN"), Place(0x0010, 7));
  EXPECT_EQ(Find("LOW"), Place(0xC001, 0));
  EXPECT_FALSE(Find("BAD"));
  // The first line said the file is paged: an equate line does not fit.
  EXPECT_FALSE(Find("START"));
  EXPECT_EQ(reader.GetLabelCount(), 5u);
}

TEST_F(SymbolReaderTest, TasmSymbolsAndDetection) {
  const std::string line = "LABEL_NAME        1234";
  // The format goes by columns: ten letters and eight blanks put the address at column 18, and its
  // four digits end the line at 22. A wrong blank count in the fixture would shift the address, so
  // the length is checked first.
  ASSERT_EQ(line.size(), 22u);
  ASSERT_TRUE(reader.LoadSymbols(AssemblerImportType::Automatic,
                                 Write("t.sym", line + "\n  INDENTED  \t     8A00 trailing\nSHORT 1234\n")));
  EXPECT_EQ(reader.GetSymbolType(), AssemblerImportType::Tasm);
  EXPECT_EQ(Find("LABEL_NAME"), Place(0x1234, 255, 20));
  // Blanks before the name belong to the label, while the blanks and the tab after it are cut. The
  // text following the address is ignored.
  EXPECT_EQ(Find("  INDENTED"), Place(0x8A00, 255, 20));
  EXPECT_EQ(reader.GetLabelCount(), 2u);

  // A short first line that no assembler's: detection fails with a message;
  // read as TASM when told so.
  reader.Clear();
  const auto path = Write("short.sym", "X 1234\n" + line + "\n");
  // Detection looks at the first line, so the valid second line does not rescue the file, and
  // nothing is stored.
  EXPECT_FALSE(reader.LoadSymbols(AssemblerImportType::Automatic, path));
  EXPECT_EQ(log.lines.back().text, "[SYMR] Unable to determine the assembler that produced " + path.string());
  EXPECT_EQ(reader.GetLabelCount(), 0u);
  ASSERT_TRUE(reader.LoadSymbols(AssemblerImportType::Tasm, path));
  EXPECT_EQ(Find("LABEL_NAME"), Place(0x1234, 255, 20));

  settings.DebuggerLogLevel = 1;
  // The reader is handed its log level explicitly, before the load whose detection message is
  // expected.
  reader.SetLogLevel(settings.DebuggerLogLevel);
  reader.LoadSymbols(AssemblerImportType::Automatic, Write("t2.sym", line));
  EXPECT_EQ(log.lines.back().text, "[SYMR] Detected " + (dir / "t2.sym").string() + " as Tasm");
}

TEST_F(SymbolReaderTest, TasmLabelsFromListingComments) {
  const auto path = Write("d.sym",
                          ";; DrawSprite ; draws the sprite\n"
                          "L8A00:\n"
                          ";; Lost\n"
                          "\n"
                          "L8B00:\n"
                          ";;  Padded  \n"
                          "L8C00: ld a,1\n"
                          ";; Twice\n"
                          ";; Second\n"
                          "L8D00:\n");
  // A ";;" comment names the address label on the line right after it. The blank line therefore
  // discards Lost, and Second replaces Twice before L8D00 is reached. The name ends at the next
  // semicolon and is trimmed, which gives DrawSprite and Padded.
  ASSERT_TRUE(reader.LoadSymbols(AssemblerImportType::TasmFromListing, path));
  EXPECT_EQ(Find("DrawSprite"), Place(0x8A00));
  EXPECT_FALSE(Find("Lost"));
  EXPECT_EQ(Find("Padded"), Place(0x8C00));
  EXPECT_FALSE(Find("Twice"));
  EXPECT_EQ(Find("Second"), Place(0x8D00));
}

// A SjAsmPlus listing line with the address at `column`: line number, address,
// code bytes, then the source from column + 17.
std::string SjasmLine(std::size_t column, const std::string& addressAndCode, const std::string& source) {
  // With column 6, four blanks and "1 " fill six characters, so the address starts at column 6.
  // The column must be at least 2, or the unsigned subtraction wraps.
  std::string line = std::string(column - 2, ' ') + "1 " + addressAndCode;
  // This pads up to the source column, 23 for an address at 6. Address and code longer than 17
  // characters would be cut off here.
  line.resize(column + 17, ' ');
  return line + source;
}

TEST_F(SymbolReaderTest, SjAsmPlusListings) {
  // The address may start at either of two columns, so the same lines are tried at both.
  for (const std::size_t column : {6, 7}) {
    SCOPED_TRACE(column);
    reader.Clear();
    const std::string text = "# FILE OPENED: main.asm\n" +                                   //
                             SjasmLine(column, "8000 3E 01", "start: ld a,1") + "\n" +        //
                             SjasmLine(column, "8002 06 02", "\tld\tb,2 ; note: x") + "\n" +  //
                             SjasmLine(column, "8004 0E", ">ld c,3") + "\n" +                 //
                             SjasmLine(column, "    ", "; a comment line, no code") + "\n" + //
                             SjasmLine(column, "4000 00", "   ") + "\n" +                     //
                             SjasmLine(column, "8000 3E 01", "ld a,1 ; again") + "\n";
    ASSERT_TRUE(reader.LoadListing(AssemblerImportType::Automatic, Write("l.lst", text)));
    EXPECT_EQ(reader.GetListingType(), AssemblerImportType::SjAsmPlus);
    // Two lines with the same address are both kept, in file order. The leading label is removed
    // from the first.
    EXPECT_EQ(Listing(Place(0x8000, 2)), (std::vector<std::string>{"ld a,1", "ld a,1 ; again"}));
    // The leading tab goes and the inner one becomes a blank. The colon inside the comment is not
    // mistaken for the end of a label.
    EXPECT_EQ(Listing(Place(0x8002, 2)), (std::vector<std::string>{"ld b,2 ; note: x"}));
    EXPECT_EQ(Listing(Place(0x8004, 2)), (std::vector<std::string>{"ld c,3"}));
    // This line has a code byte but blank source, so there is no text to store for its address.
    EXPECT_TRUE(Listing(Place(0x4000, 5)).empty());
  }
  // Without the header line the listing is read as SjAsmPlus all the same.
  reader.Clear();
  ASSERT_TRUE(reader.LoadListing(AssemblerImportType::Automatic,
                                 Write("n.lst", SjasmLine(6, "9000 C9", "ret") + "\n")));
  EXPECT_EQ(reader.GetListingType(), AssemblerImportType::SjAsmPlus);
  EXPECT_EQ(Listing(Place(0x9000, 2)), (std::vector<std::string>{"ret"}));
  // The file exists and was just read as another format; it is the Pasmo type that listings
  // refuse.
  EXPECT_FALSE(reader.LoadListing(AssemblerImportType::Pasmo, dir / "n.lst"));
}

TEST_F(SymbolReaderTest, TasmListings) {
  const auto line = [](const std::string& number, const std::string& address, const std::string& code,
                       const std::string& source) {
    // Number, gap, address and one blank take 12 characters, so the code starts at column 12 and
    // the source at column 24.
    std::string text = number + "   " + address + " " + code;
    text.resize(24, ' ');
    return text + source;
  };
  const std::string text = line("0001", "0000", "", "") + "\n" +              //
                           line("0002", "8000", "3E 01", "start: ld a,1") + "\n" +  //
                           line("0003", "8002", "", "; no code") + "\n" +        //
                           line("0004", "8002", "C9", "ret ; done: yes") + "\n";
  ASSERT_TRUE(reader.LoadListing(AssemblerImportType::Automatic, Write("t.lst", text)));
  EXPECT_EQ(reader.GetListingType(), AssemblerImportType::Tasm);
  EXPECT_EQ(Listing(Place(0x8000, 255, 20)), (std::vector<std::string>{"ld a,1"}));
  // Two lines carry address 0x8002, but the one without code bytes adds nothing. Just the RET line
  // is listed, its comment intact.
  EXPECT_EQ(Listing(Place(0x8002, 255, 20)), (std::vector<std::string>{"ret ; done: yes"}));
}

TEST_F(SymbolReaderTest, LabelsAccumulateAndLaterLoadsAreFound) {
  const auto first = Write("a.sym", "ONE: EQU 0x00008000\nSAME: EQU 0x00009000\n");
  const auto second = Write("b.sym", "TWO: EQU 0x0000C000\nSAME: EQU 0x0000A000\n");
  ASSERT_TRUE(reader.LoadSymbols(AssemblerImportType::Automatic, first));
  // This lookup must come before the second load: it shows that labels added after the reader has
  // already answered a query are still found.
  EXPECT_EQ(Find("SAME"), Place(0x9000, 2));
  // Loaded after a lookup, without a clear: found by name, the later SAME winning.
  ASSERT_TRUE(reader.LoadSymbols(AssemblerImportType::Automatic, second));
  EXPECT_EQ(Find("TWO"), Place(0xC000, 0));
  EXPECT_EQ(Find("SAME"), Place(0xA000, 2));
  EXPECT_EQ(Find("ONE"), Place(0x8000, 2));
  // The same file again stores its labels twice; lookups still answer.
  ASSERT_TRUE(reader.LoadSymbols(AssemblerImportType::Automatic, first));
  // Three loads of two labels make six entries, since repeats are not merged. The first file was
  // loaded last, so SAME moves back from 0xA000 to 0x9000.
  EXPECT_EQ(reader.GetLabelCount(), 6u);
  EXPECT_EQ(Find("SAME"), Place(0x9000, 2));
  std::string label;
  EXPECT_TRUE(reader.FindLabel(MakeSymbolKey(Place(0x8000, 2)), label));
  EXPECT_EQ(label, "ONE");

  reader.Clear();
  EXPECT_FALSE(Find("ONE"));
  EXPECT_FALSE(reader.FindLabel(MakeSymbolKey(Place(0x8000, 2)), label));
  // Clearing also forgets the detected format, along with the labels.
  EXPECT_EQ(reader.GetSymbolType(), AssemblerImportType::Automatic);
}

TEST_F(SymbolReaderTest, FilesThatCannotBeRead) {
  EXPECT_FALSE(reader.LoadSymbols(AssemblerImportType::Automatic, dir / "missing.sym"));
  EXPECT_FALSE(reader.LoadListing(AssemblerImportType::Automatic, dir / "missing.lst"));
  // A file that cannot be opened makes the load return false without a log line, unlike a failed
  // detection.
  EXPECT_TRUE(log.lines.empty());
  const auto empty = Write("empty.sym", "");
  // An empty file has no first line to detect a format from, so the automatic load fails.
  EXPECT_FALSE(reader.LoadSymbols(AssemblerImportType::Automatic, empty));
  EXPECT_FALSE(reader.LoadSymbols(static_cast<AssemblerImportType>(5), Write("x.sym", "A: EQU 0x00000001")));
  EXPECT_EQ(GetAssemblerImportTypeText(static_cast<AssemblerImportType>(5)), "<Unknown AssemblerImportType>");
  EXPECT_EQ(GetAssemblerImportTypeText(AssemblerImportType::TasmFromListing), "Tasm (taking symbols from listing)");
}

// Every prefix of each format's fixture is read without reading past the end
// and gives nothing the whole file does not give: never more labels, and a
// prefix that ends with a line gives the labels and listing lines of its
// lines at the places the whole file gives them.
TEST_F(SymbolReaderTest, EveryPrefixOfEveryFormat) {
  const struct {
    AssemblerImportType type;
    bool listing;
    std::string text;
    std::vector<std::string> labels;       // what the whole file names
    std::optional<PageDescriptor> listed;  // a place the whole listing fills
  } fixtures[] = {
      {AssemblerImportType::SjAsmPlus, false, "START: EQU 0x00008000\nX: EQU 0x00000001\n", {"START", "X"}, {}},
      {AssemblerImportType::SjAsmPlus, false, "02:0123 LOOP\n:4000 SCREEN\n05:0000 X\n", {"LOOP", "SCREEN", "X"}, {}},
      {AssemblerImportType::Pasmo, false, "BORDCR\t\tEQU 05C48H\n0001\tEQU 0C000H\n", {"BORDCR", ".local0001"}, {}},
      {AssemblerImportType::Tasm, false, "LABEL_NAME        1234\nOTHER             8000\n",
       {"LABEL_NAME", "OTHER"}, {}},
      {AssemblerImportType::TasmFromListing, false, ";; Draw ; x\nL8A00:\n", {"Draw"}, {}},
      {AssemblerImportType::SjAsmPlus, true, SjasmLine(6, "8000 3E 01", "start: ld a,1") + "\n", {}, Place(0x8000, 2)},
      {AssemblerImportType::Tasm, true, "0002   8000 3E 01        start: ld a,1\n", {}, Place(0x8000, 255, 20)},
  };
  const auto load = [](SymbolReader& into, AssemblerImportType type, bool listing, const std::filesystem::path& path) {
    return listing ? into.LoadListing(type, path) : into.LoadSymbols(type, path);
  };
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.text);
    SymbolReader whole;
    ASSERT_TRUE(load(whole, f.type, f.listing, Write("whole", f.text)));
    // The listed names must be the complete set, because the prefix checks below take any label
    // outside it as an error.
    ASSERT_EQ(whole.GetLabelCount(), f.labels.size());
    std::vector<std::uint32_t> wholeKeys;
    for (const std::string& label : f.labels) {
      std::uint32_t key = 0;
      ASSERT_TRUE(whole.FindSymbol(label, key)) << label;
      wholeKeys.push_back(key);
    }
    // This points into the whole reader, which outlives the prefix loop and is not loaded again,
    // so the pointer stays valid.
    const std::vector<std::string>* wholeListing = f.listed ? whole.FindListing(MakeSymbolKey(*f.listed)) : nullptr;
    if (f.listed) {
      ASSERT_NE(wholeListing, nullptr);
    }

    for (std::size_t size = 0; size <= f.text.size(); ++size) {
      SCOPED_TRACE(size);
      const auto path = Write("prefix", f.text.substr(0, size));
      // The empty prefix counts as complete lines. Testing for it first also keeps size - 1 from
      // wrapping.
      const bool endsWithLine = size == 0 || f.text[size - 1] == '\n';
      for (const AssemblerImportType type : {f.type, AssemblerImportType::Automatic}) {
        SymbolReader prefixReader;
        const bool loaded = load(prefixReader, type, f.listing, path);
        // A named type always reads what is there; detection may fail on too little.
        if (type != AssemblerImportType::Automatic) {
          EXPECT_TRUE(loaded);
        }
        EXPECT_LE(prefixReader.GetLabelCount(), whole.GetLabelCount());
        // Comparing found labels alone would also accept a reader that finds nothing; at full
        // length the count has to match.
        if (size == f.text.size() && type == f.type) {
          EXPECT_EQ(prefixReader.GetLabelCount(), whole.GetLabelCount());
        }
        // A prefix cut inside a line may hold a shortened name, so it is held to the count limit
        // alone. The key checks need complete lines.
        if (!endsWithLine || !loaded) continue;
        std::size_t found = 0;
        for (std::size_t i = 0; i < f.labels.size(); ++i) {
          std::uint32_t key = 0;
          if (!prefixReader.FindSymbol(f.labels[i], key)) continue;
          ++found;
          EXPECT_EQ(key, wholeKeys[i]) << f.labels[i];
        }
        // If the reader held a label that the whole file does not name, its count would exceed the
        // number found.
        EXPECT_EQ(found, prefixReader.GetLabelCount());
        // Detection may take a one-line listing for another assembler's.
        if (f.listed && prefixReader.GetListingType() == whole.GetListingType()) {
          const std::vector<std::string>* lines = prefixReader.FindListing(MakeSymbolKey(*f.listed));
          // Each listing fixture is a single line, so the place is filled at full length, and the
          // shorter prefix that gets here is the empty one.
          if (size == f.text.size()) {
            ASSERT_NE(lines, nullptr);
            EXPECT_EQ(*lines, *wholeListing);
          } else {
            EXPECT_EQ(lines, nullptr);
          }
        }
      }
    }
  }
}

}  // namespace
