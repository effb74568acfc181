// WAV recordings checked byte by byte and with soxi, Python's wave module
// and exiftool: format, duration, INFO tags, the sizes patched at the end,
// the block writes, the 4 GiB limit and failed writes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "RecorderTestSupport.h"
#include "foundation/ProductInfo.h"
#include "host/WAVRecorder.h"
#include "support/TestData.h"
#include "tests/machine/LogCapture.h"

namespace {

using rectest::ToolOutput;

constexpr std::size_t kFrameSamples = 882;

std::uint32_t U32At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes.at(at) | bytes.at(at + 1) << 8 | bytes.at(at + 2) << 16 |
                                    bytes.at(at + 3) << 24);
}

std::string TextAt(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t length) {
  return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
}

// One frame of a ramp that differs from frame to frame.
std::vector<std::int16_t> FrameSamples(int frame) {
  std::vector<std::int16_t> samples(kFrameSamples);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(frame * 1000 - 441 + i);
  return samples;
}

class WAVRecorderTest : public ::testing::Test {
 protected:
  WAVRecorder::Options Options() {
    WAVRecorder::Options options;
    // 2026-12-13 23:30 UTC: still the 13th in UTC, whatever the local zone.
    options.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1797204600)); };
    options.messages = [this](MessageStyle style, const std::string& text) { messages.push_back({style, text}); };
    return options;
  }

  struct Message {
    MessageStyle style;
    std::string text;
  };
  std::vector<Message> messages;
  testsupport::TempDir dir;
  machinetest::LogCapture log;
};

// The header as laid out for a 48K: IART's 15 characters and ISFT's odd
// length get a padding byte, ICRD and ICMT none.
TEST_F(WAVRecorderTest, HeaderCarriesFormatAndInfoEntries) {
  const auto path = dir / "empty.wav";
  WAVRecorder recorder(Options());
  ASSERT_EQ(recorder.Start(path, "ZX Spectrum 48k"), Status::ok);
  ASSERT_EQ(recorder.Finalise(), Status::ok);
  const std::vector<std::uint8_t> bytes = testsupport::ReadAll(path);

  const std::string software = "Glimmerbox 2.0.0 " + std::string(ProductCommit);
  ASSERT_EQ(software.size(), 29u);
  const std::size_t infoLength = 4 + (8 + 16) + (8 + 30) + (8 + 10) + (8 + 26);
  const std::size_t headerLength = 44 + infoLength;
  EXPECT_EQ(recorder.GetHeaderLength(), headerLength);
  EXPECT_EQ(recorder.GetDataSizeOffset(), headerLength + 4);
  ASSERT_EQ(bytes.size(), headerLength + 8);  // no samples

  EXPECT_EQ(TextAt(bytes, 0, 4), "RIFF");
  EXPECT_EQ(U32At(bytes, 4), headerLength);  // file length - 8
  EXPECT_EQ(TextAt(bytes, 8, 8), "WAVEfmt ");
  const std::vector<std::uint8_t> format = {16, 0, 0, 0, 1, 0, 1, 0, 0x44, 0xAC, 0, 0, 0x88, 0x58, 0x01, 0, 2, 0, 16, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 16, bytes.begin() + 36), format);
  EXPECT_EQ(TextAt(bytes, 36, 4), "LIST");
  EXPECT_EQ(U32At(bytes, 40), infoLength);
  EXPECT_EQ(TextAt(bytes, 44, 4), "INFO");
  EXPECT_EQ(TextAt(bytes, 48, 8), std::string("IART\x0F\0\0\0", 8));
  EXPECT_EQ(TextAt(bytes, 56, 16), std::string("ZX Spectrum 48k\0", 16));
  EXPECT_EQ(TextAt(bytes, 72, 4), "ISFT");
  EXPECT_EQ(U32At(bytes, 76), 29u);
  EXPECT_EQ(TextAt(bytes, 80, 30), software + '\0');
  EXPECT_EQ(TextAt(bytes, 110, 18), std::string("ICRD\x0A\0\0\0" "2026-12-13", 18));
  EXPECT_EQ(TextAt(bytes, 128, 34), std::string("ICMT\x1A\0\0\0" "Audio recording of session", 34));
  EXPECT_EQ(TextAt(bytes, headerLength, 8), std::string("data\0\0\0\0", 8));
}

// What other programs read from a recording of N frames: mono, 44,100 Hz,
// 16 bits, N x 882 samples lasting N / 50 seconds, the samples as given, and
// the INFO tags.
TEST_F(WAVRecorderTest, ReadersSeeTheFormatSamplesAndTags) {
  GLIM_REQUIRE_TOOL("soxi");
  GLIM_REQUIRE_TOOL("python3");
  const auto path = dir / "session.wav";
  const int frames = 25;
  {
    WAVRecorder recorder(Options());
    ASSERT_EQ(recorder.Start(path, "ZX Spectrum +3"), Status::ok);
    for (int frame = 0; frame < frames; ++frame) ASSERT_EQ(recorder.AddSamples(FrameSamples(frame)), Status::ok);
  }  // destroying the recorder finalises the file

  EXPECT_EQ(ToolOutput({"soxi", "-c", path.string()}), "1\n");
  EXPECT_EQ(ToolOutput({"soxi", "-r", path.string()}), "44100\n");
  EXPECT_EQ(ToolOutput({"soxi", "-b", path.string()}), "16\n");
  EXPECT_EQ(ToolOutput({"soxi", "-s", path.string()}), "22050\n");
  EXPECT_EQ(ToolOutput({"soxi", "-D", path.string()}), "0.500000\n");

  const std::string script =
      "import sys, wave, struct\n"
      "w = wave.open(sys.argv[1])\n"
      "n = w.getnframes()\n"
      "data = struct.unpack('<%dh' % n, w.readframes(n))\n"
      "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), n, data[0], data[881], data[882], data[-1])\n";
  EXPECT_EQ(ToolOutput({"python3", "-c", script, path.string()}), "1 2 44100 22050 -441 440 559 24440\n");

  GLIM_REQUIRE_TOOL("exiftool");
  EXPECT_EQ(ToolOutput({"exiftool", "-s3", "-Artist", "-Software", "-DateCreated", "-Comment", path.string()}),
            "ZX Spectrum +3\nGlimmerbox 2.0.0 " + std::string(ProductCommit) + "\n2026:12:13\nAudio recording of session\n");
}

// Samples are held in memory until they take more than 0x200001 bytes: the
// 1189th frame's samples push them past it.
TEST_F(WAVRecorderTest, SamplesAreWrittenInBlocksPastTheThreshold) {
  const auto path = dir / "blocks.wav";
  WAVRecorder recorder(Options());
  ASSERT_EQ(recorder.Start(path, "ZX Spectrum 48k"), Status::ok);
  const std::uint64_t header = recorder.GetHeaderLength() + 8;
  const std::vector<std::int16_t> frame(kFrameSamples, 0x1234);
  for (int i = 0; i < 1188; ++i) ASSERT_EQ(recorder.AddSamples(frame), Status::ok);
  EXPECT_EQ(recorder.GetTotalBytes(), 0u);
  const std::vector<std::filesystem::path> temporaries = rectest::TemporaryFiles(dir.Path());
  ASSERT_EQ(temporaries.size(), 1u);
  const std::filesystem::path temporary = temporaries.front();
  EXPECT_FALSE(std::filesystem::exists(path));  // in place only when finalised
  ASSERT_EQ(recorder.AddSamples(frame), Status::ok);
  EXPECT_EQ(recorder.GetTotalBytes(), 2'097'396u);
  EXPECT_EQ(std::filesystem::file_size(temporary), header + 2'097'396u);
  ASSERT_EQ(recorder.AddSamples(frame), Status::ok);
  ASSERT_EQ(recorder.Finalise(), Status::ok);
  EXPECT_EQ(recorder.GetTotalBytes(), 1190u * 1764u);
  const std::vector<std::uint8_t> bytes = testsupport::ReadAll(path);
  ASSERT_EQ(bytes.size(), header + 1190u * 1764u);
  EXPECT_EQ(U32At(bytes, 4), bytes.size() - 8);
  EXPECT_EQ(U32At(bytes, recorder.GetDataSizeOffset()), 1190u * 1764u);
  EXPECT_TRUE(rectest::TemporaryFiles(dir.Path()).empty());
}

// A RIFF size cannot pass 32 bits: the recording stops at the last whole
// sample that fits, as a complete file, and the user hears why.
TEST_F(WAVRecorderTest, SizeLimitEndsTheRecordingCleanly) {
  GLIM_REQUIRE_TOOL("python3");
  const auto path = dir / "limit.wav";
  WAVRecorder::Options options = Options();
  const std::uint64_t header = 44 + 4 + 24 + 38 + 18 + 34;  // a 48K's header
  options.maxRIFFSize = header + 3 * 1764 + 101;            // room for 3 frames and 50 samples
  WAVRecorder recorder(options);
  ASSERT_EQ(recorder.Start(path, "ZX Spectrum 48k"), Status::ok);
  ASSERT_EQ(recorder.GetHeaderLength(), header);
  for (int frame = 0; frame < 6; ++frame) EXPECT_EQ(recorder.AddSamples(FrameSamples(frame)), Status::ok);
  EXPECT_FALSE(recorder.IsOpen());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].style, MessageStyle::warning);
  EXPECT_NE(messages[0].text.find("Audio recording stopped"), std::string::npos);
  const std::vector<std::uint8_t> bytes = testsupport::ReadAll(path);
  EXPECT_EQ(bytes.size(), header + 8 + 3 * 1764 + 100);
  EXPECT_EQ(U32At(bytes, 4), bytes.size() - 8);
  const std::string script = "import sys, wave\nprint(wave.open(sys.argv[1]).getnframes())\n";
  EXPECT_EQ(ToolOutput({"python3", "-c", script, path.string()}), std::to_string(3 * 882 + 50) + "\n");
}

TEST_F(WAVRecorderTest, FailedWritesEndTheRecordingAndLeaveNoFile) {
  const auto path = dir / "full.wav";
  WAVRecorder recorder(Options());
  const rectest::FileSizeLimit limit(1 << 20);
  ASSERT_EQ(recorder.Start(path, "ZX Spectrum 48k"), Status::ok);
  const std::vector<std::int16_t> frame(kFrameSamples, 7);
  Status status = Status::ok;
  for (int i = 0; i < 1189 && status == Status::ok; ++i) status = recorder.AddSamples(frame);
  EXPECT_EQ(status, Status::error_saving_file);
  EXPECT_FALSE(recorder.IsOpen());
  EXPECT_EQ(recorder.AddSamples(frame), Status::ok);  // closed: ignored
  // Finishing it still reports the lost file (a front end that ignored the
  // frame's status must not call the recording a success).
  EXPECT_EQ(recorder.Finalise(), Status::error_saving_file);
  EXPECT_TRUE(rectest::NothingWritten(path));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].style, MessageStyle::error);
  EXPECT_TRUE(log.Contains("[WAVR] Cannot write audio to \"" + path.string() + "\""));
}

TEST_F(WAVRecorderTest, UnwritableFolderGivesErrorOpeningFile) {
  const auto path = dir / "no" / "such" / "folder.wav";
  WAVRecorder recorder(Options());
  EXPECT_EQ(recorder.Start(path, "ZX Spectrum 48k"), Status::error_opening_file);
  EXPECT_FALSE(recorder.IsOpen());
  EXPECT_EQ(recorder.AddSamples(FrameSamples(0)), Status::ok);
  EXPECT_EQ(recorder.Finalise(), Status::ok);
  EXPECT_TRUE(rectest::NothingWritten(path));
}

// Starting again finalises the first file (its sizes patched) first.
TEST_F(WAVRecorderTest, StartingAgainCompletesTheFirstFile) {
  const auto first = dir / "first.wav";
  WAVRecorder recorder(Options());
  ASSERT_EQ(recorder.Start(first, "<none>"), Status::ok);
  ASSERT_EQ(recorder.AddSamples(FrameSamples(1)), Status::ok);
  const std::uint64_t header = recorder.GetHeaderLength();
  ASSERT_EQ(recorder.Start(dir / "second.wav", "ZX81"), Status::ok);
  const std::vector<std::uint8_t> bytes = testsupport::ReadAll(first);
  ASSERT_EQ(bytes.size(), header + 8 + 1764);
  EXPECT_EQ(U32At(bytes, 4), header + 1764);
  EXPECT_EQ(U32At(bytes, header + 4), 1764u);
  EXPECT_EQ(TextAt(bytes, 56, 6), "<none>");
}

}  // namespace
