#pragma once
// Saves a Jupiter Ace as an ACE snapshot (layout above SnapshotACE): the
// memory image from 0x2000 to the top of RAM with the system block written
// into it, run-length coded, then the end marker ED 00.
#include <cstdint>
#include <span>
#include <vector>

#include "snapshot/SnapshotWriter.h"

class SnapshotWriterACE : public SnapshotWriter {
 public:
  static constexpr std::size_t kMaxRun = 240;

  explicit SnapshotWriterACE(SnapshotHost& host);

  // cancelled when the host's machine is not a Jupiter Ace.
  Status Write() override;
  // RAMTOP (top of RAM + 1, in 16 bits) and the register block, written into
  // the image (addressed from 0).
  void WriteSystemBlock(std::vector<std::uint8_t>& image, std::uint16_t ramTop) const;
  // Appends the coded form of `data` to `out`, which grows as needed: a run
  // of 3 to 240 equal bytes, and every 0xED, becomes ED n v.
  static void EncodeImage(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out);
};
