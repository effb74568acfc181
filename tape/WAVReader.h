#pragma once
// A reader of RIFF/WAVE sound files over a byte buffer it does not own: the
// format fields of the "fmt " chunk, the texts of a "LIST" chunk of type
// INFO, and where the "data" chunk lies. Every chunk is checked against the
// RIFF chunk and the buffer before it is read. Faults go to the message
// callback.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/Status.h"
#include "foundation/MessageStyle.h"

enum class WAVAudioFormat : std::uint16_t {
  pcm = 1,
  alaw = 6,
};

class WAVReader {
 public:
  using MessageCallback = std::function<void(MessageStyle, const std::string&)>;

  WAVReader(std::span<const std::uint8_t> bytes, MessageCallback message);

  // Checks the RIFF header and walks the sub-chunks.
  Status Parse();
  // One byte per sample frame, bit 7 set while the signal is at or above
  // its mid level (the form of 8-bit PCM). not_found without sample data.
  Status GetSamples(std::vector<std::uint8_t>& destination) const;
  // "PCM", "A-law" or "<WAVAudioFormat #n>".
  std::string GetFormatName() const;

  std::uint16_t audioFormat = 0;
  std::uint16_t channels = 0;
  std::uint32_t sampleRate = 0;
  std::uint32_t byteRate = 0;
  std::uint16_t blockAlign = 0;
  std::uint16_t bitsPerSample = 0;

  std::string creator;    // ISFT
  std::string created;    // ICRD
  std::string comment;    // ICMT
  std::string artist;     // IART
  std::string engineer;   // IENG
  std::string copyright;  // ICOP

 private:
  Status ReadChunks(std::uint32_t chunkSize);
  Status ReadFormatChunk(std::span<const std::uint8_t> data);
  Status ReadListChunk(std::span<const std::uint8_t> data);
  void Report(MessageStyle style, const std::string& text) const;

  std::span<const std::uint8_t> bytes_;
  MessageCallback message_;
  std::span<const std::uint8_t> data_;
  bool haveData_ = false;
  std::uint64_t readPosition_ = 0;
};

// The G.711 A-law byte as a 16-bit linear sample.
std::int16_t ALawToLinear(std::uint8_t value);
