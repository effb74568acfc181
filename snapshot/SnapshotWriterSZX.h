#pragma once
// Saves the host's Spectrum as an SZX snapshot, version 1.5 (the layout is
// described above SnapshotSZX): the file header, then the blocks CRTR (with
// an XML manifest as custom data), Z80R, SPCR, KEYB, JOY, ROM when a ROM was
// replaced, one RAMP per RAM page (the 16K page 5; the 48K pages 5, 2, 0;
// the others 0-7) and AY when the machine has a sound chip (built in, else a
// Didaktik Melodik's, else a Fuller Box's). Each block is one output chunk.
// RAM pages and ROM images are zlib-compressed when the setting
// CompressSZXSnapshot is on and that makes them smaller; otherwise they are
// stored as they are, with the block's compressed flag clear.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "snapshot/SZXBlockTable.h"
#include "snapshot/SnapshotWriter.h"

class Machine;
class SpectrumState;

class SnapshotWriterSZX : public SnapshotWriter {
 public:
  static constexpr std::string_view kTag = "[SZXW] ";
  static constexpr std::size_t kPageSize = 16384;

  explicit SnapshotWriterSZX(SnapshotHost& host);

  // unsupported, nothing written, for a machine that is not a Spectrum;
  // error_generating_snapshot, logged, when building a block fails;
  // otherwise ok.
  Status Write() override;

  // Writes the identifier of `kind` and the payload size (total - 8) into
  // the first 8 bytes of `block`.
  static void SetBlockHeader(std::vector<std::uint8_t>& block, SZXBlock kind, std::size_t total);

 private:
  void WriteHeader(const Machine& machine, const SpectrumState& speccy);
  void WriteCreatorBlock();
  void WriteZ80RegsBlock(const Machine& machine);
  void WriteSpectrumRegsBlock(const SpectrumState& speccy);
  void WriteKeyboardBlock(const SpectrumState& speccy);
  void WriteJoystickBlock(const Machine& machine);
  void WriteCustomROMBlock(const Machine& machine);
  void WriteRAMPageBlock(const SpectrumState& speccy, std::uint8_t page);
  void WriteAYBlock(const Machine& machine, const SpectrumState& speccy);

  // The deflate output, reused from page to page.
  std::vector<std::uint8_t> scratch_;
};
