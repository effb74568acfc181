// The ULA's port: every even port address. Reads return the keyboard
// half-rows selected by the address's high byte in bits 0-4 (a pressed key
// reads 0) and the EAR input in bit 6; writes set the border (bits 0-2), MIC
// (bit 3) and the speaker (bit 4).
#include <array>

#include "machine/MachineHostServices.h"
#include "machine/TapeDeckLink.h"
#include "models/spectrum/Speccy.h"
#include "peripherals/sound/Beeper.h"

namespace {

// Extra keys of a front end's keyboard and the Spectrum key pair each stands for.
struct ExtraKey {
  std::uint16_t flag;
  KeyboardKey first;
  KeyboardKey second;
};
constexpr std::array kExtraKeys{
    ExtraKey{0x0040, spectrum::KeyFromName("Caps Shift"), spectrum::KeyFromName("0")},
    ExtraKey{0x0080, spectrum::KeyFromName("Symbol Shift"), spectrum::KeyFromName("O")},
    ExtraKey{0x0100, spectrum::KeyFromName("Symbol Shift"), spectrum::KeyFromName("M")},
    ExtraKey{0x0200, spectrum::KeyFromName("Symbol Shift"), spectrum::KeyFromName("N")},
    ExtraKey{0x0400, spectrum::KeyFromName("Symbol Shift"), spectrum::KeyFromName("J")},
    ExtraKey{0x0800, spectrum::KeyFromName("Symbol Shift"), spectrum::KeyFromName("L")},
    ExtraKey{0x1000, spectrum::KeyFromName("Symbol Shift"), spectrum::KeyFromName("3")},
    ExtraKey{0x2000, spectrum::KeyFromName("Symbol Shift"), spectrum::KeyFromName("V")},
    ExtraKey{0x4000, spectrum::KeyFromName("Symbol Shift"), spectrum::KeyFromName("7")},
};

}  // namespace

std::uint8_t Speccy::SetKeyInMatrix(HalfRows& halfRows, KeyboardKey key) {
  const auto bit = static_cast<std::uint8_t>(4 - key / 8);
  halfRows[7 - key % 8] |= static_cast<std::uint8_t>(1u << bit);
  return bit;
}

void Speccy::RefreshKeyboardMatrix(InputState& input) {
  input.halfRows = input.rawHalfRows;
  if (input.extraKeys) {
    const std::uint16_t flags = *input.extraKeys;
    for (const ExtraKey& extra : kExtraKeys) {
      if (flags & extra.flag) {
        SetKeyInMatrix(input.halfRows, extra.first);
        SetKeyInMatrix(input.halfRows, extra.second);
      }
    }
  }
}

std::uint8_t Speccy::ReadPort(std::uint16_t port) {
  if (input_ && input_->frame != lastInputFrame_) {
    RefreshKeyboardMatrix(*input_);
    lastInputFrame_ = input_->frame;
    keyboardCacheValid_ = false;
  }
  // Nobody answers an odd port: the data bus holds what the ULA is fetching.
  if (port & 1) return GetFloatingBusValue();

  // Bit 6 follows the EAR line, which the speaker output (bit 4) pulls high;
  // on an Issue 2 board the MIC output (bit 3) is enough.
  std::uint8_t value = 0xBF;
  const bool issue2Board = issue2_ && (GetModel() == Model::spectrum_16k || GetModel() == Model::spectrum_48k);
  if ((lastPortFE_ & 0x10) || (issue2Board && (lastPortFE_ & 0x08))) value = 0xFF;

  if (TapeDeckLink* deck = GetHost().GetTapeDeck()) {
    const TapeDeckLink::EdgeState& edge = deck->GetEdgeState();
    if (!edge.paused && IsTapeActive(edge.phase)) {
      value = static_cast<std::uint8_t>((value & ~0x40) | (edge.earLevel ? 0x40 : 0));
    }
  }

  if (!input_) return value;
  const auto highByte = static_cast<std::uint8_t>(port >> 8);
  if (keyboardCacheValid_ && highByte == keyboardCacheHighByte_) {
    return static_cast<std::uint8_t>((value & 0xE0) | keyboardCacheBits_);
  }
  // Every half-row whose address line is low is read at once.
  for (std::uint32_t row = 0; row < 8; ++row) {
    if (!(highByte & (1u << row))) value = static_cast<std::uint8_t>(value & ~input_->halfRows[row]);
  }
  keyboardCacheValid_ = true;
  keyboardCacheHighByte_ = highByte;
  keyboardCacheBits_ = value & 0x1F;
  return value;
}

void Speccy::WritePort(std::uint16_t port, std::uint8_t value) {
  if (port & 1) return;
  const std::uint32_t now = cpu_.tStates;
  lastPortFE_ = value;
  std::int16_t level = 0;
  if (value & 0x10) level = (value & 0x08) ? beeper_->GetLoudAmplitude() : beeper_->GetAmplitude();
  beeper_->SetLevel(now, level);

  const auto colour = static_cast<std::uint8_t>(value & 7);
  std::vector<BorderChange>& border = screen_.borderChanges;
  if (border.empty() || border.back().colour != colour) {
    border.push_back({static_cast<std::int32_t>(now), colour});
  }
}
