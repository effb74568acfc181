#pragma once
// The base of every snapshot writer. A writer is made for one save by
// Create, which picks the class by file type; Write builds the image of the
// host's machine as an ordered list of byte chunks (so that a block can be
// reserved and filled while further blocks are appended, without moving
// bytes already written), and SaveToFile writes their concatenation whole or
// not at all.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/Status.h"
#include "foundation/Enums.h"
#include "snapshot/SnapshotBase.h"

class SnapshotHost;

class SnapshotWriter : public SnapshotBase {
 public:
  static constexpr std::string_view kTag = "[SNPW] ";

  SnapshotWriter(SnapshotHost& host, FileFormat format);
  ~SnapshotWriter() override;

  // The writer of `format`, or null when the type has none.
  static std::unique_ptr<SnapshotWriter> Create(SnapshotHost& host, FileFormat format);

  // Builds the image of the host's current machine into the output.
  virtual Status Write() = 0;

  // Appends a chunk of `size` zero bytes and returns it to be filled in
  // place; it stays where it is while further chunks are appended.
  std::vector<std::uint8_t>& AddChunk(std::size_t size);
  // Appends a chunk holding a copy of the bytes (may be empty).
  void AppendData(std::span<const std::uint8_t> bytes);
  // The chunks joined in order.
  std::vector<std::uint8_t> GetOutput() const;
  const std::deque<std::vector<std::uint8_t>>& GetChunks() const { return output_; }

  // Writes the output to `path` through a temporary file beside it, so that
  // a file already there is replaced only by a complete new one. malformed
  // (nothing touched) for an empty output; error_saving_file when the file
  // cannot be created or written.
  Status SaveToFile(const std::filesystem::path& path) const;

  FileFormat GetFormat() const { return format_; }
  bool GetEmbedTapeImages() const { return embedTapeImages_; }
  // The file the output is meant for, set before Write: a format that names
  // media files names them relative to its folder. Empty for an image that
  // stays in memory.
  void SetTargetPath(const std::filesystem::path& path) { targetPath_ = path; }
  const std::filesystem::path& GetTargetPath() const { return targetPath_; }

 protected:
  SnapshotHost& GetHost() const { return host_; }

 private:
  SnapshotHost& host_;
  FileFormat format_;
  std::deque<std::vector<std::uint8_t>> output_;
  bool embedTapeImages_ = true;
  std::filesystem::path targetPath_;
};
