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
#include "foundation/Enums.h"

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

// An archive-information entry for the tape image (TAPEINFO): the TZX id
// (0 to 8, 255 comment) and its text.
struct TapeInfoEntry {
  std::uint8_t id = 0;
  std::string text;
};

// The statement with which the tape's BASIC loader calls the code (TAPELOADEREXEC).
enum class LoaderExecMode : std::uint32_t { PRINT = 0, RAND = 1, LET = 2 };
// What the host does with the result of a loaded source (EXECUTE).
enum class ExecuteMode : std::uint32_t { AUTO = 0, IMMEDIATE = 1, TAPE = 2 };

// The kinds of breakpoint BREAK asks for, by the position of their words.
enum class BreakType : std::uint32_t {
  HERE = 1, BRANCH = 2, NO_BRANCH = 3, READ = 4, WRITE = 5, READ_WRITE = 6, PORT_READ = 7, PORT_WRITE = 8,
  PORT_READ_WRITE = 9, CONDITION = 10, DI_HALT = 11, INT_TAKEN = 12, NMI_TAKEN = 13, INT_RETRIGGERED = 14,
};

// One BREAK line: the breakpoint the host adds after the run, and the
// place in the source it came from.
struct BreakRequest {
  BreakType type = BreakType::HERE;
  PageDescriptor location;  // where the next byte went; ADDRESS, RAM and ROM change it
  std::optional<std::uint8_t> value;
  std::optional<std::uint16_t> length;
  std::optional<std::uint16_t> addressMask;
  std::string sourcePath;  // display name of the source holding the line
  std::string condition;
  std::string comment;
  std::int64_t snippet = 0;  // 0 none, else 1 to 10
  std::int64_t line = 0;     // 1-based; 0 without a source
  bool oneShot = false;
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
  // Outputs refused over an input or another output of the run: not written,
  // and the run ended with save_file_error.
  struct RefusedFile {
    std::filesystem::path path;
    std::string reason;  // the error that said so
  };
  std::vector<RefusedFile> refusedFiles;
  std::optional<std::uint16_t> startAddress;
  std::vector<SnapshotRequest> snapshotRequests;  // in source order
  // The tape image the host makes after the run (SAVETAP, SAVETAPE); empty: none.
  std::filesystem::path tapePath;
  std::optional<std::uint16_t> tapeStartAddress;   // SAVETAP's start; else END's
  std::filesystem::path loadingScreenPath;         // a 6912-byte screen put before the code
  std::string tapeProgramName;                     // TAPEPROGNAME; empty: the tape maker's name
  std::vector<TapeInfoEntry> tapeInfo;             // in source order
  LoaderExecMode loaderExecMode = LoaderExecMode::PRINT;
  ExecuteMode executeMode = ExecuteMode::AUTO;
  Status tapeStatus = Status::ok;                  // set by the host when it made the tape
  std::vector<BreakRequest> breakRequests;         // in source order, fix-ups after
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
