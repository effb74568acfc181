#include "peripherals/sound/SP0256AL2.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "foundation/GlimmyLog.h"
#include "foundation/SettingsStore.h"
#include "machine/Machine.h"
#include "peripherals/sound/AllophonePack.h"
#include "z80/Z80.h"

namespace {

void LogInfo(const std::string& text) { GlimmyLog::Instance().Log(0, "[AL2 ] " + text); }

std::string Name(std::uint32_t code) { return std::string(GetAllophoneName(code)); }

const char* BoolText(bool value) { return value ? "true" : "false"; }

// A run of one allophone longer than this is logged as "name x count".
constexpr std::uint32_t kRepeatsShown = 10;
// A log line is written at a pause or once it holds this many characters.
constexpr std::size_t kLogLineLength = 74;
constexpr std::uint32_t kIdleFramesBeforeFlush = 10;

}  // namespace

SP0256AL2::SP0256AL2(Machine& machine) : SP0256AL2(machine, AllophonePack::Shared()) {}

SP0256AL2::SP0256AL2(Machine& machine, const AllophonePack& pack)
    : EmulatedAudioDevice(AudioDeviceKind::speech),
      machine_(&machine),
      pack_(&pack),
      samples_(kSamplesPerFrame, 0) {
  UpdateStep();
}

SP0256AL2::~SP0256AL2() { FlushLogLine(); }

void SP0256AL2::UpdateStep() {
  step_ = static_cast<double>(pack_->GetSampleRate()) / kOutputRate * pitch_ / 100.0;
}

std::uint32_t SP0256AL2::Now() const { return machine_->GetFrameTStates(); }

std::uint32_t SP0256AL2::SampleIndex(std::uint32_t tState) const {
  const std::uint32_t frame = machine_->GetTiming().frameTStates;
  if (frame == 0) return 0;
  const std::uint64_t index = std::uint64_t{tState} * kSamplesPerFrame / frame;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(index, kSamplesPerFrame));
}

void SP0256AL2::StartFrame() {
  renderIndex_ = 0;
  std::fill(samples_.begin(), samples_.end(), std::int16_t{0});
}

void SP0256AL2::EndFrame() {
  // The frame ends here whatever the CPU's counter says: render all of it.
  RenderTo(kSamplesPerFrame);
  if (IsSpeaking()) {
    idleFrames_ = 0;
  } else if (++idleFrames_ == kIdleFramesBeforeFlush) {
    FlushLogLine();
  }
}

void SP0256AL2::MixInto(std::span<std::int16_t> mix) const {
  if (mix.size() != samples_.size()) return;
  MixSaturating(samples_, mix);
}

void SP0256AL2::Reset() {
  ReleaseMachine();
  position_ = -1;
  current_ = 0;
  renderIndex_ = 0;
  lastLogged_ = 255;
  repeatCount_ = 0;
  idleFrames_ = 0;
  pitch_ = 100;
  UpdateStep();
  logText_.clear();
}

void SP0256AL2::SetPitch(std::uint32_t percent) {
  pitch_ = percent;
  UpdateStep();
}

void SP0256AL2::WriteAllophone(std::uint8_t value, bool ald) {
  const std::span<const AllophoneEntry> table = pack_->GetTable();
  if (pack_->GetSampleRate() == 0 || table.empty()) return;
  if (queueCount_ >= kQueueLimit) {
    LogDiscarded(value);
    return;
  }
  if (strobeMode_) {
    const bool falling = aldHigh_ && !ald;
    aldHigh_ = ald;
    if (!falling) return;
  }
  const std::uint8_t code = value & 0x3F;
  // A pack whose directory was cut short has no samples for the codes past
  // its end: they are not played.
  if (code >= table.size()) return;
  queue_[queueCount_++] = code;
  if (!IsSpeaking()) {
    renderIndex_ = SampleIndex(Now());
    StartNextAllophone(renderIndex_);
  }
}

void SP0256AL2::StartNextAllophone(std::uint64_t atSample) {
  if (queueCount_ == 0) return;
  current_ = queue_[0];
  queue_[0] = queue_[1];
  --queueCount_;
  startedAt_ = machine_->GetTotalTStates();

  if (current_ == lastLogged_) {
    ++repeatCount_;
  } else {
    if (repeatCount_ >= kRepeatsShown) {
      logText_ += Name(lastLogged_) + " x " + std::to_string(repeatCount_) + " ";
    }
    lastLogged_ = static_cast<std::uint8_t>(current_);
    repeatCount_ = 1;
  }
  if (repeatCount_ < kRepeatsShown) logText_ += Name(current_);
  if (current_ < 5 || logText_.size() >= kLogLineLength) FlushLogLine();

  // The pack may have arrived after the chip was made: the step follows it.
  UpdateStep();
  position_ = 0;
  if (waitMode_) {
    HoldWait();
    ScheduleWaitRelease(atSample);
  }
}

void SP0256AL2::EndAllophone() {
  position_ = -1;
  if (waitMode_) ReleaseWait();
}

void SP0256AL2::Update() { RenderTo(SampleIndex(Now())); }

void SP0256AL2::RenderTo(std::uint32_t stop) {
  if (!IsSpeaking()) {
    if (queueCount_ != 0) {
      renderIndex_ = stop;
      StartNextAllophone(renderIndex_);
    }
    return;
  }
  const std::span<const AllophoneEntry> table = pack_->GetTable();
  const std::int32_t factor = GetVolume() * 32 / 100;
  std::uint64_t i = renderIndex_;
  while (IsSpeaking()) {
    // Codes are checked against the table when queued; the table never shrinks.
    const std::span<const std::uint8_t> sound = current_ < table.size() ? table[current_].samples
                                                                         : std::span<const std::uint8_t>();
    const auto read = static_cast<std::size_t>(position_);
    if (read >= sound.size()) {
      EndAllophone();
      StartNextAllophone(i);
      continue;
    }
    // Each sample is rendered once: a status read repeated within one sample
    // period must not advance the allophone.
    if (i >= stop) break;
    samples_[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(sound[read] * factor);
    position_ += step_;
    ++i;
  }
  renderIndex_ = std::max<std::uint64_t>(i, stop);
}

void SP0256AL2::SetWaitMode(bool on) {
  waitMode_ = on;
  if (on && waitEvent_ == 0) {
    waitEvent_ = machine_->GetScheduler().RegisterEvent(
        "Speech WAIT release", EventHandler::Bind<&SP0256AL2::OnWaitReleaseEvent>(this));
  }
}

void SP0256AL2::HoldWait() {
  glimz80::Z80& cpu = machine_->GetZ80();
  cpu.waitLine = 0;
  holdingWait_ = true;
  // The command came from an instruction that is still running: stop the CPU
  // after it, so that it executes nothing more until the line is released.
  cpu.exitRequested = 1;
  cpu.stopBreakpointId = 0;
}

void SP0256AL2::ReleaseWait() {
  if (!holdingWait_) return;
  machine_->GetZ80().waitLine = 1;
  holdingWait_ = false;
}

void SP0256AL2::ReleaseMachine() {
  ReleaseWait();
  if (waitEvent_ != 0) machine_->GetScheduler().RemoveEvent(waitEvent_);
}

void SP0256AL2::ScheduleWaitRelease(std::uint64_t fromSample) {
  if (waitEvent_ == 0 || step_ <= 0) return;
  const std::span<const AllophoneEntry> table = pack_->GetTable();
  if (current_ >= table.size()) return;
  // The output samples the allophone still takes. Rounding may leave its
  // last sample for one sample later; the event then looks again.
  const double length = static_cast<double>(table[current_].samples.size());
  const double left = std::max(1.0, std::ceil((length - position_) / step_));
  if (!(left < 1e12)) return;
  const std::uint64_t endSample = fromSample + static_cast<std::uint64_t>(left);
  const std::uint64_t frame = machine_->GetTiming().frameTStates;
  // The first T-state whose sample index reaches the end sample; beyond the
  // frame's length it lies in a later frame.
  const std::uint64_t due = (endSample * frame + kSamplesPerFrame - 1) / kSamplesPerFrame;
  machine_->GetScheduler().Schedule(waitEvent_, due, false);
}

void SP0256AL2::OnWaitReleaseEvent() {
  Update();
  // Rounding left the last sample for a later T-state: look again then.
  if (IsSpeaking() && holdingWait_) ScheduleWaitRelease(renderIndex_);
}

void SP0256AL2::FlushLogLine() {
  if (logText_.empty()) return;
  if (machine_->Settings().LogSpeech) LogInfo(logText_);
  logText_.clear();
}

void SP0256AL2::LogDiscarded(std::uint8_t value) {
  if (machine_->Settings().AYLogLevel < 2) return;
  FlushLogLine();
  LogInfo("Discarding allophone #" + std::to_string(value) + " " + Name(value));
  if (IsSpeaking()) {
    const std::span<const AllophoneEntry> table = pack_->GetTable();
    const bool known = current_ < table.size();
    std::ostringstream line;
    line << "  Current allophone #" << current_ << " " << Name(current_) << " sample pos: " << position_ << " / "
         << (known ? table[current_].samples.size() : 0) << ", blocking " << (known ? table[current_].blockingTime : 0);
    LogInfo(line.str());
    const std::uint64_t now = machine_->GetTotalTStates();
    LogInfo("  Which started playing at " + std::to_string(startedAt_) + ", " + std::to_string(now - startedAt_) +
            " t-states ago");
  }
  LogInfo(std::string("  Queued allophone: ") + (queueCount_ != 0 ? Name(queue_[0]) : std::string("None")));
}

void SP0256AL2::DumpState(std::vector<std::string>& lines) const {
  lines.push_back(std::string("      Strobe enable: ") + BoolText(strobeMode_));
  lines.push_back(std::string("           ALD high: ") + BoolText(aldHigh_));
  lines.push_back(std::string("  Playing allophone: ") + BoolText(IsSpeaking()));
  lines.push_back("  Current allophone: " + std::to_string(current_) + " " + Name(current_));
  std::string queued;
  for (std::size_t n = 0; n < queueCount_; ++n) queued += Name(queue_[n]);
  lines.push_back("  Queued allophones: " + queued);
  lines.push_back(" Previous allophone: " + std::to_string(lastLogged_) + " " + Name(lastLogged_));
  lines.push_back(std::string("  Sets Z80 /WAITing: ") + BoolText(waitMode_));
}
