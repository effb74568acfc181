// The RZX reader on recordings built byte by byte: the header and block
// framing, the short and damaged blocks it refuses, the creator block, the
// snapshot blocks (embedded, compressed, external beside the recording or at
// the descriptor's own path), the frame decoding with repeated inputs, the synchronisation checks and
// truncated or bit-flipped copies of a whole recording.
#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "SZXFixture.h"
#include "SnapshotTestHost.h"
#include "foundation/DataSource.h"
#include "snapshot/SnapshotRZX.h"
#include "foundation/SettingsGuard.h"
#include "platform/RunInputs.h"
#include "platform/Text.h"
#include "support/TestData.h"
#include "z80/Z80.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void U32(Bytes& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A zlib stream of the bytes, even when it is no shorter than they are.
Bytes Zlib(const Bytes& data) {
  uLongf size = compressBound(data.size());
  Bytes packed(size);
  EXPECT_EQ(compress2(packed.data(), &size, data.data(), data.size(), 9), Z_OK);
  packed.resize(size);
  return packed;
}

Bytes Header() { return {'R', 'Z', 'X', '!', 0, 13, 0, 0, 0, 0}; }

// Appends a block: id, the length counting the 5 header bytes, the body.
void Block(Bytes& file, std::uint8_t id, const Bytes& body) {
  file.push_back(id);
  U32(file, static_cast<std::uint32_t>(body.size() + 5));
  file.insert(file.end(), body.begin(), body.end());
}

// A 48K SNA image whose program loops on IN A,($FE) at $9000.
Bytes SnaImage() {
  Bytes image(27 + 49152, 0);
  image[23] = 0x00;  // SP = $8000, where the PC sits
  image[24] = 0x80;
  image[25] = 1;  // IM 1
  image[19] = 4;  // IFF2
  image[27 + 0x4000] = 0x00;
  image[27 + 0x4001] = 0x90;
  const Bytes loop = {0xDB, 0xFE, 0x18, 0xFC};
  std::copy(loop.begin(), loop.end(), image.begin() + 27 + 0x5000);
  return image;
}

Bytes SnapshotBody(std::uint32_t flags, const std::string& type, const Bytes& data, std::uint32_t size) {
  Bytes body;
  U32(body, flags);
  for (std::size_t i = 0; i < 4; ++i) body.push_back(i < type.size() ? static_cast<std::uint8_t>(type[i]) : 0);
  U32(body, size);
  body.insert(body.end(), data.begin(), data.end());
  return body;
}

Bytes EmbeddedSna(bool compress = false) {
  const Bytes image = SnaImage();
  if (!compress) return SnapshotBody(0, "sna", image, static_cast<std::uint32_t>(image.size()));
  return SnapshotBody(2, "SNA", Zlib(image), static_cast<std::uint32_t>(image.size()));
}

struct Frame {
  std::uint16_t fetches;
  std::uint16_t count;  // 0xFFFF: repeat
  Bytes inputs;
};

Bytes FrameData(const std::vector<Frame>& frames) {
  Bytes data;
  for (const Frame& frame : frames) {
    data.push_back(static_cast<std::uint8_t>(frame.fetches));
    data.push_back(static_cast<std::uint8_t>(frame.fetches >> 8));
    data.push_back(static_cast<std::uint8_t>(frame.count));
    data.push_back(static_cast<std::uint8_t>(frame.count >> 8));
    data.insert(data.end(), frame.inputs.begin(), frame.inputs.end());
  }
  return data;
}

Bytes InputBody(std::uint32_t frameCount, const Bytes& frameData, bool compress) {
  Bytes body;
  U32(body, frameCount);
  body.push_back(0);
  U32(body, 1234);
  U32(body, compress ? 2 : 0);
  if (compress) {
    const Bytes packed = Zlib(frameData);
    body.insert(body.end(), packed.begin(), packed.end());
  } else {
    body.insert(body.end(), frameData.begin(), frameData.end());
  }
  return body;
}

Bytes Recording(const std::vector<Frame>& frames, bool compress = false, std::uint32_t frameCount = 0) {
  Bytes file = Header();
  Block(file, 0x30, EmbeddedSna(compress));
  Block(file, 0x80, InputBody(frameCount ? frameCount : static_cast<std::uint32_t>(frames.size()),
                              FrameData(frames), compress));
  return file;
}

class SnapshotRZXTest : public ::testing::Test {
 protected:
  Status Parse(const Bytes& bytes, const std::string& name = "test.rzx") {
    auto source = std::make_shared<DataSource>();
    source->SetMemoryData(bytes, name);
    return ParseSource(source);
  }
  Status ParseSource(std::shared_ptr<DataSource> source) {
    host.messages.clear();
    host.report.clear();
    // The host's reader is the one the machine asks for recorded port bytes.
    host.reader = SnapshotReader::Create(host, FileFormat::rzx, std::move(source));
    return host.reader->Parse();
  }
  SnapshotRZX& Reader() { return static_cast<SnapshotRZX&>(*host.reader); }
  std::string Messages() const {
    std::string text;
    for (const auto& message : host.messages) text += message.text + "\n";
    return text;
  }
  bool Reported(const std::string& part) const {
    for (const std::string& line : host.report)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  // Plays a frame: each recorded byte read through the port, then the frame end.
  void PlayFrame(std::size_t reads) {
    for (std::size_t i = 0; i < reads; ++i) Reader().ReadPort(0xFEFE);
    Reader().EndFrame();
  }

  snaptest::TestHost host;
  testsupport::SettingsGuard settings;
};

}  // namespace

TEST_F(SnapshotRZXTest, HeaderAndBlockFramingFollowTheValidityRules) {
  struct Case {
    const char* name;
    Bytes bytes;
    Status status;
    bool completed;
  };
  auto with = [](std::initializer_list<std::uint8_t> tail) {
    Bytes bytes = Header();
    bytes.insert(bytes.end(), tail);
    return bytes;
  };
  Bytes exactBlock = Header();
  Block(exactBlock, 0x12, {1, 2, 3});
  Bytes pastEnd = exactBlock;
  pastEnd[11] += 1;
  Bytes inputFirst = Header();
  Block(inputFirst, 0x80, InputBody(0, {}, false));
  Bytes shortSnapshot = Header();
  Block(shortSnapshot, 0x30, Bytes(11, 0));
  Bytes shortDescriptor = Header();
  Block(shortDescriptor, 0x30, SnapshotBody(1, "z80", {'a', 'b'}, 0));
  Bytes shortInput = Header();
  Block(shortInput, 0x30, EmbeddedSna());
  Block(shortInput, 0x80, Bytes(12, 0));
  Bytes oversized = Header();
  Block(oversized, 0x30, SnapshotBody(0, "sna", SnaImage(), 49180));
  Bytes nested = Header();
  Block(nested, 0x30, SnapshotBody(0, "RZX", SnaImage(), 49179));
  Bytes tape = Header();
  Block(tape, 0x30, SnapshotBody(0, "TAP", SnaImage(), 49179));
  Bytes noType = Header();
  Block(noType, 0x30, SnapshotBody(0, "", SnaImage(), 49179));
  Bytes shortCreator = Header();
  Block(shortCreator, 0x10, Bytes(15, 'x'));
  Bytes shortSecurity = Header();
  Block(shortSecurity, 0x20, Bytes(5, 0));

  const Case cases[] = {
      {"9 bytes", Bytes{'R', 'Z', 'X', '!', 0, 13, 0, 0, 0}, Status::malformed, false},
      {"lower-case signature", Bytes{'r', 'z', 'x', '!', 0, 13, 0, 0, 0, 0}, Status::malformed, false},
      {"header only", Header(), Status::ok, true},
      {"zero-length block", with({0x12, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6}), Status::malformed, false},
      {"block shorter than its header", with({0x12, 3, 0, 0, 0, 1, 2, 3}), Status::malformed, false},
      {"block ending at the file's end", exactBlock, Status::ok, true},
      {"block one byte past the end", pastEnd, Status::malformed, false},
      {"five trailing bytes", with({0x80, 1, 2, 3, 4}), Status::ok, true},
      {"input block before a snapshot", inputFirst, Status::incomplete_rzx, false},
      {"snapshot block under 17 bytes", shortSnapshot, Status::malformed, false},
      {"descriptor under 21 bytes", shortDescriptor, Status::malformed, false},
      {"input block under 18 bytes", shortInput, Status::malformed, false},
      {"stored size beyond the block", oversized, Status::malformed, false},
      {"nested recording", nested, Status::nested_rzx, false},
      {"tape type", tape, Status::unsupported, false},
      {"no type, 49179 bytes", noType, Status::ok, true},
      {"creator block under 29 bytes", shortCreator, Status::ok, true},
      {"security block under 13 bytes", shortSecurity, Status::ok, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(Parse(test.bytes), test.status);
    EXPECT_EQ(host.reader->IsCompleted(), test.completed);
    EXPECT_FALSE(host.reader->IsPlaying());
  }
  Parse(shortCreator);
  EXPECT_TRUE(Reported("Invalid RZX creator custom data block size: -9"));
  Parse(exactBlock);
  EXPECT_TRUE(Reported("Warning! Skipping unhandled block type of $12"));
  EXPECT_NE(Messages().find("Recording playback successful: test.rzx"), std::string::npos);
}

TEST_F(SnapshotRZXTest, CreatorBlockNamesTheRecordingAndChoosesThePostEIRule) {
  struct Case {
    std::string creator;
    std::string name;
    bool honour;
  };
  const Case cases[] = {
      {"  Glimmerbox 2.0.3  ", "Glimmerbox 2.0.3", true},
      {"Glimmerbox 2.0.4", "Glimmerbox 2.0.4", false},
      {"Glimmerbox 2.1.0", "Glimmerbox 2.1.0", false},
      {"Another 2.0.1", "Another 2.0.1", false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.creator);
    Bytes body(24, 0);
    std::copy(test.creator.begin(), test.creator.end(), body.begin());
    body[20] = 1;
    body[22] = 5;
    Bytes file = Header();
    Block(file, 0x10, body);
    ASSERT_EQ(Parse(file), Status::ok);
    EXPECT_EQ(host.reader->GetName(), test.name);
    EXPECT_TRUE(Reported("Playback created by " + test.name + ", version 1. 5"));
    EXPECT_TRUE(Reported("There is no custom creator data"));
    EXPECT_EQ(Reported("RZX playback is honouring the post-EI blocking of interrupts"), test.honour);
  }
}

TEST_F(SnapshotRZXTest, FramesRepeatTheirInputsAndEndWithTheRecordedInterrupt) {
  const std::vector<Frame> frames = {
      {100, 3, {1, 2, 3}}, {200, 0xFFFF, {}}, {300, 0, {}}, {4, 0xFFFF, {}}, {500, 1, {9}},
  };
  for (const bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "stored");
    ASSERT_EQ(Parse(Recording(frames, compress)), Status::ok);
    ASSERT_TRUE(host.reader->IsPlaying());
    Machine& machine = *host.machine;
    const std::uint32_t retriggered = machine.GetRetriggeredInterrupts();
    const std::vector<Bytes> expected = {{1, 2, 3}, {1, 2, 3}, {}, {}, {9}};
    for (std::size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(host.reader->BeginFrame());
      EXPECT_EQ(host.reader->GetFrameFetchCount(), frames[i].fetches);
      EXPECT_EQ(host.reader->GetRemainingFrameInputs(), expected[i].size());
      for (const std::uint8_t byte : expected[i]) EXPECT_EQ(host.reader->ReadPort(0x7FFE), byte);
      glimz80::Z80& cpu = machine.GetZ80();
      cpu.iff1 = 1;
      cpu.postei = 1;  // taken all the same: the creator is not a 2.0.0-2.0.3 build
      host.reader->EndFrame();
      EXPECT_EQ(cpu.iff1, 0) << "the frame's interrupt was taken";
    }
    EXPECT_EQ(machine.GetRetriggeredInterrupts(), retriggered + 1);
    EXPECT_FALSE(host.reader->BeginFrame());
    EXPECT_TRUE(host.reader->IsCompleted());
    // The end of the frame data is no frame: the count is the file's.
    EXPECT_EQ(host.reader->GetFramesPlayed(), frames.size());
    EXPECT_EQ(host.reader->GetPlaybackProgress(), 100u);
    EXPECT_TRUE(Messages().find("lost sync") == std::string::npos) << Messages();
  }
}

TEST_F(SnapshotRZXTest, SurplusAndMissingReadsLoseSyncAtTheirFrame) {
  const std::vector<Frame> frames = {{100, 3, {1, 2, 3}}, {100, 3, {4, 5, 6}}, {100, 0, {}}};
  // One read too many: 0xFF, reported once; the frame still ends with its
  // interrupt and the next frame stops playback.
  ASSERT_EQ(Parse(Recording(frames)), Status::ok);
  ASSERT_TRUE(host.reader->BeginFrame());
  PlayFrame(3);
  ASSERT_TRUE(host.reader->BeginFrame());
  for (int i = 0; i < 3; ++i) host.reader->ReadPort(0xFEFE);
  EXPECT_EQ(host.reader->ReadPort(0x1234), 0xFF);
  EXPECT_EQ(host.reader->ReadPort(0x1234), 0xFF);
  host.reader->EndFrame();
  EXPECT_EQ(host.messages.size(), 1u);
  EXPECT_NE(Messages().find("RZX playback lost sync during frame 1 ("), std::string::npos) << Messages();
  EXPECT_NE(Messages().find("at port read #4 (only expected 3)\nPort being read: $1234."), std::string::npos);
  EXPECT_FALSE(host.reader->BeginFrame());
  EXPECT_FALSE(host.reader->IsCompleted());
  EXPECT_EQ(host.reader->GetPlaybackProgress(), 0u);

  // Inputs left unread at the frame's end.
  ASSERT_EQ(Parse(Recording(frames)), Status::ok);
  ASSERT_TRUE(host.reader->BeginFrame());
  PlayFrame(1);
  EXPECT_NE(Messages().find("RZX playback lost sync at the end of frame 0 ("), std::string::npos);
  EXPECT_NE(Messages().find("There were 2 unread inputs (only 1 out of 3 were read)."), std::string::npos);
  EXPECT_FALSE(host.reader->BeginFrame());
  EXPECT_FALSE(host.reader->IsCompleted());
}

TEST_F(SnapshotRZXTest, FrameDataCutShortOrDamagedIsNeverCompleted) {
  const std::vector<Frame> frames = {{100, 3, {1, 2, 3}}, {100, 2, {4, 5}}};
  const Bytes data = FrameData(frames);
  struct Case {
    const char* name;
    Bytes frameData;
    bool compress;
  };
  const Case cases[] = {
      {"header cut after 2 bytes", Bytes(data.begin(), data.begin() + 7 + 2), false},
      {"inputs cut after 1 byte", Bytes(data.begin(), data.end() - 1), false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Bytes file = Header();
    Block(file, 0x30, EmbeddedSna());
    Block(file, 0x80, InputBody(2, test.frameData, test.compress));
    ASSERT_EQ(Parse(file), Status::ok);
    ASSERT_TRUE(host.reader->BeginFrame());
    PlayFrame(3);
    EXPECT_FALSE(host.reader->BeginFrame());
    EXPECT_FALSE(host.reader->IsCompleted());
    EXPECT_NE(Messages().find("lost sync during frame 1"), std::string::npos) << Messages();
  }
  // A compressed stream that stops early (its checksum missing) is damaged.
  Bytes file = Header();
  Block(file, 0x30, EmbeddedSna());
  Bytes body = InputBody(2, data, true);
  body.resize(body.size() - 4);
  Block(file, 0x80, body);
  ASSERT_EQ(Parse(file), Status::ok);
  for (int frame = 0; frame < 4 && host.reader->BeginFrame(); ++frame) PlayFrame(host.reader->GetRemainingFrameInputs());
  EXPECT_FALSE(host.reader->IsCompleted());
}

TEST_F(SnapshotRZXTest, SurplusFramesAreWarnedOnceAndPlayed) {
  const std::vector<Frame> frames = {{100, 0, {}}, {100, 0, {}}, {100, 0, {}}};
  ASSERT_EQ(Parse(Recording(frames, false, 1)), Status::ok);
  int played = 0;
  while (host.reader->BeginFrame()) {
    ++played;
    PlayFrame(0);
  }
  EXPECT_EQ(played, 3);
  EXPECT_TRUE(host.reader->IsCompleted());
  int warnings = 0;
  for (const auto& message : host.messages)
    if (message.text == "Unexpected RZX frame read (already read 1 of 1 input frames)") ++warnings;
  EXPECT_EQ(warnings, 1);
}

TEST_F(SnapshotRZXTest, SecondPartDecodesItsSnapshotWithinTheFrameCall) {
  Bytes file = Header();
  Block(file, 0x30, EmbeddedSna());
  Block(file, 0x80, InputBody(1, FrameData({{100, 1, {7}}}), false));
  Block(file, 0x30, EmbeddedSna(true));
  Block(file, 0x80, InputBody(1, FrameData({{100, 1, {8}}}), true));
  ASSERT_EQ(Parse(file), Status::ok);
  EXPECT_EQ(host.reader->GetPlaybackPart(), 1u);
  ASSERT_TRUE(host.reader->BeginFrame());
  EXPECT_EQ(host.reader->ReadPort(0), 7);
  host.reader->EndFrame();
  const Machine* first = host.machine.get();
  ASSERT_TRUE(host.reader->BeginFrame());
  EXPECT_EQ(host.reader->GetPlaybackPart(), 2u);
  EXPECT_EQ(Reader().GetFrameNumber(), 1u) << "frames are numbered on across blocks";
  EXPECT_EQ(host.reader->GetFramesPlayed(), 2u);
  EXPECT_EQ(host.reader->ReadPort(0), 8);
  host.reader->EndFrame();
  EXPECT_NE(host.machine.get(), nullptr);
  (void)first;
  EXPECT_FALSE(host.reader->BeginFrame());
  EXPECT_TRUE(host.reader->IsCompleted());
}

// The external snapshot is taken from the recording's folder whatever folder
// the descriptor names; when it is not there, from the descriptor's own path
// ('\\' taken as a separator), as long as that is a regular file of at most
// 32 MiB.
TEST_F(SnapshotRZXTest, ExternalSnapshotIsLookedForBesideTheRecordingThenAtItsOwnPath) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir / "rec");
  std::filesystem::create_directories(dir / "folder.sna");
  testsupport::WriteAll(dir / "rec" / "beside.sna", SnaImage());
  testsupport::WriteAll(dir / "outside.sna", SnaImage());
  testsupport::WriteAll(dir / "huge.sna", SnaImage());
  std::filesystem::resize_file(dir / "huge.sna", 32u * 1024 * 1024 + 1);
  ASSERT_EQ(::mkfifo((dir / "pipe.sna").c_str(), 0600), 0);
  auto descriptor = [](const std::string& name) {
    Bytes data = {0, 0, 0, 0};
    data.insert(data.end(), name.begin(), name.end());
    data.push_back(0);
    return SnapshotBody(3, "sna", data, 0);
  };
  std::string backslashed = (dir / "outside.sna").string();
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  struct Case {
    std::string name;
    Status status;
    bool secondTry;
    std::string reason;  // in the failure line of the second try
  };
  const Case cases[] = {
      {"beside.sna", Status::ok, false, ""},
      {"elsewhere/folder/beside.sna", Status::ok, false, ""},
      {"C:\\games\\beside.sna", Status::ok, false, ""},
      {(dir / "outside.sna").string(), Status::ok, true, ""},
      {backslashed, Status::ok, true, ""},
      {(dir / "folder.sna").string(), Status::not_found, true, " (is a folder)"},
      {(dir / "pipe.sna").string(), Status::not_found, true, " (is not a regular file)"},
      {(dir / "huge.sna").string(), Status::too_big, true, ""},
      {(dir / "missing.sna").string(), Status::not_found, true, ""},
      {"..", Status::malformed, false, ""},
      {"", Status::malformed, false, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Bytes file = Header();
    Block(file, 0x30, descriptor(test.name));
    const std::filesystem::path path = dir / "rec" / "external.rzx";
    testsupport::WriteAll(path, file);
    auto source = std::make_shared<DataSource>(path.string());
    ASSERT_EQ(source->Load(source->data, 0), Status::ok);
    EXPECT_EQ(ParseSource(source), test.status);
    EXPECT_EQ(host.HasReportLine("Attempting to use the original descriptor: " + test.name), test.secondTry);
    if (test.secondTry && test.status != Status::ok) {
      const std::string shown = platform::PathToUtf8(dir / std::filesystem::path(test.name).filename());
      EXPECT_TRUE(host.HasReportLine("Unable to open external RZX snapshot file: \"" + shown + "\"" + test.reason));
    }
    if (test.status == Status::ok) {
      EXPECT_EQ(host.machine->ReadByte(0x9000), 0xDB);
      // The snapshot file it read is an input of the run: no output replaces it.
      const std::filesystem::path read = test.secondTry ? dir / "outside.sna" : dir / "rec" / "beside.sna";
      EXPECT_FALSE(platform::FindRunInput(read).empty());
    }
  }
  // A recording held only in memory has no folder of its own: only the
  // descriptor's path is tried.
  Bytes file = Header();
  Block(file, 0x30, descriptor("beside.sna"));
  EXPECT_EQ(Parse(file), Status::not_found);
  EXPECT_TRUE(host.HasReportLine("Attempting to use the original descriptor: beside.sna"));
  file = Header();
  Block(file, 0x30, descriptor((dir / "outside.sna").string()));
  EXPECT_EQ(Parse(file), Status::ok);
}

TEST_F(SnapshotRZXTest, TruncatedAndBitFlippedRecordingsFailCleanly) {
  const std::vector<Frame> frames = {{100, 3, {1, 2, 3}}, {200, 0xFFFF, {}}, {300, 2, {4, 5}}};
  for (const bool compress : {false, true}) {
    const Bytes file = Recording(frames, compress);
    const std::size_t snapshotEnd = Header().size() + 5 + (compress ? 0 : 17 + 49179);
    auto play = [this] {
      for (int frame = 0; frame < 8 && host.reader->BeginFrame(); ++frame) PlayFrame(host.reader->GetRemainingFrameInputs());
    };
    for (std::size_t size = 0; size < file.size(); size += (size < 64 || size + 64 > file.size()) ? 1 : 997) {
      SCOPED_TRACE(size);
      const Status status = Parse(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size)));
      if (status == Status::ok) play();
      if (size > 15 && size < snapshotEnd) {
        EXPECT_FALSE(status == Status::ok && host.reader->IsCompleted());
      }
    }
    for (std::size_t i = 0; i < file.size(); i += (i < 64 || i + 64 > file.size()) ? 1 : 1013) {
      Bytes flipped = file;
      flipped[i] ^= static_cast<std::uint8_t>(1u << (i % 8));
      if (Parse(flipped) == Status::ok) play();
    }
  }
}

namespace {

// A 48K SZX of a CPU in IM 1 at $8000 with SP $9000, the frame position and
// IFF1 given.
Bytes SzxAt(std::uint32_t tStates, std::uint8_t iff1) {
  Bytes z80r(37, 0);
  z80r[20] = 0x00;  // SP
  z80r[21] = 0x90;
  z80r[22] = 0x00;  // PC
  z80r[23] = 0x80;
  z80r[26] = iff1;
  z80r[27] = iff1;
  z80r[28] = 1;
  for (int i = 0; i < 4; ++i) z80r[29 + i] = static_cast<std::uint8_t>(tStates >> (8 * i));
  Bytes file = snaptest::SZXHeader(1);
  snaptest::AddSZXBlock(file, "Z80R", z80r);
  return file;
}

}  // namespace

// A snapshot taken after the frame's end (69888 T-states on the 48K) but
// within the next frame's 32 T-states of INT, interrupts enabled: the
// recorder's machine took that interrupt before the next recorded frame,
// and so does the load, in the first part and in a later one.
TEST_F(SnapshotRZXTest, SnapshotPastTheFrameEndTakesItsPendingInterrupt) {
  struct Case {
    std::uint32_t tStates;
    std::uint8_t iff1;
    bool taken;
  } cases[] = {{69899, 1, true}, {69888, 1, true}, {69888 + 31, 1, true},
               {69888 + 32, 1, false}, {69899, 0, false}, {11, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.tStates) + (c.iff1 ? " EI" : " DI"));
    const Bytes szx = SzxAt(c.tStates, c.iff1);
    Bytes file = Header();
    Block(file, 0x30, EmbeddedSna());
    Block(file, 0x80, InputBody(1, FrameData({{100, 0, {}}}), false));
    Block(file, 0x30, SnapshotBody(0, "szx", szx, static_cast<std::uint32_t>(szx.size())));
    Block(file, 0x80, InputBody(1, FrameData({{100, 0, {}}}), false));
    for (const bool first : {true, false}) {
      SCOPED_TRACE(first ? "first part" : "second part");
      Bytes recording = file;
      if (first) {
        recording = Header();
        Block(recording, 0x30, SnapshotBody(0, "szx", szx, static_cast<std::uint32_t>(szx.size())));
        Block(recording, 0x80, InputBody(1, FrameData({{100, 0, {}}}), false));
      }
      ASSERT_EQ(Parse(recording), Status::ok) << Messages();
      if (!first) {
        ASSERT_TRUE(host.reader->BeginFrame());
        PlayFrame(0);
      }
      ASSERT_TRUE(host.reader->BeginFrame());
      EXPECT_EQ(host.reader->GetPlaybackPart(), first ? 1u : 2u);
      const glimz80::Z80& cpu = host.machine->GetZ80();
      EXPECT_EQ(cpu.intLine, 1) << "the line is released for playback";
      if (c.taken) {
        EXPECT_EQ(cpu.pc, 0x0038);
        EXPECT_EQ(cpu.sp, 0x8FFE);
        EXPECT_EQ(host.machine->ReadByte(0x8FFF), 0x80) << "the return address is pushed";
        EXPECT_EQ(cpu.iff1, 0);
      } else {
        EXPECT_EQ(cpu.pc, 0x8000);
        EXPECT_EQ(cpu.sp, 0x9000);
        EXPECT_EQ(cpu.iff1, c.iff1);
      }
    }
  }
}

