#pragma once
// What one assembly run leaves for its callers until the next run: where it
// failed, its counters and the addresses the host needs. The requests of the
// machine and output directives (snapshots, tapes, breakpoints, trainers)
// join this record with those directives.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/Status.h"

namespace glimz80 {

struct SourceTraceEntry {
  std::string path;        // display name of the source
  std::uint64_t line = 0;  // 1-based
  std::string type;        // "macro" for a MACRO expansion, else "code"
};

// A snapshot the host saves after the run (SAVESNAP); without a start address
// the host takes END's.
struct SnapshotRequest {
  std::filesystem::path path;
  std::optional<std::uint16_t> startAddress;
};

// One trainer written to the POK file: its name and how many pokes it has.
struct TrainerReportEntry {
  std::uint32_t pokeCount = 0;
  std::string name;
};

struct AssemblyResults {
  void Reset() { *this = AssemblyResults(); }

  std::string errorSource;  // display name of the source being read when the run failed
  std::vector<SourceTraceEntry> sourceTrace;  // innermost first
  float assembleTime = 0;                     // seconds in the source and fix-up passes
  std::vector<std::filesystem::path> generatedFiles;
  std::vector<std::filesystem::path> removedFiles;
  std::optional<std::uint16_t> startAddress;
  std::vector<SnapshotRequest> snapshotRequests;  // in source order
  std::vector<TrainerReportEntry> trainerReport;  // in the order written to the POK file
  std::optional<std::uint16_t> firstEmission;  // address of the first byte emitted
  std::uint64_t instructionCount = 0;
  std::uint64_t undocumentedCount = 0;
  std::uint64_t forwardReferenceCount = 0;
  std::uint64_t lineCount = 0;    // lines read in the source pass
  std::uint64_t errorLine = 0;    // 1-based; 0 when none or unknown
  std::uint64_t errorColumn = 0;  // 0-based, a tab counting as one
  Status status = Status::ok;
  std::uint16_t endAddress = 0;  // the address when the source pass ended
};

}  // namespace glimz80
