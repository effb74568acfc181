// Whole glimcli runs on a machine: loading, listing, scripts, tape playback
// with GIF and WAV recording, and what a run leaves in the program database.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "base/Status.h"
#include "support/TestData.h"
#include "tests/cli/GlimcliRunner.h"
#include "tests/models/TestMaterial.h"
#include "tests/tape/TapeFixtures.h"

namespace {

using clitest::Golden;
using clitest::RunResult;
using clitest::Sandbox;

using clitest::Contains;

// The rows of the recent table, "type:name" in table order; empty when the
// database does not exist.
std::vector<std::string> RecentRows(const std::filesystem::path& database) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT rec_type, rec_filename FROM recent ORDER BY rec_type, rec_order;", -1,
                           &select, nullptr) == SQLITE_OK) {
      while (sqlite3_step(select) == SQLITE_ROW) {
        rows.push_back(std::to_string(sqlite3_column_int(select, 0)) + ":" +
                       reinterpret_cast<const char*>(sqlite3_column_text(select, 1)));
      }
    }
    sqlite3_finalize(select);
  }
  sqlite3_close(db);
  return rows;
}

// Runs a shell-free tool on a file; true when it exits 0.
bool ToolAccepts(const std::vector<std::string>& command) {
  std::string line;
  for (const std::string& word : command) line += "'" + word + "' ";
  return std::system((line + ">/dev/null 2>&1").c_str()) == 0;
}

class GlimcliRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sandbox_.HasROMs()) GTEST_SKIP() << testsupport::NoSpectrumROMReason("48.rom");
  }
  Sandbox sandbox_;
};

TEST_F(GlimcliRun, PlaysATapeIntoAGifAndAWav) {
  GLIM_REQUIRE_TOOL("gifsicle");
  GLIM_REQUIRE_TOOL("identify");
  GLIM_REQUIRE_TOOL("soxi");
  testsupport::WriteAll(sandbox_.Work() / "game.tap", clitest::MakeBasicTap());
  const RunResult run = sandbox_.Run(
      {"--machine", "48k", "--load", "game.tap", "--playtape", "--makegif", "--recaudio", "--timeout", "60"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // The deck typed LOAD "" and the ROM loaded both blocks.
  EXPECT_TRUE(Contains(run.out, "The tape has stopped playing at block 2.\n")) << run.out;
  const std::filesystem::path gif = sandbox_.Work() / "game.gif";
  const std::filesystem::path wav = sandbox_.Work() / "game.wav";
  ASSERT_TRUE(std::filesystem::exists(gif)) << run.out;
  ASSERT_TRUE(std::filesystem::exists(wav)) << run.out;
  EXPECT_TRUE(ToolAccepts({"gifsicle", "--info", gif.string()}));
  EXPECT_TRUE(ToolAccepts({"identify", gif.string()}));
  EXPECT_TRUE(ToolAccepts({"soxi", wav.string()}));
  const std::vector<std::string> recent = RecentRows(sandbox_.DatabasePath());
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0], "8:" + (sandbox_.Work() / "game.tap").string());
}

// The colour of one pixel in each frame of a GIF, as ImageMagick reads the
// frames laid over each other.
std::vector<std::string> PixelPerFrame(const std::filesystem::path& gif, int x, int y) {
  const std::filesystem::path out = gif.parent_path() / "pixels.txt";
  const std::string command = "convert '" + gif.string() + "' -coalesce -format '%[pixel:p{" + std::to_string(x) +
                              "," + std::to_string(y) + "}]\\n' info: >'" + out.string() + "' 2>/dev/null";
  std::vector<std::string> colours;
  if (std::system(command.c_str()) != 0) return colours;
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) colours.push_back(line);
  return colours;
}

// Every frame of the session's GIF decodes: with transparency optimisation on
// (the default), the transparent index has to lie inside the colour table.
// The frames show the machine at work: the white paper of the ROM's editor
// while the loader is typed and loaded, then the tape's red screen (the
// point is in the middle of the picture, its border 48 pixels wide). With
// --playtape the run would end as the tape stops, before a frame shows the
// screen it loaded; the first frames show whatever the RAM held at power-on.
TEST_F(GlimcliRun, EveryFrameOfTheSessionsGifDecodes) {
  GLIM_REQUIRE_TOOL("convert");
  testsupport::WriteAll(sandbox_.Work() / "screen.tap", clitest::MakeScreenTap());
  const RunResult run = sandbox_.Run({"--machine", "48k", "--load", "screen.tap", "--makegif", "--timeout", "10"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::vector<std::string> colours = PixelPerFrame(sandbox_.Work() / "screen.gif", 176, 148);
  ASSERT_GT(colours.size(), 100u);
  EXPECT_NE(std::find(colours.begin(), colours.end(), "srgb(216,216,216)"), colours.end());
  EXPECT_EQ(colours.back(), "srgb(216,0,0)");
}

// The ZX81's start-up picture: white paper with the inverse K cursor in the
// bottom left-hand corner.
TEST_F(GlimcliRun, ZX81StartsAtItsCursor) {
  GLIM_REQUIRE_TOOL("convert");
  GLIM_REQUIRE_SHARED_FILE(rom, "roms/zx81.rom");
  const RunResult run = sandbox_.Run({"--machine", "zx81", "--timeout", "3", "--savegif", "z.gif"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::filesystem::path gif = sandbox_.Work() / "z.gif";
  const std::vector<std::string> cursor = PixelPerFrame(gif, 0, 188);  // the inverse cell's left edge
  const std::vector<std::string> paper = PixelPerFrame(gif, 128, 96);
  ASSERT_EQ(cursor.size(), 1u);
  ASSERT_EQ(paper.size(), 1u);
  EXPECT_EQ(cursor[0], "srgb(0,0,0)");
  EXPECT_EQ(paper[0], "srgb(216,216,216)");
}

// A ZX80 or ZX81 saved as .z81 in the middle of its display and loaded
// again goes on making its picture: after a second the screen is the one it
// was saved with (the start-up screen, the cursor in the bottom left-hand
// corner), and the machine's own frames still start their pictures.
TEST_F(GlimcliRun, ZX8xSavedAsZ81ShowTheirScreenAfterLoading) {
  GLIM_REQUIRE_TOOL("convert");
  if (const std::string missing = modeltest::MissingMaterial({}, {"zx80.rom", "zx81.rom"}); !missing.empty())
    GTEST_SKIP() << missing;
  for (const char* model : {"zx80", "zx81"}) {
    SCOPED_TRACE(model);
    for (const char* frames : {"-150", "-163", "-177"}) {
      SCOPED_TRACE(frames);
      RunResult run = sandbox_.Run({"--machine", model, "--timeout", frames, "--save", "s.z81", "--savegif", "a.gif"});
      ASSERT_EQ(run.status, 0) << run.out << run.err;
      run = sandbox_.Run({"--load", "s.z81", "--timeout", "1", "--savegif", "b.gif"});
      ASSERT_EQ(run.status, 0) << run.out << run.err;
      for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 188}, {128, 96}, {4, 186}}) {
        EXPECT_EQ(PixelPerFrame(sandbox_.Work() / "b.gif", x, y), PixelPerFrame(sandbox_.Work() / "a.gif", x, y))
            << x << "," << y;
      }
    }
  }
}

// The Jupiter Ace is built by name, saved as an ACE snapshot on exit, and
// that snapshot loads (as a Jupiter Ace again) and saves once more.
TEST_F(GlimcliRun, JupiterAceSavesAndReloadsAnACESnapshot) {
  GLIM_REQUIRE_SHARED_FILE(rom, "roms/ace.rom");
  const RunResult first = sandbox_.Run({"--machine", "ace", "--timeout", "3", "--save", "first.ace"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  const std::vector<std::uint8_t> saved = testsupport::ReadAll(sandbox_.Work() / "first.ace");
  ASSERT_GE(saved.size(), 128u) << first.out;
  EXPECT_EQ(saved[saved.size() - 2], 0xED);
  EXPECT_EQ(saved.back(), 0x00);

  const RunResult second = sandbox_.Run({"--load", "first.ace", "--timeout", "1", "--save", "second.ace"});
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_GE(testsupport::ReadAll(sandbox_.Work() / "second.ace").size(), 128u) << second.out;
}

// A 48K Z80 snapshot (version 3) running JR $ at 0x8000 with interrupts
// off, its screen all red paper.
std::vector<std::uint8_t> RedScreenZ80() {
  std::vector<std::uint8_t> file(86, 0);
  file[8] = 0x00;
  file[9] = 0xFF;  // SP
  file[12] = 2 << 1;  // border red
  file[30] = 54;
  file[33] = 0x80;  // PC 0x8000
  auto block = [&file](std::uint8_t page, const std::vector<std::uint8_t>& data) {
    file.push_back(static_cast<std::uint8_t>(data.size()));
    file.push_back(static_cast<std::uint8_t>(data.size() >> 8));
    file.push_back(page);
    file.insert(file.end(), data.begin(), data.end());
  };
  // Page 8 (0x4000): 6144 bitmap zeros, 768 attributes of red paper.
  std::vector<std::uint8_t> screen;
  for (int i = 0; i < 24; ++i) screen.insert(screen.end(), {0xED, 0xED, 0xFF, 0x00});
  screen.insert(screen.end(), {0xED, 0xED, 0x18, 0x00});
  for (int i = 0; i < 3; ++i) screen.insert(screen.end(), {0xED, 0xED, 0xFF, 0x10});
  screen.insert(screen.end(), {0xED, 0xED, 0x03, 0x10});
  block(8, screen);
  block(4, {0x18, 0xFE});  // 0x8000: JR $
  return file;
}

TEST_F(GlimcliRun, LoadsAZ80SnapshotShowsItsScreenAndSavesItBack) {
  GLIM_REQUIRE_TOOL("convert");
  testsupport::WriteAll(sandbox_.Work() / "x.z80", RedScreenZ80());
  const RunResult run = sandbox_.Run({"--machine", "48k", "--load", "x.z80", "--timeout", "2", "--savegif", "s.gif",
                                      "--save", "y.z80", "--noloadconfig"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::vector<std::string> colours = PixelPerFrame(sandbox_.Work() / "s.gif", 176, 148);
  ASSERT_EQ(colours.size(), 1u);
  // Red paper, as the snapshot's attributes say.
  EXPECT_TRUE(colours[0].find("srgb(2") == 0 || colours[0] == "red") << colours[0];
  EXPECT_TRUE(colours[0].find(",0,0)") != std::string::npos || colours[0] == "red") << colours[0];
  const std::vector<std::uint8_t> saved = testsupport::ReadAll(sandbox_.Work() / "y.z80");
  ASSERT_GT(saved.size(), 86u);
  EXPECT_EQ(saved[32] | (saved[33] << 8), 0x8000);  // still in its loop
  if (testsupport::HaveTool("snapdump")) {
    std::string dump;
    EXPECT_TRUE(testsupport::RunTool({"snapdump", (sandbox_.Work() / "y.z80").string()}, dump));
    EXPECT_NE(dump.find("PC:  0x8000"), std::string::npos) << dump;
  }
}

// The booted machines of the SZX fixtures, waiting in the ROM's tape loader:
// each loads as its own model and is saved back as SZX. The 128K and +2 show
// their "Tape Loader" bar (black paper at the bottom of the screen) on
// white paper.
TEST_F(GlimcliRun, LoadsSZXFixturesWithTheirScreenAndSavesSZX) {
  GLIM_REQUIRE_TOOL("convert");
  struct Case {
    const char* fixture;
    const char* machine;  // snapdump's name for it
    bool loaderBar;
    std::vector<std::string> roms;  // that the model runs on
  };
  const Case cases[] = {{"tape_16", "Spectrum 16K", false, {"48.rom"}},
                        {"tape_48", "Spectrum 48K", false, {"48.rom"}},
                        {"tape_128", "Spectrum 128K", true, modeltest::k128ROMFiles},
                        {"tape_plus2", "Spectrum +2", true, modeltest::kPlus2ROMFiles}};
  testsupport::RowsLeftOut leftOut;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string relative = std::string("testdata/snapshot/szx/fuse-autoload/") + c.fixture + ".szx";
    const bool noFixture = leftOut.Without(c.fixture, relative);
    if (modeltest::LeftOutWithoutSpectrumROMs(leftOut, c.fixture, c.roms) || noFixture) continue;
    const std::filesystem::path szx = testsupport::SharedFile(relative);
    const RunResult run = sandbox_.Run({"--load", szx.string(), "--timeout", "1", "--savegif", "s.gif", "--save",
                                        "y.szx", "--noloadconfig"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::vector<std::string> bar = PixelPerFrame(sandbox_.Work() / "s.gif", 150, 224);
    const std::vector<std::string> paper = PixelPerFrame(sandbox_.Work() / "s.gif", 176, 100);
    ASSERT_FALSE(bar.empty());
    ASSERT_FALSE(paper.empty());
    EXPECT_TRUE(paper[0] == "srgb(216,216,216)" || paper[0] == "gray(216)") << paper[0];
    if (c.loaderBar) {
      EXPECT_TRUE(bar[0] == "srgb(0,0,0)" || bar[0] == "black" || bar[0] == "gray(0)") << bar[0];
    } else {
      EXPECT_EQ(bar[0], paper[0]);
    }
    const std::vector<std::uint8_t> saved = testsupport::ReadAll(sandbox_.Work() / "y.szx");
    ASSERT_GT(saved.size(), 8u);
    EXPECT_EQ(std::string(saved.begin(), saved.begin() + 4), "ZXST");
    if (testsupport::HaveTool("snapdump")) {
      std::string dump;
      EXPECT_TRUE(testsupport::RunTool({"snapdump", (sandbox_.Work() / "y.szx").string()}, dump));
      EXPECT_NE(dump.find(std::string("machine: ") + c.machine + "\n"), std::string::npos) << dump;
    }
  }
  GLIM_SKIP_ROWS_LEFT_OUT(leftOut);
}

// A red screen (red paper, no ink) as an SCR file.
std::vector<std::uint8_t> RedScreen() {
  std::vector<std::uint8_t> screen(6912, 0);
  std::fill(screen.begin() + 6144, screen.end(), 2 << 3);
  return screen;
}

// A 48K SNA file of the red screen running JR $ at 0x8000 with interrupts
// off; the PC is on the stack below 0xFF00.
std::vector<std::uint8_t> RedScreenSNA() {
  std::vector<std::uint8_t> file(27 + 0xC000, 0);
  file[23] = 0xFE;  // SP 0xFEFE
  file[24] = 0xFE;
  file[25] = 1;       // IM 1
  file[26] = 2;       // border red
  const std::vector<std::uint8_t> screen = RedScreen();
  std::copy(screen.begin(), screen.end(), file.begin() + 27);
  file[27 + 0x4000] = 0x18;  // 0x8000: JR $
  file[27 + 0x4001] = 0xFE;
  file[27 + 0xBEFF] = 0x80;  // the pushed PC's high byte at 0xFEFF
  return file;
}

bool IsRed(const std::string& colour) {
  return colour == "red" || (colour.rfind("srgb(2", 0) == 0 && colour.find(",0,0)") != std::string::npos);
}

// Each format loads through the command line and shows its screen, and what
// is saved in one format loads in the next: SNA -> SNX -> SP -> SNA gives
// the first file back, SCR -> MLT -> SCR too.
TEST_F(GlimcliRun, SnapshotAndScreenFormatsLoadShowTheirScreenAndSave) {
  GLIM_REQUIRE_TOOL("convert");
  testsupport::WriteAll(sandbox_.Work() / "a.sna", RedScreenSNA());
  testsupport::WriteAll(sandbox_.Work() / "a.scr", RedScreen());
  const std::pair<const char*, const char*> chain[] = {
      {"a.sna", "b.snx"}, {"b.snx", "c.sp"}, {"c.sp", "d.sna"}, {"a.scr", "e.mlt"}, {"e.mlt", "f.scr"}};
  for (const auto& [from, to] : chain) {
    SCOPED_TRACE(std::string(from) + " -> " + to);
    const std::string gif = std::string(from) + ".gif";
    const RunResult run = sandbox_.Run({"--machine", "48k", "--load", from, "--timeout", "2", "--savegif", gif,
                                        "--save", to, "--noloadconfig"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // A screen pauses the machine so that the picture stays on view.
    const bool screen = std::string(from).ends_with("scr") || std::string(from).ends_with("mlt");
    EXPECT_EQ(Contains(run.out + run.err, "The machine has paused after 0 frames - run abandoned."), screen) << run.out;
    // Red paper, and a red border (the snapshots' border, the screens'
    // dominant colour).
    const std::vector<std::string> paper = PixelPerFrame(sandbox_.Work() / gif, 176, 148);
    const std::vector<std::string> border = PixelPerFrame(sandbox_.Work() / gif, 4, 4);
    ASSERT_EQ(paper.size(), 1u);
    ASSERT_EQ(border.size(), 1u);
    EXPECT_TRUE(IsRed(paper[0])) << paper[0];
    EXPECT_TRUE(IsRed(border[0])) << border[0];
  }
  // The machine ran JR $ all along: only R may differ.
  std::vector<std::uint8_t> last = testsupport::ReadAll(sandbox_.Work() / "d.sna");
  ASSERT_EQ(last.size(), 49179u);
  last[20] = 0;
  EXPECT_EQ(last, RedScreenSNA());
  EXPECT_EQ(testsupport::ReadAll(sandbox_.Work() / "f.scr"), RedScreen());
  if (testsupport::HaveTool("snapdump")) {
    std::string dump;
    EXPECT_TRUE(testsupport::RunTool({"snapdump", (sandbox_.Work() / "d.sna").string()}, dump));
    EXPECT_NE(dump.find("PC:  0x8000"), std::string::npos) << dump;
  }
}

TEST_F(GlimcliRun, AFailedLoadSkipsTheRestAndLeavesTheRecentListsAlone) {
  testsupport::WriteAll(sandbox_.Work() / "game.tap", clitest::MakeBasicTap());
  ASSERT_EQ(sandbox_.Run({"--machine", "48k", "--load", "game.tap"}).status, 0);
  const std::vector<std::string> before = RecentRows(sandbox_.DatabasePath());
  ASSERT_EQ(before.size(), 1u);

  const RunResult run = sandbox_.Run({"--machine", "48k", "--load", "missing.tap", "--state", "--save=x.z80"});
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(Contains(run.out, "[USER] "));  // no state report after the failed load
  EXPECT_FALSE(std::filesystem::exists(sandbox_.Work() / "x.z80"));
  EXPECT_EQ(RecentRows(sandbox_.DatabasePath()), before);
}

TEST_F(GlimcliRun, ReadOnlyKeepsTheRecentListsUnchanged) {
  testsupport::WriteAll(sandbox_.Work() / "game.tap", clitest::MakeBasicTap());
  const RunResult run = sandbox_.Run({"--machine", "48k", "--load", "game.tap", "--readonly"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(RecentRows(sandbox_.DatabasePath()).empty());
}

TEST_F(GlimcliRun, ListTapeNamesABadChecksum) {
  testsupport::WriteAll(sandbox_.Work() / "bad.tap", clitest::MakeBasicTap(true));
  const RunResult run = sandbox_.Run({"--machine", "48k", "--load", "bad.tap", "--listtape", "--quiet"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out + run.err, "checksum error")) << run.out;
  EXPECT_TRUE(Contains(run.out, "The tape image contains 2 blocks\n  1: ")) << run.out;
  EXPECT_TRUE(Contains(run.out, "End of tape\n")) << run.out;
}

// A CSW image of a header and no pulses is a tape of one empty recording:
// listed as such, and played to its end.
TEST_F(GlimcliRun, AnEmptyCSWImageIsOneBlock) {
  const std::string signature = "Compressed Square Wave";
  std::vector<std::uint8_t> csw(signature.begin(), signature.end());
  csw.insert(csw.end(), {0x1A, 1, 1, 0x44, 0xAC, 1, 0, 0, 0, 0});  // v1.1, 44,100 Hz, RLE
  testsupport::WriteAll(sandbox_.Work() / "empty.csw", csw);
  RunResult run = sandbox_.Run({"--machine", "48k", "--load", "empty.csw", "--listtape", "--noloadconfig"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "The tape image contains 1 blocks\n  1: [CSW 0 pulses]\nEnd of tape\n")) << run.out;
  run = sandbox_.Run({"--load", "empty.csw", "--playtape", "--timeout", "30", "--noloadconfig"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
}

// Some writers store the file's size as the RIFF size, 8 more than it should
// be: such a WAV loads; a size beyond the file's is refused.
TEST_F(GlimcliRun, AWAVWhoseRiffSizeIsTheFileSizeLoads) {
  const auto wav = [](std::uint32_t riffSize) {
    std::vector<std::uint8_t> b{'R', 'I', 'F', 'F'};
    const auto put = [&b](std::uint32_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put(riffSize, 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(16, 4);
    put(1, 2);  // PCM, mono, 44,100 Hz, 8 bits
    put(1, 2);
    put(44100, 4);
    put(44100, 4);
    put(1, 2);
    put(8, 2);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put(100, 4);
    b.insert(b.end(), 100, 0x80);
    return b;
  };
  const struct {
    std::uint32_t riffSize;
    int status;
    std::string text;
  } cases[] = {
      {144, 0, "The tape image contains 1 blocks\n  1: [WAV PCM 100 samples @ 44100 Hz]\nEnd of tape\n"},
      {145, 1, "Invalid ChunkSize (145 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.riffSize);
    testsupport::WriteAll(sandbox_.Work() / "riff.wav", wav(c.riffSize));
    const RunResult run =
        sandbox_.Run({"--machine", "48k", "--load", "riff.wav", "--listtape", "--noloadconfig"});
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out + run.err, c.text)) << run.out << run.err;
  }
}

TEST_F(GlimcliRun, ListTapeWithoutATapeFails) {
  const RunResult run = sandbox_.Run({"--machine", "48k", "--listtape", "--noloadconfig"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Unable to dump tape blocks - no tape loaded\n");
}

TEST_F(GlimcliRun, ListSysVarsInHexMatchesItsGolden) {
  const RunResult run = sandbox_.Run({"--machine", "48k", "--listsysvars", "--hex", "--quiet", "--noloadconfig"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, Golden("listsysvars-48k-hex.txt"));
}

TEST_F(GlimcliRun, ScriptsPrintThroughTheLogAndAScriptErrorFails) {
  RunResult run = sandbox_.Run({"--machine", "48k", "--prescript", "print(`pre`, 6*7)", "--postscript",
                                "tprint({answer = 42})", "--noloadconfig"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "[LUA ] pre\t42\n")) << run.out;
  EXPECT_TRUE(Contains(run.out, "[LUA ] answer: 42\n")) << run.out;

  run = sandbox_.Run({"--machine", "48k", "--postscript", "error(`boom`)", "--noloadconfig"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Contains(run.err, "Error! Unable to execute post-script: error(`boom`)\n")) << run.err;
}

// SHA-1 is compiled into the program: neither a plain run nor a script's
// digest maps a crypto library, and the digest is right.
TEST_F(GlimcliRun, DigestsNeedNoCryptoLibrary) {
  sandbox_.SetEnvironment("LD_DEBUG", "files");
  RunResult run = sandbox_.Run({"--machine", "48k", "--timeout", "1", "--noloadconfig"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(Contains(run.err, "file=libc.so")) << "the loader's report is missing:\n" << run.err;
  EXPECT_FALSE(Contains(run.err, "libcrypto")) << run.err;

  run = sandbox_.Run({"--machine", "48k", "--prescript", "print(glim.sha1(`abc`))", "--noloadconfig"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(Contains(run.err, "file=libc.so")) << "the loader's report is missing:\n" << run.err;
  EXPECT_FALSE(Contains(run.err, "libcrypto")) << run.err;
  EXPECT_TRUE(Contains(run.out, "[LUA ] a9993e364706816aba3e25717850c26c9cd0d89d\n")) << run.out;
}

// The GIF encoder and minizip are opened at their first use too: a plain run
// maps neither, a GIF maps only the encoder, a zip only minizip, and each
// still does its work.
TEST_F(GlimcliRun, TheGifAndZipLibrariesOpenOnlyForTheirFiles) {
  const std::filesystem::path tap = sandbox_.Work() / "game.tap";
  const std::filesystem::path zip = sandbox_.Work() / "game.zip";
  testsupport::WriteAll(tap, clitest::MakeBasicTap());
  ASSERT_EQ(std::system(("python3 -c \"import sys, zipfile; zipfile.ZipFile(sys.argv[1], 'w').write(sys.argv[2], "
                         "'game.tap')\" '" + zip.string() + "' '" + tap.string() + "'")
                            .c_str()),
            0);
  std::filesystem::remove(tap);
  sandbox_.SetEnvironment("LD_DEBUG", "files");
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    bool gif;
    bool zip;
  } cases[] = {
      {"a plain run", {"--machine", "48k", "--timeout", "1"}, false, false},
      {"a GIF", {"--machine", "48k", "--timeout", "1", "--savegif", "shot.gif"}, true, false},
      {"a zip", {"--load", "game.zip", "--listtape", "--timeout", "1"}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("--noloadconfig");
    const RunResult run = sandbox_.Run(arguments);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(Contains(run.err, "file=libc.so")) << "the loader's report is missing:\n" << run.err;
    EXPECT_EQ(Contains(run.err, "file=libcgif"), c.gif) << run.err;
    EXPECT_EQ(Contains(run.err, "file=libminizip"), c.zip) << run.err;
    if (c.gif) {
      EXPECT_TRUE(std::filesystem::exists(sandbox_.Work() / "shot.gif"));
    }
    if (c.zip) {
      EXPECT_TRUE(Contains(run.out, "hello")) << run.out;  // the tape's listing
    }
  }
}

TEST_F(GlimcliRun, ListDatabaseLogPrintsEveryRow) {
  // A first run makes the database; then rows are put in its log table.
  ASSERT_EQ(sandbox_.Run({"--machine", "48k"}).status, 0);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(sandbox_.DatabasePath().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "DELETE FROM log;"
                           "INSERT INTO log VALUES (0, '2026-01-02T03:04:05', '[TEST] first');"
                           "INSERT INTO log VALUES (0, '2026-01-02T03:04:06', '[TEST] second');"
                           "INSERT INTO log VALUES (2, '2026-01-02T03:04:07', '[TEST] third');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  const RunResult run = sandbox_.Run({"--machine", "48k", "--listdblog", "--quiet"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, Golden("listdblog.txt"));
}

TEST_F(GlimcliRun, AScriptFileRunsUntilItEndsAndItsErrorFailsTheRun) {
  {
    std::ofstream script(sandbox_.Work() / "count.lua");
    script << "for i = 1, 3 do print(i) coroutine.yield() end\nerror(\"late\")\n";
  }
  const RunResult run = sandbox_.Run({"--machine", "48k", "--load", "count.lua", "--timeout", "5", "--noloadconfig"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Contains(run.out, "[CLI ] Waiting for script to complete...\n")) << run.out;
  EXPECT_TRUE(Contains(run.out, "[LUA ] 3\n")) << run.out;
  EXPECT_TRUE(Contains(run.err, "[USER] ")) << run.err;
  EXPECT_TRUE(Contains(run.err, "count.lua:2: late\n")) << run.err;
  EXPECT_TRUE(Contains(run.out, "[CLI ] Script has completed.\n")) << run.out;
}

TEST_F(GlimcliRun, TimeoutEndsAScriptThatNeverEnds) {
  GLIM_REQUIRE_TOOL("identify");
  {
    std::ofstream script(sandbox_.Work() / "idle.lua");
    script << "while true do coroutine.yield() end\n";
  }
  const RunResult run = sandbox_.Run(
      {"--machine", "48k", "--load", "idle.lua", "--timeout", "-20", "--savegif=shot.gif", "--noloadconfig"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.err, "Abandoning operation having reached timeout value of 20 frames\n")) << run.err;
  EXPECT_TRUE(ToolAccepts({"identify", (sandbox_.Work() / "shot.gif").string()}));
}

TEST_F(GlimcliRun, OptionsWhoseSubsystemsAreMissingFail) {
  // No recording or tape loaded, no Interface 1.
  struct Case {
    std::vector<std::string> words;
    std::string text;
  } cases[] = {
      {{"--machine", "48k", "--save=x.tap", "--noloadconfig"}, "Unable to save: "},
      {{"--machine", "48k", "--playrecording", "--noloadconfig"}, "--playrec: No recording has been loaded"},
      {{"--machine", "48k", "--playtape", "--noloadconfig"}, "--playtape: No tape image has been loaded"},
      {{"--machine", "48k", "--listmdrvcart", "--noloadconfig"}, "No Interface 1 present"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[c.words.size() > 2 ? 2 : 0]);
    const RunResult run = sandbox_.Run(c.words);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out + run.err, c.text)) << run.out << run.err;
  }
}

// --peripheral attaches the named device: the machine state lists it.
TEST_F(GlimcliRun, PeripheralAttachesTheJoystickAndMouseInterfaces) {
  struct Case {
    std::string name;
    std::string lines;
  } cases[] = {
      {"kempston_joystick",
       "[USER] Kempston Joystick Interface\n[USER]   Requires Hard Reset On Attach/Detach: false\n"
       "[USER]   Genuine Issue 4: true\n"},
      {"kempston_55_joystick",
       "[USER] Kempston '55' Joystick Interface\n[USER]   Requires Hard Reset On Attach/Detach: false\n[USER] ---"},
      {"kempston_mouse", "[USER] Kempston Mouse Interface\n[USER]   Requires Hard Reset On Attach/Detach: true\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = sandbox_.Run({"--machine", "48k", "--peripheral", c.name, "--state", "--noloadconfig"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, c.lines)) << run.out;
  }
}

// A tape that auto-loads makes a new machine: it keeps the device asked for.
TEST_F(GlimcliRun, PeripheralStaysWhenATapeRemakesTheMachine) {
  testsupport::WriteAll(sandbox_.Work() / "game.tap", clitest::MakeBasicTap());
  const RunResult run = sandbox_.Run({"--machine", "48k", "--peripheral", "kempston_mouse", "--load", "game.tap",
                                      "--state", "--noloadconfig"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "[USER] Kempston Mouse Interface\n")) << run.out;
}

// A device that cannot be attached fails the run with the reason told; the
// machine runs on without it.
TEST_F(GlimcliRun, ARefusedPeripheralFailsTheRunWithItsReason) {
  struct Case {
    const char* machine;
    const char* name;
    const char* message;
    std::vector<std::string> roms;  // that the model runs on
  } cases[] = {
      // The shared ROMs hold no Multiface One ROM (the 48K's default model).
      {"48k", "multiface", "[USER] Unable to attach Romantic Robot Multiface: ROM not found: ", {"48.rom"}},
      {"128k", "usource", "[USER] Unable to attach Currah MicroSource: the ZX Spectrum 128 does not take it",
       modeltest::k128ROMFiles},
  };
  testsupport::RowsLeftOut leftOut;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (modeltest::LeftOutWithoutSpectrumROMs(leftOut, c.name, c.roms)) continue;
    const RunResult run =
        sandbox_.Run({"--machine", c.machine, "--peripheral", c.name, "--state", "--noloadconfig", "--timeout", "1"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    EXPECT_TRUE(Contains(run.out, "[USER] Base Machine - ZX Spectrum")) << run.out;  // the run went on
  }
  GLIM_SKIP_ROWS_LEFT_OUT(leftOut);
}

// A Multiface saved in a Z80 snapshot comes back with the snapshot: its ROM
// is the file's page 11, which the reference tool reads past.
TEST_F(GlimcliRun, AMultifaceTravelsInAZ80Snapshot) {
  if (const std::string missing = modeltest::Reasons(
          {modeltest::MissingSpectrumROMs(modeltest::k128ROMFiles), modeltest::MissingMaterial({}, {"mf128.rom"})});
      !missing.empty())
    GTEST_SKIP() << missing;
  RunResult run = sandbox_.Run({"--machine", "128k", "--peripheral", "multiface", "--save", "mf.z80", "--noloadconfig"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  run = sandbox_.Run({"--machine", "48k", "--load", "mf.z80", "--state", "--noloadconfig"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "[USER] Base Machine - ZX Spectrum 128")) << run.out;
  EXPECT_TRUE(Contains(run.out, "[USER] Romantic Robot Multiface 128\n")) << run.out;
  if (testsupport::HaveTool("snapdump")) {
    EXPECT_TRUE(ToolAccepts({"snapdump", (sandbox_.Work() / "mf.z80").string()}));
  } else {
    GTEST_SKIP() << "tool not installed: snapdump (the reference reading was not checked)";
  }
}

// A GIF encoder that cannot start the GIF makes the recording unsupported:
// the run fails with that reason before its first frame and writes nothing.
TEST_F(GlimcliRun, AGifTheEncoderRefusesIsUnsupported) {
  sandbox_.SetEnvironment("LD_LIBRARY_PATH", REFUSING_CGIF_DIR);
  const RunResult run =
      sandbox_.Run({"--machine", "48k", "--timeout", "1", "--makegif=session.gif", "--noloadconfig"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_TRUE(Contains(run.err, "Unable to record GIF: " + utils::GetStatusText(Status::unsupported))) << run.err;
  EXPECT_FALSE(Contains(run.err, "could not be written")) << run.err;
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(sandbox_.Work()))
    left.push_back(entry.path().filename().string());
  EXPECT_TRUE(left.empty()) << left.front();
}

// A cartridge loads into a 48K with the Interface 2 and runs paged over the
// Spectrum's ROM.
TEST_F(GlimcliRun, LoadsAnInterface2Cartridge) {
  GLIM_REQUIRE_SHARED_FILE(cartridge, "testdata/media/if2/system-test.rom");
  const RunResult run = sandbox_.Run({"--machine", "48k", "--peripheral", "zx_if2", "--load", cartridge.string(),
                                      "--timeout", "2", "--state", "--noloadconfig"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "[USER] ZX Interface 2\n[USER]   Paged in: true")) << run.out;
}

TEST_F(GlimcliRun, LogFileGetsTheEarlyEntriesWhileQuietKeepsTheConsoleClean) {
  const RunResult run = sandbox_.Run({"--machine", "48k", "--log", "--quiet", "--verbose", "--noloadconfig"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_FALSE(Contains(run.out, "Creating")) << run.out;
  std::vector<std::filesystem::path> logs;
  for (const auto& entry : std::filesystem::directory_iterator(sandbox_.Work())) logs.push_back(entry.path());
  ASSERT_EQ(logs.size(), 1u);
  const std::string name = logs[0].filename().string();
  // glimcli_YYYYMMDDTHHMMSS_log.txt
  std::string shape = name;
  for (char& c : shape) c = std::isdigit(static_cast<unsigned char>(c)) ? '9' : c;
  EXPECT_EQ(shape, "glimcli_99999999T999999_log.txt");
  const std::string text = clitest::ReadText(logs[0]);
  EXPECT_TRUE(Contains(text, "[FLDW] Base folder: ")) << text;  // logged before the file existed
  EXPECT_TRUE(Contains(text, "[CLI ] Creating ZX Spectrum 48k\r\n")) << text;
}

TEST_F(GlimcliRun, SnippetsRunInOrderAndAFailureEndsThem) {
  const RunResult run = sandbox_.Run({"--machine", "48k", "--snippet", "3", "1", "--noloadconfig"});
  const std::size_t third = run.out.find("Running snippet #3: ");
  ASSERT_NE(third, std::string::npos) << run.out;
  const bool failed = Contains(run.out + run.err, "Error while executing snippet");
  EXPECT_EQ(run.status, failed ? 1 : 0) << run.out;
  const std::size_t first = run.out.find("Running snippet #1: ");
  if (failed)
    EXPECT_EQ(first, std::string::npos) << run.out;
  else
    EXPECT_GT(first, third) << run.out;
}

// A snippet number with no snippet behind it is passed over with a warning
// in its turn: 0 before snippet 3 runs, 11 only when snippet 3 succeeded (a
// failed snippet ends the list). Either way the run fails, since a snippet
// it was asked for did not run.
TEST_F(GlimcliRun, SnippetNumbersOutOfRangeAreWarnedAboutInTheirTurn) {
  // A first run makes the database; snippet 3 then holds each case's code.
  ASSERT_EQ(sandbox_.Run({"--machine", "48k"}).status, 0);
  const struct {
    const char* code;
    bool succeeds;
  } cases[] = {{"print(\"three ran\")", true}, {"error(\"three failed\")", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(sandbox_.DatabasePath().c_str(), &db), SQLITE_OK);
    const std::string update =
        std::string("UPDATE snippet SET snp_code='") + c.code + "' WHERE snp_type=0 AND snp_num=3;";
    const int changed = sqlite3_exec(db, update.c_str(), nullptr, nullptr, nullptr);
    const int rows = sqlite3_changes(db);
    sqlite3_close(db);
    ASSERT_EQ(changed, SQLITE_OK);
    ASSERT_EQ(rows, 1);

    const RunResult run = sandbox_.Run({"--machine", "48k", "--snippet", "0", "3", "11"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, "Ignoring out of range snippet #0\n")) << run.err;
    EXPECT_TRUE(Contains(run.out, "Running snippet #3: ")) << run.out;
    EXPECT_EQ(Contains(run.out, "[LUA ] three ran\n"), c.succeeds) << run.out;
    EXPECT_EQ(Contains(run.err, "Ignoring out of range snippet #11\n"), c.succeeds) << run.err;
  }
}

TEST_F(GlimcliRun, ListBasicListsTheProgramsOnTheTape) {
  GLIM_REQUIRE_TOOL("zmakebas");
  {
    std::ofstream source(sandbox_.Work() / "prog.bas");
    // The backquote is the Spectrum's pound sign, listed as its escape.
    source << "10 LET a=42\n20 LET b$=\"hello\"\n30 DIM c(3)\n40 PRINT a;b$\n50 PRINT \"`5\"\n";
  }
  ASSERT_TRUE(ToolAccepts({"zmakebas", "-a", "10", "-n", "prog", "-o", (sandbox_.Work() / "prog.tap").string(),
                           (sandbox_.Work() / "prog.bas").string()}));
  const RunResult run =
      sandbox_.Run({"--machine", "48k", "--load", "prog.tap", "--listbasic", "--quiet", "--noloadconfig"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, Golden("listbasic-tape.txt"));
}

TEST_F(GlimcliRun, ListBasicVarsBeforeTheROMHasRunFails) {
  // The listers run before any frame: the ROM has not yet set up the
  // system variables that say where the variables are.
  const RunResult run = sandbox_.Run({"--machine", "48k", "--listbasicvars", "--quiet", "--noloadconfig"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("Unable to list BASIC variables: ", 0), 0u) << run.err;
}

}  // namespace
