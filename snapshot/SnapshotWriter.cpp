#include "snapshot/SnapshotWriter.h"

#include "foundation/FileUtils.h"
#include "foundation/GlimmyLog.h"
#include "foundation/SettingsStore.h"
#include "platform/Text.h"
#include "snapshot/SnapshotHost.h"
#include "snapshot/SnapshotWriterACE.h"
#include "snapshot/SnapshotWriterSCR.h"
#include "snapshot/SnapshotWriterSNA.h"
#include "snapshot/SnapshotWriterSNX.h"
#include "snapshot/SnapshotWriterSP.h"
#include "snapshot/SnapshotWriterSZX.h"
#include "snapshot/SnapshotWriterZ80.h"
#include "snapshot/SnapshotWriterZ81.h"

SnapshotWriter::SnapshotWriter(SnapshotHost& host, FileFormat format)
    : host_(host), format_(format), embedTapeImages_(host.GetSettings().EmbedSZXTapeImages) {}

SnapshotWriter::~SnapshotWriter() = default;

std::unique_ptr<SnapshotWriter> SnapshotWriter::Create(SnapshotHost& host, FileFormat format) {
  // The types that have a writer.
  switch (format) {
    case FileFormat::z80:
      return std::make_unique<SnapshotWriterZ80>(host);
    case FileFormat::sna:
      return std::make_unique<SnapshotWriterSNA>(host);
    case FileFormat::snx:
      return std::make_unique<SnapshotWriterSNX>(host);
    case FileFormat::sp:
      return std::make_unique<SnapshotWriterSP>(host);
    case FileFormat::scr:
    case FileFormat::mlt:
      return std::make_unique<SnapshotWriterSCR>(host, format);
    case FileFormat::szx:
      return std::make_unique<SnapshotWriterSZX>(host);
    case FileFormat::z81:
      return std::make_unique<SnapshotWriterZ81>(host);
    case FileFormat::ace:
      return std::make_unique<SnapshotWriterACE>(host);
    default:
      return nullptr;
  }
}

std::vector<std::uint8_t>& SnapshotWriter::AddChunk(std::size_t size) {
  // A deque keeps its elements in place when more are appended at the end.
  return output_.emplace_back(size, 0);
}

void SnapshotWriter::AppendData(std::span<const std::uint8_t> bytes) { output_.emplace_back(bytes.begin(), bytes.end()); }

std::vector<std::uint8_t> SnapshotWriter::GetOutput() const {
  std::size_t total = 0;
  for (const auto& chunk : output_) total += chunk.size();
  std::vector<std::uint8_t> joined;
  joined.reserve(total);
  for (const auto& chunk : output_) joined.insert(joined.end(), chunk.begin(), chunk.end());
  return joined;
}

Status SnapshotWriter::SaveToFile(const std::filesystem::path& path) const {
  const std::vector<std::uint8_t> bytes = GetOutput();
  if (bytes.empty()) return Status::malformed;
  const std::string shown = platform::PathToUtf8(path);
  const Status status = utils::WriteFileAtomically(path, bytes);
  if (status == Status::error_opening_file) {
    GlimmyLog::Instance().Log(2, std::string(kTag) + "Unable to open for writing: \"" + shown + "\"");
    return Status::error_saving_file;
  }
  if (status != Status::ok) {
    GlimmyLog::Instance().Log(2, std::string(kTag) + "Unable to write snapshot to: " + shown);
    return Status::error_saving_file;
  }
  GlimmyLog::Instance().Log(3, std::string(kTag) + "Successfully written snapshot to: " + shown);
  return Status::ok;
}
