#include "tape/CassetteTapeCSW.h"

#include <algorithm>
#include <string_view>

#include "foundation/ByteCursor.h"
#include "tape/CassetteBlock.h"
#include "tape/CassetteDeck.h"

namespace {

constexpr std::string_view kTag = "[CSWC] ";
constexpr std::string_view kSignature = "Compressed Square Wave";
constexpr std::size_t kVersion1DataStart = 32;
constexpr std::size_t kVersion2ExtensionStart = 52;
constexpr std::size_t kApplicationLength = 16;

}  // namespace

Status CassetteTapeCSW::Parse() {
  const std::vector<std::uint8_t>& bytes = Bytes();
  const std::size_t n = bytes.size();
  auto refuse = [&](const std::string& text) {
    Message(kTag, 2, text);
    return Status::malformed;
  };
  if (n < kVersion1DataStart) return refuse("The .csw file is too small (" + std::to_string(n) + " bytes) to be valid");
  if (!std::equal(kSignature.begin(), kSignature.end(), bytes.begin()) || bytes[kSignature.size()] != 0x1A)
    return refuse("Incorrect .csw file signature");

  ByteCursor in(bytes);
  in.Skip(kSignature.size() + 1);
  CassetteBlock::CSWBlock record;
  in.ReadU8(record.majorVersion);
  in.ReadU8(record.minorVersion);
  Message(kTag, 0, "CSW Version " + std::to_string(record.majorVersion) + "." + std::to_string(record.minorVersion));

  std::uint8_t flags = 0;
  if (record.majorVersion >= 2) {
    if (n < kVersion2ExtensionStart)
      return refuse("The .csw file is too small (" + std::to_string(n) + " bytes) to be a valid CSW v2 file");
    std::uint32_t pulses = 0;
    std::uint8_t extensionLength = 0;
    in.ReadU32LE(record.sampleRate);
    in.ReadU32LE(pulses);
    record.expectedPulseCount = pulses;
    in.ReadU8(record.compressionType);
    in.ReadU8(flags);
    in.ReadU8(extensionLength);
    in.ReadString(kApplicationLength, record.encodingApplication);
    record.encodingApplication.resize(std::min(record.encodingApplication.find('\0'), kApplicationLength));
    // The extension must lie inside the image, or the pulse data would start past its end.
    if (!in.ReadBytes(extensionLength, record.headerExtension))
      return refuse("The .csw file's header extension of " + std::to_string(extensionLength) +
                    " bytes runs past the end of the file");
  } else {
    std::uint16_t rate = 0;
    in.ReadU16LE(rate);
    record.sampleRate = rate;
    in.ReadU8(record.compressionType);
    in.ReadU8(flags);
    in.Skip(kVersion1DataStart - in.Offset());
  }
  record.initialPolarity = (flags & 1) != 0;
  return deck->DecodeCSW(std::move(record), in.Rest(), 0);
}
