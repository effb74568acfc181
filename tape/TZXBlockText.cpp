#include "tape/TZXBlockText.h"

#include "tape/CassetteBlock.h"
#include "tape/CassetteTapeTZX.h"

namespace {

std::string PauseSuffix(std::uint16_t pause) {
  return pause != 0 ? ". Pause " + std::to_string(pause) + "ms" : "";
}

}  // namespace

std::optional<std::string> TZXBlockText(const CassetteBlock& block, std::vector<std::string>& details) {
  using B = CassetteBlock;
  switch (block.kind) {
    case B::kTZXStandardSpeedData:
      return "[Standard Speed Data Block. Delay =  " +
             std::to_string(block.Payload<B::TZXStandardSpeedDataBlock>().pause) + "ms]";
    case B::kTZXTurboSpeedData: {
      const auto& record = block.Payload<B::TZXTurboSpeedDataBlock>();
      return "[Turbo Speed Data Block. Length = " + std::to_string(record.data.size()) + PauseSuffix(record.pause) +
             "]";
    }
    case B::kTZXPureTone: {
      const auto& record = block.Payload<B::TZXPureToneBlock>();
      return "[Pure Tone " + std::to_string(record.pulseCount) + " @ " + std::to_string(record.pulseLength) + "ts]";
    }
    case B::kTZXPulseSequence:
      return "[Pulse Sequence x " + std::to_string(block.Payload<B::TZXPulseSequenceBlock>().pulses.size()) + "]";
    case B::kTZXPureData: {
      const auto& record = block.Payload<B::TZXPureDataBlock>();
      std::string text = "[Pure Data Block x " + std::to_string(record.data.size()) + " bytes";
      if (record.usedBits != 8) text += ". " + std::to_string(record.usedBits) + " bits in final";
      return text + PauseSuffix(record.pause) + "]";
    }
    case B::kTZXDirectRecording:
      return "[Direct Recording: " + std::to_string(block.Payload<B::TZXDirectRecordingBlock>().samples.size()) +
             " sample bytes]";
    case B::kCSWRecording:
      return "[CSW " + std::to_string(block.Payload<B::CSWBlock>().pulses.size()) + " pulses]";
    case B::kTZXGeneralisedData:
      return "[Gen. Data Block,  " + std::to_string(block.Payload<B::TZXGeneralisedDataBlock>().totd) + " symbols]";
    case B::kTZXPause:
      return "[Pause for " + std::to_string(block.Payload<B::TZXPauseCommandBlock>().pause) + "ms]";
    case B::kTZXGroupStart:
      return "[Group Start: " + block.Payload<B::TZXGroupStartBlock>().name + "]";
    case B::kTZXGroupEnd:
      return "[Group End: " + block.Payload<B::TZXGroupStartBlock>().name + "]";
    case B::kTZXJump: {
      // The 1-based number of the target; a jump before the first block
      // shows the number it works out to (0 or below).
      const std::int64_t target = std::int64_t{block.index} + 1 + block.Payload<B::TZXJumpToBlock>().jump;
      return "[Jump To Block #" + std::to_string(target) + "]";
    }
    case B::kTZXLoopStart:
      return "[Loop Start x " + std::to_string(block.Payload<B::TZXLoopStartBlock>().repetitions) + "]";
    case B::kTZXLoopEnd:
      return "[Loop End]";
    case B::kTZXCallSequence: {
      std::string text = "[Call Sequence: ";
      const auto& offsets = block.Payload<B::TZXCallSequence>().offsets;
      for (std::size_t i = 0; i < offsets.size(); ++i) text += (i != 0 ? "," : "") + std::to_string(offsets[i]);
      return text + "]";
    }
    case B::kTZXReturnFromSequence:
      return "[Return From Sequence]";
    case B::kTZXSelect: {
      const auto& choices = block.Payload<B::TZXSelectBlock>().choices;
      for (const auto& choice : choices)
        details.push_back(choice.text + " -> block #" + std::to_string(std::int64_t{choice.target} + 1));
      return "[Select Block " + std::to_string(choices.size()) + " choices]";
    }
    case B::kTZXStopIf48K:
      return "[Stop Tape If 48K]";
    case B::kTZXSetSignalLevel:
      return "[Set Signal Level]";
    case B::kTZXTextDescription:
      return "[Description: " + block.Payload<B::TZXDescriptionBlock>().text + "]";
    case B::kTZXMessage: {
      const auto& record = block.Payload<B::TZXMessageBlock>();
      details.insert(details.end(), record.lines.begin(), record.lines.end());
      return "[Message Block " + std::to_string(record.displayTime) + " Seconds]";
    }
    case B::kTZXArchiveInfo: {
      const auto& entries = block.Payload<B::TZXArchiveInfoBlock>().entries;
      for (const auto& entry : entries)
        details.push_back(CassetteTapeTZX::ArchiveInfoTypeName(entry.id) + ": " + entry.text);
      return "[Archive Info " + std::to_string(entries.size()) + " entries]";
    }
    case B::kTZXHardwareType: {
      const auto& entries = block.Payload<B::TZXHardwareTypeBlock>().entries;
      for (const auto& entry : entries) details.push_back(CassetteTapeTZX::HardwareEntryText(entry));
      return "[Hardware Type " + std::to_string(entries.size()) + " entries]";
    }
    case B::kTZXCustomInfo:
      return "[Custom Info Block: " + block.Payload<B::TZXCustomInfoBlock>().identification + "]";
    case B::kTZXGlue: {
      const auto& bytes = block.Payload<B::TZXGlueBlock>().bytes;
      return "[GlueBlock version " + std::to_string(bytes[7]) + "." + std::to_string(bytes[8]) + "]";
    }
    default:
      return std::nullopt;
  }
}
