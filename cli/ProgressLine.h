#pragma once
// The progress line of a long run on a terminal: "Emulated 01m30s, 4500
// frames, 15% of --timeout". It appears once the run has taken two seconds of
// real time and is rewritten in place at most four times a second. While it
// lives, the stream's buffer is wrapped so that anything else written to the
// stream first erases the line; the line is erased when the object goes. On
// anything but a terminal it never shows and the stream is left alone.
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>

class ProgressLine {
 public:
  using Clock = std::function<std::int64_t()>;  // steady nanoseconds

  ProgressLine(std::ostream& out, bool terminal, std::uint64_t timeoutFrames, Clock clock);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // The run has come to `frames` emulated frames.
  void Update(std::uint64_t frames);
  // Erases the line and gives the stream its own buffer back; nothing shows
  // after it. The destructor calls it.
  void Finish();

  static constexpr std::int64_t kDelay = 2'000'000'000;
  static constexpr std::int64_t kRefresh = 250'000'000;

 private:
  class ErasingBuffer;

  std::ostream& out_;
  std::unique_ptr<ErasingBuffer> buffer_;
  std::uint64_t timeoutFrames_;
  Clock clock_;
  std::int64_t start_ = 0;
  std::int64_t nextDraw_ = 0;
};
