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

class Chroma81;
class ZX81;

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
  void WriteCPU(const ZX81& machine);
  void WriteZX81(const ZX81& machine);
  void WriteMemory(const ZX81& machine);
  void WriteAdvanced();
  void WriteSound(const ZX81& machine);
  void WriteColour(const Chroma81* chroma);
  void WriteChrGenerator(const Chroma81* chroma);
  void WriteInterfaces(const ZX81& machine);
  void WriteAbout();
  void AppendText(const std::string& text);
};
