// Arbitrary bytes through the ACE snapshot reader, as the host's snapshot
// load hands a file to it: the reader builds and sets up a real Jupiter Ace.
// A file that loads is saved again, so the writer codes whatever memory and
// registers a damaged file left behind.
#include <cstddef>
#include <cstdint>

#include "SnapshotFuzz.h"
#include "snapshot/SnapshotWriterACE.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The reader refuses anything above 57,344 bytes at once.
  if (size > 65536) return 0;
  Status status = Status::ok;
  fuzzsupport::ReadSnapshot(FileFormat::ace, "fuzz.ace", data, size, status);
  if (status == Status::ok) {
    SnapshotWriterACE writer(fuzzsupport::SnapshotHost());
    writer.Write();
  }
  fuzzsupport::SnapshotHost().DestroyMachine();
  return 0;
}
