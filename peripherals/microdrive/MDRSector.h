#pragma once
// One sector of a Microdrive cartridge as an .mdr image stores it: 543 bytes
// in tape order, a 15-byte header block followed by a 528-byte record block.
//
//   offset size field     meaning
//   0      1    hdflag    bit 0 set in a header
//   1      1    hdnum     sector number (1-254 on a formatted cartridge)
//   2      2    NU1, NU2  unused
//   4      10   hdname    volume name, space padded
//   14     1    hdchk     checksum of 0-13
//   15     1    recflag   bit 0 clear in a record; bit 1 set in a file's last record
//   16     1    recnum    record number within the file, from 0
//   17     2    reclen    record length, little-endian (512 when full)
//   19     10   recname   file name, space padded; first byte 0 = secret file
//   29     1    deschk    checksum of 15-28
//   30     512  data      record 0 begins with the 9-byte file header
//   542    1    datachk   checksum of 30-541
//
// Checksums are the sum of the covered bytes modulo 255, the Interface 1
// ROM's end-around-carry add where a total of 255 counts as 0.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

struct MicrodriveCatalogueEntry;

struct MDRSector {
  static constexpr std::size_t kSize = 543;
  static constexpr std::size_t kHeaderSize = 15;  // cursor 0-14
  static constexpr std::size_t kRecordSize = 528; // cursor 15-542
  static constexpr std::size_t kData = 30;
  static constexpr std::size_t kDataSize = 512;
  static constexpr std::size_t kHdName = 4;
  static constexpr std::size_t kRecName = 19;
  static constexpr std::size_t kNameSize = 10;

  using Name = std::span<const std::uint8_t, kNameSize>;

  std::uint8_t HdFlag() const { return bytes[0]; }
  std::uint8_t HdNum() const { return bytes[1]; }
  std::uint8_t HdChk() const { return bytes[14]; }
  std::uint8_t RecFlag() const { return bytes[15]; }
  std::uint8_t RecNum() const { return bytes[16]; }
  std::uint16_t RecLen() const { return static_cast<std::uint16_t>(bytes[17] | (bytes[18] << 8)); }
  std::uint8_t DesChk() const { return bytes[29]; }
  std::uint8_t DataChk() const { return bytes[542]; }
  Name HdName() const { return Name(bytes.data() + kHdName, kNameSize); }
  Name RecName() const { return Name(bytes.data() + kRecName, kNameSize); }
  // A little-endian word of the record's data area at sector offset `offset`.
  std::uint16_t Word(std::size_t offset) const {
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
  }

  std::uint8_t HeaderChecksum() const;
  std::uint8_t DescriptorChecksum() const;
  std::uint8_t DataChecksum() const;
  bool IsDataChecksumValid() const { return DataChk() == DataChecksum(); }
  // Bit 1 of recflag (a file's last record) or of reclen's high byte (a full record).
  bool IsRecordInUse() const { return (RecFlag() & 0x02) != 0 || (bytes[18] & 0x02) != 0; }
  // Both blocks formatted, a header (bit 0 of hdflag) and its checksum good.
  bool HasValidHeader() const;
  // Both blocks formatted, a header, a record in use with a good descriptor
  // checksum and a name (first or second byte non-zero).
  bool IsUsedRecord() const;
  // A used record of exactly this name (the header checksum is not tested).
  bool BelongsToFile(Name name) const;
  // The volume name (trailing spaces removed, in the 48K character set) of a
  // sector with a valid header; false and `out` untouched otherwise.
  bool GetVolumeName(std::string& out) const;
  // Fills `entry` from a used record and returns true; otherwise clears it.
  bool FillCatalogueEntry(MicrodriveCatalogueEntry& entry) const;
  // The header and record descriptor fields as the write log shows them.
  std::string HeaderText() const;
  std::string RecordText() const;

  std::array<std::uint8_t, kSize> bytes{};
  bool hdformatted = false;
  bool recformatted = false;
};

// Sum of `bytes` modulo 255.
std::uint8_t MicrodriveChecksum(std::span<const std::uint8_t> bytes);
