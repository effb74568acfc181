#include <gtest/gtest.h>
#include <zlib.h>

#include <set>

#include "TZXImages.h"
#include "tape/CassetteTapeCSW.h"

namespace {

using namespace tapetest;
using namespace tzxtest;

Bytes Signature(std::uint8_t major, std::uint8_t minor) {
  const std::string text = "Compressed Square Wave";
  Bytes b(text.begin(), text.end());
  b.insert(b.end(), {0x1A, major, minor});
  return b;
}

Bytes CswV1(std::uint16_t rate, std::uint8_t compression, std::uint8_t flags, const Bytes& data) {
  Bytes b = Signature(1, 1);
  Put16(b, rate);
  b.insert(b.end(), {compression, flags, 0, 0, 0});
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

struct CswV2 {
  std::uint32_t rate = 44100;
  std::uint32_t pulses = 0;
  std::uint8_t compression = 1;
  std::uint8_t flags = 0;
  std::string application = "test";
  Bytes extension;
  Bytes data;
  std::uint8_t major = 2;
  Bytes Encode() const {
    Bytes b = Signature(major, 0);
    Put32(b, rate);
    Put32(b, pulses);
    b.insert(b.end(), {compression, flags, static_cast<std::uint8_t>(extension.size())});
    std::string app = application;
    app.resize(16, '\0');
    b.insert(b.end(), app.begin(), app.end());
    b.insert(b.end(), extension.begin(), extension.end());
    b.insert(b.end(), data.begin(), data.end());
    return b;
  }
};

Bytes Deflate(const Bytes& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9), Z_OK);
  out.resize(size);
  return out;
}

TEST(CassetteTapeCSW, HeaderFaultsAreRefused) {
  struct Case {
    Bytes image;
    std::vector<std::string> report;
  };
  Bytes shortV1 = CswV1(44100, 1, 0, {});
  shortV1.pop_back();
  Bytes badSignature = CswV1(44100, 1, 0, {});
  badSignature[0] = 'c';
  Bytes badMarker = CswV1(44100, 1, 0, {});
  badMarker[22] = 0x1B;
  CswV2 v2;
  Bytes shortV2 = v2.Encode();
  shortV2.pop_back();
  CswV2 longExtension;
  longExtension.extension = {1, 2, 3};
  Bytes extensionPastEnd = longExtension.Encode();
  extensionPastEnd.pop_back();
  const std::vector<Case> cases{
      {shortV1, {"The .csw file is too small (31 bytes) to be valid"}},
      {badSignature, {"Incorrect .csw file signature"}},
      {badMarker, {"Incorrect .csw file signature"}},
      {shortV2, {"CSW Version 2.0", "The .csw file is too small (51 bytes) to be a valid CSW v2 file"}},
      // An extension that runs past the image would put the pulse data behind its end.
      {extensionPastEnd,
       {"CSW Version 2.0", "The .csw file's header extension of 3 bytes runs past the end of the file"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report.back());
    TapeTestHost host;
    LogSink log;
    EXPECT_EQ(ParseCsw(host, c.image), Status::malformed);
    EXPECT_EQ(host.report, c.report);
    EXPECT_EQ(log.lines.back().text, "[CSWC] " + c.report.back());
    EXPECT_EQ(log.lines.back().level, 2);
    EXPECT_EQ(host.deck.GetBlockCount(), 0u);
  }
}

TEST(CassetteTapeCSW, DecoderFaultsAreRefused) {
  struct Case {
    Bytes image;
    Status status;
    std::string message;
  };
  CswV2 badZlib;
  badZlib.compression = 2;
  badZlib.data = {0x78, 0x9C, 0x01, 0x02};
  const std::vector<Case> cases{
      {CswV1(0, 1, 0, {1, 2}), Status::malformed, "Invalid .csw sample rate of 0"},
      {CswV1(44100, 3, 0, {1, 2}), Status::malformed, "Unrecognised .csw compression type of 3"},
      {CswV1(44100, 0, 0, {1, 2}), Status::malformed, "Unrecognised .csw compression type of 0"},
      {CswV1(44100, 1, 0, {7, 0, 1, 2, 3}), Status::malformed, "5 byte sequence would go off the end of the file"},
      {badZlib.Encode(), Status::compression_error, "Unable to decompress the CSW payload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TapeTestHost host;
    LogSink log;
    EXPECT_EQ(ParseCsw(host, c.image), c.status);
    ASSERT_EQ(host.report.size(), 2u);
    EXPECT_EQ(host.report[1], c.message);
    EXPECT_EQ(log.lines.back().text, "[CASS] " + c.message);
    EXPECT_EQ(log.lines.back().level, 2);
    EXPECT_EQ(host.deck.GetBlockCount(), 0u);
  }
}

TEST(CassetteTapeCSW, Version1ImageBecomesOneBlock) {
  {
    TapeTestHost host;
    ASSERT_EQ(ParseCsw(host, CswV1(22050, 1, 1, {0x05, 0x00, 0x10, 0x27, 0x00, 0x00, 0x03})), Status::ok);
    EXPECT_EQ(host.report, std::vector<std::string>{"CSW Version 1.1"});
    ASSERT_EQ(host.deck.GetBlockCount(), 1u);
    const CassetteBlock& block = host.deck.GetBlocks()[0];
    EXPECT_EQ(block.kind, CassetteBlock::kCSWRecording);
    EXPECT_EQ(block.offset, 0u);
    EXPECT_EQ(block.length, 7u);
    const auto& record = block.Payload<CassetteBlock::CSWBlock>();
    EXPECT_EQ(record.pulses, (std::vector<std::uint32_t>{5, 10000, 3}));
    EXPECT_EQ(record.sampleRate, 22050u);
    EXPECT_TRUE(record.initialPolarity);
    EXPECT_FALSE(record.expectedPulseCount);
  }
  {
    // The smallest image, a header and no pulses, is still one block: it
    // loads, lists as a recording of 0 pulses and plays nothing.
    TapeTestHost host;
    const Bytes image = CswV1(44100, 1, 0, {});
    ASSERT_EQ(image.size(), 32u);
    ASSERT_EQ(host.deck.Load(MemorySource(image, "e.csw"), false), Status::ok);
    EXPECT_EQ(host.report, (std::vector<std::string>{"CSW Version 1.1", "The tape image contains 1 blocks"}));
    ASSERT_EQ(host.deck.GetBlockCount(), 1u);
    CassetteBlock& block = host.deck.GetBlocks()[0];
    EXPECT_EQ(block.kind, CassetteBlock::kCSWRecording);
    EXPECT_EQ(block.length, 0u);
    EXPECT_TRUE(block.Payload<CassetteBlock::CSWBlock>().pulses.empty());
    EXPECT_EQ(block.GetDescription(), "[CSW 0 pulses]");
    EXPECT_TRUE(PlayAll(host).empty());
    EXPECT_FALSE(host.deck.IsActive()) << "the tape runs off its end";
  }
}

TEST(CassetteTapeCSW, Version2HeaderAndZRLE) {
  Bytes rle;
  for (int i = 0; i < 200; ++i) rle.push_back(static_cast<std::uint8_t>(20 + i % 3));
  rle.insert(rle.end(), {0, 0x40, 0x42, 0x0F, 0});  // a 5-byte entry: 1,000,000 samples
  CswV2 image;
  image.major = 3;
  image.rate = 48000;
  image.pulses = 201;
  image.compression = 2;
  image.flags = 0x03;  // bit 0 the polarity; the others are not looked at
  image.application = "sixteen chars!!!";
  image.extension = {9, 8, 7};
  image.data = Deflate(rle);
  TapeTestHost host;
  ASSERT_EQ(ParseCsw(host, image.Encode()), Status::ok);
  EXPECT_EQ(host.report, std::vector<std::string>{"CSW Version 3.0"});
  ASSERT_EQ(host.deck.GetBlockCount(), 1u);
  const CassetteBlock& block = host.deck.GetBlocks()[0];
  EXPECT_EQ(block.length, rle.size()) << "the inflated stream's size";
  const auto& record = block.Payload<CassetteBlock::CSWBlock>();
  ASSERT_EQ(record.pulses.size(), 201u);
  EXPECT_EQ(record.pulses[2], 22u);
  EXPECT_EQ(record.pulses.back(), 1000000u);
  EXPECT_EQ(record.encodingApplication, "sixteen chars!!!");
  EXPECT_EQ(record.headerExtension, (Bytes{9, 8, 7}));
  EXPECT_EQ(record.expectedPulseCount, 201u);
  EXPECT_EQ(record.majorVersion, 3);
  EXPECT_TRUE(record.initialPolarity);
}

TEST(CassetteTapeCSW, PulseCountMismatchOnlyWarns) {
  // 8 pulses, one of them a 5-byte entry.
  const Bytes rle{1, 2, 3, 4, 5, 6, 0, 0x10, 0x27, 0, 0, 7};
  const std::vector<std::pair<std::uint32_t, std::vector<std::string>>> cases{
      {12,
       {"Expected 12 pulses after decompression, but got 8",
        "  This may be due to presence of 1, 5-byte pulse entries"}},
      {9, {"Expected 9 pulses after decompression, but got 8"}},
      {8, {}},
  };
  for (const auto& [declared, warnings] : cases) {
    SCOPED_TRACE(declared);
    CswV2 image;
    image.pulses = declared;
    image.data = rle;
    TapeTestHost host;
    LogSink log;
    ASSERT_EQ(ParseCsw(host, image.Encode()), Status::ok);
    EXPECT_EQ(std::vector<std::string>(host.report.begin() + 1, host.report.end()), warnings);
    EXPECT_EQ(log.With("[CASS] ").size(), warnings.size());
    for (const auto& line : log.lines) {
      if (line.text.rfind("[CASS] ", 0) == 0) {
        EXPECT_EQ(line.level, 1) << line.text;
      }
    }
    EXPECT_EQ(host.deck.GetBlockCount(), 1u);
  }
}

TEST(CassetteTapeCSW, EmptyZRLEStreamIsARecordingOfNothing) {
  GLIM_REQUIRE_SHARED_FILE(path, "testdata/tape/csw/empty.csw");
  TapeTestHost host;
  ASSERT_EQ(host.deck.Load(std::make_shared<DataSource>(path.string()), false), Status::ok);
  EXPECT_EQ(host.report, (std::vector<std::string>{"CSW Version 2.0", "The tape image contains 1 blocks"}));
  ASSERT_EQ(host.deck.GetBlockCount(), 1u);
  EXPECT_TRUE(host.deck.GetBlocks()[0].Payload<CassetteBlock::CSWBlock>().pulses.empty());
  EXPECT_TRUE(PlayAll(host).empty());
  // A stream that is there but does not inflate is still refused.
  Bytes broken = testsupport::ReadAll(path);
  broken.insert(broken.end(), {0x78, 0x9C, 0xFF});
  TapeTestHost other;
  EXPECT_EQ(other.deck.Load(MemorySource(broken, "b.csw"), false), Status::compression_error);
  EXPECT_FALSE(other.deck.IsLoaded());
}

TEST(CassetteTapeCSW, PulsesTakeTheirTimeAtAnySampleRate) {
  // At 7 MHz, twice the machine's clock, a sample is half a T-state: pulses
  // keep their length instead of all becoming 0 (or the 1 T-state floor).
  struct Case {
    std::uint32_t rate;
    std::vector<std::uint32_t> pulses;
    std::vector<std::uint64_t> durations;
  };
  const std::vector<Case> cases{
      {7000000, {2, 3, 10, 1000}, {1, 2, 5, 500}},
      {3500000, {1, 7}, {1, 7}},
      {44100, {1, 27, 28}, {79, 2143, 2222}},
      {1, {2}, {7000000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    TapeTestHost host;
    CassetteBlock::CSWBlock record;
    record.sampleRate = c.rate;
    record.compressionType = 1;
    Bytes rle;
    for (std::uint32_t p : c.pulses) {
      rle.push_back(0);
      Put32(rle, p);
    }
    ASSERT_EQ(host.deck.DecodeCSW(record, rle, 0), Status::ok);
    std::vector<std::uint64_t> durations;
    for (const Pulse& p : PlayAll(host, 200)) durations.push_back(p.duration);
    EXPECT_EQ(durations, c.durations);
  }
}

TEST(CassetteTapeCSW, PlaysAsTape2PulsesReadsTapeconvOutput) {
  GLIM_REQUIRE_TOOL("tapeconv");
  GLIM_REQUIRE_TOOL("tape2pulses");
  testsupport::TempDir dir;
  testsupport::WriteAll(dir / "in.tap", BasicAndCodeTap());
  const std::string command =
      "tapeconv '" + (dir / "in.tap").string() + "' '" + (dir / "out.csw").string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  Bytes image = testsupport::ReadAll(dir / "out.csw");
  ASSERT_GT(image.size(), 52u);
  ASSERT_EQ(image[33], 2) << "tapeconv writes Z-RLE";

  // tape2pulses times a sample as a whole 79 T-states at 44,100 Hz, where it
  // is 79.4; at 35,000 Hz a sample is exactly 100 T-states for both, and the
  // two must agree pulse for pulse.
  for (std::uint32_t rate : {35000u, 44100u}) {
    SCOPED_TRACE(rate);
    image[25] = static_cast<std::uint8_t>(rate);
    image[26] = static_cast<std::uint8_t>(rate >> 8);
    const std::vector<Pulse> reference = Tape2Pulses(image, "in.csw");
    ASSERT_FALSE(reference.empty());

    TapeTestHost host;
    ASSERT_EQ(host.deck.Load(MemorySource(image, "in.csw"), false), Status::ok);
    const std::vector<Pulse> ours = PlayAll(host);
    // The header's polarity bit is clear: our first pulse is low, as the
    // format has it. tape2pulses takes the bit for the level before the
    // first pulse, so each of its levels is the opposite of ours.
    ASSERT_EQ(ours.size(), reference.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
      ASSERT_NE(ours[i].level, reference[i].level) << i;
      if (rate == 35000) {
        ASSERT_EQ(ours[i].duration, reference[i].duration) << i;
        continue;
      }
      // Ours are n x 79.37 rounded, theirs n x 79: at most 0.37 of a T-state per sample more.
      const std::uint64_t samples = reference[i].duration / 79;
      ASSERT_EQ(reference[i].duration, samples * 79) << i;
      ASSERT_GE(ours[i].duration, reference[i].duration) << i;
      ASSERT_LE(ours[i].duration, reference[i].duration + (samples * 37 + 99) / 100) << i;
      differing += ours[i].duration != reference[i].duration;
    }
    EXPECT_EQ(differing != 0, rate == 44100);
  }
}

// Damaged images load or fail cleanly. A prefix of an RLE image fails just
// when it cuts the header or a 5-byte entry; a prefix of a Z-RLE image
// always fails, its stream being cut.
TEST(CassetteTapeCSW, EveryPrefixAndBitFlipLoadsOrFailsCleanly) {
  Bytes rle;
  std::set<std::size_t> insideLongEntries;  // stream lengths that cut a 5-byte entry
  for (int i = 0; i < 30; ++i) {
    if (i % 7 == 3) {
      for (std::size_t k = 1; k < 5; ++k) insideLongEntries.insert(rle.size() + k);
      rle.push_back(0);
      Put32(rle, 300 + static_cast<std::uint32_t>(i));
    } else {
      rle.push_back(static_cast<std::uint8_t>(10 + i));
    }
  }
  CswV2 plain;
  plain.pulses = 30;
  plain.extension = {1, 2};
  plain.data = rle;
  CswV2 packed = plain;
  packed.compression = 2;
  packed.data = Deflate(rle);
  const Bytes v1 = CswV1(44100, 1, 1, rle);
  const std::size_t v2Start = 54;  // 52 and the two extension bytes

  for (std::size_t size = 0; size < v1.size(); ++size) {
    const Status status =
        LoadAndPlayEveryBlock(Bytes(v1.begin(), v1.begin() + static_cast<std::ptrdiff_t>(size)), "p.csw");
    const bool cut = size < 32 || insideLongEntries.count(size - 32) != 0;
    EXPECT_EQ(status == Status::ok, !cut) << size;
  }
  const Bytes plainImage = plain.Encode();
  for (std::size_t size = 0; size < plainImage.size(); ++size) {
    const Status status = LoadAndPlayEveryBlock(
        Bytes(plainImage.begin(), plainImage.begin() + static_cast<std::ptrdiff_t>(size)), "p.csw");
    const bool cut = size < v2Start || insideLongEntries.count(size - v2Start) != 0;
    EXPECT_EQ(status == Status::ok, !cut) << size;
  }
  const Bytes packedImage = packed.Encode();
  for (std::size_t size = 0; size < packedImage.size(); ++size)
    EXPECT_NE(LoadAndPlayEveryBlock(Bytes(packedImage.begin(), packedImage.begin() + static_cast<std::ptrdiff_t>(size)),
                                    "p.csw"),
              Status::ok)
        << size;
  EXPECT_EQ(LoadAndPlayEveryBlock(packedImage, "p.csw"), Status::ok);

  for (const Bytes& image : {v1, plainImage, packedImage}) {
    std::size_t loaded = 0;
    for (std::size_t bit = 0; bit < image.size() * 8; ++bit) {
      Bytes flipped = image;
      flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      loaded += LoadAndPlayEveryBlock(flipped, "f.csw", 400) == Status::ok;
    }
    EXPECT_GT(loaded, 0u);
  }
}

}  // namespace
