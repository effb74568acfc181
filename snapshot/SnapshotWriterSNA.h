#pragma once
// Saves the host's Spectrum as an SNA snapshot (layouts above SnapshotSNA):
// the 16K and 48K in the 48K layout, with the program counter pushed on the
// stack; the 128K and +2 in the 128K layout. The +2A and +3 are refused.
//
// The push is made in the saved image only; the machine keeps its memory. A
// push whose two bytes would not both land in RAM (SP 0x4001 puts the high
// byte in ROM; on the 16K, SP above 0x8001 puts it where there is no RAM) is
// refused with error_generating_snapshot, since the file could not restore
// the program counter. The 16K's image holds 0xFF above its RAM, as the
// machine reads there.
#include <cstdint>
#include <span>
#include <vector>

#include "snapshot/SnapshotWriter.h"

class Machine;
class SpectrumState;

// Fills a 27-byte register header from the machine, storing SP plus
// `spOffset` (16-bit wrap).
void BuildSNARegisterHeader(std::span<std::uint8_t> header, const Machine& machine, const SpectrumState& speccy,
                            int spOffset);
// The 49152 bytes of 0x4000-0xFFFF in address order with the program counter
// pushed below SP. error_generating_snapshot, with the reason logged, when
// the push would not land in RAM; `image` is then empty.
Status BuildSNARAMImage(const Machine& machine, const SpectrumState& speccy, std::vector<std::uint8_t>& image);

class SnapshotWriterSNA : public SnapshotWriter {
 public:
  static constexpr std::size_t kPageSize = 16384;

  explicit SnapshotWriterSNA(SnapshotHost& host);

  // unsupported for a machine that is not a Spectrum and for the +2A and +3.
  Status Write() override;

 private:
  void WritePage(const SpectrumState& speccy, std::uint8_t page);
};
