/*
 * Exercises the file helpers against real files in temporary folders: loading with a size limit,
 * SHA-1 digests, reasons why a file cannot be read, path normalising and the change counter. Most
 * tests build the files they need, run a helper and check both the status and what became of the
 * output argument, which has to keep its old content on failure. Pipes get special care, since
 * opening one could hang the program or disturb whoever waits at the other end. Digests are
 * compared with an outside tool or with fixed values. The counter is shared by the whole process,
 * so its test relies on no other test having drawn from it.
 */
#include "foundation/FileUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <set>
#include <thread>

#include "FixtureTools.h"
#include "foundation/CZip.h"
#include "foundation/DataSource.h"
#include "foundation/Database.h"
#include "foundation/FirstGenerationImport.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextFormat.h"
#include "support/TestData.h"
#include "support/WaitingWriter.h"

namespace {

// Gives 3, 10, 17 and so on, modulo 256. As 7 is odd, a value comes back only after 256 bytes, so
// a load that starts at a wrong offset is likely to show.
std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

TEST(FileUtils, LoadFileHonoursLimitAndTruncation) {
  testsupport::TempDir dir;
  const auto file = dir / "rom.bin";
  const std::vector<std::uint8_t> content = Pattern(1000);
  testsupport::WriteAll(file, content);
  testsupport::WriteAll(dir / "empty.bin", {});

  // A limit of 0 means no limit, and the truncate flag then changes nothing. Otherwise a file
  // longer than the limit is either refused or cut: 1000 bytes against 999 give too_big without
  // the flag and 999 bytes with it.
  const struct {
    const char* what;
    std::size_t limit;
    bool truncate;
    Status status;
    std::size_t size;  // bytes expected in out (the start of the file)
  } cases[] = {
      {"no limit", 0, false, Status::ok, 1000},
      {"no limit, truncate", 0, true, Status::ok, 1000},
      {"exact limit", 1000, false, Status::ok, 1000},
      {"over the limit", 999, false, Status::too_big, 3},  // out untouched
      {"truncated to the limit", 999, true, Status::ok, 999},
      {"truncate under the limit", 2000, true, Status::ok, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Filled with the first three bytes of the file, so one comparison serves all cases: a refused
    // load must leave these 3 bytes, and a successful one must replace them, not append to them.
    std::vector<std::uint8_t> out = {content[0], content[1], content[2]};
    EXPECT_EQ(utils::LoadFile(file, out, c.limit, c.truncate), c.status);
    EXPECT_EQ(out, std::vector<std::uint8_t>(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(c.size)));
  }

  std::vector<std::uint8_t> out = {1};
  // An empty file is a success that empties the output, unlike the failures below, which leave it
  // as it was.
  EXPECT_EQ(utils::LoadFile(dir / "empty.bin", out, 16, false), Status::ok);
  EXPECT_TRUE(out.empty());
  out = {1};
  EXPECT_EQ(utils::LoadFile(dir / "missing.bin", out, 0, false), Status::not_found);
  EXPECT_EQ(utils::LoadFile(dir.Path(), out, 0, false), Status::not_found) << "a folder is no file";
  EXPECT_EQ(out, std::vector<std::uint8_t>{1});
}

// A pipe blocks open() until a writer comes: each reader must refuse it at
// once (the test would hang otherwise) and say what is wrong with each file
// it cannot read.
TEST(FileUtils, SpecialFilesAreRefusedWithTheirReason) {
  testsupport::TempDir dir;
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  // The link names itself as its target, so following it never ends and the system reports too
  // many links.
  std::filesystem::create_symlink("loop", dir / "loop");
  testsupport::WriteAll(dir / "secret", {1, 2});
  std::filesystem::permissions(dir / "secret", std::filesystem::perms::none);
  testsupport::WriteAll(dir / "plain", {1, 2});
  const bool root = geteuid() == 0;  // root reads any file
  const struct {
    const char* name;
    const char* reason;
    Status load;
  } cases[] = {
      {"pipe", "is not a regular file", Status::not_found},
      {"folder", "is a folder", Status::not_found},
      {"loop", "too many levels of symbolic links", Status::not_found},
      {"missing", "does not exist", Status::not_found},
      {"secret", root ? "" : "permission denied", root ? Status::ok : Status::not_found},
      {"plain", "", Status::ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utils::UnreadableFileReason(dir / c.name), c.reason);
    std::vector<std::uint8_t> out;
    EXPECT_EQ(utils::LoadFile(dir / c.name, out, 0, false), c.load);
    std::string sha1;
    EXPECT_EQ(utils::GetFileSHA1(dir / c.name, sha1), c.load);
    // The status passed is not_found for each file, even a readable one. The text is then the
    // specific reason if there is one, and the plain status text when the reason is empty or only
    // says that the file does not exist.
    const std::string text = utils::LoadFailureText(dir / c.name, Status::not_found);
    EXPECT_EQ(text, *c.reason == '\0' || std::string(c.reason) == "does not exist" ? "Not found" : c.reason);
  }
  // Only the kind of file is judged here, so a missing file gives an empty reason, where
  // UnreadableFileReason says that it does not exist.
  EXPECT_EQ(utils::NonRegularFileReason(dir / "pipe"), "is not a regular file");
  EXPECT_EQ(utils::NonRegularFileReason(dir / "folder"), "is a folder");
  EXPECT_EQ(utils::NonRegularFileReason(dir / "missing"), "");
  EXPECT_EQ(utils::NonRegularFileReason(dir / "plain"), "");
}

// A program waits to write to a pipe (`echo hi > pipe`) while each reader
// is given the pipe: the reader refuses it as before, and never opens it,
// which would let the writer in to die of SIGPIPE with its text lost. The
// writer stays blocked until somebody reads the pipe and gets its text.
TEST(FileUtils, APipeWithAWaitingWriterIsNeverOpened) {
  testsupport::TempDir dir;
  // Each reader turns its outcome into text, so that helpers with different results fit one table.
  // The pipe's name matters too, since its extension steers some readers to the path under test.
  const struct {
    const char* name;  // of the pipe
    std::function<std::string(const std::filesystem::path&)> read;
    const char* result;  // as without a writer
  } cases[] = {
      {"load.bin",
       [](const auto& pipe) {
         std::vector<std::uint8_t> out;
         return utils::GetStatusText(utils::LoadFile(pipe, out, 0, false));
       },
       "Not found"},
      {"hash.bin",
       [](const auto& pipe) {
         // Joined to the status below, this shows that a refused file leaves the caller's digest
         // alone.
         std::string sha1 = "kept";
         return utils::GetStatusText(utils::GetFileSHA1(pipe, sha1)) + " " + sha1;
       },
       "Not found kept"},
      {"reason.bin", [](const auto& pipe) { return utils::UnreadableFileReason(pipe); }, "is not a regular file"},
      {"failure.bin", [](const auto& pipe) { return utils::LoadFailureText(pipe, Status::not_found); },
       "is not a regular file"},
      {"source.tap",
       [](const auto& pipe) {
         DataSource source(pipe.string());
         return utils::GetStatusText(source.Load(source.data, 1 << 20));
       },
       "Not found"},
      // A plain archive path is opened as an archive to pick a member.
      {"source.zip",
       [](const auto& pipe) {
         DataSource source(pipe.string());
         source.acceptedExtensions = {".tap"};
         return utils::GetStatusText(source.Load(source.data, 1 << 20));
       },
       "Not found"},
      {"archive.zip", [](const auto& pipe) { return std::string(CZip(pipe).handle ? "open" : "not open"); },
       "not open"},
      {"Rafflo.dat",
       [](const auto& pipe) {
         SettingsStore settings;
         settings.AppMode = 2;
         Database database(settings);
         // A database that will not open gets its own text, so it cannot pass for the import's
         // refusal of the pipe.
         if (!database.Open({})) return std::string("no database");
         PendingLog log;
         const Status status = first_generation::ImportRaffloState(pipe, database, log);
         // The count of log lines is part of the result: the refusal must come back as a status,
         // with nothing added to the log.
         return utils::GetStatusText(status) + ", " + std::to_string(log.size()) + " log lines";
       },
       "Could not open file, 0 log lines"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::WaitingWriter writer(dir / c.name);
    // Without a writer in place the checks below would prove nothing, so the test stops here.
    ASSERT_TRUE(writer.Ready());
    EXPECT_EQ(c.read(dir / c.name), c.result);
    // Has to be asked before Collect, which reads the pipe itself and so lets the writer in.
    EXPECT_FALSE(writer.WasOpened()) << "the reader opened the pipe";
    std::string end;
    EXPECT_EQ(writer.Collect(end), "hi\n");
    // A normal exit shows that the writer got its text out and was not killed by SIGPIPE.
    EXPECT_EQ(end, "exit 0");
  }
}

// sha1sum prints 40 hex digits and then the file name, so the digest is the first 40 characters.
// If the tool fails the result is empty, which equals no digest.
std::string Sha1Sum(const std::filesystem::path& file) {
  std::string output;
  if (!fixtures::RunTool({"sha1sum", file.string()}, output)) return {};
  return output.substr(0, 40);
}

TEST(FileUtils, FileSHA1EqualsSha1sum) {
  GLIM_REQUIRE_TOOL("sha1sum");
  testsupport::TempDir dir;
  std::vector<std::filesystem::path> files;
  // The sizes sit around the 64-byte block of SHA-1. Padding adds at least one byte and an 8-byte
  // length, so 55 bytes still fit one block (55 + 1 + 8 = 64), while 56 need a second one.
  for (std::size_t size : {0, 1, 55, 56, 63, 64, 65, 100000}) {
    files.push_back(dir / (std::to_string(size) + ".bin"));
    testsupport::WriteAll(files.back(), Pattern(size));
  }
  if (const auto rom = testsupport::SharedFile("roms/48.rom"); !rom.empty()) files.push_back(rom);
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    std::string sha1;
    ASSERT_EQ(utils::GetFileSHA1(file, sha1), Status::ok);
    EXPECT_EQ(sha1, Sha1Sum(file));
  }
  std::string empty;
  utils::GetFileSHA1(files.front(), empty);
  // The first file has size 0, and this is the well-known SHA-1 of empty input.
  EXPECT_EQ(empty, "da39a3ee5e6b4b0d3255bfef95601890afd80709");

  std::string kept = "kept";
  EXPECT_EQ(utils::GetFileSHA1(dir / "missing", kept), Status::not_found);
  EXPECT_EQ(kept, "kept");
}

// Each pair of files below has one plain SHA-1 (a published collision: two
// PDFs with an identical-prefix collision, two messages with a chosen-prefix
// one). With collision detection each file gets its own safe hash, from the
// package's own tests, so neither can stand in for the other.
TEST(FileUtils, CollidingFilesGetDistinctSafeHashes) {
  const std::filesystem::path folder = std::filesystem::path(GLIMMERBOX_SHA1DC_DIR) / "test";
  const struct {
    const char* name;
    const char* plain;  // what a SHA-1 without detection (sha1sum) gives
    const char* safe;
  } cases[] = {
      {"shattered-1.pdf", "38762cf7f55934b34d179ae6a4c80cadccbb7f0a", "16e96b70000dd1e7c85b8368ee197754400e58ec"},
      {"shattered-2.pdf", "38762cf7f55934b34d179ae6a4c80cadccbb7f0a", "e1761773e6a35916d99f891b77663e6405313587"},
      {"sha-mbles-1.bin", "8ac60ba76f1999a1ab70223f225aefdc78d4ddc0", "4f3d9be4a472c4dae83c6314aa6c36a064c1fd14"},
      {"sha-mbles-2.bin", "8ac60ba76f1999a1ab70223f225aefdc78d4ddc0", "9ed5d77a4f48be1dbf3e9e15650733eb850897f2"},
  };
  // All files are looked for before the first check, so the test either runs on both pairs or is
  // skipped as a whole.
  for (const auto& c : cases)
    if (!std::filesystem::is_regular_file(folder / c.name))
      GTEST_SKIP() << (folder / c.name).string() << " is missing (package librust-sha1collisiondetection-dev)";
  std::set<std::string> digests;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sha1;
    ASSERT_EQ(utils::GetFileSHA1(folder / c.name, sha1), Status::ok);
    EXPECT_EQ(sha1, c.safe);
    EXPECT_NE(sha1, c.plain);
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(utils::LoadFile(folder / c.name, bytes, 0, false), Status::ok);
    // Hashing the bytes in memory must agree with hashing the file, also where a collision is
    // detected.
    EXPECT_EQ(utils::SHA1ToHex(bytes), c.safe);
    digests.insert(sha1);
  }
  // Four different digests are expected; plain SHA-1 would leave two, one for each pair.
  EXPECT_EQ(digests.size(), std::size(cases));
}

TEST(FileUtils, NormalisePathResolvesDotsAndLinks) {
  testsupport::TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir / "a" / "b");
  testsupport::WriteAll(dir / "a" / "b" / "game.tap", {1});
  fs::create_directory_symlink(dir / "a" / "b", dir / "link");
  // The expected path is made canonical because the temporary folder may itself be reached through
  // a link.
  const fs::path real = fs::canonical(dir / "a" / "b" / "game.tap");

  // p is a copy on purpose, as NormalisePath writes its result into its argument.
  for (fs::path p : {dir / "a" / "." / "b" / ".." / "b" / "game.tap", dir / "link" / "game.tap"}) {
    SCOPED_TRACE(p.string());
    ASSERT_TRUE(utils::NormalisePath(p));
    EXPECT_EQ(p, real);
  }
  fs::path missing = dir / "a" / ".." / "none.tap";
  // On failure the path must stay exactly as given, with its ".." unresolved.
  const fs::path before = missing;
  EXPECT_FALSE(utils::NormalisePath(missing));
  EXPECT_EQ(missing, before);
}

TEST(FileUtils, ChangeCounterNeverRepeatsAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 5000;
  // Sized before the threads start and not resized after, so each thread can append to its own
  // inner vector without a lock.
  std::vector<std::vector<std::uint32_t>> seen(kThreads);
  std::vector<std::thread> threads;
  // t is captured by value, because the loop changes it while the threads run.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&seen, t] {
      for (int i = 0; i < kCalls; ++i) seen[t].push_back(utils::NextChangeCounter());
    });
  for (auto& thread : threads) thread.join();

  std::set<std::uint32_t> all;
  for (const auto& values : seen) {
    // Within one thread the values must rise. is_sorted would let equal neighbours pass, but the
    // size of the set below catches those.
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    all.insert(values.begin(), values.end());
  }
  ASSERT_EQ(all.size(), std::size_t{kThreads * kCalls}) << "a value was handed out twice";
  // 4 threads with 5000 calls each draw 20000 different values. If the largest less the smallest
  // plus one is also 20000, there is no gap between them.
  EXPECT_EQ(*all.rbegin() - *all.begin() + 1, std::uint32_t{kThreads * kCalls}) << "values were skipped";
  const std::uint32_t next = utils::NextChangeCounter();
  // The sequence goes on after the threads have ended: with 1 to 20000 handed out, the next value
  // is 20001.
  EXPECT_EQ(next, *all.rbegin() + 1);
  // Nothing else in this test program takes a stamp, and the counter starts at 1.
  EXPECT_EQ(*all.begin(), 1u);
}

}  // namespace
