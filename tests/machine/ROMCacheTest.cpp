/*
 * Tests how ROM images are found, checked, cached and copied to callers. The fixture gives the
 * cache three functions: one maps a file name into a scratch folder, one returns the settings for
 * a ROM, and one reads a file while counting the reads. Tests write patterned files, load through
 * the cache, then compare the image, its id and custom flag, the read count and the logged errors.
 * The last two tests leave those functions aside: one loads the shared ROM files, the other goes
 * through the process-wide LoadROM with the real folders and settings.
 */
#include "machine/ROMCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <string>
#include <thread>

#include "foundation/FileUtils.h"
#include "foundation/FoldersLinux.h"
#include "foundation/GlimmyLog.h"
#include "foundation/GlimmyLogEmitter.h"
#include "foundation/SettingsStore.h"
#include "support/TestData.h"

namespace {

// Appends log entries to a vector it does not own, so the vector has to outlive the emitter.
class RecordingEmitter final : public GlimmyLogEmitter {
 public:
  explicit RecordingEmitter(std::vector<GlimmyLog::Entry>& entries) : GlimmyLogEmitter(kKindStdOut), entries_(entries) {}
  void Emit(int level, const std::string& time, const std::string& text) override {
    entries_.push_back({time, text, level});
  }

 private:
  std::vector<GlimmyLog::Entry>& entries_;
};

// Each byte is i * 13 + seed, cut to 8 bits: seed 5 starts 5, 18, 31. Two patterns with different
// seeds differ at every position, so an image taken from the wrong file cannot pass for the right
// one.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + seed);
  return bytes;
}

// What a 16K socket holds when no ROM could be loaded: 0xFF throughout.
const std::vector<std::uint8_t> kEmpty48(16384, 0xFF);

// A cache over a scratch Roms folder and ROM settings of the test's own, with
// every file read counted.
class ROMCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { GlimmyLog::Instance().AddEmitter(new RecordingEmitter(log)); }
  // Runs before the fixture's members are destroyed, so the log is torn down while the vector its
  // emitter refers to still exists.
  void TearDown() override { GlimmyLog::Destroy(); }

  // The functions refer to the fixture's own members, so settings changed after this call are
  // still seen, and the cache must not outlive the test. A read is counted before the file is
  // opened, so attempts on missing files count too.
  std::unique_ptr<ROMCache> MakeCache(std::chrono::milliseconds readDelay = {}) {
    return std::make_unique<ROMCache>(
        [this](const std::filesystem::path& name) { return roms.Path() / name; },
        [this](ROMPage id) { return settings[static_cast<std::size_t>(id)]; },
        [this, readDelay](const std::filesystem::path& path, std::vector<std::uint8_t>& out, std::size_t limit,
                          bool truncate) {
          ++reads;
          std::this_thread::sleep_for(readDelay);  // widens the window in which other callers arrive
          return utils::LoadFile(path, out, limit, truncate);
        });
  }
  void UseROM(ROMPage id, const std::filesystem::path& path, bool on = true) {
    settings[static_cast<std::size_t>(id)].romPath = path;
    settings[static_cast<std::size_t>(id)].useROM = on;
  }
  // Must match the cache's log text exactly, with the full path in quotes.
  std::string FailureLine(const std::filesystem::path& path) const {
    return "[ROMC] Unable to read ROM: \"" + path.string() + "\"";
  }
  // Returns the logged texts in order and also checks that each was logged at level 2.
  std::vector<std::string> Errors() const {
    std::vector<std::string> lines;
    for (const auto& entry : log) {
      EXPECT_EQ(entry.level, 2) << entry.text;
      lines.push_back(entry.text);
    }
    return lines;
  }

  testsupport::TempDir roms;
  testsupport::TempDir user;
  // Indexed by the numeric value of ROMPage; an entry left alone has no user file in play.
  std::array<ROMSettings, 21> settings{};
  // Atomic because the concurrent test reads files from several threads.
  std::atomic<int> reads{0};
  std::vector<GlimmyLog::Entry> log;
};

// A file may be longer than the ROM but not shorter: 16385 bytes load as the first 16384, while
// 16383 bytes are refused.
TEST_F(ROMCacheTest, DefaultFileMustHoldAtLeastTheROMsSize) {
  const struct {
    ROMPage id;
    const char* file;
    std::size_t fileSize;  // 0: no file at all
    bool loaded;
  } cases[] = {
      {ROMPage::zx_48k, "48.rom", 16384, true},
      {ROMPage::zx_48k, "48.rom", 16385, true},  // the first 16384 bytes
      {ROMPage::zx_48k, "48.rom", 16383, false},
      {ROMPage::zx_48k, "48.rom", 0, false},
      {ROMPage::zx80, "zx80.rom", 4096, true},
      {ROMPage::uspeech, "currah.rom", 2047, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " of " + std::to_string(c.fileSize) + " bytes");
    log.clear();
    const std::size_t romSize = kDefaultROMFiles[static_cast<std::size_t>(c.id)].size;
    const auto file = roms / c.file;
    const std::vector<std::uint8_t> content = Pattern(c.fileSize, 5);
    // Several rows share the name 48.rom, so the file of the row before has to go, above all for
    // the row that wants no file.
    std::filesystem::remove(file);
    if (c.fileSize) testsupport::WriteAll(file, content);

    // A new cache for each row, because a loaded ROM is kept and would be handed out again in the
    // rows after it.
    auto cache = MakeCache();
    ROMImage target;
    // Leftover content shows that both success and failure replace the image rather than add to
    // it.
    target.image = {1, 2, 3};
    EXPECT_EQ(cache->LoadROM(c.id, target), c.loaded);
    EXPECT_EQ(target.loaded, c.loaded);
    EXPECT_FALSE(target.custom);
    if (c.loaded) {
      EXPECT_EQ(target.id, c.id);
      EXPECT_EQ(target.image, std::vector<std::uint8_t>(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(romSize)));
      EXPECT_TRUE(log.empty());
    } else {
      EXPECT_EQ(target.id, ROMPage::any);
      // A failed load still gives an image of the ROM's full size, filled with 0xFF, and sets the
      // id to any.
      EXPECT_EQ(target.image, std::vector<std::uint8_t>(romSize, 0xFF));
      EXPECT_EQ(Errors(), std::vector<std::string>{FailureLine(file)});
    }
  }
}

// The default file is good in every row, so each load succeeds and only its source varies. A user
// file that is short or missing costs one logged error before the default is used; a flag without
// a path is passed over with no error.
TEST_F(ROMCacheTest, UserROMWinsOnlyWithItsFlagOn) {
  const auto defaultContent = Pattern(16384, 1);
  const auto userContent = Pattern(16384, 2);
  testsupport::WriteAll(roms / "48.rom", defaultContent);
  testsupport::WriteAll(user / "mine.rom", userContent);
  testsupport::WriteAll(user / "short.rom", Pattern(100, 3));

  const struct {
    const char* what;
    std::filesystem::path path;
    bool on;
    bool custom;
    std::size_t failedReads;
  } cases[] = {
      {"flag on, good file", user / "mine.rom", true, true, 0},
      {"flag off", user / "mine.rom", false, false, 0},
      {"flag on, no path", "", true, false, 0},
      {"flag on, short file", user / "short.rom", true, false, 1},
      {"flag on, missing file", user / "none.rom", true, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    UseROM(ROMPage::zx_48k, c.path, c.on);
    ROMImage target;
    EXPECT_TRUE(MakeCache()->LoadROM(ROMPage::zx_48k, target));
    EXPECT_EQ(target.custom, c.custom);
    EXPECT_EQ(target.id, ROMPage::zx_48k) << "a failed user file must not leave the id cleared";
    EXPECT_EQ(target.image, c.custom ? userContent : defaultContent);
    EXPECT_EQ(Errors(), c.failedReads ? std::vector<std::string>{FailureLine(c.path)} : std::vector<std::string>{});
  }
}

// The order of the two lines matters: the user's file is tried first, then the default.
TEST_F(ROMCacheTest, BothFilesFailingGiveTwoLinesAndAnEmptySocket) {
  UseROM(ROMPage::zx_128k_0, user / "none.rom");
  ROMImage target;
  EXPECT_FALSE(MakeCache()->LoadROM(ROMPage::zx_128k_0, target));
  EXPECT_EQ(Errors(), (std::vector<std::string>{FailureLine(user / "none.rom"), FailureLine(roms / "128-0.rom")}));
  EXPECT_EQ(target.image, kEmpty48);
  EXPECT_EQ(target.id, ROMPage::any);
  EXPECT_FALSE(target.custom);
}

TEST_F(ROMCacheTest, LoadedROMIsReadOnceAndFailedOneIsRetried) {
  auto cache = MakeCache();
  const auto first = Pattern(16384, 7);
  testsupport::WriteAll(roms / "48.rom", first);
  ROMImage a;
  ASSERT_TRUE(cache->LoadROM(ROMPage::zx_48k, a));
  // Later changes to the file or the settings do not reach a loaded ROM.
  testsupport::WriteAll(roms / "48.rom", Pattern(16384, 8));
  testsupport::WriteAll(user / "mine.rom", Pattern(16384, 9));
  UseROM(ROMPage::zx_48k, user / "mine.rom");
  ROMImage b;
  ASSERT_TRUE(cache->LoadROM(ROMPage::zx_48k, b));
  EXPECT_EQ(b.image, first);
  EXPECT_FALSE(b.custom);
  // The second load was served from memory; another read would have made the count two.
  EXPECT_EQ(reads, 1);
  b.image[0] ^= 0xFF;
  EXPECT_EQ(a.image, first) << "each caller gets its own copy";

  // There is no zx81.rom yet and no user file is set, so each attempt makes one read. The two
  // failures take the count from 1 to 3.
  ROMImage c;
  EXPECT_FALSE(cache->LoadROM(ROMPage::zx81, c));
  EXPECT_FALSE(cache->LoadROM(ROMPage::zx81, c));
  EXPECT_EQ(reads, 3) << "a failed ROM is read again";
  // Once the file exists the same cache object loads it, so a user can add a missing ROM without a
  // new cache.
  testsupport::WriteAll(roms / "zx81.rom", Pattern(8192, 4));
  EXPECT_TRUE(cache->LoadROM(ROMPage::zx81, c));
  EXPECT_EQ(c.image, Pattern(8192, 4));
  EXPECT_EQ(c.id, ROMPage::zx81);
}

TEST_F(ROMCacheTest, IdsWithoutADefaultFileOrOutOfRange) {
  auto cache = MakeCache();
  ROMImage target;
  // No default file is tied to this id, so nothing is read or logged, yet the image is still a
  // full 16K of 0xFF.
  EXPECT_FALSE(cache->LoadROM(ROMPage::zx_if2, target));  // cartridges come from their own files
  EXPECT_EQ(target.image, kEmpty48);
  EXPECT_EQ(reads, 0);
  target.image = {1};
  // This id has no ROM size to fill, so the image is emptied instead and the earlier single byte
  // is gone.
  EXPECT_FALSE(cache->LoadROM(ROMPage::any, target));
  EXPECT_TRUE(target.image.empty());
  EXPECT_EQ(target.id, ROMPage::any);
  EXPECT_TRUE(log.empty());
}

// Several machines created at once (the workers of a folder playback) share
// one read of each ROM and each get a copy.
TEST_F(ROMCacheTest, ConcurrentCallersShareOneReadPerROM) {
  const auto rom48 = Pattern(16384, 11);
  const auto rom128 = Pattern(16384, 12);
  testsupport::WriteAll(roms / "48.rom", rom48);
  testsupport::WriteAll(roms / "128-0.rom", rom128);
  // The delay keeps the first read of each ROM open for 20 ms, so the other threads ask for it
  // while it is still under way.
  auto cache = MakeCache(std::chrono::milliseconds(20));

  constexpr int kThreads = 8;
  std::vector<ROMImage> targets(kThreads);
  // char rather than bool, because vector<bool> packs its elements into shared bits and threads
  // writing to neighbouring ones would race.
  std::vector<char> results(kThreads, 0);
  // Holds every thread back until all eight have started, so the requests arrive close together.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      results[t] = cache->LoadROM(t % 2 ? ROMPage::zx_128k_0 : ROMPage::zx_48k, targets[t]);
    });
  for (auto& thread : threads) thread.join();

  // Four threads ask for each of the two ROMs, and one read per ROM makes two.
  EXPECT_EQ(reads, 2);
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_TRUE(results[t]);
    EXPECT_EQ(targets[t].image, t % 2 ? rom128 : rom48);
  }
}

TEST_F(ROMCacheTest, SharedROMsLoadUnderTheirDefaultNames) {
  // Hides the fixture's scratch folder of the same name, so the cache below reads the shared
  // files. Its settings function returns defaults, which keeps user ROMs out.
  const std::filesystem::path roms = testsupport::SharedRoot() / "roms";
  ROMCache cache([&](const std::filesystem::path& name) { return roms / name; },
                 [](ROMPage) { return ROMSettings{}; }, utils::LoadFile);
  // The test material holds every default ROM file but mf1.rom and
  // specmate.rom, whose devices' tests assemble a ROM of their own: a file
  // of the others that is missing leaves its row out.
  testsupport::RowsLeftOut leftOut;
  // The index in the table is also the ROMPage value; entries without a file name are ids that
  // have no default file.
  for (std::size_t id = 0; id < kDefaultROMFiles.size(); ++id) {
    const std::string name(kDefaultROMFiles[id].fileName);
    if (name.empty()) continue;
    // These two are skipped silently when absent; other missing files are recorded as left out and
    // reported at the end of the test.
    if (name == "mf1.rom" || name == "specmate.rom") {
      if (!std::filesystem::exists(roms / name)) continue;
    } else if (leftOut.Without(name, "roms/" + name)) {
      continue;
    }
    SCOPED_TRACE(name);
    ROMImage target;
    EXPECT_TRUE(cache.LoadROM(static_cast<ROMPage>(id), target));
    EXPECT_EQ(target.image.size(), kDefaultROMFiles[id].size);
  }
  // The 48K ROM starts at 0000 with DI; XOR A; LD DE,$FFFF.
  if (!testsupport::SharedFile("roms/48.rom").empty()) {
    ROMImage spectrum;
    ASSERT_TRUE(cache.LoadROM(ROMPage::zx_48k, spectrum));
    EXPECT_EQ(std::vector<std::uint8_t>(spectrum.image.begin(), spectrum.image.begin() + 5),
              (std::vector<std::uint8_t>{0xF3, 0xAF, 0x11, 0xFF, 0xFF}));
  }
  GLIM_SKIP_ROWS_LEFT_OUT(leftOut);
}

// The process's cache reads the Roms folder of the base folder and the ROM
// settings its caller passes (here the settings object's).
TEST_F(ROMCacheTest, ProcessCacheUsesFoldersAndSettings) {
  testsupport::TempDir base;
  std::filesystem::create_directory(base / "Roms");
  testsupport::WriteAll(base / "Roms" / "48.rom", Pattern(16384, 21));
  testsupport::WriteAll(user / "ace.rom", Pattern(8192, 22));
  // The cast to a reference throws if the process uses another kind of Folders, so the test cannot
  // go on with the wrong base folder.
  dynamic_cast<FoldersLinux&>(Folders::Instance()).SetBaseFolder(base.Path(), Folders::kPortable);
  ROMSettings& ace = SettingsStore::Instance().ROMs[static_cast<std::size_t>(ROMPage::ace)];
  ace.romPath = user / "ace.rom";
  ace.useROM = true;

  ROMImage target;
  ASSERT_TRUE(LoadROM(ROMPage::zx_48k, target, SettingsStore::Instance()));
  EXPECT_EQ(target.image, Pattern(16384, 21));
  // The ace ROM exists only at the user's path, so loading it shows that the settings passed in
  // are used.
  ASSERT_TRUE(LoadROM(ROMPage::ace, target, SettingsStore::Instance()));
  EXPECT_EQ(target.image, Pattern(8192, 22));
  EXPECT_TRUE(target.custom);

  // An installed copy's own Roms folder stands in for a file the user's lacks.
  testsupport::TempDir installed;
  testsupport::WriteAll(installed / "mf1.rom", Pattern(8192, 23));
  // mf1.rom is not in the base folder's Roms, so the load has to fall through to this second
  // folder.
  Folders::Instance().installedRomsFolder = installed.Path();
  ASSERT_TRUE(LoadROM(ROMPage::mf1, target, SettingsStore::Instance()));
  // Cleared before the checks because Folders is shared by the whole process and the temporary
  // folder goes away with this test.
  Folders::Instance().installedRomsFolder.clear();
  EXPECT_EQ(target.image, Pattern(8192, 23));
  // The target still had custom set from the ace ROM, so this also shows that a load resets it; a
  // file from the installed folder counts as a default one.
  EXPECT_FALSE(target.custom);
}

}  // namespace
