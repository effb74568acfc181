// One host tick: script wake-up, spooling, frame pacing and the frame loop
// that drives the machine's CPU from one scheduled event to the next.
#include <lua.hpp>

#include "foundation/SettingsStore.h"
#include "host/AnimatedGIFRecorder.h"
#include "host/MachineHost.h"
#include "host/WAVRecorder.h"
#include "machine/EventScheduler.h"
#include "machine/Machine.h"
#include "machine/MachineAudioDevice.h"
#include "scripting/LuaInterface.h"
#include "snapshot/SnapshotReader.h"
#include "tape/CassetteDeck.h"
#include "z80/Z80.h"

namespace {

// Frame interval in whole microseconds at the setting's speed (kept to
// 1..100000 %, 0 or less read as 100 %).
std::int64_t FrameIntervalMicroseconds() {
  std::int32_t speed = SettingsStore::Instance().EmulationSpeedPercent;
  if (speed <= 0) speed = 100;
  if (speed > 100000) speed = 100000;
  return 2'000'000 / speed;
}

}  // namespace

bool MachineHost::Update(std::int64_t now) {
  // A sleeping script wakes when its time has come; every resume gets a
  // fresh watchdog budget.
  if (LuaState* state = lua_->State(); state && state->IsResumable()) {
    if (!(lua_->sleeping && now < lua_->wakeUpTime)) {
      lua_->sleeping = false;
      state->ArmWatchdog();
      const int status = state->Resume();
      // A script that called os.exit ended as it asked: nothing to report.
      if (status > LUA_YIELD && !lua_->ExitCode()) MessageForUser(state->ErrorText(), MessageStyle::error, 0);
    }
  }

  bool ran = false;
  if (machine_) {
    machine_->SpoolStep();
    if (runState_ == RunState::paused) {
      if (machine_->UpdatesWhilePaused() && IsFrameDue(now)) {
        machine_->AdvanceFlash();
        ran = true;
      }
    } else {
      machine_->SetFrameTStates(machine_->GetZ80().tStates);
      if (IsFrameDue(now)) {
        ExecuteFrame(now);
        ran = true;
      }
    }
    if (ran) {
      ++framesRun_;
      // One capture every few frames while a GIF is open.
      if (gifRecorder_ && gifRecorder_->IsOpen()) gifRecorder_->CountFrame(*machine_);
    }
  }
  FlushDeferredNotifications();
  return ran;
}

bool MachineHost::IsFrameDue(std::int64_t now) {
  if (!pacingStarted_) {
    nextFrameTime_ = now;
    pacingStarted_ = true;
  }
  if (now < nextFrameTime_) {
    if (runState_ == RunState::paused) return false;
    if (throttle_) {
      // A tape that plays at full speed runs a frame on every tick.
      const bool tapeFast = deck_->IsActive() && !deck_->GetEdgeState().paused &&
                            SettingsStore::Instance().TapeUnthrottledLoad;
      if (!tapeFast) return false;
    }
  }
  // Frames missed while the host fell behind are dropped, not caught up: the
  // next one is due at the first interval boundary after `now`.
  const std::int64_t interval = FrameIntervalMicroseconds() * 1000;
  if (nextFrameTime_ <= now) nextFrameTime_ += ((now - nextFrameTime_) / interval + 1) * interval;
  return true;
}

void MachineHost::ExecuteFrame(std::int64_t now) {
  // A recording's frame is read before anything of the machine is taken: the
  // snapshot block of its next part may replace the machine.
  if (machine_->GetScheduler().GetCursor() == 0 && IsPlayingRecording() && currentReader_->BeginFrame()) {
    // The frame runs the recorded number of instruction fetches from T-state 0.
    machine_->SetTStateReference(0);
    glimz80::Z80& cpu = machine_->GetZ80();
    cpu.tStates = 0;
    cpu.rCountdown = static_cast<std::int32_t>(currentReader_->GetFrameFetchCount());
    cpu.rCountdownEnabled = 1;
  }
  if (!machine_) return;
  Machine& machine = *machine_;
  EventScheduler& scheduler = machine.GetScheduler();
  glimz80::Z80& cpu = machine.GetZ80();
  const std::uint32_t frameLength = machine.GetTiming().frameTStates;
  // A frame left open by a breakpoint continues where it stopped.
  if (scheduler.GetCursor() == 0) frameStartTime_ = now;

  for (;;) {
    const EventScheduler::Entry* next = scheduler.GetNextEntry();
    if (!next) return;
    // Entries beyond the frame belong to the next one; only the repeating
    // "Frame end" at exactly the frame length is run to.
    if (next->dueTime >= frameLength && !(next->repeating && next->dueTime == frameLength)) return;
    std::uint64_t target = next->dueTime;
    // During playback the recorded fetch count, not the frame length, ends the frame.
    if (target >= frameLength && IsPlayingRecording()) target = 2147483647;

    if (cpu.tStates >= target) {
      if (scheduler.DispatchUntil(cpu.tStates)) return;
      continue;
    }

    machine.SetTStateReference(cpu.tStates);
    const std::uint32_t used = cpu.Execute(static_cast<std::uint32_t>(target - cpu.tStates));
    machine.AddAbsoluteTStates(used);
    machine.SetTStateReference(cpu.tStates);

    switch (cpu.state) {
      case glimz80::Z80::ExecutionState::exit_requested: {
        if (cpu.stopBreakpointId == 0) continue;  // an entry came in front: look again
        // A breakpoint stopped the CPU: the frame stays open for the next tick.
        const Machine::Breakpoint& hit = machine.GetLastBreakpointHit();
        if (hit.pause && runState_ != RunState::paused) PauseFromFrame();
        if (hit.notify) NotifyObservers(static_cast<std::uint32_t>(hit.notify_event), hit.id);
        return;
      }
      case glimz80::Z80::ExecutionState::ddfd_loop:
        // The frame runs to its end; the pause holds from the next tick.
        if (runState_ != RunState::paused) PauseFromFrame();
        MessageForUser("Emulation has been paused due to running 64K's worth of DD/FD prefixes!",
                       MessageStyle::info, 0);
        if (scheduler.DispatchUntil(cpu.tStates)) return;
        break;
      case glimz80::Z80::ExecutionState::r_countdown_zero:
        scheduler.DispatchUntil(frameLength);
        return;
      default:
        if (scheduler.DispatchUntil(cpu.tStates)) return;
        break;
    }
  }
}

bool MachineHost::RunFrameNow() {
  const bool remembered = throttle_;
  if (remembered) {
    throttle_ = false;
    if (machine_) NotifyObservers(ObserverEvent::ThrottleChanged, 0);
  }
  const bool result = Update(clock_());
  if (throttle_ != remembered) {
    throttle_ = remembered;
    if (machine_) NotifyObservers(ObserverEvent::ThrottleChanged, remembered ? 1 : 0);
  }
  return result;
}

namespace {

bool IsHeard(const MachineHost& host, AudioDeviceKind kind) {
  switch (kind) {
    case AudioDeviceKind::beeper: return host.hearBeeper;
    case AudioDeviceKind::tape: return host.hearTape;
    case AudioDeviceKind::ay: return host.hearAY;
    case AudioDeviceKind::speech: return host.hearSpeech;
    case AudioDeviceKind::samples: return host.hearSamples;
  }
  return true;
}

}  // namespace

void MachineHost::MixAudio() {
  audioBuffer.assign(kAudioSamplesPerFrame, 0);
  if (!muted_ && machine_) {
    for (const MachineAudioDevice* device : machine_->GetAudioDevices()) {
      if (IsHeard(*this, device->GetKind())) device->MixInto(audioBuffer);
    }
  }
  if (wavRecorder_ && wavRecorder_->IsOpen()) wavRecorder_->AddSamples(audioBuffer);
}
