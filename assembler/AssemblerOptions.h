#pragma once
// The request of one assembly run: the source, the output files and the
// switches. Directives of the source change the assembler's own copy, never
// the caller's record.
#include <cstdint>
#include <filesystem>
#include <memory>

#include "foundation/DataSource.h"
#include "foundation/Enums.h"

namespace glimz80 {

// How the host copies the output into a machine (names of MEMCOPYMODE).
enum class MemoryCopyMode : std::uint32_t { NEW = 0, SPARSE = 1, EXTENT = 2 };

struct AssemblerOptions {
  explicit AssemblerOptions(Model target = Model::none) : target(target) {}

  std::shared_ptr<DataSource> source;   // a file, a zip member or a text in memory
  std::filesystem::path symbolPath;     // empty: the default path (extension "sym")
  std::filesystem::path listingPath;    // "lst"
  std::filesystem::path binPath;        // "bin"
  std::filesystem::path hexPath;        // "hex"
  std::filesystem::path baseFolder;     // stands in for the folder of a source in memory
  std::filesystem::path pokPath;        // "pok"
  MemoryCopyMode memoryCopyMode = MemoryCopyMode::NEW;
  Model target = Model::none;
  bool readonly = false;  // write no output file
  bool verbose = false;
  bool trace = false;     // a message per line and the pass messages
  bool showMessages = false;  // the end-of-run statistics
  bool saveListing = false;
  bool saveSymbols = false;
  bool symbolsFlat = false;
  bool saveBin = false;
  bool saveHex = false;
  bool savePok = false;
};

}  // namespace glimz80
