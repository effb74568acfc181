// Directives that ask for output files (SAVESYMBOLS or LABELSLIST,
// SAVELISTING, SAVEBIN, SAVEHEX, SAVEPOK) and mark the trainer blocks of the
// POK file (POKTRAINER, ENDPOKTRAINER). The output directives only record a
// path and switch the output on; the writers run after the fix-up pass.
#include "assembler/Z80Assembler.h"

namespace glimz80 {

// The path is the first argument, or the current source's name with the
// output's extension. A default that names the source holding the line is
// not kept: the writer then applies its own default and its check against
// the source, so no source is ever replaced by its own default output.
// The last directive of a kind wins.
void Z80Assembler::RequestOutput(std::filesystem::path& path, bool& wanted, std::string_view extension) {
  std::filesystem::path resolved = GetOutputPath(extension);
  if (line.arguments.empty() && NamesCurrentSource(resolved)) resolved.clear();
  path = std::move(resolved);
  wanted = true;
}

// SAVESYMBOLS [path [, flat]]: a second argument not 0 asks for plain 16-bit
// addresses even for a banked target; everything from there to the comment
// is the value.
void Z80Assembler::DirectiveSAVESYMBOLS() {
  RequestOutput(options.symbolPath, options.saveSymbols, ".sym");
  if (line.arguments.size() < 2) return;
  const std::size_t column = GetSecondArgumentColumn();
  const std::string_view text =
      column >= line.commentColumn ? std::string_view() : line.text.substr(column, line.commentColumn - column);
  std::int64_t value = 0;
  EvaluateText(text, value, column, true, true);
  options.symbolsFlat = value != 0;
}

void Z80Assembler::DirectiveSAVELISTING() { RequestOutput(options.listingPath, options.saveListing, ".lst"); }
void Z80Assembler::DirectiveSAVEBIN() { RequestOutput(options.binPath, options.saveBin, ".bin"); }
void Z80Assembler::DirectiveSAVEHEX() { RequestOutput(options.hexPath, options.saveHex, ".hex"); }
void Z80Assembler::DirectiveSAVEPOK() { RequestOutput(options.pokPath, options.savePok, ".pok"); }

// POKTRAINER name: the bytes emitted from here on, until ENDPOKTRAINER, the
// next POKTRAINER or a change of page, form one trainer of the POK file. Only
// the source pass records: the fix-up pass re-emits bytes already counted.
void Z80Assembler::DirectivePOKTRAINER() {
  if (mode != 0) return;
  if (!options.savePok) {
    throw AssemblerError(Status::no_target, "POKTRAINER used without first specifying SAVEPOK", line.mnemonicColumn);
  }
  FinishTrainer();
  ExpectArguments(1);
  std::string_view name = line.arguments.front().text;
  if (name.size() > 1 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  openTrainer = PokTrainer{};
  PokTrainer& trainer = *openTrainer;
  trainer.name = std::string(name);
  trainer.page = currentPage->page;
}

// ENDPOKTRAINER: ends the open trainer, if any; arguments are ignored.
void Z80Assembler::DirectiveENDPOKTRAINER() { FinishTrainer(); }

void Z80Assembler::FinishTrainer() {
  if (!openTrainer) return;
  trainers.push_back(std::move(*openTrainer));
  openTrainer.reset();
}

}  // namespace glimz80
