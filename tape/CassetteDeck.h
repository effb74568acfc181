#pragma once
// The host's cassette recorder. It owns three parts: the image (the loaded
// tape, its blocks and what is known of the file), the transport (the
// current block, the TZX loop and call sequence, what the observers were
// last told) and the edge generator (the phases of the current block, timed
// as the machine's one-shot "Tape Edge" event). The deck itself reads
// images, moves the tape between blocks, and offers the byte and block
// access of the ROM load and save traps.
//
// Everything runs on the host's thread; the deck has no lock.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/MessageStyle.h"
#include "base/Status.h"
#include "machine/ObserverEvents.h"
#include "machine/TapeDeckLink.h"
#include "machine/TapePhase.h"
#include "tape/CassetteBlock.h"
#include "tape/CassetteEdgeGenerator.h"
#include "tape/CassetteImage.h"
#include "tape/CassetteTransport.h"

struct MachineSettings;
class CassetteDeckHost;
class DataSource;
class Machine;

class CassetteDeck final : public TapeDeckLink {
 public:
  // Observer events the deck sends.
  static constexpr std::uint32_t kEventTapeBlocksChanged = ObserverEventNumber(ObserverEvent::TapeBlockSaved);
  static constexpr std::uint32_t kEventTapeRemoved = ObserverEventNumber(ObserverEvent::TapeInsertedOrEjected);
  static constexpr std::uint32_t kEventNewBlock = ObserverEventNumber(ObserverEvent::TapeBlockChanged);
  static constexpr std::uint32_t kEventProgress = ObserverEventNumber(ObserverEvent::TapeProgress);
  static constexpr std::uint32_t kEventTransportState = ObserverEventNumber(ObserverEvent::TapeTransportChanged);
  static constexpr std::uint32_t kEventSelectBlock = ObserverEventNumber(ObserverEvent::TapeBlockStarted);

  using TimingSet = CassetteEdgeGenerator::TimingSet;
  static constexpr std::uint16_t kHeaderPilotCount = CassetteEdgeGenerator::kHeaderPilotCount;
  static constexpr std::uint16_t kDataPilotCount = CassetteEdgeGenerator::kDataPilotCount;

  explicit CassetteDeck(CassetteDeckHost* host);
  ~CassetteDeck() override;
  CassetteDeck(const CassetteDeck&) = delete;
  CassetteDeck& operator=(const CassetteDeck&) = delete;

  // ---- The parts ----
  CassetteImage& GetImage() { return image_; }
  const CassetteImage& GetImage() const { return image_; }
  CassetteTransport& GetTransport() { return transport_; }
  const CassetteTransport& GetTransport() const { return transport_; }
  CassetteEdgeGenerator& GetEdges() { return edges_; }
  const CassetteEdgeGenerator& GetEdges() const { return edges_; }
  CassetteDeckHost* GetHost() const { return host; }
  // The host's settings; every default for a deck without a host.
  const MachineSettings& Settings() const;

  // ---- Image loading ----
  // Loads the image as the tape (reads it, may switch machine, parses, and
  // when auto-loading types the LOAD command and starts the tape paused).
  Status Load(std::shared_ptr<DataSource> source, bool autoLoadAllowed);
  // Empties the deck; tells no observer.
  void Eject();
  // Empties a loaded deck and tells the observers (event 11).
  void RemoveTape();
  // Appends a block; the payload is consumed whether or not it is added.
  Status AddBlock(std::uint32_t kind, std::uint64_t offset, std::uint64_t length, CassetteBlock::BlockRecord payload);
  bool IsLoaded() const { return image_.IsLoaded(); }
  std::span<const CassetteBlock> GetBlocks() const { return image_.GetBlocks(); }
  std::span<CassetteBlock> GetBlocks() { return image_.GetBlocks(); }
  std::uint64_t GetBlockCount() const { return image_.GetBlockCount(); }
  // Expands an RLE or Z-RLE pulse stream into the record's pulses and adds
  // it as a block of kind 0x18 (CSW images and TZX CSW recording blocks).
  Status DecodeCSW(CassetteBlock::CSWBlock record, std::span<const std::uint8_t> data, std::uint64_t blockOffset);
  // The 1-based current block while a tape is loaded, else 0.
  std::uint64_t GetCurrentBlockNumber() const { return IsLoaded() ? transport_.GetCurrentBlock() + 1 : 0; }
  // True while the tape runs or waits paused inside a block.
  bool IsActive() const { return IsTapeActive(edges_.GetState().phase); }
  TapeTransportState GetTransportState() const;

  // ---- Transport ----
  void Play();
  void Pause();
  void Resume() override;
  void Stop();
  // Starts the first block from `index` on that produces a signal; false when
  // the tape ended up stopped.
  bool MoveToBlock(std::uint64_t index);
  bool MoveToNextBlock();
  void AnnounceBlock();
  void NotifyTransportState();
  // Makes the next call of the TZX call sequence being played; true when the
  // tape must stop.
  bool ReturnFromSequence(std::optional<std::uint64_t>& next);

  // ---- Edge generation (the edge generator's work) ----
  bool SetPhase(TapePhase newPhase) { return edges_.SetPhase(newPhase); }
  bool ScheduleNextEdge() { return edges_.ScheduleNextEdge(); }
  // After each edge (called by the machine's Tape Edge handler, which has
  // already changed the level and counted the pulse) and on Resume: next
  // edge, next phase or next block.
  void OnTapeEdge() override { edges_.OnEdge(); }
  EdgeState& GetEdgeState() override { return edges_.GetState(); }
  const EdgeState& GetEdgeState() const { return edges_.GetState(); }
  CassetteDeck* GetCassetteDeck() override { return this; }
  std::uint32_t NextPZXPulse() { return edges_.NextPZXPulse(); }
  std::uint32_t NextPZXDataEdge() { return edges_.NextPZXDataEdge(); }
  std::uint32_t NextGeneralisedPilotEdge() { return edges_.NextGeneralisedPilotEdge(); }
  std::uint32_t NextGeneralisedDataEdge() { return edges_.NextGeneralisedDataEdge(); }

  // Removes the pending Tape Edge event (flash loading takes a whole block at once).
  void RemoveEdgeEvent() { edges_.RemoveEdgeEvent(); }

  // ---- Block start ----
  bool StartBlock(std::optional<std::uint64_t>& next, bool& stop);
  void QueueBlockPause() { edges_.QueueBlockPause(); }

  // ---- Traps and recording ----
  // The next byte of the current block's data; past the end a warning, a stop and 0.
  std::uint8_t ReadNextByte() { return edges_.ReadNextByte(); }
  // True while the deck records the blocks that SAVE traps hand it.
  bool IsRecording() const { return edges_.GetState().phase == TapePhase::recording; }
  bool RecordSpectrumBlock(std::uint16_t start, std::uint16_t length, bool data);
  bool RecordJupiterBlock(std::uint16_t start, std::uint16_t length, std::int32_t type);
  bool RecordZX80Block(std::uint16_t length);
  bool RecordZX81Block(std::uint16_t length, const std::string& name);

 private:
  friend class CassetteEdgeGenerator;

  Status OpenImage(const std::shared_ptr<DataSource>& source, bool autoLoadAllowed);
  void VerifyChecksum(std::uint32_t kind, const std::vector<std::uint8_t>& record);
  bool FinishRecording(std::uint32_t kind, std::uint64_t length, CassetteBlock::BlockRecord payload);
  std::vector<std::uint8_t> ReadMemory(std::uint16_t start, std::uint16_t length) const;

  // Report and log lines of the loader; log lines of the player.
  void Report(int level, const std::string& text);
  void LogInfo(const std::string& text) const;
  static void LogAlways(int level, const std::string& text);
  void UserMessage(const std::string& text, MessageStyle style);

  // The machine, through the calls the deck makes of it.
  Machine* CurrentMachine() const;
  std::uint64_t MachineTotalTStates() const;
  std::uint32_t MachineClockRate() const;
  // Schedules the machine's Tape Edge event at a machine T-state count, at
  // the next T-state when that time has passed; removes it.
  void ScheduleMachineEdge(std::uint64_t due);
  void RemoveMachineEdge();
  std::uint8_t MachineReadByte(std::uint16_t address) const;

  CassetteDeckHost* host = nullptr;
  CassetteImage image_;
  CassetteTransport transport_;
  CassetteEdgeGenerator edges_{*this};
};
