#pragma once
// The file emitter: one line per entry, the time, a blank, the text and CR LF.
// A file that cannot be opened or written makes the emitter silent.
#include <filesystem>
#include <fstream>

#include "foundation/GlimmyLogEmitter.h"

class GlimmyLogEmitterFile final : public GlimmyLogEmitter {
 public:
  enum class OpenMode { truncate, append };

  GlimmyLogEmitterFile(const std::filesystem::path& path, OpenMode mode, bool flushEachEntry);

  void Emit(int level, const std::string& time, const std::string& text) override;

 private:
  std::ofstream out_;
  const bool flushEachEntry_;
};
