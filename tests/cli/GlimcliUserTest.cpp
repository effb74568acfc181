// glimcli as a user meets it: a run with --timeout shows the program, the
// free ROMs run every model, messages name the real cause, scripts end runs
// with os.exit, file text cannot drive the terminal, --readonly writes
// nothing, and parallel runs keep each other's recent files.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/Zlib.h"
#include "support/TestData.h"
#include "tests/cli/GlimcliRunner.h"
#include "tests/tape/TapeFixtures.h"

namespace {

using clitest::RunResult;
using clitest::Sandbox;

using clitest::Contains;

std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// Gives the sandbox's Roms folder the free ROMs, as build.sh gives a checkout's.
bool LinkFreeROMs(const Sandbox& sandbox) {
  const std::string link = (testsupport::SourceDir() / "tools" / "link-free-roms").string();
  return std::system(("'" + link + "' " + Quoted(sandbox.Base() / "Roms") + " >/dev/null").c_str()) == 0;
}

// Readies the sandbox for a run on the original ROMs of the test material or
// on the free ones (as build.sh gives a checkout); false, leaving that run
// out with the reason, when they are missing. The run on the original ROM
// asks for the original itself: it is the run the texts describe, on the
// ROM whose keyword editor and reports they show; the free ROM's editor
// reads keywords from their letters, and its reports differ.
bool HasROMsOfTheRun(const Sandbox& sandbox, bool shared, testsupport::RowsLeftOut& leftOut) {
  if (shared && leftOut.Without("the run on the original ROM", "roms/48.rom")) return false;
  if (!shared && !std::filesystem::exists("/usr/share/spectrum-roms/opense.rom")) {
    leftOut.LeaveOut("the run on the free ROM", "opense-basic is not installed");
    return false;
  }
  if (!shared && !LinkFreeROMs(sandbox)) {
    ADD_FAILURE() << "the free ROMs could not be linked";
    return false;
  }
  return true;
}

// What ImageMagick prints for the format on the GIF (its last frame for
// pixels); empty when it fails.
std::string ImageInfo(const std::filesystem::path& gif, const std::string& format) {
  const std::filesystem::path out = gif.parent_path() / "info.txt";
  const std::string command = "convert " + Quoted(gif) + " -coalesce -delete 0--2 -format '" + format + "' info: >" +
                              Quoted(out) + " 2>/dev/null";
  if (std::system(command.c_str()) != 0) return {};
  return clitest::ReadText(out);
}

// The red, green and blue of a pixel; all -1 when it cannot be read.
std::array<int, 3> PixelAt(const std::filesystem::path& gif, int x, int y) {
  const std::string text = ImageInfo(gif, "%[pixel:p{" + std::to_string(x) + "," + std::to_string(y) + "}]");
  std::array<int, 3> rgb{-1, -1, -1};
  if (std::sscanf(text.c_str(), "srgb(%d,%d,%d)", &rgb[0], &rgb[1], &rgb[2]) != 3) rgb = {-1, -1, -1};
  return rgb;
}

// The rows of the recent table of one type, in order.
std::vector<std::string> RecentNames(const std::filesystem::path& database, int type) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT rec_filename FROM recent WHERE rec_type=? ORDER BY rec_order;", -1, &select,
                           nullptr) == SQLITE_OK) {
      sqlite3_bind_int(select, 1, type);
      while (sqlite3_step(select) == SQLITE_ROW)
        rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
    }
    sqlite3_finalize(select);
  }
  sqlite3_close(db);
  return rows;
}

constexpr int kRecentTapes = 8;
constexpr int kRecentScripts = 2;

void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The TAP records of `tap` as TZX standard speed data blocks.
std::vector<std::uint8_t> TapToTzx(const std::vector<std::uint8_t>& tap) {
  std::vector<std::uint8_t> tzx = {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20};
  for (std::size_t at = 0; at + 2 <= tap.size();) {
    const std::size_t length = tap[at] | (tap[at + 1] << 8);
    tzx.insert(tzx.end(), {0x10, 0xE8, 0x03, tap[at], tap[at + 1]});
    tzx.insert(tzx.end(), tap.begin() + static_cast<std::ptrdiff_t>(at + 2),
               tap.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
    at += 2 + length;
  }
  return tzx;
}

// The files nobody should leave behind: unfinished recordings.
std::vector<std::string> PartFiles(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".part") names.push_back(entry.path().filename().string());
  return names;
}

class GlimcliUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sandbox_.HasROMs()) GTEST_SKIP() << testsupport::NoSpectrumROMReason("48.rom");
  }
  std::filesystem::path Work(const std::string& name) const { return sandbox_.Work() / name; }
  Sandbox sandbox_;
};

// --timeout on its own runs the machine: the 48K's start-up screen (two
// colours, where memory never drawn to shows many) and a tape's own screen.
TEST_F(GlimcliUser, TimeoutAloneRunsTheMachineForTheScreenshot) {
  GLIM_REQUIRE_TOOL("convert");
  RunResult run = sandbox_.Run({"--machine", "48k", "--timeout", "3", "--savegif=boot.gif", "--noloadconfig"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(ImageInfo(Work("boot.gif"), "%k"), "2") << run.out;

  // The loader types LOAD "" SCREEN$: the upper screen turns red.
  testsupport::WriteAll(Work("screen.tap"), clitest::MakeScreenTap());
  run = sandbox_.Run({"--machine", "48k", "--load", "screen.tap", "--timeout", "30", "--savegif=shot.gif"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::array<int, 3> paper = PixelAt(Work("shot.gif"), 176, 148);
  EXPECT_GT(paper[0], 128) << run.out;
  EXPECT_EQ(paper[1], 0);
  EXPECT_EQ(paper[2], 0);
}

// Without --timeout a script waits as before, and --playtape still ends
// when the tape stops, not at the timeout.
TEST_F(GlimcliUser, PlaytapeStillEndsWhenTheTapeStops) {
  testsupport::WriteAll(Work("game.tap"), clitest::MakeBasicTap());
  const RunResult run =
      sandbox_.Run({"--machine", "48k", "--load", "game.tap", "--playtape", "--timeout", "600", "--noloadconfig"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "The tape has stopped playing at block 2.\n")) << run.out;
  EXPECT_FALSE(Contains(run.out + run.err, "Abandoning operation")) << run.out << run.err;
}

TEST(GlimcliFreeROMs, LinkedForEveryModelWithoutReplacingTheUsersFiles) {
  const std::filesystem::path freeROM = "/usr/share/spectrum-roms/opense.rom";
  if (!std::filesystem::exists(freeROM)) GTEST_SKIP() << "opense-basic is not installed";
  GLIM_REQUIRE_TOOL("convert");
  Sandbox sandbox(false);
  const std::filesystem::path roms = sandbox.Base() / "Roms";
  WriteText(roms / "48.rom", "the user's own");
  const std::string link = (testsupport::SourceDir() / "tools" / "link-free-roms").string();
  ASSERT_EQ(std::system(("'" + link + "' " + Quoted(roms)).c_str()), 0);

  EXPECT_FALSE(std::filesystem::is_symlink(roms / "48.rom"));
  EXPECT_EQ(clitest::ReadText(roms / "48.rom"), "the user's own");
  const struct {
    const char* name;
    const char* free;
  } links[] = {{"128-0.rom", "opense-stub.rom"},  {"128-1.rom", "opense.rom"},      {"plus2-0.rom", "opense-stub.rom"},
               {"plus2-1.rom", "opense.rom"},     {"plus3-40-0.rom", "opense-stub.rom"},
               {"plus3-40-1.rom", "opense.rom"},  {"plus3-40-2.rom", "opense-stub.rom"},
               {"plus3-40-3.rom", "opense.rom"}};
  for (const auto& l : links) {
    SCOPED_TRACE(l.name);
    ASSERT_TRUE(std::filesystem::is_symlink(roms / l.name));
    EXPECT_EQ(std::filesystem::read_symlink(roms / l.name).filename(), l.free);
  }

  // The free 48K ROM (here the 128K's ROM 1) boots to its start-up screen:
  // two colours, where memory that nothing drew to shows many.
  WriteText(roms / "48.rom", clitest::ReadText(freeROM));
  RunResult run = sandbox.Run({"--machine", "48k", "--timeout", "3", "--savegif=48k.gif", "--noloadconfig"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::string startScreen = ImageInfo(sandbox.Work() / "48k.gif", "%k %#");
  ASSERT_EQ(startScreen.substr(0, 2), "2 ");
  // The 128K, +2, +2A and +3 start in the stub, which hands over to that
  // BASIC: the same screen, pixel for pixel (the free pair has no menu of its
  // own).
  for (const char* model : {"128k", "plus2", "plus2a", "plus3"}) {
    SCOPED_TRACE(model);
    run = sandbox.Run({"--machine", model, "--timeout", "3", "--savegif=menu.gif", "--noloadconfig"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_FALSE(Contains(run.out + run.err, "ROM not found")) << run.out << run.err;
    EXPECT_EQ(ImageInfo(sandbox.Work() / "menu.gif", "%k %#"), startScreen);
  }
}

// A fresh install runs on the free ROMs: on every Spectrum model --load types
// what the free BASIC takes, the tape loads and its program runs. A BASIC
// tape prints "HI", a line of two characters at the left (the free BASIC
// prints the program's name above it); a BASIC loader with a screen after it
// turns the paper red.
TEST(GlimcliFreeROMs, TapesLoadAndRunOnEveryModel) {
  const std::filesystem::path freeROM = "/usr/share/spectrum-roms/opense.rom";
  if (!std::filesystem::exists(freeROM)) GTEST_SKIP() << "opense-basic is not installed";
  Sandbox sandbox(false);
  ASSERT_TRUE(LinkFreeROMs(sandbox));
  testsupport::WriteAll(sandbox.Work() / "hello.tap", clitest::MakeBasicTap());
  testsupport::WriteAll(sandbox.Work() / "screen.tap", clitest::MakeScreenTap());

  const std::vector<std::string> models{"48k", "128k", "plus2", "plus2a", "plus3"};
  std::vector<std::vector<std::string>> runs;
  std::vector<std::string> names;
  for (const std::string& model : models) {
    for (const std::string tape : {"hello", "screen"}) {
      names.push_back(model + "-" + tape);
      runs.push_back({"--machine", model, "--load", tape + ".tap", "--timeout", "60", "--save",
                      names.back() + ".scr", "--noloadconfig"});
    }
  }
  const std::vector<RunResult> results = sandbox.RunAll(runs);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(names[i]);
    ASSERT_EQ(results[i].status, 0) << results[i].out << results[i].err;
    const std::vector<std::uint8_t> screen = testsupport::ReadAll(sandbox.Work() / (names[i] + ".scr"));
    ASSERT_EQ(screen.size(), 6912u);
    // Whether a character cell has ink: its eight pixel rows, by the
    // screen's third, pixel row and character row.
    auto cellInked = [&screen](int line, int column) {
      for (int row = 0; row < 8; ++row) {
        const int offset = (line / 8) * 2048 + row * 256 + (line % 8) * 32 + column;
        if (screen[static_cast<std::size_t>(offset)] != 0) return true;
      }
      return false;
    };
    if (names[i].ends_with("hello")) {
      // Above the two lines of the editor and its reports.
      bool printed = false;
      for (int line = 0; line < 20 && !printed; ++line) {
        printed = cellInked(line, 0) && cellInked(line, 1);
        for (int column = 2; column < 32 && printed; ++column) printed = !cellInked(line, column);
      }
      EXPECT_TRUE(printed) << "no line of two characters: the program did not run";
    } else {
      // The report line at the bottom takes its own colours; the rest is the
      // loaded screen's red paper.
      const auto red = std::count(screen.begin() + 6144, screen.begin() + 6144 + 20 * 32, std::uint8_t{0x10});
      EXPECT_EQ(red, 20 * 32);
    }
  }
}

// Keyboard assistance on the free ROM, whose BASIC runs on every Spectrum
// model: commands typed one after another, after reports and after a program
// has ended arrive whole, and a program waiting in PAUSE 0 reads each typed
// key with INKEY$. The script checks each screen and prints what it missed.
TEST(GlimcliFreeROMs, TypedCommandsArriveWholeOnEveryModel) {
  const std::filesystem::path freeROM = "/usr/share/spectrum-roms/opense.rom";
  if (!std::filesystem::exists(freeROM)) GTEST_SKIP() << "opense-basic is not installed";
  Sandbox sandbox(false);
  ASSERT_TRUE(LinkFreeROMs(sandbox));
  const std::string script = R"(
glim.throttle(false)
local function wait(done, frames)
  for _ = 1, frames do
    if done() then return true end
    glim.sleep()
  end
  return false
end
local function typed(text, enter)
  glim.keyboard_assist(text, enter)
  if not wait(function() return not glim.is_keyboard_assist_active() end, 3000) then print("MISSED: typing " .. text) end
  for _ = 1, 100 do glim.sleep() end
  return "\n" .. table.concat(glim.get_screen_as_text(), "\n")
end
if not wait(glim.is_system_ready_for_keyboard_assist, 500) then print("MISSED: ready") end
for _, c in ipairs({{"PRINT 1", "1"}, {"PRINT 22", "22"}, {"CLS"}, {"PRINT 333", "333"}, {"10 PRINT 4444"},
                    {"RUN", "4444"}, {"PRINT 55555", "55555"}}) do
  local screen = typed(c[1])
  if screen:find("not found", 1, true) or screen:find("Nonsense", 1, true) then print("MISSED: " .. c[1] .. screen) end
  if c[2] and not screen:find("\n" .. c[2] .. " ", 1, true) then print("MISSED: " .. c[1] .. screen) end
end
-- No GO TO: the free BASIC takes it only as GOTO.
typed("10 FOR i=1 TO 5: PAUSE 0: PRINT INKEY$;: NEXT i")
typed("CLS: RUN")
local screen = typed("hello", false)
if screen:sub(1, 7) ~= "\nhello " then print("MISSED: INKEY$" .. screen) end
print("DONE")
)";
  const std::vector<std::string> models{"spectrum_48k", "spectrum_128k", "spectrum_plus2", "spectrum_plus2A",
                                        "spectrum_plus3"};
  std::vector<std::vector<std::string>> runs;
  for (const std::string& model : models) {
    const std::string text = "glim.create_machine(glim.model." + model + ")\n" + script;
    testsupport::WriteAll(sandbox.Work() / (model + ".lua"), std::vector<std::uint8_t>(text.begin(), text.end()));
    runs.push_back({"--load", model + ".lua", "--noloadconfig"});
  }
  const std::vector<RunResult> results = sandbox.RunAll(runs);
  for (std::size_t i = 0; i < models.size(); ++i) {
    SCOPED_TRACE(models[i]);
    EXPECT_EQ(results[i].status, 0) << results[i].out << results[i].err;
    EXPECT_TRUE(Contains(results[i].out, "] DONE")) << results[i].out << results[i].err;
    EXPECT_FALSE(Contains(results[i].out, "MISSED")) << results[i].out;
  }
}

// The README's examples after ./build.sh run: the example tape that the build
// wrote loads and runs on the free ROM, the run saves the example snapshot
// as build.sh does, and that snapshot loads and shows the program's screen.
TEST(GlimcliFreeROMs, TheExampleTapeAndSnapshotWork) {
#ifndef GLIMMERBOX_EXAMPLE_TAPE
  GTEST_SKIP() << "the example tape is not part of this build";
#else
  const std::filesystem::path freeROM = "/usr/share/spectrum-roms/opense.rom";
  if (!std::filesystem::exists(freeROM)) GTEST_SKIP() << "opense-basic is not installed";
  const std::filesystem::path tape = GLIMMERBOX_EXAMPLE_TAPE;
  ASSERT_TRUE(std::filesystem::exists(tape)) << tape;
  Sandbox sandbox(false);
  ASSERT_TRUE(LinkFreeROMs(sandbox));
  std::filesystem::copy_file(tape, sandbox.Work() / "hello.tap");

  RunResult run = sandbox.Run({"--machine", "48k", "--load", "hello.tap", "--timeout", "30", "--save", "hello.szx",
                               "--noloadconfig", "--readonly", "--quiet"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  run = sandbox.Run({"--load", "hello.szx", "--timeout", "1", "--save", "shown.scr", "--noloadconfig"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::vector<std::uint8_t> screen = testsupport::ReadAll(sandbox.Work() / "shown.scr");
  ASSERT_EQ(screen.size(), 6912u);
  // PAPER 1: INK 7 and CLS: every attribute blue paper, white ink.
  EXPECT_EQ(std::count(screen.begin() + 6144, screen.begin() + 6144 + 22 * 32, std::uint8_t{0x0F}), 22 * 32);
  // The greeting on line 10 (the middle third's third character row).
  bool inked = false;
  for (int row = 0; row < 8; ++row) {
    const auto start = screen.begin() + 2048 + row * 256 + 2 * 32;
    inked = inked || std::count(start, start + 32, std::uint8_t{0}) != 32;
  }
  EXPECT_TRUE(inked) << "nothing printed on line 10";
#endif
}

// The README's script example, taken from README.md as printed there and run
// as the README says, from a checkout whose build wrote the example tape:
// the program takes the key, BASIC the command, and the GIF is written. On
// the free ROM and, when present, on the original one.
TEST(GlimcliFreeROMs, TheReadmeScriptExampleRunsAsPrinted) {
#ifndef GLIMMERBOX_EXAMPLE_TAPE
  GTEST_SKIP() << "the example tape is not part of this build";
#else
  // The indented block after the section's opening sentence about scripts.
  const std::string script = testsupport::ReadmeCodeBlock("## Scripts in glimcli");
  ASSERT_NE(script.find("glim.keyboard_assist"), std::string::npos) << script;

  const std::filesystem::path tape = GLIMMERBOX_EXAMPLE_TAPE;
  ASSERT_TRUE(std::filesystem::exists(tape)) << tape;
  testsupport::RowsLeftOut leftOut;
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "original ROM" : "free ROM");
    Sandbox sandbox(shared);
    if (!HasROMsOfTheRun(sandbox, shared, leftOut)) continue;
    // The work folder stands for the checkout.
    std::filesystem::create_directories(sandbox.Work() / "build" / "release" / "examples");
    std::filesystem::copy_file(tape, sandbox.Work() / "build" / "release" / "examples" / "hello.tap");
    testsupport::WriteAll(sandbox.Work() / "hello.lua", std::vector<std::uint8_t>(script.begin(), script.end()));
    const RunResult run = sandbox.Run({"--load", "hello.lua", "--noloadconfig"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, "] LOADED ")) << run.out << run.err;  // a screen line of its own
    EXPECT_TRUE(Contains(run.out, "saved:\t0")) << run.out << run.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(sandbox.Work() / "hello.gif"));
  }
  GLIM_SKIP_ROWS_LEFT_OUT(leftOut);
#endif
}

// The runnable examples of README.md and docs/lua.md as printed there: the
// glimcli command lines, the assembly source with the command that runs it,
// and the reference page's scripts, each run under the name the text gives
// it. The work folder stands for a checkout after ./build.sh run: the
// example tape, the example snapshot that build.sh makes (by the same
// command, which prints nothing on standard error) and the Snapshots link.
struct DocumentedExample {
  std::string where;
  std::vector<std::string> arguments;  // after build/release/cli/glimcli
  std::string fileName;                // a file the text names, written first
  std::string fileText;
};

std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::vector<DocumentedExample> DocumentedExamples() {
  const std::string program = "build/release/cli/glimcli";
  std::vector<DocumentedExample> examples;
  // README.md: indented blocks. A command line of the program runs as it is;
  // a block that opens with a comment naming its file ("; paint.asm") is
  // that file, and the next command runs it.
  std::istringstream readme(FileText(testsupport::SourceDir() / "README.md"));
  std::vector<std::string> block;
  std::string pendingName;
  std::string pendingText;
  const auto endBlock = [&] {
    if (block.empty()) return;
    const std::vector<std::string> first = Words(block.front());
    if (block.size() == 1 && !first.empty() && first.front() == program) {
      examples.push_back({"README.md: " + block.front(), {first.begin() + 1, first.end()}, pendingName, pendingText});
      pendingName.clear();
      pendingText.clear();
    } else if (first.size() == 2 && first.front() == ";") {
      pendingName = first.back();
      pendingText.clear();
      for (const std::string& line : block) pendingText += line + "\n";
    }
    block.clear();
  };
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with("    "))
      block.push_back(line.substr(4));
    else
      endBlock();
  }
  endBlock();
  // docs/lua.md: each Lua block, saved under the name of the command that
  // the text around it gives.
  const std::string page = FileText(testsupport::SourceDir() / "docs" / "lua.md");
  for (std::size_t start = page.find("```lua\n"); start != std::string::npos;
       start = page.find("```lua\n", start + 1)) {
    const std::size_t end = page.find("```\n", start + 7);
    if (end == std::string::npos) break;
    const std::string text = page.substr(start + 7, end - start - 7);
    const std::string around = page.substr(start > 400 ? start - 400 : 0, end - (start > 400 ? start - 400 : 0));
    const std::size_t command = around.rfind(program + " --load ");
    std::string name = "<no command>";
    if (command != std::string::npos) name = Words(around.substr(command + program.size() + 8)).front();
    while (!name.empty() && !std::isalnum(static_cast<unsigned char>(name.back()))) name.pop_back();
    examples.push_back({"docs/lua.md: " + name, {"--load", name}, name, text});
  }
  return examples;
}

TEST(GlimcliFreeROMs, EveryDocumentedExampleRunsAsPrinted) {
#if !defined(GLIMMERBOX_EXAMPLE_TAPE) || !defined(GLIMMERBOX_SAVER_SNAPSHOTS)
  GTEST_SKIP() << "the example tape or the default archive is not part of this build";
#else
  const std::vector<DocumentedExample> examples = DocumentedExamples();
  // The commands of the build, the assembler and the scripts sections, and
  // both of the reference page's scripts.
  ASSERT_GE(examples.size(), 5u);
  for (const char* name : {"example.lua", "checks.lua", "paint.asm"}) {
    EXPECT_TRUE(std::any_of(examples.begin(), examples.end(),
                            [&](const DocumentedExample& e) { return e.fileName == name; }))
        << name;
  }
  testsupport::RowsLeftOut leftOut;
  for (const bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "original ROM" : "free ROM");
    Sandbox sandbox(shared);
    if (!HasROMsOfTheRun(sandbox, shared, leftOut)) continue;
    const std::filesystem::path examplesFolder = sandbox.Work() / "build" / "release" / "examples";
    std::filesystem::create_directories(examplesFolder);
    std::filesystem::copy_file(GLIMMERBOX_EXAMPLE_TAPE, examplesFolder / "hello.tap");
    std::filesystem::create_directory_symlink(GLIMMERBOX_SAVER_SNAPSHOTS, sandbox.Work() / "Snapshots");
    const RunResult made = sandbox.Run({"--machine", "48k", "--load", "build/release/examples/hello.tap", "--timeout",
                                        "30", "--save", "build/release/examples/hello.szx", "--noloadconfig",
                                        "--readonly", "--quiet"});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    EXPECT_EQ(made.err, "");  // build.sh sends only standard output away

    for (const DocumentedExample& example : examples) {
      SCOPED_TRACE(example.where);
      if (!example.fileName.empty())
        testsupport::WriteAll(sandbox.Work() / example.fileName,
                              std::vector<std::uint8_t>(example.fileText.begin(), example.fileText.end()));
      const RunResult run = sandbox.Run(example.arguments);
      EXPECT_EQ(run.status, 0) << run.out << run.err;
      for (const std::string& argument : example.arguments) {
        if (argument.starts_with("--savegif=")) {
          EXPECT_EQ(FileText(sandbox.Work() / argument.substr(10)).substr(0, 6), "GIF89a") << argument;
        }
      }
      if (example.fileName == "example.lua") {
        EXPECT_TRUE(Contains(run.out, "[LUA ] stopped at\t56\n")) << run.out;
        EXPECT_TRUE(Contains(run.out, "Hello from Glimmerbox 2")) << run.out;
        EXPECT_EQ(FileText(sandbox.Work() / "frame5.gif").substr(0, 6), "GIF89a");
      }
      if (example.fileName == "checks.lua") {
        EXPECT_TRUE(Contains(run.out, "[HOST] Loading \"Snapshots/")) << run.out;
        EXPECT_TRUE(Contains(run.out + run.err, "Total failures: 0")) << run.out << run.err;
      }
    }
  }
  GLIM_SKIP_ROWS_LEFT_OUT(leftOut);
#endif
}

TEST(GlimcliFreeROMs, AMachineWithoutItsROMsFailsAndSaysWhichAreMissing) {
  Sandbox sandbox(false);
  const RunResult run = sandbox.Run({"--machine", "128k", "--timeout", "1", "--savegif=x.gif", "--noloadconfig"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_TRUE(Contains(run.err, "[CLI ] The ZX Spectrum 128 has no ROM to run: 128-0.rom, 128-1.rom not found in " +
                                    (sandbox.Base() / "Roms").string()))
      << run.err;
  EXPECT_FALSE(std::filesystem::exists(sandbox.Work() / "x.gif"));
}

// A flipped data byte in a TZX standard data block or a TAP record lists as
// FAIL on that block's line (numbered from 1), and the load's warning names
// the block by its 0-based index.
TEST_F(GlimcliUser, ChecksumVerdictsAreTextOnTheBlocksLine) {
  std::vector<std::uint8_t> tzx = TapToTzx(clitest::MakeBasicTap());
  tzx[tzx.size() - 4] ^= 0x01;  // a program byte of the second block
  testsupport::WriteAll(Work("flipped.tzx"), tzx);
  testsupport::WriteAll(Work("good.tzx"), TapToTzx(clitest::MakeBasicTap()));
  testsupport::WriteAll(Work("bad.tap"), clitest::MakeBasicTap(true));
  for (const char* name : {"flipped.tzx", "bad.tap"}) {
    SCOPED_TRACE(name);
    const RunResult run = sandbox_.Run({"--machine", "48k", "--load", name, "--listtape", "--noloadconfig"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out + run.err, "Spectrum Block #1 checksum error. Got ")) << run.out;
    const std::size_t first = run.out.find("\n  1: ");
    const std::size_t second = run.out.find("\n  2: ");
    ASSERT_NE(first, std::string::npos) << run.out;
    ASSERT_NE(second, std::string::npos) << run.out;
    EXPECT_FALSE(Contains(run.out.substr(first, second - first), "FAIL")) << run.out;
    const std::string line2 = run.out.substr(second + 1, run.out.find('\n', second + 1) - second - 1);
    EXPECT_TRUE(Contains(line2, "[checksum FAIL]")) << line2;
  }
  const RunResult good = sandbox_.Run({"--machine", "48k", "--load", "good.tzx", "--listtape", "--noloadconfig"});
  EXPECT_EQ(good.status, 0);
  EXPECT_FALSE(Contains(good.out, "FAIL")) << good.out;
  EXPECT_FALSE(Contains(good.out + good.err, "checksum error")) << good.out;
}

// --quiet drops information, not the reason a file failed to load.
TEST_F(GlimcliUser, QuietStillShowsWhyAScriptOrPokFileFailed) {
  WriteText(Work("broken.lua"), "this is not lua\n");
  WriteText(Work("broken.pok"), "X\n");
  const struct {
    const char* file;
    const char* reason;
  } cases[] = {{"broken.lua", "[LUAI] error while loading script: "}, {"broken.pok", "Line #1 is too short"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const RunResult run = sandbox_.Run({"--machine", "48k", "--load", c.file, "--quiet", "--noloadconfig"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, c.reason)) << run.err;
    EXPECT_FALSE(Contains(run.out + run.err, "Creating")) << run.out;  // information stays hidden
  }
}

TEST_F(GlimcliUser, OutputAndSizeFailuresNameTheirCause) {
  std::filesystem::create_directory(Work("folder.gif"));
  testsupport::WriteAll(Work("game.tap"), clitest::MakeBasicTap());
  const struct {
    std::vector<std::string> words;
    std::string text;
  } cases[] = {
      {{"--savegif=missing/x.gif"}, "the file \"missing/x.gif\" cannot be written (the folder \"missing\" does not exist)"},
      {{"--makegif=missing/x.gif"}, "the file \"missing/x.gif\" cannot be written (the folder \"missing\" does not exist)"},
      {{"--recaudio=missing/x.wav"}, "the file \"missing/x.wav\" cannot be written (the folder \"missing\" does not exist)"},
      {{"--savegif=folder.gif"}, "\"folder.gif\" is a folder, not a file"},
      {{"--makegif=folder.gif"}, "\"folder.gif\" is a folder, not a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[0]);
    std::vector<std::string> words = {"--machine", "48k", "--timeout", "-2", "--noloadconfig"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const RunResult run = sandbox_.Run(words);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, c.text)) << run.err;
    EXPECT_FALSE(Contains(run.out + run.err, "Unsupported")) << run.out;
  }
  EXPECT_TRUE(PartFiles(sandbox_.Work()).empty());

  if (geteuid() != 0) {  // root writes into read-only folders
    std::filesystem::create_directory(Work("locked"));
    std::filesystem::permissions(Work("locked"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const RunResult run =
        sandbox_.Run({"--machine", "48k", "--timeout", "-2", "--savegif=locked/x.gif", "--noloadconfig"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Contains(run.out, "(the folder \"locked\" is read-only)")) << run.out;
    std::filesystem::permissions(Work("locked"), std::filesystem::perms::owner_all);
  }
}

// An archive whose only member is too large holds no supported file; a CSW
// stream that inflates past the cap is too large. Both say which limit.
TEST_F(GlimcliUser, OversizedZipMembersAndStreamsSayTheyAreTooLarge) {
  GLIM_REQUIRE_TOOL("python3");
  // A zip whose only tape inflates to one byte over the loading road's cap.
  const std::string zip = "import zipfile,sys\n"
                          "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
                          "z.writestr('huge.tap',bytes(33554433))\nz.close()\n";
  WriteText(Work("make.py"), zip);
  ASSERT_EQ(std::system(("python3 " + Quoted(Work("make.py")) + " " + Quoted(Work("big.zip"))).c_str()), 0);

  // A CSW 2 image whose Z-RLE stream inflates past the 32 MiB cap.
  std::vector<std::uint8_t> csw = {'C', 'o', 'm', 'p', 'r', 'e', 's', 's', 'e', 'd', ' ', 'S', 'q', 'u',
                                   'a', 'r', 'e', ' ', 'W', 'a', 'v', 'e', 0x1A, 2, 0};
  csw.insert(csw.end(), {0x44, 0xAC, 0, 0});  // 44,100 Hz
  csw.insert(csw.end(), {0, 0, 0, 0});        // pulse count
  csw.insert(csw.end(), {2, 0, 0});           // Z-RLE, flags, no extension
  csw.insert(csw.end(), 16, 0);               // encoding application
  const std::vector<std::uint8_t> pulses(utils::kDefaultInflateCap + 1, 0x10);
  std::vector<std::uint8_t> packed;
  ASSERT_TRUE(utils::DeflateZlib(packed, pulses.data(), pulses.size()));
  csw.insert(csw.end(), packed.begin(), packed.end());
  testsupport::WriteAll(Work("big.csw"), csw);

  for (const char* name : {"big.zip", "big.csw"}) {
    SCOPED_TRACE(name);
    const RunResult run = sandbox_.Run({"--machine", "48k", "--load", name, "--noloadconfig"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, "too large")) << run.err;
    EXPECT_TRUE(Contains(run.err, "33554432 bytes")) << run.err;
    EXPECT_EQ(Contains(run.out + run.err, "No supported file found within .zip file: "),
              std::string(name) == "big.zip")
        << run.out << run.err;
    EXPECT_FALSE(Contains(run.out + run.err, "Compression error")) << run.out << run.err;
  }
}

// os.exit ends the run through glimcli: its status, finished recordings, the
// recent lists written.
TEST_F(GlimcliUser, OsExitEndsTheRunWithTheScriptsStatus) {
  GLIM_REQUIRE_TOOL("identify");
  GLIM_REQUIRE_TOOL("soxi");
  WriteText(Work("stop.lua"), "for i = 1, 5 do coroutine.yield() end\nos.exit(3)\nprint('not reached')\n");
  RunResult run = sandbox_.Run({"--machine", "48k", "--load", "stop.lua", "--timeout", "60", "--makegif=run.gif",
                                "--recaudio=run.wav"});
  EXPECT_EQ(run.status, 3) << run.out << run.err;
  EXPECT_FALSE(Contains(run.out, "not reached")) << run.out;
  EXPECT_FALSE(Contains(run.out + run.err, "Abandoning operation")) << run.out << run.err;
  EXPECT_FALSE(Contains(run.out + run.err, "os.exit(3) ended the script")) << run.out << run.err;  // not shown as an error
  EXPECT_TRUE(PartFiles(sandbox_.Work()).empty());
  EXPECT_EQ(std::system(("identify " + Quoted(Work("run.gif")) + " >/dev/null 2>&1").c_str()), 0);
  EXPECT_EQ(std::system(("soxi " + Quoted(Work("run.wav")) + " >/dev/null 2>&1").c_str()), 0);
  EXPECT_EQ(RecentNames(sandbox_.DatabasePath(), kRecentScripts),
            std::vector<std::string>{Work("stop.lua").string()});

  const struct {
    std::vector<std::string> words;
    int status;
  } cases[] = {
      {{"--prescript", "os.exit(true)"}, 0},
      {{"--prescript", "os.exit(false)"}, 1},
      {{"--postscript", "os.exit(7)", "--state"}, 7},
      {{"--prescript", "os.exit()", "--postscript", "error(`later`)"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[1]);
    std::vector<std::string> words = {"--machine", "48k", "--noloadconfig"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    run = sandbox_.Run(words);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_FALSE(Contains(run.out + run.err, "Error!")) << run.out << run.err;
    EXPECT_FALSE(Contains(run.out + run.err, "ended the script")) << run.out << run.err;  // not reported as an error
    EXPECT_FALSE(Contains(run.out + run.err, "[USER] ")) << run.out;           // the steps after the exit are skipped
  }
}

// Names and lines from files reach the terminal with their control
// characters escaped and long lines cut; no empty host lines.
TEST_F(GlimcliUser, FileTextCannotDriveTheTerminal) {
  std::vector<std::uint8_t> program = {0x00, 0x0A, 0x06, 0x00, 0xF5, '"', 'H', 'I', '"', 0x0D};
  std::vector<std::uint8_t> header = {0x00};
  for (const char c : std::string("\x1b[2Jevil\a ")) header.push_back(static_cast<std::uint8_t>(c));
  header.insert(header.end(), {10, 0, 10, 0, 10, 0});
  std::vector<std::uint8_t> tap;
  clitest::AppendTapRecord(tap, 0x00, header);
  clitest::AppendTapRecord(tap, 0xFF, program);
  testsupport::WriteAll(Work("evil.tap"), tap);
  RunResult run = sandbox_.Run({"--machine", "48k", "--load", "evil.tap", "--listtape", "--noloadconfig"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "[2Jevil")) << run.out;
  EXPECT_FALSE(Contains(run.out + run.err, "\x1b")) << run.out;
  EXPECT_FALSE(Contains(run.out + run.err, "\a")) << run.out;

  // TZX texts: a description, and a message that is also shown to the user.
  const std::string text = "\x1b[2Jevil\a";
  std::vector<std::uint8_t> tzx = {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20};
  tzx.insert(tzx.end(), {0x30, static_cast<std::uint8_t>(text.size())});
  tzx.insert(tzx.end(), text.begin(), text.end());
  tzx.insert(tzx.end(), {0x31, 5, static_cast<std::uint8_t>(text.size())});
  tzx.insert(tzx.end(), text.begin(), text.end());
  testsupport::WriteAll(Work("evil.tzx"), tzx);
  run = sandbox_.Run({"--machine", "48k", "--load", "evil.tzx", "--listtape", "--noloadconfig"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "  1: [Description: \\x1B[2Jevil\\x07]\n")) << run.out;
  EXPECT_TRUE(Contains(run.out, "  2:   \\x1B[2Jevil\\x07\n")) << run.out;
  EXPECT_TRUE(Contains(run.out, "[USER] \\x1B[2Jevil\\x07\n")) << run.out;
  EXPECT_FALSE(Contains(run.out + run.err, "\x1b")) << run.out;

  // A trainer name with an escape and a line far too long for a console.
  const std::string longName(5000, 'n');
  WriteText(Work("evil.pok"), "N\x1b]0;title\x07trainer\nZ 8 40000 1 0\nN" + longName + "\nZ 8 40001 2 0\nY\n");
  run = sandbox_.Run({"--machine", "48k", "--load", "evil.pok", "--verbose", "--noloadconfig"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "\\x1B]0;title\\x07trainer")) << run.out;
  EXPECT_FALSE(Contains(run.out + run.err, "\x1b")) << run.out;
  EXPECT_TRUE(Contains(run.out, " bytes cut at [...]]\n")) << run.out;
  EXPECT_FALSE(Contains(run.out + run.err, std::string(3000, 'n'))) << run.out.size();
  EXPECT_FALSE(Contains(run.out + run.err, "[HOST] \n")) << run.out;
}

TEST_F(GlimcliUser, ReadOnlyNeverCreatesOrWritesTheDatabase) {
  testsupport::WriteAll(Work("game.tap"), clitest::MakeBasicTap());
  testsupport::WriteAll(Work("other.tap"), clitest::MakeBasicTap());
  RunResult run = sandbox_.Run({"--machine", "48k", "--load", "game.tap", "--readonly"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_FALSE(std::filesystem::exists(sandbox_.DatabasePath()));

  ASSERT_EQ(sandbox_.Run({"--machine", "48k", "--load", "game.tap"}).status, 0);
  const std::string before = clitest::ReadText(sandbox_.DatabasePath());
  ASSERT_FALSE(before.empty());
  run = sandbox_.Run({"--machine", "48k", "--load", "other.tap", "--readonly", "--timeout", "-5"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(clitest::ReadText(sandbox_.DatabasePath()), before);
  EXPECT_EQ(RecentNames(sandbox_.DatabasePath(), kRecentTapes), std::vector<std::string>{Work("game.tap").string()});
}

TEST_F(GlimcliUser, ParallelRunsKeepEveryRunsRecentFile) {
  ASSERT_EQ(sandbox_.Run({"--machine", "48k"}).status, 0);  // the database exists
  std::vector<std::vector<std::string>> runs;
  std::vector<std::string> expected;
  for (int i = 0; i < 8; ++i) {
    const std::string name = "tape" + std::to_string(i) + ".tap";
    testsupport::WriteAll(Work(name), clitest::MakeBasicTap());
    runs.push_back({"--machine", "48k", "--load", name, "--timeout", "-10"});
    expected.push_back(Work(name).string());
  }
  for (const RunResult& run : sandbox_.RunAll(runs)) EXPECT_EQ(run.status, 0) << run.out << run.err;
  std::vector<std::string> stored = RecentNames(sandbox_.DatabasePath(), kRecentTapes);
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, expected);
}

TEST(GlimcliMessages, HelpAndSupportFolderTextsNameWhatExists) {
  Sandbox sandbox;
  RunResult run = sandbox.Run({"--help"});
  EXPECT_TRUE(Contains(run.out, "--listsysvars=true")) << run.out;
  EXPECT_FALSE(Contains(run.out, "--sysvars=true")) << run.out;

  // No Roms folder anywhere glimcli looks: the program runs from a link in
  // the sandbox, away from the build tree (the set-up command gives the
  // source tree a Roms folder of free ROMs).
  const std::filesystem::path program = sandbox.Work().parent_path() / "bin" / "glimcli";
  std::filesystem::create_directories(program.parent_path());
  std::error_code linkError;
  std::filesystem::create_hard_link(GLIMCLI_PATH, program, linkError);
  if (linkError) std::filesystem::copy_file(GLIMCLI_PATH, program);
  sandbox.SetProgram(program);
  std::filesystem::path parent = program.parent_path();
  for (int level = 0; level < 4; ++level, parent = parent.parent_path())
    if (std::filesystem::is_directory(parent / "Roms")) GTEST_SKIP() << "a Roms folder lies beside the program";
  sandbox.SetEnvironment("GLIMMERBOX_BASE", (sandbox.Work()).string());
  run = sandbox.Run({"--machine", "48k"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Contains(run.err, "GLIMCLI is unable to find its support folders\n")) << run.err;
  EXPECT_TRUE(Contains(run.err, "GLIMMERBOX_BASE")) << run.err;
  EXPECT_TRUE(Contains(run.err, "Roms")) << run.err;
}

}  // namespace
