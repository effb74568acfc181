#pragma once
// The process-wide log hub. Every text starts with a four-character channel tag
// in brackets and a blank ("[HOST] "); the hub stamps it with the local time and
// hands it, under one mutex, to every registered emitter in registration order.
// Early in start-up it can also keep entries in a buffer and replay them later
// to one emitter.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

class GlimmyLogEmitter;

class GlimmyLog {
 public:
  struct Entry {
    std::string time;
    std::string text;
    std::int32_t level = 0;
  };

  using Clock = std::function<std::chrono::system_clock::time_point()>;

  GlimmyLog();
  // Deletes every emitter.
  ~GlimmyLog();
  GlimmyLog(const GlimmyLog&) = delete;
  GlimmyLog& operator=(const GlimmyLog&) = delete;

  // The process's hub, created on first use. Creation takes no lock: the
  // program makes the first call before it starts any other thread.
  static GlimmyLog& Instance();
  // Deletes the process's hub; a later Instance() makes a fresh one without
  // emitters. The entry point calls it last.
  static void Destroy();

  // The hub owns the emitter from now on; the same pointer is registered once.
  void AddEmitter(GlimmyLogEmitter* emitter);

  // level: a MessageStyle number (0 info, 1 warning, 2 error, 3 success).
  void Log(int level, const std::string& text);
  void LogStream(int level, const std::stringstream& stream);

  // While capturing, every entry is also kept; switching capture off empties the buffer.
  void SetCapture(bool capture);
  // Sends every buffered entry, in order, to the first emitter of that kind;
  // the buffer is kept, so it can be replayed to another kind as well.
  void ReplayBufferedEntries(std::int32_t kind);
  // Hands over the buffered entries and empties the buffer; capture goes on.
  std::vector<Entry> TakeBufferedEntries();

  // Where time stamps come from (the system clock unless a test holds time
  // still). Set it before other threads log.
  void SetClock(Clock clock);

  // ISO 8601 extended local time with microseconds ("2024-03-09T14:05:07.250000"),
  // without the fraction when it is zero.
  static std::string FormatTime(std::chrono::system_clock::time_point when);

 private:
  std::vector<std::unique_ptr<GlimmyLogEmitter>> emitters_;
  std::mutex mutex_;
  std::vector<Entry> buffer_;
  bool capture_ = false;
  Clock clock_;
};
