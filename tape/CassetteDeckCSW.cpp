// The CSW pulse decoder, shared by CSW images and TZX CSW recording blocks.
#include "foundation/Zlib.h"
#include "foundation/ByteCursor.h"
#include "tape/CassetteDeck.h"

Status CassetteDeck::DecodeCSW(CassetteBlock::CSWBlock record, std::span<const std::uint8_t> data,
                               std::uint64_t blockOffset) {
  if (record.sampleRate == 0) {
    Report(2, "Invalid .csw sample rate of 0");
    return Status::malformed;
  }
  if (record.compressionType != 1 && record.compressionType != 2) {
    Report(2, "Unrecognised .csw compression type of " + std::to_string(record.compressionType));
    return Status::malformed;
  }
  std::vector<std::uint8_t> inflated;
  // An empty Z-RLE stream that the header says holds no pulses is a
  // recording of nothing (some writers save one); it plays nothing. One that
  // promises pulses was cut off.
  const bool emptyRecording = data.empty() && record.expectedPulseCount.value_or(0) == 0;
  if (record.compressionType == 2 && !emptyRecording) {
    // No header gives the stream's inflated size, so the general cap applies.
    const Status status = utils::InflateZlib(data.data(), data.size(), inflated, utils::kDefaultInflateCap);
    if (status == Status::too_big) {
      Report(2, "The CSW payload is too large: it inflates to more than " +
                    std::to_string(utils::kDefaultInflateCap) + " bytes, the limit");
      return status;
    }
    if (status != Status::ok) {
      Report(2, "Unable to decompress the CSW payload");
      return status;
    }
    data = inflated;
  }

  // A non-zero byte is a pulse of that many samples; a zero byte introduces
  // a 4-byte pulse length.
  record.pulses.reserve(data.size());
  std::uint64_t longEntries = 0;
  ByteCursor in(data);
  std::uint8_t samples = 0;
  while (in.ReadU8(samples)) {
    if (samples != 0) {
      record.pulses.push_back(samples);
      continue;
    }
    std::uint32_t longSamples = 0;
    if (!in.ReadU32LE(longSamples)) {
      Report(2, "5 byte sequence would go off the end of the file");
      return Status::malformed;
    }
    record.pulses.push_back(longSamples);
    ++longEntries;
  }

  if (record.expectedPulseCount && *record.expectedPulseCount != record.pulses.size()) {
    const std::uint64_t expected = *record.expectedPulseCount;
    const std::uint64_t found = record.pulses.size();
    Report(1, "Expected " + std::to_string(expected) + " pulses after decompression, but got " + std::to_string(found));
    // Writers that count each 5-byte entry as five pulses are off by four per entry.
    if (expected > found && expected - found == 4 * longEntries)
      Report(1, "  This may be due to presence of " + std::to_string(longEntries) + ", 5-byte pulse entries");
  }
  const std::uint64_t length = data.size();
  return AddBlock(CassetteBlock::kCSWRecording, blockOffset, length, std::move(record));
}
