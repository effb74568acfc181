// Arbitrary bytes through the ZXS reader, as the host's snapshot load hands a
// file to it: the reader walks the RIFF chunks, inflates the data chunks and
// sets up a real machine.
#include <cstddef>
#include <cstdint>

#include "SnapshotFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > fuzzsupport::kMaxInput) return 0;
  Status status = Status::ok;
  fuzzsupport::ReadSnapshot(FileFormat::zxs, "fuzz.zxs", data, size, status);
  fuzzsupport::SnapshotHost().DestroyMachine();
  return 0;
}
