#pragma once
// The sound of a session as a WAV file: RIFF PCM, 16-bit mono at 44,100
// samples a second, the samples the sound devices deliver for each emulated
// frame (882 a frame). The header carries a LIST/INFO chunk naming the model,
// the program and the date; the samples follow in blocks of a little over
// 2 MiB; the sizes are patched into the header when the recording ends.
//
// The file is written as a temporary file beside the target and moved into
// place by Finalise (platform/TemporaryFile), so a recording that fails, or
// a run that is killed, leaves no broken file.
// A RIFF file cannot pass 4 GiB: a recording that reaches that size ends
// there, cleanly, and says so.
//
// Used on the thread that runs the machine's frames.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/MessageStyle.h"
#include "base/Status.h"
#include "platform/TemporaryFile.h"

class WAVRecorder {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // Where a message for the user goes (the host's user-message queue).
  using MessageSink = std::function<void(MessageStyle, const std::string&)>;

  static constexpr std::uint32_t kSampleRate = 44100;
  // Buffered sample bytes beyond this are written out.
  static constexpr std::size_t kFlushThreshold = 0x200001;
  // The largest RIFF size the 32-bit field can hold.
  static constexpr std::uint64_t kMaxRIFFSize = 0xFFFFFFFF;

  struct Options {
    // The date of the ICRD entry comes from it (the system clock when empty).
    Clock clock;
    MessageSink messages;
    // Tests lower it to reach the size limit quickly.
    std::uint64_t maxRIFFSize = kMaxRIFFSize;
  };

  WAVRecorder();
  explicit WAVRecorder(Options options);
  // Finalises an open recording.
  ~WAVRecorder();
  WAVRecorder(const WAVRecorder&) = delete;
  WAVRecorder& operator=(const WAVRecorder&) = delete;

  // Opens the file for `path` (an existing file is replaced when the
  // recording is finalised) and writes the header naming `model_name`.
  // error_opening_file when it cannot be created (a missing or read-only
  // folder, or a folder or a pipe at `path`, which is never opened),
  // error_saving_file when the header cannot be written; the recorder then
  // stays closed and ignores samples.
  Status Start(const std::filesystem::path& path, const std::string& model_name);
  // Builds the header in memory, records header_length and
  // data_size_offset, writes it.
  Status WriteHeader(const std::string& model_name);
  static void WriteFmtChunk(std::vector<std::uint8_t>& header);
  void WriteInfoChunk(std::vector<std::uint8_t>& header, const std::string& model_name) const;
  // id, 32-bit length of the text, the text, a zero byte when the length is odd.
  static void AppendInfoEntry(std::vector<std::uint8_t>& bytes, std::string_view id, std::string_view text);
  // id, 32-bit payload length, payload.
  static void AppendChunk(std::vector<std::uint8_t>& bytes, std::string_view id,
                          std::span<const std::uint8_t> payload);
  // Appends one frame's samples (or any number); writes the buffer out once
  // it takes more than kFlushThreshold bytes. Does nothing while closed. A
  // failed write ends the recording (error_saving_file, no file); samples
  // beyond the RIFF size limit end it as a complete file with a message.
  Status AddSamples(std::span<const std::int16_t> samples);
  // Writes what is buffered, patches the RIFF and data sizes, closes the file
  // and moves it into place. ok when closed already; error_saving_file when
  // anything failed to write (the partial file is removed).
  Status Finalise();

  bool IsOpen() const { return file_.IsOpen(); }
  // The file being recorded (the last one, once finalised).
  const std::filesystem::path& GetPath() const { return path_; }
  std::uint64_t GetHeaderLength() const { return header_length_; }
  std::uint64_t GetDataSizeOffset() const { return data_size_offset_; }
  // Sample bytes written to the file so far (buffered ones not counted).
  std::uint64_t GetTotalBytes() const { return total_bytes_; }
  // The log's line on the write that failed (empty while none has), kept
  // until the next Start.
  const std::string& GetFailureText() const { return failure_text_; }

 private:
  Status WriteBuffered();
  // Drops the file being written after a failure.
  Status Fail(const std::string& what);
  void Tell(MessageStyle style, const std::string& text) const;

  std::vector<std::int16_t> samples_;
  platform::TemporaryFile file_;  // written until complete, then moved into place at path_
  bool failed_ = false;  // a write failed: the file is lost; Finalise says so until the next Start
  std::string failure_text_;
  std::uint64_t header_length_ = 0;
  std::uint64_t data_size_offset_ = 0;
  std::uint64_t total_bytes_ = 0;
  std::filesystem::path path_;
  Options options_;
};
