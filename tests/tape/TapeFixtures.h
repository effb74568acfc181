#pragma once
// Small Spectrum tapes made by the tests: a TAP record is a 16-bit length, a
// flag byte, the data and an XOR checksum of flag and data.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace clitest {

inline void AppendTapRecord(std::vector<std::uint8_t>& tap, std::uint8_t flag, const std::vector<std::uint8_t>& data,
                            bool badChecksum = false) {
  const std::size_t length = data.size() + 2;
  tap.push_back(static_cast<std::uint8_t>(length & 0xFF));
  tap.push_back(static_cast<std::uint8_t>(length >> 8));
  std::uint8_t checksum = flag;
  tap.push_back(flag);
  for (const std::uint8_t byte : data) {
    tap.push_back(byte);
    checksum ^= byte;
  }
  tap.push_back(badChecksum ? static_cast<std::uint8_t>(checksum ^ 0x55) : checksum);
}

// A BASIC program "10 PRINT "HI"" saved to start at line 10, header and data.
inline std::vector<std::uint8_t> MakeBasicTap(bool badDataChecksum = false) {
  // Line 10: number (big-endian), length of the rest (little-endian), PRINT "HI", ENTER.
  const std::vector<std::uint8_t> program = {0x00, 0x0A, 0x06, 0x00, 0xF5, '"', 'H', 'I', '"', 0x0D};
  std::vector<std::uint8_t> header = {0x00};  // type 0: program
  for (const char c : std::string("hello     ")) header.push_back(static_cast<std::uint8_t>(c));
  const auto length = static_cast<std::uint8_t>(program.size());
  header.insert(header.end(), {length, 0x00, 0x0A, 0x00, length, 0x00});  // length, autostart 10, vars offset
  std::vector<std::uint8_t> tap;
  AppendTapRecord(tap, 0x00, header);
  AppendTapRecord(tap, 0xFF, program, badDataChecksum);
  return tap;
}

// A loader "10 LOAD "" SCREEN$" that starts itself, then a screen whose
// paper is red all over: 6144 empty pixel bytes and 768 attributes 0x10.
inline std::vector<std::uint8_t> MakeScreenTap() {
  const std::vector<std::uint8_t> program = {0x00, 0x0A, 0x05, 0x00, 0xEF, '"', '"', 0xAA, 0x0D};
  std::vector<std::uint8_t> header = {0x00};
  for (const char c : std::string("loader    ")) header.push_back(static_cast<std::uint8_t>(c));
  const auto length = static_cast<std::uint8_t>(program.size());
  header.insert(header.end(), {length, 0x00, 0x0A, 0x00, length, 0x00});
  std::vector<std::uint8_t> screenHeader = {0x03};  // type 3: bytes, 6912 at 16384
  for (const char c : std::string("screen    ")) screenHeader.push_back(static_cast<std::uint8_t>(c));
  screenHeader.insert(screenHeader.end(), {0x00, 0x1B, 0x00, 0x40, 0x00, 0x80});
  std::vector<std::uint8_t> screen(6912, 0x10);
  std::fill(screen.begin(), screen.begin() + 6144, std::uint8_t{0});
  std::vector<std::uint8_t> tap;
  AppendTapRecord(tap, 0x00, header);
  AppendTapRecord(tap, 0xFF, program);
  AppendTapRecord(tap, 0x00, screenHeader);
  AppendTapRecord(tap, 0xFF, screen);
  return tap;
}

}  // namespace clitest
