#include "foundation/GlimmyLogEmitterFile.h"

#include <string>
#include <system_error>

#include "platform/RunInputs.h"

namespace {

// How the file opens: appended to, unless a limit says it is already full.
std::ios::openmode ModeFor(const std::filesystem::path& path, GlimmyLogEmitterFile::OpenMode mode,
                           std::uintmax_t maxBytes, std::uintmax_t& size) {
  size = 0;
  if (mode == GlimmyLogEmitterFile::OpenMode::truncate) return std::ios::trunc;
  if (maxBytes == 0) return std::ios::app;
  std::error_code error;
  const std::uintmax_t existing = std::filesystem::file_size(path, error);
  if (error) return std::ios::app;
  if (existing >= maxBytes) return std::ios::trunc;
  size = existing;
  return std::ios::app;
}

}  // namespace

GlimmyLogEmitterFile::GlimmyLogEmitterFile(const std::filesystem::path& path, OpenMode mode,
                                           bool flushEachEntry, std::uintmax_t maxBytes)
    : GlimmyLogEmitter(kKindFile), flushEachEntry_(flushEachEntry), maxBytes_(maxBytes) {
  const std::ios::openmode how = ModeFor(path, mode, maxBytes, size_);
  out_.open(path, std::ios::binary | std::ios::out | how);
  // Written to for the whole run: no output of the run may replace it.
  if (out_.is_open()) platform::NoteKeptFile(path);
}

void GlimmyLogEmitterFile::Emit(int, const std::string& time, const std::string& text) {
  if (!out_ || full_) return;
  const std::uintmax_t bytes = time.size() + 1 + text.size() + 2;
  if (maxBytes_ != 0 && bytes > maxBytes_ - size_) {
    full_ = true;
    out_ << time << " [LOGF] The log file has reached its limit of " << maxBytes_
         << " bytes: nothing more is written to it in this run.\r\n";
    out_.flush();
    return;
  }
  size_ += bytes;
  // Binary mode, so the line end is written as it stands on every platform.
  out_ << time << ' ' << text << "\r\n";
  if (flushEachEntry_) out_.flush();
}
