#pragma once
// Saves a ZX80 or ZX81 as a Z81 snapshot (the text of Z81Format.h): every
// section in the fixed order [MACHINE], [CPU], [ZX81], [MEMORY], [ADVANCED],
// [SOUND], [COLOUR], [CHR$_GENERATOR], [INTERFACES], [ABOUT], [EOF], each
// line ending with a single line feed.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "snapshot/SnapshotWriter.h"
#include "snapshot/Z81Format.h"

class ChromaState;
class Machine;
class ZX81State;

class SnapshotWriterZ81 : public SnapshotWriter {
 public:
  explicit SnapshotWriterZ81(SnapshotHost& host);

  // unsupported for a machine that is not a ZX80 or ZX81.
  Status Write() override;

  // "None" for 1 KiB, else the whole KiB count followed by K.
  static std::string FormatRAMPackSize(std::size_t bytes);
  // One line of data tokens: runs of four or more equal bytes as
  // "*<count> <byte> ", other bytes as "<byte> ", then a line feed.
  static std::string FormatMemoryData(std::span<const std::uint8_t> bytes);

 private:
  void WriteSectionHeader(Z81Section section);
  void WriteSection(Z81Section section, const std::string& text);
  void WriteCPU(const Machine& machine);
  void WriteZX81(const ZX81State& zx81);
  void WriteMemory(const Machine& machine, std::uint16_t ramTop);
  void WriteAdvanced();
  void WriteSound(const Machine& machine);
  void WriteColour(const ChromaState* chroma);
  void WriteChrGenerator(const ChromaState* chroma);
  void WriteInterfaces(const Machine& machine);
  void WriteAbout();
  void AppendText(const std::string& text);
};
