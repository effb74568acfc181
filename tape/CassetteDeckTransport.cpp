// The transport: the keys of the recorder, the search for the next block
// that produces a signal, and what the observers and the log hear of it.
#include <algorithm>

#include "tape/CassetteDeck.h"
#include "tape/CassetteDeckHost.h"

namespace {

// Blocks passed without a signal in one search before the tape is given up:
// ends tapes whose flow blocks loop without ever reaching a signal.
constexpr int kMaxSilentMoves = 1000;

bool IsAnnouncedKind(std::uint32_t kind) {
  switch (kind) {
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13:
    case 0x14:
    case 0x15:
    case 0x18:
    case 0x19:
    case 0x80:
    case 0x81:
    case 0x84:
    case 0x85:
    case 0x86:
    case 0x88:
    case 0x89:
    case 0x8A:
      return true;
    default:
      return false;  // a TZX pause block plays without an announcement
  }
}

}  // namespace

TapeTransportState CassetteDeck::GetTransportState() const {
  if (edge.phase == TapePhase::recording) return TapeTransportState::recording;
  if (edge.phase == TapePhase::stopped || edge.phase == TapePhase::stopped_by_block) return TapeTransportState::stopped;
  if (edge.paused) return TapeTransportState::paused;
  return TapeTransportState::playing;
}

void CassetteDeck::Play() {
  LogInfo("Tape is being played");
  if (IsActive()) return;
  edge.lateness = 0;
  MoveToBlock(currentBlock);
}

void CassetteDeck::Pause() {
  LogInfo("Tape is being paused");
  if (edge.paused && IsActive()) return;
  edge.paused = true;
  NotifyTransportState();
}

void CassetteDeck::Resume() {
  LogInfo("Tape is being resumed");
  if (edge.phase == TapePhase::stopped_by_block) return;
  if (edge.phase == TapePhase::stopped || edge.phase == TapePhase::recording) {
    Play();
    return;
  }
  if (!edge.paused) return;
  edge.paused = false;
  if (edgePending && edge.lastEdgeTime < pendingEdgeDue) {
    // The edge that was due when the tape was paused has not happened yet:
    // re-arm it, so that no pulse is lost; its handler moves the tape on.
    ScheduleEdgeAtTotal(pendingEdgeDue);
  } else {
    edge.lastEdgeTime = MachineTotalTStates();
    OnTapeEdge();
  }
  NotifyTransportState();
}

void CassetteDeck::Stop() {
  LogInfo("Tape is being stopped");
  if (edge.phase == TapePhase::stopped || edge.phase == TapePhase::stopped_by_block) return;
  RemoveEdgeEvent();
  SetPhase(TapePhase::stopped);
  edge.paused = false;
  std::deque<TapePhase>().swap(phaseQueue);
  NotifyTransportState();
}

bool CassetteDeck::MoveToBlock(std::uint64_t index) {
  LogInfo("Tape is being moved to block #" + std::to_string(index));
  currentBlock = index;
  const std::uint64_t now = MachineTotalTStates();
  edge.lastEdgeTime = now;
  lastActivity = now;
  edge.lateness = 0;
  phaseProgress.reset();
  lastNotifiedProgress.reset();

  int moves = 0;
  while (currentBlock < blocks.size()) {
    std::optional<std::uint64_t> next;
    bool stop = false;
    if (StartBlock(next, stop)) {
      if (IsAnnouncedKind(blocks[currentBlock].kind)) AnnounceBlock();
      NotifyTransportState();
      return true;
    }
    if (stop) break;
    currentBlock = next ? *next : currentBlock + 1;
    if (++moves >= kMaxSilentMoves) {
      LogAlways(1, "Tape stopped due to not seeing a stateful block move for " + std::to_string(kMaxSilentMoves) +
                       " moves.");
      UserMessage("Unable to find a stateful block. The tape will be stopped.", MessageStyle::error);
      break;
    }
  }
  currentBlock = blocks.empty() ? 0 : std::min<std::uint64_t>(currentBlock, blocks.size() - 1);
  Stop();
  AnnounceBlock();
  NotifyTransportState();
  return false;
}

bool CassetteDeck::MoveToNextBlock() {
  LogInfo("Tape is being moved to the next block");
  return MoveToBlock(currentBlock + 1);
}

void CassetteDeck::AnnounceBlock() {
  if ((lastAnnouncedBlock && *lastAnnouncedBlock == currentBlock) || currentBlock >= blocks.size()) return;
  LogInfo("Now playing tape block #" + std::to_string(currentBlock) + ": " + blocks[currentBlock].GetDescription());
  lastAnnouncedBlock = currentBlock;
  if (host != nullptr) host->NotifyObservers(kEventNewBlock, static_cast<std::uint32_t>(currentBlock));
}

void CassetteDeck::NotifyTransportState() {
  const TapeTransportState state = GetTransportState();
  if (lastTransportState && *lastTransportState == state) return;
  lastTransportState = state;
  if (host != nullptr) host->NotifyObservers(kEventTransportState, changeStamp);
}

bool CassetteDeck::ReturnFromSequence(std::optional<std::uint64_t>& next) {
  if (!callSequence) {
    LogAlways(2, "Return From Sequence block outside a Call Sequence at block #" + std::to_string(currentBlock));
    UserMessage("Return From Sequence block outside a Call Sequence. The tape will be stopped.", MessageStyle::error);
    return true;
  }
  // Signed arithmetic: a call before the first block is as bad as one past the last.
  std::int64_t target = 0;
  if (callOffsetsLeft.empty()) {
    target = static_cast<std::int64_t>(*callSequence) + 1;
    callSequence.reset();
  } else {
    target = static_cast<std::int64_t>(*callSequence) + callOffsetsLeft.front();
    callOffsetsLeft.erase(callOffsetsLeft.begin());
  }
  if (target >= 0 && static_cast<std::uint64_t>(target) < blocks.size()) {
    next = static_cast<std::uint64_t>(target);
    return false;
  }
  LogAlways(2, "Bad Return From Sequence block " + std::to_string(target) + " at block #" +
                   std::to_string(currentBlock));
  UserMessage("Bad Return From Sequence block number. The tape will be stopped.", MessageStyle::error);
  return true;
}
