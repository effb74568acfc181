#include "peripherals/sound/AY8912.h"

#include <algorithm>
#include <fmt/format.h>

#include "foundation/GlimmyLog.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextFormat.h"
#include "machine/Machine.h"

namespace {

// Width of each register: the coarse tone periods have 4 bits, the noise
// period and the amplitudes 5 (bit 4 of an amplitude selects the envelope),
// the envelope shape 4.
constexpr std::array<std::uint8_t, AY8912::kRegisterCount> kRegisterMasks{
    0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F, 0xFF, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF};

// The DAC's sixteen steps as fractions of 0xFFFF: roughly 3 dB apart, as
// measured on the chip's output.
constexpr std::array<std::uint32_t, 16> kLevelCurve{0,     867,   1127,  1725,  2767,  4345,  6546,  9449,
                                                     13130, 17659, 23107, 29539, 37018, 45607, 55367, 65535};

// A floating register is a charge on the data bus lines; left alone, one bit
// leaks away every 49000 T-states, in an order that differs between the
// original chips and those of the later models.
constexpr std::uint32_t kDecayTStates = 49000;
constexpr std::array<std::uint8_t, 8> kOriginalDecayOrder{7, 6, 5, 4, 3, 2, 1, 0};
constexpr std::array<std::uint8_t, 8> kLaterDecayOrder{2, 0, 1, 3, 7, 6, 4, 5};

// Envelope shape bits (R13).
constexpr std::uint32_t kHold = 0x01;
constexpr std::uint32_t kAlternate = 0x02;
constexpr std::uint32_t kAttack = 0x04;
constexpr std::uint32_t kContinue = 0x08;

// R7: bits 0-2 switch the tones of A, B, C off, bits 3-5 their noise; bits 6
// and 7 make the I/O ports outputs.
constexpr std::uint8_t kPortAOutput = 0x40;
constexpr std::uint8_t kPortBOutput = 0x80;

bool LogLevelAtLeast(std::uint32_t level) {
  return static_cast<std::uint32_t>(SettingsStore::Instance().AYLogLevel) >= level;
}

void LogInfo(const std::string& text) { GlimmyLog::Instance().Log(0, "[AY  ] " + text); }

}  // namespace

AY8912::AY8912(Machine& machine, std::uint32_t clock, std::uint32_t step)
    : EmulatedAudioDevice(AudioDeviceKind::ay),
      machine_(machine),
      frameTStates_(machine.GetTiming().frameTStates),
      clock_(clock),
      step_(step),
      samples_(kSamplesPerFrame, 0) {
  changes_.reserve(40);
  // T x 882 / frame length without a division: with the scale rounded up, the
  // product's error stays below T / 2^40, less than the 1 / frame length that
  // separates a fraction from the next whole number while the frame is
  // shorter than 2^20 T-states. Longer frames divide.
  if (frameTStates_ != 0 && frameTStates_ < (1u << 20)) {
    sampleScale_ = (std::uint64_t{kSamplesPerFrame} << kSampleScaleBits) / frameTStates_ + 1;
  }
  const Model model = machine.GetModel();
  laterDecayOrder_ = model == Model::spectrum_plus2 || model == Model::spectrum_plus2A || model == Model::spectrum_plus3;
  // The base took the volume before this class's table existed.
  SetVolume(GetVolume());
  Reset();
}

AY8912::~AY8912() {
  if (LogLevelAtLeast(1)) LogInfo(fmt::format("Highest change count = {}", largestChangeCount_));
}

void AY8912::SetVolume(std::int32_t percent) {
  EmulatedAudioDevice::SetVolume(percent);
  const std::uint32_t full = static_cast<std::uint32_t>(GetVolume()) * 6144 / 100;
  for (std::size_t i = 0; i < levelTable_.size(); ++i) {
    levelTable_[i] = i == 0 ? 0 : static_cast<std::int16_t>((full * kLevelCurve[i] + 0x8000) / 0xFFFF);
  }
}

void AY8912::Reset() {
  if (LogLevelAtLeast(1)) LogInfo("Reset");
  logWrites_ = LogLevelAtLeast(2);
  selected_ = 0;
  floatingValue_ = 0;
  floatingReference_ = 0;
  registers_.fill(0);
  changes_.clear();
  generators_ = Generators{};
  for (std::uint8_t reg = 0; reg < kRegisterCount; ++reg) SetRegister(reg, 0);
}

std::uint64_t AY8912::NowTStates() const { return machine_.GetTotalTStates(); }

void AY8912::SetRegister(std::uint8_t reg, std::uint8_t value) {
  if (reg >= kRegisterCount) {
    floatingValue_ = value;
    floatingReference_ = NowTStates();
    return;
  }
  registers_[reg] = value & kRegisterMasks[reg];
  Apply(generators_, reg, value);
}

void AY8912::Apply(Generators& g, std::uint8_t reg, std::uint8_t value) {
  g.heard[reg] = value & kRegisterMasks[reg];
  switch (reg) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5: {
      const std::size_t channel = reg / 2;
      std::uint32_t period = (std::uint32_t{g.heard[channel * 2 + 1]} << 8) | g.heard[channel * 2];
      if (period == 0) period = 1;
      g.tonePeriod[channel] = period;
      g.toneCounter[channel] %= period;
      break;
    }
    case 6:
      g.noiseCounter = 0;
      break;
    case 11:
    case 12:
      g.envelopePeriod = (std::uint32_t{g.heard[12]} << 8) | g.heard[11];
      break;
    case 13:
      // Writing the shape restarts the envelope, even with the same shape.
      g.envelopeCycle = 0;
      g.envelopeStep = 0;
      g.envelopePrescaler = 0;
      g.envelopeShape = g.heard[13];
      break;
    default:
      break;
  }
}

void AY8912::WriteSelectedRegister(std::uint8_t value, std::uint32_t tState) {
  if (logWrites_) LogInfo(fmt::format("Setting register {} data {}", selected_, value));
  if (selected_ >= kRegisterCount) {
    floatingValue_ = value;
    floatingReference_ = NowTStates();
    return;
  }
  registers_[selected_] = value & kRegisterMasks[selected_];
  // A write during the instruction that ran past the frame end belongs to the
  // frame's last sample rather than to none.
  std::uint64_t sample = frameTStates_ == 0 ? 0 : kSamplesPerFrame - 1;
  if (tState < frameTStates_) {
    sample = sampleScale_ != 0 ? (std::uint64_t{tState} * sampleScale_) >> kSampleScaleBits
                               : std::uint64_t{tState} * kSamplesPerFrame / frameTStates_;
  }
  changes_.push_back({static_cast<std::uint16_t>(sample), selected_, value});
}

std::uint8_t AY8912::ReadSelectedRegister() {
  if (selected_ >= kRegisterCount) {
    const std::uint64_t elapsed = NowTStates() - floatingReference_;
    const std::uint64_t lost = std::min<std::uint64_t>(elapsed / kDecayTStates, 8);
    const auto& order = laterDecayOrder_ ? kLaterDecayOrder : kOriginalDecayOrder;
    for (std::uint64_t i = 0; i < lost; ++i) floatingValue_ &= static_cast<std::uint8_t>(~(1u << order[i]));
    return floatingValue_;
  }
  switch (selected_) {
    case 14:
      return (registers_[7] & kPortAOutput) ? registers_[14] : 0xFF;
    case 15:
      return (registers_[7] & kPortBOutput) ? registers_[15] : 0xFF;
    default:
      return registers_[selected_];
  }
}

void AY8912::StartFrame() {
  // Register writes come thousands of times a frame; the setting is looked at
  // once a frame for them.
  logWrites_ = LogLevelAtLeast(2);
  largestChangeCount_ = std::max<std::uint64_t>(largestChangeCount_, changes_.size());
  // The frame end replays and empties the list; what is left was written
  // between frames (by a script or the debugger) and takes effect now.
  for (const ChangeRecord& change : changes_) Apply(generators_, change.reg, change.value);
  changes_.clear();
  if (LogLevelAtLeast(3)) LogState();
}

void AY8912::EnvelopeStep(Generators& g) {
  const bool attack = (g.envelopeShape & kAttack) != 0;
  if (g.envelopeStep == 0) {
    if (g.envelopeCycle == 0 || (g.envelopeShape & kContinue) == 0) {
      // A new shape starts at the top or the bottom; a shape without
      // continue drops to 0 after its first cycle.
      g.envelopeLevel = g.envelopeCycle == 0 ? (attack ? 0 : 15) : 0;
    } else if (g.envelopeShape & kHold) {
      // Holding shapes stay at the end of their first cycle: the top when
      // exactly one of attack and alternate is set in the register.
      const bool ownAttack = (g.heard[13] & kAttack) != 0;
      const bool alternate = (g.envelopeShape & kAlternate) != 0;
      g.envelopeLevel = ownAttack != alternate ? 15 : 0;
    } else {
      g.envelopeLevel = attack ? 0 : 15;
    }
  } else {
    const bool frozen =
        g.envelopeCycle > 0 && ((g.envelopeShape & kContinue) == 0 || (g.envelopeShape & kHold) != 0);
    if (!frozen) {
      if (attack && g.envelopeLevel < 15) ++g.envelopeLevel;
      if (!attack && g.envelopeLevel > 0) --g.envelopeLevel;
    }
  }
  if (++g.envelopeStep > 15) {
    // Only the first, the second and any later cycle differ: the count stops
    // at 2 rather than wrap round to a first cycle after days of play.
    if (g.envelopeCycle < 2) ++g.envelopeCycle;
    g.envelopeStep = 0;
    if (g.envelopeShape & kAlternate) g.envelopeShape ^= kAttack;
  }
}

void AY8912::EnvelopeSteps(Generators& g, std::uint32_t count) {
  // A shape that holds, or stops after one cycle, keeps its level from the
  // first step of its second cycle on; from then on only the step and cycle
  // counts move (and the attack bit of an alternating shape).
  const bool stops = (g.envelopeShape & kContinue) == 0 || (g.envelopeShape & kHold) != 0;
  const bool settled = g.envelopeCycle > 1 || (g.envelopeCycle == 1 && g.envelopeStep > 0);
  if (stops && settled) {
    const std::uint32_t total = g.envelopeStep + count;
    const std::uint32_t cycles = total / 16;
    g.envelopeStep = total % 16;
    g.envelopeCycle = std::min<std::uint32_t>(g.envelopeCycle + cycles, 2);
    if ((g.envelopeShape & kAlternate) && (cycles & 1)) g.envelopeShape ^= kAttack;
    return;
  }
  for (std::uint32_t i = 0; i < count; ++i) EnvelopeStep(g);
}

void AY8912::EndFrame() {
  // The generators and the output table in locals: stores to the samples
  // could otherwise alias them, and nothing else touches them meanwhile.
  Generators g = generators_;
  std::array<std::int32_t, 16> levels{};
  std::copy(levelTable_.begin(), levelTable_.end(), levels.begin());
  const std::uint32_t step = step_;
  const ChangeRecord* changes = changes_.data();
  const std::size_t changeCount = changes_.size();
  std::size_t next = 0;
  std::int16_t* out = samples_.data();
  const std::size_t count = samples_.size();

  for (std::size_t i = 0; i < count; ++i) {
    while (next < changeCount && changes[next].sample <= i) {
      Apply(g, changes[next].reg, changes[next].value);
      ++next;
    }

    // Noise and envelope clock.
    g.tickAccumulator += step;
    const std::uint32_t ticks = g.tickAccumulator / kTickUnit;
    g.tickAccumulator %= kTickUnit;
    // Period 0 steps once a tick, as period 1 does.
    std::uint32_t steps = ticks;
    if (g.envelopePeriod != 0) {
      g.envelopePrescaler += ticks;
      steps = 0;
      if (g.envelopePrescaler >= g.envelopePeriod) {
        steps = g.envelopePrescaler / g.envelopePeriod;
        g.envelopePrescaler %= g.envelopePeriod;
      }
    } else {
      g.envelopePrescaler = 0;
    }
    if (steps != 0) EnvelopeSteps(g, steps);

    // Noise: a 17-bit shift register with taps at bits 0 and 3.
    const std::uint32_t noisePeriod = g.heard[6];
    g.noiseCounter += ticks;
    do {
      if (g.noiseCounter < noisePeriod) break;
      g.noiseCounter -= noisePeriod;
      g.noiseOutput = static_cast<std::uint32_t>(g.noiseShift & 1);
      if (g.noiseOutput) g.noiseShift ^= 0x24000;
      g.noiseShift >>= 1;
    } while (noisePeriod != 0);

    // Tones, counted in half-ticks.
    const std::uint32_t sum = g.toneAccumulator + step;
    const std::uint32_t halfTicks = sum >> 19;
    g.toneAccumulator = sum & 0x7FFFF;
    const std::uint32_t mixer = g.heard[7];
    std::int32_t level = 0;
    for (std::size_t channel = 0; channel < 3; ++channel) {
      g.toneCounter[channel] += halfTicks;
      if (g.toneCounter[channel] >= g.tonePeriod[channel]) {
        g.toneOutput[channel] ^= 1;
        g.toneCounter[channel] -= g.tonePeriod[channel];
      }
      const bool toneOn = g.toneOutput[channel] != 0 || ((mixer >> channel) & 1) != 0;
      const bool noiseOn = g.noiseOutput != 0 || ((mixer >> (channel + 3)) & 1) != 0;
      if (toneOn && noiseOn) {
        const std::uint32_t amplitude = g.heard[8 + channel];
        level += levels[(amplitude & 0x10) ? g.envelopeLevel : (amplitude & 0x0F)];
      }
    }
    out[i] = static_cast<std::int16_t>(level);
  }
  // Writes stamped past the last sample (none, as positions are capped) would
  // otherwise never reach the generators.
  for (; next < changeCount; ++next) Apply(g, changes[next].reg, changes[next].value);
  generators_ = g;
  largestChangeCount_ = std::max<std::uint64_t>(largestChangeCount_, changeCount);
  changes_.clear();
}

void AY8912::MixInto(std::span<std::int16_t> mix) const {
  if (mix.size() != samples_.size()) return;
  MixSaturating(samples_, mix);
}

void AY8912::DumpState(std::vector<std::string>& lines) const {
  static constexpr std::array<char, 3> kNames{'A', 'B', 'C'};
  const Generators& g = generators_;
  for (std::size_t channel = 0; channel < kNames.size(); ++channel) {
    const char name = kNames[channel];
    lines.push_back(fmt::format("  {}cu {} {}p {} {}o {}", name, g.toneCounter[channel], name,
                                g.tonePeriod[channel], name, g.toneOutput[channel]));
  }
  lines.push_back(fmt::format("  Ncu {} No {}, Ecu {} El {} Ectrl {:x}", g.noiseCounter, g.noiseOutput,
                              g.envelopePrescaler, g.envelopeLevel, g.envelopeShape));
  lines.push_back("  Floating register: " + utils::Hex8(floatingValue_));
  for (std::uint8_t first : {0, 8}) {
    std::string line = "  ";
    for (std::uint8_t reg = first; reg < first + 8; ++reg) {
      line += fmt::format("R{:02X}:{}  ", reg, utils::Hex8(registers_[reg]));
    }
    lines.push_back(line);
  }
  lines.push_back("  Mixer: " + utils::ToBinaryString(registers_[7], 8));
  lines.push_back(fmt::format("  Clock speed: {} hz", clock_));
  lines.push_back(fmt::format("  Max register changes in a frame: {}", largestChangeCount_));
}

void AY8912::LogState() const {
  std::vector<std::string> lines;
  DumpState(lines);
  for (const std::string& line : lines) LogInfo(line);
}
