// One host tick: script wake-up, spooling, frame pacing, running the machine's
// frame and acting on why it stopped, GIF capture and the frame's sound mix.
#include <lua.hpp>

#include "foundation/SettingsStore.h"
#include "host/AnimatedGIFRecorder.h"
#include "host/MachineHost.h"
#include "host/RZXRecorder.h"
#include "host/WAVRecorder.h"
#include "machine/Machine.h"
#include "machine/MachineAudioDevice.h"
#include "scripting/LuaInterface.h"
#include "snapshot/SnapshotReader.h"
#include "tape/CassetteDeck.h"
#include "z80/Z80.h"

namespace {

// Frame interval in whole microseconds at the host's speed setting (kept to
// 1..100000 %, 0 or less read as 100 %).
std::int64_t FrameIntervalMicroseconds(std::int32_t speed) {
  if (speed <= 0) speed = 100;
  if (speed > 100000) speed = 100000;
  return 2'000'000 / speed;
}

}  // namespace

bool MachineHost::Update(std::int64_t now) {
  // A sleeping script wakes when its time has come; every resume gets a
  // fresh watchdog budget.
  if (LuaState* state = lua_->BuiltState(); state && state->IsResumable()) {
    if (!(lua_->sleeping && now < lua_->wakeUpTime)) {
      lua_->sleeping = false;
      state->ArmWatchdog();
      const int status = state->Resume();
      // A script that called os.exit, or that the user stopped, ended as
      // asked: nothing to report.
      if (status > LUA_YIELD && !lua_->EndedAsAsked()) MessageForUser(state->ErrorText(), MessageStyle::error, 0);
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
      if (IsFrameDue(now)) ran = ExecuteFrame(now);
    }
    if (ran) {
      ++framesRun_;
      // One capture every few frames while a GIF is open.
      if (gifRecorder_ && gifRecorder_->IsOpen()) gifRecorder_->CountFrame(*machine_);
    }
  }
  FlushDeferredNotifications();
  // Every front end hears and records the same mix of each frame run.
  if (ran) MixAudio();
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
                            settings_.TapeUnthrottledLoad;
      if (!tapeFast) return false;
    }
  }
  // Frames missed while the host fell behind are dropped, not caught up: the
  // next one is due at the first interval boundary after `now`.
  const std::int64_t interval = FrameIntervalMicroseconds(settings_.EmulationSpeedPercent) * 1000;
  if (nextFrameTime_ <= now) nextFrameTime_ += ((now - nextFrameTime_) / interval + 1) * interval;
  return true;
}

bool MachineHost::ExecuteFrame(std::int64_t now) {
  // A recording's frame is read before anything of the machine is taken: the
  // snapshot block of its next part may replace the machine. When the
  // recording has no further frame, this tick runs none: the machine stays
  // as the last recorded frame left it, as the recorder's did.
  if (!machine_->IsFrameOpen() && IsPlayingRecording()) {
    if (!currentReader_->BeginFrame()) return false;
    machine_->StartRecordedFrame(currentReader_->GetFrameFetchCount());
  }
  if (!machine_) return false;
  Machine& machine = *machine_;
  // A frame left open by a breakpoint continues where it stopped.
  if (!machine.IsFrameOpen()) {
    frameStartTime_ = now;
    if (rzxRecorder_->IsActive() && !IsPlayingRecording()) MarkRecordedFrame(machine);
  }

  for (;;) {
    switch (machine.RunFrame()) {
      case Machine::FrameStop::breakpoint: {
        // The frame stays open for the next tick.
        const Machine::Breakpoint& hit = machine.GetLastBreakpointHit();
        if (hit.pause && runState_ != RunState::paused) PauseFromFrame();
        if (hit.notify) NotifyObservers(static_cast<std::uint32_t>(hit.notify_event), hit.id);
        return true;
      }
      case Machine::FrameStop::ddfdGuard:
        // The frame runs to its end; the pause holds from the next tick.
        if (runState_ != RunState::paused) PauseFromFrame();
        MessageForUser("Emulation has been paused due to running 64K's worth of DD/FD prefixes!",
                       MessageStyle::info, 0);
        continue;
      case Machine::FrameStop::frameEnd:
      case Machine::FrameStop::fetchCountReached:
      case Machine::FrameStop::nothingDue:
        return true;
    }
  }
}

// While recording, the machine takes the frame's interrupt at the frame's
// start (see Machine::BeginRecordingFrame), then the recorder marks the frame.
void MachineHost::MarkRecordedFrame(Machine& machine) {
  machine.BeginRecordingFrame(rzxRecorder_->TakesInterruptAtMark(), rzxRecorder_->CountInputFrames());
  rzxRecorder_->OnFrameStart();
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
  // Muting silences what the host plays, not what it records: a muted host
  // (glimcli's, which plays nothing) skips the mixing only while no WAV
  // recording is open.
  const bool recording = wavRecorder_ && wavRecorder_->IsOpen();
  if ((!muted_ || recording) && machine_) {
    for (const MachineAudioDevice* device : machine_->GetAudioDevices()) {
      if (IsHeard(*this, device->GetKind())) device->MixInto(audioBuffer);
    }
  }
  if (!recording) return;
  wavRecorder_->AddSamples(audioBuffer);
  if (muted_) audioBuffer.assign(kAudioSamplesPerFrame, 0);
}
