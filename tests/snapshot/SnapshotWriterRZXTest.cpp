// The RZX writer over hand-made recordings: the blocks it writes and their
// fields, frames gathered across a rollback point into one block, the repeat
// marker, compression, and the manifest's times.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SnapshotTestHost.h"
#include "foundation/DataSource.h"
#include "foundation/Zlib.h"
#include "snapshot/RZXRecording.h"
#include "snapshot/SnapshotWriterRZX.h"

namespace {

std::uint32_t U32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

RZXPart Snapshot(int number, RZXPart::Role role, std::size_t size) {
  RZXPart part(RZXPart::snapshot, number);
  part.image->data.assign(size, 0);
  for (std::size_t i = 0; i < size; i += 7) part.image->data[i] = static_cast<std::uint8_t>(i);
  part.image->fileFormat = FileFormat::szx;
  part.role = role;
  return part;
}

RZXPart Input(int number, std::uint32_t tStates, std::vector<RZXFrame> frames, const std::string& time) {
  RZXPart part(RZXPart::input, number);
  part.startTStates = tStates;
  part.frames = std::move(frames);
  part.creationTime = time;
  return part;
}

// First snapshot, frames, a rollback point, more frames.
std::vector<RZXPart> Recording() {
  std::vector<RZXPart> parts;
  parts.push_back(Snapshot(1, RZXPart::firstSnapshot, 300));
  parts.push_back(Input(2, 1234, {{{1, 2}, 100}, {{1, 2}, 200}, {{}, 300}, {{}, 5}}, "2026-01-02T03:04:05"));
  parts.push_back(Snapshot(3, RZXPart::rollbackPoint, 50));
  parts.push_back(Input(4, 999, {{{7}, 50}}, "2026-01-02T03:09:00"));
  return parts;
}

class SnapshotWriterRZXTest : public ::testing::Test {
 protected:
  SnapshotWriterRZXTest() {
    host.ownSettings = SettingsStore::Instance();
    host.ownSettings->CompressRZXPlaybackData = false;
    host.ownSettings->RZXLastFrameOptimisation = false;
  }

  std::vector<std::uint8_t> Write(const std::vector<RZXPart>& parts) {
    SnapshotWriterRZX writer(host, parts);
    EXPECT_EQ(writer.Write(), Status::ok);
    return writer.GetOutput();
  }

  snaptest::TestHost host;
};

}  // namespace

TEST_F(SnapshotWriterRZXTest, WritesHeaderCreatorFirstSnapshotAndOneInputBlockAcrossTheRollbackPoint) {
  const std::vector<std::uint8_t> file = Write(Recording());
  ASSERT_GE(file.size(), 10u + 29u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RZX!");
  EXPECT_EQ(file[4], 0);
  EXPECT_EQ(file[5], 13);
  EXPECT_EQ(U32(file, 6), 0u);

  std::size_t at = 10;
  ASSERT_EQ(file[at], 0x10);
  const std::uint32_t creatorLength = U32(file, at + 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[at + 5])), "Glimmerbox 2.0.0");
  const std::string xml(file.begin() + static_cast<std::ptrdiff_t>(at + 29),
                        file.begin() + static_cast<std::ptrdiff_t>(at + creatorLength));
  EXPECT_NE(xml.find("<Producer>Glimmerbox</Producer>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<FirstPartRecordedAt>2026-01-02T03:04:05</FirstPartRecordedAt>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<FinalPartRecordedAt>2026-01-02T03:09:00</FinalPartRecordedAt>"), std::string::npos) << xml;
  at += creatorLength;

  ASSERT_EQ(file[at], 0x30);
  EXPECT_EQ(U32(file, at + 1), 17u + 300u);
  EXPECT_EQ(U32(file, at + 5), 0u) << "stored, not compressed";
  EXPECT_EQ(std::memcmp(&file[at + 9], "szx\0", 4), 0);
  EXPECT_EQ(U32(file, at + 13), 300u);
  at += 17 + 300;

  // One input block for the frames on both sides of the rollback point, with
  // the first part's T-state; the rollback point's snapshot is not written.
  ASSERT_EQ(file[at], 0x80);
  EXPECT_EQ(U32(file, at + 5), 5u);
  EXPECT_EQ(U32(file, at + 10), 1234u);
  EXPECT_EQ(U32(file, at + 14), 0u);
  const std::vector<std::uint8_t> frames(file.begin() + static_cast<std::ptrdiff_t>(at + 18), file.end());
  const std::vector<std::uint8_t> expected = {0x64, 0, 2, 0, 1, 2, 0xC8, 0, 2, 0, 1, 2, 0x2C, 1, 0, 0,
                                              5,    0, 0, 0, 0x32, 0, 1, 0, 7};
  EXPECT_EQ(frames, expected);
  EXPECT_EQ(U32(file, at + 1), 18u + expected.size());
}

TEST_F(SnapshotWriterRZXTest, RepeatedInputsAreMarkedOnlyWithTheOptimisationOn) {
  const std::vector<RZXFrame> frames = {{{1, 2}, 100}, {{1, 2}, 200}, {{}, 300}, {{}, 5}, {{7}, 50}, {{1, 2}, 9}};
  struct Case {
    bool repeat;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {false, {0x64, 0, 2, 0, 1, 2, 0xC8, 0, 2, 0, 1, 2, 0x2C, 1, 0, 0, 5, 0, 0, 0, 0x32, 0, 1, 0, 7, 9, 0, 2, 0, 1, 2}},
      // The second empty frame repeats the first; the last frame is compared
      // with the frame written last ({7}), not with the first.
      {true, {0x64, 0, 2, 0, 1, 2, 0xC8, 0, 0xFF, 0xFF, 0x2C, 1, 0, 0, 5, 0, 0xFF, 0xFF, 0x32, 0, 1, 0, 7, 9, 0, 2, 0, 1,
              2}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> out;
    EXPECT_FALSE(SnapshotWriterRZX::SerialiseFrames(frames, out, false, c.repeat));
    EXPECT_EQ(out, c.bytes) << "repeat " << c.repeat;
  }
}

TEST_F(SnapshotWriterRZXTest, CompressedBlocksInflateToTheStoredData) {
  std::vector<RZXPart> parts;
  parts.push_back(Snapshot(1, RZXPart::firstSnapshot, 20000));
  std::vector<RZXFrame> many(400, RZXFrame{{0xBF, 0xFF, 0x1F}, 17443});
  parts.push_back(Input(2, 7, many, "2026-01-02T03:04:05"));
  std::vector<std::uint8_t> stored;
  SnapshotWriterRZX::SerialiseFrames(many, stored, false, true);

  host.ownSettings->CompressRZXPlaybackData = true;
  host.ownSettings->RZXLastFrameOptimisation = true;
  const std::vector<std::uint8_t> file = Write(parts);
  std::size_t at = 10 + U32(file, 11);
  ASSERT_EQ(file[at], 0x30);
  EXPECT_EQ(U32(file, at + 5), 2u);
  EXPECT_EQ(U32(file, at + 13), 20000u);
  std::vector<std::uint8_t> image;
  ASSERT_EQ(utils::InflateZlib(&file[at + 17], U32(file, at + 1) - 17, image, 20000), Status::ok);
  EXPECT_EQ(image, parts[0].image->data);
  at += U32(file, at + 1);
  ASSERT_EQ(file[at], 0x80);
  EXPECT_EQ(U32(file, at + 14), 2u);
  std::vector<std::uint8_t> frames;
  ASSERT_EQ(utils::InflateZlib(&file[at + 18], U32(file, at + 1) - 18, frames, stored.size()), Status::ok);
  EXPECT_EQ(frames, stored);
  EXPECT_EQ(at + U32(file, at + 1), file.size());
}

TEST_F(SnapshotWriterRZXTest, EmptyRecordingsAndOversizedFramesAreRefused) {
  const std::vector<RZXPart> none;
  SnapshotWriterRZX empty(host, none);
  EXPECT_EQ(empty.Write(), Status::error_generating_snapshot);
  EXPECT_TRUE(empty.GetOutput().empty());

  std::vector<RZXPart> parts;
  parts.push_back(Input(1, 0, {{std::vector<std::uint8_t>(SnapshotWriterRZX::kMaxFrameInputs + 1, 0), 10}}, ""));
  SnapshotWriterRZX oversized(host, parts);
  EXPECT_EQ(oversized.Write(), Status::error_generating_snapshot);
}

TEST_F(SnapshotWriterRZXTest, ManifestTimesAreEmptyWithoutInputParts) {
  std::vector<RZXPart> parts;
  parts.push_back(Snapshot(1, RZXPart::firstSnapshot, 10));
  const std::vector<std::uint8_t> file = Write(parts);
  const std::string text(file.begin(), file.end());
  EXPECT_NE(text.find("<FirstPartRecordedAt></FirstPartRecordedAt>"), std::string::npos);
  EXPECT_NE(text.find("<FinalPartRecordedAt></FinalPartRecordedAt>"), std::string::npos);
  // Header, creator, snapshot: no input block without frames.
  EXPECT_EQ(file.size(), 10 + U32(file, 11) + 17 + 10);
}
