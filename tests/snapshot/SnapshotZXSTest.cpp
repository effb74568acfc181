#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "foundation/DataSource.h"
#include "machine/AYRegisterState.h"
#include "models/spectrum/Speccy.h"
#include "peripherals/disk/FloppyController.h"
#include "snapshot/SnapshotZXS.h"
#include "support/TestData.h"
#include "tape/CassetteDeck.h"
#include "tests/machine/LogCapture.h"
#include "tests/snapshot/DeckTestHost.h"
#include "tests/snapshot/SZXFixture.h"
#include "tests/snapshot/SnapshotTestHost.h"
#include "tests/snapshot/Z80Reference.h"
#include "tests/snapshot/ZXSFixture.h"
#include "z80/Z80.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using snaptest::TestHost;
using snaptest::ZXSBuilder;

struct DeckHost : snaptest::DeckTestHost {
  Status Load(const Bytes& file) { return host.Load(FileFormat::zxs, file); }
  Speccy& speccy() { return dynamic_cast<Speccy&>(*host.machine); }
};

// An rZ80 chunk: every register pair a different value, PC 0x8123, SP 0x7FF0.
Bytes Z80Chunk(std::uint32_t tStates) {
  Bytes data;
  const std::uint16_t words[] = {0x1122, 0x3344, 0x5566, 0x7788, 0x99AA, 0xBBCC,
                                 0xDDEE, 0xFF01, 0x2345, 0x6789, 0x8123, 0x7FF0};
  for (const std::uint16_t word : words) {
    data.push_back(static_cast<std::uint8_t>(word));
    data.push_back(static_cast<std::uint8_t>(word >> 8));
  }
  data.insert(data.end(), {0x3F, 0x9A, 1, 0, 2});
  ZXSBuilder::AppendU32(data, tStates);
  return data;
}

// A two-block TAP image.
Bytes Tap() {
  Bytes header = {0x00, 0x03, 'z', 'x', 's', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 2, 0, 0, 0x80, 0, 0x80};
  Bytes data = {0xFF, 7, 9};
  Bytes tap;
  for (Bytes* block : {&header, &data}) {
    std::uint8_t check = 0;
    for (const std::uint8_t byte : *block) check ^= byte;
    block->push_back(check);
    tap.push_back(static_cast<std::uint8_t>(block->size()));
    tap.push_back(0);
    tap.insert(tap.end(), block->begin(), block->end());
  }
  return tap;
}

// The tape chunk's data: 8 bytes not read, the image length, the image.
Bytes TapeChunk(const Bytes& tap) {
  Bytes data(8, 0);
  ZXSBuilder::AppendU32(data, static_cast<std::uint32_t>(tap.size()));
  data.insert(data.end(), tap.begin(), tap.end());
  return data;
}

}  // namespace

TEST(SnapshotZXS, FrameAndChunkWalk) {
  struct Case {
    const char* what;
    Bytes file;
    Status expected;
    const char* line;  // a report line, or null
  };
  const Bytes empty = ZXSBuilder().Build();
  Bytes notRiff = empty;
  notRiff[0] = 'X';
  Bytes notSnap = empty;
  notSnap[11] = 'X';
  Bytes beyond = empty;
  beyond.insert(beyond.end(), {'r', '0', '4', '8', 0xFF, 0xFF, 0xFF, 0xFF, 1, 2});
  Bytes unpadded = ZXSBuilder().Chunk("r048", Bytes(9, 1)).Build();
  unpadded.pop_back();  // the pad byte of the last chunk
  const Case cases[] = {
      {"11 bytes", Bytes(empty.begin(), empty.begin() + 11), Status::malformed,
       "The file is only 11 bytes in length."},
      {"not RIFF", notRiff, Status::malformed, "The file is missing the expected magic header RIFF: XIFF"},
      {"not SNAP", notSnap, Status::malformed, "The file is missing the expected magic header SNAP: SNAX"},
      {"no chunks", empty, Status::malformed, "The file holds no chunks: it has no machine state to load"},
      {"no chunks, 7 bytes more", [&] { Bytes f = empty; f.insert(f.end(), 7, 0); return f; }(), Status::malformed,
       "The file holds no chunks: it has no machine state to load"},
      {"size beyond the file", beyond, Status::malformed,
       "The r048 reported size 4294967295 exceeds the remaining file size"},
      {"pad byte missing", unpadded, Status::ok, "The last chunk is missing its pad byte"},
      {"odd chunk, then the next after its pad",
       ZXSBuilder().Chunk("XYZ1", {1, 2, 3}).Chunk("r048", Bytes(9, 0x15)).Build(), Status::ok,
       "Port $FE: $15"},
      {"unknown chunk", ZXSBuilder().Chunk("ABCD", {}).Build(), Status::ok, "Skipping unhandled chunk ABCD"},
      {"bytes after the walk",
       [&] {
         Bytes f = ZXSBuilder().Chunk("ABCD", {}).Build();
         f.insert(f.end(), {1, 2, 3});
         return f;
       }(),
       Status::ok, "3 bytes were left unread after the last chunk"},
      {"short rZ80", ZXSBuilder().Chunk("rZ80", Bytes(32, 0)).Build(), Status::malformed,
       "The rZ80 chunk size 32 is smaller than expected (33)"},
      {"short r128", ZXSBuilder().Chunk("r128", Bytes(17, 0)).Build(), Status::malformed,
       "The r128 chunk size 17 is smaller than expected (18)"},
      {"compression 1", ZXSBuilder().Chunk("fmtz", {0x0A, 1, 0x30, 0, 0, 0, 1, 0}).Build(), Status::unsupported,
       "Unsupported compression type"},
      {"unknown model", ZXSBuilder().Chunk("fmtz", {0x0A, 1, 0x70, 0, 0, 0, 0, 0}).Build(), Status::ok,
       "Unrecognised hardware model"},
      {"compression 0 stores chunks too",
       ZXSBuilder().Chunk("fmtz", {0x0A, 1, 0x20, 0, 0, 0, 0, 0}).Chunk("ram5", Bytes(16384, 1)).Build(), Status::ok,
       "   ZXS version: 1.10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeckHost host;
    EXPECT_EQ(host.Load(c.file), c.expected);
    if (c.line != nullptr) {
      EXPECT_TRUE(host.host.HasReportLine(c.line));
    }
    if (c.expected == Status::ok) {
      EXPECT_EQ(host.host.machine->GetModel(), Model::spectrum_48k);
    }
  }
  // One chunk the reader skips: a 48K and no warning beyond the skip.
  DeckHost plain;
  ASSERT_EQ(plain.Load(ZXSBuilder().Chunk("LIST", {}).Build()), Status::ok);
  EXPECT_EQ(std::count_if(plain.host.report.begin(), plain.host.report.end(),
                          [](const std::string& line) { return line.find("Creating machine") == std::string::npos; }),
            0);
}

// Files with every chunk kind, stored and deflated, load as the reference
// reader reads them: registers, ports, RAM pages, T-states. (The reference
// reader crashes on stored RAM chunks: those files are compared without
// their pages, and the pages with what was put in.)
TEST(SnapshotZXS, LoadsAsTheReferenceReadsIt) {
  GLIM_REQUIRE_TOOL("snapdump");
  testsupport::TempDir dir;
  struct Case {
    std::uint16_t hardware;
    Model model;
    std::vector<std::uint8_t> pages;
  };
  const Case cases[] = {{0x20, Model::spectrum_48k, {5, 2, 0}},
                        {0x30, Model::spectrum_128k, {0, 1, 2, 3, 4, 5, 6, 7}},
                        {0x60, Model::spectrum_plus3, {0, 1, 2, 3, 4, 5, 6, 7}}};
  for (const Case& c : cases) {
    for (const bool deflate : {false, true}) {
      SCOPED_TRACE(std::to_string(c.hardware) + (deflate ? " deflated" : " stored"));
      ZXSBuilder builder;
      builder.Format(c.hardware, deflate).Chunk("rZ80", Z80Chunk(1000)).Chunk("r048", Bytes(9, 0x03));
      if (c.model != Model::spectrum_48k) {
        Bytes ay = {0x13, 7};
        for (std::uint8_t reg = 0; reg < 16; ++reg) ay.push_back(static_cast<std::uint8_t>(reg * 3));
        builder.Chunk("r128", ay);
      }
      if (c.model == Model::spectrum_plus3) builder.Chunk("r+3 ", {0x04});
      builder.DataChunk("tape", TapeChunk(Tap()));
      builder.Chunk("LIST", {'I', 'N', 'F', 'O'});
      const Bytes withoutPages = builder.Build();
      std::vector<Bytes> pages;
      for (const std::uint8_t page : c.pages) {
        // Runs and noise, so that deflated pages differ in size.
        Bytes data = snaptest::Noise(16384, page + 1);
        std::fill(data.begin(), data.begin() + 8192, static_cast<std::uint8_t>(page));
        builder.DataChunk(std::string("ram") + static_cast<char>('0' + page), data);
        pages.push_back(data);
      }
      const Bytes file = builder.Build();
      testsupport::WriteAll(dir / "test.zxs", deflate ? file : withoutPages);

      DeckHost host;
      ASSERT_EQ(host.Load(file), Status::ok);
      ASSERT_EQ(host.host.machine->GetModel(), c.model);
      snaptest::Z80Facts reference;
      ASSERT_TRUE(snaptest::SnapDump(dir / "test.zxs", reference));
      const snaptest::Z80Facts ours = snaptest::FactsOf(*host.host.machine);
      EXPECT_EQ(ours.registers, reference.registers);
      EXPECT_EQ(ours.tStates, reference.tStates);
      if (deflate) {
        EXPECT_EQ(ours.ramPages, reference.ramPages);
      }
      for (std::size_t i = 0; i < c.pages.size(); ++i) {
        EXPECT_TRUE(std::equal(pages[i].begin(), pages[i].end(), host.speccy().GetRAMPagePointer(c.pages[i])))
            << "page " << int(c.pages[i]);
      }
      const auto fields = snaptest::SnapDumpFields(dir / "test.zxs");
      EXPECT_EQ(fields.at("ULA"), "03");
      EXPECT_EQ(host.speccy().GetLastPortFE(), 0x03);
      if (c.model != Model::spectrum_48k) {
        EXPECT_EQ(host.speccy().GetLastPort7FFD(), 0x13);
        EXPECT_EQ(fields.at("128 mem"), "0x13");
        EXPECT_EQ(host.speccy().GetBuiltInAYRegisters()->GetSelectedRegister(), 7);
        EXPECT_EQ(host.speccy().GetBuiltInAYRegisters()->GetRegister(4), 12);
      }
      if (c.model == Model::spectrum_plus3) {
        EXPECT_EQ(host.speccy().GetLastPort1FFD(), 0x04);
        EXPECT_EQ(fields.at("+3 mem"), "0x04");
      }
      ASSERT_TRUE(host.deck.IsLoaded());
      EXPECT_EQ(host.deck.GetImage().GetSource()->displayName, "embedded.tap");
      EXPECT_EQ(host.deck.GetImage().GetSource()->data, Tap());
      EXPECT_FALSE(host.deck.IsActive());
    }
  }
}

TEST(SnapshotZXS, DataChunkEdgeCases) {
  machinetest::LogCapture log;
  const Bytes page = snaptest::Noise(16384, 9);
  struct Case {
    const char* what;
    Bytes file;
    Status expected;
    const char* line;  // a report or log line
  };
  ZXSBuilder deflating;
  deflating.Format(0x20, true);
  Bytes badCRC = deflating.Pack(page);
  badCRC[4] ^= 1;
  Bytes beyondLength = deflating.Pack(page);
  beyondLength[8] = 0;  // states 16384 - 256 * 64 ... a shorter length than the data inflates to
  beyondLength[9] = 0x20;
  Bytes impossible = deflating.Pack(Bytes(16, 0));
  impossible[11] = 0x7F;  // claims about 2 GiB from a few bytes
  Bytes cut = deflating.Pack(page);
  cut.resize(cut.size() / 2);
  Bytes tapeTooLong = TapeChunk(Tap());
  tapeTooLong[8] = 200;
  const Case cases[] = {
      {"RAM page 3 on a 48K", ZXSBuilder().Format(0x20, false).DataChunk("ram3", page).Build(), Status::ok,
       "[ZXSR] Ignoring RAM page 3 data"},
      {"16385 bytes", ZXSBuilder().Format(0x20, false).DataChunk("ram5", Bytes(16385, 1)).Build(), Status::ok,
       "[ZXSR] RAM page 5 exceeds the expected size, so clipping to 16384 bytes"},
      {"16383 bytes", ZXSBuilder().Format(0x20, false).DataChunk("ram5", Bytes(16383, 1)).Build(),
       Status::malformed, "[ZXSR] RAM page 5 contains only 16383 bytes"},
      {"13-byte compressed chunk", ZXSBuilder().Format(0x20, true).Chunk("ram5", Bytes(13, 0)).Build(),
       Status::malformed, "[ZXSR] Compressed chunk ram5 size too small to contain ZIPCHUNKHEADER: 13"},
      {"wrong CRC", ZXSBuilder(deflating).Chunk("ram5", badCRC).Build(), Status::compression_error, nullptr},
      {"expands beyond its length", ZXSBuilder(deflating).Chunk("ram5", beyondLength).Build(),
       Status::compression_error, "[ZXSR] Unexpected zlib error while decompressing ram5: -5"},
      {"impossible length", ZXSBuilder(deflating).Chunk("ram5", impossible).Build(), Status::malformed, nullptr},
      {"deflate data cut short", ZXSBuilder(deflating).Chunk("ram5", cut).Build(), Status::compression_error,
       nullptr},
      {"not deflate data", ZXSBuilder(deflating).Chunk("ram5", [] {
         Bytes b(12 + 40, 0xFF);  // a 12-byte header, then 40 bytes that are no deflate stream
         std::fill_n(b.begin(), 12, 0);
         b[9] = 0x40;  // 16384 bytes
         return b;
       }()).Build(),
       Status::compression_error, nullptr},
      {"tape image beyond its chunk", ZXSBuilder().DataChunk("tape", tapeTooLong).Build(), Status::malformed,
       "[ZXSR] The tape chunk tape image size 200 exceeds the chunk size (39)"},
      {"tape chunk too small", ZXSBuilder().DataChunk("tape", Bytes(12, 0)).Build(), Status::malformed,
       "[ZXSR] The tape chunk size 12 is smaller than expected (13)"},
      {"disk on a 48K", ZXSBuilder().Format(0x20, false).DataChunk("dsk0", Bytes(300, 0)).Build(), Status::ok,
       nullptr},
      {"data chunk before fmtz is stored", ZXSBuilder().DataChunk("ram5", page).Format(0x20, true).Build(),
       Status::ok, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.Clear();
    DeckHost host;
    EXPECT_EQ(host.Load(c.file), c.expected);
    if (c.line != nullptr) {
      EXPECT_TRUE(log.Contains(c.line));
    }
  }
  // The CRC mismatch names both values, and the page stays as it was.
  log.Clear();
  DeckHost host;
  ASSERT_EQ(host.Load(ZXSBuilder(deflating).Chunk("ram5", badCRC).Build()), Status::compression_error);
  const std::uint32_t stored = badCRC[4] | (badCRC[5] << 8) | (badCRC[6] << 16) | (std::uint32_t{badCRC[7]} << 24);
  EXPECT_TRUE(log.Contains("[ZXSR] CRC checksum mismatch while decompressing ram5: Expected CRC " +
                           utils::Hex32Dollar(stored) + ", actual " + utils::Hex32Dollar(stored ^ 1)));
  EXPECT_FALSE(std::equal(page.begin(), page.end(), host.speccy().GetRAMPagePointer(5)));
}

TEST(SnapshotZXS, Plus3PortAndDiskChunks) {
  GLIM_REQUIRE_SHARED_FILE(disk, "testdata/media/dsk/testdsk.dsk");
  // r+3 before fmtz still reaches the +3: the port is written last.
  DeckHost host;
  const Bytes file = ZXSBuilder()
                         .Chunk("r+3 ", {0x05})
                         .Format(0x60, true)
                         .DataChunk("dsk0", testsupport::ReadAll(disk))
                         .DataChunk("dsk1", testsupport::ReadAll(disk))
                         .Build();
  ASSERT_EQ(host.Load(file), Status::ok);
  EXPECT_EQ(host.host.machine->GetModel(), Model::spectrum_plus3);
  EXPECT_EQ(host.speccy().GetLastPort1FFD(), 0x05);
  FloppyController* controller = host.host.machine->GetFloppyController();
  ASSERT_NE(controller, nullptr);
  ASSERT_TRUE(controller->GetUnit(0).image.IsInserted());
  EXPECT_EQ(controller->GetUnit(0).image.GetSource()->displayName, "embedded.dsk");
  // The +3 has no drive B: that disk only warns.
  EXPECT_TRUE(host.host.HasReportLine("Unable to insert embedded disk image for dsk1: Not found"));
}

TEST(SnapshotZXS, TruncatedAndBitFlippedFilesFailCleanly) {
  for (const bool deflate : {false, true}) {
    ZXSBuilder builder;
    builder.Format(0x30, deflate).Chunk("rZ80", Z80Chunk(5)).Chunk("r128", Bytes(18, 1)).Chunk("r+3 ", {1});
    builder.DataChunk("ram5", Bytes(16384, 0x44)).DataChunk("tape", TapeChunk(Tap()));
    const Bytes file = builder.Build();
    // Where each chunk's data starts and ends.
    std::vector<std::pair<std::size_t, std::size_t>> chunks;
    for (std::size_t at = 12; at + 8 <= file.size();) {
      const std::size_t size = file[at + 4] | (file[at + 5] << 8) | (file[at + 6] << 16) | (std::size_t{file[at + 7]} << 24);
      chunks.emplace_back(at + 8, at + 8 + size);
      at += 8 + size + (size & 1);
    }
    for (std::size_t cut = 0; cut < file.size(); cut += deflate ? 1 : 97) {
      DeckHost host;
      const Status status = host.Load(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)));
      // Cuts inside the frame, or inside a chunk's data, fail.
      bool insideData = cut < 12;
      for (const auto& [begin, end] : chunks) insideData = insideData || (cut >= begin && cut < end);
      if (insideData) {
        EXPECT_NE(status, Status::ok) << cut;
      }
    }
    for (std::size_t at = 0; at < file.size(); at += deflate ? 1 : 61) {
      Bytes flipped = file;
      flipped[at] ^= static_cast<std::uint8_t>(0x80 >> (at % 8));
      DeckHost host;
      host.Load(flipped);
    }
  }
}
