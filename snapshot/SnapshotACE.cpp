#include "snapshot/SnapshotACE.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "foundation/ByteCursor.h"
#include "machine/JupiterState.h"
#include "machine/Machine.h"
#include "snapshot/SnapshotHost.h"
#include "z80/Z80.h"

namespace {

constexpr std::uint8_t kMarker = 0xED;
constexpr std::size_t kVideoCopy = 0x2400;
constexpr std::size_t kCharacterCopy = 0x2C00;
constexpr std::size_t kUserCopy = 0x3C00;
constexpr std::size_t kExpansionStart = 0x4000;

std::string Hex(std::uint32_t value) { return fmt::format("{:x}", value); }

std::uint16_t Word(const std::vector<std::uint8_t>& image, std::size_t address) {
  return static_cast<std::uint16_t>(image[address] | (image[address + 1] << 8));
}

}  // namespace

SnapshotACE::SnapshotACE(SnapshotHost& host, std::shared_ptr<DataSource> image)
    : SnapshotReader(host, FileFormat::ace, std::move(image)) {}

Status SnapshotACE::Parse() {
  const std::span<const std::uint8_t> file = Bytes();
  if (file.size() < kMinFileSize || file.size() > kMaxFileSize) {
    Report(kTag, 2, "Invalid file size for an ACE snapshot: " + std::to_string(file.size()) + " bytes");
    return Status::bad_size;
  }
  if (!CreateMachine(Model::ace)) return Status::out_of_memory;
  Machine* machine = GetHost().GetMachine();
  JupiterState* ace = machine ? machine->GetJupiterState() : nullptr;
  if (ace == nullptr) return Status::error_creating_machine;

  std::vector<std::uint8_t> image(kImageEnd, 0);
  DecodeImage(file, image);
  const Status applied = ApplySystemBlock(image);
  if (applied != Status::ok) return applied;

  const std::span<std::uint8_t> ram = ace->GetRAMBlock();
  if (image.size() < kExpansionStart || ram.size() < JupiterState::kBaseRAM) return Status::malformed;
  const auto copy = [&](std::size_t from, std::size_t to, std::size_t count) {
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(from), count, ram.begin() + static_cast<std::ptrdiff_t>(to));
  };
  copy(kVideoCopy, JupiterState::kVideoRAM, 0x400);
  copy(kCharacterCopy, JupiterState::kCharacterRAM, 0x400);
  copy(kUserCopy, JupiterState::kUserRAM, 0x400);
  const std::size_t expansion = image.size() - kExpansionStart;
  if (expansion != 0) {
    if (ram.size() < JupiterState::kExpansionRAM + expansion) return Status::malformed;
    copy(kExpansionStart, JupiterState::kExpansionRAM, expansion);
  }
  return Status::ok;
}

void SnapshotACE::DecodeImage(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& image) {
  image.resize(kImageEnd, 0);
  ByteCursor in(file);
  std::size_t out = kImageStart;
  bool ended = false;
  std::uint8_t byte = 0;
  while (in.ReadU8(byte)) {
    if (byte != kMarker) {
      if (out >= kImageEnd) {
        Report(kTag, 1, "Bad image: the single byte would exceed output buffer");
        break;
      }
      image[out++] = byte;
      continue;
    }
    std::uint8_t count = 0;
    if (!in.ReadU8(count)) {
      Report(kTag, 1, "Bad image: The final byte is an ED marker (expected a byte to follow)");
      break;
    }
    if (count == 0) {
      ended = true;
      break;
    }
    std::uint8_t value = 0;
    if (!in.ReadU8(value)) {
      Report(kTag, 1, "Bad image: out of input for the ED repeat byte");
      break;
    }
    if (out + count > kImageEnd) {
      Report(kTag, 1, "Bad image: repeated byte would exceed output buffer");
      break;
    }
    std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(out), count, value);
    out += count;
  }
  if (!ended) Report(kTag, 1, "EOF marker (ED,00) not found");
  Report(kTag, 0, "Uncompressed image size: " + std::to_string(out) + " bytes");
  image.resize(out);
}

std::uint16_t SnapshotACE::RAMSizeFromRAMTOP(std::uint16_t ramTop) {
  if ((ramTop & 0x3FFF) == 0) return static_cast<std::uint16_t>(ramTop - 0x3400);
  Report(kTag, 1, "Unexpected ramTop size of 0x" + Hex(ramTop));
  return static_cast<std::uint16_t>(JupiterState::kBaseRAM);
}

Status SnapshotACE::ApplySystemBlock(const std::vector<std::uint8_t>& image) {
  // The block must reach its last slot, R at 0x2140.
  if (image.size() <= kRegisterBlock + kRegisterBlockSize - 4u) {
    Report(kTag, 2, "Invalid decoompressed memory size of " + std::to_string(image.size()) + " bytes");
    return Status::malformed;
  }
  const std::uint16_t ramTop = Word(image, kRAMTOPAddress);
  if (ramTop >= 1 && ramTop <= 0x3FFF) {
    Report(kTag, 2, "Invalid RAMTOP value of 0x" + Hex(ramTop));
    return Status::malformed;
  }
  const std::uint16_t size = RAMSizeFromRAMTOP(ramTop);
  Machine* machine = GetHost().GetMachine();
  if (machine == nullptr || !machine->SetRAMSize(size)) {
    Report(kTag, 2, "Unsupported Jupiter RAM size of " + std::to_string(size / 1024) + "K");
    return Status::unsupported_hardware;
  }
  if ((ramTop & 0x3FFF) != 0) Report(kTag, 1, "Unexpected RAMTOP value of 0x" + Hex(ramTop));
  Report(kTag, 0, "Memory size " + std::to_string(size / 1024) + "K");

  glimz80::Z80& cpu = machine->GetZ80();
  const auto slot = [&](std::size_t index) { return kRegisterBlock + index * 4; };
  cpu.af = Word(image, slot(0));
  cpu.bc = Word(image, slot(1));
  cpu.de = Word(image, slot(2));
  cpu.hl = Word(image, slot(3));
  cpu.ix = Word(image, slot(4));
  cpu.iy = Word(image, slot(5));
  cpu.sp = Word(image, slot(6));
  cpu.pc = Word(image, slot(7));
  cpu.afAlt = Word(image, slot(8));
  cpu.bcAlt = Word(image, slot(9));
  cpu.deAlt = Word(image, slot(10));
  cpu.hlAlt = Word(image, slot(11));
  SetInterruptMode(image[slot(12)]);
  cpu.iff1 = image[slot(13)] != 0 ? 1 : 0;
  cpu.iff2 = image[slot(14)] != 0 ? 1 : 0;
  cpu.i = image[slot(15)];
  cpu.r = image[slot(16)];
  cpu.r7 = static_cast<std::uint8_t>(image[slot(16)] & 0x80);
  return Status::ok;
}
