#pragma once
// Saves the host's Spectrum as an SZX snapshot, version 1.5 (the layout is
// described above SnapshotSZX): the file header, then the blocks CRTR (with
// an XML manifest as custom data), Z80R, SPCR, KEYB, JOY, ROM when a ROM was
// replaced, one RAMP per RAM page (the 16K page 5; the 48K pages 5, 2, 0;
// the others 0-7) and AY when the machine has a sound chip (built in, else a
// Didaktik Melodik's, else a Fuller Box's); then the blocks of the attached
// devices and media: IF1 and one MDRV per cartridge, IF2R, ZXPR and ZXPP,
// +3 and DSK, USPE, TAPE, AMXM, MFCE, FLOR, DRUM. Files of media are named
// relative to the folder of the target path (SetTargetPath); a tape is
// embedded unless the EmbedSZXTapeImages setting is off and it is a plain
// file. Each block is one output chunk.
// RAM pages and ROM images are zlib-compressed when the setting
// CompressSZXSnapshot is on and that makes them smaller; otherwise they are
// stored as they are, with the block's compressed flag clear.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "snapshot/SZXBlockTable.h"
#include "snapshot/SnapshotWriter.h"

class DataSource;
class Machine;
class PrinterOutput;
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
  // The whole ZXPP block of the printer's paper (whole rows), compressed
  // when asked and when that is shorter.
  static std::vector<std::uint8_t> BuildPrinterPaperBlock(const PrinterOutput& printer, bool compress);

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
  void WriteInterface1Block(const Machine& machine);
  void WriteMicrodriveBlocks(const Machine& machine);
  void WriteInterface2Block(const Machine& machine);
  void WritePrinterBlocks(const Machine& machine);
  void WritePlus3Blocks(const Machine& machine);
  void WriteTapeBlock(const Machine& machine);
  void WriteMultifaceBlock(const Machine& machine);
  // A block of the kind's fixed size whose first payload byte is `value`.
  void WriteSmallDeviceBlock(SZXBlock kind, std::uint8_t value);
  // The name a media file is stored under (relative to the target's folder).
  std::string MediaName(const DataSource& source) const;

  // The deflate output, reused from page to page.
  std::vector<std::uint8_t> scratch_;
};
