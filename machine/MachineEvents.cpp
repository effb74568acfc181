// The machine's clock and its named events. Each frame is one pass of the
// CPU's T-state counter from 0 to the frame length; the absolute clock adds
// up every T-state run since construction and does not jump at frame ends.
#include <cmath>

#include "machine/Machine.h"
#include "machine/MachineAudioDevice.h"
#include "machine/FrameEndLink.h"
#include "machine/TapeDeckLink.h"
#include "z80/Z80.h"

void Machine::RegisterEvents() {
  eventIds_.setINTLineHigh =
      scheduler_.RegisterEvent("Set INT line high", EventHandler::Bind<&Machine::OnSetINTLineHighEvent>(this));
  eventIds_.frameStart = scheduler_.RegisterEvent("Frame start", EventHandler::Bind<&Machine::OnFrameStartEvent>(this));
  eventIds_.frameEnd = scheduler_.RegisterEvent("Frame end", EventHandler::Bind<&Machine::OnFrameEndEvent>(this));
  eventIds_.tapeEdge = scheduler_.RegisterEvent("Tape Edge", EventHandler::Bind<&Machine::OnTapeEdge>(this));
  eventIds_.startTape = scheduler_.RegisterEvent("Start Tape", EventHandler::Bind<&Machine::OnStartTape>(this));
}

std::uint64_t Machine::GetTotalTStates() const {
  return absoluteTStates_ + static_cast<std::uint32_t>(GetFrameTStates() - tStateReference_);
}

void Machine::ScheduleTapeStart(float seconds) {
  // Worked out in double: a float holds only 24 bits, too few for the
  // T-states of more than a few seconds.
  const double tStates = static_cast<double>(timing_.clockHz) * static_cast<double>(seconds);
  const std::uint64_t due = tStates > 0 ? static_cast<std::uint64_t>(std::floor(tStates)) : 0;
  scheduler_.Schedule(eventIds_.startTape, due, false);
}

void Machine::SetFrameTStates(std::uint32_t tStates) {
  if (timing_.frameTStates != 0 && tStates >= timing_.frameTStates) {
    tStates %= timing_.frameTStates;
    // A count past the frame's end (a snapshot taken after the frame ended
    // but before its interrupt was accepted) lies in the next frame, whose
    // start raised INT: while that pulse lasts the request is still there.
    if (tStates < timing_.intLength) GetZ80().intLine = 0;
  }
  tStateReference_ = tStates;
  GetZ80().tStates = tStates;
}

void Machine::OnSetINTLineHighEvent() { SetINTLineHigh(); }

void Machine::OnFrameStartEvent() {
  if (tapeSound_) tapeSound_->SetFrameLength(timing_.frameTStates);
  for (MachineAudioDevice* device : audioDevices_) device->StartFrame();
  OnFrameStart();
}

void Machine::OnFrameEndEvent() {
  for (MachineAudioDevice* device : audioDevices_) device->EndFrame();
  OnFrameEnd();
  if (frameEndLink_) frameEndLink_->EndPlaybackFrame();
  scheduler_.MarkFrameComplete();
  // The CPU has run past the frame end by up to an instruction; it carries the
  // overshoot into the next frame. Counter and reference move together, so
  // the absolute time does not change.
  glimz80::Z80& cpu = GetZ80();
  std::uint32_t tStates = cpu.tStates;
  if (timing_.frameTStates != 0 && tStates >= timing_.frameTStates) tStates %= timing_.frameTStates;
  tStateReference_ = tStates;
  cpu.tStates = tStates;
  if (frameEndLink_) frameEndLink_->FrameCompleted();
}

void Machine::OnTapeEdge() {
  TapeDeckLink* deck = tapeDeck_;
  if (!deck) return;
  TapeDeckLink::EdgeState& edge = deck->GetEdgeState();
  if (!IsTapeActive(edge.phase)) return;
  const std::uint64_t now = GetTotalTStates();
  if (now == 0) {
    edge.lateness = 0;
  } else if (edge.lastEdgeTime != 0) {
    // How much later than planned this edge fired; the deck takes it off the
    // next delay so the tape keeps its average speed.
    edge.lateness = static_cast<std::int32_t>(static_cast<std::uint32_t>(
        now - static_cast<std::uint64_t>(static_cast<std::int64_t>(edge.lastInterval)) - edge.lastEdgeTime));
  }
  edge.lastEdgeTime = now;
  if (IsTogglingPhase(edge.phase)) edge.earLevel = edge.earLevel ? 0 : 1;
  --edge.pulsesLeft;
  if (!edge.paused) deck->OnTapeEdge();
  if (tapeSound_) {
    // After the deck's own step: a new phase may have set the level itself.
    tapeSound_->SetLevel(GetZ80().tStates, edge.earLevel ? tapeSound_->GetAmplitude() : std::int16_t{0});
  }
}

void Machine::OnStartTape() {
  TapeDeckLink* deck = tapeDeck_;
  if (!deck) return;
  const TapeDeckLink::EdgeState& edge = deck->GetEdgeState();
  if (edge.paused && IsTapeActive(edge.phase)) deck->Resume();
}
