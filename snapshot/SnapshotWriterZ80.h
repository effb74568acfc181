#pragma once
// Saves the host's Spectrum as a version 3 Z80 snapshot: the 30-byte register
// header, 54 further header bytes (55 on the +2A and +3, whose last is the
// 0x1FFD port), then one block per 16 KiB page, compressed with the byte-run
// coding when the setting CompressZ80Snapshot is on and that makes the page
// smaller. The layout is described above SnapshotZ80.
#include <cstdint>
#include <span>
#include <vector>

#include "snapshot/SnapshotWriter.h"

class Machine;
class SpectrumState;

// Encodes a 16 KiB page with the Z80 byte-run coding into `out`: runs of 5 to
// 255 equal bytes, and runs of 2 to 255 bytes 0xED, become ED ED n v; a byte
// after a single 0xED is always written as itself. False when the encoding
// would not fit in `capacity` bytes (the page is then best stored as it is).
bool EncodeZ80RLE(std::span<const std::uint8_t> page, std::vector<std::uint8_t>& out, std::size_t capacity);

class SnapshotWriterZ80 : public SnapshotWriter {
 public:
  static constexpr std::size_t kPageSize = 16384;
  // The compression scratch buffer: a page and some room to see it grow.
  static constexpr std::size_t kScratchSize = kPageSize + 100;

  explicit SnapshotWriterZ80(SnapshotHost& host);

  // unsupported for a machine that is not a Spectrum (nothing is written);
  // otherwise ok.
  Status Write() override;

 private:
  void WriteMemoryPages(const Machine& machine, const SpectrumState& speccy);
  void WritePageBlock(std::uint8_t page, std::span<const std::uint8_t> source);

  std::vector<std::uint8_t> scratch_;
};
