// The TZX container and its signal blocks (ids 0x10 to 0x19). The control
// and flow blocks are read in CassetteTapeTZXControl.cpp, the information
// blocks in CassetteTapeTZXInfo.cpp.
#include "tape/CassetteTapeTZX.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "foundation/DataSource.h"
#include "foundation/GlimmyLog.h"
#include "foundation/SettingsStore.h"
#include "foundation/ByteCursor.h"
#include "tape/CassetteDeck.h"

namespace {

constexpr std::string_view kTag = "[TZXC] ";
constexpr std::string_view kSignature = "ZXTape!";
constexpr std::size_t kHeaderSize = 10;

// "ZXTape!" then 0x1A; the version bytes (8 and 9) are not looked at.
bool SignatureMatches(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() >= 8 && std::equal(kSignature.begin(), kSignature.end(), bytes.begin()) && bytes[7] == 0x1A;
}

}  // namespace

bool CassetteTapeTZX::HasTZXSignature(const DataSource& source) {
  return source.data.size() >= kHeaderSize && SignatureMatches(source.data);
}

void CassetteTapeTZX::Report(int level, const std::string& text) const { Message(kTag, level, text); }

void CassetteTapeTZX::LogOnly(int level, const std::string& text) {
  GlimmyLog::Instance().Log(level, std::string(kTag) + text);
}

Status CassetteTapeTZX::Refuse(const std::string& text) const {
  Report(2, text);
  return Status::malformed;
}

Status CassetteTapeTZX::Add(std::uint8_t id, std::uint64_t length, CassetteBlock::BlockRecord record) {
  return deck->AddBlock(id, blockBodyOffset, length, std::move(record));
}

Status CassetteTapeTZX::Parse() {
  const std::vector<std::uint8_t>& bytes = Bytes();
  const std::uint64_t n = bytes.size();
  if (n < kHeaderSize) return Refuse("File is not large enough to be a valid .tzx file");
  if (!SignatureMatches(bytes)) return Refuse("Incorrect .tzx file signature");
  Report(0, fmt::format("TZX Version {}.{:>2}", unsigned{bytes[8]}, unsigned{bytes[9]}));

  readPosition = kHeaderSize;
  while (readPosition < n) {
    const std::uint8_t id = bytes[readPosition++];
    blockBodyOffset = readPosition;
    const Status status = ParseTZXBlock(id, Body(bytes).subspan(readPosition));
    if (status != Status::ok) return status;
  }
  return Status::ok;
}

Status CassetteTapeTZX::ParseTZXBlock(std::uint8_t id, Body body) {
  if (deck->Settings().SnapshotProcessingLogLevel != 0)
    Report(0, fmt::format("Parsing TZX block #{:>2}, type #{:>2} at offset {}", deck->GetBlockCount(), unsigned{id},
                          blockBodyOffset - 1));
  std::uint64_t consumed = 0;
  Status status = Status::malformed;
  switch (id) {
    case CassetteBlock::kTZXStandardSpeedData:
      status = ParseTZXStandardSpeedData(consumed, body);
      break;
    case CassetteBlock::kTZXTurboSpeedData:
      status = ParseTZXTurboSpeedData(consumed, body);
      break;
    case CassetteBlock::kTZXPureTone:
      status = ParseTZXPureTone(consumed, body);
      break;
    case CassetteBlock::kTZXPulseSequence:
      status = ParseTZXPulseSequence(consumed, body);
      break;
    case CassetteBlock::kTZXPureData:
      status = ParseTZXPureData(consumed, body);
      break;
    case CassetteBlock::kTZXDirectRecording:
      status = ParseTZXDirectRecording(consumed, body);
      break;
    case CassetteBlock::kCSWRecording:
      status = ParseTZXCSWRecording(consumed, body);
      break;
    case CassetteBlock::kTZXGeneralisedData:
      status = ParseTZXGeneralisedData(consumed, body);
      break;
    case CassetteBlock::kTZXPause:
      status = ParseTZXPause(consumed, body);
      break;
    case CassetteBlock::kTZXGroupStart:
      status = ParseTZXGroupStart(consumed, body);
      break;
    case CassetteBlock::kTZXJump:
      status = ParseTZXJumpToBlock(consumed, body);
      break;
    case CassetteBlock::kTZXLoopStart:
      status = ParseTZXLoopStart(consumed, body);
      break;
    case CassetteBlock::kTZXCallSequence:
      status = ParseTZXCallSequence(consumed, body);
      break;
    case CassetteBlock::kTZXSelect:
      status = ParseTZXSelect(consumed, body);
      break;
    case CassetteBlock::kTZXStopIf48K:
      status = ParseTZXStopTapeIf48K(consumed, body);
      break;
    case CassetteBlock::kTZXSetSignalLevel:
      status = ParseTZXSetSignalLevel(consumed, body);
      break;
    case CassetteBlock::kTZXTextDescription:
      status = ParseTZXTextDescription(consumed, body);
      break;
    case CassetteBlock::kTZXMessage:
      status = ParseTZXMessage(consumed, body);
      break;
    case CassetteBlock::kTZXArchiveInfo:
      status = ParseTZXArchiveInfo(consumed, body);
      break;
    case CassetteBlock::kTZXHardwareType:
      status = ParseTZXHardwareType(consumed, body);
      break;
    case CassetteBlock::kTZXCustomInfo:
      status = ParseTZXCustomInfo(consumed, body);
      break;
    case CassetteBlock::kTZXGlue:
      status = ParseTZXGlue(consumed, body);
      break;
    // The bodiless blocks.
    case CassetteBlock::kTZXGroupEnd:
    case CassetteBlock::kTZXLoopEnd:
      status = Add(id, 0, CassetteBlock::DummyBlockData{});
      break;
    case CassetteBlock::kTZXReturnFromSequence:
      status = Add(id, 0, CassetteBlock::TZXReturnFromSequence{});
      break;
    default:
      status = Refuse(fmt::format("Unsupported .tzx block type of 0x{:x}", unsigned{id}));
      break;
  }
  if (status == Status::ok) {
    readPosition += consumed;
    return Status::ok;
  }
  Report(2, fmt::format("Error parsing TZX block #{:>2}", deck->GetBlockCount()));
  return status;
}

// 0x10: pause (2), data length L (2), L data bytes.
Status CassetteTapeTZX::ParseTZXStandardSpeedData(std::uint64_t& consumed, Body body) {
  ByteCursor in(body);
  CassetteBlock::TZXStandardSpeedDataBlock record;
  std::uint16_t length = 0;
  if (!in.ReadU16LE(record.pause) || !in.ReadU16LE(length))
    return Refuse("StandardSpeedData is not large enough to be valid (only " + std::to_string(body.size()) + " bytes)");
  const std::uint64_t total = 4 + std::uint64_t{length};
  if (!in.ReadBytes(length, record.data))
    return Refuse("StandardSpeedData is not large enough to be valid (reported block length " + std::to_string(total) +
                  " is greater than the " + std::to_string(body.size()) + " remaining bytes");
  consumed = total;
  return Add(CassetteBlock::kTZXStandardSpeedData, total, std::move(record));
}

// 0x11: pilot pulse, sync 1, sync 2, zero bit, one bit, pilot count (2 each),
// used bits (1), pause (2), data length L (3), L data bytes.
Status CassetteTapeTZX::ParseTZXTurboSpeedData(std::uint64_t& consumed, Body body) {
  ByteCursor in(body);
  CassetteBlock::TZXTurboSpeedDataBlock record;
  std::uint32_t length = 0;
  const bool header = in.ReadU16LE(record.pilotPulse) && in.ReadU16LE(record.syncPulse1) &&
                      in.ReadU16LE(record.syncPulse2) && in.ReadU16LE(record.zeroPulse) &&
                      in.ReadU16LE(record.onePulse) && in.ReadU16LE(record.pilotCount) && in.ReadU8(record.usedBits) &&
                      in.ReadU16LE(record.pause) && in.ReadU24LE(length);
  if (!header || !in.ReadBytes(length, record.data))
    return Refuse("TurboSpeedDataBlock block is not large enough for a valid .tzx file");
  consumed = 18 + std::uint64_t{length};
  return Add(CassetteBlock::kTZXTurboSpeedData, consumed, std::move(record));
}

// 0x12: pulse length (2), number of pulses (2).
Status CassetteTapeTZX::ParseTZXPureTone(std::uint64_t& consumed, Body body) {
  ByteCursor in(body);
  CassetteBlock::TZXPureToneBlock record;
  consumed = 4;
  if (!in.ReadU16LE(record.pulseLength) || !in.ReadU16LE(record.pulseCount))
    return Refuse("Pure Tone block is not large enough to be valid");
  return Add(CassetteBlock::kTZXPureTone, consumed, record);
}

// 0x13: count N (1), N pulse lengths (2 each).
Status CassetteTapeTZX::ParseTZXPulseSequence(std::uint64_t& consumed, Body body) {
  ByteCursor in(body);
  std::uint8_t count = 0;
  if (!in.ReadU8(count) || !in.Has(2 * std::uint64_t{count}))
    return Refuse("Pulse Sequence block is not large enough to be valid");
  CassetteBlock::TZXPulseSequenceBlock record;
  record.pulses.resize(count);
  for (std::uint16_t& pulse : record.pulses) in.ReadU16LE(pulse);
  consumed = 1 + 2 * std::uint64_t{count};
  return Add(CassetteBlock::kTZXPulseSequence, consumed, std::move(record));
}

// 0x14: zero bit, one bit (2 each), used bits (1), pause (2), data length L
// (3), L data bytes.
Status CassetteTapeTZX::ParseTZXPureData(std::uint64_t& consumed, Body body) {
  static const std::string kShort = "PureDataBlock block is not large enough for a valid .tzx file";
  ByteCursor in(body);
  CassetteBlock::TZXPureDataBlock record;
  std::uint32_t length = 0;
  if (!in.ReadU16LE(record.zeroPulse) || !in.ReadU16LE(record.onePulse) || !in.ReadU8(record.usedBits) ||
      !in.ReadU16LE(record.pause) || !in.ReadU24LE(length))
    return Refuse(kShort);
  // The used bits are checked before the length here, after it for 0x15.
  if (record.usedBits < 1 || record.usedBits > 8)
    return Refuse("TZX Invalid Pure Data Block 'Used bits in last byte' value of " + std::to_string(record.usedBits));
  if (!in.ReadBytes(length, record.data)) return Refuse(kShort);
  consumed = 10 + std::uint64_t{length};
  return Add(CassetteBlock::kTZXPureData, consumed, std::move(record));
}

// 0x15: T-states per sample (2), pause (2), used bits (1), data length L (3),
// L sample bytes.
Status CassetteTapeTZX::ParseTZXDirectRecording(std::uint64_t& consumed, Body body) {
  static const std::string kShort = "Insufficient bytes for Direct Recording block";
  ByteCursor in(body);
  CassetteBlock::TZXDirectRecordingBlock record;
  std::uint32_t length = 0;
  if (!in.ReadU16LE(record.tStatesPerSample) || !in.ReadU16LE(record.pause) || !in.ReadU8(record.usedBits) ||
      !in.ReadU24LE(length) || !in.ReadBytes(length, record.samples))
    return Refuse(kShort);
  // A recording with no samples plays nothing, whatever its used bits say.
  if ((record.usedBits < 1 && !record.samples.empty()) || record.usedBits > 8)
    return Refuse("TZX Invalid Direct Recording 'Used bits in last byte' value of " + std::to_string(record.usedBits));
  consumed = 8 + std::uint64_t{length};
  return Add(CassetteBlock::kTZXDirectRecording, consumed, std::move(record));
}

// 0x18: block length B (4, not counting itself), pause (2), sample rate (3),
// compression type (1), number of pulses (4), B - 10 bytes of RLE or Z-RLE data.
Status CassetteTapeTZX::ParseTZXCSWRecording(std::uint64_t& consumed, Body body) {
  static const std::string kShort = "Insufficient bytes remaining in file for a CSW Block";
  constexpr std::uint64_t kFixed = 14;
  if (body.size() < kFixed + 1) return Refuse(kShort);
  ByteCursor in(body);
  std::uint32_t blockLength = 0;
  CassetteBlock::CSWBlock record;
  std::uint32_t pulses = 0;
  in.ReadU32LE(blockLength);
  in.ReadU16LE(record.pause);
  in.ReadU24LE(record.sampleRate);
  in.ReadU8(record.compressionType);
  in.ReadU32LE(pulses);
  record.expectedPulseCount = pulses;
  const std::uint64_t total = std::uint64_t{blockLength} + 4;
  consumed = total;
  if (total < kFixed) return Refuse("Invalid CSW block length of " + std::to_string(total));
  if (!in.Has(total - kFixed)) return Refuse(kShort);
  return deck->DecodeCSW(std::move(record), in.Rest().first(total - kFixed), blockBodyOffset);
}

// 0x19: block length B (4, not counting itself), pause (2), TOTP (4), NPP (1),
// ASP (1), TOTD (4), NPD (1), ASD (1); then, each only when its count is not
// 0, the pilot/sync alphabet (ASP symbols of a flags byte and NPP pulses of 2
// bytes), the pilot/sync stream (TOTP entries of a symbol byte and a 2-byte
// repeat count), the data alphabet (ASD symbols of NPD pulses) and the data
// stream (TOTD symbols of NB bits, NB = ceil(log2 ASD)). An alphabet size of
// 0 stands for 256.
//
// Every table is checked against the block's own length before it is read,
// and the block's length against the image, so no count reaches past either.
Status CassetteTapeTZX::ParseTZXGeneralisedData(std::uint64_t& consumed, Body body) {
  static const std::string kShort = "Insufficient bytes remaining in file for a Generalised Data Block";
  constexpr std::uint64_t kFixed = 18;
  ByteCursor image(body);
  std::uint32_t blockLength = 0;
  if (!image.ReadU32LE(blockLength)) return Refuse(kShort);
  const std::uint64_t total = std::uint64_t{blockLength} + 4;
  ByteCursor in;
  if (!image.Take(total - 4, in)) return Refuse(kShort);
  if (total < kFixed) return Refuse("Invalid Generalised Data Block length of " + std::to_string(total));

  CassetteBlock::TZXGeneralisedDataBlock record;
  std::uint8_t asp = 0;
  std::uint8_t asd = 0;
  in.ReadU16LE(record.pause);
  in.ReadU32LE(record.totp);
  in.ReadU8(record.npp);
  in.ReadU8(asp);
  in.ReadU32LE(record.totd);
  in.ReadU8(record.npd);
  in.ReadU8(asd);
  record.asp = asp == 0 ? 256 : asp;
  record.asd = asd == 0 ? 256 : asd;

  auto readAlphabet = [&in](std::uint16_t size, std::uint8_t pulses,
                            std::vector<CassetteBlock::TZXSymbolDefinition>& alphabet) {
    if (!in.Has((2 * std::uint64_t{pulses} + 1) * size)) return false;
    alphabet.resize(size);
    for (CassetteBlock::TZXSymbolDefinition& symbol : alphabet) {
      in.ReadU8(symbol.flags);
      symbol.pulses.resize(pulses);
      for (std::uint16_t& pulse : symbol.pulses) in.ReadU16LE(pulse);
    }
    return true;
  };

  // The silent refusals below leave the dispatcher's error line as the only text.
  if (record.totp > 0) {
    if (!readAlphabet(record.asp, record.npp, record.pilotAlphabet)) return Status::malformed;
    if (!in.Has(3 * std::uint64_t{record.totp})) return Status::malformed;
    record.pilotStream.resize(record.totp);
    for (CassetteBlock::TZXSymbolRun& run : record.pilotStream) {
      in.ReadU8(run.symbol);
      in.ReadU16LE(run.repetitions);
    }
  }
  if (record.totd > 0) {
    if (!readAlphabet(record.asd, record.npd, record.dataAlphabet)) return Status::malformed;
    while ((1u << record.nb) < record.asd) ++record.nb;
    const std::uint64_t streamBytes = (std::uint64_t{record.nb} * record.totd + 7) / 8;
    if (!in.ReadBytes(streamBytes, record.dataStream)) return Status::malformed;
  }
  // Bytes after the last table are ignored; the block still takes its whole length.
  consumed = total;
  return Add(CassetteBlock::kTZXGeneralisedData, total, std::move(record));
}
