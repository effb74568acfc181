#include "tape/CassetteTapePZX.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "foundation/SettingsStore.h"
#include "tape/CassetteBlock.h"
#include "tape/CassetteDeck.h"

namespace {

constexpr std::string_view kTag = "[PZXC] ";
constexpr std::size_t kBlockHeader = 8;

std::uint16_t U16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(U16(p)) | (static_cast<std::uint32_t>(U16(p + 2)) << 16);
}

}  // namespace

void CassetteTapePZX::Report(int level, const std::string& text) const {
  Message(kTag, level, text);
}

std::string CassetteTapePZX::BlockNumber() const {
  return fmt::format("{:>2}", deck->GetBlockCount());
}

Status CassetteTapePZX::Parse() {
  const std::vector<std::uint8_t>& bytes = Bytes();
  const std::uint64_t n = bytes.size();
  if (n < kBlockHeader) {
    Report(2, "The .pzx file is too small to be valid (" + std::to_string(n) + " bytes)");
    return Status::malformed;
  }
  if (std::memcmp(bytes.data(), "PZXT", 4) != 0) {
    Report(2, "Incorrect .pzx file signature");
    return Status::malformed;
  }
  readPosition_ = 0;
  while (readPosition_ < n - kBlockHeader) {
    const std::uint8_t* header = bytes.data() + readPosition_;
    const std::string tag(reinterpret_cast<const char*>(header), 4);
    const std::uint32_t size = U32(header + 4);
    readPosition_ += kBlockHeader;
    if (size > n - readPosition_) {
      Report(2, "Warning - block goes off the end of the file");
      return Status::ok;
    }
    payloadOffset_ = readPosition_;
    const std::string number = BlockNumber();
    const Status status = ParsePZXBlock(tag, bytes.data() + readPosition_, size);
    readPosition_ += size;
    if (status != Status::ok) {
      Report(2, "Error parsing PZX block #" + number);
      return status;
    }
  }
  return Status::ok;
}

Status CassetteTapePZX::ParsePZXBlock(std::string_view tag, const std::uint8_t* payload, std::uint32_t size) {
  if (deck->Settings().SnapshotProcessingLogLevel != 0)
    Report(0, "Parsing PZX block #" + BlockNumber() + ", type " + std::string(tag));
  if (tag == "PZXT") return ParsePZXT(payload, size);
  if (tag == "BRWS") {
    CassetteBlock::PZXBRWSBlock record{std::string(reinterpret_cast<const char*>(payload), size)};
    return deck->AddBlock(CassetteBlock::kPZXBrowse, payloadOffset_, size, std::move(record));
  }
  if (tag == "PULS") return ParsePULS(payload, size);
  if (tag == "DATA") return ParseDATA(payload, size);
  if (tag == "PAUS") return ParsePAUS(payload, size);
  if (tag == "STOP") return ParseSTOP(payload, size);
  Report(2, "Unrecognised PZX block name: " + std::string(tag));
  return Status::malformed;
}

Status CassetteTapePZX::ParsePZXT(const std::uint8_t* payload, std::uint32_t size) {
  if (size < 2) {
    Report(1, "The PZXT block size is invalid: " + std::to_string(size));
    return Status::malformed;
  }
  CassetteBlock::PZXPZXTBlock record;
  record.majorVersion = payload[0];
  record.minorVersion = payload[1];
  Report(0, "PZX version " + std::to_string(record.majorVersion) + "." + std::to_string(record.minorVersion));
  if (record.majorVersion > 1) Report(1, "Unsupported version of PZX file");

  // NUL-terminated strings: the title, then keys and values in turn. An
  // unterminated last string counts only as the value a key waits for.
  bool haveTitle = false;
  std::optional<std::string> key;
  const char* p = reinterpret_cast<const char*>(payload) + 2;
  const char* end = reinterpret_cast<const char*>(payload) + size;
  while (p < end) {
    const char* nul = std::find(p, end, '\0');
    std::string text(p, nul);
    const bool terminated = nul != end;
    p = terminated ? nul + 1 : end;
    if (!haveTitle) {
      if (!terminated) break;
      record.title = std::move(text);
      haveTitle = true;
    } else if (!key) {
      if (!terminated) break;
      key = std::move(text);
    } else {
      record.info.emplace_back(std::move(*key), std::move(text));
      key.reset();
    }
  }
  if (key) record.info.emplace_back(std::move(*key), std::string());

  if (!record.title.empty()) Report(0, "  Title: " + record.title);
  for (const auto& [name, value] : record.info) Report(0, "  " + name + ": " + value);
  return deck->AddBlock(CassetteBlock::kPZXHeader, payloadOffset_, size, std::move(record));
}

Status CassetteTapePZX::ParsePULS(const std::uint8_t* payload, std::uint32_t size) {
  if (size < 2) {
    Report(1, "The PULS block size is invalid: " + std::to_string(size));
    return Status::malformed;
  }
  CassetteBlock::PZXPULSBlock record;
  record.entries.reserve(size / 2);
  std::uint32_t at = 0;
  auto next = [&] {
    const std::uint16_t w = U16(payload + at);
    at += 2;
    return w;
  };
  while (size - at >= 2) {
    std::uint32_t w = next();
    std::uint16_t count = 1;
    if (w > 0x8000) {
      count = static_cast<std::uint16_t>(w & 0x7FFF);
      if (size - at < 2) {
        Report(2, "Insufficent bytes PULS. Duration > 0x8000");
        return Status::malformed;
      }
      w = next();
    }
    std::uint32_t duration = w;
    if (w >= 0x8000) {
      if (size - at < 2) {
        Report(2, "Insufficent bytes PULS. Duration >= 0x8000");
        return Status::malformed;
      }
      duration = ((w & 0x7FFF) << 16) | next();
    }
    record.entries.push_back({count, duration});
  }
  record.entries.shrink_to_fit();
  return deck->AddBlock(CassetteBlock::kPZXPulses, payloadOffset_, size, std::move(record));
}

Status CassetteTapePZX::ParseDATA(const std::uint8_t* payload, std::uint32_t size) {
  if (size < 8) {
    Report(1, "The DATA block size is invalid: " + std::to_string(size));
    return Status::malformed;
  }
  CassetteBlock::PZXDATABlock record;
  const std::uint32_t word = U32(payload);
  record.bitCount = word & 0x7FFFFFFF;
  record.initialLevel = static_cast<std::uint8_t>(word >> 31);
  record.tail = U16(payload + 4);
  const std::uint32_t p0 = payload[6];
  const std::uint32_t p1 = payload[7];
  const std::uint64_t streamBytes = (std::uint64_t{record.bitCount} + 7) / 8;
  if (8 + 2 * std::uint64_t{p0 + p1} + streamBytes > size) {
    Report(2, "Size of DATA block stream (" + std::to_string(streamBytes) + " bytes) exceeds block size " +
                  std::to_string(size));
    return Status::malformed;
  }
  const std::uint8_t* p = payload + 8;
  for (std::uint32_t i = 0; i < p0; ++i, p += 2) record.zeroPulses.push_back(U16(p));
  for (std::uint32_t i = 0; i < p1; ++i, p += 2) record.onePulses.push_back(U16(p));
  record.data.assign(p, p + streamBytes);
  return deck->AddBlock(CassetteBlock::kPZXData, payloadOffset_, size, std::move(record));
}

Status CassetteTapePZX::ParsePAUS(const std::uint8_t* payload, std::uint32_t size) {
  if (size < 4) {
    Report(1, "PAUS block size is invalid: " + std::to_string(size));
    return Status::malformed;
  }
  const std::uint32_t word = U32(payload);
  CassetteBlock::PZXPAUSBlock record{word & 0x7FFFFFFF, static_cast<std::uint8_t>(word >> 31)};
  return deck->AddBlock(CassetteBlock::kPZXPause, payloadOffset_, size, std::move(record));
}

Status CassetteTapePZX::ParseSTOP(const std::uint8_t* payload, std::uint32_t size) {
  if (size < 2) {
    Report(1, "The STOP block size is invalid: " + std::to_string(size));
    return Status::malformed;
  }
  CassetteBlock::PZXSTOPBlock record{U16(payload)};
  return deck->AddBlock(CassetteBlock::kPZXStop, payloadOffset_, size, std::move(record));
}
