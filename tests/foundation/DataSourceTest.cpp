/*
 * Checks how a DataSource turns text into a place to load from, and how it fetches the bytes. The
 * text makes it a plain file or a member inside a zip archive, a memory name makes it a memory
 * source, and Load acts on that kind within a size limit. Load can also change the source, because
 * a bare archive becomes a member source once a fitting member is picked. The zip tests share one
 * set of archives and are skipped if these cannot be made.
 */
#include "foundation/DataSource.h"

#include <gtest/gtest.h>

#include <memory>

#include "FixtureTools.h"
#include "support/TestData.h"

namespace {

using Kind = DataSource::Kind;

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }
// Many members of the zip fixtures hold this text, so the loaded bytes reveal which member was
// taken. The length matters too: 12 characters and the 9 of "lower.tap" make the 21 bytes on which
// the limit cases rest.
std::vector<std::uint8_t> Contents(std::string_view member) { return Bytes("contents of " + std::string(member)); }

TEST(DataSource, PathSplitsAtTheLastZipColonWithTextOnBothSides) {
  // The split needs ".zip:" in any case, so the colon of a drive letter is passed over. With two
  // such places the last one wins, which leaves "D:\a.zip:inner.zip" as the path. The last four
  // texts stay plain files: one has nothing after the colon, one nothing before ".zip", one no
  // colon, and one no dot before "zip".
  const struct {
    const char* text;
    Kind kind;
    const char* path;
    const char* member;
  } cases[] = {
      {"D:\\a.zip:b.tap", Kind::zip_member, "D:\\a.zip", "b.tap"},
      {"D:\\A.ZIP:b.tap", Kind::zip_member, "D:\\A.ZIP", "b.tap"},
      {"D:\\a.zip:inner.zip:x.tap", Kind::zip_member, "D:\\a.zip:inner.zip", "x.tap"},
      {"/games/set.Zip:dir/sub/x.tap", Kind::zip_member, "/games/set.Zip", "dir/sub/x.tap"},
      {"a.zip:b", Kind::zip_member, "a.zip", "b"},
      {"D:\\a.zip:", Kind::file, "D:\\a.zip:", ""},
      {".zip:x", Kind::file, ".zip:x", ""},
      {"/games/set.zip", Kind::file, "/games/set.zip", ""},
      {"/games/zip:x.tap", Kind::file, "/games/zip:x.tap", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    DataSource source(c.text);
    EXPECT_EQ(source.kind, c.kind);
    EXPECT_EQ(source.path, std::filesystem::path(c.path));
    EXPECT_EQ(source.member, c.member);
    // The display name is the text as given, whether or not it was split.
    EXPECT_EQ(source.displayName, c.text);
    EXPECT_EQ(source.GetLocationUtf8(), source.displayName);
  }
}

TEST(DataSource, SettersKeepWhatTheyDoNotName) {
  DataSource source("/x/game.tap");
  source.fileFormat = FileFormat::tap;
  source.data = {1, 2, 3};
  source.acceptedExtensions = {".tap"};
  // Turns a plain file into a member source. Format, data and extensions belong to the caller and
  // have to survive this, so bytes from the old place remain until something replaces them.
  source.SetPath("/y/set.zip:b.tzx");
  EXPECT_EQ(source.fileFormat, FileFormat::tap);
  EXPECT_EQ(source.data, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(source.acceptedExtensions, std::vector<std::string>{".tap"});

  // An empty member takes the colon out of the display name but does not turn the source back into
  // a plain file.
  source.SetArchiveMember("");
  EXPECT_EQ(source.displayName, "/y/set.zip");
  EXPECT_EQ(source.kind, Kind::zip_member);

  // Changes kind and name and clears the member, yet the bytes already held stay and become the
  // content of the memory source.
  source.SetMemoryName("script string");
  EXPECT_EQ(source.kind, Kind::memory);
  EXPECT_EQ(source.displayName, "script string");
  EXPECT_TRUE(source.member.empty());
  EXPECT_EQ(source.data, (std::vector<std::uint8_t>{1, 2, 3}));

  // On a memory source, setting the format also makes up a path with the matching extension, and
  // that replaces "script string" as the display name.
  source.SetFileFormat(FileFormat::z80);
  EXPECT_EQ(source.path, std::filesystem::path("dummy.z80"));
  EXPECT_EQ(source.displayName, "dummy.z80");
  EXPECT_EQ(source.kind, Kind::memory);
  EXPECT_EQ(source.fileFormat, FileFormat::z80);
}

TEST(DataSource, FileNameIsTheMemberOrTheLastPartOfThePath) {
  // A member comes back whole, with its folders, while a path is cut after its last slash or
  // backslash. A path that ends in a separator therefore has an empty name.
  const struct {
    const char* text;
    const char* name;
  } cases[] = {
      {"/games/set.zip:dir\\x.tap", "dir\\x.tap"},
      {"/games/jet.tzx", "jet.tzx"},
      {"C:\\games\\jet.tzx", "jet.tzx"},
      {"/games/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DataSource(c.text).GetFileName(), std::filesystem::path(c.name));
  }
}

TEST(DataSource, MemorySourceChecksItsDataAgainstTheLimit) {
  DataSource source;
  std::vector<std::uint8_t> unused;
  EXPECT_EQ(source.Load(source.data, 100), Status::error_opening_file);  // kind none

  source.SetMemoryName("empty");
  // Empty memory data is refused with too_big although 0 is below the limit, so this status is no
  // proof of a large input.
  EXPECT_EQ(source.Load(source.data, 100), Status::too_big);

  source.SetMemoryData({1, 2, 3, 4}, "four bytes");
  source.sha1 = "stale";
  // The limit is inclusive: four bytes pass at 4 and fail at 3. The bytes stay in the source's own
  // data, and a different output vector gets nothing.
  EXPECT_EQ(source.Load(unused, 4), Status::ok);
  EXPECT_TRUE(unused.empty()) << "a memory source hands nothing out";
  EXPECT_TRUE(source.sha1.empty());
  EXPECT_EQ(source.Load(source.data, 3), Status::too_big);
  EXPECT_EQ(source.data, (std::vector<std::uint8_t>{1, 2, 3, 4})) << "a failed memory source keeps its data";
  // A limit of 0 is no limit of zero bytes: the same four bytes that failed at 3 pass here.
  EXPECT_EQ(source.Load(source.data, 0), Status::ok);
}

TEST(DataSource, PlainFileLoadsWithinTheLimit) {
  testsupport::TempDir dir;
  testsupport::WriteAll(dir / "jet.tap", Bytes("0123456789"));
  DataSource source((dir / "jet.tap").string());
  source.sha1 = "stale";
  EXPECT_EQ(source.Load(source.data, 10), Status::ok);
  EXPECT_EQ(source.data, Bytes("0123456789"));
  EXPECT_TRUE(source.sha1.empty());

  // Unlike a memory source, a file that fails to load leaves the output empty. Here that is the
  // source's own data, so the bytes of the earlier load are lost.
  EXPECT_EQ(source.Load(source.data, 9), Status::too_big);
  EXPECT_TRUE(source.data.empty());

  DataSource missing((dir / "none.tap").string());
  missing.sha1 = "stale";
  EXPECT_EQ(missing.Load(missing.data, 10), Status::not_found);
  // The old hash goes even if there was no file to read, so it cannot be taken for the hash of
  // newly loaded bytes.
  EXPECT_TRUE(missing.sha1.empty());
}

TEST(DataSource, ReadOnlyFollowsTheOwnerWritePermission) {
  testsupport::TempDir dir;
  const auto file = dir / "set.zip";
  testsupport::WriteAll(file, Bytes("x"));
  namespace fs = std::filesystem;
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
  EXPECT_TRUE(DataSource(file.string()).IsReadOnly());
  // For a member the permission of the archive file counts. Nothing looks inside: this file is a
  // single byte and no archive at all.
  EXPECT_TRUE(DataSource(file.string() + ":x.tap").IsReadOnly());
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(DataSource(file.string()).IsReadOnly());
  // A file that does not exist is not reported as read-only.
  EXPECT_FALSE(DataSource((dir / "missing").string()).IsReadOnly());
  DataSource memory;
  memory.SetMemoryName(file.string());
  EXPECT_FALSE(memory.IsReadOnly());
}

// Archives made by Python's zipfile, once for every test here.
class DataSourceZipTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Runs once, before the first test of the class. A missing tool or a failed build leaves dir_
    // null instead of failing, and SetUp turns that into a skip.
    if (!testsupport::HaveTool("python3")) return;
    dir_ = std::make_unique<testsupport::TempDir>();
    if (!fixtures::MakeZipFixtures(dir_->Path())) dir_.reset();
  }
  static void TearDownTestSuite() { dir_.reset(); }
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so Archive, which dereferences dir_
    // unchecked, is not reached with a null pointer.
    if (!dir_) GTEST_SKIP() << "python3 could not make the zip fixtures";
  }
  static std::string Archive(const std::string& name) { return (*dir_ / name).string(); }

  // Static because googletest makes a new fixture object for each test, while the archives have to
  // outlive them all.
  static std::unique_ptr<testsupport::TempDir> dir_;
};
std::unique_ptr<testsupport::TempDir> DataSourceZipTest::dir_;

TEST_F(DataSourceZipTest, MembersAreFoundAsPathsWithEitherSeparator) {
  // Slashes, backslashes and repeated separators count as equal, both in the name asked for and in
  // the one stored. Everything else must match exactly: other letter case or a missing leading
  // folder finds nothing.
  const struct {
    const char* archive;
    const char* member;
    // big.tap holds 40000 bytes, so 32768 is enough for the small members and refuses that one.
    std::size_t limit;
    Status status;
    const char* contents;  // the member whose bytes are expected; null for none
  } cases[] = {
      {"set.zip", "dir/sub/game.tap", 32768, Status::ok, "dir/sub/game.tap"},
      {"set.zip", "dir\\sub\\game.tap", 32768, Status::ok, "dir/sub/game.tap"},
      {"set.zip", "dir//sub///game.tap", 32768, Status::ok, "dir/sub/game.tap"},
      {"set.zip", "dir/win.tap", 32768, Status::ok, "dir\\win.tap"},   // stored with a backslash
      {"set.zip", "dir/double.tap", 32768, Status::ok, "dir//double.tap"},
      {"set.zip", "caf\u00e9.tap", 32768, Status::ok, "caf\u00e9.tap"},   // UTF-8 flag
      {"cp437.zip", "caf\u00e9.tap", 32768, Status::ok, "caf\u00e9.tap"}, // code page 437 name
      {"set.zip", "LOWER.TAP", 32768, Status::error_opening_file, nullptr},  // names are case-sensitive
      {"set.zip", "sub/game.tap", 32768, Status::error_opening_file, nullptr},
      {"set.zip", "game.tap", 32768, Status::error_opening_file, nullptr},
      {"set.zip", "big.tap", 32768, Status::too_big, nullptr},
      {"set.zip", "lower.tap", 21, Status::ok, "lower.tap"},  // exactly the limit
      {"set.zip", "lower.tap", 20, Status::too_big, nullptr},
      {"missing.zip", "x.tap", 32768, Status::error_opening_file, nullptr},
  };
  for (const auto& c : cases) {
    const std::string text = Archive(c.archive) + ":" + c.member;
    SCOPED_TRACE(text);
    DataSource source(text);
    ASSERT_EQ(source.kind, Kind::zip_member);
    EXPECT_EQ(source.Load(source.data, c.limit), c.status);
    EXPECT_EQ(source.data, c.contents ? Contents(c.contents) : std::vector<std::uint8_t>{});
    EXPECT_EQ(source.member, c.member) << "the member keeps the name as asked";
  }
  DataSource big(Archive("set.zip") + ":big.tap");
  ASSERT_EQ(big.Load(big.data, 0), Status::ok) << "limit 0 takes any member up to the default cap";
  EXPECT_EQ(big.data, std::vector<std::uint8_t>(40000, 0));
}

TEST_F(DataSourceZipTest, BareArchiveTakesTheFirstAcceptedMemberThatFits) {
  // Extensions are compared without regard to case: ".tap" takes Second.TaP, and ".TXT" takes
  // notes.txt. A limit of 32768 passes over huge.tap with its 40000 bytes, while 0 lets it be
  // taken.
  const struct {
    const char* archive;
    std::vector<std::string> accepted;
    std::size_t limit;
    // Finding no fitting member is no error. The load still succeeds, and kind file says that the
    // archive itself was read as the data.
    Kind kind;
    const char* member;
  } cases[] = {
      {"pick.zip", {".tap"}, 32768, Kind::zip_member, "Second.TaP"},  // huge.tap is skipped
      {"pick.zip", {".tap"}, 0, Kind::zip_member, "huge.tap"},
      {"pick.zip", {".tzx", ".TXT", ".tap"}, 32768, Kind::zip_member, "notes.txt"},
      {"set.zip", {".tap"}, 32768, Kind::zip_member, "dir/sub/game.tap"},  // folders count
      {"nomatch.zip", {".tap"}, 32768, Kind::file, ""},
      {"pick.zip", {}, 32768, Kind::file, ""},
      {"claims.zip", {".tap"}, 32768, Kind::file, ""},  // the 4 GiB claim is skipped unread
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " limit " + std::to_string(c.limit));
    DataSource source(Archive(c.archive));
    source.acceptedExtensions = c.accepted;
    ASSERT_EQ(source.Load(source.data, c.limit), Status::ok);
    EXPECT_EQ(source.kind, c.kind);
    EXPECT_EQ(source.member, c.member);
    if (c.kind == Kind::file) {
      EXPECT_EQ(source.data, testsupport::ReadAll(Archive(c.archive))) << "the archive's own bytes";
      EXPECT_EQ(source.displayName, Archive(c.archive));
    } else {
      // After a pick the source names the member it took, as if the full text had been given from
      // the start.
      EXPECT_EQ(source.displayName, Archive(c.archive) + ":" + c.member);
      // huge.tap is filled with zeros rather than with the usual text, so its expected bytes are
      // built differently.
      const bool zeros = std::string_view(c.member) == "huge.tap";
      EXPECT_EQ(source.data, zeros ? std::vector<std::uint8_t>(40000, 0) : Contents(c.member));
    }
  }
}

TEST_F(DataSourceZipTest, DamagedArchivesFailWithAStatusAndNoData) {
  const struct {
    const char* archive;
    const char* member;
    // The exact status is part of what is promised: crc.zip gives malformed, whereas inflate.zip
    // and short.zip give incomplete.
    Status status;
  } cases[] = {
      {"claims.zip", "claims.tap", Status::too_big},  // refused before any inflate
      {"truncated.zip", "dir/sub/game.tap", Status::error_opening_file},
      {"crc.zip", "x.tap", Status::malformed},
      {"inflate.zip", "x.tap", Status::incomplete},
      {"short.zip", "x.tap", Status::incomplete},
  };
  for (const auto& c : cases) {
    const std::string text = Archive(c.archive) + ":" + c.member;
    SCOPED_TRACE(text);
    DataSource source(text);
    // Old bytes and an old hash are planted first, so finding both empty afterwards proves that
    // the failed load cleared them.
    source.data = {9, 9};
    source.sha1 = "stale";
    EXPECT_EQ(source.Load(source.data, DataSource::kDefaultLoadLimit), c.status);
    EXPECT_TRUE(source.data.empty());
    EXPECT_TRUE(source.sha1.empty());
  }
}

TEST_F(DataSourceZipTest, EveryPrefixOfAnArchiveEndsCleanly) {
  const std::vector<std::uint8_t> whole = testsupport::ReadAll(Archive("set.zip"));
  testsupport::TempDir dir;
  const auto cut = dir / "cut.zip";
  // Starts with an empty file and stops one byte short of the whole archive, so each file tried is
  // really cut.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    testsupport::WriteAll(cut, std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)));
    // The same cut file is tried by both routes, once with a named member and once with a search
    // by extension.
    DataSource named(cut.string() + ":dir/sub/game.tap");
    DataSource bare(cut.string());
    bare.acceptedExtensions = {".tap"};
    for (DataSource* source : {&named, &bare}) {
      // Any failure is an acceptable end for a cut archive. Only loads that claim success have
      // their bytes examined.
      if (source->Load(source->data, DataSource::kDefaultLoadLimit) != Status::ok) continue;
      // The bare source ends here when it finds no member to take, and its data is then the cut
      // file itself.
      if (source->kind == Kind::file) {
        EXPECT_EQ(source->data.size(), size) << "read as a plain file";
        continue;
      }
      // minizip reads a trailer cut inside its last fields as zeros; a member
      // that still passes its CRC may then load, but never with other bytes.
      EXPECT_GT(size, whole.size() - 4);
      // Both routes expect the same bytes, because dir/sub/game.tap is also what the search picks
      // from this archive. The size check above allows such a success only with one to three bytes
      // missing.
      EXPECT_EQ(source->data, Contents("dir/sub/game.tap"));
    }
  }
}

}  // namespace
