#pragma once
// Writes a recording held as RZXParts (RZXRecording.h) as an RZX file,
// version 0.13: the 10-byte header "RZX!" 0 13 and flags 0; a creator block
// (0x10: length, 20-byte creator text, major and minor version words, then an
// XML manifest as custom data); then, for each first-snapshot part, an
// input-recording block of the frames gathered before it (when any) and its
// snapshot block (0x30: length, flags, "szx\0", uncompressed length, image);
// and last an input-recording block (0x80: length, frame count, reserved
// byte, T-state counter, flags; then per frame the fetch count and the input
// count, 0xFFFF for "the previous frame's inputs again", and the inputs).
// Rollback points are not written, so the frames on both sides of one end up
// in the same input-recording block. Data is deflated when the setting
// CompressRZXPlaybackData is on and that makes it shorter (flags bit 1).
#include <cstdint>
#include <string_view>
#include <vector>

#include "snapshot/RZXRecording.h"
#include "snapshot/SnapshotWriter.h"

class SnapshotWriterRZX final : public SnapshotWriter {
 public:
  static constexpr std::string_view kTag = "[RZXW] ";
  // An input count of 0xFFFF means a repeat, so a frame holds at most this many.
  static constexpr std::size_t kMaxFrameInputs = 0xFFFE;

  // `recording` is read, never changed, and must outlive the writer.
  SnapshotWriterRZX(SnapshotHost& host, const std::vector<RZXPart>& recording);
  ~SnapshotWriterRZX() override;

  // ok; error_generating_snapshot for a recording without parts, for a frame
  // with more inputs than a frame can carry, or when building fails (logged).
  Status Write() override;

  // Encodes the frames; true when `out` holds a zlib stream. With `repeat`,
  // a frame that read the same bytes as the last frame written with its
  // bytes gets the input count 0xFFFF and no bytes.
  static bool SerialiseFrames(const std::vector<RZXFrame>& frames, std::vector<std::uint8_t>& out, bool compress,
                              bool repeat);

 private:
  void WriteCreatorBlock();
  void WriteParts();
  void WriteInputRecordingBlock(bool compress);
  void WriteSnapshotBlock(const RZXPart& part, bool compress);

  const std::vector<RZXPart>& recording_;
  std::vector<RZXFrame> pendingFrames_;
  std::uint32_t pendingStartTStates_ = 0;
};
