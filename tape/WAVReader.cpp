#include "tape/WAVReader.h"

#include <cstring>
#include <utility>

namespace {

constexpr std::size_t kMinimumSize = 44;
constexpr std::size_t kRiffHeader = 12;
constexpr std::size_t kChunkHeader = 8;
constexpr std::size_t kFormatFields = 16;

std::uint16_t U16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(U16(p)) | (static_cast<std::uint32_t>(U16(p + 2)) << 16);
}

// Bytes outside 0x20 to 0x7F shown as '?'.
std::string Printable(const std::uint8_t* p, std::size_t n) {
  std::string text(reinterpret_cast<const char*>(p), n);
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7F) c = '?';
  }
  return text;
}

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

}  // namespace

std::int16_t ALawToLinear(std::uint8_t value) {
  const std::uint8_t x = value ^ 0x55;
  const int exponent = (x >> 4) & 0x07;
  const int mantissa = x & 0x0F;
  int magnitude = (mantissa << 4) + 8;
  if (exponent != 0) magnitude = (magnitude + 0x100) << (exponent - 1);
  // G.711: the sign bit set means a positive sample.
  return static_cast<std::int16_t>((x & 0x80) != 0 ? magnitude : -magnitude);
}

WAVReader::WAVReader(std::span<const std::uint8_t> bytes, MessageCallback message)
    : bytes_(bytes), message_(std::move(message)) {}

void WAVReader::Report(MessageStyle style, const std::string& text) const {
  if (message_) message_(style, text);
}

std::string WAVReader::GetFormatName() const {
  switch (audioFormat) {
    case static_cast<std::uint16_t>(WAVAudioFormat::pcm):
      return "PCM";
    case static_cast<std::uint16_t>(WAVAudioFormat::alaw):
      return "A-law";
    default:
      return "<WAVAudioFormat #" + std::to_string(audioFormat) + ">";
  }
}

Status WAVReader::Parse() {
  audioFormat = channels = blockAlign = bitsPerSample = 0;
  sampleRate = byteRate = 0;
  creator.clear();
  created.clear();
  comment.clear();
  artist.clear();
  engineer.clear();
  copyright.clear();
  data_ = {};
  haveData_ = false;
  readPosition_ = 0;

  const std::size_t n = bytes_.size();
  if (n < kMinimumSize) {
    Report(MessageStyle::error, "Too small to be a valid WAV file (" + std::to_string(n) + " bytes)");
    return Status::malformed;
  }
  if (std::memcmp(bytes_.data(), "RIFF", 4) != 0) {
    Report(MessageStyle::error, "Expected RIFF signature, got " + Quoted(Printable(bytes_.data(), 4)));
    return Status::malformed;
  }
  // The RIFF chunk's size counts the bytes behind its 8-byte header, but some
  // writers store the whole file's size there: a size up to the file's is
  // taken, and the walk below reads nothing past the end of the file.
  const std::uint32_t chunkSize = U32(bytes_.data() + 4);
  if (chunkSize > n) {
    Report(MessageStyle::error, "Invalid ChunkSize (" + std::to_string(chunkSize) + " bytes)");
    return Status::malformed;
  }
  if (std::memcmp(bytes_.data() + 8, "WAVE", 4) != 0) {
    Report(MessageStyle::error, "Only WAVE format supported. Not " + Quoted(Printable(bytes_.data() + 8, 4)));
    return Status::unsupported;
  }
  readPosition_ = kRiffHeader;
  const Status status = ReadChunks(chunkSize);
  readPosition_ += chunkSize;
  return status;
}

Status WAVReader::ReadChunks(std::uint32_t chunkSize) {
  // The walk runs from the first sub-chunk to 12 + ChunkSize; a sub-chunk
  // is refused when its size and header together exceed the RIFF chunk's
  // size, wherever it starts.
  const std::uint64_t end = kRiffHeader + std::uint64_t{chunkSize};
  const std::uint64_t fileSize = bytes_.size();
  std::uint64_t p = readPosition_;
  while (p + kChunkHeader < end && p + kChunkHeader <= fileSize) {
    const std::uint8_t* header = bytes_.data() + p;
    const std::uint32_t size = U32(header + 4);
    if (std::uint64_t{size} + kChunkHeader > chunkSize) {
      Report(MessageStyle::error, "WAVE sub-chunk " + Quoted(std::string(reinterpret_cast<const char*>(header), 4)) +
                                      " size (" + std::to_string(size) + ") exceeds size of WAVE chunk (" +
                                      std::to_string(chunkSize) + ")");
      return Status::malformed;
    }
    // A sub-chunk that fits the RIFF size may still run past the file's
    // end (a late chunk, or a RIFF size that counts its own header): its
    // data is not there to read.
    if (p + kChunkHeader + size > fileSize) {
      Report(MessageStyle::error, "WAVE sub-chunk " + Quoted(Printable(header, 4)) + " size (" +
                                      std::to_string(size) + ") runs past the end of the file (" +
                                      std::to_string(fileSize) + " bytes)");
      return Status::malformed;
    }
    const std::span<const std::uint8_t> data = bytes_.subspan(static_cast<std::size_t>(p + kChunkHeader), size);
    Status status = Status::ok;
    if (std::memcmp(header, "fmt ", 4) == 0) {
      status = ReadFormatChunk(data);
    } else if (std::memcmp(header, "LIST", 4) == 0) {
      status = ReadListChunk(data);
    } else if (std::memcmp(header, "data", 4) == 0) {
      data_ = data;
      haveData_ = true;
    }
    p += kChunkHeader + size + (size & 1);
    if (status != Status::ok) return status;
  }
  return Status::ok;
}

Status WAVReader::ReadFormatChunk(std::span<const std::uint8_t> data) {
  if (data.size() < kFormatFields) {
    Report(MessageStyle::error, "The WAVE fmt chunk is too small (" + std::to_string(data.size()) + " bytes)");
    return Status::malformed;
  }
  const std::uint8_t* p = data.data();
  audioFormat = U16(p);
  channels = U16(p + 2);
  sampleRate = U32(p + 4);
  byteRate = U32(p + 8);
  blockAlign = U16(p + 12);
  bitsPerSample = U16(p + 14);
  if (audioFormat != static_cast<std::uint16_t>(WAVAudioFormat::pcm) &&
      audioFormat != static_cast<std::uint16_t>(WAVAudioFormat::alaw)) {
    Report(MessageStyle::error, "Only PCM and A-law audio formats supported (actual audio format = " +
                                    std::to_string(audioFormat) + ")");
    return Status::unsupported;
  }
  if (sampleRate < 50) {
    Report(MessageStyle::error, "Invalid sample rate of " + std::to_string(sampleRate) + " Hz");
    return Status::unsupported;
  }
  return Status::ok;
}

Status WAVReader::ReadListChunk(std::span<const std::uint8_t> data) {
  if (data.size() < 4 || std::memcmp(data.data(), "INFO", 4) != 0) {
    Report(MessageStyle::info,
           "Skipping LIST sub-block " + Quoted(Printable(data.data(), std::min<std::size_t>(data.size(), 4))));
    return Status::ok;
  }
  const std::uint64_t end = data.size();
  std::uint64_t q = 4;
  while (q + kChunkHeader < end) {
    const std::uint8_t* header = data.data() + q;
    const std::uint32_t length = U32(header + 4);
    if (q + kChunkHeader + length > end) {
      Report(MessageStyle::error,
             "LIST -> INFO sub-block " + Quoted(Printable(header, 4)) + " exceeds size of LIST block");
      return Status::malformed;
    }
    std::string text = Printable(header + kChunkHeader, length);
    const std::string id(reinterpret_cast<const char*>(header), 4);
    if (id == "ISFT")
      creator = std::move(text);
    else if (id == "ICRD")
      created = std::move(text);
    else if (id == "ICMT")
      comment = std::move(text);
    else if (id == "IART")
      artist = std::move(text);
    else if (id == "IENG")
      engineer = std::move(text);
    else if (id == "ICOP")
      copyright = std::move(text);
    q += kChunkHeader + length + (length & 1);
  }
  return Status::ok;
}

Status WAVReader::GetSamples(std::vector<std::uint8_t>& destination) const {
  if (!haveData_ || data_.empty()) return Status::not_found;
  const bool alaw = audioFormat == static_cast<std::uint16_t>(WAVAudioFormat::alaw);
  const std::size_t width = alaw ? 1 : bitsPerSample / 8;
  const std::size_t frameChannels = channels == 0 ? 1 : channels;
  if (width == 0) return Status::unsupported;
  const std::size_t frameSize = width * frameChannels;
  const std::size_t frames = data_.size() / frameSize;

  // Each sample as a signed 16-bit value: 8-bit PCM is unsigned around
  // 0x80, 16-bit PCM signed, A-law decoded by G.711. The channels of a frame
  // are averaged as signed values, so opposite samples cancel out.
  auto sample = [&](const std::uint8_t* p) -> std::int32_t {
    if (alaw) return ALawToLinear(*p);
    if (width == 1) return (static_cast<std::int32_t>(*p) - 0x80) * 256;
    return static_cast<std::int16_t>(U16(p + width - 2));
  };
  std::vector<std::uint8_t> result(frames);
  const std::uint8_t* p = data_.data();
  for (std::size_t i = 0; i < frames; ++i, p += frameSize) {
    std::int32_t sum = 0;
    for (std::size_t c = 0; c < frameChannels; ++c) sum += sample(p + c * width);
    const std::int32_t mean = sum >= 0 ? sum / static_cast<std::int32_t>(frameChannels)
                                       : -((-sum + static_cast<std::int32_t>(frameChannels) - 1) /
                                           static_cast<std::int32_t>(frameChannels));
    // Back to the unsigned 8-bit form, whose bit 7 is the level.
    result[i] = static_cast<std::uint8_t>(((mean >> 8) & 0xFF) ^ 0x80);
  }
  destination = std::move(result);
  return Status::ok;
}
