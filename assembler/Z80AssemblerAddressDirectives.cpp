// ALIGN, BANK, INCBIN and INCHEX: directives that move the address or bring
// the bytes of another file into the assembly.
#include "assembler/IntelHex.h"
#include "assembler/Z80Assembler.h"
#include "foundation/EnumTexts.h"
#include "foundation/FileUtils.h"
#include "foundation/TextFormat.h"

namespace glimz80 {

namespace {

// The largest files the two inclusion directives take; a larger file fails
// to load rather than being cut.
constexpr std::size_t kIncbinLimit = 0x10000;
constexpr std::size_t kInchexLimit = 200000;
constexpr std::int64_t kHighestBank = 7;

}  // namespace

// ALIGN boundary: rounds the address up to a multiple of the boundary,
// wrapping past 0xFFFF. No bytes are emitted over the skipped addresses.
void Z80Assembler::DirectiveALIGN() {
  const std::int64_t boundary = EvaluateOperand(true, false);
  if (boundary == 0) {
    throw AssemblerError(Status::number_out_of_range, GetDirectiveName(Directive::ALIGN) + ": invalid value 0",
                         line.mnemonicColumn);
  }
  const std::int64_t address = location.address;
  const std::int64_t rest = address % boundary;
  if (rest != 0) location.address = static_cast<std::uint16_t>(address + boundary - rest);
}

// BANK page: the following code goes to RAM page 0-7 at 0xC000. Only after a
// TARGET that names a 128K-class model.
void Z80Assembler::DirectiveBANK() {
  if (!bankedTarget) {
    throw AssemblerError(Status::target_unsupported,
                         "The current target does not support the BANK command: " + utils::GetModelName(options.target),
                         line.mnemonicColumn);
  }
  const std::int64_t page = EvaluateOperand(true, false);
  if (page > kHighestBank) {
    throw AssemblerError(Status::number_out_of_range, "BANK out of range: " + std::to_string(page),
                         GetArgumentsColumn());
  }
  SelectPage(static_cast<std::uint8_t>(page));
}

// INCBIN path: the file's bytes at the current address.
void Z80Assembler::DirectiveINCBIN() {
  const std::shared_ptr<DataSource> source = MakeFileSource();
  std::vector<std::uint8_t> bytes;
  if (const Status loaded = source->Load(bytes, kIncbinLimit); loaded != Status::ok) {
    throw AssemblerError(Status::load_file_error,
                         "INCBIN: Unable to load: " + source->GetLocationUtf8() + " (" +
                             utils::LoadFailureText(source->path, loaded, kIncbinLimit) + ")",
                         line.mnemonicColumn);
  }
  if (mode == 0) {
    binaryInputs.push_back(source->path);
    source->NoteAsRunInput();
  }
  if (mode == 0 && options.verbose) {
    messageSink(MessageStyle::info,
                "INCBIN " + std::to_string(bytes.size()) + " bytes from " + source->GetLocationUtf8());
  }
  EmitBytes(bytes);
}

// INCHEX path [, address]: the data records of an Intel HEX file, each at its
// own address. With an address argument the whole file is moved so that its
// first data record lands there; the other records keep their distance from
// it. A file without data records emits nothing and leaves the address alone.
void Z80Assembler::DirectiveINCHEX() {
  const std::shared_ptr<DataSource> source = MakeFileSource();
  std::optional<std::uint16_t> given;
  if (line.arguments.size() >= 2) {
    std::int64_t value = 0;
    EvaluateText(line.arguments[1].text, value, line.arguments[1].column, true, true);
    given = static_cast<std::uint16_t>(value);
  }
  std::vector<std::uint8_t> text;
  if (const Status loaded = source->Load(text, kInchexLimit); loaded != Status::ok) {
    throw AssemblerError(Status::load_file_error,
                         "INCHEX: Unable to load: " + source->GetLocationUtf8() + " (" +
                             utils::LoadFailureText(source->path, loaded, kInchexLimit) + ")",
                         line.mnemonicColumn);
  }
  if (mode == 0) {
    binaryInputs.push_back(source->path);
    source->NoteAsRunInput();
  }
  std::vector<intel_hex::IntelHexBlock> blocks;
  const Status decoded = intel_hex::DecodeIntelHex(text, blocks);
  if (decoded != Status::ok) {
    throw AssemblerError(Status::decode_error,
                         "INCHEX: Unable to decode: " + source->GetLocationUtf8() + " (" +
                             utils::GetStatusText(decoded) + ")",
                         line.mnemonicColumn);
  }
  const std::uint16_t first = blocks.empty() ? location.address : blocks.front().address;
  const std::uint16_t loadAddress = given.value_or(first);
  if (mode == 0 && options.verbose) {
    std::size_t count = 0;
    for (const auto& block : blocks) count += block.bytes.size();
    messageSink(MessageStyle::info, "INCHEX decoded " + std::to_string(count) + " bytes to address " +
                                        utils::Hex16(loadAddress) + ", from file " + source->GetLocationUtf8());
  }
  const auto shift = static_cast<std::uint16_t>(loadAddress - first);
  for (const auto& block : blocks) {
    location.address = static_cast<std::uint16_t>(block.address + shift);
    EmitBytes(block.bytes);
  }
}

}  // namespace glimz80
