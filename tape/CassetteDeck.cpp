// The deck as the holder of the tape: image loading, the block list, checksum
// checks, and the report and log lines of the loader.
#include "tape/CassetteDeck.h"

#include <utility>

#include "foundation/DataSource.h"
#include "foundation/EnumTexts.h"
#include "foundation/GlimmyLog.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextFormat.h"
#include "foundation/FileUtils.h"
#include "machine/EventScheduler.h"
#include "machine/Machine.h"
#include "tape/CassetteDeckHost.h"
#include "tape/CassetteTape.h"
#include "tape/CassetteTapeCSW.h"
#include "tape/CassetteTape80.h"
#include "tape/CassetteTape81.h"
#include "tape/CassetteTapePZX.h"
#include "tape/CassetteTapeTAP.h"
#include "tape/CassetteTapeTZX.h"
#include "tape/CassetteTapeWAV.h"

namespace {

constexpr const char* kTag = "[CASS] ";

// The largest image the deck reads into memory.
constexpr std::size_t kImageLimit = 0x2000000;

// The reader for a format; null for a format this program cannot read yet
// or at all.
std::unique_ptr<CassetteTape> CreateParser(FileFormat format, CassetteDeck* deck,
                                           const std::shared_ptr<DataSource>& source) {
  switch (format) {
    case FileFormat::tap:
      return std::make_unique<CassetteTapeTAP>(deck, source);
    case FileFormat::csw:
      return std::make_unique<CassetteTapeCSW>(deck, source);
    case FileFormat::tzx:
      return std::make_unique<CassetteTapeTZX>(deck, source);
    case FileFormat::pzx:
      return std::make_unique<CassetteTapePZX>(deck, source);
    case FileFormat::wav:
      return std::make_unique<CassetteTapeWAV>(deck, source);
    case FileFormat::e80:
    case FileFormat::o:
      return std::make_unique<CassetteTape80>(deck, source);
    case FileFormat::e81:
    case FileFormat::p:
    case FileFormat::p81:
      return std::make_unique<CassetteTape81>(deck, source, format);
    default:
      return nullptr;
  }
}

}  // namespace

CassetteDeck::CassetteDeck(CassetteDeckHost* host) : host(host) {}

CassetteDeck::~CassetteDeck() {
  RemoveTape();
}

void CassetteDeck::Report(int level, const std::string& text) {
  if (host != nullptr) host->AddToLoadReport(text);
  GlimmyLog::Instance().Log(level, kTag + text);
}

const MachineSettings& CassetteDeck::Settings() const {
  static const MachineSettings defaults;
  return host != nullptr ? host->GetSettings() : defaults;
}

void CassetteDeck::LogInfo(const std::string& text) const {
  if (Settings().TapeLogLevel != 0) GlimmyLog::Instance().Log(0, kTag + text);
}

void CassetteDeck::LogAlways(int level, const std::string& text) {
  GlimmyLog::Instance().Log(level, kTag + text);
}

void CassetteDeck::UserMessage(const std::string& text, MessageStyle style) {
  if (host != nullptr) host->MessageForUser(text, style, 0);
}

Status CassetteDeck::Load(std::shared_ptr<DataSource> source, bool autoLoadAllowed) {
  RemoveTape();
  Eject();
  const Status status = OpenImage(source, autoLoadAllowed);
  if (status != Status::ok) {
    Eject();
    return status;
  }
  image_.SetLoaded(true);
  Report(0, "The tape image contains " + std::to_string(image_.GetBlockCount()) + " blocks");
  return Status::ok;
}

Status CassetteDeck::OpenImage(const std::shared_ptr<DataSource>& source, bool autoLoadAllowed) {
  const FileFormat fileFormat = utils::GetFileFormatFromPath(source->GetFileName());
  image_.SetFileFormat(fileFormat);
  std::unique_ptr<CassetteTape> parser = CreateParser(fileFormat, this, source);
  if (!parser) {
    Report(2, "Unable to load unsupported tape image: \"" + source->GetLocationUtf8() + "\"");
    return Status::unsupported;
  }
  image_.SetSource(source);
  image_.SetFlashLoad(host != nullptr && host->GetTapeFlashLoad());

  source->acceptedExtensions = CassetteTape::GetSupportedExtensions();
  const Status readStatus = source->Load(source->data, kImageLimit);
  if (readStatus != Status::ok) return readStatus;

  Model preferred = parser->GetPreferredModel();

  // A TZX image under another tape extension is read as TZX; the format and
  // the model its extension chose stay.
  if (fileFormat != FileFormat::tzx && CassetteTapeTZX::HasTZXSignature(*source)) {
    Report(1, "This appears to be a .tzx file with an incorrect extension. It will be loaded as a .tzx file.");
    parser = std::make_unique<CassetteTapeTZX>(this, source);
  }

  const bool autoLoad = autoLoadAllowed && host != nullptr && host->GetTapeAutoLoad();
  Machine* machine = CurrentMachine();
  bool makeMachine = false;
  if (machine == nullptr || autoLoad) {
    if (preferred == Model::none) preferred = machine != nullptr ? machine->GetModel() : Model::spectrum_48k;
    makeMachine = true;
  } else if (autoLoadAllowed && preferred != Model::none && preferred != machine->GetModel()) {
    makeMachine = true;
  }
  if (makeMachine) {
    machine = host != nullptr ? host->CreateMachineWithDefaultPeripherals(preferred) : nullptr;
    if (machine == nullptr) return Status::error_creating_machine;
  }

  transport_.SetCurrentBlock(0);
  const Status parseStatus = parser->Parse();
  if (parseStatus != Status::ok) return parseStatus;
  image_.SetChangeStamp(utils::NextChangeCounter());
  transport_.SetCurrentBlock(0);

  if (image_.GetBlockCount() == 0) {
    Report(2, "The tape image doesn't appear to contain any valid blocks");
    return Status::malformed;
  }
  if (image_.GetOpenGroup()) Report(1, "Warning - Group block open at end of tape image");
  if (transport_.GetLoopStart()) Report(1, "Warning - Loop block open at end of tape image");

  if (host != nullptr) host->NotifyObservers(kEventTapeBlocksChanged, 0);

  if (autoLoad) {
    const std::optional<std::string> command = machine->GetTapeLoadCommand(*this);
    if (command) {
      const Status typed = host->QueueKeystrokes(*command);
      if (typed != Status::ok) {
        Report(1, "Unable to queue keyboard command: \"" + *command + "\". Result: " + utils::GetStatusText(typed));
      } else {
        machine->PrepareForTapeLoad();
        machine->Reset();
        Play();
        Pause();
        if (!Settings().TapeAutoStopStart) machine->ScheduleTapeStart(4.0);
      }
    }
  }
  return Status::ok;
}

void CassetteDeck::RemoveTape() {
  if (!image_.IsLoaded()) return;
  const std::uint32_t stamp = image_.GetChangeStamp();
  Eject();
  if (host != nullptr) host->NotifyObservers(kEventTapeRemoved, stamp);
}

void CassetteDeck::Eject() {
  image_.Reset();
  transport_.Reset();
  edges_.Reset();
}

Status CassetteDeck::AddBlock(std::uint32_t kind, std::uint64_t offset, std::uint64_t length,
                              CassetteBlock::BlockRecord payload) {
  const std::uint64_t count = image_.GetBlockCount();
  const std::optional<std::uint64_t> groupStart = image_.GetOpenGroup();
  const std::optional<std::uint64_t> loopStart = transport_.GetLoopStart();
  switch (kind) {
    case CassetteBlock::kTZXGroupStart:
      if (groupStart) {
        Report(2, "Nested group found while in group: " +
                      image_.GetBlock(*groupStart).Payload<CassetteBlock::TZXGroupStartBlock>().name);
        return Status::malformed;
      }
      image_.SetOpenGroup(count);
      break;
    case CassetteBlock::kTZXGroupEnd: {
      if (!groupStart) {
        Report(2, "End group block found while outside of a group");
        return Status::malformed;
      }
      // A group end carries a copy of the record of the group it closes.
      CassetteBlock::BlockRecord groupRecord = image_.GetBlock(*groupStart).payload;
      image_.Append(kind, offset, length, std::move(groupRecord));
      transport_.SetCurrentBlock(count);
      image_.SetOpenGroup(std::nullopt);
      return Status::ok;
    }
    case CassetteBlock::kTZXLoopStart:
      if (loopStart) {
        Report(2, "Nested loop found while in loop at block # " + std::to_string(*loopStart));
        return Status::malformed;
      }
      transport_.SetLoopStart(count + 1);
      break;
    case CassetteBlock::kTZXLoopEnd:
      // A loop end outside a loop repeats nothing: it stays in the listing
      // and plays as nothing, as tape players treat it.
      if (!loopStart) {
        Report(1, "End loop block found while outside of a loop");
        break;
      }
      transport_.SetLoopStart(std::nullopt);
      break;
    default:
      break;
  }
  const CassetteBlock& block = image_.Append(kind, offset, length, std::move(payload));
  transport_.SetCurrentBlock(count);
  if (kind == CassetteBlock::kTAP) VerifyChecksum(kind, block.Payload<CassetteBlock::TAPBlock>().bytes);
  if (kind == CassetteBlock::kJupiterTAP) VerifyChecksum(kind, block.Payload<CassetteBlock::JupiterTAPBlock>().bytes);
  // TZX standard and turbo data blocks hold the same records as TAP blocks.
  if (kind == CassetteBlock::kTZXStandardSpeedData || kind == CassetteBlock::kTZXTurboSpeedData) {
    if (const std::vector<std::uint8_t>* data = block.GetData()) VerifyChecksum(kind, *data);
  }
  return Status::ok;
}

void CassetteDeck::VerifyChecksum(std::uint32_t kind, const std::vector<std::uint8_t>& record) {
  const std::size_t n = record.size();
  if (n < 3) return;
  std::uint8_t x = 0;
  for (std::size_t i = 0; i + 1 < n; ++i) x ^= record[i];
  if (x == record[n - 1]) return;
  image_.GetBlock(image_.GetBlockCount() - 1).checksumError = true;
  // The block's 0-based index, as every tape message numbers blocks (the
  // listing's numbers start at 1).
  Report(1, std::string(kind == CassetteBlock::kJupiterTAP ? "Jupiter" : "Spectrum") + " Block #" +
                std::to_string(transport_.GetCurrentBlock()) + " checksum error. Got " + utils::Hex8(x) + ", expected " +
                utils::Hex8(record[n - 1]));
}

Machine* CassetteDeck::CurrentMachine() const {
  return host != nullptr ? host->GetMachine() : nullptr;
}

std::uint64_t CassetteDeck::MachineTotalTStates() const {
  const Machine* machine = CurrentMachine();
  return machine != nullptr ? machine->GetTotalTStates() : 0;
}

std::uint32_t CassetteDeck::MachineClockRate() const {
  const Machine* machine = CurrentMachine();
  return machine != nullptr ? machine->GetTiming().clockHz : 0;
}

void CassetteDeck::ScheduleMachineEdge(std::uint64_t due) {
  Machine* machine = CurrentMachine();
  if (machine == nullptr) return;
  const std::uint64_t now = machine->GetTotalTStates();
  const std::uint64_t ahead = due > now ? due - now : 1;
  machine->GetScheduler().Schedule(machine->GetEventIds().tapeEdge, machine->GetFrameTStates() + ahead, false);
}

void CassetteDeck::RemoveMachineEdge() {
  Machine* machine = CurrentMachine();
  if (machine != nullptr) machine->GetScheduler().RemoveEvent(machine->GetEventIds().tapeEdge);
}

std::uint8_t CassetteDeck::MachineReadByte(std::uint16_t address) const {
  const Machine* machine = CurrentMachine();
  return machine != nullptr ? machine->ReadByte(address) : 0xFF;
}
