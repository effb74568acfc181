#pragma once
// The snapshot targets' common body: the bytes go through the reader the
// host's snapshot load would pick for the format, on a host whose machine is
// destroyed after each input so that an input frees what it allocated
// (libFuzzer otherwise rescans the heap for leaks after every input).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "QuietLog.h"
#include "SharedRoms.h"
#include "foundation/DataSource.h"
#include "foundation/EnumTexts.h"
#include "host/MachineHost.h"
#include "snapshot/SnapshotReader.h"

namespace fuzzsupport {

inline MachineHost& SnapshotHost() {
  QuietLog();
  UseSharedRoms();
  static MachineHost host(nullptr);
  return host;
}

// Reads the bytes as a file named `name`; the reader (null when the format
// has none) and its verdict.
inline std::unique_ptr<SnapshotReader> ReadSnapshot(FileFormat format, const std::string& name,
                                                    const std::uint8_t* data, std::size_t size,
                                                    Status& status) {
  // The host's load road empties the report at the start of every load; the
  // reader is called directly here, so the target does it (otherwise the
  // report grows with every input until the run runs out of memory).
  SnapshotHost().loadReport.lines.clear();
  auto source = std::make_shared<DataSource>();
  source->SetMemoryData(Bytes(data, data + size), name);
  std::unique_ptr<SnapshotReader> reader = SnapshotReader::Create(SnapshotHost(), format, source);
  status = reader ? reader->Read() : Status::unsupported;
  if (Verbose()) std::fprintf(stderr, "read: %s\n", utils::GetStatusText(status).c_str());
  return reader;
}

}  // namespace fuzzsupport
