#pragma once
// Z81 snapshots of the ZX80 and ZX81 (the text format of Z81Format.h). The
// whole text is read into values first, touching no machine; only a text
// that reads cleanly creates the machine and is applied to it, in this order:
// RAM size, add-ons, memory, registers, ULA state, Chroma 81, ZX Printer.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "snapshot/SnapshotReader.h"
#include "snapshot/Z81Format.h"

class Machine;
class ZX81State;

class SnapshotZ81 : public SnapshotReader {
 public:
  static constexpr std::string_view kTag = "[Z81R] ";
  // A data block never grows beyond the 64 KiB address space.
  static constexpr std::size_t kMaxBlockSize = 65536;

  SnapshotZ81(SnapshotHost& host, std::shared_ptr<DataSource> image);

  Status Parse() override;

 private:
  using Block = std::vector<std::uint8_t>;

  Status ParseText();
  Status ParseMachineKey(std::string_view key);
  Status ParseCPUKey(std::string_view key);
  Status ParseZX81Key(std::string_view key);
  Status ParseMemoryKey(std::string_view key);
  Status ParseSoundKey(std::string_view key);
  Status ParseColourKey(std::string_view key);
  Status ParseChrGeneratorKey(std::string_view key);
  Status ParseInterfacesKey(std::string_view key);
  // A "*" run or a two-character byte token into `block`; false (status
  // untouched) when the token is neither.
  bool ParseDataToken(Block& block, std::string_view key, Status& status);

  // The next token, or false at the end of the text.
  bool NextToken(std::string_view& token);
  // The next token as the value of `key`; at the end of the text an error.
  bool ReadValueToken(std::string_view key, std::string_view& value);
  std::uint32_t ParseHex(std::string_view key, std::string_view text) const;
  std::uint8_t ParseHexByte(std::string_view key, std::string_view text) const;
  Status UnpackRun(Block& block, std::string_view key, std::string_view value) const;
  Status UnpackByte(Block& block, std::string_view key) const;
  std::uint32_t GetRAMPackSize() const;
  std::string SectionName() const;

  // What the machine gets once the text has been read.
  Status ApplyMemory(Machine& machine);
  void ApplyULA(ZX81State& machine) const;
  Status ApplyChroma(Machine& machine) const;

  // The text and the read position.
  std::string_view text_;
  std::size_t position_ = 0;
  Z81Section section_ = Z81Section::before_first_tag;
  std::set<Z81Section> sectionsSeen_;

  Model model_ = Model::none;
  std::map<std::int32_t, std::uint16_t> registers_;
  std::optional<std::uint32_t> lineCounter_;
  std::optional<std::string_view> ramPack_;
  std::optional<std::uint16_t> memoryFirst_;
  std::optional<std::uint16_t> memoryLast_;
  Block memory_;
  Block colourRAM_;
  Block characterRAM_;
  std::optional<std::uint8_t> chromaMode_;
  std::optional<bool> colourEnabled_;
  std::optional<bool> characterGeneratorEnabled_;
  std::optional<bool> nmi_;
  std::optional<bool> sync_;
  std::optional<bool> ram8KEnabled_;
  std::optional<bool> ram8KProtected_;
  std::optional<bool> zxPrinter_;
  std::set<PeripheralType> peripherals_;
};
