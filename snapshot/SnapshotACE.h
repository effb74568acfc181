#pragma once
// ACE snapshots of the Jupiter Ace: the memory from 0x2000 to the top of RAM,
// run-length coded, with the registers and the size of RAM in a system block
// inside the first kilobyte. Decoded, the data lie at these addresses
// (16-bit values little-endian):
//
//   0x2000  1024  video RAM, first copy (holds the system block)
//   0x2080     2  RAMTOP: top of RAM + 1 (0x4000 3 KiB, 0x8000 19 KiB,
//                 0xC000 35 KiB, 0x0000 51 KiB)
//   0x2100    68  registers, one 4-byte slot each, the value first:
//                 AF BC DE HL IX IY SP PC AF' BC' DE' HL' IM IFF1 IFF2 I R
//   0x2400  1024  video RAM, second copy: the one loaded
//   0x2800  1024  character RAM, first copy
//   0x2C00  1024  character RAM, second copy: the one loaded
//   0x3000  4096  user RAM four times: the copy at 0x3C00 is loaded
//   0x4000     -  expansion RAM up to the top of RAM
//
// Coding: ED nn bb (nn 1-255) is nn copies of bb, ED 00 ends the data, any
// other byte stands for itself; a lone 0xED is written ED 01 ED.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "snapshot/SnapshotReader.h"

class SnapshotACE : public SnapshotReader {
 public:
  static constexpr std::string_view kTag = "[ACER] ";
  static constexpr std::size_t kMinFileSize = 128;
  static constexpr std::size_t kMaxFileSize = 57344;
  static constexpr std::uint32_t kImageStart = 0x2000;
  static constexpr std::uint32_t kImageEnd = 0x10000;
  static constexpr std::uint16_t kRAMTOPAddress = 0x2080;
  static constexpr std::uint16_t kRegisterBlock = 0x2100;
  static constexpr std::size_t kRegisterBlockSize = 68;

  SnapshotACE(SnapshotHost& host, std::shared_ptr<DataSource> image);

  Status Parse() override;
  // Decodes the file into `image` (addressed from 0, filled from 0x2000) and
  // shortens it to 0x2000 plus the decoded length. A damaged coding is
  // reported as a warning and what was decoded before it is kept.
  void DecodeImage(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& image);
  // Checks RAMTOP, sizes the machine's RAM and sets the registers.
  Status ApplySystemBlock(const std::vector<std::uint8_t>& image);
  // RAMTOP minus 0x3400 for the four valid values; 3 KiB (and a warning)
  // for any other.
  std::uint16_t RAMSizeFromRAMTOP(std::uint16_t ramTop);
};
