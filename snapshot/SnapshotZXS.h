#pragma once
// ZXS snapshots: a RIFF file of form type "SNAP" whose chunks hold the model,
// the CPU, the ports, the RAM pages and optionally a tape or disk image.
//
// File: 0 "RIFF"  4 RIFF length (not read)  8 "SNAP"  12 chunks.
// Chunk: 4-byte id, 32-bit size, the data, one pad byte after an odd size.
// Multi-byte numbers are little-endian.
//   fmtz  0 version (minor low byte, major high)  2 hardware model (0x10 48K
//         with the Issue 2 keyboard, 0x20 48K, 0x30 128K, 0x40 +2, 0x50 +2A,
//         0x60 +3)
//         4 hardware flags  6 compression (0 or 0xFFFF none, 8 deflate)
//   rZ80  0 AF BC DE HL AF' BC' DE' HL' IX IY PC SP (16 bits each; the two
//         AF pairs hold A in their first byte, F in their second)  24 I
//         25 R  26 IFF1  27 IFF2  28 IM  29 frame T-state (32)
//   r048  0 last port 0xFE value (9 bytes)
//   r128  0 last port 0x7FFD value  1 AY selected register  2 AY registers
//   r+3   0 last port 0x1FFD value (written after the last chunk)
//   ram0 .. ram7   a RAM page (data chunk)
//   tape  8 image length L (32)  12 the TAP image (data chunk)
//   dsk0, dsk1     a disk image for drive A or B (data chunk)
//   LIST  skipped
// With compression 8 a data chunk is: 0 header length (12, not read)
// 4 CRC-32 of the data  8 its length  12 raw deflate data. The compression field of the last
// "fmtz" chunk applies; data chunks before any "fmtz" are stored.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "snapshot/SnapshotReader.h"

class SnapshotZXS : public SnapshotReader {
 public:
  static constexpr std::string_view kTag = "[ZXSR] ";
  static constexpr std::size_t kPageSize = 16384;
  // The largest data a compressed chunk may claim: far above any page, tape
  // or disk that a Spectrum snapshot holds.
  static constexpr std::uint32_t kMaxExpandedSize = 32u * 1024 * 1024;

  SnapshotZXS(SnapshotHost& host, std::shared_ptr<DataSource> image);
  ~SnapshotZXS() override;

  Status Parse() override;

 private:
  struct FormatRecord {
    std::uint16_t version = 0;
    std::uint16_t model = 0;
    std::uint16_t flags = 0;
    std::uint16_t compression = 0;
  };
  using Data = std::span<const std::uint8_t>;

  Status ReadChunk();
  Status ParseFormatChunk(Data data, const std::string& id);
  Status ParseZ80Chunk(Data data, const std::string& id);
  Status Parse48KChunk(Data data, const std::string& id);
  Status Parse128KChunk(Data data, const std::string& id);
  Status ParsePlus3Chunk(Data data, const std::string& id);
  Status ParseRAMChunk(Data data, const std::string& id, std::uint8_t page);
  Status ParseTapeChunk(Data data, const std::string& id);
  Status ParseDiskChunk(Data data, const std::string& id, std::uint8_t drive);
  // The bytes of a data chunk: as stored, or inflated and checked.
  Status ExpandChunk(Data data, const std::string& id, std::vector<std::uint8_t>& out);
  // Reports a chunk smaller than `minimum` and returns malformed.
  Status TooSmall(const std::string& id, std::uint64_t size, std::uint64_t minimum);

  std::optional<FormatRecord> format_;
  std::size_t position_ = 0;
  std::uint8_t pending1FFD_ = 0;
  bool has1FFD_ = false;
};
