#pragma once
// Intel HEX text: writing the assembled bytes as data records (SAVEHEX), and
// reading the data records back into bytes at their addresses (INCHEX).
//
// A record is one line: ":" then hexadecimal digits (either case) for the
// byte count (2), the address (4, big-endian), the record type (2), the data
// (2 per byte) and the checksum (2), the two's complement of the low byte of
// the sum of every byte before it. Lines end with LF, CR or CR LF; only
// blanks may follow the checksum.
// Type 00 is data and 01 ends the file. Types 02 (extended segment address)
// and 04 (extended linear address) are taken when they keep the data in the
// first 64 KiB (a zero base), since common tools write one at the start;
// every other type, and a non-zero base, is refused.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/Status.h"

namespace intel_hex {

// A run of data records, each following on at the next address.
struct IntelHexBlock {
  std::uint16_t address = 0;
  std::vector<std::uint8_t> bytes;
};

// Decodes the text into blocks in file order. ok also for a text with no
// data record; incomplete when the end record is missing; malformed for a badly formed line (a blank line too),
// unsupported for a record type or base this reader does not take,
// bad_param for a checksum mismatch. After a failure `blocks` holds the
// records decoded before the bad line. Never throws for any input.
Status DecodeIntelHex(std::span<const std::uint8_t> text, std::vector<IntelHexBlock>& blocks);

// Writes `bytes` as the whole file at `path`: data records of 32 bytes (the
// last one shorter), the first at `address`, each next one 32 further on
// (modulo 65536), upper-case digits and LF line ends, then the end record
// ":00000001FF". No extended-address or start records. The file is written
// whole or not at all; false when it could not be written.
bool EncodeIntelHex(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, std::uint16_t address);

}  // namespace intel_hex
