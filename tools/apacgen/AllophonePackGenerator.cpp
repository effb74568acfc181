// Writes the allophone pack "sp0256al2.apac" that the SP0256-AL2 model plays:
// the 64 allophones of the chip, made by a small formant synthesiser rather
// than recorded, so that the project ships no one's recordings.
//
//   allophone-pack-generator <output file>
//
// The synthesis is a cascade formant synthesiser of the classic kind (a
// glottal pulse train through three second-order resonators for F1-F3, with
// a noise source through its own resonator for frication and bursts), driven
// by a table of per-allophone targets taken from published averages of
// American English formant frequencies. Diphthongs and glides move their
// formants linearly from a start to an end target; stops are a closure, a
// burst and (for the voiced ones) a voiced release; affricates join a stop to
// a fricative. Pitch is a steady 100 Hz, as the chip's own voice is.
//
// Samples are unsigned bytes that the chip adds to the mix without
// centring: a stored 0 is silence. So every sound rises from 0 and falls back
// to 0 over a few milliseconds (the DC offset of 128 that carries the wave
// follows the same smooth envelope), the pauses and the stops' closures are
// 0, and speech starting or stopping adds no step to the output.
//
// The output depends only on this program: the noise comes from a fixed
// linear congruential generator seeded by the allophone code, so two builds
// write the same bytes.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr int kSampleRate = 11025;
constexpr double kPi = 3.14159265358979323846;
constexpr double kPitch = 100.0;
constexpr double kRampMs = 5.0;

struct Formants {
  double f1, f2, f3;
};

// How a stretch of sound is excited.
enum class Source {
  silence,    // closure or pause
  voice,      // glottal pulses through the formants
  noise,      // noise through the fricative resonator only
  aspirate,   // noise through the formants (h)
  voicedFric  // weak voice through the formants plus fricative noise
};

struct Segment {
  double ms;
  Source source;
  Formants from;
  Formants to;
  double gain;            // loudness of the stretch, 0-1
  double noiseCentre = 0;  // fricative resonator, Hz
  double noiseWidth = 0;
};

// Formant targets (Hz), after Peterson and Barney's averages for men.
constexpr Formants IY{270, 2290, 3010}, IH{390, 1990, 2550}, EH{530, 1840, 2480}, AE{660, 1720, 2410},
    AA{730, 1090, 2440}, AO{570, 840, 2410}, UH{440, 1020, 2240}, UW{300, 870, 2240}, AX{500, 1500, 2500},
    ER{490, 1350, 1690}, RR{310, 1060, 1380}, LL{360, 1300, 2700}, WW{300, 610, 2200}, YY{280, 2200, 3000},
    MM{250, 1000, 2200}, NN{250, 1700, 2600}, NG{250, 2300, 2750}, OW{450, 800, 2400};
// Closed-tract voicing of a voiced stop or fricative.
constexpr Formants BAR{250, 1000, 2400};

Segment Vowel(double ms, Formants f, double gain = 1.0) { return {ms, Source::voice, f, f, gain}; }
Segment Glide(double ms, Formants a, Formants b, double gain = 1.0) { return {ms, Source::voice, a, b, gain}; }
Segment Silence(double ms) { return {ms, Source::silence, AX, AX, 0}; }
Segment Hiss(double ms, double centre, double width, double gain) {
  return {ms, Source::noise, AX, AX, gain, centre, width};
}
Segment VoicedHiss(double ms, double centre, double width, double gain) {
  return {ms, Source::voicedFric, BAR, BAR, gain, centre, width};
}
Segment Aspirate(double ms, Formants f, double gain) { return {ms, Source::aspirate, f, f, gain}; }

// Fricative noise bands (centre, width), within the 5.5 kHz of the pack's rate.
constexpr double kSSCentre = 4600, kSSWidth = 1200;
constexpr double kSHCentre = 2600, kSHWidth = 1400;
constexpr double kFFCentre = 3500, kFFWidth = 4000;
constexpr double kTHCentre = 3800, kTHWidth = 4000;

// An unvoiced stop: closure, burst, aspiration into a neutral vowel.
std::vector<Segment> UnvoicedStop(double closureMs, double centre, double width, double aspirateMs) {
  return {Silence(closureMs), Hiss(15, centre, width, 0.6), Aspirate(aspirateMs, AX, 0.25)};
}
// A voiced stop: a weak voice bar, a short burst, a voiced release.
std::vector<Segment> VoicedStop(double barMs, double centre, double width, double releaseMs) {
  return {Vowel(barMs, BAR, 0.2), Hiss(8, centre, width, 0.4), Glide(releaseMs, BAR, AX, 0.7)};
}

// The 64 allophones in code order; the durations follow the chip's own.
std::vector<Segment> Allophone(int code) {
  switch (code) {
    case 0: return {Silence(10)};   // PA1
    case 1: return {Silence(30)};   // PA2
    case 2: return {Silence(50)};   // PA3
    case 3: return {Silence(100)};  // PA4
    case 4: return {Silence(200)};  // PA5
    case 5: return {Glide(420, AO, IY)};                                     // OY
    case 6: return {Glide(260, AA, IY)};                                     // AY
    case 7: return {Vowel(70, EH)};                                          // EH
    case 8: return UnvoicedStop(60, 2000, 1500, 45);                         // KK3
    case 9: return UnvoicedStop(150, 900, 1800, 45);                         // PP
    case 10: {                                                               // JH
      std::vector<Segment> s = VoicedStop(40, 3800, 2000, 10);
      s.push_back(VoicedHiss(90, kSHCentre, kSHWidth, 0.5));
      return s;
    }
    case 11: return {Vowel(140, NN, 0.45)};                                  // NN1
    case 12: return {Vowel(70, IH)};                                         // IH
    case 13: return UnvoicedStop(80, 4000, 1500, 45);                        // TT2
    case 14: return {Glide(170, RR, AX, 0.8)};                               // RR1
    case 15: return {Vowel(70, AX)};                                         // AX
    case 16: return {Vowel(180, MM, 0.45)};                                  // MM
    case 17: return UnvoicedStop(55, 4000, 1500, 30);                        // TT1
    case 18: return {VoicedHiss(290, kTHCentre, kTHWidth, 0.35)};            // DH1
    case 19: return {Vowel(250, IY)};                                        // IY
    case 20: return {Glide(200, EH, IY)};                                    // EY
    case 21: return VoicedStop(30, 4000, 1500, 30);                          // DD1
    case 22: return {Vowel(100, UW)};                                        // UW1
    case 23: return {Vowel(100, AO)};                                        // AO
    case 24: return {Vowel(100, AA)};                                        // AA
    case 25: return {Glide(180, YY, IH, 0.8)};                               // YY2
    case 26: return {Vowel(120, AE)};                                        // AE
    case 27: return {Aspirate(130, AX, 0.35)};                               // HH1
    case 28: return VoicedStop(40, 900, 1800, 30);                           // BB1
    case 29: return {Hiss(180, kTHCentre, kTHWidth, 0.2)};                   // TH
    case 30: return {Vowel(100, UH)};                                        // UH
    case 31: return {Vowel(260, UW)};                                        // UW2
    case 32: return {Glide(370, AA, UW)};                                    // AW
    case 33: return VoicedStop(80, 4000, 1500, 60);                          // DD2
    case 34: return VoicedStop(70, 2000, 1500, 50);                          // GG3
    case 35: return {VoicedHiss(190, kFFCentre, kFFWidth, 0.35)};            // VV
    case 36: return VoicedStop(40, 2000, 1500, 30);                          // GG1
    case 37: return {Hiss(160, kSHCentre, kSHWidth, 0.5)};                   // SH
    case 38: return {VoicedHiss(190, kSHCentre, kSHWidth, 0.45)};            // ZH
    case 39: return {Glide(120, RR, AX, 0.8)};                               // RR2
    case 40: return {Hiss(150, kFFCentre, kFFWidth, 0.2)};                   // FF
    case 41: return UnvoicedStop(110, 2000, 1500, 65);                       // KK2
    case 42: return UnvoicedStop(90, 2000, 1500, 55);                        // KK1
    case 43: return {VoicedHiss(210, kSSCentre, kSSWidth, 0.45)};            // ZZ
    case 44: return {Vowel(220, NG, 0.45)};                                  // NG
    case 45: return {Glide(110, LL, AX, 0.8)};                               // LL
    case 46: return {Glide(180, WW, AX, 0.8)};                               // WW
    case 47: return {Glide(360, EH, RR)};                                    // XR
    case 48: return {Aspirate(60, WW, 0.3), Glide(140, WW, AX, 0.8)};        // WH
    case 49: return {Glide(130, YY, IH, 0.8)};                               // YY1
    case 50: {                                                               // CH
      std::vector<Segment> s{Silence(60), Hiss(10, 4000, 1500, 0.5)};
      s.push_back(Hiss(120, kSHCentre, kSHWidth, 0.5));
      return s;
    }
    case 51: return {Vowel(160, ER)};                                        // ER1
    case 52: return {Vowel(300, ER)};                                        // ER2
    case 53: return {Glide(240, OW, UW)};                                    // OW
    case 54: return {VoicedHiss(240, kTHCentre, kTHWidth, 0.35)};            // DH2
    case 55: return {Hiss(90, kSSCentre, kSSWidth, 0.5)};                    // SS
    case 56: return {Vowel(190, NN, 0.45)};                                  // NN2
    case 57: return {Aspirate(180, AX, 0.35)};                               // HH2
    case 58: return {Glide(330, AO, RR)};                                    // OR
    case 59: return {Glide(290, AA, RR)};                                    // AR
    case 60: return {Glide(350, IY, RR)};                                    // YR
    case 61: return VoicedStop(15, 2000, 1500, 20);                          // GG2
    case 62: return {Glide(190, AX, LL, 0.8)};                               // EL
    case 63: return VoicedStop(15, 900, 1800, 30);                           // BB2
    default: return {};
  }
}

// A two-pole resonator (Klatt's form): unit gain at 0 Hz, peak at `f`.
class Resonator {
 public:
  void Set(double f, double bandwidth) {
    const double t = 1.0 / kSampleRate;
    c_ = -std::exp(-2.0 * kPi * bandwidth * t);
    b_ = 2.0 * std::exp(-kPi * bandwidth * t) * std::cos(2.0 * kPi * f * t);
    a_ = 1.0 - b_ - c_;
  }
  double Run(double x) {
    const double y = a_ * x + b_ * y1_ + c_ * y2_;
    y2_ = y1_;
    y1_ = y;
    return y;
  }

 private:
  double a_ = 1, b_ = 0, c_ = 0, y1_ = 0, y2_ = 0;
};

// A fixed 32-bit LCG: the same noise on every build.
class Noise {
 public:
  explicit Noise(std::uint32_t seed) : state_(seed * 2654435761u + 12345u) {}
  double Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<double>(state_ >> 8) / 8388608.0 - 1.0;  // -1..1
  }

 private:
  std::uint32_t state_;
};

// A raised-cosine step from 0 to 1 over `n` samples.
double Ramp(std::size_t i, std::size_t n) {
  if (i >= n) return 1.0;
  return 0.5 - 0.5 * std::cos(kPi * static_cast<double>(i) / static_cast<double>(n));
}

// The sound (centred, peaks at each segment's gain) and its activity (0
// silent, 1 sounding) of one allophone. Each segment is scaled to its own
// peak, so the table's gains set the loudness of vowels, nasals and hisses
// alike whatever the resonators' own gains.
void Synthesise(int code, std::vector<double>& wave, std::vector<double>& activity) {
  Resonator r1, r2, r3, fric;
  Noise noise(static_cast<std::uint32_t>(code));
  double phase = 0;
  double lastNoise = 0;
  for (const Segment& segment : Allophone(code)) {
    const auto count = static_cast<std::size_t>(std::lround(segment.ms * kSampleRate / 1000.0));
    if (segment.noiseWidth > 0) fric.Set(segment.noiseCentre, segment.noiseWidth);
    std::vector<double> part;
    part.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      const double u = count > 1 ? static_cast<double>(i) / static_cast<double>(count - 1) : 0.0;
      r1.Set(segment.from.f1 + (segment.to.f1 - segment.from.f1) * u, 60);
      r2.Set(segment.from.f2 + (segment.to.f2 - segment.from.f2) * u, 90);
      r3.Set(segment.from.f3 + (segment.to.f3 - segment.from.f3) * u, 150);
      // Glottal pulse: a quick rise and a slower fall each pitch period.
      phase += kPitch / kSampleRate;
      if (phase >= 1.0) phase -= 1.0;
      const double pulse = phase < 0.4 ? std::sin(kPi * phase / 0.4) : 0.0;
      const double glottal = pulse - 0.25;  // little DC into the formants
      // Noise differenced once: frication has little energy at low frequencies.
      const double white = noise.Next();
      const double hiss = white - lastNoise;
      lastNoise = white;
      double sample = 0;
      switch (segment.source) {
        case Source::silence:
          break;
        case Source::voice:
          sample = r3.Run(r2.Run(r1.Run(glottal)));
          break;
        case Source::aspirate:
          sample = r3.Run(r2.Run(r1.Run(white)));
          break;
        case Source::noise:
          sample = fric.Run(hiss);
          break;
        case Source::voicedFric:
          sample = r3.Run(r2.Run(r1.Run(glottal))) + 4.0 * fric.Run(hiss);
          break;
      }
      part.push_back(sample);
    }
    double peak = 0;
    for (double sample : part) peak = std::max(peak, std::fabs(sample));
    const double gain = peak > 0 ? segment.gain / peak : 0.0;
    for (double sample : part) {
      wave.push_back(sample * gain);
      activity.push_back(segment.source == Source::silence ? 0.0 : 1.0);
    }
  }
}

// Smooths every change of activity into a raised-cosine ramp, so the level
// of 128 that carries the wave never jumps: each sounding run starts and ends
// at 0.
std::vector<double> Envelope(const std::vector<double>& activity) {
  const auto ramp = static_cast<std::size_t>(kRampMs * kSampleRate / 1000.0);
  const std::size_t n = activity.size();
  std::vector<std::size_t> sinceStart(n, 0), untilEnd(n, 0);
  std::size_t run = 0;
  for (std::size_t i = 0; i < n; ++i) run = activity[i] != 0.0 ? (sinceStart[i] = run) + 1 : 0;
  run = 0;
  for (std::size_t i = n; i-- > 0;) run = activity[i] != 0.0 ? (untilEnd[i] = run) + 1 : 0;
  std::vector<double> envelope(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    if (activity[i] != 0.0) envelope[i] = std::min(Ramp(sinceStart[i], ramp), Ramp(untilEnd[i], ramp));
  }
  return envelope;
}

std::vector<std::uint8_t> SamplesOf(int code) {
  std::vector<double> wave;
  std::vector<double> activity;
  Synthesise(code, wave, activity);
  const std::vector<double> envelope = Envelope(activity);
  std::vector<std::uint8_t> bytes(wave.size());
  for (std::size_t i = 0; i < wave.size(); ++i) {
    const double centred = std::clamp(wave[i] * 120.0, -120.0, 120.0);
    bytes[i] = static_cast<std::uint8_t>(std::lround(envelope[i] * (128.0 + centred)));
  }
  return bytes;
}

void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  out[at] = static_cast<std::uint8_t>(value);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}
void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  for (int n = 0; n < 4; ++n) out[at + static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(value >> (8 * n));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " <output .apac file>\n";
    return 2;
  }
  constexpr int kCount = 64;
  // Header, then the directory (offset and blocking time of each allophone,
  // then the end offset), then the samples in code order.
  const std::size_t directoryEnd = 12 + 8 * kCount + 4;
  std::vector<std::uint8_t> pack(directoryEnd, 0);
  pack[0] = 'A';
  pack[1] = 'P';
  pack[2] = 'C';
  pack[3] = '2';
  Put16(pack, 4, kCount);
  Put16(pack, 6, kSampleRate);
  for (int code = 0; code < kCount; ++code) {
    const std::vector<std::uint8_t> samples = SamplesOf(code);
    const auto at = static_cast<std::size_t>(12 + 8 * code);
    Put32(pack, at, static_cast<std::uint32_t>(pack.size()));
    // The blocking time: how long the allophone keeps the chip busy, in ms.
    Put32(pack, at + 4, static_cast<std::uint32_t>(samples.size() * 1000 / kSampleRate));
    pack.insert(pack.end(), samples.begin(), samples.end());
  }
  Put32(pack, 12 + 8 * kCount, static_cast<std::uint32_t>(pack.size()));

  // Written whole or not at all: a temporary file beside the target, renamed.
  const std::filesystem::path target(argv[1]);
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(pack.data()), static_cast<std::streamsize>(pack.size()));
    out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      std::cerr << "cannot write " << temporary << '\n';
      return 1;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, target, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    std::cerr << "cannot write " << target << '\n';
    return 1;
  }
  return 0;
}
