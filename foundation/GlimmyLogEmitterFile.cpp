#include "foundation/GlimmyLogEmitterFile.h"

GlimmyLogEmitterFile::GlimmyLogEmitterFile(const std::filesystem::path& path, OpenMode mode,
                                           bool flushEachEntry)
    : GlimmyLogEmitter(kKindFile),
      out_(path, std::ios::binary | std::ios::out |
                     (mode == OpenMode::append ? std::ios::app : std::ios::trunc)),
      flushEachEntry_(flushEachEntry) {}

void GlimmyLogEmitterFile::Emit(int, const std::string& time, const std::string& text) {
  if (!out_) return;
  // Binary mode, so the line end is written as it stands on every platform.
  out_ << time << ' ' << text << "\r\n";
  if (flushEachEntry_) out_.flush();
}
