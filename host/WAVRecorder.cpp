#include "host/WAVRecorder.h"

#include <sys/types.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <ctime>
#include <system_error>
#include <utility>

#include "foundation/GlimmyLog.h"
#include "foundation/ProductInfo.h"
#include "host/RecorderSupport.h"
#include "platform/TemporaryFile.h"

// File layout (little-endian):
//   0  "RIFF", RIFF size (file length - 8), "WAVE"
//  12  "fmt ", 16, PCM 1, 1 channel, 44100 Hz, 88200 bytes/s, align 2, 16 bits
//  36  "LIST", n, "INFO" and the entries IART (model), ISFT (program),
//      ICRD (date, UTC), ICMT; each entry: id, length of its text, the text,
//      a zero byte when the length is odd (not counted in the entry's length)
//  44+n "data", data size, the samples
namespace {

constexpr std::string_view kTag = "[WAVR] ";
constexpr std::uint16_t kFormatPCM = 1;
constexpr std::uint16_t kChannels = 1;
constexpr std::uint16_t kBitsPerSample = 16;
constexpr std::uint16_t kBlockAlign = kChannels * kBitsPerSample / 8;
constexpr std::uint32_t kFmtLength = 16;
constexpr off_t kRIFFSizeOffset = 4;

void PutText(std::vector<std::uint8_t>& bytes, std::string_view text) { bytes.insert(bytes.end(), text.begin(), text.end()); }

void PutU16(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value));
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutU32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

void Log(int level, const std::string& text) { GlimmyLog::Instance().Log(level, std::string(kTag) + text); }

std::string UTCDate(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  if (!gmtime_r(&seconds, &parts)) return "1970-01-01";
  char text[16] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
  return text;
}

std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

WAVRecorder::WAVRecorder() = default;

WAVRecorder::WAVRecorder(Options options) : options_(std::move(options)) {}

WAVRecorder::~WAVRecorder() {
  try {
    Finalise();
  } catch (...) {
    // Only logging can throw here (for want of memory); the file was dealt with.
  }
}

void WAVRecorder::Tell(MessageStyle style, const std::string& text) const {
  if (options_.messages) options_.messages(style, text);
}

Status WAVRecorder::Start(const std::filesystem::path& path, const std::string& model_name) {
  Finalise();
  failed_ = false;
  failure_text_.clear();
  return recorder::Guarded(kTag, "Start", [&] {
    samples_.clear();
    header_length_ = data_size_offset_ = total_bytes_ = 0;
    path_ = path;
    // A folder or a pipe at the target is refused now, and never opened:
    // the rename at the end would be the first to find it; so is a name
    // that the rename could not give (an empty one, one too long). Like a
    // missing folder, it is a file that cannot be opened.
    const bool refused = !recorder::RefusedTargetText(path_).empty();
    if (refused || !file_.Create(utils::WriteTarget(path_))) {
      const int error = refused ? EINVAL : errno;
      Log(2, "Cannot create \"" + Utf8(path_) + "\"" + recorder::CreateFailureText(path_, error));
      return Status::error_opening_file;
    }
    return WriteHeader(model_name);
  });
}

Status WAVRecorder::WriteHeader(const std::string& model_name) {
  std::vector<std::uint8_t> header;
  PutText(header, "RIFF");
  PutU32(header, 0);  // patched by Finalise
  PutText(header, "WAVE");
  WriteFmtChunk(header);
  WriteInfoChunk(header, model_name);
  header_length_ = header.size();
  AppendChunk(header, "data", {});
  data_size_offset_ = header.size() - 4;
  if (!file_.Write(header)) return Fail("Cannot write the header of");
  return Status::ok;
}

void WAVRecorder::WriteFmtChunk(std::vector<std::uint8_t>& header) {
  PutText(header, "fmt ");
  PutU32(header, kFmtLength);
  PutU16(header, kFormatPCM);
  PutU16(header, kChannels);
  PutU32(header, kSampleRate);
  PutU32(header, kSampleRate * kBlockAlign);
  PutU16(header, kBlockAlign);
  PutU16(header, kBitsPerSample);
}

void WAVRecorder::WriteInfoChunk(std::vector<std::uint8_t>& header, const std::string& model_name) const {
  std::vector<std::uint8_t> body;
  PutText(body, "INFO");
  AppendInfoEntry(body, "IART", model_name);
  std::string software(ProductName);
  software += ' ';
  software += ProductVersion;
  software += ' ';
  software += ProductCommit;
  AppendInfoEntry(body, "ISFT", software);
  AppendInfoEntry(body, "ICRD", UTCDate(options_.clock ? options_.clock() : std::chrono::system_clock::now()));
  AppendInfoEntry(body, "ICMT", "Audio recording of session");
  AppendChunk(header, "LIST", body);
}

void WAVRecorder::AppendInfoEntry(std::vector<std::uint8_t>& bytes, std::string_view id, std::string_view text) {
  PutText(bytes, id);
  PutU32(bytes, static_cast<std::uint32_t>(text.size()));
  PutText(bytes, text);
  if (text.size() % 2 != 0) bytes.push_back(0);
}

void WAVRecorder::AppendChunk(std::vector<std::uint8_t>& bytes, std::string_view id,
                              std::span<const std::uint8_t> payload) {
  PutText(bytes, id);
  PutU32(bytes, static_cast<std::uint32_t>(payload.size()));
  bytes.insert(bytes.end(), payload.begin(), payload.end());
}

Status WAVRecorder::AddSamples(std::span<const std::int16_t> samples) {
  if (!IsOpen()) return Status::ok;
  return recorder::Guarded(kTag, "AddSamples", [&] {
    // Whole samples that still fit below the RIFF size limit.
    const std::uint64_t used = header_length_ + total_bytes_ + samples_.size() * sizeof(std::int16_t);
    const std::uint64_t room = options_.maxRIFFSize > used ? (options_.maxRIFFSize - used) / sizeof(std::int16_t) : 0;
    const bool full = samples.size() > room;
    const std::size_t taken = full ? static_cast<std::size_t>(room) : samples.size();
    samples_.insert(samples_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(taken));
    if (full) {
      const std::string text = "Audio recording stopped: \"" + Utf8(path_) +
                               "\" has reached the largest size a WAV file can hold";
      Log(1, text);
      Tell(MessageStyle::warning, text);
      return Finalise();
    }
    if (samples_.size() * sizeof(std::int16_t) > kFlushThreshold) return WriteBuffered();
    return Status::ok;
  });
}

Status WAVRecorder::WriteBuffered() {
  if (samples_.empty()) return Status::ok;
  if constexpr (std::endian::native == std::endian::big) {
    for (std::int16_t& sample : samples_) {
      const auto bits = static_cast<std::uint16_t>(sample);
      sample = static_cast<std::int16_t>(static_cast<std::uint16_t>((bits >> 8) | (bits << 8)));
    }
  }
  const std::size_t bytes = samples_.size() * sizeof(std::int16_t);
  // Unbuffered: a full disk shows now, not at the end of the session.
  const bool written = file_.Write(std::span(reinterpret_cast<const std::uint8_t*>(samples_.data()), bytes));
  samples_.clear();
  if (!written) return Fail("Cannot write audio to");
  total_bytes_ += bytes;
  return Status::ok;
}

Status WAVRecorder::Finalise() {
  // A recording that a failed write ended stays a failure until the next
  // Start, so that whoever finishes it learns the file is lost.
  if (!IsOpen()) return failed_ ? Status::error_saving_file : Status::ok;
  const Status written = WriteBuffered();
  if (written != Status::ok) return written;

  std::vector<std::uint8_t> size;
  PutU32(size, static_cast<std::uint32_t>(total_bytes_ + header_length_));
  PutU32(size, static_cast<std::uint32_t>(total_bytes_));
  if (!file_.WriteAt(kRIFFSizeOffset, std::span(size).first(4)) ||
      !file_.WriteAt(static_cast<off_t>(data_size_offset_), std::span(size).last(4)))
    return Fail("Cannot complete");

  std::error_code error;
  file_.MoveIntoPlace(error);
  if (error) return Fail("Cannot move the recording into place (" + error.message() + "):");
  return Status::ok;
}

Status WAVRecorder::Fail(const std::string& what) {
  const std::string text = what + " \"" + Utf8(path_) + "\"";
  failed_ = true;
  failure_text_ = text;
  Log(2, text);
  Tell(MessageStyle::error, "Audio recording failed. " + text);
  file_.Discard();
  samples_.clear();
  return Status::error_saving_file;
}
