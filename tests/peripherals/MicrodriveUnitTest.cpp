// Microdrive units and their cartridges: which .mdr files load and how, the
// shared cartridges read with the file tools, every prefix and many bit flips
// of them handled cleanly, the file system's rules on small built cartridges,
// the tape as the Interface 1 ROM drives it, and write-back that never loses
// the only copy or the user's changes without saying so.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "basic/BASICListing.h"
#include "foundation/DataSource.h"
#include "machine/ObserverEvents.h"
#include "peripherals/microdrive/MicrodriveUnit.h"
#include "platform/RunInputs.h"
#include "support/TestData.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Name = std::array<std::uint8_t, 10>;

// Records what the unit asks of its Interface 1.
class FakeOwner final : public MicrodriveUnit::Owner {
 public:
  void NotifyMicrodrive(std::uint32_t event, std::int64_t value) override { events.emplace_back(event, value); }
  void TellUser(const std::string& text, bool) override { messages.push_back(text); }
  bool IsAnyMotorRunning() const override { return motorRunning; }
  Status TypeText(const std::string& text, bool withEnter) override {
    typed.push_back(text + (withEnter ? "<ENTER>" : ""));
    return Status::ok;
  }
  Status SpoolCommandLines(const std::vector<std::string>& lines) override {
    spooled.insert(spooled.end(), lines.begin(), lines.end());
    return Status::ok;
  }
  int GetLogLevel() const override { return 0; }

  std::vector<std::pair<std::uint32_t, std::int64_t>> events;
  std::vector<std::string> messages;
  std::vector<std::string> typed;
  std::vector<std::string> spooled;
  bool motorRunning = false;
};

Name MakeName(const std::string& text) {
  Name name;
  name.fill(' ');
  std::copy_n(text.begin(), std::min<std::size_t>(text.size(), 10), name.begin());
  return name;
}

std::uint8_t Sum255(const std::uint8_t* p, std::size_t n) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += p[i];
  return static_cast<std::uint8_t>(sum % 255);
}

// A formatted cartridge of `count` empty sectors named "Vol".
Bytes FormattedImage(std::size_t count) {
  Bytes image(count * MDRSector::kSize, 0);
  const Name volume = MakeName("Vol");
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* s = image.data() + i * MDRSector::kSize;
    s[0] = 1;
    s[1] = static_cast<std::uint8_t>(count - i);
    std::copy(volume.begin(), volume.end(), s + 4);
    s[14] = Sum255(s, 14);
  }
  return image;
}

// Record `recnum` of file `name` in sector `index`: `payload` as its data,
// bit 1 of recflag when `last`, checksums right.
void PutRecord(Bytes& image, std::size_t index, const Name& name, std::uint8_t recnum, const Bytes& payload,
               bool last) {
  std::uint8_t* s = image.data() + index * MDRSector::kSize;
  s[15] = last ? 0x06 : 0x04;
  s[16] = recnum;
  const std::size_t length = std::min<std::size_t>(payload.size(), 512);
  s[17] = static_cast<std::uint8_t>(length & 0xFF);
  s[18] = static_cast<std::uint8_t>(length >> 8);
  std::copy(name.begin(), name.end(), s + 19);
  s[29] = Sum255(s + 15, 14);
  std::fill(s + 30, s + 542, 0);
  std::copy_n(payload.begin(), length, s + 30);
  s[542] = Sum255(s + 30, 512);
}

// A file's records: the 9-byte header (type, length, start, program length,
// autostart) and the contents, cut into 512-byte records.
std::vector<Bytes> FileRecords(std::uint8_t type, const Bytes& contents, std::uint16_t param1 = 0,
                               std::uint16_t param2 = 0x8000, std::uint16_t programLength = 0) {
  Bytes all{type,
            static_cast<std::uint8_t>(contents.size() & 0xFF),
            static_cast<std::uint8_t>(contents.size() >> 8),
            static_cast<std::uint8_t>(param1 & 0xFF),
            static_cast<std::uint8_t>(param1 >> 8),
            static_cast<std::uint8_t>(programLength & 0xFF),
            static_cast<std::uint8_t>(programLength >> 8),
            static_cast<std::uint8_t>(param2 & 0xFF),
            static_cast<std::uint8_t>(param2 >> 8)};
  all.insert(all.end(), contents.begin(), contents.end());
  std::vector<Bytes> records;
  for (std::size_t at = 0; at < all.size(); at += 512)
    records.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                         all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), at + 512)));
  return records;
}

std::shared_ptr<DataSource> MemorySource(const Bytes& bytes, const std::string& name = "built.mdr") {
  auto source = std::make_shared<DataSource>();
  source->SetMemoryData(bytes, name);
  return source;
}

std::shared_ptr<DataSource> FileSource(const fs::path& path) { return std::make_shared<DataSource>(path.string()); }

// What the ROM writes for a block: the preamble (ten 0x00, two 0xFF), then
// the block's bytes.
void WriteBlock(MicrodriveUnit& unit, const Bytes& bytes) {
  for (int i = 0; i < 10; ++i) unit.WriteByte(0x00);
  unit.WriteByte(0xFF);
  unit.WriteByte(0xFF);
  for (std::uint8_t b : bytes) unit.WriteByte(b);
}

// A writable copy of a shared file.
fs::path WritableCopy(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to);
  fs::permissions(to, fs::perms::owner_write, fs::perm_options::add);
  return to;
}

// Runs every file tool over whatever the unit holds; they must return.
void RunFileTools(const MicrodriveUnit& unit) {
  std::vector<MicrodriveCatalogueEntry> catalogue;
  unit.GetCatalogue(catalogue);
  (void)unit.GetVolumeName();
  for (const MicrodriveCatalogueEntry& entry : catalogue) {
    MicrodriveFile file;
    (void)unit.ReadFile(entry.raw_filename, file, true);
  }
  BASICListing listing;
  unit.ListBASICPrograms(listing);
  (void)unit.CheckCartridge();
}

TEST(MicrodriveUnit, ImageSizeDecidesSectorsAndWriteProtection) {
  struct Case {
    const char* what;
    std::size_t size;
    Bytes tail;
    Status status;
    std::size_t sectors;
    bool hasMarker;
    bool writeProtected;
  };
  const std::vector<Case> cases{
      {"254 sectors, no marker", 543 * 254, {}, Status::ok, 254, false, false},
      {"marker 1 is read-only", 543 * 254, {0x01}, Status::ok, 254, true, true},
      {"marker 0 is read/write", 543 * 10, {0x00}, Status::ok, 10, true, false},
      {"two extra bytes: the first decides", 543 * 10, {0x01, 0x00}, Status::ok, 10, true, true},
      {"one sector", 543, {}, Status::ok, 1, false, false},
      {"256 sectors and 542 extra bytes", 543 * 256, Bytes(542, 0), Status::ok, 256, true, false},
      {"542 bytes", 542, {}, Status::malformed, 0, false, false},
      {"one byte too long", 543 * 257, {}, Status::malformed, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeOwner owner;
    MicrodriveUnit unit(&owner, 1);
    Bytes image(c.size, 0x5A);
    image.insert(image.end(), c.tail.begin(), c.tail.end());
    const Status status = unit.InsertCartridge(MemorySource(image), false);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(unit.IsCartridgePresent(), c.status == Status::ok);
    EXPECT_EQ(unit.GetSectors().size(), c.sectors);
    EXPECT_EQ(unit.HasWriteProtectByte(), c.hasMarker);
    EXPECT_EQ(unit.IsWriteProtected(), c.writeProtected);
    if (c.status == Status::ok) {
      EXPECT_FALSE(unit.IsModified());
      EXPECT_EQ(unit.GetSectors().back().bytes[542], 0x5A);
    }
  }
}

TEST(MicrodriveUnit, SharedCartridgeCataloguesReadsAndLists) {
  GLIM_REQUIRE_SHARED_FILE(path, "testdata/media/mdr/success.mdr");
  FakeOwner owner;
  MicrodriveUnit unit(&owner, 1);
  ASSERT_EQ(unit.InsertCartridge(FileSource(path), false), Status::ok);
  EXPECT_EQ(unit.GetSectors().size(), 179u);
  EXPECT_EQ(unit.GetVolumeName(), "Success");
  std::vector<MicrodriveCatalogueEntry> catalogue;
  unit.GetCatalogue(catalogue);
  ASSERT_EQ(catalogue.size(), 1u);
  const MicrodriveCatalogueEntry& entry = catalogue[0];
  EXPECT_EQ(entry.filename, "Success");
  EXPECT_EQ(entry.type, 0);
  EXPECT_EQ(entry.length, 36);
  ASSERT_TRUE(entry.autorun_line.has_value());
  EXPECT_EQ(*entry.autorun_line, 10);
  EXPECT_EQ(entry.num_sectors, 1);
  EXPECT_FALSE(entry.hidden);

  MicrodriveFile file;
  EXPECT_EQ(unit.ReadFile(entry.raw_filename, file, true), Status::ok);
  EXPECT_EQ(file.bytes.size(), 36u);
  EXPECT_EQ(file.issues, 0u);
  EXPECT_EQ(unit.CheckCartridge(), 0u);

  BASICListing listing;
  unit.ListBASICPrograms(listing);
  EXPECT_EQ(listing.header, "--- START OF MICRODRIVE CART 'Success' IN UNIT 1 ---");
  EXPECT_EQ(listing.footer, "--- END OF MICRODRIVE CART 'Success' IN UNIT 1 ---");
  ASSERT_EQ(listing.blocks.size(), 1u);
  EXPECT_EQ(listing.blocks[0].programHeader, "--- PROGRAM FILE 'Success' AUTOSTART LINE 10 ---");
  ASSERT_FALSE(listing.blocks[0].programLines.empty());
  EXPECT_EQ(listing.blocks[0].programLines[0].line_number, 10u);
  std::string text;
  for (const BASICLine& line : listing.blocks[0].programLines) text += line.text + "\n";
  EXPECT_NE(text.find("Congraturation"), std::string::npos) << text;
  // Loading tells the observers which unit changed.
  ASSERT_FALSE(owner.events.empty());
  EXPECT_EQ(owner.events.back().first, ObserverEventNumber(ObserverEvent::CartridgeChanged));
  EXPECT_EQ(owner.events.back().second, 1);
}

TEST(MicrodriveUnit, EveryPrefixAndBitFlipLoadsOrFailsCleanly) {
  GLIM_REQUIRE_SHARED_FILE(path, "testdata/media/mdr/success.mdr");
  const Bytes image = testsupport::ReadAll(path);
  FakeOwner owner;
  MicrodriveUnit unit(&owner, 1);
  // Prefixes: each short length, then lengths around every sector boundary.
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n < 1200; ++n) lengths.push_back(n);
  for (std::size_t boundary = 543; boundary < image.size(); boundary += 543)
    for (std::size_t n : {boundary - 1, boundary, boundary + 1, boundary + 300}) lengths.push_back(n);
  for (std::size_t n : lengths) {
    if (n > image.size()) continue;
    const Status status = unit.InsertCartridge(MemorySource(Bytes(image.begin(), image.begin() + n)), false);
    ASSERT_EQ(status == Status::ok, n >= 543) << n;
    RunFileTools(unit);
  }
  // Flips: every bit of the sector holding the file and of the first sector.
  std::size_t fileSector = 0;
  for (std::size_t i = 0; i < image.size() / 543; ++i)
    if (image[i * 543 + 19] == 'S') fileSector = i;
  for (std::size_t sector : {std::size_t{0}, fileSector}) {
    for (std::size_t bit = 0; bit < 543 * 8; ++bit) {
      Bytes flipped = image;
      flipped[sector * 543 + bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      ASSERT_EQ(unit.InsertCartridge(MemorySource(flipped), false), Status::ok);
      RunFileTools(unit);
    }
  }
}

TEST(MicrodriveUnit, FileSystemRulesOnBuiltCartridges) {
  const Name hello = MakeName("hello");
  const Bytes contents503(503, 0x11);
  const Bytes contents504(504, 0x22);
  Name secret = MakeName(" SECRET");
  secret[0] = 0;
  Name zeros{};

  struct Case {
    const char* what;
    Name name;
    // (sector, record index of FileRecords or 99 for a record 1 made empty)
    std::vector<std::pair<std::size_t, std::size_t>> placed;
    const Bytes* contents;
    Status status;
    std::uint64_t issues;
    std::size_t catalogued;
  };
  const std::vector<Case> cases{
      {"503 bytes need one record", hello, {{3, 0}}, &contents503, Status::ok, 0, 1},
      {"504 bytes need two records", hello, {{3, 0}, {5, 1}}, &contents504, Status::ok, 0, 1},
      {"504 bytes in one record are incomplete", hello, {{3, 0}}, &contents504, Status::incomplete, 1, 1},
      {"record 0 missing", hello, {{5, 1}}, &contents504, Status::malformed, 1, 1},
      {"duplicate record 0: the later wins", hello, {{2, 0}, {3, 0}, {5, 1}}, &contents504, Status::ok, 1, 1},
      {"secret name", secret, {{4, 0}}, &contents503, Status::ok, 0, 1},
      {"a name of ten zero bytes is no file", zeros, {{4, 0}}, &contents503, Status::not_found, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = FormattedImage(8);
    const std::vector<Bytes> records = FileRecords(3, *c.contents, 0x8000);
    for (const auto& [sector, record] : c.placed)
      PutRecord(image, sector, c.name, static_cast<std::uint8_t>(record), records[record],
                record + 1 == records.size());
    FakeOwner owner;
    MicrodriveUnit unit(&owner, 1);
    ASSERT_EQ(unit.InsertCartridge(MemorySource(image), false), Status::ok);
    EXPECT_EQ(unit.GetVolumeName(), "Vol");
    std::vector<MicrodriveCatalogueEntry> catalogue;
    unit.GetCatalogue(catalogue);
    EXPECT_EQ(catalogue.size(), c.catalogued);
    MicrodriveFile file;
    EXPECT_EQ(unit.ReadFile(c.name, file, true), c.status);
    EXPECT_EQ(file.issues, c.issues);
    if (c.status == Status::ok) {
      EXPECT_EQ(file.bytes, *c.contents);
      EXPECT_EQ(unit.CheckCartridge(), c.issues == 0 ? 0u : 1u);
    }
    if (c.name == secret) {
      ASSERT_EQ(catalogue.size(), 1u);
      EXPECT_TRUE(catalogue[0].hidden);
      EXPECT_EQ(catalogue[0].filename, "SECRET    [secret filename]");
      EXPECT_EQ(catalogue[0].load_address, 0x8000);
    }
  }
}

TEST(MicrodriveUnit, MissingMiddleRecordIsReportedButReadWhenTheCountAgrees) {
  // Records 0 and 2 of a two-record file: out of sequence, yet two sectors.
  const Name name = MakeName("gap");
  const std::vector<Bytes> records = FileRecords(3, Bytes(600, 0x33));
  Bytes image = FormattedImage(6);
  PutRecord(image, 1, name, 0, records[0], false);
  PutRecord(image, 2, name, 2, records[1], true);
  MicrodriveUnit unit(nullptr, 1);
  ASSERT_EQ(unit.InsertCartridge(MemorySource(image), false), Status::ok);
  MicrodriveFile file;
  EXPECT_EQ(unit.ReadFile(name, file, false), Status::ok);
  EXPECT_EQ(file.issues, 1u);
  EXPECT_EQ(file.bytes, Bytes(600, 0x33));
}

TEST(MicrodriveUnit, BASICListingSkipsCodeAndOverlongPrograms) {
  // A program whose header claims more program than the file holds, a code
  // file and a good one-line program (10 PRINT 1).
  const Bytes line{0x00, 0x0A, 0x09, 0x00, 0xF5, '1', 0x0E, 0, 0, 1, 0, 0, 0x0D};
  Bytes image = FormattedImage(8);
  PutRecord(image, 1, MakeName("long"), 0, FileRecords(0, line, 0, 0x8000, 200)[0], true);
  PutRecord(image, 2, MakeName("code"), 0, FileRecords(3, line, 0x8000)[0], true);
  PutRecord(image, 3, MakeName("good"), 0, FileRecords(0, line, 0, 10, static_cast<std::uint16_t>(line.size()))[0],
            true);
  MicrodriveUnit unit(nullptr, 2);
  ASSERT_EQ(unit.InsertCartridge(MemorySource(image), false), Status::ok);
  BASICListing listing;
  unit.ListBASICPrograms(listing);
  ASSERT_EQ(listing.blocks.size(), 1u);
  EXPECT_EQ(listing.blocks[0].fileName, "good");
  EXPECT_EQ(listing.blocks[0].programHeader, "--- PROGRAM FILE 'good' AUTOSTART LINE 10 ---");
  ASSERT_EQ(listing.blocks[0].programLines.size(), 1u);
  EXPECT_EQ(listing.header, "--- START OF MICRODRIVE CART 'Vol' IN UNIT 2 ---");
}

TEST(MicrodriveUnit, EmptyCartridgesHaveNoFiles) {
  MicrodriveUnit unit(nullptr, 1);
  ASSERT_EQ(unit.InsertCartridge(MemorySource(FormattedImage(4)), false), Status::ok);
  std::vector<MicrodriveCatalogueEntry> catalogue;
  unit.GetCatalogue(catalogue);
  EXPECT_TRUE(catalogue.empty());
  EXPECT_EQ(unit.GetVolumeName(), "Vol");
  ASSERT_EQ(unit.InsertCartridge(MemorySource(Bytes(543 * 4, 0xFF)), false), Status::ok);
  unit.GetCatalogue(catalogue);
  EXPECT_TRUE(catalogue.empty());
  EXPECT_EQ(unit.GetVolumeName(), "<NO-VOL-NAME>");
  unit.EjectCartridge();
  EXPECT_EQ(unit.CheckCartridge(), 0u);
}

// ---- The tape as the ROM drives it ----

TEST(MicrodriveUnit, WritesNeedAPreambleAndStayInsideTheirBlock) {
  FakeOwner owner;
  MicrodriveUnit unit(&owner, 1);
  ASSERT_EQ(unit.InsertCartridge(MemorySource(Bytes(543 * 3, 0xFF)), false), Status::ok);
  unit.PrepareForMotorStart();
  // Bytes before a preamble are not stored.
  unit.WriteByte(0x42);
  EXPECT_FALSE(unit.IsModified());
  Bytes header;
  for (int i = 0; i < 15; ++i) header.push_back(static_cast<std::uint8_t>(0x80 + i));
  WriteBlock(unit, header);
  EXPECT_TRUE(unit.IsModified());
  EXPECT_EQ(unit.GetCursor(), 15u);
  // A 16th byte waits for the record's preamble: offset 15 keeps its 0xFF.
  unit.WriteByte(0x99);
  EXPECT_EQ(unit.GetSectors()[0].bytes[14], 0x8E);
  EXPECT_EQ(unit.GetSectors()[0].bytes[15], 0xFF);
  Bytes record;
  for (int i = 0; i < 528; ++i) record.push_back(static_cast<std::uint8_t>(i));
  WriteBlock(unit, record);
  // The record is full: the unit moved on, and further bytes are dropped
  // until the next resynchronisation.
  EXPECT_EQ(unit.GetSectorIndex(), 1u);
  unit.WriteByte(0x77);
  EXPECT_EQ(unit.GetSectors()[1].bytes[0], 0xFF);
  EXPECT_EQ(unit.GetSectors()[0].bytes[542], static_cast<std::uint8_t>(527));
}

TEST(MicrodriveUnit, ReadsStopAtTheEndOfABlockAndTheTapeRunsOnWhenLeftAlone) {
  Bytes image(543 * 3, 0);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i % 251);
  MicrodriveUnit unit(nullptr, 1);
  ASSERT_EQ(unit.InsertCartridge(MemorySource(image), false), Status::ok);
  unit.PrepareForMotorStart();
  std::vector<std::uint8_t> read;
  for (int i = 0; i < 20; ++i) read.push_back(unit.ReadByte());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(read[i], image[std::min(i, 14)]) << i;
  // The gap after the header leads to the record block.
  unit.ResetGapAndSync(100);
  EXPECT_EQ(unit.ReadByte(), image[15]);
  unit.ResetGapAndSync(200);
  EXPECT_EQ(unit.GetSectorIndex(), 1u);
  // Repeated resynchronisations at a header do not skip it...
  unit.ResetGapAndSync(300);
  unit.ResetGapAndSync(60300);
  EXPECT_EQ(unit.GetSectorIndex(), 1u);
  // ...but more than 60000 T-states unattended move the tape a sector on.
  unit.ResetGapAndSync(120301);
  EXPECT_EQ(unit.GetSectorIndex(), 2u);
  EXPECT_EQ(unit.GetCursor(), 0u);
  unit.ResetGapAndSync(200000);
  EXPECT_EQ(unit.GetSectorIndex(), 0u);  // the loop wraps
}

TEST(MicrodriveUnit, WriteProtectedCartridgeIgnoresWrites) {
  GLIM_REQUIRE_SHARED_FILE(path, "testdata/media/mdr/writeprotected.mdr");
  MicrodriveUnit unit(nullptr, 1);
  ASSERT_EQ(unit.InsertCartridge(MemorySource(testsupport::ReadAll(path)), false), Status::ok);
  EXPECT_TRUE(unit.IsWriteProtected());
  const Bytes before(unit.GetSectors()[0].bytes.begin(), unit.GetSectors()[0].bytes.end());
  unit.PrepareForMotorStart();
  WriteBlock(unit, Bytes(15, 0x12));
  EXPECT_FALSE(unit.IsModified());
  EXPECT_TRUE(std::equal(before.begin(), before.end(), unit.GetSectors()[0].bytes.begin()));
}

// ---- Creating, saving and write-back ----

TEST(MicrodriveUnit, CreateCartridgeChecksTheSectorCountBeforeTouchingTheUnit) {
  for (std::uint32_t sectors : {0u, 127u, 255u, 1000u}) {
    SCOPED_TRACE(sectors);
    FakeOwner owner;
    MicrodriveUnit unit(&owner, 1);
    ASSERT_EQ(unit.InsertCartridge(MemorySource(FormattedImage(4)), false), Status::ok);
    NewCartridgeOptions options;
    options.sectors = sectors;
    EXPECT_EQ(unit.CreateCartridge(options), Status::bad_param);
    // The cartridge that was there is still there, untouched.
    EXPECT_TRUE(unit.IsCartridgePresent());
    EXPECT_EQ(unit.GetSectors().size(), 4u);
    EXPECT_TRUE(owner.messages.empty());
  }
  FakeOwner owner;
  owner.motorRunning = true;
  MicrodriveUnit unit(&owner, 1);
  EXPECT_EQ(unit.CreateCartridge(NewCartridgeOptions{}), Status::device_busy);
}

TEST(MicrodriveUnit, CreatedCartridgesAreBlankOrQuickFormatted) {
  testsupport::TempDir dir;
  FakeOwner owner;
  MicrodriveUnit unit(&owner, 3);
  NewCartridgeOptions blank;
  blank.path = dir / "blank.mdr";
  blank.formatter = MicrodriveFormatter::none;
  blank.sectors = 128;
  blank.add_rw_marker = true;
  ASSERT_EQ(unit.CreateCartridge(blank), Status::ok);
  Bytes expected(128 * 543, 0xFF);
  expected.push_back(0x00);
  EXPECT_EQ(testsupport::ReadAll(blank.path), expected);
  EXPECT_FALSE(unit.IsModified());

  NewCartridgeOptions quick;
  quick.cartname = "Work";
  quick.sectors = 128;
  quick.cat = true;
  ASSERT_EQ(unit.CreateCartridge(quick), Status::ok);
  EXPECT_EQ(owner.spooled, std::vector<std::string>{"CAT 3"});
  const std::vector<MDRSector>& sectors = unit.GetSectors();
  ASSERT_EQ(sectors.size(), 128u);
  for (std::size_t i = 0; i < sectors.size(); ++i) {
    SCOPED_TRACE(i);
    const MDRSector& s = sectors[i];
    EXPECT_EQ(s.HdNum(), 128 - i);
    unsigned sum = 1 + s.HdNum();
    for (char c : std::string("Work      ")) sum += static_cast<std::uint8_t>(c);
    EXPECT_EQ(s.HdChk(), sum % 255);
    EXPECT_TRUE(std::all_of(s.bytes.begin() + 30, s.bytes.end(), [](std::uint8_t b) { return b == 0; }));
  }
  EXPECT_EQ(unit.GetVolumeName(), "Work");

  NewCartridgeOptions typed;
  typed.cartname = "T";
  typed.formatter = MicrodriveFormatter::command_without_enter;
  owner.messages.clear();
  ASSERT_EQ(unit.CreateCartridge(typed), Status::ok);
  EXPECT_EQ(owner.typed, std::vector<std::string>{"FORMAT \"m\";3;\"T\""});
  // The quick-formatted cartridge had no file: replacing it told the user
  // that its changes were lost.
  ASSERT_EQ(owner.messages.size(), 1u);
  EXPECT_NE(owner.messages[0].find("lost"), std::string::npos);
}

TEST(MicrodriveUnit, EjectWritesModifiedCartridgesBackAtomically) {
  GLIM_REQUIRE_SHARED_FILE(shared, "testdata/media/mdr/success.mdr");
  testsupport::TempDir dir;
  const fs::path path = WritableCopy(shared, dir / "copy.mdr");
  FakeOwner owner;
  {
    MicrodriveUnit unit(&owner, 1);
    ASSERT_EQ(unit.InsertCartridge(FileSource(path), false), Status::ok);
    unit.PrepareForMotorStart();
    WriteBlock(unit, {0xAB});
    ASSERT_TRUE(unit.IsModified());
    // Going away with the unit (machine replaced, program ends) writes back.
  }
  const Bytes written = testsupport::ReadAll(path);
  ASSERT_EQ(written.size(), fs::file_size(shared));
  EXPECT_EQ(written[0], 0xAB);
  EXPECT_TRUE(owner.messages.empty());
  // Only the image is in the folder: no temporary file left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

// Makes a folder refuse new files: by its permissions, or for root (whom
// permissions do not stop) by the immutable attribute.
bool LockFolder(const fs::path& folder, bool lock) {
  if (geteuid() != 0) {
    fs::permissions(folder, fs::perms::owner_write, lock ? fs::perm_options::remove : fs::perm_options::add);
    return true;
  }
  std::string output;
  return testsupport::RunTool({"chattr", lock ? "+i" : "-i", folder.string()}, output);
}

TEST(MicrodriveUnit, ChangesThatCannotBeWrittenKeepTheFileAndTellTheUser) {
  GLIM_REQUIRE_SHARED_FILE(shared, "testdata/media/mdr/success.mdr");
  testsupport::TempDir dir;
  const fs::path folder = dir / "locked";
  fs::create_directory(folder);
  const fs::path path = WritableCopy(shared, folder / "copy.mdr");
  FakeOwner owner;
  MicrodriveUnit unit(&owner, 1);
  ASSERT_EQ(unit.InsertCartridge(FileSource(path), false), Status::ok);
  unit.PrepareForMotorStart();
  WriteBlock(unit, {0xAB});
  // The folder refuses the temporary file: the save fails, the file stays.
  if (!LockFolder(folder, true)) GTEST_SKIP() << "cannot make a folder refuse new files here";
  EXPECT_EQ(unit.SaveCartridge(), Status::error_saving_file);
  EXPECT_TRUE(unit.IsModified());
  EXPECT_TRUE(unit.EjectCartridge());
  ASSERT_TRUE(LockFolder(folder, false));
  EXPECT_EQ(testsupport::ReadAll(path), testsupport::ReadAll(shared));
  ASSERT_EQ(owner.messages.size(), 1u);
  EXPECT_NE(owner.messages[0].find("could not be written"), std::string::npos) << owner.messages[0];
}

// The file a unit writes its cartridge back to is kept from the moment the
// unit takes it, however it got there: no output of the run may replace
// it (platform/RunInputs), whoever made it. A path the unit could not write
// is not taken, and stays free.
TEST(MicrodriveUnit, TheFileACartridgeGoesBackToIsKeptFromTheMomentTheUnitTakesIt) {
  testsupport::TempDir dir;
  testsupport::WriteAll(dir / "user.mdr", FormattedImage(4));
  NewCartridgeOptions created;
  created.path = dir / "created.mdr";
  created.sectors = 128;
  NewCartridgeOptions inMissingFolder;
  inMissingFolder.path = dir / "missing" / "created.mdr";
  inMissingFolder.sectors = 128;
  const struct {
    const char* name;
    std::function<Status(MicrodriveUnit&)> take;
    fs::path file;
    bool kept;
  } cases[] = {
      {"inserted", [&](MicrodriveUnit& unit) { return unit.InsertCartridge(FileSource(dir / "user.mdr"), false); },
       dir / "user.mdr", true},
      {"created with a path", [&](MicrodriveUnit& unit) { return unit.CreateCartridge(created); },
       dir / "created.mdr", true},
      {"made in memory, then saved as",
       [&](MicrodriveUnit& unit) {
         const Status made = unit.CreateCartridge(NewCartridgeOptions{});
         return made == Status::ok ? unit.SaveCartridgeAs(dir / "named.mdr") : made;
       },
       dir / "named.mdr", true},
      {"created where no file can be made",
       [&](MicrodriveUnit& unit) {
         return unit.CreateCartridge(inMissingFolder) == Status::error_saving_file ? Status::ok : Status::unexpected;
       },
       dir / "missing" / "created.mdr", false},
      {"saved as where no file can be made",
       [&](MicrodriveUnit& unit) {
         const Status made = unit.CreateCartridge(NewCartridgeOptions{});
         if (made != Status::ok) return made;
         return unit.SaveCartridgeAs(dir / "missing" / "named.mdr") == Status::error_saving_file ? Status::ok
                                                                                                 : Status::unexpected;
       },
       dir / "missing" / "named.mdr", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MicrodriveUnit unit(nullptr, 1);
    ASSERT_EQ(c.take(unit), Status::ok);
    EXPECT_EQ(!platform::FindRunInput(c.file).empty(), c.kept);
  }
}

TEST(MicrodriveUnit, ArchiveMembersAreReadOnlyUntilSavedAs) {
  GLIM_REQUIRE_SHARED_FILE(shared, "testdata/media/mdr/success.mdr");
  GLIM_REQUIRE_TOOL("zip");
  testsupport::TempDir dir;
  fs::copy_file(shared, dir / "success.mdr");
  std::string output;
  ASSERT_TRUE(testsupport::RunTool({"zip", "-j", "-q", (dir / "carts.zip").string(), (dir / "success.mdr").string()},
                                   output));
  MicrodriveUnit unit(nullptr, 1);
  ASSERT_EQ(unit.InsertCartridge(FileSource(dir / "carts.zip"), false), Status::ok);
  EXPECT_TRUE(unit.IsWriteProtected());
  EXPECT_EQ(unit.SaveCartridge(), Status::unsupported);
  ASSERT_EQ(unit.SaveCartridgeAs(dir / "out.mdr"), Status::ok);
  EXPECT_FALSE(unit.IsWriteProtected());
  EXPECT_EQ(unit.SaveCartridge(), Status::ok);
  EXPECT_EQ(testsupport::ReadAll(dir / "out.mdr"), testsupport::ReadAll(shared));
}

}  // namespace
