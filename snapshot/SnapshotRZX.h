#pragma once
// The reader of RZX input recordings. Parse walks the blocks up to the first
// input-recording block, decoding every snapshot block into the host's
// machine through the ordinary reader of its type; playback then goes on
// frame by frame: the host's frame loop asks BeginFrame for each frame's
// fetch count, every port read of the Spectrum returns the recorded byte
// (ReadPort) and the frame end gives the recorded interrupt (EndFrame). When
// a block's frames are used up the walk resumes, so the snapshot and
// input-recording blocks of a recording in several parts are taken in file
// order. A mismatch between the recorded inputs and the reads the machine
// makes is lost synchronisation: it is reported and ends playback at the next
// frame, and the recording does not count as completed.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "snapshot/SnapshotReader.h"

namespace utils {
class ZlibInflateStream;
}

class SnapshotRZX final : public SnapshotReader {
 public:
  static constexpr std::string_view kTag = "[RZXR] ";

  SnapshotRZX(SnapshotHost& host, std::shared_ptr<DataSource> image);
  ~SnapshotRZX() override;

  Status Parse() override;
  Status StartPlayback() override;
  void StopPlayback() override;
  bool BeginFrame() override;
  std::uint32_t GetFrameFetchCount() const override { return fetchCount_; }
  void EndFrame() override;
  std::uint8_t ReadPort(std::uint16_t port) override;
  std::uint32_t GetRemainingFrameInputs() const override;
  std::uint32_t GetPlaybackProgress() const override;
  std::uint32_t GetPlaybackPart() const override { return partNumber_; }

  // The number of the frame being played, counted from 0 over the whole file.
  std::uint32_t GetFrameNumber() const { return frameNumber_; }
  // The name the log gives a block id.
  static std::string_view BlockTypeName(std::uint8_t id);

 private:
  // The frame data of the current input-recording block, read a few bytes at
  // a time: copied when stored plainly, inflated when compressed.
  struct InputStream {
    std::span<const std::uint8_t> data;
    std::unique_ptr<utils::ZlibInflateStream> inflater;  // null when not compressed
    std::uint32_t position = 0;
    bool ended = false;
    // The stream ended on damaged data rather than at its end.
    bool damaged = false;
    std::size_t Read(std::span<std::uint8_t> out);
  };
  enum class FrameRead { ready, next_block, stop };

  void ResetWalk();
  Status ReadBlocks();
  // Steps to the next block; false at the end of the file or at an invalid
  // block header (`status` then says which).
  bool ReadBlockHeader(Status& status);
  std::span<const std::uint8_t> CurrentBlock() const;
  Status ParseCreatorBlock(std::span<const std::uint8_t> block);
  Status ParseSecurityBlock(std::span<const std::uint8_t> block);
  Status ParseInputRecordingBlock(std::span<const std::uint8_t> block);
  Status ParseSnapshotBlock(std::span<const std::uint8_t> block);
  Status ParseSnapshotDescriptor(std::span<const std::uint8_t> descriptor);
  // Reads and decodes the snapshot file at `path`; a file that cannot be read
  // is reported at `failureSeverity`.
  Status LoadExternalSnapshot(const std::filesystem::path& path, int failureSeverity);
  Status DecodeEmbeddedSnapshot(const std::string& fileType);
  bool ReadFrame();
  FrameRead ReadOneFrame();
  void ReportLostSync(const std::vector<std::string>& lines, const std::string& extra);
  void Report(int severity, const std::string& text) { SnapshotReader::Report(kTag, severity, text); }

  std::shared_ptr<DataSource> snapshotSource_;
  std::uint64_t blockPosition_ = 0;
  std::uint32_t blockLength_ = 0;
  std::uint8_t blockId_ = 0;
  std::uint32_t frameCount_ = 0;
  std::uint32_t framesRead_ = 0;
  std::unique_ptr<InputStream> input_;
  std::uint32_t inputIndex_ = 0;
  std::uint16_t fetchCount_ = 0;
  std::uint16_t inputCount_ = 0;
  std::uint32_t blockTStates_ = 0;
  std::uint8_t blockFlags_ = 0;
  std::vector<std::uint8_t> inputs_;
  std::uint32_t frameNumber_ = 0xFFFFFFFFu;
  bool honourPostEIBlocking_ = false;
  std::uint32_t partNumber_ = 0;
  bool stopAtNextFrame_ = false;
  bool snapshotSeen_ = false;
  bool surplusFrameWarned_ = false;
  bool retriggeredInterruptSeen_ = false;
};
