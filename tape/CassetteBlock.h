#pragma once
// One block of the loaded tape: a kind code, where its body lies in the image,
// a description built on first request, and exactly one payload record whose
// type the kind fixes. TZX blocks keep their TZX block id as the kind; the
// program's own kinds (TAP, PZX, WAV, ZX80/ZX81) start at 0x80. CSW images
// use 0x18, the TZX id of a CSW recording.
//
// Blocks are plain values owned by the deck's list; they are added only
// through CassetteDeck::AddBlock, so a block's index equals its position.
#include <any>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tape/SpectrumTapeHeader.h"

class CassetteBlock {
 public:
  // Kind codes of the blocks that this program makes.
  static constexpr std::uint32_t kTZXStandardSpeedData = 0x10;
  static constexpr std::uint32_t kTZXTurboSpeedData = 0x11;
  static constexpr std::uint32_t kTZXPureTone = 0x12;
  static constexpr std::uint32_t kTZXPulseSequence = 0x13;
  static constexpr std::uint32_t kTZXPureData = 0x14;
  static constexpr std::uint32_t kTZXDirectRecording = 0x15;
  static constexpr std::uint32_t kCSWRecording = 0x18;
  static constexpr std::uint32_t kTZXGeneralisedData = 0x19;
  static constexpr std::uint32_t kTZXPause = 0x20;
  static constexpr std::uint32_t kTZXGroupStart = 0x21;
  static constexpr std::uint32_t kTZXGroupEnd = 0x22;
  static constexpr std::uint32_t kTZXJump = 0x23;
  static constexpr std::uint32_t kTZXLoopStart = 0x24;
  static constexpr std::uint32_t kTZXLoopEnd = 0x25;
  static constexpr std::uint32_t kTZXCallSequence = 0x26;
  static constexpr std::uint32_t kTZXReturnFromSequence = 0x27;
  static constexpr std::uint32_t kTZXSelect = 0x28;
  static constexpr std::uint32_t kTZXStopIf48K = 0x2A;
  static constexpr std::uint32_t kTZXSetSignalLevel = 0x2B;
  static constexpr std::uint32_t kTZXTextDescription = 0x30;
  static constexpr std::uint32_t kTZXMessage = 0x31;
  static constexpr std::uint32_t kTZXArchiveInfo = 0x32;
  static constexpr std::uint32_t kTZXHardwareType = 0x33;
  static constexpr std::uint32_t kTZXCustomInfo = 0x35;
  static constexpr std::uint32_t kTZXGlue = 0x5A;
  static constexpr std::uint32_t kTAP = 0x80;
  static constexpr std::uint32_t kJupiterTAP = 0x81;
  static constexpr std::uint32_t kPZXHeader = 0x82;
  static constexpr std::uint32_t kPZXBrowse = 0x83;
  static constexpr std::uint32_t kPZXPulses = 0x84;
  static constexpr std::uint32_t kPZXData = 0x85;
  static constexpr std::uint32_t kPZXPause = 0x86;
  static constexpr std::uint32_t kPZXStop = 0x87;
  static constexpr std::uint32_t kWAV = 0x88;
  static constexpr std::uint32_t kZX80 = 0x89;
  static constexpr std::uint32_t kZX81 = 0x8A;

  // One Spectrum TAP record body: flag byte, data, XOR checksum last.
  struct TAPBlock {
    std::vector<std::uint8_t> bytes;
  };

  // One Jupiter Ace tape record body, checksum last. A header's byte 0 is the
  // file type and bytes 1 to 10 the name.
  struct JupiterTAPBlock {
    std::vector<std::uint8_t> bytes;
    std::int32_t blockType = 0;  // 0 header, any other value data
    // The ten name bytes (1 to 10) of a header of more than 10 bytes, as
    // stored; else empty.
    std::string GetFileName() const;
  };

  // For blocks whose meaning lies wholly in their kind.
  struct DummyBlockData {};

  // TZX control and flow records that playback acts on. A group end carries
  // a copy of the record of the group it closes.
  struct TZXGroupStartBlock {
    std::string name;  // bytes as stored
  };
  struct TZXPauseCommandBlock {
    std::uint16_t pause = 0;  // milliseconds; 0 stops the tape
  };
  struct TZXJumpToBlock {
    std::int16_t jump = 0;  // relative to the jump block
  };
  struct TZXLoopStartBlock {
    std::uint16_t repetitions = 0;
  };
  struct TZXCallSequence {
    std::vector<std::int16_t> offsets;  // relative to the call-sequence block
  };
  struct TZXReturnFromSequence {};
  struct TZXSelectChoice {
    std::int32_t target = 0;  // absolute 0-based block index
    std::string text;
  };
  struct TZXSelectBlock {
    std::vector<TZXSelectChoice> choices;
  };
  struct TZXMessageBlock {
    std::uint8_t displayTime = 0;  // seconds
    std::vector<std::string> lines;
  };
  // TZX 1.20 "set signal level": the level the signal has before the next
  // block's first edge.
  struct TZXSetSignalLevelBlock {
    std::uint8_t level = 0;  // 0 low, any other value high
  };
  // The nine bytes after a glue block's id: "XTape!", 0x1A, major, minor.
  struct TZXGlueBlock {
    std::array<std::uint8_t, 9> bytes{};
  };

  // TZX information records; texts are byte strings as stored.
  struct TZXDescriptionBlock {
    std::string text;
  };
  struct TZXArchiveInfoEntry {
    std::uint8_t id = 0;  // 0x00 title ... 0x08 origin, 0xFF comment
    std::string text;
  };
  struct TZXArchiveInfoBlock {
    std::vector<TZXArchiveInfoEntry> entries;
  };
  struct TZXHardwareEntry {
    std::uint8_t type = 0;
    std::uint8_t id = 0;
    std::uint8_t information = 0;  // 0 runs on, 1 uses, 2 doesn't use, 3 doesn't run with
  };
  struct TZXHardwareTypeBlock {
    std::vector<TZXHardwareEntry> entries;
  };
  struct TZXCustomInfoBlock {
    std::string identification;  // up to 16 bytes
    std::vector<std::uint8_t> data;
  };

  // Records of the signal blocks of TZX images (block ids 0x10 to 0x19).
  // Pulse lengths are T-states and pauses milliseconds, exactly as stored.
  struct TZXStandardSpeedDataBlock {
    std::uint16_t pause = 0;
    std::vector<std::uint8_t> data;
  };
  struct TZXTurboSpeedDataBlock {
    std::uint16_t pilotPulse = 0;
    std::uint16_t syncPulse1 = 0;
    std::uint16_t syncPulse2 = 0;
    std::uint16_t zeroPulse = 0;
    std::uint16_t onePulse = 0;
    std::uint16_t pilotCount = 0;
    std::uint8_t usedBits = 8;
    std::uint16_t pause = 0;
    std::vector<std::uint8_t> data;
  };
  struct TZXPureToneBlock {
    std::uint16_t pulseLength = 0;
    std::uint16_t pulseCount = 0;
  };
  struct TZXPulseSequenceBlock {
    std::vector<std::uint16_t> pulses;
  };
  struct TZXPureDataBlock {
    std::uint16_t zeroPulse = 0;
    std::uint16_t onePulse = 0;
    std::uint8_t usedBits = 8;
    std::uint16_t pause = 0;
    std::vector<std::uint8_t> data;
  };
  struct TZXDirectRecordingBlock {
    std::uint16_t tStatesPerSample = 0;
    std::uint16_t pause = 0;
    std::uint8_t usedBits = 8;
    std::vector<std::uint8_t> samples;  // bit 7 of the first byte plays first
  };
  struct TZXSymbolDefinition {
    std::uint8_t flags = 0;  // low two bits: the level rule of the symbol's first edge
    std::vector<std::uint16_t> pulses;
  };
  struct TZXSymbolRun {
    std::uint8_t symbol = 0;
    std::uint16_t repetitions = 0;
  };
  struct TZXGeneralisedDataBlock {
    std::uint16_t pause = 0;
    std::uint32_t totp = 0;  // symbols in the pilot and sync stream
    std::uint8_t npp = 0;
    std::uint16_t asp = 0;
    std::uint32_t totd = 0;  // symbols in the data stream
    std::uint8_t npd = 0;
    std::uint8_t nb = 0;  // bits per data symbol
    std::uint16_t asd = 0;
    std::vector<TZXSymbolRun> pilotStream;
    std::vector<TZXSymbolDefinition> pilotAlphabet;
    std::vector<TZXSymbolDefinition> dataAlphabet;
    std::vector<std::uint8_t> dataStream;
  };

  // A CSW recording: pulse lengths counted in samples of the sample rate.
  struct CSWBlock {
    std::string encodingApplication;
    std::vector<std::uint32_t> pulses;
    std::vector<std::uint8_t> headerExtension;
    std::optional<std::uint32_t> expectedPulseCount;
    std::uint32_t sampleRate = 0;
    std::uint16_t pause = 0;
    std::uint8_t majorVersion = 0;
    std::uint8_t minorVersion = 0;
    std::uint8_t compressionType = 0;
    bool initialPolarity = false;  // true: the signal starts high
  };

  // PZX records; durations in T-states, texts as stored.
  struct PZXPZXTBlock {
    std::uint8_t majorVersion = 0;
    std::uint8_t minorVersion = 0;
    std::string title;
    std::vector<std::pair<std::string, std::string>> info;  // key, value
  };
  struct PZXBRWSBlock {
    std::string text;
  };
  struct PZXPulseEntry {
    std::uint16_t count = 0;
    std::uint32_t duration = 0;
  };
  struct PZXPULSBlock {
    std::vector<PZXPulseEntry> entries;
  };
  struct PZXDATABlock {
    std::vector<std::uint16_t> zeroPulses;
    std::vector<std::uint16_t> onePulses;
    std::vector<std::uint8_t> data;  // bit 7 of the first byte is bit 0 of the stream
    std::uint32_t bitCount = 0;
    std::uint16_t tail = 0;
    std::uint8_t initialLevel = 0;
  };
  struct PZXPAUSBlock {
    std::uint32_t duration = 0;
    std::uint8_t initialLevel = 0;
  };
  struct PZXSTOPBlock {
    std::uint16_t flags = 0;  // 1: stop only on a 48K machine
  };

  // A sound recording, one byte per sample; bit 7 is the level.
  struct WAVBlock {
    std::vector<std::uint8_t> samples;
    std::string formatName;
    std::uint32_t sampleRate = 0;
    std::uint32_t tStatesPerSample = 0;
  };

  // The memory image a ZX80 (from 0x4000) or ZX81 (from 0x4009) SAVE writes.
  struct ZX80Block {
    std::vector<std::uint8_t> bytes;
  };
  struct ZX81Block {
    std::vector<std::uint8_t> bytes;
    std::string name;
  };

  // One record of any kind; the kind code says which one a block holds.
  using BlockRecord = std::variant<DummyBlockData, TAPBlock, JupiterTAPBlock, TZXGroupStartBlock, TZXPauseCommandBlock,
                               TZXJumpToBlock, TZXLoopStartBlock, TZXCallSequence, TZXReturnFromSequence,
                               TZXSelectBlock, TZXMessageBlock, TZXSetSignalLevelBlock, TZXGlueBlock,
                               TZXDescriptionBlock, TZXArchiveInfoBlock, TZXHardwareTypeBlock, TZXCustomInfoBlock,
                               TZXStandardSpeedDataBlock, TZXTurboSpeedDataBlock, TZXPureToneBlock,
                               TZXPulseSequenceBlock, TZXPureDataBlock, TZXDirectRecordingBlock,
                               TZXGeneralisedDataBlock, CSWBlock, PZXPZXTBlock, PZXBRWSBlock, PZXPULSBlock, PZXDATABlock, PZXPAUSBlock,
                               PZXSTOPBlock, WAVBlock, ZX80Block, ZX81Block>;

  CassetteBlock(std::uint32_t kind, std::uint64_t offset, std::uint64_t length, std::int32_t index, BlockRecord payload);

  // The block's data bytes inside its payload, or null for a kind without
  // data (tones, pulse lists, recordings, control and information blocks).
  const std::vector<std::uint8_t>* GetData() const;
  // Fills `header` when the block is a Spectrum header (19 bytes, flag 0x00)
  // and returns true; otherwise writes "<data>" into the name and returns false.
  bool GetSpectrumHeader(SpectrumTapeHeader& header) const;
  // The one-line text of the block, built on the first call and kept.
  std::string GetDescription();

  // The payload as the record its kind requires. A mismatch is an internal
  // error and throws std::bad_any_cast, the standard wrong-type error of a
  // value whose type is chosen at run time.
  template <typename Record>
  const Record& Payload() const {
    if (const Record* record = std::get_if<Record>(&payload)) return *record;
    throw std::bad_any_cast();
  }
  template <typename Record>
  Record& Payload() {
    if (Record* record = std::get_if<Record>(&payload)) return *record;
    throw std::bad_any_cast();
  }

  std::uint32_t kind = 0;
  std::int32_t index = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::string description;
  std::vector<std::string> detailLines;
  BlockRecord payload;
  bool checksumError = false;
};
