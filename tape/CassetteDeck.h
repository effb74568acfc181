#pragma once
// The host's cassette recorder: the loaded tape (its blocks and the image they
// came from), the transport (play, pause, resume, stop, move to a block), the
// edge generator that turns the current block into timed edges of the EAR
// signal through the machine's one-shot "Tape Edge" event, and the byte and
// block access of the ROM load and save traps.
//
// Everything runs on the host's thread; the deck has no lock. Its state is
// kept in public fields because the machine's tape handlers, the flash-load
// detector, the load traps and the snapshot readers read and set them.
#include <any>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/Enums.h"
#include "foundation/MessageStyle.h"
#include "base/Status.h"
#include "machine/TapeDeckLink.h"
#include "machine/TapePhase.h"
#include "tape/CassetteBlock.h"

class CassetteDeckHost;
class DataSource;
class Machine;

// The transport state the observers read, worked out from the phase and the
// paused flag.
enum class TapeTransportState : std::uint32_t {
  stopped = 0,
  playing = 1,
  paused = 2,
  recording = 3,
};

class CassetteDeck final : public TapeDeckLink {
 public:
  // Observer events the deck sends.
  static constexpr std::uint32_t kEventTapeBlocksChanged = 10;
  static constexpr std::uint32_t kEventTapeRemoved = 11;
  static constexpr std::uint32_t kEventNewBlock = 12;
  static constexpr std::uint32_t kEventProgress = 13;
  static constexpr std::uint32_t kEventTransportState = 14;
  static constexpr std::uint32_t kEventSelectBlock = 25;

  // Standard ROM timing, restored at every block start.
  struct TimingSet {
    std::uint16_t pilotPulse = 2168;
    std::uint16_t pilotCount = 0;
    std::uint16_t syncPulse1 = 667;
    std::uint16_t syncPulse2 = 735;
    std::uint16_t zeroPulse = 855;
    std::uint16_t onePulse = 1710;
    std::uint16_t pause = 1000;  // milliseconds
    std::uint8_t usedBits = 8;   // bits of the last data byte that are sent
  };

  // The ROM loader's pilot lengths: a header (flag below 0x80) and data.
  static constexpr std::uint16_t kHeaderPilotCount = 8064;
  static constexpr std::uint16_t kDataPilotCount = 3224;

  explicit CassetteDeck(CassetteDeckHost* host);
  ~CassetteDeck() override;
  CassetteDeck(const CassetteDeck&) = delete;
  CassetteDeck& operator=(const CassetteDeck&) = delete;

  // ---- Image loading ----
  // Loads the image as the tape (reads it, may switch machine, parses, and
  // when auto-loading types the LOAD command and starts the tape paused).
  Status Load(std::shared_ptr<DataSource> source, bool autoLoadAllowed);
  // Empties the deck; tells no observer.
  void Eject();
  // Empties a loaded deck and tells the observers (event 11).
  void RemoveTape();
  // Appends a block; the payload is consumed whether or not it is added.
  Status AddBlock(std::uint32_t kind, std::uint64_t offset, std::uint64_t length, std::any payload);
  std::uint64_t GetBlockCount() const { return blocks.size(); }
  // Expands an RLE or Z-RLE pulse stream into the record's pulses and adds
  // it as a block of kind 0x18 (CSW images and TZX CSW recording blocks).
  Status DecodeCSW(CassetteBlock::CSWBlock record, std::span<const std::uint8_t> data, std::uint64_t blockOffset);
  // The 1-based current block while a tape is loaded, else 0.
  std::uint64_t GetCurrentBlockNumber() const { return loaded ? currentBlock + 1 : 0; }
  // True while the tape runs or waits paused inside a block.
  bool IsActive() const { return IsTapeActive(edge.phase); }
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

  // ---- Edge generation ----
  // Enters a phase and schedules its first edge.
  bool SetPhase(TapePhase newPhase);
  // Schedules the next edge of the current phase; false when the phase is used up.
  bool ScheduleNextEdge();
  // After each edge (called by the machine's Tape Edge handler, which has
  // already changed the level and counted the pulse) and on Resume: next
  // edge, next phase or next block.
  void OnTapeEdge() override;
  EdgeState& GetEdgeState() override { return edge; }
  CassetteDeck* GetCassetteDeck() override { return this; }
  std::uint32_t NextPZXPulse();
  std::uint32_t NextPZXDataEdge();
  std::uint32_t NextGeneralisedPilotEdge();
  std::uint32_t NextGeneralisedDataEdge();

  // Removes the pending Tape Edge event (flash loading takes a whole block at once).
  void RemoveEdgeEvent();

  // ---- Block start ----
  bool StartBlock(std::optional<std::uint64_t>& next, bool& stop);
  void QueueBlockPause();

  // ---- Traps and recording ----
  // The next byte of the current block's data; past the end a warning, a stop and 0.
  std::uint8_t ReadNextByte();
  bool RecordSpectrumBlock(std::uint16_t start, std::uint16_t length, bool data);
  bool RecordJupiterBlock(std::uint16_t start, std::uint16_t length, std::int32_t type);
  bool RecordZX80Block(std::uint16_t length);
  bool RecordZX81Block(std::uint16_t length, const std::string& name);

  CassetteDeckHost* host = nullptr;

  // ---- The tape ----
  std::vector<CassetteBlock> blocks;
  std::uint64_t currentBlock = 0;
  std::shared_ptr<DataSource> imageSource;
  std::optional<std::uint64_t> loopStart;
  std::optional<std::uint64_t> groupStart;
  std::uint32_t changeStamp = 0;
  FileFormat fileFormat = FileFormat::none;
  bool modified = false;
  bool flashLoad = false;
  bool loaded = false;

  // ---- Transport state ----
  std::optional<std::uint64_t> lastAnnouncedBlock;
  std::uint16_t loopRepetitionsLeft = 0;
  std::vector<std::int16_t> callOffsetsLeft;
  std::optional<std::uint64_t> callSequence;
  std::optional<TapeTransportState> lastTransportState;
  std::uint64_t lastActivity = 0;  // machine T-states at the last block move or edge

  // ---- Edge generator ----
  std::uint16_t pulseSequenceIndex = 0;
  std::int32_t pilotRepetitionsLeft = 0;
  std::uint64_t currentSymbol = 0;
  std::uint64_t dataSymbolsDone = 0;
  std::uint64_t symbolPulseIndex = 0;
  std::uint64_t streamEntryIndex = 0;
  struct SymbolBitReader {
    std::uint64_t start = 0;
    std::uint64_t next = 0;
    std::uint64_t end = 0;
    std::uint32_t bitsLeft = 8;
  } symbolReader;
  std::vector<std::string> selectTexts;
  std::uint64_t pzxEntryIndex = 0;
  std::deque<TapePhase> phaseQueue;
  TimingSet timing;
  std::vector<std::uint16_t> pulseLengths;
  // Phase, EAR level, paused flag, pulses left, last edge time, last
  // interval and lateness: the part the machine's Tape Edge handler keeps up.
  EdgeState edge;
  // The current block's bytes: a view into its payload record. The record's
  // byte buffer does not move while the block list grows, so the view stays
  // valid until the deck is emptied.
  const std::uint8_t* data = nullptr;
  std::uint64_t dataLength = 0;
  std::uint64_t readPosition = 0;
  std::int32_t edgeKind = 0;  // 0 whenever a phase is entered; nothing sets another value
  std::int32_t bytesLeft = 0;
  std::int32_t bitIndex = 0;
  std::uint64_t sampleIndex = 0;
  std::uint64_t counter = 0;
  std::uint64_t pzxBitPulseIndex = 0;
  std::uint64_t directRecordingSampleCount = 0;
  std::uint64_t leadIn = 0;  // microseconds before a ZX80/ZX81 program
  std::optional<std::uint32_t> phaseProgress;
  std::optional<std::uint32_t> lastNotifiedProgress;
  std::uint8_t currentDataByte = 0;
  // The last Tape Edge event scheduled and not removed, with its due time in
  // machine T-states; it has fired once the last edge time reaches that time.
  // Resume re-arms one that has not fired instead of skipping its pulse.
  bool edgePending = false;
  std::uint64_t pendingEdgeDue = 0;

 private:
  Status OpenImage(const std::shared_ptr<DataSource>& source, bool autoLoadAllowed);
  void VerifyChecksum(std::uint32_t kind, const std::vector<std::uint8_t>& record);
  void SetData(const std::vector<std::uint8_t>& bytes);
  std::uint32_t EdgeDuration();
  // Enters queued phases until one plays; false when the queue ran out.
  bool EnterQueuedPhases();
  std::uint32_t ReadGeneralisedSymbol(std::uint8_t bits);
  bool FinishRecording(std::uint32_t kind, std::uint64_t length, std::any payload);
  std::vector<std::uint8_t> ReadMemory(std::uint16_t start, std::uint16_t length) const;

  // Report and log lines of the loader; log lines of the player.
  void Report(int level, const std::string& text);
  static void LogInfo(const std::string& text);
  static void LogAlways(int level, const std::string& text);
  void UserMessage(const std::string& text, MessageStyle style);

  // The machine, through the calls the deck makes of it.
  Machine* CurrentMachine() const;
  std::uint64_t MachineTotalTStates() const;
  std::uint32_t MachineClockRate() const;
  // Schedules the Tape Edge event at a machine T-state count, at the next
  // T-state when that time has passed.
  void ScheduleEdgeAtTotal(std::uint64_t due);
  std::uint8_t MachineReadByte(std::uint16_t address) const;
};
