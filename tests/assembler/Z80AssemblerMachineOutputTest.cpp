// The directives that record requests for the host: SAVETAP and SAVETAPE,
// TAPEINFO, TAPEPROGNAME, TAPELOADEREXEC, EXECUTE, MEMCOPYMODE and
// SETREGISTER, their forward references and their errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Z80AssemblerTestSupport.h"
#include "foundation/DataSource.h"

namespace {

// Flattens the requests into one string in the order they were recorded, so that a single
// comparison covers names, values and order. Each pair is followed by a blank, the last included:
// two requests give "hl=1 sp=2 ", none gives an empty string.
std::string Requests(const glimz80::Z80Assembler& assembler) {
  std::string text;
  for (const auto& request : assembler.GetRegisterRequests())
    text += request.name + "=" + std::to_string(request.value) + " ";
  return text;
}

// Two runs on one assembler: the first uses every tape and mode directive, the second shows that
// nothing of them is left.
TEST(Z80AssemblerMachineOutput, TapeDirectivesRecordTheirRequests) {
  asmtest::Run run;
  ASSERT_EQ(run.Text("  SAVETAP \"first.tap\", later\n"
                     "  SAVETAPE \"second.tzx\", screen.scr\n"
                     "  TAPEINFO \" author : somebody \"\n"
                     "  TAPEINFO \"Comment:hello\"\n"
                     "  TAPEPROGNAME \"abcdefghijk\"\n"
                     "  TAPELOADEREXEC let\n"
                     "  EXECUTE immediate\n"
                     "  MEMCOPYMODE Extent\n"
                     "  ORG 300\n"
                     "later: NOP\n",
                     "/base"),
            Status::ok)
      << run.FirstMessage();
  const glimz80::AssemblyResults& results = run.assembler.GetResults();
  // Both SAVETAP and SAVETAPE set the path, and the later directive wins. A relative name is
  // resolved against the base folder passed to Text.
  EXPECT_EQ(results.tapePath, std::filesystem::path("/base/second.tzx"));
  // SAVETAPE keeps SAVETAP's start, set once the label is known.
  ASSERT_TRUE(results.tapeStartAddress);
  EXPECT_EQ(*results.tapeStartAddress, 300);
  EXPECT_EQ(results.loadingScreenPath, std::filesystem::path("/base/screen.scr"));
  ASSERT_EQ(results.tapeInfo.size(), 2u);
  // The category decides the id: author gives 2 and Comment gives 255. Blanks around the category
  // and around its text are dropped, so " author : somebody " yields just "somebody".
  EXPECT_EQ(results.tapeInfo[0].id, 2);
  EXPECT_EQ(results.tapeInfo[0].text, "somebody");
  EXPECT_EQ(results.tapeInfo[1].id, 255);
  // The name has eleven characters, one more than the ten that pass without a warning.
  EXPECT_EQ(results.tapeProgramName, "abcdefghijk");  // kept whole, with a warning
  // The whole message list is searched because other messages may stand before the warning.
  bool warned = false;
  for (const auto& [style, text] : run.messages)
    warned = warned || (style == MessageStyle::warning && text.find("longer than 10 characters") != std::string::npos);
  EXPECT_TRUE(warned);
  EXPECT_EQ(results.loaderExecMode, glimz80::LoaderExecMode::LET);
  EXPECT_EQ(results.executeMode, glimz80::ExecuteMode::IMMEDIATE);
  // MEMCOPYMODE is checked in the options and not in the results: the directive changes the
  // setting the run works with.
  EXPECT_EQ(run.assembler.GetOptions().memoryCopyMode, glimz80::MemoryCopyMode::EXTENT);

  // The next run starts from the defaults.
  ASSERT_EQ(run.Text("  NOP\n"), Status::ok);
  // Tape path, execute mode and register requests must all be back at their defaults, although the
  // second source names none of them.
  EXPECT_TRUE(run.assembler.GetResults().tapePath.empty());
  EXPECT_EQ(run.assembler.GetResults().executeMode, glimz80::ExecuteMode::AUTO);
  EXPECT_TRUE(run.assembler.GetRegisterRequests().empty());
}

TEST(Z80AssemblerMachineOutput, RegisterRequestsKeepTheirLinesWhole) {
  asmtest::Run run;
  // The second line waits for its label; its pairs are recorded once, together.
  ASSERT_EQ(run.Text("  SETREGISTER HL, 1, Sp, 2\n"
                     "  SETREGISTER bc', 3, pc, start, ixh, 4\n"
                     "  SETREGISTER iff1, 1\n"
                     "  ORG 5\n"
                     "start: NOP\n"),
            Status::ok)
      << run.FirstMessage();
  // Names are stored in lower case, whatever their case in the source. The iff1 line overtakes the
  // line before it, which needs start; once that is known to be 5, bc' and ixh are recorded along
  // with pc, although their own values were known from the beginning.
  EXPECT_EQ(Requests(run.assembler), "hl=1 sp=2 iff1=1 bc'=3 pc=5 ixh=4 ");
}

// With the trace on, the statistics start with the register requests, in the
// order they were recorded (a line that waited for its label comes last);
// without it they are not listed, even when the statistics are.
TEST(Z80AssemblerMachineOutput, TraceListsTheRegisterRequests) {
  // The line with pc stands second but refers to a label further down, so the expected list has it
  // last, after bc'. The values appear as four hex digits, 5 as $0005.
  const std::string program =
      "  SETREGISTER sp, 0xFF00, a, 5\n"
      "  SETREGISTER pc, start\n"
      "  SETREGISTER bc', 0x1234\n"
      "  ORG 0x8000\n"
      "start: NOP\n";
  const std::vector<std::string> listed{"There are 4 SETREGISTER requests", "  Register sp = $FF00",
                                        "  Register a = $0005", "  Register bc' = $1234", "  Register pc = $8000"};
  // The two switches vary independently: trace alone, by request or by directive, is enough for
  // the list, and showMessages alone is not. A traced source without requests still gets its count
  // line, with 0.
  const struct {
    const char* name;
    std::string source;
    bool trace;
    bool showMessages;
    std::vector<std::string> expected;
  } cases[] = {
      {"trace requested", program, true, false, listed},
      {"TRACE directive", "  TRACE\n" + program, false, false, listed},
      {"trace without requests", "  NOP\n", true, false, {"There are 0 SETREGISTER requests"}},
      {"statistics only", program, false, true, {}},
      {"neither", program, false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asmtest::Run run;
    auto source = std::make_shared<DataSource>();
    source->SetMemoryData(std::vector<std::uint8_t>(c.source.begin(), c.source.end()), "test.asm");
    glimz80::AssemblerOptions request;
    request.source = source;
    request.trace = c.trace;
    request.showMessages = c.showMessages;
    ASSERT_EQ(run.Assemble(request), Status::ok) << run.FirstMessage();
    std::vector<std::string> lines;
    // The size of the list stands for "not found"; the assertion below that the index is smaller
    // then fails if no "Assembled" line was seen.
    std::size_t statistics = run.messages.size();
    for (std::size_t i = 0; i < run.messages.size(); ++i) {
      const std::string& text = run.messages[i].second;
      // rfind with position 0 matches only at the start of the text, which makes it a prefix test.
      // Other messages are passed over.
      if (text.rfind("There are ", 0) == 0 || text.rfind("  Register ", 0) == 0) {
        EXPECT_EQ(run.messages[i].first, MessageStyle::info);
        lines.push_back(text);
      }
      if (text.rfind("Assembled ", 0) == 0) statistics = i;
    }
    EXPECT_EQ(lines, c.expected);
    // They come just before the statistics.
    if (!lines.empty()) {
      ASSERT_LT(statistics, run.messages.size());
      // Keeps the subtraction below from wrapping round, as both values are unsigned. With five
      // listed lines and the statistics at index 7, the first line must be at index 2.
      ASSERT_GE(statistics, lines.size());
      EXPECT_EQ(run.messages[statistics - lines.size()].second, lines.front());
    }
  }
}

TEST(Z80AssemblerMachineOutput, BreakRecordsTheRequestWithItsPlace) {
  asmtest::Run run;
  ASSERT_EQ(run.Text("  ORG 0x8000\n"
                     "  BREAK\n"
                     "  NOP\n"
                     "  break READ, VALUE 7, LENGTH 2, ADDRESS later\n"
                     "  BREAK CONDITION a == 3 && b, COMMENT \"it's\", ONESHOT, SNIPPET 2, RAM 3\n"
                     "  BREAK PORT_WRITE, ADDRESS 254, ADDRESS_MASK 0xFF, ROM 1\n"
                     "later: NOP\n"),
            Status::ok)
      << run.FirstMessage();
  const std::vector<glimz80::BreakRequest>& requests = run.assembler.GetResults().breakRequests;
  ASSERT_EQ(requests.size(), 4u);
  // A bare BREAK means HERE and takes the current address, 8000 hex. As it has no COMMENT, a
  // comment is made from the type.
  EXPECT_EQ(requests[0].type, glimz80::BreakType::HERE);
  EXPECT_EQ(requests[0].comment, "BREAK HERE");
  EXPECT_EQ(requests[0].location.address, 0x8000);
  EXPECT_EQ(requests[0].line, 2);
  EXPECT_EQ(requests[0].sourcePath, "test.asm");
  // The fix-up pass records the line that waited for its label, last.
  EXPECT_EQ(requests[1].type, glimz80::BreakType::CONDITION);
  // The condition runs up to the next comma and keeps its inner blanks, unlike the comment made
  // from a whole line in the last request.
  EXPECT_EQ(requests[1].condition, "a == 3 && b");
  EXPECT_EQ(requests[1].comment, "it's");
  EXPECT_TRUE(requests[1].oneShot);
  EXPECT_EQ(requests[1].snippet, 2);
  EXPECT_EQ(requests[1].location.ramPage, static_cast<RAMPage>(3));
  // Naming a RAM page leaves the ROM page open, and the PORT_WRITE request shows the reverse.
  EXPECT_EQ(requests[1].location.romPage, ROMPage::any);
  EXPECT_EQ(requests[2].type, glimz80::BreakType::PORT_WRITE);
  EXPECT_EQ(requests[2].location.address, 254);
  // Compared as an optional, so a mask that was never set fails the check instead of being
  // dereferenced.
  EXPECT_EQ(requests[2].addressMask, std::optional<std::uint16_t>(0xFF));
  EXPECT_EQ(requests[2].location.ramPage, RAMPage::any);
  EXPECT_EQ(requests[3].type, glimz80::BreakType::READ);
  EXPECT_EQ(requests[3].value, std::optional<std::uint8_t>(7));
  EXPECT_EQ(requests[3].length, std::optional<std::uint16_t>(2));
  // BREAK emits no bytes, so only the NOP separates the ORG from the label: 8000 + 1.
  EXPECT_EQ(requests[3].location.address, 0x8001);
  // The request keeps the line it was written on, not the place the assembler had reached when the
  // label became known.
  EXPECT_EQ(requests[3].line, 4);
  // Without a COMMENT the directive's own text is used, in its original case but with the blanks
  // after the commas removed.
  EXPECT_EQ(requests[3].comment, "break READ,VALUE 7,LENGTH 2,ADDRESS later");
}

TEST(Z80AssemblerMachineOutput, ErrorsNameTheArgument) {
  // The column counts from 0 in the source line: in "  BREAK JUMP" two blanks, five letters and a
  // blank put JUMP at 8.
  struct ErrorCase {
    const char* source;
    Status status;
    const char* message;
    std::size_t column;
  };
  // The column usually points at the argument at fault; for a repeated option that is the second
  // use, as with oneshot at 23. A missing register or CONDITION value is reported where the
  // arguments end: 24 is the semicolon after sp, and 17 is the end of the BREAK CONDITION line.
  const ErrorCase cases[] = {
      {"  SETREGISTER pc\n", Status::insufficient_arguments, "test.asm(1) : Expected at least 2 arguments, but got 1",
       14},
      {"  SETREGISTER pc, 1, sp ; x\n", Status::expected_value, "test.asm(1) : Expected register value", 24},
      {"  SETREGISTER xy, 1\n", Status::unrecognised_value, "test.asm(1) : Unrecognised register name 'xy'", 14},
      {"  SETREGISTER a, 65536\n", Status::number_out_of_range, "test.asm(1) : Number out of range: 65536 (65536)",
       17},
      {"  TAPEINFO author somebody\n", Status::extra_arguments, "test.asm(1) : Expected 1 arguments, but got 2", 18},
      {"  TAPEINFO \"author somebody\"\n", Status::bad_value, "test.asm(1) : Expected colon in TAPEINFO parameter:",
       11},
      {"  TAPEINFO \": x\"\n", Status::expected_value, "test.asm(1) : Missing category in TAPEINFO parameter:", 11},
      {"  TAPEINFO \"title:\"\n", Status::expected_value, "test.asm(1) : Missing text in TAPEINFO parameter:", 11},
      {"  TAPEINFO \"autor:x\"\n", Status::unrecognised_value,
       "test.asm(1) : Unrecognised TAPEINFO category 'autor'. Did you mean", 11},
      {"  execute later\n", Status::unrecognised_value, "test.asm(1) : Unrecognised execute mode 'later'", 10},
      {"  TAPELOADEREXEC GOTO\n", Status::unrecognised_value,
       "test.asm(1) : Unrecognised TAPELOADEREXEC mode 'GOTO'", 17},
      {"  MEMCOPYMODE OLD\n", Status::unrecognised_value, "test.asm(1) : Unrecognised MEMCOPYMODE 'OLD'", 14},
      {"  BREAK JUMP\n", Status::unknown_target, "test.asm(1) : Unrecognised BREAK type 'JUMP'", 8},
      {"  BREAK CONDITION\n", Status::insufficient_arguments, "test.asm(1) : Missing CONDITION value", 17},
      {"  BREAK HERE now\n", Status::extra_arguments,
       "test.asm(1) : Unexpected argument after the BREAK type: 'HERE now'", 12},
      {"  BREAK HERE, LENGHT 2\n", Status::unrecognised_value,
       "test.asm(1) : Unrecognised BREAK option 'LENGHT'. Did you mean LENGTH", 14},
      {"  BREAK HERE, ONESHOT, oneshot\n", Status::bad_value, "test.asm(1) : BREAK parameter already used: ONESHOT",
       23},
      {"  BREAK CONDITION a==1, CONDITION b==2\n", Status::bad_value,
       "test.asm(1) : BREAK parameter already used: CONDITION", 24},
      {"  BREAK HERE, VALUE 256\n", Status::number_out_of_range, "test.asm(1) : VALUE parameter: \"256\" : OK", 14},
      {"  BREAK HERE, LENGTH 65536\n", Status::number_out_of_range,
       "test.asm(1) : Number out of range: 65536 (65536)", 14},
      {"  BREAK HERE, SNIPPET\n", Status::expected_value, "test.asm(1) : Missing number", 14},
      {"  BREAK PORT_READ, VALUE 1\n", Status::expected_value, "test.asm(1) : Port ADDRESS must be specified", 17},
      {"  SAVETAP a.tap, nowhere\n", Status::evaluator_error,
       "test.asm(1) : Cannot evaluate: \"nowhere\" : Unknown symbol", 17},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.source);
    // A new run for each row, so the first message and the column belong to this source alone. The
    // checks are non-fatal and one wrong row does not hide the rest.
    asmtest::Run run;
    EXPECT_EQ(run.Text(c.source), c.status);
    // Suggestions may follow the message; its start is fixed.
    EXPECT_EQ(run.FirstMessage().substr(0, std::string(c.message).size()), c.message);
    EXPECT_EQ(run.assembler.GetResults().errorColumn, c.column);
  }
}

}  // namespace
