// Folder playback in process, on recordings the recorder makes: every .rzx
// under the folder (subfolders too) is played by one of several workers,
// each with its own host; the summary counts them and lists each failed file
// with the SHA-1 of its bytes; the verdict is true only when every one
// played to its end. Built with the thread sanitizer (GLIMMERBOX_TSAN) the
// run of twenty recordings on eight workers also shows the workers race on
// nothing.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/ConsoleOutput.h"
#include "cli/FolderPlayback.h"
#include "foundation/FileUtils.h"
#include "foundation/Folders.h"
#include "foundation/SettingsGuard.h"
#include "foundation/SettingsStore.h"
#include "host/MachineHost.h"
#include "host/RZXRecorder.h"
#include "support/TestData.h"
#include "tests/host/RZXMaterial.h"
#include "tests/tape/TapeTestSupport.h"

namespace {

namespace fs = std::filesystem;

// Records `frames` frames of the test program on a 48K into `path`, its
// port reads answered from `seed`.
void MakeRecording(MachineHost& host, const fs::path& path, std::size_t frames, std::uint8_t seed) {
  Machine* machine = host.CreateMachine(Model::spectrum_48k);
  ASSERT_NE(machine, nullptr);
  rzxtest::StartIM2Program(*machine, rzxtest::kProgram);
  host.Pause(false);
  rzxtest::PortScript script([seed](std::size_t frame, std::uint16_t port, std::uint8_t) {
    return static_cast<std::uint8_t>(frame * 7 + seed + (port >> 8));
  });
  machine->AddBuiltInDevice(script);
  RZXRecorder& recorder = host.GetRZXRecorder();
  recorder.Clear();
  ASSERT_EQ(recorder.Start(), Status::ok);
  for (std::size_t i = 0; i < frames; ++i) {
    script.frame = i;
    host.RunFrameNow();
  }
  recorder.Stop();
  ASSERT_EQ(recorder.Save(path), Status::ok);
  machine->RemoveBuiltInDevice(script);
}

// A copy whose first frame ends after 5 fetches, before the program's port
// reads: playback loses sync at that frame's end. The frames are stored
// uncompressed, and the input-recording block comes last.
void MakeLostSyncCopy(const fs::path& from, const fs::path& to) {
  std::vector<std::uint8_t> bytes = testsupport::ReadAll(from);
  std::size_t last = 10;
  for (std::size_t at = 10; at + 5 <= bytes.size();) {
    last = at;
    at += bytes[at + 1] | (bytes[at + 2] << 8) | (bytes[at + 3] << 16) | (static_cast<std::size_t>(bytes[at + 4]) << 24);
  }
  ASSERT_EQ(bytes[last], 0x80);
  ASSERT_EQ(bytes[last + 14] & 2, 0) << "the frames must be stored uncompressed";
  bytes[last + 18] = 5;
  bytes[last + 19] = 0;
  testsupport::WriteAll(to, bytes);
}

class FolderPlaybackTest : public ::testing::Test {
 protected:
  FolderPlaybackTest() {
    Folders::Instance().romsFolder = testsupport::SharedRoot() / "roms";
    SettingsStore::Instance().CompressRZXPlaybackData = false;
    SetConsole(out, err, false);
  }
  ~FolderPlaybackTest() override { SetConsole(std::cout, std::cerr, false); }

  fs::path Folder() const { return dir.Path() / "recordings"; }

  testsupport::SettingsGuard settings;
  tapetest::LogSink log;
  testsupport::TempDir dir;
  std::ostringstream out;
  std::ostringstream err;
};

}  // namespace

TEST_F(FolderPlaybackTest, PlaysEveryRecordingUnderTheFolderAndListsTheFailures) {
  if (testsupport::SharedFile("roms/48.rom").empty()) GTEST_SKIP() << "test material not found: roms/48.rom";
  MachineHost host(nullptr);
  const fs::path folder = Folder();
  std::vector<fs::path> good;
  for (int i = 0; i < 18; ++i) {
    const fs::path sub = folder / (i == 0 ? fs::path("a/b/c") : fs::path(i % 2 ? "odd" : "even"));
    fs::create_directories(sub);
    good.push_back(sub / ("rec" + std::to_string(i) + ".rzx"));
    MakeRecording(host, good.back(), 3 + i % 5, static_cast<std::uint8_t>(i));
  }
  const fs::path lost1 = folder / "even" / "lost1.rzx";
  const fs::path lost2 = folder / "lost2.RZX";
  MakeLostSyncCopy(good[3], lost1);
  MakeLostSyncCopy(good[4], lost2);
  // A file that is not a recording, and one cut inside its snapshot.
  testsupport::WriteAll(folder / "notes.txt", {'h', 'i'});
  std::vector<std::uint8_t> cut = testsupport::ReadAll(good[5]);
  cut.resize(3000);
  testsupport::WriteAll(folder / "odd" / "cut.rzx", cut);

  EXPECT_FALSE(PlayRecordingFolder(folder, 8));
  const std::string text = out.str();
  EXPECT_NE(text.find("Have gathered 21 recording files to be played"), std::string::npos) << text;
  EXPECT_NE(text.find("Total recordings played: 21\n"), std::string::npos) << text;
  EXPECT_NE(text.find("      Recordings passed: 18\n"), std::string::npos) << text;
  EXPECT_NE(text.find("      Recordings failed: 3"), std::string::npos) << text;
  for (const fs::path& lost : {lost1, lost2}) {
    std::string sha1;
    ASSERT_EQ(utils::GetFileSHA1(lost, sha1), Status::ok);
    const std::string line = "   Lost Sync: " + lost.string() + " (" + sha1 + ")\n";
    EXPECT_EQ(text.find(line), text.rfind(line)) << "listed once: " << line;
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
  EXPECT_NE(text.find("   Failed: " + (folder / "odd" / "cut.rzx").string() + " ("), std::string::npos) << text;
}

TEST_F(FolderPlaybackTest, VerdictPatternsAndFoldersThatCannotBeUsed) {
  if (testsupport::SharedFile("roms/48.rom").empty()) GTEST_SKIP() << "test material not found: roms/48.rom";
  MachineHost host(nullptr);
  const fs::path folder = Folder();
  fs::create_directories(folder / "deep" / "er");
  MakeRecording(host, folder / "deep" / "er" / "Abc.rzx", 4, 1);
  MakeRecording(host, folder / "xyz.rzx", 4, 2);
  MakeLostSyncCopy(folder / "xyz.rzx", folder / "abd.rzx.bak");
  // A name that a backtracking engine would try 2^40 ways against (a+)+b.
  testsupport::WriteAll(folder / std::string(40, 'a'), {});

  struct Case {
    fs::path argument;
    bool verdict;
    std::string shown;   // on the console
    std::string logged;  // in the log
  };
  const Case cases[] = {
      {folder, true, "      Recordings failed: 0", ""},
      // The pattern matches whole names in either case; other extensions never count.
      {folder / "AB.*", true, "Have gathered 1 recording files", ""},
      {folder / "b.*", false, " No recordings found in: ", ""},
      {folder / "[", false, "", "[RZXP] Invalid file name pattern \"[\""},
      {folder / "(a+)+b", false, " No recordings found in: ", ""},
      {folder / "(x|a|b)+[^.]*\\.RZX", true, "Have gathered 2 recording files", ""},
      // Back-references need backtracking: the engine refuses them.
      {folder / "(a)\\1.*", false, "", "[RZXP] Invalid file name pattern \"(a)\\1.*\": invalid escape sequence"},
      {dir.Path() / "missing" / "x", false, "", "[RZXP] Unable to read the folder: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument.string());
    out.str("");
    EXPECT_EQ(PlayRecordingFolder(c.argument, 1), c.verdict);
    EXPECT_NE(out.str().find(c.shown), std::string::npos) << out.str();
    bool found = c.logged.empty();
    for (const auto& line : log.lines) found = found || line.text.find(c.logged) != std::string::npos;
    EXPECT_TRUE(found) << c.logged;
  }
}
