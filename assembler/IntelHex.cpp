#include "assembler/IntelHex.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/FileUtils.h"

namespace intel_hex {

namespace {

constexpr std::uint8_t kData = 0x00;
constexpr std::uint8_t kEndOfFile = 0x01;
constexpr std::uint8_t kExtendedSegment = 0x02;
constexpr std::uint8_t kExtendedLinear = 0x04;
// ":", count, address and type: the shortest record is this and a checksum.
constexpr std::size_t kMinRecord = 11;
constexpr std::size_t kBytesPerRecord = 32;

void AppendHexByte(std::string& out, std::uint8_t value) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  out += kDigits[value >> 4];
  out += kDigits[value & 0x0F];
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The byte whose two digits start at `at`; false past the end or for a
// character that is not a digit.
bool ReadByte(std::string_view line, std::size_t at, std::uint8_t& value) {
  if (at + 2 > line.size()) return false;
  const int high = HexDigit(line[at]);
  const int low = HexDigit(line[at + 1]);
  if (high < 0 || low < 0) return false;
  value = static_cast<std::uint8_t>(high << 4 | low);
  return true;
}

Status DecodeRecord(std::string_view line, std::vector<std::uint8_t>& data, std::uint8_t& type,
                    std::uint16_t& address, bool& stop) {
  stop = false;
  std::uint8_t count = 0;
  std::uint8_t high = 0;
  std::uint8_t low = 0;
  if (line.size() < kMinRecord || line.front() != ':' || !ReadByte(line, 1, count) ||
      !ReadByte(line, 3, high) || !ReadByte(line, 5, low) || !ReadByte(line, 7, type)) {
    return Status::malformed;
  }
  if (type != kData && type != kEndOfFile && type != kExtendedSegment && type != kExtendedLinear) {
    return Status::unsupported;
  }
  address = static_cast<std::uint16_t>(high << 8 | low);
  data.clear();
  std::uint8_t sum = static_cast<std::uint8_t>(count + high + low + type);
  std::size_t at = 9;
  for (unsigned i = 0; i < count; ++i, at += 2) {
    std::uint8_t value = 0;
    if (!ReadByte(line, at, value)) return Status::malformed;
    data.push_back(value);
    sum = static_cast<std::uint8_t>(sum + value);
  }
  std::uint8_t checksum = 0;
  if (!ReadByte(line, at, checksum)) return Status::malformed;
  // Anything but blanks after the checksum is a damaged line (two records run
  // together lose the second one otherwise).
  for (std::size_t i = at + 2; i < line.size(); ++i) {
    if (line[i] != ' ' && line[i] != '\t') return Status::malformed;
  }
  // The end record is checked too: a damaged type digit must not turn a data
  // record into an early end.
  if (static_cast<std::uint8_t>(sum + checksum) != 0) return Status::bad_param;
  stop = type == kEndOfFile;
  return Status::ok;
}

}  // namespace

Status DecodeIntelHex(std::span<const std::uint8_t> text, std::vector<IntelHexBlock>& blocks) {
  blocks.clear();
  const std::string_view all(reinterpret_cast<const char*>(text.data()), text.size());
  std::vector<std::uint8_t> record;  // one buffer for every line
  std::size_t position = 0;
  while (position < all.size()) {
    std::size_t end = all.find_first_of("\r\n", position);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view line = all.substr(position, end - position);
    position = end;
    if (position < all.size() && all[position] == '\r') ++position;
    if (position < all.size() && all[position] == '\n') ++position;

    std::uint8_t type = 0;
    std::uint16_t address = 0;
    bool stop = false;
    const Status status = DecodeRecord(line, record, type, address, stop);
    if (status != Status::ok) return status;
    if (stop) return Status::ok;
    if (type != kData) {
      // An extended address record: its two data bytes are the base's upper
      // bits. Only a zero base leaves the data where a Z80 can see it.
      if (record.size() != 2) return Status::malformed;
      if (record[0] != 0 || record[1] != 0) return Status::unsupported;
      continue;
    }
    if (record.empty()) continue;
    // A record that follows on from the last one extends its block; any other
    // address starts a new block, so each record keeps its own address.
    IntelHexBlock* last = blocks.empty() ? nullptr : &blocks.back();
    if (last != nullptr && last->address + last->bytes.size() == address) {
      last->bytes.insert(last->bytes.end(), record.begin(), record.end());
    } else {
      blocks.push_back({address, record});
    }
  }
  // Every file ends with the end record: without it the file was cut short.
  return Status::incomplete;
}

bool EncodeIntelHex(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, std::uint16_t address) {
  std::string text;
  // 13 characters of frame per record, two digits per byte, the end record.
  text.reserve(bytes.size() * 2 + (bytes.size() / kBytesPerRecord + 1) * 13 + 12);
  for (std::size_t at = 0; at < bytes.size(); at += kBytesPerRecord) {
    const std::size_t count = std::min(kBytesPerRecord, bytes.size() - at);
    const auto high = static_cast<std::uint8_t>(address >> 8);
    const auto low = static_cast<std::uint8_t>(address & 0xFF);
    std::uint8_t sum = static_cast<std::uint8_t>(count + high + low + kData);
    text += ':';
    AppendHexByte(text, static_cast<std::uint8_t>(count));
    AppendHexByte(text, high);
    AppendHexByte(text, low);
    AppendHexByte(text, kData);
    for (std::size_t i = at; i < at + count; ++i) {
      AppendHexByte(text, bytes[i]);
      sum = static_cast<std::uint8_t>(sum + bytes[i]);
    }
    AppendHexByte(text, static_cast<std::uint8_t>(-sum));
    text += '\n';
    address = static_cast<std::uint16_t>(address + count);
  }
  text += ":00000001FF\n";
  return utils::WriteFileAtomically(path, text) == Status::ok;
}

}  // namespace intel_hex
