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
// The device blocks of the table that this reader has no handler for, and
// every unknown identifier, are skipped with a log line.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "snapshot/SZXBlockTable.h"
#include "snapshot/SnapshotReader.h"

class AYRegisterState;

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
