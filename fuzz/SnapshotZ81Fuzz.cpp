// Arbitrary bytes through the Z81 snapshot reader, as the host's snapshot
// load hands a file to it: a text that reads cleanly builds and sets up a
// real ZX80 or ZX81 (nothing is run).
#include <cstddef>
#include <cstdint>

#include "SnapshotFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > fuzzsupport::kMaxInput) return 0;
  Status status = Status::ok;
  fuzzsupport::ReadSnapshot(FileFormat::z81, "fuzz.z81", data, size, status);
  fuzzsupport::SnapshotHost().DestroyMachine();
  return 0;
}
