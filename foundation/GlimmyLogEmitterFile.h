#pragma once
// The file emitter: one line per entry, the time, a blank, the text and CR LF.
// A file that cannot be opened or written makes the emitter silent.
//
// With a size limit the file never grows far past it: an appended file that
// already holds the limit starts afresh, and once the limit is reached one
// last line says so and nothing more is written.
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "foundation/GlimmyLogEmitter.h"

class GlimmyLogEmitterFile final : public GlimmyLogEmitter {
 public:
  enum class OpenMode { truncate, append };

  // maxBytes: the size limit, 0 for none.
  GlimmyLogEmitterFile(const std::filesystem::path& path, OpenMode mode, bool flushEachEntry,
                       std::uintmax_t maxBytes = 0);

  void Emit(int level, const std::string& time, const std::string& text) override;

 private:
  std::ofstream out_;
  const bool flushEachEntry_;
  const std::uintmax_t maxBytes_;
  std::uintmax_t size_ = 0;
  bool full_ = false;
};
