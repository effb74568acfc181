// The AY-3-8912: register widths and ports, the output table, where in the
// frame a write is heard, tone pitch (measured by sox on a WAV the test
// writes), the envelope shapes sample by sample, the noise generator's cycle,
// the floating register's decay in both bit orders, the state report, and
// streams of random register writes against checksums of their output.
#include "peripherals/sound/AY8912.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "AYTestSupport.h"
#include "foundation/SettingsStore.h"
#include "support/TestData.h"

namespace {

using aytest::SoundMachine;
using machinetest::FakeHost;

constexpr std::uint32_t kFrame128 = 70908;
constexpr std::uint32_t kBuiltInClock = 1773280;
constexpr std::uint32_t kBuiltInStep = 0x280000;

class AY8912Test : public ::testing::Test {
 protected:
  AY8912Test() { SettingsStore::Instance().AYVolume = 100; }

  // A chip on a machine of `model`.
  AY8912& MakeChip(Model model = Model::spectrum_128k) {
    machine = std::make_unique<SoundMachine>(host, model, kFrame128);
    chip = std::make_unique<AY8912>(*machine, kBuiltInClock, kBuiltInStep);
    return *chip;
  }

  void Write(std::uint8_t reg, std::uint8_t value, std::uint32_t tState = 0) {
    chip->SelectRegister(reg);
    chip->WriteSelectedRegister(value, tState);
  }

  // Runs one frame with `writes` made inside it and returns its samples.
  struct Timed {
    std::uint8_t reg;
    std::uint8_t value;
    std::uint32_t tState;
  };
  std::vector<std::int16_t> Frame(const std::vector<Timed>& writes = {}) {
    chip->StartFrame();
    for (const Timed& w : writes) Write(w.reg, w.value, w.tState);
    chip->EndFrame();
    const auto samples = chip->GetSamples();
    return {samples.begin(), samples.end()};
  }

  FakeHost host;
  std::unique_ptr<SoundMachine> machine;
  std::unique_ptr<AY8912> chip;
};

TEST_F(AY8912Test, RegistersKeepTheirWidthAndThePortsReadAsInputs) {
  AY8912& ay = MakeChip();
  constexpr std::array<std::uint8_t, 14> kWidths{0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F,
                                                 0xFF, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F};
  // R7 last: 0xFF would make the ports outputs before they are checked below.
  for (std::uint8_t reg = 0; reg < kWidths.size(); ++reg) {
    if (reg == 7) continue;
    Write(reg, 0xFF);
    EXPECT_EQ(ay.ReadSelectedRegister(), kWidths[reg]) << "R" << int(reg);
  }
  // The I/O ports read 255 while they are inputs, whatever was written.
  Write(14, 0x12);
  EXPECT_EQ(ay.ReadSelectedRegister(), 0xFF);
  Write(15, 0x34);
  EXPECT_EQ(ay.ReadSelectedRegister(), 0xFF);
  Write(7, 0x40);
  ay.SelectRegister(14);
  EXPECT_EQ(ay.ReadSelectedRegister(), 0x12);
  ay.SelectRegister(15);
  EXPECT_EQ(ay.ReadSelectedRegister(), 0xFF);
  Write(7, 0x80);
  ay.SelectRegister(15);
  EXPECT_EQ(ay.ReadSelectedRegister(), 0x34);
  ay.SelectRegister(14);
  EXPECT_EQ(ay.ReadSelectedRegister(), 0xFF);

  ay.Reset();
  for (std::uint8_t reg = 0; reg < 14; ++reg) EXPECT_EQ(ay.GetRegister(reg), 0) << "R" << int(reg);
  EXPECT_EQ(ay.GetSelectedRegister(), 0);
}

TEST_F(AY8912Test, OutputTableFollowsTheVolume) {
  AY8912& ay = MakeChip();
  struct Case {
    std::int32_t volume;
    std::array<std::int16_t, 4> levels;  // at steps 0, 1, 8, 15
  };
  const std::vector<Case> cases = {
      {100, {0, 81, 1231, 6144}},
      {50, {0, 41, 615, 3072}},
      {0, {0, 0, 0, 0}},
      {250, {0, 81, 1231, 6144}},  // taken as 100
  };
  for (const Case& c : cases) {
    ay.SetVolume(c.volume);
    const auto& table = ay.GetLevelTable();
    EXPECT_EQ(table[0], c.levels[0]) << c.volume;
    EXPECT_EQ(table[1], c.levels[1]) << c.volume;
    EXPECT_EQ(table[8], c.levels[2]) << c.volume;
    EXPECT_EQ(table[15], c.levels[3]) << c.volume;
  }
}

TEST_F(AY8912Test, ChannelsWithToneAndNoiseOffSoundTheirFixedLevel) {
  MakeChip();
  Write(7, 0x3F);
  Write(8, 15);
  Write(9, 8);
  Write(10, 1);
  for (std::int16_t sample : Frame()) ASSERT_EQ(sample, 6144 + 1231 + 81);
}

TEST_F(AY8912Test, WritesAreHeardFromTheSampleOfTheirTState) {
  MakeChip();
  Write(7, 0x3F);
  Frame();

  // Sample s begins at T-state ceil(s x frame / 882).
  const auto tOf = [](std::uint32_t sample) { return (sample * kFrame128 + 881) / 882; };
  std::vector<std::int16_t> samples = Frame({{8, 15, tOf(100)}, {8, 0, tOf(200)}, {8, 4, tOf(500)}});
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::int16_t expected = i < 100 ? 0 : i < 200 ? 6144 : i < 500 ? 0 : 259;
    ASSERT_EQ(samples[i], expected) << "sample " << i;
  }
  // A write one T-state before its sample is heard one sample earlier.
  samples = Frame({{8, 15, tOf(300) - 1}});
  EXPECT_EQ(samples[298], 259);
  EXPECT_EQ(samples[299], 6144);

  // Every sample boundary: writes at the first T-state of each sample, then
  // one T-state earlier, each setting the level for one sample.
  std::vector<Timed> onTime;
  std::vector<Timed> early;
  for (std::uint32_t s = 1; s < 882; ++s) {
    const std::uint8_t amplitude = (s & 1) ? 15 : 0;
    onTime.push_back({8, amplitude, tOf(s)});
    early.push_back({8, amplitude, tOf(s) - 1});
  }
  samples = Frame(onTime);
  for (std::size_t i = 1; i < samples.size(); ++i) ASSERT_EQ(samples[i], (i & 1) ? 6144 : 0) << "sample " << i;
  samples = Frame(early);
  for (std::size_t i = 0; i + 1 < samples.size(); ++i) ASSERT_EQ(samples[i], (i & 1) ? 0 : 6144) << "sample " << i;

  // The frame's first T-state reaches sample 0, its last only sample 881, and
  // until then the level of the previous frame holds.
  samples = Frame({{8, 0, 0}});
  EXPECT_EQ(samples[0], 0);
  samples = Frame({{8, 15, kFrame128 - 1}});
  for (std::size_t i = 0; i < 881; ++i) ASSERT_EQ(samples[i], 0) << "sample " << i;
  EXPECT_EQ(samples[881], 6144);
  // The CPU may run a few T-states past the frame end: such a write still
  // reaches the chip, in the frame's last sample.
  samples = Frame({{8, 3, kFrame128 + 12}});
  EXPECT_EQ(samples[880], 6144);
  EXPECT_EQ(samples[881], 162);
  EXPECT_EQ(Frame()[0], 162);
}

TEST_F(AY8912Test, ReadsSeeAWriteAtOnce) {
  AY8912& ay = MakeChip();
  chip->StartFrame();
  Write(0, 0x34, 60000);
  EXPECT_EQ(ay.ReadSelectedRegister(), 0x34);
}

TEST_F(AY8912Test, ToneOfPeriod0x1FCIsAbout218Hz) {
  GLIM_REQUIRE_TOOL("sox");
  MakeChip();
  // Channel A's tone alone at full amplitude.
  Write(0, 0xFC);
  Write(1, 0x01);
  Write(7, 0x3E);
  Write(8, 15);
  std::vector<std::int16_t> sound;
  for (int frame = 0; frame < 100; ++frame) {
    const std::vector<std::int16_t> samples = Frame();
    sound.insert(sound.end(), samples.begin(), samples.end());
  }
  testsupport::TempDir dir;
  const auto wav = dir / "tone.wav";
  aytest::WriteWAV(wav, sound, 44100);

  // The square wave's fundamental alone, as a sine, whose zero crossings sox
  // counts.
  const std::string command =
      "sox '" + wav.string() + "' -n highpass 150 lowpass 300 lowpass 300 stat 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  std::string output;
  std::array<char, 256> buffer{};
  while (fgets(buffer.data(), static_cast<int>(buffer.size()), pipe.get())) output += buffer.data();
  const std::size_t at = output.find("Rough   frequency:");
  ASSERT_NE(at, std::string::npos) << output;
  const int hertz = std::stoi(output.substr(at + 18));
  EXPECT_GE(hertz, 216) << output;
  EXPECT_LE(hertz, 220) << output;
}

// The envelope on channel A with tone and noise off, so each sample is the
// envelope level's output. Ticks run at 2.5 a sample; with period P the
// envelope has taken floor(floor(2.5 (i + 1)) / P) steps by the end of
// sample i, the first step giving the shape's starting level.
TEST_F(AY8912Test, EnvelopeShapesSampleBySample) {
  struct Case {
    std::uint8_t shape;
    std::uint32_t period;
    int (*level)(std::uint64_t steps);  // level after `steps` steps (>= 1)
  };
  const std::vector<Case> cases = {
      // 8: falls from 15 to 0 again and again.
      {8, 1, [](std::uint64_t k) { return 15 - static_cast<int>((k - 1) % 16); }},
      {8, 7, [](std::uint64_t k) { return 15 - static_cast<int>((k - 1) % 16); }},
      // 11: falls once, then holds 15.
      {11, 1, [](std::uint64_t k) { return k <= 16 ? 16 - static_cast<int>(k) : 15; }},
      {11, 3, [](std::uint64_t k) { return k <= 16 ? 16 - static_cast<int>(k) : 15; }},
      // 13: rises once and holds 15.
      {13, 1, [](std::uint64_t k) { return k <= 16 ? static_cast<int>(k) - 1 : 15; }},
      {13, 256, [](std::uint64_t k) { return k <= 16 ? static_cast<int>(k) - 1 : 15; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "shape " << int(c.shape) << " period " << c.period);
    MakeChip();
    const auto& table = chip->GetLevelTable();
    Write(7, 0x3F);
    Write(8, 0x10);
    Write(11, static_cast<std::uint8_t>(c.period));
    Write(12, static_cast<std::uint8_t>(c.period >> 8));
    std::uint64_t sample = 0;
    for (int frame = 0; frame < 8; ++frame) {
      const std::vector<std::int16_t> samples = Frame(frame == 0 ? std::vector<Timed>{{13, c.shape, 0}}
                                                                 : std::vector<Timed>{});
      for (std::int16_t value : samples) {
        const std::uint64_t ticks = (5 * (sample + 1)) / 2;
        const std::uint64_t steps = ticks / c.period;
        // Before its first step the envelope keeps its reset level, 0.
        const int level = steps == 0 ? 0 : c.level(steps);
        ASSERT_EQ(value, table[level]) << "sample " << sample << " steps " << steps;
        ++sample;
      }
    }
  }
}

TEST_F(AY8912Test, WritingTheShapeAgainRestartsTheEnvelope) {
  MakeChip();
  const auto& table = chip->GetLevelTable();
  Write(7, 0x3F);
  Write(8, 0x10);
  Write(11, 1);
  // Shape 13 rises and holds; written again, it rises from 0 once more.
  std::vector<std::int16_t> samples = Frame({{13, 13, 0}});
  EXPECT_EQ(samples.back(), table[15]);
  samples = Frame({{13, 13, 0}});
  EXPECT_EQ(samples[0], table[1]);  // 2 ticks: the start at 0, then one step up
  EXPECT_EQ(samples.back(), table[15]);
}

// The noise generator is a 17-bit shift register of maximal length: with
// period 0 it shifts once a sample, so channel A (noise only, fixed level)
// repeats after exactly 2^17 - 1 samples, a prime, and is not constant.
TEST_F(AY8912Test, NoiseRepeatsAfter131071Shifts) {
  MakeChip();
  Write(6, 0);
  Write(7, 0x37);  // A: tone off, noise on; B and C silent at amplitude 0
  Write(8, 15);
  std::vector<std::uint8_t> bits;
  while (bits.size() < 2 * 131071 + 882) {
    for (std::int16_t sample : Frame()) {
      ASSERT_TRUE(sample == 0 || sample == 6144) << sample;
      bits.push_back(sample != 0);
    }
  }
  std::size_t ones = 0;
  for (std::size_t i = 0; i < 131071; ++i) {
    ASSERT_EQ(bits[i], bits[i + 131071]) << i;
    ones += bits[i];
  }
  // A maximal sequence has one more 1 than it has 0s.
  EXPECT_EQ(ones, 65536u);
}

// Frame synthesis against a record of its own output: seeded streams of
// register writes at random T-states (within frames, past the frame end and
// between frames, the floating register among them) drive the chip for many
// frames, and FNV-1a checksums of every sample, every state report and every
// read must match what the plain sample-by-sample generator made. The values
// favour what has edge cases: tone periods 0-6 (at 2.5 ticks a sample the
// counter outruns periods below 5), noise and envelope periods 0-6, every
// shape, amplitudes 0 and on the envelope, long stretches without writes.
TEST_F(AY8912Test, RandomWritesGiveTheRecordedOutput) {
  struct Case {
    const char* name;
    std::uint32_t seed;
    std::uint32_t step;  // the generator steps of the boards' chip clocks
    std::int32_t volume;
    int frames;
    int maxWrites;      // per frame
    int quietPercent;   // chance that a frame starts a stretch without writes
    int smallPercent;   // chance that a period or amplitude is a small value
    std::uint16_t registers;  // those the writes go to, bit n for Rn
    std::uint64_t samplesSum;
    std::uint64_t reportSum;
  };
  const std::vector<Case> cases = {
      {"mixed", 1, kBuiltInStep, 100, 400, 40, 10, 50, 0xFFFF, 0x5460DD7285C22E4C, 0x0AC8EBDE338D3056},
      {"small periods", 2, kBuiltInStep, 100, 300, 12, 20, 90, 0xFFFF, 0xAF1BBF89838EE72D, 0x8B7EB9AB5BF4AC8F},
      {"2.3125 ticks a sample", 3, 0x250000, 100, 300, 20, 15, 70, 0xFFFF, 0x9F809E7C8D729C8E, 0xEC4281BB34792690},
      {"2.25 ticks a sample, half volume", 4, 0x240000, 50, 300, 20, 15, 70, 0xFFFF,
       0x07802E3900F90103, 0xE792D106EE73CF10},
      {"sparse writes", 5, kBuiltInStep, 100, 900, 3, 60, 60, 0xFFFF, 0x15B650EE5919331E, 0xF1CC567AD7E4BC0E},
      {"a write every 40 T-states", 6, kBuiltInStep, 100, 12, 1800, 0, 50, 0xFFFF,
       0x085DDFB0044D4D02, 0xED3BF08442D8690D},
      // Silent throughout, so every stretch between writes is the same sample:
      // only the tone counters move, some periods outrun by the half-ticks.
      {"tone periods only, 2.3125 ticks a sample", 7, 0x250000, 100, 300, 12, 10, 90, 0x003F,
       0xEDE8FD5B55FBD2E5, 0x88A2F12AD0903D42},
  };
  constexpr std::uint64_t kFnvBasis = 0xCBF29CE484222325;
  const auto fnv = [](std::uint64_t& hash, std::uint8_t byte) { hash = (hash ^ byte) * 0x100000001B3; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine = std::make_unique<SoundMachine>(host, Model::spectrum_128k, kFrame128);
    chip = std::make_unique<AY8912>(*machine, kBuiltInClock, c.step);
    chip->SetVolume(c.volume);
    std::mt19937 random(c.seed);
    const auto below = [&random](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
    const auto chance = [&below](int percent) { return below(100) < static_cast<std::uint32_t>(percent); };
    const auto value = [&](std::uint8_t reg) -> std::uint8_t {
      const bool small = chance(c.smallPercent);
      switch (reg) {
        case 1:
        case 3:
        case 5:
        case 12:  // coarse periods: mostly 0, so that the fine value counts
          return small ? 0 : static_cast<std::uint8_t>(below(256));
        case 0:
        case 2:
        case 4:
        case 6:
        case 11:
          return static_cast<std::uint8_t>(small ? below(7) : below(256));
        case 8:
        case 9:
        case 10:  // mostly 0 (long silent stretches), else the envelope or any level
          return static_cast<std::uint8_t>(small ? (below(3) == 0 ? 0x10 : 0) : below(256));
        default:
          return static_cast<std::uint8_t>(below(256));
      }
    };
    const auto randomWrite = [&](std::uint32_t tState) {
      // One write in 32 goes to the floating register.
      std::uint8_t reg = static_cast<std::uint8_t>(16 + below(240));
      if (below(32) != 0) {
        do reg = static_cast<std::uint8_t>(below(16));
        while (((c.registers >> reg) & 1) == 0);
      }
      Write(reg, value(reg), tState);
    };

    std::uint64_t samplesSum = kFnvBasis;
    std::uint64_t reportSum = kFnvBasis;
    int quietFrames = 0;
    for (int frame = 0; frame < c.frames; ++frame) {
      chip->StartFrame();
      if (quietFrames > 0) {
        --quietFrames;
      } else if (chance(c.quietPercent)) {
        quietFrames = static_cast<int>(below(40));
      } else {
        std::vector<std::uint32_t> tStates(below(static_cast<std::uint32_t>(c.maxWrites) + 1));
        for (std::uint32_t& t : tStates) t = below(kFrame128 + 20);  // a few past the end
        std::sort(tStates.begin(), tStates.end());
        for (std::uint32_t t : tStates) randomWrite(t);
      }
      chip->EndFrame();
      machine->Advance(kFrame128);
      for (std::int16_t sample : chip->GetSamples()) {
        fnv(samplesSum, static_cast<std::uint8_t>(sample));
        fnv(samplesSum, static_cast<std::uint8_t>(static_cast<std::uint16_t>(sample) >> 8));
      }
      std::vector<std::string> lines;
      chip->DumpState(lines);
      for (const std::string& line : lines) {
        for (char ch : line) fnv(reportSum, static_cast<std::uint8_t>(ch));
      }
      fnv(reportSum, chip->ReadSelectedRegister());
      // Now and then a write between frames, heard from the next frame's start.
      if (below(8) == 0) randomWrite(0);
    }
    EXPECT_EQ(samplesSum, c.samplesSum) << std::hex << samplesSum;
    EXPECT_EQ(reportSum, c.reportSum) << std::hex << reportSum;
  }
}

TEST_F(AY8912Test, FloatingRegisterDecaysInTheModelsOrder) {
  struct Case {
    Model model;
    std::array<std::uint8_t, 10> afterPeriods;  // the value read after 0..9 decay periods
  };
  const std::vector<Case> cases = {
      {Model::spectrum_128k, {0xFF, 0x7F, 0x3F, 0x1F, 0x0F, 0x07, 0x03, 0x01, 0x00, 0x00}},
      {Model::spectrum_48k, {0xFF, 0x7F, 0x3F, 0x1F, 0x0F, 0x07, 0x03, 0x01, 0x00, 0x00}},
      // Later chips lose bit 2 first, then 0, 1, 3, 7, 6, 4, 5.
      {Model::spectrum_plus2, {0xFF, 0xFB, 0xFA, 0xF8, 0xF0, 0x70, 0x30, 0x20, 0x00, 0x00}},
      {Model::spectrum_plus2A, {0xFF, 0xFB, 0xFA, 0xF8, 0xF0, 0x70, 0x30, 0x20, 0x00, 0x00}},
      {Model::spectrum_plus3, {0xFF, 0xFB, 0xFA, 0xF8, 0xF0, 0x70, 0x30, 0x20, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.model));
    AY8912& ay = MakeChip(c.model);
    machine->Advance(123456);
    Write(17, 0xFF);
    for (std::size_t periods = 0; periods < c.afterPeriods.size(); ++periods) {
      // Read just before the next bit goes, and exactly when it goes.
      if (periods > 0) {
        machine->Advance(48999);
        EXPECT_EQ(ay.ReadSelectedRegister(), c.afterPeriods[periods - 1]) << periods;
        machine->Advance(1);
      }
      EXPECT_EQ(ay.ReadSelectedRegister(), c.afterPeriods[periods]) << periods;
    }
    // A new value starts whole again; registers above 15 all reach it.
    Write(200, 0x81);
    ay.SelectRegister(16);
    EXPECT_EQ(ay.ReadSelectedRegister(), 0x81);
  }
}

TEST_F(AY8912Test, FloatingValueTakesTheMachinesClockAtTheWrite) {
  AY8912& ay = MakeChip();
  // Two frames in, at frame T-state 1000: the clock is the absolute one.
  machine->Advance(2 * kFrame128 + 1000);
  machine->SetFrameT(1000);
  Write(16, 0xF0);
  machine->Advance(98000);
  EXPECT_EQ(ay.ReadSelectedRegister(), 0x30);
  // SetRegister above 15 (a snapshot's value) is stamped the same way.
  ay.SetRegister(16, 0xF0);
  EXPECT_EQ(ay.ReadSelectedRegister(), 0xF0);
}

TEST_F(AY8912Test, MixingAddsWithoutWrapping) {
  AY8912& ay = MakeChip();
  Write(7, 0x3F);
  for (std::uint8_t reg = 8; reg <= 10; ++reg) Write(reg, 15);
  Frame();
  std::vector<std::int16_t> mix(882, 30000);
  ay.MixInto(mix);
  for (std::int16_t sample : mix) ASSERT_EQ(sample, 32767);
  std::vector<std::int16_t> quiet(882, -20000);
  ay.MixInto(quiet);
  for (std::int16_t sample : quiet) ASSERT_EQ(sample, -20000 + 3 * 6144);
  // A buffer of another length is left alone.
  std::vector<std::int16_t> shorter(881, 5);
  ay.MixInto(shorter);
  for (std::int16_t sample : shorter) ASSERT_EQ(sample, 5);
}

TEST_F(AY8912Test, StateReport) {
  AY8912& ay = MakeChip();
  // Four register changes in one frame; the floating register's is none.
  Frame({{0, 0x34, 10}, {1, 0x12, 20}, {7, 0xB8, 30}, {18, 0x5A, 35}, {13, 0x09, 40}});
  Frame();
  std::vector<std::string> lines;
  ay.DumpState(lines);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[1].substr(0, 6), "  Bcu ");
  EXPECT_NE(lines[1].find(" Bp 1 Bo "), std::string::npos) << lines[1];
  EXPECT_EQ(lines[3].substr(0, 6), "  Ncu ");
  EXPECT_NE(lines[3].find(" Ectrl 9"), std::string::npos) << lines[3];
  EXPECT_EQ(lines[4], "  Floating register: $5A");
  EXPECT_EQ(lines[5], "  R00:$34  R01:$02  R02:$00  R03:$00  R04:$00  R05:$00  R06:$00  R07:$B8  ");
  EXPECT_EQ(lines[6], "  R08:$00  R09:$00  R0A:$00  R0B:$00  R0C:$00  R0D:$09  R0E:$00  R0F:$00  ");
  EXPECT_EQ(lines[7], "  Mixer: 10111000");
  EXPECT_EQ(lines[8], "  Clock speed: 1773280 hz");
  EXPECT_EQ(lines[9], "  Max register changes in a frame: 4");
  EXPECT_EQ(lines[0].substr(0, 6), "  Acu ");
  EXPECT_NE(lines[0].find(" Ap 564 "), std::string::npos) << lines[0];  // 0x234
}

}  // namespace
