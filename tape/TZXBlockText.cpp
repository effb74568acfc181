#include "tape/TZXBlockText.h"

#include <fmt/format.h>

#include "tape/CassetteBlock.h"
#include "tape/CassetteTapeTZX.h"

namespace {

std::string PauseSuffix(std::uint16_t pause) { return pause != 0 ? fmt::format(". Pause {}ms", pause) : std::string(); }

}  // namespace

// Texts are put together with fmt: g++ 12 warns falsely on some string
// concatenations.
std::optional<std::string> TZXBlockText(const CassetteBlock& block, std::vector<std::string>& details) {
  using B = CassetteBlock;
  switch (block.kind) {
    case B::kTZXStandardSpeedData:
      return fmt::format("[Standard Speed Data Block. Delay =  {}ms]",
                         block.Payload<B::TZXStandardSpeedDataBlock>().pause);
    case B::kTZXTurboSpeedData: {
      const auto& record = block.Payload<B::TZXTurboSpeedDataBlock>();
      return fmt::format("[Turbo Speed Data Block. Length = {}{}]", record.data.size(), PauseSuffix(record.pause));
    }
    case B::kTZXPureTone: {
      const auto& record = block.Payload<B::TZXPureToneBlock>();
      return fmt::format("[Pure Tone {} @ {}ts]", record.pulseCount, record.pulseLength);
    }
    case B::kTZXPulseSequence:
      return fmt::format("[Pulse Sequence x {}]", block.Payload<B::TZXPulseSequenceBlock>().pulses.size());
    case B::kTZXPureData: {
      const auto& record = block.Payload<B::TZXPureDataBlock>();
      const std::string usedBits =
          record.usedBits != 8 ? fmt::format(". {} bits in final", unsigned{record.usedBits}) : std::string();
      return fmt::format("[Pure Data Block x {} bytes{}{}]", record.data.size(), usedBits, PauseSuffix(record.pause));
    }
    case B::kTZXDirectRecording:
      return fmt::format("[Direct Recording: {} sample bytes]",
                         block.Payload<B::TZXDirectRecordingBlock>().samples.size());
    case B::kCSWRecording:
      return fmt::format("[CSW {} pulses]", block.Payload<B::CSWBlock>().pulses.size());
    case B::kTZXGeneralisedData:
      return fmt::format("[Gen. Data Block,  {} symbols]", block.Payload<B::TZXGeneralisedDataBlock>().totd);
    case B::kTZXPause:
      return fmt::format("[Pause for {}ms]", block.Payload<B::TZXPauseCommandBlock>().pause);
    case B::kTZXGroupStart:
      return fmt::format("[Group Start: {}]", block.Payload<B::TZXGroupStartBlock>().name);
    case B::kTZXGroupEnd:
      return fmt::format("[Group End: {}]", block.Payload<B::TZXGroupStartBlock>().name);
    case B::kTZXJump:
      // The 1-based number of the target; a jump before the first block
      // shows the number it works out to (0 or below).
      return fmt::format("[Jump To Block #{}]",
                         std::int64_t{block.index} + 1 + block.Payload<B::TZXJumpToBlock>().jump);
    case B::kTZXLoopStart:
      return fmt::format("[Loop Start x {}]", block.Payload<B::TZXLoopStartBlock>().repetitions);
    case B::kTZXLoopEnd:
      return "[Loop End]";
    case B::kTZXCallSequence:
      return fmt::format("[Call Sequence: {}]", fmt::join(block.Payload<B::TZXCallSequence>().offsets, ","));
    case B::kTZXReturnFromSequence:
      return "[Return From Sequence]";
    case B::kTZXSelect: {
      const auto& choices = block.Payload<B::TZXSelectBlock>().choices;
      for (const auto& choice : choices)
        details.push_back(fmt::format("{} -> block #{}", choice.text, std::int64_t{choice.target} + 1));
      return fmt::format("[Select Block {} choices]", choices.size());
    }
    case B::kTZXStopIf48K:
      return "[Stop Tape If 48K]";
    case B::kTZXSetSignalLevel:
      return "[Set Signal Level]";
    case B::kTZXTextDescription:
      return fmt::format("[Description: {}]", block.Payload<B::TZXDescriptionBlock>().text);
    case B::kTZXMessage: {
      const auto& record = block.Payload<B::TZXMessageBlock>();
      details.insert(details.end(), record.lines.begin(), record.lines.end());
      return fmt::format("[Message Block {} Seconds]", unsigned{record.displayTime});
    }
    case B::kTZXArchiveInfo: {
      const auto& entries = block.Payload<B::TZXArchiveInfoBlock>().entries;
      for (const auto& entry : entries)
        details.push_back(fmt::format("{}: {}", CassetteTapeTZX::ArchiveInfoTypeName(entry.id), entry.text));
      return fmt::format("[Archive Info {} entries]", entries.size());
    }
    case B::kTZXHardwareType: {
      const auto& entries = block.Payload<B::TZXHardwareTypeBlock>().entries;
      for (const auto& entry : entries) details.push_back(CassetteTapeTZX::HardwareEntryText(entry));
      return fmt::format("[Hardware Type {} entries]", entries.size());
    }
    case B::kTZXCustomInfo:
      return fmt::format("[Custom Info Block: {}]", block.Payload<B::TZXCustomInfoBlock>().identification);
    case B::kTZXGlue: {
      const auto& bytes = block.Payload<B::TZXGlueBlock>().bytes;
      return fmt::format("[GlueBlock version {}.{}]", unsigned{bytes[7]}, unsigned{bytes[8]});
    }
    default:
      return std::nullopt;
  }
}
