#include "snapshot/SnapshotSNX.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/ByteCursor.h"
#include "foundation/SettingsStore.h"
#include "machine/Machine.h"
#include "machine/SpectrumState.h"
#include "snapshot/SnapshotHost.h"
#include "snapshot/SnapshotSNA.h"

namespace {

constexpr std::uint8_t kShortLiteral = 0xE0;
constexpr std::uint8_t kShortFill = 0xF0;
constexpr std::uint8_t kLongFillKind = 0xFF;

// The labels of header bytes 33 to 42, in file order.
constexpr std::string_view kFieldLabels[] = {"Interface 1: ", "Flash: ",  "Attributes: ", "zy_sw: ",
                                             "R Emulated: ",  "Int. Freq.: ", "RS232: ", "Sound: ",
                                             "Border Emu.: ", "IM2 Vector: "};

std::string TwoHexDigits(std::uint8_t value) {
  char text[4];
  std::snprintf(text, sizeof text, "%2x", value);
  return text;
}

}  // namespace

SnapshotSNX::SnapshotSNX(SnapshotHost& host, std::shared_ptr<DataSource> image)
    : SnapshotReader(host, FileFormat::snx, std::move(image)) {}

Status SnapshotSNX::Parse() {
  const std::span<const std::uint8_t> bytes = Bytes();
  if (bytes.size() < kMinimumSize) return Status::bad_size;
  if (!std::equal(bytes.begin(), bytes.begin() + 4, "XSNA")) {
    Report(kTag, 2, "Missing header of 'XSNA'");
    return Status::malformed;
  }
  const std::size_t headerLength = static_cast<std::size_t>((bytes[4] << 8) | bytes[5]);
  if (headerLength != kHeaderLength) {
    Report(kTag, 2, "SNX reported header length of " + std::to_string(headerLength) + " bytes. Expected 37.");
    return Status::malformed;
  }
  if (!CreateMachine(Model::spectrum_48k)) return Status::unsupported_hardware;
  SpectrumState* speccy = GetSpectrumState();
  if (speccy == nullptr) return Status::error_creating_machine;
  ApplySNARegisterHeader(*this, bytes.subspan(6, 27));
  Report(kTag, 0, "Header length: " + std::to_string(headerLength));
  for (std::size_t field = 0; field < std::size(kFieldLabels); ++field)
    Report(kTag, 0, std::string(kFieldLabels[field]) + TwoHexDigits(bytes[33 + field]));
  if ((bytes[36] & 3) == 0) SetEmulatedJoystick(EmulatedJoystick::kempston, ControllerType::controller_1);
  if (bytes[33] == 1) AttachPeripheral(PeripheralType::zx_if1, 8);

  std::vector<std::uint8_t> ram(kRAMSize, 0);
  const Status decoded = DecodeRAM(ram, bytes.subspan(kDataOffset));
  if (decoded != Status::ok) return decoded;
  speccy->LoadRAMImage(memview(ram));
  PopSNAProgramCounter(*GetHost().GetMachine());
  return Status::ok;
}

Status SnapshotSNX::DecodeRAM(std::span<std::uint8_t> destination, std::span<const std::uint8_t> data) {
  const bool trace = GetHost().GetSettings().SnapshotProcessingLogLevel >= 2;
  if (trace) Report(kTag, 0, "-- RAM Decode Start -- ");
  ByteCursor in(data);
  const std::size_t capacity = destination.size();
  // Counts are size_t: a count near 0xDFFF added to a nearly full image
  // cannot wrap.
  std::size_t filled = 0;
  while (filled < capacity && in.Remaining() > 0) {
    std::uint8_t first = 0;
    in.ReadU8(first);
    std::size_t count = 0;
    bool fill = false;
    bool longBlock = false;
    if (first < kShortLiteral) {
      std::uint8_t low = 0;
      std::uint8_t kind = 0;
      if (!in.ReadU8(low) || !in.ReadU8(kind)) {
        Report(kTag, 2, "Block header runs past the end of the data");
        return Status::malformed;
      }
      count = (static_cast<std::size_t>(first) << 8) | low;
      fill = kind == kLongFillKind;
      longBlock = true;
    } else {
      count = static_cast<std::size_t>(first & 0x0F) + 1;
      fill = first >= kShortFill;
    }
    if (trace)
      Report(kTag, 0,
             std::string(longBlock ? "  Long" : "  Short") + " block, count: " + std::to_string(count) +
                 ", compressed: " + (fill ? "true" : "false"));
    if (fill) {
      std::uint8_t value = 0;
      if (!in.ReadU8(value)) {
        Report(kTag, 2, "Block fill byte runs past the end of the data");
        return Status::malformed;
      }
      if (count > capacity - filled) {
        Report(kTag, 2, "Block fill count would overflow RAM");
        return Status::malformed;
      }
      std::fill_n(destination.begin() + static_cast<std::ptrdiff_t>(filled), count, value);
    } else {
      if (count > capacity - filled) {
        Report(kTag, 2, "Block copy count would overflow RAM");
        return Status::malformed;
      }
      if (!in.Has(count)) {
        Report(kTag, 2, "Block copy count would overflow input");
        return Status::malformed;
      }
      const std::span<const std::uint8_t> literal = in.Rest().first(count);
      std::copy(literal.begin(), literal.end(), destination.begin() + static_cast<std::ptrdiff_t>(filled));
      in.Skip(count);
    }
    filled += count;
  }
  if (trace) Report(kTag, 0, "-- RAM Decode End -- ");
  if (filled != capacity) {
    Report(kTag, 1,
           "Expected SNX RAM decode to fill 48K memory - only populated " + std::to_string(filled) + " bytes");
  }
  return Status::ok;
}
