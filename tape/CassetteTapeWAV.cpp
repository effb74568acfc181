#include "tape/CassetteTapeWAV.h"

#include <string_view>
#include <utility>

#include "machine/Machine.h"
#include "tape/CassetteBlock.h"
#include "tape/CassetteDeck.h"
#include "tape/CassetteDeckHost.h"
#include "tape/WAVReader.h"

namespace {

constexpr std::string_view kTag = "[WAVC] ";

}  // namespace

Status CassetteTapeWAV::Parse() {
  WAVReader reader(Bytes(), [this](MessageStyle style, const std::string& text) {
    Message(kTag, static_cast<int>(style), text);
  });
  const Status status = reader.Parse();
  if (status != Status::ok) return status;

  const std::string format = reader.GetFormatName();
  Message(kTag, 0,
          "WAV file is " + std::to_string(reader.channels) + " channel, " + std::to_string(reader.bitsPerSample) +
              "-bit " + format + ", sampled at " + std::to_string(reader.sampleRate) + " Hz");
  const std::pair<const char*, const std::string*> texts[] = {
      {"    Creator: ", &reader.creator},  {"   Creation: ", &reader.created},  {"     Artist: ", &reader.artist},
      {"   Engineer: ", &reader.engineer}, {"  Copyright: ", &reader.copyright}, {"    Comment: ", &reader.comment},
  };
  for (const auto& [label, text] : texts)
    if (!text->empty()) Message(kTag, 0, label + *text);

  if (reader.channels != 1 && reader.channels != 2) {
    Message(kTag, 2, "Unexpected number of channels: " + std::to_string(reader.channels));
    return Status::unsupported;
  }
  if (reader.bitsPerSample != 8 && reader.bitsPerSample != 16) {
    Message(kTag, 2, "Only 8-bit and 16-bit WAV files are supported");
    return Status::unsupported;
  }
  if (reader.audioFormat == static_cast<std::uint16_t>(WAVAudioFormat::alaw) && reader.bitsPerSample != 8) {
    Message(kTag, 2, "A-law WAV files must have 8-bit samples");
    return Status::unsupported;
  }

  CassetteBlock::WAVBlock record;
  record.sampleRate = reader.sampleRate;
  record.formatName = format;
  const Machine* machine = deck->GetHost() != nullptr ? deck->GetHost()->GetMachine() : nullptr;
  const std::uint32_t clockHz = machine != nullptr ? machine->GetTiming().clockHz : 0;
  record.tStatesPerSample = clockHz / reader.sampleRate;
  if (record.tStatesPerSample == 0) {
    Message(kTag, 2, "Invalid sample rate of " + std::to_string(reader.sampleRate));
    return Status::malformed;
  }
  const Status samples = reader.GetSamples(record.samples);
  if (samples != Status::ok) {
    Message(kTag, 2, "Unable to copy samples from the WAV parser");
    return samples;
  }
  return deck->AddBlock(CassetteBlock::kWAV, 0, Bytes().size(), std::move(record));
}
