#include "snapshot/SnapshotWriterRZX.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "foundation/DataSource.h"
#include "foundation/EnumTexts.h"
#include "foundation/GlimmyLog.h"
#include "foundation/KeyValueXML.h"
#include "foundation/ProductInfo.h"
#include "foundation/Zlib.h"
#include "snapshot/SnapshotHost.h"

// Named apart from the reader's: a unity build may put both files together.
namespace {

constexpr std::uint16_t kWrittenRepeat = 0xFFFF;
constexpr std::uint8_t kWrittenCompressed = 2;
constexpr std::size_t kWrittenCreatorSize = 29;
constexpr std::size_t kWrittenInputSize = 18;
constexpr std::size_t kWrittenSnapshotSize = 17;

void PutRZXWord(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  out[at] = static_cast<std::uint8_t>(value);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void PutRZXLong(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The length fields are 32 bits; a block that does not fit is a build failure.
std::uint32_t RZXBlockLength(std::size_t header, std::size_t body) {
  const std::uint64_t total = static_cast<std::uint64_t>(header) + body;
  if (total > 0xFFFFFFFFu) throw std::length_error("RZX block longer than 4 GiB");
  return static_cast<std::uint32_t>(total);
}

}  // namespace

SnapshotWriterRZX::SnapshotWriterRZX(SnapshotHost& host, const std::vector<RZXPart>& recording)
    : SnapshotWriter(host, FileFormat::rzx), recording_(recording) {}

SnapshotWriterRZX::~SnapshotWriterRZX() = default;

Status SnapshotWriterRZX::Write() {
  if (recording_.empty()) return Status::error_generating_snapshot;
  try {
    std::vector<std::uint8_t>& header = AddChunk(10);
    std::memcpy(header.data(), "RZX!", 4);
    header[4] = 0;   // major version
    header[5] = 13;  // minor version
    WriteCreatorBlock();
    WriteParts();
  } catch (const std::exception& error) {
    GlimmyLog::Instance().Log(2, std::string(kTag) + "Unable to generate RZX snapshot image: " + error.what());
    return Status::error_generating_snapshot;
  }
  return Status::ok;
}

void SnapshotWriterRZX::WriteCreatorBlock() {
  std::string firstTime;
  std::string finalTime;
  for (const RZXPart& part : recording_) {
    if (part.kind != RZXPart::input) continue;
    if (firstTime.empty()) firstTime = part.creationTime;
    finalTime = part.creationTime;
  }
  const std::string xml = utils::RenderKeyValuesAsXML(
      {
          {"Producer", std::string(ProductName)},
          {"Version", std::string(ProductVersion)},
          {"ManifestVersion", std::string(ProductCommit)},
          {"FirstPartRecordedAt", firstTime},
          {"FinalPartRecordedAt", finalTime},
      },
      "Recording");

  std::vector<std::uint8_t>& block = AddChunk(kWrittenCreatorSize);
  block[0] = 0x10;
  PutRZXLong(block, 1, RZXBlockLength(kWrittenCreatorSize, xml.size()));
  // 20 bytes of creator text; a text that fills them has no terminating zero.
  const std::string creator = std::string(ProductName) + " " + std::string(ProductVersion);
  std::memcpy(block.data() + 5, creator.data(), std::min<std::size_t>(creator.size(), 20));
  int major = 0;
  int minor = 0;
  utils::GetProgramVersion(major, minor);
  PutRZXWord(block, 25, static_cast<std::uint32_t>(major) & 0xFFFF);
  PutRZXWord(block, 27, static_cast<std::uint32_t>(minor) & 0xFFFF);
  AppendData(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()));
}

void SnapshotWriterRZX::WriteParts() {
  pendingFrames_.clear();
  pendingStartTStates_ = 0;
  const bool compress = GetHost().GetSettings().CompressRZXPlaybackData;
  for (const RZXPart& part : recording_) {
    if (part.kind == RZXPart::input) {
      if (pendingFrames_.empty()) pendingStartTStates_ = part.startTStates;
      pendingFrames_.insert(pendingFrames_.end(), part.frames.begin(), part.frames.end());
    } else if (part.role == RZXPart::firstSnapshot) {
      WriteInputRecordingBlock(compress);
      WriteSnapshotBlock(part, compress);
    }
    // Rollback points stay out of the file; the frames carry on across them.
  }
  WriteInputRecordingBlock(compress);
}

void SnapshotWriterRZX::WriteInputRecordingBlock(bool compress) {
  if (pendingFrames_.empty()) return;
  std::vector<std::uint8_t>& block = AddChunk(kWrittenInputSize);
  std::vector<std::uint8_t> data;
  const bool compressed = SerialiseFrames(pendingFrames_, data, compress, GetHost().GetSettings().RZXLastFrameOptimisation);
  block[0] = 0x80;
  PutRZXLong(block, 1, RZXBlockLength(kWrittenInputSize, data.size()));
  PutRZXLong(block, 5, pendingFrames_.size());
  block[9] = 0;  // reserved
  PutRZXLong(block, 10, pendingStartTStates_);
  PutRZXLong(block, 14, compressed ? kWrittenCompressed : 0);
  AppendData(data);
  pendingFrames_.clear();
}

bool SnapshotWriterRZX::SerialiseFrames(const std::vector<RZXFrame>& frames, std::vector<std::uint8_t>& out,
                                        bool compress, bool repeat) {
  std::size_t worst = 4;
  for (const RZXFrame& frame : frames) {
    if (frame.inputs.size() > kMaxFrameInputs) throw std::length_error("RZX frame with more than 65534 inputs");
    worst += 4 + frame.inputs.size();
  }
  out.assign(worst, 0);
  std::size_t at = 0;
  const RZXFrame* written = nullptr;  // the last frame stored with its inputs
  for (const RZXFrame& frame : frames) {
    PutRZXWord(out, at, frame.fetchCount);
    if (repeat && written != nullptr && written->inputs == frame.inputs) {
      PutRZXWord(out, at + 2, kWrittenRepeat);
      at += 4;
      continue;
    }
    PutRZXWord(out, at + 2, static_cast<std::uint32_t>(frame.inputs.size()));
    at += 4;
    std::copy(frame.inputs.begin(), frame.inputs.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    at += frame.inputs.size();
    written = &frame;
  }
  out.resize(at);
  if (!compress) return false;
  std::vector<std::uint8_t> deflated;
  if (!utils::DeflateZlib(deflated, out.data(), out.size())) return false;
  out = std::move(deflated);
  return true;
}

void SnapshotWriterRZX::WriteSnapshotBlock(const RZXPart& part, bool compress) {
  const std::vector<std::uint8_t>& image = part.image->data;
  std::string extension = utils::GetFileFormatExtension(part.image->fileFormat);
  if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
  std::vector<std::uint8_t>& block = AddChunk(kWrittenSnapshotSize);
  block[0] = 0x30;
  std::memcpy(block.data() + 9, extension.data(), std::min<std::size_t>(extension.size(), 4));
  PutRZXLong(block, 13, image.size());
  std::vector<std::uint8_t> deflated;
  if (compress && utils::DeflateZlib(deflated, image.data(), image.size())) {
    PutRZXLong(block, 1, RZXBlockLength(kWrittenSnapshotSize, deflated.size()));
    PutRZXLong(block, 5, kWrittenCompressed);
    AppendData(deflated);
    return;
  }
  PutRZXLong(block, 1, RZXBlockLength(kWrittenSnapshotSize, image.size()));
  AppendData(image);
}
