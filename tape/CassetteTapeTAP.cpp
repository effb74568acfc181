#include "tape/CassetteTapeTAP.h"

#include <string>

#include "foundation/TextFormat.h"
#include "tape/CassetteBlock.h"
#include "tape/CassetteDeck.h"

namespace {

constexpr std::string_view kTag = "[TAPC] ";

// An Ace tape starts with the length of its 26-byte header record.
bool IsJupiterTape(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() >= 2 && bytes[0] == 0x1A && bytes[1] == 0x00;
}

}  // namespace

Model CassetteTapeTAP::GetPreferredModel() {
  const Model result = CassetteTape::GetPreferredModel();
  const std::vector<std::uint8_t>& bytes = Bytes();
  if (bytes.empty()) return result;
  if (IsJupiterTape(bytes)) {
    Message(kTag, 0, "The tape image appears to be a Jupiter ACE tape");
    return Model::ace;
  }
  if (bytes[0] == 0x13) {
    Message(kTag, 0, "The tape image appears to be a ZX Spectrum tape");
    return result;
  }
  Message(kTag, 1,
          "The tape image doesn't appear to be a ZX Spectrum or Jupiter ACE tape (first byte is " +
              utils::Hex8(bytes[0]) + ")");
  return result;
}

Status CassetteTapeTAP::Parse() {
  const std::vector<std::uint8_t>& bytes = Bytes();
  const std::uint64_t size = bytes.size();
  if (size < 5) {
    Message(kTag, 2, "The file is too small (" + std::to_string(size) + " bytes) to be a valid .tap file");
    return Status::malformed;
  }
  const bool jupiter = IsJupiterTape(bytes);
  std::uint64_t position = 0;
  std::uint64_t number = 1;
  std::int32_t nextJupiterType = 0;
  // One or two bytes after the last complete record are ignored.
  while (position + 3 <= size) {
    const std::uint64_t n = bytes[position] | (bytes[position + 1] << 8);
    const std::uint64_t bodyStart = position + 2;
    if (n > size - bodyStart) {
      Message(kTag, 1,
              "Stopped reading the tape image at block #" + std::to_string(number) + " as its length of " +
                  std::to_string(n) + " bytes would exceed the remaining size of the .tap file");
      return Status::ok;
    }
    std::vector<std::uint8_t> body(bytes.begin() + static_cast<std::ptrdiff_t>(bodyStart),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(bodyStart + n));
    Status status;
    if (jupiter) {
      status = deck->AddBlock(CassetteBlock::kJupiterTAP, bodyStart, n,
                              CassetteBlock::JupiterTAPBlock{std::move(body), nextJupiterType});
      nextJupiterType ^= 1;
    } else {
      status = deck->AddBlock(CassetteBlock::kTAP, bodyStart, n, CassetteBlock::TAPBlock{std::move(body)});
    }
    position = bodyStart + n;
    ++number;
    if (status != Status::ok) return status;
  }
  return Status::ok;
}
