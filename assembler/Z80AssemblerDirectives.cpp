// The directive table: the name (upper case) of each directive the
// assembler knows, its id, flags and handler, and the handlers themselves.
#include "assembler/Z80Assembler.h"

namespace glimz80 {

namespace {

const std::string kBadDirectiveName = "<BadDirectiveEnum>";

}  // namespace

void Z80Assembler::BuildDirectiveTable() {
  // Names that share an id share the handler; the name registered last is
  // the one GetDirectiveName gives for the id: TARGET, "=", LABELSLIST and
  // SAVESNA.
  struct Row {
    const char* name;
    Directive directive;
    Handler handler;
    std::uint32_t flags;
  };
  static const Row kRows[] = {
      {"ALIGN", Directive::ALIGN, &Z80Assembler::DirectiveALIGN, 0},
      {"INCBIN", Directive::INCBIN, &Z80Assembler::DirectiveINCBIN, 0},
      {"INCHEX", Directive::INCHEX, &Z80Assembler::DirectiveINCHEX, 0},
      {"DEVICE", Directive::TARGET, &Z80Assembler::DirectiveTARGET, 0},
      {"TARGET", Directive::TARGET, &Z80Assembler::DirectiveTARGET, 0},
      {"INCLUDE", Directive::INCLUDE, &Z80Assembler::DirectiveINCLUDE, 0},
      {"DISPLAY", Directive::DISPLAY, &Z80Assembler::DirectiveDISPLAY, 0},
      {"ORG", Directive::ORG, &Z80Assembler::DirectiveORG, 0},
      {"BANK", Directive::BANK, &Z80Assembler::DirectiveBANK, 0},
      {"DEFINE", Directive::DEFINE, &Z80Assembler::DirectiveDEFINE, 0},
      {"DEFL", Directive::DEFL, &Z80Assembler::DirectiveDEFL, CommaArguments},
      {"=", Directive::DEFL, &Z80Assembler::DirectiveDEFL, CommaArguments},
      {"DEFNM", Directive::DEFNM, &Z80Assembler::DirectiveDEFNM, 0},
      {"EQU", Directive::EQU, &Z80Assembler::DirectiveEQU, CommaArguments},
      {"ASSERT", Directive::ASSERT, &Z80Assembler::DirectiveASSERT, 0},
      {"ASSERTSTR", Directive::ASSERTSTR, &Z80Assembler::DirectiveASSERTSTR, 0},
      {"END", Directive::END, &Z80Assembler::DirectiveEND, 0},
      {"SAVESNAP", Directive::SAVESNAP, &Z80Assembler::DirectiveSAVESNAP, 0},
      {"SAVESNA", Directive::SAVESNAP, &Z80Assembler::DirectiveSAVESNAP, 0},
      {"SAVETAP", Directive::SAVETAP, &Z80Assembler::DirectiveSAVETAP, 0},
      {"SAVETAPE", Directive::SAVETAPE, &Z80Assembler::DirectiveSAVETAPE, 0},
      {"TAPEINFO", Directive::TAPEINFO, &Z80Assembler::DirectiveTAPEINFO, 0},
      {"TAPEPROGNAME", Directive::TAPEPROGNAME, &Z80Assembler::DirectiveTAPEPROGNAME, 0},
      {"TAPELOADEREXEC", Directive::TAPELOADEREXEC, &Z80Assembler::DirectiveTAPELOADEREXEC, 0},
      {"EXECUTE", Directive::EXECUTE, &Z80Assembler::DirectiveEXECUTE, 0},
      {"MEMCOPYMODE", Directive::MEMCOPYMODE, &Z80Assembler::DirectiveMEMCOPYMODE, 0},
      {"SETREGISTER", Directive::SETREGISTER, &Z80Assembler::DirectiveSETREGISTER, 0},
      {"BREAK", Directive::BREAK, &Z80Assembler::DirectiveBREAK, CommaArguments},
      {"SAVESYMBOLS", Directive::SAVESYMBOLS, &Z80Assembler::DirectiveSAVESYMBOLS, 0},
      {"LABELSLIST", Directive::SAVESYMBOLS, &Z80Assembler::DirectiveSAVESYMBOLS, 0},
      {"SAVELISTING", Directive::SAVELISTING, &Z80Assembler::DirectiveSAVELISTING, 0},
      {"SAVEBIN", Directive::SAVEBIN, &Z80Assembler::DirectiveSAVEBIN, 0},
      {"SAVEHEX", Directive::SAVEHEX, &Z80Assembler::DirectiveSAVEHEX, 0},
      {"SAVEPOK", Directive::SAVEPOK, &Z80Assembler::DirectiveSAVEPOK, 0},
      {"POKTRAINER", Directive::POKTRAINER, &Z80Assembler::DirectivePOKTRAINER, 0},
      {"ENDPOKTRAINER", Directive::ENDPOKTRAINER, &Z80Assembler::DirectiveENDPOKTRAINER, 0},
      {"UNREFS", Directive::UNREFS, &Z80Assembler::DirectiveUNREFS, 0},
      {"IMPORT", Directive::IMPORT, &Z80Assembler::DirectiveIMPORT, 0},
      {"VERBOSE", Directive::VERBOSE, &Z80Assembler::DirectiveVERBOSE, 0},
      {"TRACE", Directive::TRACE, &Z80Assembler::DirectiveTRACE, 0},
      {"IFDEF", Directive::IFDEF, &Z80Assembler::DirectiveIFDEF, Conditional},
      {"IFNDEF", Directive::IFNDEF, &Z80Assembler::DirectiveIFNDEF, Conditional},
      {"IFLABEL", Directive::IFLABEL, &Z80Assembler::DirectiveIFLABEL, Conditional},
      {"IFNLABEL", Directive::IFNLABEL, &Z80Assembler::DirectiveIFNLABEL, Conditional},
      {"ENDIF", Directive::ENDIF, &Z80Assembler::DirectiveENDIF, Conditional},
      {"ELSE", Directive::ELSE, &Z80Assembler::DirectiveELSE, Conditional},
      {"STRUCT", Directive::STRUCT, &Z80Assembler::DirectiveSTRUCT, 0},
      {"ENDS", Directive::ENDS, &Z80Assembler::DirectiveENDS, 0},
      {"MACRO", Directive::MACRO, &Z80Assembler::DirectiveMACRO, 0},
      {"ENDM", Directive::ENDM, &Z80Assembler::DirectiveENDM, 0},
      {"REPT", Directive::REPT, &Z80Assembler::DirectiveREPT, 0},
      {"ENDR", Directive::ENDR, &Z80Assembler::DirectiveENDR, 0},
      {"IF", Directive::IF, &Z80Assembler::DirectiveIF, Conditional},
  };
  for (const Row& row : kRows) AddDirective(row.name, row.directive, row.handler, row.flags);
}

void Z80Assembler::AddDirective(const std::string& name, Directive directive, Handler handler,
                                std::uint32_t flags) {
  directiveMap[name] = DirectiveEntry{directive, flags, handler};
  directiveNames[directive] = name;
}

const std::string& Z80Assembler::GetDirectiveName(Directive directive) const {
  const auto it = directiveNames.find(directive);
  return it == directiveNames.end() ? kBadDirectiveName : it->second;
}

const std::vector<std::string>& Z80Assembler::GetDirectiveNames() {
  if (directiveNameList.empty()) {
    for (const auto& entry : directiveMap) directiveNameList.push_back(entry.first);
  }
  return directiveNameList;
}

// ORG address: the address of the following code; the page stays.
void Z80Assembler::DirectiveORG() { SetAddress(static_cast<std::uint16_t>(EvaluateOperand(true, false))); }

// INCLUDE path: assembles another source in place. Arguments after the path
// are ignored; a path "archive.zip:member" names a member of an archive.
void Z80Assembler::DirectiveINCLUDE() {
  const ParsedLine saved = line;
  const std::uint64_t savedBytes = lineBytes;
  const std::uint16_t savedAddress = lineAddress;
  std::shared_ptr<DataSource> source = MakeFileSource();
  // The listing shows the INCLUDE line above the included lines; the line is
  // listed again after them, as every line is, with its own address and
  // (no) bytes rather than those of the last included line.
  if (mode == 2) WriteListingLine(blockStack.back().state, Directive::INCLUDE);
  Include(source);
  line = saved;
  lineBytes = savedBytes;
  lineAddress = savedAddress;
}

}  // namespace glimz80
