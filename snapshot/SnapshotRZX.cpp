// RZX layout (numbers little-endian):
//   header   "RZX!", major, minor, flags (4)                      10 bytes
//   blocks   id (1), length (4, counting these 5 bytes), body      back to back
//   0x10 creator    id text (20, NUL padded), major (2), minor (2), custom data
//   0x20 security   key id (4), week code (4), ...                 shown only
//   0x30 snapshot   flags (4: bit 0 external, bit 1 compressed), type (4),
//                   inflated length (4), image or external descriptor
//                   (checksum (4), file name up to a NUL)
//   0x80 input      frames (4), reserved (1), T-states (4), flags (4: bit 1
//                   compressed), frame data: per frame fetch count (2), input
//                   count (2, 0xFFFF repeats the previous frame's inputs) and
//                   the port bytes; one zlib stream when compressed
// Every other id is skipped.
#include "snapshot/SnapshotRZX.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "base/Status.h"
#include "foundation/ByteCursor.h"
#include "foundation/DataSource.h"
#include "foundation/EnumTexts.h"
#include "foundation/FileUtils.h"
#include "foundation/Lines.h"
#include "foundation/ProductInfo.h"
#include "foundation/TextFormat.h"
#include "foundation/Zlib.h"
#include "foundation/ZlibInflateStream.h"
#include "machine/Machine.h"
#include "machine/SpectrumState.h"
#include "platform/Text.h"
#include "snapshot/SnapshotHost.h"
#include "z80/Z80.h"

namespace {

constexpr std::size_t kFileHeaderSize = 10;
constexpr std::size_t kBlockHeaderSize = 5;
constexpr std::size_t kCreatorBlockSize = 29;
constexpr std::size_t kSecurityBlockSize = 13;
constexpr std::size_t kSnapshotBlockSize = 17;
constexpr std::size_t kDescriptorSize = 4;  // the checksum before the name
constexpr std::size_t kInputBlockSize = 18;
constexpr std::uint16_t kRepeatInputs = 0xFFFF;
// A fetch count this small means the interrupt was taken again at once.
constexpr std::uint16_t kRetriggerFetches = 4;

struct BlockName {
  std::uint8_t id;
  std::string_view name;
};
constexpr std::array kBlockNames{
    BlockName{0x10, "Creator"},  BlockName{0x11, "Session"},  BlockName{0x12, "Comment"},
    BlockName{0x20, "Security"}, BlockName{0x30, "Snapshot"}, BlockName{0x80, "Recording"},
};

std::uint32_t U32At(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) | (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) |
         (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

std::uint16_t U16At(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// A version's minor number as the reports show it: two columns, right-aligned.
std::string MinorText(unsigned minor) {
  std::string text = std::to_string(minor);
  if (text.size() < 2) text.insert(text.begin(), ' ');
  return text;
}

// The text of a fixed field of the bytes, up to its first NUL.
std::string FieldText(std::span<const std::uint8_t> field) {
  return utils::StringFromFixedField(reinterpret_cast<const char*>(field.data()), field.size());
}

std::string Trim(const std::string& text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The last component of a name written with either separator.
std::string LastComponent(const std::string& name) {
  const std::size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string ShortBlockText(std::string_view name, std::size_t size) {
  return "The RZX " + std::string(name) + " block is too short (" + std::to_string(size) + " bytes)";
}

}  // namespace

std::size_t SnapshotRZX::InputStream::Read(std::span<std::uint8_t> out) {
  if (ended) return 0;
  if (inflater) {
    const std::size_t got = inflater->Read(out);
    if (inflater->IsEnded()) {
      ended = true;
      damaged = !inflater->EndedCleanly();
    }
    return got;
  }
  const std::size_t got = std::min<std::size_t>(out.size(), data.size() - position);
  std::copy_n(data.begin() + position, got, out.begin());
  position += static_cast<std::uint32_t>(got);
  if (got == 0) ended = true;
  return got;
}

SnapshotRZX::SnapshotRZX(SnapshotHost& host, std::shared_ptr<DataSource> image)
    : SnapshotReader(host, FileFormat::rzx, std::move(image)) {}

SnapshotRZX::~SnapshotRZX() {
  if (playing_) SnapshotRZX::StopPlayback();
}

std::string_view SnapshotRZX::BlockTypeName(std::uint8_t id) {
  for (const BlockName& entry : kBlockNames)
    if (entry.id == id) return entry.name;
  return "<Unknown>";
}

void SnapshotRZX::ResetWalk() {
  blockPosition_ = kFileHeaderSize;
  frameNumber_ = 0xFFFFFFFFu;
  playing_ = true;
  framesPlayed_ = 0;
  retriggeredInterruptSeen_ = false;
  blockId_ = 0;
  blockLength_ = 0;
  partNumber_ = 0;
  stopAtNextFrame_ = false;
  snapshotSeen_ = false;
}

Status SnapshotRZX::Parse() {
  const std::span<const std::uint8_t> bytes = Bytes();
  if (bytes.size() < kFileHeaderSize) {
    Report(2, "The file is too small to be a valid RZX file (" + std::to_string(bytes.size()) + " bytes)");
    return Status::malformed;
  }
  if (!std::equal(bytes.begin(), bytes.begin() + 4, "RZX!")) {
    Report(2, "Missing signature at start of file");
    return Status::malformed;
  }
  char flags[16];
  std::snprintf(flags, sizeof flags, "%x", U32At(bytes, 6));
  Report(0, "RZX version " + std::to_string(bytes[4]) + "." + MinorText(bytes[5]) + ". Flags = " + flags);
  honourPostEIBlocking_ = false;
  ResetWalk();
  return ReadBlocks();
}

Status SnapshotRZX::StartPlayback() {
  ResetWalk();
  return ReadBlocks();
}

bool SnapshotRZX::ReadBlockHeader(Status& status) {
  status = Status::ok;
  const std::span<const std::uint8_t> bytes = Bytes();
  blockPosition_ += blockLength_;
  if (blockPosition_ + kBlockHeaderSize < bytes.size()) {
    const auto position = static_cast<std::size_t>(blockPosition_);
    const std::uint8_t id = bytes[position];
    const std::uint32_t length = U32At(bytes, position + 1);
    if (length == 0) {
      Report(2, "RZX file contains a zero-sized block, which is invalid");
      status = Status::malformed;
    } else if (blockPosition_ + length > bytes.size()) {
      Report(2, "Reported RZX block size of " + std::to_string(length) + " exceeds the remaining file length");
      status = Status::malformed;
    } else if (length < kBlockHeaderSize) {
      Report(2, "Reported RZX block size of " + std::to_string(length) + " is shorter than the block's header");
      status = Status::malformed;
    }
    if (status != Status::ok) {
      // The walk stays where it is: a damaged file has nothing more to read.
      blockLength_ = 0;
      blockPosition_ = bytes.size();
      return false;
    }
    blockId_ = id;
    blockLength_ = length;
    return true;
  }
  blockId_ = 0;
  blockLength_ = 0;
  return false;
}

std::span<const std::uint8_t> SnapshotRZX::CurrentBlock() const {
  return Bytes().subspan(static_cast<std::size_t>(blockPosition_), blockLength_);
}

Status SnapshotRZX::ReadBlocks() {
  Status result = Status::ok;
  Status headerStatus = Status::ok;
  while (ReadBlockHeader(headerStatus)) {
    const std::span<const std::uint8_t> block = CurrentBlock();
    Log(kTag, 0,
        "RZX block type " + utils::Hex8(blockId_) + " (" + std::string(BlockTypeName(blockId_)) + "), size " +
            std::to_string(blockLength_));
    Status status = Status::ok;
    switch (blockId_) {
      case 0x10: status = ParseCreatorBlock(block); break;
      case 0x20: status = ParseSecurityBlock(block); break;
      case 0x30: status = ParseSnapshotBlock(block); break;
      case 0x80:
        status = ParseInputRecordingBlock(block);
        // The recording plays from this block on.
        if (status == Status::ok) return Status::ok;
        break;
      default:
        Report(1, "Warning! Skipping unhandled block type of " + utils::Hex8(blockId_));
        break;
    }
    if (status != Status::ok) {
      result = status;
      break;
    }
  }
  // A file that ends on a damaged block header is not a complete recording.
  if (result == Status::ok) result = headerStatus;
  completed_ = result == Status::ok;
  if (completed_) {
    Log(kTag, 3, "End of file (played to end successfully)");
    const std::shared_ptr<DataSource>& image = GetImage();
    const std::string name = image ? image->GetFileName().string() : std::string();
    GetHost().MessageForUser("Recording playback successful: " + name, MessageStyle::success, 0);
  }
  if (playing_) StopPlayback();
  return result;
}

Status SnapshotRZX::ParseCreatorBlock(std::span<const std::uint8_t> block) {
  if (block.size() < kCreatorBlockSize) {
    // The fixed fields are not all there: nothing of them is taken.
    Report(1, "Invalid RZX creator custom data block size: " +
                  std::to_string(static_cast<std::int64_t>(block.size()) - static_cast<std::int64_t>(kCreatorBlockSize)));
    return Status::ok;
  }
  const std::string creator = Trim(FieldText(block.subspan(5, 20)));
  SetName(creator);
  Report(0, "Playback created by " + creator + ", version " + std::to_string(U16At(block, 25)) + "." +
                MinorText(U16At(block, 27)));
  int major = 0;
  int minor = 0;
  int patch = 0;
  if (utils::ParseCreatorVersion(creator, major, minor, patch) && major == 2 && minor == 0 && patch < 4) {
    honourPostEIBlocking_ = true;
    Report(0, "RZX playback is honouring the post-EI blocking of interrupts");
  }
  const std::span<const std::uint8_t> custom = block.subspan(kCreatorBlockSize);
  if (custom.empty()) {
    Report(0, "There is no custom creator data");
  } else {
    Report(0, std::to_string(custom.size()) + " bytes of custom creator data are present");
    SetCustomData(custom);
    InterpretAndDisplayCustomData(custom);
  }
  return Status::ok;
}

Status SnapshotRZX::ParseSecurityBlock(std::span<const std::uint8_t> block) {
  if (block.size() < kSecurityBlockSize) {
    Report(1, ShortBlockText("security", block.size()));
    return Status::ok;
  }
  Report(0, "Security Information: Key ID = $" + utils::Hex32(U32At(block, 5)) + ", week " +
                std::to_string(U32At(block, 9)));
  return Status::ok;
}

Status SnapshotRZX::ParseInputRecordingBlock(std::span<const std::uint8_t> block) {
  if (!snapshotSeen_) {
    Report(2, "RZX file appears to be missing a snapshot block.");
    return Status::incomplete_rzx;
  }
  if (block.size() < kInputBlockSize) {
    Report(2, ShortBlockText("input recording", block.size()));
    return Status::malformed;
  }
  blockFlags_ = block[14];
  inputIndex_ = 0;
  fetchCount_ = 0;
  inputCount_ = 0;
  blockTStates_ = U32At(block, 10);
  auto stream = std::make_unique<InputStream>();
  stream->data = block.subspan(kInputBlockSize);
  // Bit 0 (protected data) is not supported: the data is read as it is.
  if ((blockFlags_ & 2) != 0) stream->inflater = std::make_unique<utils::ZlibInflateStream>(stream->data);
  input_ = std::move(stream);
  frameCount_ = U32At(block, 5);
  framesRead_ = 0;
  playing_ = true;
  return Status::ok;
}

Status SnapshotRZX::ParseSnapshotBlock(std::span<const std::uint8_t> block) {
  snapshotSeen_ = true;
  ++partNumber_;
  Log(kTag, 0, "Loading snapshot #" + std::to_string(partNumber_));
  snapshotSource_.reset();
  if (block.size() < kSnapshotBlockSize) {
    Report(2, ShortBlockText("snapshot", block.size()));
    return Status::malformed;
  }
  const std::uint32_t flags = U32At(block, 5);
  const std::span<const std::uint8_t> data = block.subspan(kSnapshotBlockSize);
  if ((flags & 1) != 0) return ParseSnapshotDescriptor(data);

  snapshotSource_ = std::make_shared<DataSource>();
  const std::uint32_t expected = U32At(block, 13);
  if ((flags & 2) != 0) {
    const Status inflated =
        utils::InflateZlib(data.data(), data.size(), snapshotSource_->data, utils::kDefaultInflateCap);
    if (inflated != Status::ok) {
      Report(2, "Unable to inflate the RZX snapshot");
      return inflated;
    }
    if (snapshotSource_->data.size() != expected) {
      Report(1, "The size of the inflated RZX snapshot (" + std::to_string(snapshotSource_->data.size()) +
                    ") is not the expected value of " + std::to_string(expected));
    }
  } else {
    if (expected > data.size()) {
      Report(2, "The reported size of the RZX snapshot (" + std::to_string(expected) +
                    ") is larger than the snapshot block size of " + std::to_string(block.size()));
      return Status::malformed;
    }
    snapshotSource_->data.assign(data.begin(), data.begin() + expected);
  }
  return DecodeEmbeddedSnapshot(FieldText(block.subspan(9, 4)));
}

// The external file is looked for beside the recording first, whatever folder
// the descriptor names (a recording and its snapshot travel together; the
// folder is that of the machine it was made on), then at the descriptor's own
// path, relative to the working folder when it is relative. Either way only a
// regular file of at most 32 MiB is read.
Status SnapshotRZX::ParseSnapshotDescriptor(std::span<const std::uint8_t> descriptor) {
  if (descriptor.size() < kDescriptorSize) {
    Report(2, ShortBlockText("external snapshot descriptor", descriptor.size() + kSnapshotBlockSize));
    return Status::malformed;
  }
  const std::string text = FieldText(descriptor.subspan(kDescriptorSize));
  Report(0, "External snapshot descriptor: " + text);
  if (text.empty()) {
    Report(2, "The external snapshot descriptor is empty!");
    return Status::malformed;
  }
  const std::string name = LastComponent(text);
  if (name.empty() || name == "." || name == "..") {
    Report(2, "The external snapshot descriptor names no file: " + text);
    return Status::malformed;
  }
  // A recording held only in memory has no folder to look in.
  const std::shared_ptr<DataSource>& image = GetImage();
  if (image && (image->kind == DataSource::Kind::file || image->kind == DataSource::Kind::zip_member)) {
    const std::filesystem::path modified = image->path.parent_path() / std::filesystem::path(name);
    Report(0, "Attempting to use modified descriptor: \"" + modified.string() + "\"");
    // Not finding it there is no error yet: the second try decides.
    if (LoadExternalSnapshot(modified, 0) == Status::ok) return Status::ok;
  }
  Report(0, "Attempting to use the original descriptor: " + text);
  // Recordings made on other systems separate folders with '\'.
  std::string path = text;
  std::replace(path.begin(), path.end(), '\\', '/');
  return LoadExternalSnapshot(platform::Utf8ToPath(path), 2);
}

Status SnapshotRZX::LoadExternalSnapshot(const std::filesystem::path& path, int failureSeverity) {
  if (path.empty()) {
    Report(2, "LoadExternalSnapshot: The filename is empty!");
    return Status::bad_param;
  }
  snapshotSource_ = std::make_shared<DataSource>();
  snapshotSource_->SetPath(path);
  snapshotSource_->acceptedExtensions.clear();
  // A folder, a pipe or a device is refused by the load without waiting on
  // it; the reason is told rather than a bare "not found".
  const Status loaded = snapshotSource_->Load(snapshotSource_->data, DataSource::kDefaultLoadLimit);
  if (loaded != Status::ok) {
    const std::string reason = utils::NonRegularFileReason(snapshotSource_->path);
    Report(failureSeverity, "Unable to open external RZX snapshot file: \"" + snapshotSource_->displayName + "\"" +
                                (reason.empty() ? "" : " (" + reason + ")"));
    return loaded;
  }
  // Read from a file of the user's: no output of the run may replace it.
  snapshotSource_->NoteAsRunInput();
  return DecodeEmbeddedSnapshot(snapshotSource_->GetFileName().extension().string());
}

Status SnapshotRZX::DecodeEmbeddedSnapshot(const std::string& fileType) {
  Report(0, "Embedded snapshot #" + std::to_string(partNumber_) + " is " + fileType + " format");
  std::string path = "embedded";
  if (!fileType.empty()) path += (fileType.front() == '.' ? "" : ".") + fileType;
  Report(0, "Decoding embedded snapshot: \"" + path + "\"");
  const FileFormat format = utils::GetFileFormatFromPathAndSize(snapshotSource_->data.size(), path);
  if (format == FileFormat::none) {
    Report(2, "Unrecognised embedded snapshot type.");
    return Status::malformed;
  }
  snapshotSource_->SetFileFormat(format);
  if (format == FileFormat::rzx) return Status::nested_rzx;
  std::unique_ptr<SnapshotReader> reader = SnapshotReader::Create(GetHost(), format, snapshotSource_);
  if (!reader) {
    Report(2, "Unable to create snapshot reader for type " + std::to_string(static_cast<int>(format)));
    return Status::unsupported;
  }
  reader->SetInsideRecording(true);
  const Status read = reader->Read();
  if (read != Status::ok) {
    Report(2, "Couldn't load embedded snapshot \"" + path + "\". Result: " + utils::GetStatusText(read));
    return read;
  }
  // Recordings replay Spectrum port reads and interrupts: a snapshot of
  // another family (a ZX81 or Jupiter Ace image) cannot be played.
  SpectrumState* speccy = GetSpectrumState();
  if (speccy == nullptr) {
    Report(2, "The embedded snapshot is not of a Spectrum: the recording cannot be played");
    return Status::unsupported;
  }
  Machine& machine = *GetHost().GetMachine();
  if (machine.GetZ80().tStates >= machine.GetTiming().frameTStates) machine.SetFrameTStates(0);
  // A snapshot taken past the frame's end with the next frame's INT still up
  // (the machine's load left the line low): the recorder's machine took that
  // interrupt before the frame that follows, so it is taken here, as a
  // frame's end takes it. The line is released either way, since during
  // playback only the frame ends give interrupts.
  glimz80::Z80& cpu = machine.GetZ80();
  if (cpu.intLine == 0 && cpu.iff1 != 0) cpu.AcceptInterrupt();
  cpu.intLine = 1;
  speccy->AddRCountdownBreakpoint();
  return Status::ok;
}

void SnapshotRZX::StopPlayback() {
  // Only a playing recording took the machine's frame timing.
  if (playing_) {
    if (Machine* machine = GetHost().GetMachine()) machine->RescheduleFrameEvents();
  }
  playing_ = false;
  input_.reset();
  inputs_.clear();
  blockTStates_ = 0;
  blockFlags_ = 0;
  frameCount_ = 0;
  surplusFrameWarned_ = false;
}

bool SnapshotRZX::BeginFrame() {
  ReadFrame();
  return playing_;
}

// One frame's record; the end of a block's frame data hands over to the
// block walk, which may decode snapshot blocks and start the next block.
bool SnapshotRZX::ReadFrame() {
  for (;;) {
    if (stopAtNextFrame_) {
      stopAtNextFrame_ = false;
      StopPlayback();
    }
    if (!playing_) return false;
    switch (ReadOneFrame()) {
      case FrameRead::ready: return true;
      case FrameRead::stop: return false;
      case FrameRead::next_block: break;
    }
    Log(kTag, 0, "End of frame data.");
    const Status status = ReadBlocks();
    if (status != Status::ok || !playing_) return false;
  }
}

SnapshotRZX::FrameRead SnapshotRZX::ReadOneFrame() {
  inputIndex_ = 0;
  const std::uint16_t previousCount = inputCount_;
  if (!input_) return FrameRead::next_block;

  std::array<std::uint8_t, 4> header{};
  const std::size_t got = input_->Read(header);
  if (got == 0 && !input_->damaged) return FrameRead::next_block;
  // Only a frame the file holds is counted: the end of a block's data is no
  // frame, so the count agrees with the frames the input blocks declare.
  ++framesPlayed_;
  ++frameNumber_;
  if (got < header.size()) {
    // A damaged stream or a record cut short: the recording cannot go on in step.
    ReportLostSync({"RZX playback lost sync during frame " + std::to_string(frameNumber_) + " (" +
                        std::to_string(GetPlaybackProgress()) + "%): the recorded frame data is " +
                        (input_->damaged ? "damaged" : "cut short")},
                   "");
    StopPlayback();
    return FrameRead::stop;
  }
  if (framesRead_ < frameCount_) {
    ++framesRead_;
  } else if (!surplusFrameWarned_) {
    surplusFrameWarned_ = true;
    GetHost().MessageForUser("Unexpected RZX frame read (already read " + std::to_string(framesRead_) + " of " +
                                 std::to_string(frameCount_) + " input frames)",
                             MessageStyle::warning, 0);
  }
  fetchCount_ = static_cast<std::uint16_t>(header[0] | (header[1] << 8));
  const auto count = static_cast<std::uint16_t>(header[2] | (header[3] << 8));
  if (fetchCount_ <= kRetriggerFetches) retriggeredInterruptSeen_ = true;
  if (count == kRepeatInputs) {
    inputCount_ = previousCount;
    return FrameRead::ready;
  }
  if (count == 0) {
    inputCount_ = 0;
    inputs_.clear();
    return FrameRead::ready;
  }
  inputs_.resize(count);
  const std::size_t read = input_->Read(inputs_);
  if (read == 0) {
    Log(kTag, 0,
        "Frame " + std::to_string(frameNumber_) + " : failed to stream in the " + std::to_string(count) +
            " ports expected");
    StopPlayback();
    return FrameRead::stop;
  }
  if (read < count) {
    ReportLostSync({"RZX playback lost sync during frame " + std::to_string(frameNumber_) + " (" +
                        std::to_string(GetPlaybackProgress()) + "%): only " + std::to_string(read) + " of its " +
                        std::to_string(count) + " recorded inputs are in the file"},
                   "");
    StopPlayback();
    return FrameRead::stop;
  }
  inputCount_ = count;
  return FrameRead::ready;
}

void SnapshotRZX::ReportLostSync(const std::vector<std::string>& lines, const std::string& extra) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  GetHost().MessageForUser(text, MessageStyle::error, 0);
  for (const std::string& line : lines) Log(kTag, 0, line);
  if (!extra.empty()) Log(kTag, 0, extra);
  if (const Machine* machine = GetHost().GetMachine()) machine->LogState();
}

std::uint8_t SnapshotRZX::ReadPort(std::uint16_t port) {
  if (inputIndex_ < inputCount_) return inputs_[inputIndex_++];
  if (stopAtNextFrame_) return 0xFF;
  stopAtNextFrame_ = true;
  // Called from the machine's own port read, so there is a machine.
  const Machine& machine = *GetHost().GetMachine();
  const glimz80::Z80& cpu = machine.GetZ80();
  ReportLostSync({"RZX playback lost sync during frame " + std::to_string(frameNumber_) + " (" +
                      std::to_string(GetPlaybackProgress()) + "%) at port read #" +
                      std::to_string(inputIndex_ + 1) + " (only expected " + std::to_string(inputCount_) + ")",
                  "Port being read: " + utils::Hex16(port) + ". T-States: " + std::to_string(cpu.tStates) +
                      ". R-Countdown: " + std::to_string(cpu.rCountdown)},
                 "Num retriggered interrupts: " + std::to_string(machine.GetRetriggeredInterrupts()));
  return 0xFF;
}

void SnapshotRZX::EndFrame() {
  if (!playing_) return;
  Machine* machine = GetHost().GetMachine();
  if (machine == nullptr) return;
  if (inputIndex_ == inputCount_) {
    glimz80::Z80& cpu = machine->GetZ80();
    // The recording's interrupt is taken even straight after an EI, except
    // for the versions of this program that recorded with the blocking.
    if (!honourPostEIBlocking_) cpu.postei = 0;
    if (GetSpectrumState() != nullptr) {
      cpu.intLine = 0;
      cpu.AcceptInterrupt();
      cpu.intLine = 1;
    }
    if (fetchCount_ <= kRetriggerFetches) machine->CountRetriggeredInterrupt();
    return;
  }
  stopAtNextFrame_ = true;
  ReportLostSync({"RZX playback lost sync at the end of frame " + std::to_string(frameNumber_) + " (" +
                      std::to_string(GetPlaybackProgress()) + "%)",
                  "There were " + std::to_string(inputCount_ - inputIndex_) + " unread inputs (only " +
                      std::to_string(inputIndex_) + " out of " + std::to_string(inputCount_) + " were read)."},
                 std::string("Seen re-triggered interrupt? ") + (retriggeredInterruptSeen_ ? "true" : "false"));
}

std::uint32_t SnapshotRZX::GetRemainingFrameInputs() const {
  return inputIndex_ < inputCount_ ? inputCount_ - inputIndex_ : 0;
}

std::uint32_t SnapshotRZX::GetPlaybackProgress() const {
  if (!playing_) return completed_ ? 100 : 0;
  if (!input_) return 0;
  if (input_->ended || input_->data.empty()) return 100;
  const std::uint64_t consumed = input_->inflater ? input_->inflater->GetConsumed() : input_->position;
  return static_cast<std::uint32_t>(consumed * 100 / input_->data.size());
}
