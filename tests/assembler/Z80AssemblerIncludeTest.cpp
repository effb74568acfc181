// Sources in files: includes, their nesting limit, self-inclusion, path forms,
// and failures from the file system that must end the run with a message.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Z80AssemblerTestSupport.h"
#include "support/TestData.h"

namespace {

// Writes small source trees into temporary folders, assembles them and checks how includes are
// found, nested and refused. The two helpers build the files, and the tests then run them through
// asmtest::Run, either from a file or from memory with a base folder. Success is judged by the
// bytes emitted, since each included file adds its own value. Failures are judged by status and
// exact message, with the temporary folder's path built into the expected text.
void WriteText(const std::filesystem::path& path, const std::string& text) {
  // Lets a test name a file such as lib/one.asm without making the folder first; an existing
  // folder is no error.
  std::filesystem::create_directories(path.parent_path());
  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before the assembler opens the file.
  std::ofstream(path, std::ios::binary) << text;
}

// main.asm includes s1.asm, which includes s2.asm ... up to s<depth - 1>.asm:
// `depth` sources open at once. Each emits its own number.
std::filesystem::path WriteChain(const testsupport::TempDir& dir, int depth) {
  for (int i = 0; i < depth; ++i) {
    std::string text = "  DB " + std::to_string(i) + "\n";
    if (i + 1 < depth) text += "  INCLUDE s" + std::to_string(i + 1) + ".asm\n";
    std::string name = "main.asm";
    if (i > 0) name = fmt::format("s{}.asm", i);
    WriteText(dir / name, text);
  }
  return dir / "main.asm";
}

TEST(Z80AssemblerInclude, ThirtySourcesNestAndTheThirtyFirstIsRefused) {
  {
    testsupport::TempDir dir;
    asmtest::Run run;
    ASSERT_EQ(run.File(WriteChain(dir, 30)), Status::ok) << run.FirstMessage();
    const glimz80::AssembledPage* page = run.Page();
    ASSERT_NE(page, nullptr);
    // Each file emits its number before it includes the next, so the byte at address n is n.
    // Thirty files fill addresses 0 to 29.
    EXPECT_EQ(page->highest, 29u);
    EXPECT_EQ(page->data[29], 29);
  }
  testsupport::TempDir dir;
  asmtest::Run run;
  EXPECT_EQ(run.File(WriteChain(dir, 31)), Status::max_nested_includes);
  // The error, the source line and the caret. The file at fault is s29.asm, the thirtieth open
  // source, whose INCLUDE asks for one more.
  ASSERT_EQ(run.messages.size(), 3u);
  EXPECT_EQ(run.messages[0].second,
            (dir / "s29.asm").string() + "(2) : Include: reached maximum nesting level of 30 files");
  EXPECT_EQ(run.messages[2].second, "  ^");
  const auto& trace = run.assembler.GetResults().sourceTrace;
  // The trace runs from the innermost source out to main.asm. The refused s30.asm is not part of
  // it.
  ASSERT_EQ(trace.size(), 30u);
  EXPECT_EQ(trace.front().path, (dir / "s29.asm").string());
  EXPECT_EQ(trace.back().path, (dir / "main.asm").string());
}

TEST(Z80AssemblerInclude, ASourceThatIncludesItselfIsRefused) {
  struct Case {
    const char* name;
    const char* main;
    const char* other;  // other.asm
    const char* message;
  };
  const Case cases[] = {
      {"directly", "  NOP\n  INCLUDE main.asm\n", "", "main.asm(2) : Include: {main} includes itself"},
      {"through a ./ spelling", "  INCLUDE ./sub/../main.asm\n", "", "main.asm(1) : Include: {main} includes itself"},
      {"through another file", "  INCLUDE other.asm\n", "  NOP\n  INCLUDE \"main.asm\"\n",
       "other.asm(2) : Include: {main} includes itself"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    // The folder must exist, or the file system could not follow ./sub/../main.asm.
    std::filesystem::create_directories(dir / "sub");
    WriteText(dir / "main.asm", c.main);
    WriteText(dir / "other.asm", c.other);
    asmtest::Run run;
    // Self-inclusion shares its status with the nesting limit, so only the message below tells the
    // two apart.
    EXPECT_EQ(run.File(dir / "main.asm"), Status::max_nested_includes);
    std::string expected = c.message;
    const std::string main = (dir / "main.asm").string();
    // Each row must contain {main}, six characters long: replace throws if find does not succeed.
    expected.replace(expected.find("{main}"), 6, main);
    // Joining an empty name to the folder adds the trailing separator.
    EXPECT_EQ(run.FirstMessage(), (dir / "").string() + expected);
  }
}

TEST(Z80AssemblerInclude, PathsResolveAgainstTheIncludingSource) {
  testsupport::TempDir dir;
  // Backslashes separate; a file included twice is assembled twice; two
  // names that differ only in case are two files.
  WriteText(dir / "main.asm", "  INCLUDE \"lib\\one.asm\"\n  INCLUDE lib/one.asm\n  INCLUDE lib/Case.asm\n"
                              "  INCLUDE lib/case.asm\n");
  // The path is taken from lib, where one.asm lives, so it leads to two.asm beside main.asm.
  WriteText(dir / "lib/one.asm", "  INCLUDE ../two.asm\n");
  WriteText(dir / "two.asm", "  DB 2\n");
  WriteText(dir / "lib/Case.asm", "  DB 3\n");
  WriteText(dir / "lib/case.asm", "  DB 4\n");
  asmtest::Run run;
  ASSERT_EQ(run.File(dir / "main.asm"), Status::ok) << run.FirstMessage();
  // One 02 for each include of one.asm, then the two files that differ in case. This needs a file
  // system that tells case apart.
  EXPECT_EQ(run.Extent(), "02 02 03 04");

  // A source in memory resolves against the request's base folder.
  asmtest::Run memory;
  ASSERT_EQ(memory.Text("  INCLUDE two.asm\n  INCLUDE \"lib/case.asm\" ; comment\n", dir.Path()), Status::ok)
      << memory.FirstMessage();
  EXPECT_EQ(memory.Extent(), "02 04");
}

TEST(Z80AssemblerInclude, ASourceInsideAZipArchive) {
  GLIM_REQUIRE_TOOL("python3");
  testsupport::TempDir dir;
  // The doubled backslashes leave \n for Python to turn into line ends.
  const std::string script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    z.writestr('src/inc.asm', '  DB 7\\n  INCLUDE other.asm\\n')\n"
      "    z.writestr('src/other.asm', '  DB 8\\n')\n";
  std::string output;
  ASSERT_TRUE(testsupport::RunTool({"python3", "-c", script, (dir / "lib.zip").string()}, output)) << output;
  // Quoted: a colon ends an unquoted first argument.
  WriteText(dir / "main.asm", "  INCLUDE \"lib.zip:src/inc.asm\"\n  DB 9\n");
  asmtest::Run run;
  ASSERT_EQ(run.File(dir / "main.asm"), Status::ok) << run.FirstMessage();
  // The member's own includes resolve inside the same archive.
  EXPECT_EQ(run.Extent(), "07 08 09");
}

TEST(Z80AssemblerInclude, UnreadableIncludesEndTheRunWithAMessage) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir / "folder");
  // Opening a pipe that has no writer would block, so it has to be refused by its type and not by
  // trying to read it.
  ASSERT_EQ(::mkfifo((dir / "pipe.asm").c_str(), 0600), 0);
  // Over the 32 MiB a source may hold, with no data written (a sparse file).
  {
    // The inner block closes the stream before the file is resized.
    std::ofstream huge(dir / "huge.asm", std::ios::binary);
  }
  std::filesystem::resize_file(dir / "huge.asm", 100u << 20);
  struct Case {
    const char* name;
    std::string source;
    Status status;
    std::string message;
  };
  const Case cases[] = {
      {"missing file", "  INCLUDE nothere.asm\n", Status::load_file_error,
       "test.asm(1) : Include: Unable to load: " + (dir / "nothere.asm").string() + " (Not found)"},
      {"a folder", "  INCLUDE folder\n", Status::load_file_error,
       "test.asm(1) : Include: Unable to load: " + (dir / "folder").string() + " (is a folder)"},
      {"a pipe", "  INCLUDE pipe.asm\n", Status::load_file_error,
       "test.asm(1) : Include: Unable to load: " + (dir / "pipe.asm").string() + " (is not a regular file)"},
      {"100 MB", "  INCLUDE huge.asm\n", Status::load_file_error,
       "test.asm(1) : Include: Unable to load: " + (dir / "huge.asm").string() + " (larger than the 32 MiB limit)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asmtest::Run run;
    Status status = Status::ok;
    // The assignment sits inside the macro so that an exception from the file system fails the
    // row, while the status stays available for the next check.
    ASSERT_NO_THROW(status = run.Text(c.source, dir.Path()));
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(run.FirstMessage(), c.message);
  }
}

TEST(Z80AssemblerInclude, AMissingMainSourceIsReportedWithoutALine) {
  testsupport::TempDir dir;
  asmtest::Run run;
  EXPECT_EQ(run.File(dir / "absent.asm"), Status::load_file_error);
  // With no source open there is no line or caret to show, so the error stands alone and its line
  // number is 0.
  ASSERT_EQ(run.messages.size(), 1u);
  EXPECT_EQ(run.FirstMessage(), "Include: Unable to load: " + (dir / "absent.asm").string() + " (Not found)");
  EXPECT_EQ(run.assembler.GetResults().errorLine, 0u);
}

}  // namespace
