// The frame loop: the CPU runs from one scheduled entry to the next, with the
// absolute clock kept up to date around every run, and the scheduler
// dispatches what has fallen due until "Frame end" completes the frame.
#include <fmt/format.h>

#include "foundation/GlimmyLog.h"
#include "foundation/TextFormat.h"
#include "machine/Machine.h"
#include "machine/MachineHostServices.h"
#include "z80/Z80.h"

namespace {

// A trace line of a recorded frame's start: the text, then where the CPU
// stands ("$8000, R-Countdown: $00000000, at time   123 (total ts 456"),
// then the ending.
void LogRecordingFrame(const Machine& machine, int severity, const std::string& text, const std::string& ending) {
  const glimz80::Z80& cpu = machine.GetZ80();
  GlimmyLog::Instance().Log(
      severity, fmt::format("[SPEC] {}{}, R-Countdown: ${}, at time {:5} (total ts {}{}", text, utils::Hex16(cpu.pc),
                            utils::Hex32(static_cast<std::uint32_t>(cpu.rCountdown)), cpu.tStates,
                            machine.GetTotalTStates(), ending));
}

}  // namespace

const EventScheduler::Entry* Machine::GetNextEntryInFrame() const {
  const EventScheduler::Entry* next = scheduler_.GetNextEntry();
  const std::uint32_t frameLength = timing_.frameTStates;
  if (next && next->dueTime >= frameLength && !(next->repeating && next->dueTime == frameLength)) return nullptr;
  return next;
}

// The recorder's machine ran each frame from where the previous one's
// interrupt left its T-state counter (or from the snapshot's count) until the
// frame length was reached, then wrapped and took the interrupt. The frame
// goes on from that position rather than from 0, so the machine ends each
// frame, and the recording, at the position the recorder's did, with the
// same screen contention on the way.
void Machine::StartRecordedFrame(std::uint32_t fetchCount) {
  glimz80::Z80& cpu = GetZ80();
  tStateReference_ = cpu.tStates;
  cpu.rCountdown = static_cast<std::int32_t>(fetchCount);
  cpu.rCountdownEnabled = 1;
}

// A recording holds a frame's fetches and then an interrupt, which playback
// gives at once after the last fetch. So while recording, the interrupt is
// given at the frame's start, where the CPU would take it (after one more
// instruction when the last one was EI), and the INT line is then held
// inactive: a program that enables interrupts a few T-states later does not
// take a second one that a recording cannot show. A CPU that cannot take it
// (interrupts off, inside a DD/FD prefix chain) runs the frame without it, as
// playback does.
void Machine::BeginRecordingFrame(bool takeInterrupt, std::uint64_t framesRecorded) {
  glimz80::Z80& cpu = GetZ80();
  const int logLevel = Settings().EventLogLevel;
  bool clearedPostEI = false;
  if (takeInterrupt && cpu.postei != 0) {
    if (logLevel >= 2) {
      LogRecordingFrame(*this, 0,
                        "Z80 is in post-EI state at the start of RZX frame. Executing extra instruction to clear "
                        "this. PC=",
                        "), RZX frame #" + std::to_string(framesRecorded));
    }
    tStateReference_ = cpu.tStates;
    absoluteTStates_ += cpu.Execute(1);
    tStateReference_ = cpu.tStates;
    clearedPostEI = true;
    if (cpu.postei != 0) {
      LogRecordingFrame(*this, 1, "Z80 remains in post-EI state after executing a clearing instruction. PC=", ")");
    }
  }
  if (logLevel >= 3 || (clearedPostEI && logLevel >= 2)) {
    LogRecordingFrame(*this, 0, "RZX Start frame is being called. PC=", ")");
  }
  if (takeInterrupt) {
    // The line is low at every frame's start, also on a machine just
    // restored from a snapshot, which starts with it high.
    cpu.intLine = 0;
    if (cpu.nmiPending == 0 && cpu.CanAcceptInterrupt()) cpu.AcceptInterrupt();
  }
  cpu.intLine = 1;
}

Machine::FrameStop Machine::RunFrame() {
  glimz80::Z80& cpu = GetZ80();
  const std::uint32_t frameLength = timing_.frameTStates;
  // What has fallen due by now. During playback the recorded fetch count
  // alone ends the frame: a frame that began late in the frame (where the
  // previous one's interrupt left the counter) passes the frame length
  // before its last fetch, and its end must not be dispatched by time.
  const auto dueBy = [&]() -> std::uint64_t {
    if (cpu.tStates >= frameLength && frameLength != 0 && host_.IsPlayingRecording()) return frameLength - 1;
    return cpu.tStates;
  };
  if (dispatchOnResume_) {
    dispatchOnResume_ = false;
    if (scheduler_.DispatchUntil(dueBy())) return FrameStop::frameEnd;
  }

  for (;;) {
    const EventScheduler::Entry* next = GetNextEntryInFrame();
    if (!next) return FrameStop::nothingDue;
    std::uint64_t target = next->dueTime;
    // During playback the recorded fetch count, not the frame length, ends the frame.
    if (target >= frameLength && host_.IsPlayingRecording()) target = 2147483647;

    if (cpu.tStates >= target) {
      if (scheduler_.DispatchUntil(dueBy())) return FrameStop::frameEnd;
      continue;
    }

    tStateReference_ = cpu.tStates;
    absoluteTStates_ += cpu.Execute(static_cast<std::uint32_t>(target - cpu.tStates));
    tStateReference_ = cpu.tStates;

    switch (cpu.state) {
      case glimz80::Z80::ExecutionState::exit_requested:
        if (cpu.stopBreakpointId == 0) continue;  // an entry came in front: look again
        return FrameStop::breakpoint;
      case glimz80::Z80::ExecutionState::ddfd_loop:
        // The caller hears of it before the frame goes on.
        dispatchOnResume_ = true;
        return FrameStop::ddfdGuard;
      case glimz80::Z80::ExecutionState::r_countdown_zero:
        scheduler_.DispatchUntil(frameLength);
        return FrameStop::fetchCountReached;
      default:
        if (scheduler_.DispatchUntil(dueBy())) return FrameStop::frameEnd;
        break;
    }
  }
}
