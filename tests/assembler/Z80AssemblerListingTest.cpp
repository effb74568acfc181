// The listing file: its header, the columns of each listed line, bytes over
// continuation lines and cut after 64, definitions and their ends, included
// and expanded lines, the UNREFS report at its end, and what is (and is not)
// left on disk when the run fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "Z80AssemblerTestSupport.h"
#include "foundation/ProductInfo.h"

namespace {

// A source in memory named "test.asm" with a listing to the base folder's
// default path, or to `path` when given.
struct ListingRun {
  // Declared before listing because members are initialised in declaration order and listing's
  // initialiser already uses this folder.
  testsupport::TempDir dir;
  asmtest::Run run;
  // Starts as the default path in the run's own folder. Text moves it when given a path, and a
  // test may also set it directly so that Lines and Body read a listing made by some other run.
  std::filesystem::path listing = dir / "glimmerbox_asm.lst";

  // Assembles the text as "test.asm" with the listing switched on and returns the status of the
  // run. It may be called repeatedly on one object, but an empty path does not set listing back to
  // its default after an earlier call moved it.
  Status Text(std::string_view text, const std::filesystem::path& path = {}) {
    auto source = std::make_shared<DataSource>();
    source->SetMemoryData(std::vector<std::uint8_t>(text.begin(), text.end()), "test.asm");
    glimz80::AssemblerOptions request;
    request.source = source;
    request.baseFolder = dir.Path();
    request.saveListing = true;
    // An empty path is handed on as it is, so the assembler has to choose the default name itself.
    // The tests then look for the file where the initial value of listing expects it.
    request.listingPath = path;
    if (!path.empty()) listing = path;
    return run.Assemble(request);
  }

  // The listing's lines without their CR LF; a line end of any other kind
  // fails the test.
  std::vector<std::string> Lines() const {
    const std::vector<std::uint8_t> bytes = testsupport::ReadAll(listing);
    const std::string text(bytes.begin(), bytes.end());
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Reads one line per turn: "a\r\nb\r\n" gives a at 0, then b at 3, and stops at 6, the size,
    // so the final CR LF adds no empty line. An empty file gives no lines.
    while (start < text.size()) {
      const std::size_t end = text.find("\r\n", start);
      EXPECT_NE(end, std::string::npos) << "the last line has no CR LF";
      // EXPECT_NE only records the failure, since the fatal form cannot be used in a function that
      // returns a value. Without this break, npos + 2 would wrap round to 1 and the loop would
      // never end.
      if (end == std::string::npos) break;
      const std::string line = text.substr(start, end - start);
      // The search above stops only at a full CR LF pair, so a lone CR or LF ends up inside the
      // line and is caught here.
      EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
      lines.push_back(line);
      start = end + 2;
    }
    return lines;
  }

  // The lines after the two header lines.
  std::vector<std::string> Body() const {
    std::vector<std::string> lines = Lines();
    // With fewer than two lines, begin() + 2 would lie past the end. The empty result makes the
    // caller's comparison fail instead.
    if (lines.size() < 2) return {};
    return {lines.begin() + 2, lines.end()};
  }
};

// One row of the column table: a source and its whole expected body, so that a surplus line fails
// the case just as a missing one does.
struct ListingCase {
  const char* name;
  const char* source;
  std::vector<std::string> lines;  // after the header
};

// The header lines carry line number 0 and address 0000 and leave the byte column blank, so they
// share the layout of the source lines. One line of source therefore gives three lines in the
// file.
TEST(Z80AssemblerListing, HeaderNamesTheProgramAndItsRevision) {
  ListingRun listing;
  ASSERT_EQ(listing.Text("  NOP\n"), Status::ok) << listing.run.FirstMessage();
  const std::vector<std::string> lines = listing.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "    0  0000              ; Listing produced by Glimmerbox " + std::string(ProductVersion) + " " +
                          std::string(ProductCommit));
  EXPECT_EQ(lines[1], "    0  0000              ;");
  EXPECT_EQ(lines[2], "    1  0000 00             NOP");
  const auto& generated = listing.run.assembler.GetResults().generatedFiles;
  // The listing is the only output asked for, so its path must be the sole entry. The size is
  // asserted first because the next check indexes the list.
  ASSERT_EQ(generated.size(), 1u);
  EXPECT_EQ(generated[0], listing.listing);
}

// Each line has the number right-aligned in five places, a plus or a blank, a blank, four address
// digits, a blank and a byte field of 13 characters. The source text, with its own indentation,
// thus starts at column 25 counted from 0.
TEST(Z80AssemblerListing, LinesShowNumberAddressBytesAndText) {
  // Some rows depend on arithmetic. DS 100 moves the address by 64 hex, from c000 to c064. The
  // macro call emits two bytes, so its expanded ENDM stands at 0002. JP later is three bytes long,
  // which puts the label at 0003 and lists the jump as C3 03 00, low byte first.
  const ListingCase cases[] = {
      {"one instruction at 8000",
       "  ORG $8000\n  NOP\n",
       {"    1  0000                ORG $8000",
        "    2  8000 00             NOP"}},
      {"six bytes go on over a continuation line without text",
       "  ORG $8000\n  DB 1,2,3,4,5,6 ; six\n",
       {"    1  0000                ORG $8000",
        "    2  8000 01 02 03 04    DB 1,2,3,4,5,6 ; six",
        "    2  8004 05 06        "}},
      {"lower-case addresses, upper-case bytes",
       "  ORG $C000\n  JP $ABCD\n",
       {"    1  0000                ORG $C000",
        "    2  c000 C3 CD AB       JP $ABCD"}},
      {"more than 64 bytes: three and ...",
       "  ORG $c000\n  DS 100,$C3\n  NOP\n",
       {"    1  0000                ORG $c000",
        "    2  c000 C3 C3 C3 ...   DS 100,$C3",
        "    3  c064 00             NOP"}},
      {"a label and a comment line list no bytes",
       "start:\n; note\n",
       {"    1  0000              start:",
        "    2  0000              ; note"}},
      {"MACRO to ENDM show ~, ENDM nothing; the call lists its expansion",
       "  MACRO twice, v\n  DB v, v\n  ENDM\n  twice 7\n",
       {"    1  0000 ~              MACRO twice, v",
        "    2  0000 ~              DB v, v",
        "    3  0000                ENDM",
        "    4  0000                twice 7",
        "    2+ 0000 07 07          DB 7, 7",
        "    3+ 0002                ENDM"}},
      {"a STRUCT definition shows ~, its instance the bytes",
       "  STRUCT pt\nx DB 1\ny DW 2\n  ENDS\nhere pt\n",
       {"    1  0000 ~              STRUCT pt",
        "    2  0000 ~            x DB 1",
        "    3  0000 ~            y DW 2",
        "    4  0000                ENDS",
        "    5  0000 01 02 00     here pt"}},
      {"a REPT body shows ~ while recorded, then its replays",
       "  REPT 2\n  NOP\n  ENDR\n",
       {"    1  0000 ~              REPT 2",
        "    2  0000 ~              NOP",
        "    3  0000                ENDR",
        "    2  0000 00             NOP",
        "    3  0001                ENDR",
        "    2  0001 00             NOP",
        "    3  0002                ENDR"}},
      {"lines of a false IF are listed without bytes",
       "  IF 0\n  NOP\n  ENDIF\n",
       {"    1  0000                IF 0",
        "    2  0000                NOP",
        "    3  0000                ENDIF"}},
      {"names defined further down are listed with their final values",
       "  JP later\nlater: NOP\n",
       {"    1  0000 C3 03 00       JP later",
        "    2  0003 00           later: NOP"}},
  };
  for (const ListingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new run for each row gives it a folder and assembler of its own, so no listing or symbol
    // is carried over. A row that fails to assemble ends the test, while a wrong listing lets the
    // later rows run.
    ListingRun listing;
    ASSERT_EQ(listing.Text(c.source), Status::ok) << listing.run.FirstMessage();
    // The comparison includes trailing blanks: a continuation line without text is still padded to
    // column 25.
    EXPECT_EQ(listing.Body(), c.lines);
  }
}

TEST(Z80AssemblerListing, BytesAreListedInFullUpTo64) {
  // 64 bytes: sixteen listing lines of four; 65: one line cut with "...".
  for (const int count : {64, 65}) {
    SCOPED_TRACE(count);
    ListingRun listing;
    ASSERT_EQ(listing.Text("  ORG $FF00\n  DS " + std::to_string(count) + ", $5A\n"), Status::ok)
        << listing.run.FirstMessage();
    const std::vector<std::string> body = listing.Body();
    if (count == 64) {
      // One ORG line and 64 / 4 = 16 byte lines. The last of them starts at ff00 + 15 * 4 = ff3c
      // and repeats line number 2 without the source text.
      ASSERT_EQ(body.size(), 17u);
      EXPECT_EQ(body[1], "    2  ff00 5A 5A 5A 5A    DS 64, $5A");
      EXPECT_EQ(body[16], "    2  ff3c 5A 5A 5A 5A  ");
    } else {
      ASSERT_EQ(body.size(), 2u);
      EXPECT_EQ(body[1], "    2  ff00 5A 5A 5A ...   DS 65, $5A");
    }
  }
}

TEST(Z80AssemblerListing, NumbersOfSixDigitsPushTheColumnsRight) {
  ListingRun listing;
  ASSERT_EQ(listing.Text(std::string(99999, '\n') + "  NOP\n"), Status::ok) << listing.run.FirstMessage();
  const std::vector<std::string> body = listing.Body();
  ASSERT_EQ(body.size(), 100000u);
  EXPECT_EQ(body[99998], "99999  0000              ");
  EXPECT_EQ(body[99999], "100000  0000 00             NOP");
}

// Uses real files, unlike the other column tests, so that INCLUDE has a neighbour to find. Neither
// a base folder nor a listing path is set, so the listing goes beside the source as main.lst.
TEST(Z80AssemblerListing, IncludedLinesCarryAPlus) {
  testsupport::TempDir dir;
  testsupport::WriteAll(dir / "inc.asm", {' ', ' ', 'D', 'B', ' ', '1', '\n'});
  const std::string main = "  ORG $8000\n  INCLUDE inc.asm\n  NOP\n";
  testsupport::WriteAll(dir / "main.asm", std::vector<std::uint8_t>(main.begin(), main.end()));
  asmtest::Run run;
  glimz80::AssemblerOptions request;
  request.source = std::make_shared<DataSource>((dir / "main.asm").string());
  request.saveListing = true;
  ASSERT_EQ(run.Assemble(request), Status::ok) << run.FirstMessage();

  // Serves only to read: it assembles nothing, and its listing is pointed at the file the run
  // above has written. The expected plus line is numbered within inc.asm, hence 1 and not 3.
  ListingRun reader;
  reader.listing = dir / "main.lst";
  // The INCLUDE line stands above the included lines and, like every line,
  // once more after them: with its own address and no bytes.
  const std::vector<std::string> expected = {
      "    1  0000                ORG $8000",
      "    2  8000                INCLUDE inc.asm",
      "    1+ 8000 01             DB 1",
      "    2  8000                INCLUDE inc.asm",
      "    3  8001 00             NOP",
  };
  EXPECT_EQ(reader.Body(), expected);
}

TEST(Z80AssemblerListing, UnrefsReportEndsTheListing) {
  ListingRun listing;
  ASSERT_EQ(listing.Text("  ORG $8000\none: JP one\n  UNREFS\ntwo: NOP\nthree: NOP\n  LD HL,one\n"), Status::ok)
      << listing.run.FirstMessage();
  std::vector<std::string> body = listing.Body();
  // Six source lines, then ten report lines: the label total, two names and the seven lines in
  // rest. The fixed size also guards the indexing below.
  ASSERT_EQ(body.size(), 6u + 10u);
  // Report lines have line 0, no bytes and the address of the last line.
  const std::vector<std::string> report(body.begin() + 6, body.end());
  EXPECT_EQ(report[0], "    0  8005              ; Total 3 labels. Of those, the following were unreferenced:");
  // The two unreferenced labels, in the table's own order.
  std::vector<std::string> named = {report[1], report[2]};
  // Sorting makes the check independent of the table's order; "three" then comes before "two".
  std::sort(named.begin(), named.end());
  EXPECT_EQ(named[0], "    0  8005              ; \t\tthree ($8004) @ test.asm(5)");
  EXPECT_EQ(named[1], "    0  8005              ; \t\ttwo ($8003) @ test.asm(4)");
  const std::vector<std::string> rest = {
      "    0  8005              ; ",
      "    0  8005              ; Total 2 identifiers. All were referenced.",
      "    0  8005              ; ",
      "    0  8005              ; Total 0 structs. All were referenced.",
      "    0  8005              ; ",
      "    0  8005              ; Total 0 macros. All were referenced.",
      "    0  8005              ; ",
  };
  EXPECT_EQ(std::vector<std::string>(report.begin() + 3, report.end()), rest);
}

TEST(Z80AssemblerListing, AnErrorInTheListingPassKeepsTheLinesBeforeIt) {
  // IFNLABEL holds in the source pass (the label comes later) but not in the
  // listing pass, which then meets the ELSE branch for the first time.
  ListingRun listing;
  EXPECT_EQ(listing.Text("  IFNLABEL later\n  NOP\n  ELSE\n  BOGUS\n  ENDIF\nlater: NOP\n"),
            Status::unknown_directive);
  EXPECT_EQ(listing.run.FirstMessage(), "test.asm(4) : Unrecognised directive or mnemonic 'BOGUS'");
  const std::vector<std::string> expected = {
      "    1  0000                IFNLABEL later",
      "    2  0000                NOP",
      "    3  0000                ELSE",
  };
  EXPECT_EQ(listing.Body(), expected);
  // The partial listing was just read from disk, yet the failed run does not name it as a
  // generated file.
  EXPECT_TRUE(listing.run.assembler.GetResults().generatedFiles.empty());
}

// A listing that cannot be written fails the run with its path and leaves
// neither a listing nor a temporary file in the folder.
void ExpectListingFailure(const std::filesystem::path& folder, const std::filesystem::path& path) {
  // This run has a temporary folder of its own; the folder checked at the end is the caller's. It
  // must exist, because is_empty throws for a missing one. Only non-fatal checks are used, and the
  // caller can still restore permissions when one of them fails.
  ListingRun listing;
  EXPECT_EQ(listing.Text("  NOP\n", path), Status::save_file_error);
  EXPECT_EQ(listing.run.FirstMessage(), "Unable to create listing file: " + path.string());
  EXPECT_EQ(listing.run.assembler.GetResults().status, Status::save_file_error);
  EXPECT_TRUE(listing.run.assembler.GetResults().generatedFiles.empty());
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST(Z80AssemblerListing, UnwritablePathFailsAndLeavesNoFile) {
  testsupport::TempDir dir;
  {
    SCOPED_TRACE("a folder that does not exist");
    // The existing parent is passed as the folder to check, which also shows that "missing" was
    // not created on the way.
    ExpectListingFailure(dir.Path(), dir / "missing" / "out.lst");
  }
  {
    SCOPED_TRACE("a path that names a folder");
    std::filesystem::create_directory(dir / "taken.lst");
    // Here the path is itself the folder to check: it has to survive as a folder with nothing put
    // into it.
    ExpectListingFailure(dir / "taken.lst", dir / "taken.lst");
  }
}

TEST(Z80AssemblerListing, ReadOnlyFolderFailsAndLeavesNoFile) {
  testsupport::TempDir dir;
  const std::filesystem::path folder = dir / "locked";
  std::filesystem::create_directory(folder);
  // Read and execute stay set so that the folder can still be inspected; only write permission,
  // which creating a file needs, is taken away.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  // A privileged user such as root may write in spite of the mode, and then the expected failure
  // could not occur. The permissions are restored before the skip because GTEST_SKIP leaves the
  // test at once.
  if (access(folder.c_str(), W_OK) == 0) {
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    GTEST_SKIP() << "this user can write into a read-only folder";
  }
  ExpectListingFailure(folder, folder / "out.lst");
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
}

TEST(Z80AssemblerListing, NoListingWhenReadOnlyOrWhenItWouldReplaceAnInput) {
  {
    // The request is built by hand because Text has no way to set readonly. That flag wins over
    // saveListing without turning the run into a failure: the status is ok and the folder stays
    // empty.
    ListingRun listing;
    auto source = std::make_shared<DataSource>();
    source->SetMemoryData({' ', ' ', 'N', 'O', 'P', '\n'}, "test.asm");
    glimz80::AssemblerOptions request;
    request.source = source;
    request.baseFolder = listing.dir.Path();
    request.saveListing = true;
    request.readonly = true;
    ASSERT_EQ(listing.run.Assemble(request), Status::ok);
    EXPECT_TRUE(std::filesystem::is_empty(listing.dir.Path()));
  }
  {
    testsupport::TempDir dir;
    const std::vector<std::uint8_t> text = {' ', ' ', 'N', 'O', 'P', '\n'};
    testsupport::WriteAll(dir / "main.asm", text);
    asmtest::Run run;
    glimz80::AssemblerOptions request;
    request.source = std::make_shared<DataSource>((dir / "main.asm").string());
    request.saveListing = true;
    // The listing path names the source itself. The run must fail before writing, so the file is
    // compared byte for byte with its original text below.
    request.listingPath = dir / "main.asm";
    // Refused as a file that cannot be written is: the run fails.
    ASSERT_EQ(run.Assemble(request), Status::save_file_error) << run.FirstMessage();
    EXPECT_EQ(testsupport::ReadAll(dir / "main.asm"), text);
    ASSERT_FALSE(run.messages.empty());
    EXPECT_EQ(run.messages[0].first, MessageStyle::error);
    EXPECT_TRUE(run.assembler.GetResults().generatedFiles.empty());
  }
}

// Damaged copies of a source that uses every kind of listed line assemble and
// list, or fail with a report; none may crash or throw.
TEST(Z80AssemblerListing, DamagedSourcesListOrFailCleanly) {
  const std::string fixture =
      "  ORG $8000\n  MACRO m, v\n.l: DB v, 1, 2, 3, 4\n  ENDM\nstart: m 5\n  STRUCT s\nx DB 1\n  ENDS\n"
      "  s\n  REPT 2\n  NOP\n  ENDR\n  IF 0\n  NOP\n  ENDIF\n  DS 70, 1\n  JP later\n  UNREFS\nlater: NOP\n";
  // One assembler handles all the damaged inputs in turn, so state left behind by a failed run
  // would show up in the runs after it.
  ListingRun listing;
  for (const std::string& input : asmtest::DamagedCopies(fixture, 40120, 300)) {
    // Removes the listing of the previous input, which could otherwise be read as the result of
    // this one. Removing a file that is not there is no error.
    std::filesystem::remove(listing.listing);
    Status status = Status::ok;
    ASSERT_NO_THROW(status = listing.Text(input)) << input;
    if (status == Status::ok) {
      // Even an input cut down to nothing has to give the two header lines when it assembles.
      EXPECT_GE(listing.Lines().size(), 2u) << input;
    } else {
      ASSERT_FALSE(listing.run.messages.empty()) << input;
    }
  }
}

}  // namespace
