// Block start: what the current block plays (its timing, data and queued
// phases), and where the TZX flow blocks and the PZX stop block act while
// the tape plays.
#include "machine/Machine.h"
#include "tape/CassetteDeck.h"
#include "tape/CassetteDeckHost.h"

namespace {

// The ROM saves a header (flag below 0x80) behind a pilot tone of about 5 s
// and data behind one of about 2 s.
std::uint16_t PilotCountForFlag(std::uint8_t flag) {
  return flag < 0x80 ? CassetteDeck::kHeaderPilotCount : CassetteDeck::kDataPilotCount;
}

}  // namespace

void CassetteDeck::SetData(const std::vector<std::uint8_t>& bytes) {
  data = bytes.empty() ? nullptr : bytes.data();
  dataLength = bytes.size();
  readPosition = 0;
  bytesLeft = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size(), INT32_MAX));
}

void CassetteDeck::QueueBlockPause() {
  if (timing.pause == 0) return;
  phaseQueue.push_back(TapePhase::end_pulse);
  if (timing.pause >= 2) phaseQueue.push_back(TapePhase::pause);
}

bool CassetteDeck::StartBlock(std::optional<std::uint64_t>& next, bool& stop) {
  next.reset();
  std::deque<TapePhase>().swap(phaseQueue);
  readPosition = 0;
  pulseSequenceIndex = 0;
  pzxEntryIndex = 0;
  data = nullptr;
  dataLength = 0;
  bytesLeft = 0;
  timing = TimingSet{};
  pulseLengths.clear();

  CassetteBlock& block = blocks[currentBlock];
  auto queueData = [&](bool withPilot) {
    if (withPilot) {
      phaseQueue.push_back(TapePhase::pilot);
      phaseQueue.push_back(TapePhase::sync);
    }
    phaseQueue.push_back(TapePhase::data);
    QueueBlockPause();
  };

  switch (block.kind) {
    case CassetteBlock::kTZXStandardSpeedData: {
      const auto& record = block.Payload<CassetteBlock::TZXStandardSpeedDataBlock>();
      if (record.data.empty()) break;
      timing.pause = record.pause;
      timing.pilotCount = PilotCountForFlag(record.data[0]);
      SetData(record.data);
      queueData(true);
      break;
    }
    case CassetteBlock::kTZXTurboSpeedData: {
      const auto& record = block.Payload<CassetteBlock::TZXTurboSpeedDataBlock>();
      if (record.data.empty()) break;  // not even the pause is played
      timing.pilotPulse = record.pilotPulse;
      timing.syncPulse1 = record.syncPulse1;
      timing.syncPulse2 = record.syncPulse2;
      timing.zeroPulse = record.zeroPulse;
      timing.onePulse = record.onePulse;
      timing.pilotCount = record.pilotCount;
      timing.usedBits = record.usedBits;
      timing.pause = record.pause;
      SetData(record.data);
      queueData(true);
      break;
    }
    case CassetteBlock::kTZXPureTone: {
      const auto& record = block.Payload<CassetteBlock::TZXPureToneBlock>();
      timing.pilotPulse = record.pulseLength;
      timing.pilotCount = record.pulseCount;
      phaseQueue.push_back(TapePhase::pilot);
      break;
    }
    case CassetteBlock::kTZXPulseSequence:
      pulseLengths = block.Payload<CassetteBlock::TZXPulseSequenceBlock>().pulses;
      phaseQueue.push_back(TapePhase::pulse_sequence);
      break;
    case CassetteBlock::kTZXPureData: {
      const auto& record = block.Payload<CassetteBlock::TZXPureDataBlock>();
      timing.zeroPulse = record.zeroPulse;
      timing.onePulse = record.onePulse;
      timing.usedBits = record.usedBits;
      timing.pause = record.pause;
      SetData(record.data);
      queueData(false);
      break;
    }
    case CassetteBlock::kTZXDirectRecording:
      phaseQueue.push_back(TapePhase::direct_recording);
      break;
    case CassetteBlock::kCSWRecording:
      phaseQueue.push_back(TapePhase::csw_pulses);
      break;
    case CassetteBlock::kTZXGeneralisedData: {
      const auto& record = block.Payload<CassetteBlock::TZXGeneralisedDataBlock>();
      timing.pause = record.pause;
      SetData(record.dataStream);
      if (record.totp != 0) phaseQueue.push_back(TapePhase::generalised_pilot);
      phaseQueue.push_back(TapePhase::generalised_data);
      QueueBlockPause();
      break;
    }
    case CassetteBlock::kTZXPause:
      timing.pause = block.Payload<CassetteBlock::TZXPauseCommandBlock>().pause;
      if (timing.pause == 0) {
        Stop();
        stop = true;
      } else {
        QueueBlockPause();
      }
      break;
    case CassetteBlock::kTZXJump: {
      const std::int64_t target =
          static_cast<std::int64_t>(currentBlock) + block.Payload<CassetteBlock::TZXJumpToBlock>().jump;
      if (target >= 0 && static_cast<std::uint64_t>(target) < blocks.size()) {
        next = static_cast<std::uint64_t>(target);
      } else {
        LogAlways(1, "Invalid JUMP to #" + std::to_string(target) + " at block #" + std::to_string(currentBlock));
        UserMessage("Invalid tape block JUMP attempted. The tape will be stopped.", MessageStyle::error);
        stop = true;
      }
      break;
    }
    case CassetteBlock::kTZXLoopStart:
      loopStart = currentBlock;
      loopRepetitionsLeft = block.Payload<CassetteBlock::TZXLoopStartBlock>().repetitions;
      break;
    case CassetteBlock::kTZXLoopEnd:
      if (loopStart) {
        if (--loopRepetitionsLeft == 0)
          loopStart.reset();
        else
          currentBlock = *loopStart;  // the search goes on after the loop start
      }
      break;
    case CassetteBlock::kTZXCallSequence:
      if (callSequence) {
        LogAlways(1, "Nested Call Sequence at block #" + std::to_string(currentBlock));
        UserMessage("Nested Call Sequence blocks are not allowed! The tape will be stopped.", MessageStyle::warning);
        stop = true;
        break;
      }
      callSequence = currentBlock;
      callOffsetsLeft = block.Payload<CassetteBlock::TZXCallSequence>().offsets;
      if (ReturnFromSequence(next)) stop = true;
      break;
    case CassetteBlock::kTZXReturnFromSequence:
      if (ReturnFromSequence(next)) stop = true;
      break;
    case CassetteBlock::kTZXSelect: {
      if (host == nullptr || !host->HasInputRecord()) {
        Stop();
        stop = true;
        break;
      }
      const auto& record = block.Payload<CassetteBlock::TZXSelectBlock>();
      selectTexts.clear();
      for (const auto& choice : record.choices) selectTexts.push_back(choice.text);
      if (record.choices.empty()) break;
      edge.phase = TapePhase::stopped_by_block;
      host->NotifyObservers(kEventSelectBlock, 0);
      stop = true;
      break;
    }
    case CassetteBlock::kTZXStopIf48K: {
      const Machine* machine = CurrentMachine();
      if (machine != nullptr && machine->GetModel() == Model::spectrum_48k) {
        Stop();
        stop = true;
      }
      break;
    }
    case CassetteBlock::kTZXSetSignalLevel:
      // The next block's first pulse plays at this level.
      edge.earLevel = block.Payload<CassetteBlock::TZXSetSignalLevelBlock>().level != 0 ? 1 : 0;
      break;
    case CassetteBlock::kTZXMessage: {
      // The lines joined by LF; the display time is not used.
      const auto& lines = block.Payload<CassetteBlock::TZXMessageBlock>().lines;
      std::string text;
      for (std::size_t i = 0; i < lines.size(); ++i) text += (i != 0 ? "\n" : "") + lines[i];
      UserMessage(text, MessageStyle::info);
      break;
    }
    case CassetteBlock::kTAP: {
      const auto& record = block.Payload<CassetteBlock::TAPBlock>();
      if (record.bytes.empty()) {
        LogAlways(1, "Ignoring StandardZXTap block #" + std::to_string(currentBlock + 1) + " as it has no data");
        break;
      }
      timing.pilotCount = PilotCountForFlag(record.bytes[0]);
      SetData(record.bytes);
      queueData(true);
      break;
    }
    case CassetteBlock::kJupiterTAP: {
      const auto& record = block.Payload<CassetteBlock::JupiterTAPBlock>();
      timing.pilotCount = record.blockType == 0 ? kHeaderPilotCount : kDataPilotCount;
      SetData(record.bytes);
      queueData(true);
      break;
    }
    case CassetteBlock::kPZXPulses:
      phaseQueue.push_back(TapePhase::pzx_pulses);
      break;
    case CassetteBlock::kPZXData:
      SetData(block.Payload<CassetteBlock::PZXDATABlock>().data);
      phaseQueue.push_back(TapePhase::pzx_data);
      break;
    case CassetteBlock::kPZXPause:
      phaseQueue.push_back(TapePhase::pzx_pause);
      break;
    case CassetteBlock::kPZXStop: {
      const Machine* machine = CurrentMachine();
      const bool only48K = block.Payload<CassetteBlock::PZXSTOPBlock>().flags == 1;
      if (only48K && (machine == nullptr || machine->GetModel() != Model::spectrum_48k)) break;
      Stop();
      stop = true;
      break;
    }
    case CassetteBlock::kWAV:
      phaseQueue.push_back(TapePhase::wav_samples);
      break;
    case CassetteBlock::kZX80:
      SetData(block.Payload<CassetteBlock::ZX80Block>().bytes);
      phaseQueue.push_back(TapePhase::zx80_81_pulses);
      break;
    case CassetteBlock::kZX81:
      SetData(block.Payload<CassetteBlock::ZX81Block>().bytes);
      phaseQueue.push_back(TapePhase::zx80_81_pulses);
      break;
    default:
      break;  // information blocks produce no signal
  }

  // A block whose phases have nothing to play produces no signal: the
  // search moves on to the next block.
  return EnterQueuedPhases();
}
