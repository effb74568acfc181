#pragma once
// PZX tape images, version 1: a sequence of blocks, each a 4-byte tag, a
// 32-bit little-endian payload size and the payload. The first block must be
// "PZXT" (version, title and info pairs); "BRWS" (browse text), "PULS"
// (pulse list), "DATA" (bits encoded as pulse sequences), "PAUS" and "STOP"
// follow. Each becomes one deck block covering its payload.
#include <cstdint>
#include <string>
#include <string_view>

#include "tape/CassetteTape.h"

class CassetteTapePZX : public CassetteTape {
 public:
  using CassetteTape::CassetteTape;

  Status Parse() override;

  Status ParsePZXBlock(std::string_view tag, const std::uint8_t* payload, std::uint32_t size);
  Status ParsePZXT(const std::uint8_t* payload, std::uint32_t size);
  Status ParsePULS(const std::uint8_t* payload, std::uint32_t size);
  Status ParseDATA(const std::uint8_t* payload, std::uint32_t size);
  Status ParsePAUS(const std::uint8_t* payload, std::uint32_t size);
  Status ParseSTOP(const std::uint8_t* payload, std::uint32_t size);

 private:
  void Report(int level, const std::string& text) const;
  // The index the next block gets, at least two characters wide.
  std::string BlockNumber() const;

  std::uint64_t readPosition_ = 0;
  std::uint64_t payloadOffset_ = 0;
};
