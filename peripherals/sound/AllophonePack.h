#pragma once
// The recorded allophones that the SP0256-AL2 model plays: one sample run per
// allophone code, read from the pack file "sp0256al2.apac" in the ROM folder.
// The process loads one pack (Shared) at the first attachment of a speech
// interface and keeps it for its life; a failed load is retried at the next
// attachment. Once loaded, a pack never changes, so chips read its table
// without taking its lock.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/Status.h"

// One allophone of a loaded pack: its unsigned 8-bit samples (silence is 0)
// and the blocking time the pack gives it (shown in log lines only).
struct AllophoneEntry {
  std::span<const std::uint8_t> samples;
  std::uint32_t blockingTime = 0;
};

// The name of allophone code `code` with its brackets: "[PA1]" for the
// pauses (codes 0-4), "(OY)" for sounds; "(???)" for 64 and above.
std::string_view GetAllophoneName(std::uint32_t code);

class AllophonePack {
 public:
  static constexpr std::string_view kFileName = "sp0256al2.apac";
  static constexpr std::uintmax_t kMaxFileSize = 33554432;  // 32 MiB
  static constexpr std::uint32_t kMinAllophones = 64;

  // The process's pack, loaded by EnsureLoaded.
  static AllophonePack& Shared();

  AllophonePack() = default;
  AllophonePack(const AllophonePack&) = delete;
  AllophonePack& operator=(const AllophonePack&) = delete;

  // Loads the pack from the ROM folder unless one is loaded; a failure is
  // logged ("[AL2 ] Unable to load allophone pack: ...") and leaves no table.
  // From `logLevel` 3 (the AYLogLevel setting) each allophone read is logged.
  void EnsureLoaded(std::int32_t logLevel = 0);
  // The same from a named file; the failure text goes to `error`.
  Status LoadFile(const std::filesystem::path& path, std::string& error, std::int32_t logLevel = 0);
  // The same from the bytes of a pack (which the pack copies); ok does
  // nothing when a table is already loaded.
  //
  // Layout, numbers little-endian:
  //   0       "APC2"
  //   4       u16 number of allophones N (at least 64)
  //   6       u16 sample rate in Hz of every allophone
  //   8       4 bytes not read
  //   12+8i   u32 offset in the file of allophone i's samples (i = 0..N-1)
  //   16+8i   u32 blocking time of allophone i
  //   12+8N   u32 end of allophone N-1's samples
  // Allophone i runs from its offset up to the next one; offsets rise
  // strictly and none lies beyond the file. A directory that the file cuts
  // short is taken as far as it goes (fewer than N entries).
  Status Load(std::span<const std::uint8_t> bytes, std::string& error, std::int32_t logLevel = 0);

  // Whether a table with a sample rate is there; acquire, so that a chip on
  // another thread sees the whole table once this is true.
  bool IsLoaded() const { return loaded_.load(std::memory_order_acquire); }
  // 0 until a header has been read (kept when a later check of it failed).
  std::uint32_t GetSampleRate() const { return sampleRate_.load(std::memory_order_acquire); }
  // Empty until loaded.
  std::span<const AllophoneEntry> GetTable() const {
    return IsLoaded() ? std::span<const AllophoneEntry>(table_) : std::span<const AllophoneEntry>();
  }

 private:
  Status Parse(std::string& error, std::int32_t logLevel);

  std::mutex mutex_;
  std::vector<std::uint8_t> bytes_;
  std::vector<AllophoneEntry> table_;
  std::atomic<std::uint32_t> sampleRate_{0};
  std::atomic<bool> loaded_{false};
};
