/*
 * Checks the log hub together with its console and file emitters. The hub stamps a line with its
 * clock and passes it to the registered emitters; while capture is on it also keeps the entry,
 * which can later be replayed to one kind of emitter. The fixture fixes the clock and the time
 * zone, so stamped text can be compared exactly. Emitters are handed over as raw pointers that the
 * hub deletes, while tests keep the streams and vectors they write to.
 */
#include "foundation/GlimmyLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "foundation/GlimmyLogEmitterFile.h"
#include "foundation/GlimmyLogEmitterStdOut.h"
#include "support/TestData.h"

namespace {

using namespace std::chrono;

// Keeps what it is given; counts how many Emit calls run at once.
class RecordingEmitter final : public GlimmyLogEmitter {
 public:
  // Claims the database kind so that a replay can address it without a database. The optional flag
  // reports when the hub deletes it.
  explicit RecordingEmitter(std::vector<GlimmyLog::Entry>& entries, bool* destroyed = nullptr)
      : GlimmyLogEmitter(kKindDatabase), entries_(entries), destroyed_(destroyed) {}
  // Must not touch the entries: the fixture's hub deletes its emitters after the test body, when a
  // vector declared there is already gone.
  ~RecordingEmitter() override {
    if (destroyed_ != nullptr) *destroyed_ = true;
  }
  void Emit(int level, const std::string& time, const std::string& text) override {
    // The increment returns the new count, so a second thread arriving before the first has left
    // sees 2 and sets the flag. The vector has no lock of its own and relies on the hub letting
    // one call in at a time.
    if (++inside_ > 1) overlapped = true;
    entries_.push_back({time, text, level});
    --inside_;
  }
  std::atomic<bool> overlapped = false;

 private:
  std::vector<GlimmyLog::Entry>& entries_;
  bool* destroyed_;
  std::atomic<int> inside_ = 0;
};

// Adds the time of day to midnight UTC: 2024, 3, 9, 14, 5, 7, 250000 gives 9 March 2024,
// 14:05:07.25.
system_clock::time_point UtcTime(int year, unsigned month, unsigned day, int hour, int minute,
                                 int second, int micro = 0) {
  return sys_days{std::chrono::year{year} / month / day} + hours(hour) + minutes(minute) +
         seconds(second) + microseconds(micro);
}

std::string ReadText(const std::filesystem::path& path) {
  const auto bytes = testsupport::ReadAll(path);
  return std::string(bytes.begin(), bytes.end());
}

class GlimmyLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set for each test because the zone belongs to the process and the time format test leaves it
    // at EST5. The C library takes up the change through tzset.
    setenv("TZ", "UTC", 1);
    tzset();
    log.SetClock([] { return UtcTime(2024, 3, 9, 14, 5, 7, 250000); });
  }

  // Declared before the hub, so the hub and its open log files go first.
  testsupport::TempDir dir;
  GlimmyLog log;
};

TEST(GlimmyLogTime, IsoExtendedLocalTimeWithFractionOnlyWhenNotZero) {
  setenv("TZ", "UTC", 1);
  tzset();
  const struct {
    system_clock::time_point when;
    const char* text;
  } cases[] = {
      {UtcTime(2024, 3, 9, 14, 5, 7), "2024-03-09T14:05:07"},
      {UtcTime(2024, 3, 9, 14, 5, 7, 250000), "2024-03-09T14:05:07.250000"},
      {UtcTime(1999, 12, 31, 23, 59, 59, 1), "1999-12-31T23:59:59.000001"},
  };
  for (const auto& c : cases) EXPECT_EQ(GlimmyLog::FormatTime(c.when), c.text);

  // The stamp is local time, not UTC.
  setenv("TZ", "EST5", 1);
  tzset();
  // EST5 is five hours behind UTC, so 04:00 on the 9th becomes 23:00 on the 8th.
  EXPECT_EQ(GlimmyLog::FormatTime(UtcTime(2024, 3, 9, 4, 0, 0)), "2024-03-08T23:00:00");
}

// Capture does not hold lines back: both emitters receive them at once and get them a second time
// from the replay.
TEST_F(GlimmyLogTest, CapturedEntriesReplayToTheConsoleThenTheFile) {
  std::ostringstream console;
  log.SetCapture(true);
  log.AddEmitter(new GlimmyLogEmitterStdOut(false, console, false));
  // The last argument flushes each entry, so the file can be read while the hub still holds the
  // emitter.
  log.AddEmitter(new GlimmyLogEmitterFile(dir / "run.log", GlimmyLogEmitterFile::OpenMode::truncate, true));
  log.Log(0, "[FOLD] one");
  log.Log(2, "[FLDW] two");

  log.ReplayBufferedEntries(GlimmyLogEmitter::kKindStdOut);
  log.ReplayBufferedEntries(GlimmyLogEmitter::kKindDatabase);  // no such emitter: nothing
  log.ReplayBufferedEntries(GlimmyLogEmitter::kKindFile);
  log.SetCapture(false);
  // The buffer went with the capture.
  log.ReplayBufferedEntries(GlimmyLogEmitter::kKindStdOut);
  log.ReplayBufferedEntries(GlimmyLogEmitter::kKindFile);
  log.Log(1, "[CLI ] three");

  // The first pair arrived live and the second by replay; the replays after capture ended add
  // nothing. The console gets bare text with plain newlines, the file a stamp and CR LF.
  EXPECT_EQ(console.str(), "[FOLD] one\n[FLDW] two\n[FOLD] one\n[FLDW] two\n[CLI ] three\n");
  const std::string one = "2024-03-09T14:05:07.250000 [FOLD] one\r\n";
  const std::string two = "2024-03-09T14:05:07.250000 [FLDW] two\r\n";
  EXPECT_EQ(ReadText(dir / "run.log"),
            one + two + one + two + "2024-03-09T14:05:07.250000 [CLI ] three\r\n");
}

TEST_F(GlimmyLogTest, ReplayKeepsLevelsAndGoesToTheFirstEmitterOfTheKind) {
  std::vector<GlimmyLog::Entry> first, second;
  log.AddEmitter(new RecordingEmitter(first));
  log.SetCapture(true);
  log.Log(3, "[HOST] done");
  log.AddEmitter(new RecordingEmitter(second));  // joined after the entry
  log.ReplayBufferedEntries(GlimmyLogEmitter::kKindDatabase);

  // Index 0 is the live entry and index 1 the replayed one, which must keep its original level and
  // stamp.
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1].level, 3);
  EXPECT_EQ(first[1].text, "[HOST] done");
  EXPECT_EQ(first[1].time, "2024-03-09T14:05:07.250000");
  // Both emitters are of the same kind, but a replay stops at the first one registered.
  EXPECT_TRUE(second.empty());
}

// A double registration would deliver each line twice and leave the hub with two pointers to one
// object to delete.
TEST_F(GlimmyLogTest, AnEmitterAddedTwiceIsRegisteredOnce) {
  std::vector<GlimmyLog::Entry> entries;
  auto* emitter = new RecordingEmitter(entries);
  log.AddEmitter(emitter);
  log.AddEmitter(emitter);
  std::stringstream text;
  text << "[MACH] " << 48 << 'K';
  log.LogStream(0, text);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].text, "[MACH] 48K");
}

// Being quiet filters level 0 alone. The unknown level 7 still prints, so an unexpected level is
// not lost.
TEST_F(GlimmyLogTest, QuietConsoleDropsOnlyInformationWhileTheFileGetsEverything) {
  std::ostringstream console;
  log.AddEmitter(new GlimmyLogEmitterStdOut(true, console, false));
  log.AddEmitter(new GlimmyLogEmitterFile(dir / "quiet.log", GlimmyLogEmitterFile::OpenMode::truncate, true));
  log.Log(0, "[HOST] info");
  log.Log(1, "[HOST] warning");
  log.Log(3, "[HOST] success");
  log.Log(2, "[HOST] error");
  log.Log(7, "[HOST] other");
  EXPECT_EQ(console.str(), "[HOST] warning\n[HOST] success\n[HOST] error\n[HOST] other\n");
  const std::string file = ReadText(dir / "quiet.log");
  EXPECT_NE(file.find("[HOST] info\r\n"), std::string::npos);
  EXPECT_NE(file.find("[HOST] success\r\n"), std::string::npos);
}

// Given two streams, the problems go to the second (standard error), each
// coloured only where its own stream is a terminal.
TEST(GlimmyLogEmitterStdOut, SendsWarningsAndErrorsToTheErrorStream) {
  const struct {
    int level;
    const char* out;
    const char* err;
  } cases[] = {
      {0, "text\n", ""},
      {3, "text\n", ""},
      {1, "", "\x1b[93mtext\x1b[0m\n"},
      {2, "", "\x1b[91mtext\x1b[0m\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    // The output stream is declared not to be a terminal and the error stream to be one, so the
    // colour codes can only come from the error stream's own setting.
    GlimmyLogEmitterStdOut(false, out, false, err, true).Emit(c.level, "2024-01-01T00:00:00", "text");
    EXPECT_EQ(out.str(), c.out) << c.level;
    EXPECT_EQ(err.str(), c.err) << c.level;
  }
}

// Without a separate error stream, warnings and errors stay on the one given. The colour is reset
// before the newline, so it does not run on into the next line.
TEST(GlimmyLogEmitterStdOut, ColoursBySeverityAndRestoresAfterwards) {
  const struct {
    int level;
    const char* printed;
  } cases[] = {
      {0, "text\n"},
      {1, "\x1b[93mtext\x1b[0m\n"},  // bright yellow
      {2, "\x1b[91mtext\x1b[0m\n"},  // bright red
      {3, "\x1b[92mtext\x1b[0m\n"},  // bright green
      {7, "text\n"},                 // unknown levels print uncoloured
  };
  for (const auto& c : cases) {
    std::ostringstream terminal, plain;
    GlimmyLogEmitterStdOut(false, terminal, true).Emit(c.level, "2024-01-01T00:00:00", "text");
    GlimmyLogEmitterStdOut(false, plain, false).Emit(c.level, "2024-01-01T00:00:00", "text");
    EXPECT_EQ(terminal.str(), c.printed) << c.level;
    EXPECT_EQ(plain.str(), "text\n") << c.level;
  }
}

TEST_F(GlimmyLogTest, FileEmitterAppendsOrTruncates) {
  const auto path = dir / "modes.log";
  testsupport::WriteAll(path, {'o', 'l', 'd', '\r', '\n'});
  {
    // This emitter does not flush each entry, so the file is read only after the scope has
    // destroyed it.
    GlimmyLogEmitterFile append(path, GlimmyLogEmitterFile::OpenMode::append, false);
    append.Emit(0, "T1", "[SCRN] appended");
  }
  EXPECT_EQ(ReadText(path), "old\r\nT1 [SCRN] appended\r\n");
  {
    GlimmyLogEmitterFile truncate(path, GlimmyLogEmitterFile::OpenMode::truncate, true);
    truncate.Emit(2, "T2", "[CLI ] fresh");
    // Flushed per entry: on disk before the emitter goes.
    EXPECT_EQ(ReadText(path), "T2 [CLI ] fresh\r\n");
  }
}

// A size limit keeps a log that is appended to run after run bounded: one
// run stops writing at the limit with a line that says so, and the next run
// finding the file full starts it afresh; below the limit it appends.
TEST_F(GlimmyLogTest, AFileWithASizeLimitStopsAtItAndAFullOneStartsAfresh) {
  const auto path = dir / "limited.log";
  constexpr std::uintmax_t kLimit = 100;
  const auto append = GlimmyLogEmitterFile::OpenMode::append;
  {
    GlimmyLogEmitterFile file(path, append, true, kLimit);
    for (int i = 0; i < 50; ++i) file.Emit(0, "T", "[SCRP] line " + std::to_string(i));
  }
  // Lines of 17 bytes: five fit in 100.
  const std::string full = ReadText(path);
  EXPECT_NE(full.find("T [SCRP] line 4\r\nT [LOGF] The log file has reached its limit of 100 bytes: nothing more "
                      "is written to it in this run.\r\n"),
            std::string::npos)
      << full;
  EXPECT_EQ(full.find("line 5"), std::string::npos) << full;
  {
    GlimmyLogEmitterFile file(path, append, true, kLimit);
    file.Emit(0, "T", "[SCRP] next run");
  }
  // This line takes 19 bytes, well below the limit, so the run after it appends.
  EXPECT_EQ(ReadText(path), "T [SCRP] next run\r\n");
  {
    GlimmyLogEmitterFile file(path, append, true, kLimit);
    file.Emit(0, "T", "[SCRP] and the next");
  }
  EXPECT_EQ(ReadText(path), "T [SCRP] next run\r\nT [SCRP] and the next\r\n");
}

// The emitter does not create the missing folder, and logging through it carries on without an
// error.
TEST_F(GlimmyLogTest, FileThatCannotBeOpenedMakesTheEmitterSilent) {
  const auto path = dir / "no such folder" / "x.log";
  log.AddEmitter(new GlimmyLogEmitterFile(path, GlimmyLogEmitterFile::OpenMode::truncate, true));
  log.Log(0, "[HOST] lost");
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Destroy must delete the emitters along with the hub, and the next call to Instance must build an
// empty hub instead of using the old one.
TEST(GlimmyLogInstance, DestroyDeletesTheEmittersAndAFreshHubFollows) {
  std::vector<GlimmyLog::Entry> entries;
  bool destroyed = false;
  GlimmyLog::Instance().AddEmitter(new RecordingEmitter(entries, &destroyed));
  GlimmyLog::Instance().Log(0, "[CLI ] before");
  GlimmyLog::Destroy();
  EXPECT_TRUE(destroyed);
  GlimmyLog::Instance().Log(0, "[CLI ] after");  // no emitters: lost
  EXPECT_EQ(entries.size(), 1u);
  // Leaves no hub behind for tests that run later in the same process.
  GlimmyLog::Destroy();
}

TEST_F(GlimmyLogTest, EntriesFromManyThreadsNeverOverlap) {
  std::vector<GlimmyLog::Entry> entries;
  auto* emitter = new RecordingEmitter(entries);
  log.AddEmitter(emitter);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // The worker number is captured by value because the loop variable changes while the threads
      // run. The rest can be captured by reference, as the threads are joined before the test
      // ends.
      for (int i = 0; i < 500; ++i) log.Log(0, "[RZXP] worker " + std::to_string(t));
    });
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(emitter->overlapped);
  // Four threads of 500 lines each make 2000; a smaller count would mean lost entries.
  EXPECT_EQ(entries.size(), 2000u);
}

}  // namespace

// A line that no emitter takes and no capture keeps is dropped before the
// clock is read; once someone listens, every line is stamped again.
TEST_F(GlimmyLogTest, ALineNobodyReceivesIsNotStamped) {
  int stamps = 0;
  // Replaces the fixture's clock with one that counts how often it is read, which shows whether a
  // line was stamped.
  log.SetClock([&stamps] {
    ++stamps;
    return UtcTime(2024, 3, 9, 14, 5, 7);
  });
  log.Log(2, "[CASS] nobody hears this");
  EXPECT_EQ(stamps, 0);

  log.SetCapture(true);
  log.Log(0, "[CASS] captured");
  EXPECT_EQ(stamps, 1);
  log.SetCapture(false);

  std::vector<GlimmyLog::Entry> entries;
  log.AddEmitter(new RecordingEmitter(entries));
  log.Log(1, "[CASS] heard");
  // Capture is off again by now, so the second stamp is due to the emitter alone.
  EXPECT_EQ(stamps, 2);
  ASSERT_EQ(entries.size(), 1u);
  // No fraction appears because this clock, unlike the fixture's, returns a whole second.
  EXPECT_EQ(entries[0].time, "2024-03-09T14:05:07");
}
