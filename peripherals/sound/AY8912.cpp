#include "peripherals/sound/AY8912.h"

#include <algorithm>
#include <fmt/format.h>
#include <limits>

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

// Noise: a 17-bit shift register with taps at bits 0 and 3. A shift feeds
// bit 0 back into bits 16 and 13, so no bit fed back reaches bit 0 within 13
// shifts: up to 13 shifts at once take the register's low bits as their
// outputs (the last of them stays on the output) and feed them back together.
struct NoiseRun {
  std::int32_t shift = 0;
  std::uint32_t output = 0;
};

NoiseRun ShiftNoise(std::int32_t shift, std::uint32_t output, std::uint32_t count) {
  while (count != 0) {
    const std::uint32_t run = std::min<std::uint32_t>(count, 13);
    const std::int32_t low = shift & ((1 << run) - 1);
    output = static_cast<std::uint32_t>(shift >> (run - 1)) & 1;
    shift = (shift >> run) ^ (low << (17 - run)) ^ (low << (14 - run));
    count -= run;
  }
  return {shift, output};
}

// A tone counter taken over `samples` samples at once: each sample adds its
// half-ticks (`fewest` or one more; `halfTicks` in all) and, once the count
// reaches the period, flips the output and subtracts the period once. A
// period no larger than the fewest is reached every sample, so the counter
// keeps what the periods leave over; a counter below a longer period stays
// below it and flips once per period's worth. Only sample by sample is exact
// for the rest: a counter above a longer period, or a count that would wrap
// round.
struct ToneRun {
  bool exact = false;
  std::uint32_t counter = 0;
  std::uint32_t flips = 0;
};

ToneRun RunTone(std::uint32_t counter, std::uint32_t period, std::uint32_t halfTicks, std::uint32_t samples,
                std::uint32_t fewest) {
  const std::uint64_t total = std::uint64_t{counter} + halfTicks;
  if (period <= fewest) {
    if (total > std::numeric_limits<std::uint32_t>::max()) return {};
    return {true, static_cast<std::uint32_t>(total - std::uint64_t{samples} * period), samples};
  }
  if (counter >= period) return {};
  const auto sum = static_cast<std::uint32_t>(total);  // below 4096 + halfTicks
  return {true, sum % period, sum / period};
}

// The sample for each set of open gates (bit n for channel n): the channels'
// fixed levels, or the envelope's for those in `onEnvelope`.
void BuildMix(std::array<std::int32_t, 8>& mix, const std::array<std::int32_t, 3>& fixed, std::uint32_t onEnvelope,
              std::int32_t envelope) {
  std::array<std::int32_t, 3> level{};
  for (std::uint32_t channel = 0; channel < 3; ++channel) {
    level[channel] = (onEnvelope >> channel) & 1 ? envelope : fixed[channel];
  }
  for (std::uint32_t open = 0; open < 8; ++open) {
    mix[open] = ((open & 1) ? level[0] : 0) + ((open & 2) ? level[1] : 0) + ((open & 4) ? level[2] : 0);
  }
}

std::int32_t AYLogLevel(const Machine& machine) { return machine.Settings().AYLogLevel; }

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
  // The machine may be gone by now: the level last read counts.
  if (logLevel_ >= 1) LogInfo(fmt::format("Highest change count = {}", largestChangeCount_));
}

void AY8912::SetVolume(std::int32_t percent) {
  EmulatedAudioDevice::SetVolume(percent);
  const std::uint32_t full = static_cast<std::uint32_t>(GetVolume()) * 6144 / 100;
  for (std::size_t i = 0; i < levelTable_.size(); ++i) {
    levelTable_[i] = i == 0 ? 0 : static_cast<std::int16_t>((full * kLevelCurve[i] + 0x8000) / 0xFFFF);
  }
}

void AY8912::Reset() {
  logLevel_ = AYLogLevel(machine_);
  if (logLevel_ >= 1) LogInfo("Reset");
  logWrites_ = logLevel_ >= 2;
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
  logLevel_ = AYLogLevel(machine_);
  logWrites_ = logLevel_ >= 2;
  largestChangeCount_ = std::max<std::uint64_t>(largestChangeCount_, changes_.size());
  // The frame end replays and empties the list; what is left was written
  // between frames (by a script or the debugger) and takes effect now.
  for (const ChangeRecord& change : changes_) Apply(generators_, change.reg, change.value);
  changes_.clear();
  if (logLevel_ >= 3) LogState();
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
  const bool alternate = (g.envelopeShape & kAlternate) != 0;
  if ((g.envelopeShape & kContinue) != 0 && (g.envelopeShape & kHold) == 0) {
    // A repeating shape starts every cycle at the bottom or the top, as its
    // attack bit is then, and moves one level a step: its level follows from
    // where its last step falls in which cycle.
    if (count == 0) return;
    const std::uint32_t last = g.envelopeStep + count - 1;
    const bool attack = ((g.envelopeShape & kAttack) != 0) != (alternate && ((last / 16) & 1) != 0);
    g.envelopeLevel = attack ? last % 16 : 15 - last % 16;
  } else {
    // A shape that holds, or stops after one cycle, keeps its level from the
    // first step of its second cycle on; from then on only the step and cycle
    // counts move (and the attack bit of an alternating shape).
    for (; count != 0 && (g.envelopeCycle == 0 || (g.envelopeCycle == 1 && g.envelopeStep == 0)); --count) {
      EnvelopeStep(g);
    }
  }
  const std::uint32_t total = g.envelopeStep + count;
  const std::uint32_t cycles = total / 16;
  g.envelopeStep = total % 16;
  // Only the first, the second and any later cycle differ.
  g.envelopeCycle = std::min<std::uint32_t>(g.envelopeCycle + cycles, 2);
  if (alternate && (cycles & 1)) g.envelopeShape ^= kAttack;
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

  // What the samples read and change, in locals the compiler can keep in
  // registers (the tone outputs as bits 0-2 of one); g has them back while
  // register writes are applied.
  std::uint32_t tickAccumulator = g.tickAccumulator;
  std::uint32_t toneAccumulator = g.toneAccumulator;
  std::uint32_t toneOutputs = g.toneOutput[0] | (g.toneOutput[1] << 1) | (g.toneOutput[2] << 2);
  std::uint32_t noiseOutput = g.noiseOutput;
  std::int32_t noiseShift = g.noiseShift;
  std::uint32_t counter0 = 0, counter1 = 0, counter2 = 0;
  std::uint32_t period0 = 0, period1 = 0, period2 = 0;
  std::uint32_t noisePeriod = 0, noiseCounter = 0;
  std::uint32_t envelopePeriod = 0, envelopePrescaler = 0;
  // Only these does a register write change.
  const auto load = [&] {
    counter0 = g.toneCounter[0];
    counter1 = g.toneCounter[1];
    counter2 = g.toneCounter[2];
    period0 = g.tonePeriod[0];
    period1 = g.tonePeriod[1];
    period2 = g.tonePeriod[2];
    noisePeriod = g.heard[6];
    noiseCounter = g.noiseCounter;
    envelopePeriod = g.envelopePeriod;
    envelopePrescaler = g.envelopePrescaler;
  };
  const auto store = [&] {
    g.toneCounter = {counter0, counter1, counter2};
    g.noiseCounter = noiseCounter;
    g.envelopePrescaler = envelopePrescaler;
  };
  load();
  // Envelope steps not yet taken: while no channel is on the envelope, its
  // steps wait for the next register write (which may restart or hear it).
  std::uint32_t pendingSteps = 0;

  // How the channels sound, worked out again when R7-R10 change. A channel
  // at a fixed level of 0 adds nothing whatever its tone and noise do, and
  // one at a fixed level with tone and noise off (gates held open) adds the
  // same to every sample; with no other channel, every sample is the same.
  std::array<std::int32_t, 3> fixed{};
  std::array<std::int32_t, 8> mix{};
  std::uint32_t toneOff = 0;
  std::uint32_t noiseOff = 0;
  std::uint32_t onEnvelope = 0;
  bool steady = false;
  std::int32_t steadyLevel = 0;
  bool remix = true;
  constexpr std::uint32_t kMixRegisters = 0x0780;  // R7-R10
  // Below this many samples, counting one by one is quicker than working out
  // where the tones, the noise and the envelope end.
  constexpr std::size_t kSteadyRun = 16;

  std::size_t nextSample = changeCount != 0 ? std::min<std::size_t>(changes[0].sample, count) : count;
  for (std::size_t start = 0; start < count;) {
    if (nextSample <= start) {
      store();
      if (pendingSteps != 0) EnvelopeSteps(g, pendingSteps);
      pendingSteps = 0;
      std::uint32_t written = 0;
      do {
        written |= 1u << changes[next].reg;
        Apply(g, changes[next].reg, changes[next].value);
        ++next;
      } while (next < changeCount && changes[next].sample <= start);
      load();
      // The heard registers hold until the sample of the next write.
      nextSample = next < changeCount ? std::min<std::size_t>(changes[next].sample, count) : count;
      remix = remix || (written & kMixRegisters) != 0;
    }
    if (remix) {
      remix = false;
      toneOff = g.heard[7] & 7;
      noiseOff = (g.heard[7] >> 3) & 7;
      onEnvelope = 0;
      std::uint32_t varying = 0;
      steadyLevel = 0;
      for (std::uint32_t channel = 0; channel < 3; ++channel) {
        const std::uint32_t amplitude = g.heard[8 + channel];
        const std::uint32_t bit = 1u << channel;
        fixed[channel] = 0;
        if (amplitude & 0x10) {
          onEnvelope |= bit;
          varying |= bit;
        } else {
          fixed[channel] = levels[amplitude & 0x0F];
          if (toneOff & noiseOff & bit) {
            steadyLevel += fixed[channel];
          } else if (fixed[channel] != 0) {
            varying |= bit;
          }
        }
      }
      steady = varying == 0;
      BuildMix(mix, fixed, onEnvelope, levels[g.envelopeLevel]);
    }
    const std::size_t end = nextSample;

    if (steady && end - start >= kSteadyRun) {
      // Every sample the same: the clocks move on in one go, where the tones
      // allow it. The prescaler and the noise counter only add ticks and
      // divide, so a stretch's ticks divide as its samples' one by one do.
      const auto samples = static_cast<std::uint32_t>(end - start);
      const std::uint64_t advance = std::uint64_t{step} * samples;
      const auto halfTicks = static_cast<std::uint32_t>((toneAccumulator + advance) >> 19);
      const ToneRun a = RunTone(counter0, period0, halfTicks, samples, step >> 19);
      const ToneRun b = RunTone(counter1, period1, halfTicks, samples, step >> 19);
      const ToneRun c = RunTone(counter2, period2, halfTicks, samples, step >> 19);
      if (a.exact && b.exact && c.exact) {
        counter0 = a.counter;
        counter1 = b.counter;
        counter2 = c.counter;
        toneOutputs ^= (a.flips & 1) | ((b.flips & 1) << 1) | ((c.flips & 1) << 2);
        toneAccumulator = static_cast<std::uint32_t>((toneAccumulator + advance) & 0x7FFFF);
        const std::uint64_t tickSum = tickAccumulator + advance;
        const auto ticks = static_cast<std::uint32_t>(tickSum / kTickUnit);
        tickAccumulator = static_cast<std::uint32_t>(tickSum % kTickUnit);
        if (envelopePeriod != 0) {
          envelopePrescaler += ticks;
          pendingSteps += envelopePrescaler / envelopePeriod;
          envelopePrescaler %= envelopePeriod;
        } else {
          envelopePrescaler = 0;
          pendingSteps += ticks;
        }
        // Period 0 shifts once a sample.
        noiseCounter += ticks;
        std::uint32_t shifts = samples;
        if (noisePeriod != 0) {
          shifts = noiseCounter / noisePeriod;
          noiseCounter %= noisePeriod;
        }
        const NoiseRun noise = ShiftNoise(noiseShift, noiseOutput, shifts);
        noiseShift = noise.shift;
        noiseOutput = noise.output;
        std::fill(out + start, out + end, static_cast<std::int16_t>(steadyLevel));
        start = end;
        continue;
      }
    }

    for (; start < end; ++start) {
      // Noise and envelope clock.
      tickAccumulator += step;
      const std::uint32_t ticks = tickAccumulator / kTickUnit;
      tickAccumulator %= kTickUnit;
      // Period 0 steps once a tick, as period 1 does.
      std::uint32_t steps = ticks;
      if (envelopePeriod != 0) {
        envelopePrescaler += ticks;
        steps = 0;
        if (envelopePrescaler >= envelopePeriod) {
          steps = envelopePrescaler / envelopePeriod;
          envelopePrescaler %= envelopePeriod;
        }
      } else {
        envelopePrescaler = 0;
      }
      if (steps != 0) {
        if (onEnvelope == 0) {
          pendingSteps += steps;
        } else {
          const std::uint32_t before = g.envelopeLevel;
          EnvelopeSteps(g, steps);
          if (g.envelopeLevel != before) BuildMix(mix, fixed, onEnvelope, levels[g.envelopeLevel]);
        }
      }

      // Noise: a 17-bit shift register with taps at bits 0 and 3.
      noiseCounter += ticks;
      do {
        if (noiseCounter < noisePeriod) break;
        noiseCounter -= noisePeriod;
        noiseOutput = static_cast<std::uint32_t>(noiseShift & 1);
        if (noiseOutput) noiseShift ^= 0x24000;
        noiseShift >>= 1;
      } while (noisePeriod != 0);

      // Tones, counted in half-ticks.
      const std::uint32_t sum = toneAccumulator + step;
      const std::uint32_t halfTicks = sum >> 19;
      toneAccumulator = sum & 0x7FFFF;
      counter0 += halfTicks;
      if (counter0 >= period0) {
        counter0 -= period0;
        toneOutputs ^= 1;
      }
      counter1 += halfTicks;
      if (counter1 >= period1) {
        counter1 -= period1;
        toneOutputs ^= 2;
      }
      counter2 += halfTicks;
      if (counter2 >= period2) {
        counter2 -= period2;
        toneOutputs ^= 4;
      }
      // Tone and noise outputs are 0 or 1: open gates without a branch, as
      // the noise output is random.
      const std::uint32_t open = (toneOutputs | toneOff) & (noiseOff | (noiseOutput * 7));
      out[start] = static_cast<std::int16_t>(mix[open]);
    }
  }

  store();
  EnvelopeSteps(g, pendingSteps);
  g.tickAccumulator = tickAccumulator;
  g.toneAccumulator = toneAccumulator;
  g.toneOutput = {toneOutputs & 1, (toneOutputs >> 1) & 1, toneOutputs >> 2};
  g.noiseOutput = noiseOutput;
  g.noiseShift = noiseShift;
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
