#pragma once
// SZX snapshots of the Spectrum family: a file header and a run of blocks.
//
// File header, 8 bytes:
//   0 "ZXST"  4 major version  5 minor version  6 machine id (0 16K, 1 48K,
//   2 128K, 3 +2, 4 +2A, 5 +3, 7 Pentagon 128; others refused)
//   7 flags: bit 0 alternate timings
// Block: 4-byte identifier (padded with zero bytes), 32-bit payload size (the
// 8 header bytes not counted), payload; the next block follows at once, with
// no end marker. Multi-byte numbers are little-endian.
//
// Machine-state payloads (offsets from the payload's first byte):
//   CRTR  0 creator text (32, zero-ended)  32 major  34 minor  36 custom data
//   Z80R  0 AF BC DE HL AF' BC' DE' HL' IX IY SP PC (16 bits each)  24 I
//         25 R  26 IFF1  27 IFF2  28 IM  29 frame T-state (32)
//         33 hold count (unused)  34 flags: bit 0 after EI, bit 1 halted,
//         bit 2 flags set by the last instruction  35 MEMPTR (files 1.4+)
//   SPCR  0 border  1 port 0x7FFD  2 port 0x1FFD  3 port 0xFE  4 reserved
//   RAMP  0 flags (bit 0 zlib)  2 page number  3 the 16 KiB page or its
//         zlib stream
//   ROM   0 flags (bit 0 zlib)  2 image size (32)  6 the image or its stream
//   AY    0 flags: bit 0 a Fuller Box's chip, bit 1 the 128K ports' chip
//         1 selected register  2 registers 0-15
//   KEYB  0 flags (32): bit 0 Issue 2 keyboard  4 keyboard joystick
//   JOY   0 flags (32): bit 0 Kempston interface on port 31
//         4 player 1 joystick  5 player 2 joystick
// Joystick numbers: 0 Kempston, 1 Fuller, 2 cursor, 3 and 4 Interface 2
// ports 1 and 2; KEYB also 5 native cursor keys; 8 none.
//
// Device payloads:
//   IF1   0 flags (16): bit 0 present, bit 1 ROM zlib, bit 2 paged in
//         2 Microdrive units  3 reserved (35)  38 custom ROM size (0, 8192,
//         16384)  40 the custom ROM or its stream
//   MDRV  0 flags (16): bit 1 image embedded (not read)  2 unit 1-8
//         3 motor  4 tape position (16)  6 preamble bytes awaited (16)
//         8 name length with its zero byte (32)  12 the cartridge's file name
//   MFCE  0 model (0 One, 1 128 or 3; on a 128K-class machine the machine
//         decides, as our earlier files wrote 0 there)  1 flags:
//         bit 0 paged in, bit 1 RAM zlib, bit 2 locked out (128 and 3),
//         bit 3 button latched, bit 4 switched off (One), bit 5 16 KiB RAM
//         2 the 8 KiB RAM or its stream
//   IF2R  0 stream length (32)  4 the 16 KiB cartridge as a zlib stream
//   ZXPR  0 flags (16): bit 0 attached
//   ZXPP  0 flags (16): bit 0 zlib  2 rows (16)  4 length, rows x 32 (32)
//         8 reserved (32)  12 the rows of 32 bytes or their stream
//   USPE  0 ROM paged in   AMXM 0 mouse type (2 Kempston)  6 reserved
//   FLOR  2 reserved   DRUM 0 the DAC level
//   +3    0 drives present  1 motor on
//   DSK   0 flags (16)  2 drive (0 A, 1 B)  3 name length (32)  7 file name
//   TAPE  0 current block (16)  2 flags (16): bit 0 embedded, bit 1 zlib
//         4 image size (32)  8 stored length (32)  12 extension (16, zero
//         ended)  28 the image, its stream, or the tape's file name
// File names are relative to the snapshot's folder or absolute
// (SnapshotMediaPath). A cartridge or disk whose file lies outside that
// folder is inserted write-protected, as is every medium in read-only mode.
// Every unknown identifier is skipped with a log line.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "snapshot/SZXBlockTable.h"
#include "snapshot/SnapshotMediaPath.h"
#include "snapshot/SnapshotReader.h"

class AYRegisterState;
class PrinterOutput;

class SnapshotSZX : public SnapshotReader {
 public:
  static constexpr std::string_view kTag = "[SZXR] ";
  // The largest block payload accepted.
  static constexpr std::uint32_t kMaxBlockSize = 33554432;
  static constexpr std::size_t kPageSize = 16384;

  SnapshotSZX(SnapshotHost& host, std::shared_ptr<DataSource> image);

  Status Parse() override;
  // The bytes of the image after the next block's position.
  std::size_t GetRemainingSize() const;
  // The file's major * 256 + minor.
  std::uint16_t GetVersion() const { return version_; }
  // Fills the printer's paper from a ZXPP payload: hardware_not_present
  // without a printer, malformed for a bad length or a part row, or the
  // inflater's status.
  static Status RestorePrintout(std::span<const std::uint8_t> payload, PrinterOutput* printer);

 private:
  Status ParseNextBlock();
  // True when the current block's data field holds at least n bytes;
  // otherwise reports it and sets `status` to malformed.
  bool CheckBlockSize(std::uint64_t n, Status& status);

  // Each handler gets the block's payload (its size checked against the
  // kind's least payload).
  void ParseCreator(std::span<const std::uint8_t> payload);
  void ParseZ80Registers(std::span<const std::uint8_t> payload);
  void ParseSpectrumRegisters(std::span<const std::uint8_t> payload);
  void ParseRAMPage(std::span<const std::uint8_t> payload, Status& status);
  void ParseCustomROM(std::span<const std::uint8_t> payload, Status& status);
  void ParseAY(std::span<const std::uint8_t> payload);
  void ParseKeyboard(std::span<const std::uint8_t> payload);
  void ParseJoysticks(std::span<const std::uint8_t> payload);
  void ApplyJoystickType(int player, std::uint8_t type);
  void ParseInterface1(std::span<const std::uint8_t> payload, Status& status);
  void ParseMicrodrive(std::span<const std::uint8_t> payload, Status& status);
  void ParseMultiface(std::span<const std::uint8_t> payload, Status& status);
  void ParseInterface2ROM(std::span<const std::uint8_t> payload, Status& status);
  void ParseZXPrinter(std::span<const std::uint8_t> payload);
  void ParsePrintout(std::span<const std::uint8_t> payload, Status& status);
  void ParseMicroSpeech(std::span<const std::uint8_t> payload);
  void ParseMouse(std::span<const std::uint8_t> payload);
  void ParseFullerOrator();
  void ParseSpecDrum(std::span<const std::uint8_t> payload);
  void ParsePlus3Drives(std::span<const std::uint8_t> payload);
  void ParseDiskFile(std::span<const std::uint8_t> payload, Status& status);
  void ParseTape(std::span<const std::uint8_t> payload, Status& status);
  // The file a stored media name leads to; none, reported, when the name is
  // refused.
  std::optional<snapshotmedia::MediaFile> ResolveMediaPath(const std::string& stored);
  // Whether a cartridge or disk from `file` goes in write-protected: in
  // read-only mode, and when the file lies outside the snapshot's folder.
  bool MustWriteProtect(const snapshotmedia::MediaFile& file) const;
  // Tells the user, once the medium is in, that its file lies outside the
  // snapshot's folder and so was inserted write-protected.
  void ReportOutside(const snapshotmedia::MediaFile& file, const DataSource& source);
  // Loads a chip's selected register and registers 0-15 from an AY payload.
  static void LoadAYChip(AYRegisterState& chip, std::span<const std::uint8_t> payload);
  bool Verbose() const;

  std::uint16_t version_ = 0;
  // The file offset of the next block header.
  std::size_t position_ = 0;
  // The current block: its name, payload size, its kind's fixed size F (0
  // for an unknown kind) and the bytes from its data field (payload offset
  // F - 1) to its end; all cleared between blocks.
  std::string blockName_;
  std::uint32_t blockSize_ = 0;
  std::uint32_t fixedSize_ = 0;
  std::uint64_t dataLength_ = 0;
};
