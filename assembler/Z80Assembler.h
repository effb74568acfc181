#pragma once
// The Z80 assembler: one object that turns an assembly source (and the
// sources it includes) into bytes in assembled pages.
//
// A run reads the source once. Each line is cut into label, mnemonic,
// arguments and comment, then dispatched as a directive or encoded as an
// instruction. A line that uses a name defined further down is emitted with
// placeholder values and recorded; after the source pass the fix-up pass
// replays exactly those lines at their saved addresses, now with every name
// known. The first error ends the run and is reported through the message
// sink as "name(line) : text", the line and a caret under the column.
//
// Lines, labels and arguments are views into the loaded source bytes (kept
// alive by `sources`) or into `stringPool`; both live until the next run.
#include <bitset>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "assembler/AssembledPage.h"
#include "assembler/AssemblerOptions.h"
#include "assembler/AssemblyResults.h"
#include "assembler/Z80AsmExpressionEvaluator.h"
#include "assembler/Z80Instruction.h"
#include "base/Status.h"
#include "foundation/DataSource.h"
#include "foundation/Enums.h"
#include "foundation/MessageStyle.h"

namespace glimz80 {

enum class ParseState : std::uint32_t {
  Code = 0,
  Struct = 1,
  Macro = 2,
  Rept = 3,
  WithinIfTrue = 4,
  WithinIfFalse = 5,
};
// "Code", "Struct", "Macro", "Rept", "Within If (true)", "Within If (false)";
// "Unknown ParseState" for any other value.
std::string GetParseStateName(ParseState state);

// Takes the next token of a line from `position`: blanks and commas are
// skipped, quotes (double or single) keep delimiters inside the token, a ";"
// starting a token makes it the rest of the line, and any other character of
// `delimiters` ends it (position moves past it, except past ";"). `start` is
// the token's column. False when no token is left.
bool NextLineToken(std::string_view& token, std::string_view text, std::size_t& position, std::size_t& start,
                   std::string_view delimiters);

// The position of the first character a MACRO, parameter or STRUCT name may
// not hold (".", "_", letters and digits; "." alone is bad at 0); none when
// the name is good.
std::optional<std::size_t> FindBadNameCharacter(std::string_view name);

// Renames every occurrence of each name (a plain substring match, names in
// ascending order) to the name followed by `suffix`; true when anything
// changed. MACRO and REPT replays give their local labels fresh names so.
// Throws std::length_error when the text would grow past 64 KiB (and past
// its own length).
bool SubstituteLocalLabels(std::string& text, const std::set<std::string>& names, std::string_view suffix);

// The text without the blanks and tabs at either end.
std::string_view TrimBlanks(std::string_view text);

// The index of the first name equal to `text` ignoring ASCII letter case, as
// a whole word; none when no name matches.
std::optional<std::size_t> FindNameIgnoringCase(const std::vector<std::string>& names, std::string_view text);

class Z80Assembler {
 public:
  using MessageSink = std::function<void(MessageStyle, const std::string&)>;
  // Asked before each output file is written, once the path is known to be
  // no input of the run: whether it is an output of the run already (one the
  // host writes, records or is still to write). Without one only the
  // assembler's own outputs of the run are compared.
  using OutputGuard = std::function<bool(const std::filesystem::path&)>;

  class AssemblerError : public std::runtime_error {
   public:
    AssemblerError(Status status, const std::string& text, std::size_t column)
        : std::runtime_error(text), status(status), column(column) {}
    Status status;
    std::size_t column;
  };

  // Directive ids; they never change. 0: the mnemonic is not a directive.
  enum class Directive : std::uint32_t {
    none = 0, ALIGN = 1, INCBIN = 2, INCHEX = 3, TARGET = 4, INCLUDE = 5, DISPLAY = 6, ORG = 7, BANK = 8,
    DEFINE = 9, DEFL = 10, DEFNM = 11, EQU = 12, IF = 13, IFDEF = 14, IFNDEF = 15, IFLABEL = 16,
    IFNLABEL = 17, ENDIF = 18, ELSE = 19, STRUCT = 20, ENDS = 21, MACRO = 22, ENDM = 23, REPT = 24,
    ENDR = 25, ASSERT = 26, ASSERTSTR = 27, END = 28, SAVESYMBOLS = 29, SAVELISTING = 30, SAVESNAP = 31,
    SAVEBIN = 32, SAVEHEX = 33, SAVETAP = 34, SAVETAPE = 35, TAPEINFO = 36, UNREFS = 37, EXECUTE = 38,
    TAPELOADEREXEC = 39, TAPEPROGNAME = 40, IMPORT = 41, SETREGISTER = 42, MEMCOPYMODE = 43, SAVEPOK = 44,
    POKTRAINER = 45, ENDPOKTRAINER = 46, VERBOSE = 47, TRACE = 48, BREAK = 49,
  };
  enum DirectiveFlags : std::uint32_t {
    Conditional = 1,     // runs even inside a block that is not being assembled
    CommaArguments = 2,  // every argument, the first too, ends only at a comma or ";"
  };
  using Handler = void (Z80Assembler::*)();
  struct DirectiveEntry {
    Directive directive = Directive::none;
    std::uint32_t flags = 0;
    Handler handler = nullptr;
  };

  // A register the host sets before the program runs (SETREGISTER): the
  // register's name in the form of the name list, and a value of 0 to 65535.
  struct RegisterRequest {
    std::string name;
    std::uint64_t value = 0;
  };
  // The TAPEINFO categories, in the order of their TZX archive-information
  // ids 0 to 8 and 255.
  static const std::vector<std::string>& GetTapeInfoCategoryNames();
  // The register names SETREGISTER takes, in the form it stores them.
  static const std::vector<std::string>& GetRegisterNames();

  // A place in the sources: the definition place of a label, a stack record.
  struct SourceLocation {
    std::size_t sourceIndex = 0;
    bool hasSource = false;
    std::size_t line = 0;  // 1-based
  };
  struct SourceFrame : SourceLocation {
    ParseState expansion = ParseState::Code;
  };
  struct SourceEntry {
    std::shared_ptr<DataSource> source;
    std::size_t index = 0;
  };
  struct BlockState {
    ParseState state = ParseState::Code;
    bool outerActive = true;
    bool active = true;
    bool elseSeen = false;
    std::size_t sourceIndex = 0;
    std::size_t line = 0;
    // The opening line and its mnemonic's column, for the report of a block
    // still open when the source ends.
    std::string_view text;
    std::size_t column = 0;
    // Worked out when the block is pushed, so that the per-line questions
    // stay cheap however many IF blocks a source leaves open: the innermost
    // state that is not an IF at or below this block, and a bit (1 << state)
    // for every state open at or below it.
    ParseState definitionState = ParseState::Code;
    std::uint32_t openStates = 1u << static_cast<unsigned>(ParseState::Code);
  };
  struct LineArgument {
    std::string_view text;  // without surrounding blanks
    std::size_t column = 0;
  };
  struct ParsedLine {
    std::string_view text;  // the whole line without its end
    std::string_view label;
    std::string_view mnemonic;
    std::vector<LineArgument> arguments;
    Directive directive = Directive::none;
    const DirectiveEntry* directiveEntry = nullptr;
    std::size_t mnemonicColumn = 0;
    std::size_t commentColumn = 0;  // the ";" of the comment, or the line's length
    std::size_t scanPosition = 0;
  };

  struct LocalLabel {
    std::string_view name;  // without the leading "."
    PageDescriptor location;
  };
  struct Label {
    PageDescriptor location;
    bool imported = false;
    std::vector<LocalLabel> localLabels;
    // Position in localLabels by name: a MACRO or REPT replayed thousands of
    // times under one main label defines thousands of local labels.
    std::unordered_map<std::string_view, std::size_t> localIndex;
    std::string_view structType;
    SourceLocation definition;
    std::uint64_t referenceCount = 0;
  };
  struct Identifier {
    std::string_view text;
    bool isText = false;
    std::int64_t value = 0;
    std::uint64_t referenceCount = 0;
    SourceLocation definition;
    bool isMutable = false;
    // The text itself, or the value in signed decimal.
    std::string GetValueText() const;
    // As GetValueText, a text between double quotes.
    std::string GetQuotedValueText() const;
  };

  // MACRO name [, parameter ...] ... ENDM: the recorded body, ENDM included.
  struct MacroDef {
    std::string_view name;
    std::set<std::string> localLabels;
    std::vector<std::string_view> parameters;
    std::vector<std::string_view> lines;
    SourceLocation definition;
    std::uint64_t referenceCount = 0;
  };
  struct ReptLine {
    std::uint64_t line = 0;  // 1-based, in the source that held the REPT
    std::string_view text;
  };
  // REPT count ... ENDR: the recorded body, ENDR included.
  struct ReptBlock {
    std::vector<ReptLine> lines;
    std::set<std::string> localLabels;
    std::size_t sourceIndex = 0;
    std::uint64_t line = 0;
  };
  struct StructMember {
    std::string_view name;
    std::vector<std::uint8_t> bytes;  // the member's default contents
    std::uint16_t offset = 0;
    bool isInstruction = false;
  };
  struct StructDef {
    std::vector<StructMember> members;
    SourceLocation definition;
    std::uint64_t referenceCount = 0;
    std::uint16_t leadingSize = 0;  // bytes before the first member
    std::uint16_t size = 0;         // leadingSize plus every member's bytes
  };

  // A line that used a name not yet defined, with what replaying it needs.
  struct ForwardReference {
    std::vector<SourceFrame> sourceStack;
    ParsedLine line;
    std::string_view currentLabel;
    ParseState expansion = ParseState::Code;
    PageDescriptor location;
    std::size_t lineNumber = 0;
    std::size_t currentSource = 0;
  };

  // One POKTRAINER block: every address it emitted a byte at, and the page
  // that was current when it began.
  struct PokTrainer {
    std::string name;
    std::bitset<0x10000> addresses;
    std::uint8_t page = AssembledPage::kFlatPage;
  };

  // The most lines MACROs and REPTs may replay in one run (every pass
  // counted; a REPT round or a MACRO call without lines counts as one): far
  // more than any real program needs, and few enough that sources whose
  // expansions multiply (MACROs calling MACROs ten times a level) end within
  // seconds.
  static constexpr std::uint64_t kMaxExpandedLines = 1'000'000;
  // Sources may nest this deep (the main source counts as one).
  static constexpr std::size_t kMaxNestedSources = 30;
  // The most bytes a source may have.
  static constexpr std::size_t kSourceSizeLimit = 0x2000000;

  explicit Z80Assembler(MessageSink sink);
  Z80Assembler(const Z80Assembler&) = delete;
  Z80Assembler& operator=(const Z80Assembler&) = delete;
  ~Z80Assembler();

  // One run: ok, or the Status of the error that ended it. Never throws.
  Status Assemble(const AssemblerOptions& request);

  const AssemblyResults& GetResults() const { return results; }
  const AssemblerOptions& GetOptions() const { return options; }
  // The first line of the last run's error report, empty after a success.
  const std::string& GetLastError() const { return lastError; }
  const std::map<std::uint8_t, AssembledPage>& GetPages() const { return pages; }
  const std::vector<RegisterRequest>& GetRegisterRequests() const { return registerRequests; }
  // The results, for the host to note what it did after the run (files it
  // generated, the tape's status).
  AssemblyResults& EditResults() { return results; }
  // Whether `path` names a source, an included file or a file read by INCBIN
  // or INCHEX of the last run: no output may replace it.
  bool IsInputOfRun(const std::filesystem::path& path) const;
  void SetOutputGuard(OutputGuard guard) { outputGuard = std::move(guard); }
  const std::unordered_map<std::string_view, Label>& GetLabels() const { return labels; }
  const std::vector<ForwardReference>& GetForwardReferences() const { return forwardReferences; }
  Model GetTarget() const { return options.target; }
  bool IsUnrefsWanted() const { return unrefs; }
  const PageDescriptor& GetLocation() const { return location; }
  // Moves the address of the next byte (ORG); the page stays.
  void SetAddress(std::uint16_t address) { location.address = address; }

  // Symbol look-up of expressions: labels, local labels, label.local and
  // numeric identifiers. Addresses are the 16-bit address only.
  bool LookupValue(std::string_view name, std::int64_t& value);
  // Exact look-ups; FindLabel counts a reference, FindIdentifier does not.
  Label* FindLabel(std::string_view name);
  Identifier* FindIdentifier(std::string_view name);

  // MACRO and STRUCT definitions; the look-ups count a reference.
  MacroDef* FindMacro(std::string_view name);
  StructDef* FindStruct(std::string_view name);
  const std::unordered_map<std::string_view, MacroDef>& GetMacros() const { return macros; }
  const std::unordered_map<std::string_view, StructDef>& GetStructs() const { return structs; }

  // Directive names and their lookup (built on first use).
  const std::string& GetDirectiveName(Directive directive) const;
  const std::vector<std::string>& GetDirectiveNames();

  // Display name of a source; "bad_filenum_" and the index for no such source.
  std::string GetSourceName(std::size_t index) const;
  // Display name of the source of the top stack record; empty when none.
  std::string GetCurrentSourceName() const;
  // Appends " @ name(line)" (no blank on an empty text); nothing without a source.
  void AppendLocation(const SourceLocation& where, std::string& text) const;

  // Page selection and the one emission step (see Z80AssemblerPages.cpp).
  void SelectPage(std::uint8_t page);
  void EmitBytes(const std::vector<std::uint8_t>& bytes);

  // Describes everything the last run left (sources, pages, symbols,
  // MACROs, REPTs, the target) through the message sink, all as info
  // messages; `detail` adds the forward references.
  void DumpState(bool detail);

 private:
  // Listing file (see Z80AssemblerListing.cpp).
  void GenerateListingFile();
  void WriteListingLine(ParseState state, Directive directive);
  void ListStreamText(std::ostringstream& text);
  // In the listing pass, lists the current line under the state its
  // directive has left on top of the block stack.
  void ListProcessedLine();

  // Reports (see Z80AssemblerReports.cpp).
  void ReportUnreferenced(MessageSink sink);
  void DumpHeading(const std::string& title);

  // Output files: the path rule all writers share (see Z80AssemblerOutputs.cpp).
  enum class OutputKind { symbols, listing, bin, hex, pok };
  bool ResolveOutputPath(std::filesystem::path& path, OutputKind kind);
  [[noreturn]] void RefuseOutput(const std::filesystem::path& path, const std::string& reason);
  bool NamesCurrentSource(const std::filesystem::path& path) const;

  // The output writers, run after the fix-up pass (Z80AssemblerWriters.cpp).
  void WriteOutputs();
  void WriteSymbolFile();
  void WriteBinaryFile();
  using PageImageWriter = std::function<bool(const std::filesystem::path&, const AssembledPage&)>;
  void WritePageImages(std::filesystem::path& path, OutputKind kind, const PageImageWriter& write,
                       const std::string& failure);
  void WriteIntelHexFile();
  void WritePOKFile();
  std::string FormatSymbolFile();
  std::string FormatPOKFile();

  // Run frame.
  void Reset();
  void StartPass(int passMode);
  void ReportStatistics();
  void RecordSourceTrace();
  void ReportError(const AssemblerError& error);
  void PredefineTextIdentifier(std::string_view name, std::string_view text);
  void FixUpForwardReferences();
  void RecordForwardReference();
  std::string_view PoolText(std::string_view text);

  // Source reader.
  Status Include(std::shared_ptr<DataSource> source);
  bool ParseLine(std::string_view& text, std::size_t index);
  void ProcessLine();
  void AssembleInstruction(ParseState state);

  // Labels.
  Label* DefineLabel();

  // Conditional assembly, MACRO, REPT and STRUCT (the block directives).
  ParseState GetDefinitionState() const;
  void PushBlock(ParseState state, bool active);
  void CheckNotNested(ParseState state);
  void CheckBlocksClosed();
  void ResetBlockDirectives();
  void PushCondition(bool holds);
  void DirectiveIF();
  void DirectiveIFDEF();
  void DirectiveIFNDEF();
  void DirectiveIFLABEL();
  void DirectiveIFNLABEL();
  void DirectiveELSE();
  void DirectiveENDIF();
  void DirectiveMACRO();
  void DirectiveENDM();
  void DirectiveREPT();
  void DirectiveENDR();
  void DirectiveSTRUCT();
  void DirectiveENDS();
  void AddMacroLocalLabel();
  void AddReptLocalLabel();
  void RecordBlockLine(ParseState state);
  MacroDef& GetCurrentMacro();
  ReptBlock& FindRept(std::string_view key);
  void CheckMacroCall(const MacroDef& def);
  void ExpandMacro(const MacroDef& def);
  void ExpandRept(std::string_view key);
  // Counts lines about to be replayed against kMaxExpandedLines.
  void ChargeExpansion(std::uint64_t lines);
  void AddStructMember(std::vector<std::uint8_t> bytes, bool isInstruction);
  void EmitStructInstance(StructDef& def, Label* label);

  // Directive arguments.
  std::size_t GetMnemonicColumn() const { return line.mnemonicColumn; }
  std::size_t GetCommentColumn() const { return line.commentColumn; }
  std::size_t GetArgumentsColumn() const;
  std::size_t GetSecondArgumentColumn() const { return line.arguments[1].column; }
  std::size_t GetThirdArgumentColumn() const { return line.arguments[2].column; }
  void ExpectArguments(std::size_t n);
  void ExpectAtLeastArguments(std::size_t n);
  void ExpectOneOrTwoArguments();
  std::string_view GetOperandText() const;
  std::int64_t EvaluateOperand(bool check16Bits, bool checkPositive);
  bool EvaluateText(std::string_view text, std::int64_t& value, std::size_t column, bool failOnError,
                    bool check16Bits);
  [[noreturn]] void ThrowCannotEvaluate(std::string_view text, std::size_t column);
  // What a path argument is for: a file the run reads, or one it writes,
  // which keeps the name it was given (see ResolvePath).
  enum class PathUse { read, write };
  std::filesystem::path ResolvePath(std::string_view argument, std::size_t column, PathUse use = PathUse::read);
  std::filesystem::path GetOutputPath(std::string_view extension);
  std::shared_ptr<DataSource> MakeFileSource();

  // Directive table and handlers.
  void BuildDirectiveTable();
  void AddDirective(const std::string& name, Directive directive, Handler handler, std::uint32_t flags);
  void DirectiveORG();
  void DirectiveINCLUDE();
  // Address and inclusion (Z80AssemblerAddressDirectives.cpp).
  void DirectiveALIGN();
  void DirectiveBANK();
  void DirectiveINCBIN();
  void DirectiveINCHEX();
  // Target and text (Z80AssemblerTargetDirectives.cpp).
  void DirectiveTARGET();
  void DirectiveIMPORT();
  void DirectiveDISPLAY();
  void DirectiveDEFNM();
  void ImportSystemVariables();
  // A quoted text's inside, or the text of a text identifier; false otherwise.
  bool GetTextArgument(const LineArgument& argument, std::string_view& text);
  // Identifier definitions (Z80AssemblerDefinitionDirectives.cpp).
  void DirectiveDEFINE();
  void DirectiveDEFL();
  void DirectiveEQU();
  // Assertions, END and switches (Z80AssemblerAssertDirectives.cpp).
  void DirectiveASSERT();
  void DirectiveASSERTSTR();
  void DirectiveEND();
  void DirectiveUNREFS();
  void DirectiveVERBOSE();
  void DirectiveTRACE();
  bool ReadSwitchArgument(Directive directive, bool& flag);
  // Machine output (Z80AssemblerMachineOutputDirectives.cpp).
  void DirectiveSAVESNAP();
  void DirectiveSAVETAP();
  void DirectiveSAVETAPE();
  void DirectiveTAPEINFO();
  void DirectiveTAPEPROGNAME();
  void DirectiveTAPELOADEREXEC();
  void DirectiveEXECUTE();
  void DirectiveMEMCOPYMODE();
  void DirectiveSETREGISTER();
  // BREAK (Z80AssemblerBreakDirective.cpp).
  void DirectiveBREAK();
  // Reads the line's arguments into the request; false when the line waits
  // for the fix-up pass.
  bool ParseBreakArguments(BreakRequest& request);
  // A start address or register value under the forward-reference rule:
  // false when the line waits for the fix-up pass.
  bool EvaluateRequestValue(const LineArgument& argument, std::int64_t& value, bool check16Bits);
  // The position of the single argument in `words`, else unrecognised_value
  // with `message` and the suggestions.
  std::size_t MatchModeWord(const std::vector<std::string>& words, std::string message);
  // Output files and POK trainers (Z80AssemblerOutputDirectives.cpp).
  void RequestOutput(std::filesystem::path& path, bool& wanted, std::string_view extension);
  void DirectiveSAVESYMBOLS();
  void DirectiveSAVELISTING();
  void DirectiveSAVEBIN();
  void DirectiveSAVEHEX();
  void DirectiveSAVEPOK();
  void DirectivePOKTRAINER();
  void DirectiveENDPOKTRAINER();
  void FinishTrainer();

  Z80AsmExpressionEvaluator evaluator;
  Z80Instruction instruction;
  std::unordered_map<std::string_view, Identifier> identifiers;
  MessageSink messageSink;
  OutputGuard outputGuard;
  // Files read by INCBIN and INCHEX: inputs that no output may replace.
  std::vector<std::filesystem::path> binaryInputs;
  AssemblerOptions options;
  std::vector<BlockState> blockStack;
  ParsedLine line;
  std::vector<std::string> directiveNameList;
  std::unordered_map<std::string, DirectiveEntry> directiveMap;
  std::unordered_map<Directive, std::string> directiveNames;
  std::unordered_map<std::string_view, Label> labels;
  std::vector<ForwardReference> forwardReferences;
  std::vector<SourceEntry> sources;
  std::vector<SourceFrame> sourceStack;
  std::vector<std::size_t> openSources;  // sources being read by Include, outermost first
  std::deque<std::string> stringPool;    // a deque: growing it never moves a text
  std::unordered_set<std::string_view> pooledTexts;  // every text of stringPool, to reuse equal ones
  std::unordered_map<std::string_view, MacroDef> macros;
  std::unordered_map<std::string_view, ReptBlock> repts;
  std::unordered_map<std::string_view, StructDef> structs;
  std::unordered_map<std::string, std::uint32_t> reptKeyUses;  // REPTs met this pass per label and address
  std::string_view currentMacro;   // the MACRO being defined
  std::string_view currentRept;    // the key of the REPT being recorded
  std::string_view currentStruct;  // the STRUCT being defined
  std::string_view structInstanceType;  // the STRUCT the current line instantiates
  std::uint64_t reptCount = 0;
  std::uint32_t macroDepth = 0;
  std::uint64_t expandedLines = 0;  // lines replayed by MACROs and REPTs this run
  std::string_view currentLabel;
  std::string lastError;
  std::map<std::uint8_t, AssembledPage> pages;
  PageDescriptor location;
  ParseState expansion = ParseState::Code;
  AssembledPage* currentPage = nullptr;
  int mode = 0;  // 0 source pass, 1 fix-up pass, 2 listing pass
  AssemblyResults results;
  std::chrono::steady_clock::time_point startTime;
  std::chrono::steady_clock::time_point endTime;
  std::size_t currentSource = 0;
  std::uint64_t lineBytes = 0;
  std::uint64_t linesProcessed = 0;
  std::uint16_t lineAddress = 0;
  bool keepReading = true;
  bool bankedTarget = false;  // TARGET named a 128K-class model: BANK may be used
  bool unrefs = false;        // report unreferenced names after the run
  // The listing of the listing pass, written to its file whole, at the end.
  std::string listingText;
  // SAVESNAP requests whose start address waits for the fix-up pass, in
  // source order, and how many of them the fix-up pass has filled in.
  std::vector<std::size_t> pendingSnapshots;
  std::vector<RegisterRequest> registerRequests;
  std::size_t filledSnapshots = 0;
  // The POKTRAINER block being recorded (only in the source pass) and the
  // finished ones in source order.
  std::optional<PokTrainer> openTrainer;
  std::vector<PokTrainer> trainers;
};

}  // namespace glimz80
