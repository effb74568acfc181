// BASIC as the ZX80 and ZX81 hold it: commands tokenised for the ROM, the
// reports the ROM shows, the command that loads a tape, and listings of the
// program and variables in memory and on tape. Everything reads memory
// through the current map and follows the fitted ROM (the system), not the
// model.
#include <algorithm>

#include "basic/BASICKeywordTable.h"
#include "basic/BASICListing.h"
#include "basic/BASICProgramLister.h"
#include "basic/BASICVariablesLister.h"
#include "basic/KeywordTables.h"
#include "basic/MachineTexts.h"
#include "foundation/DataSource.h"
#include "foundation/SettingsStore.h"
#include "models/zx81/ZX81.h"
#include "models/zx81/ZX81SystemVariables.h"
#include "tape/CassetteDeck.h"

namespace {

using namespace zx81::sysvars;

// PPC holds this value, 65534, when a report belongs to no program line; ReportText then leaves
// out the "at line" part.
constexpr std::uint16_t kNoLine = 0xFFFE;
// This byte closes the variables area and sits just below E_LINE, so the prompt test and the
// variables dump both look for it at E_LINE - 1.
constexpr std::uint8_t kVariablesEnd = 0x80;
constexpr std::uint8_t kHiddenNumberMarker = 126;

// A ZX81 tape image from VERSN (0x4009): D_FILE at image bytes 3-4, VARS at
// 7-8, the program (PROG, 0x407D) at 116. The smallest image that holds the
// system variables up to PROG and one byte more is 118 bytes.
constexpr std::size_t kImageDFile = 3;
constexpr std::size_t kImageVars = 7;
constexpr std::size_t kImageProg = 116;
constexpr std::size_t kImageMinimum = 118;

// A ZX80 tape image from 0x4000: VARS at bytes 8-9, the program at 40.
constexpr std::size_t kZX80ImageVars = 8;
constexpr std::size_t kZX80ImageProg = 40;
constexpr std::size_t kZX80ImageMinimum = 42;

// Copies memory byte by byte through the current map. The address wraps from 0xFFFF to 0, and the
// caller owns the copy, so later changes in the machine do not reach it.
std::vector<std::uint8_t> ReadArea(const ZX81& machine, std::uint16_t start, std::size_t count) {
  std::vector<std::uint8_t> area(count);
  for (std::size_t i = 0; i < count; ++i) area[i] = machine.ReadByte(static_cast<std::uint16_t>(start + i));
  return area;
}

std::string ReportText(std::uint8_t code, const std::string& text, std::uint16_t line) {
  std::string report = "BASIC error " + std::to_string(code) + " (" + text + ")";
  if (line != kNoLine) report += " at line " + std::to_string(line);
  return report;
}

// Reads a low byte first word: 0x7D, 0x40 gives 0x407D. Nothing is checked here, so the caller
// must know that at + 1 lies inside the bytes.
std::uint16_t Word(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

}  // namespace

namespace zx81 {

// Lists the image that starts at offset into the block. A pointer that does not fit the image ends
// the work quietly: a bad D_FILE leaves both lists alone, a bad VARS still keeps the program
// lines.
void ListTapeImage(std::span<const std::uint8_t> bytes, std::size_t offset, BASICListingBlock& block) {
  const std::size_t s = bytes.size();
  // The first test must come first, since s - offset is unsigned and would wrap to a huge size for
  // an offset past the end.
  if (offset > s || s - offset < kImageMinimum) return;
  const std::span<const std::uint8_t> image = bytes.subspan(offset);
  const BASICKeywordTable& table = *GetKeywordTable();
  const std::uint16_t dFile = Word(image, kImageDFile);
  // The program runs from PROG up to D_FILE. With D_FILE at 0x4100 it is 131 bytes long, so the
  // image needs at least 116 + 131 = 247 bytes.
  if (dFile <= kPROG || kImageProg + (dFile - kPROG) > image.size()) return;
  basic::ListProgram(memview(image.data() + kImageProg, dFile - kPROG), table, kHiddenNumberMarker,
                     block.programLines);
  const std::uint16_t vars = Word(image, kImageVars);
  // Byte 0 of the image is address 0x4009, so subtracting VERSN turns an address into an image
  // index: 0x4200 becomes 503. The lister gets everything from there to the image's end.
  if (vars <= kPROG || std::size_t{vars} - kVERSN >= image.size()) return;
  const std::size_t start = vars - kVERSN;
  basic::ListVariables(memview(image.data() + start, image.size() - start), block.variableLines, table, Model::zx81);
}

}  // namespace zx81

const BASICKeywordTable& ZX81::GetKeywordTable() const {
  return *GetBASICKeywordTable(IsZX80System() ? Model::zx80 : Model::zx81);
}

// Decides from memory alone whether the ROM is waiting for a command; the error reports are only
// looked for while this holds.
bool ZX81::IsAtCommandPrompt() const {
  // With IY elsewhere, machine code is using the register and the system variables cannot be
  // relied on.
  if (cpu_.iy != kSystemVariables) return false;
  if (IsZX80System()) {
    const std::uint16_t eLine = PeekWord(zx80::sysvars::kE_LINE);
    // Either sign is enough on the ZX80: the end mark below E_LINE, or a display file that starts
    // with NEWLINE (0x76).
    return ReadByte(static_cast<std::uint16_t>(eLine - 1)) == kVariablesEnd ||
           ReadByte(PeekWord(kD_FILE)) == 0x76;
  }
  return ReadByte(static_cast<std::uint16_t>(PeekWord(kE_LINE) - 1)) == kVariablesEnd && ReadByte(kFLAGS) != 0;
}

Status ZX81::TokeniseIntoBASIC(const std::string& text, std::vector<std::uint8_t>& out) {
  return GetKeywordTable().Tokenise(text, out, IsZX80System() ? Model::zx80 : Model::zx81);
}

Status ZX81::ExpandBASICCommand(const std::string& text, std::string& out) {
  return GetKeywordTable().TokeniseAndExpand(text, out, IsZX80System() ? Model::zx80 : Model::zx81);
}

// Paces the ZX80's report check by the ROM's own frame counter. The first call at the prompt only
// sets the mark; later calls return true once the counter is more than 5 past it, and move the
// mark. From a mark of 100, 105 is too early and 106 passes.
bool ZX81::ZX80FramesMovedOn() {
  if (!IsAtCommandPrompt()) {
    // Leaving the prompt forgets the mark, so the wait starts afresh on return.
    zx80FrameMark_.valid = false;
    return false;
  }
  const std::uint16_t frames = PeekWord(zx80::sysvars::kFRAMES);
  if (!zx80FrameMark_.valid) {
    zx80FrameMark_ = {frames, true};
    return false;
  }
  // The cast keeps the distance right when the 16-bit counter wraps: from 65534 to 4 is 6.
  if (static_cast<std::uint16_t>(frames - zx80FrameMark_.value) <= 5) return false;
  zx80FrameMark_.value = frames;
  return true;
}

// Meant to be polled: the marks remember what the last completed check saw, so a report is
// returned once, when it appears, and not on each call.
std::optional<std::string> ZX81::GetSystemErrorReport() {
  const MachineSettings& settings = Settings();
  std::optional<std::string> report;
  if (IsZX80System()) {
    if (!ZX80FramesMovedOn()) return std::nullopt;
    if (!settings.ZX80ShowBASICErrors) {
      // Without a valid mark, a report already flagged when the setting comes back on is returned
      // at the next check. The ZX81 branch differs: there the first check only records the code.
      zx80ReportMark_.valid = false;
      return std::nullopt;
    }
    const std::uint8_t flags = ReadByte(kFLAGS);
    // ERR_NR holds the code less one, so 0xFF wraps to 0, meaning no report, and 1 becomes code 2.
    const auto code = static_cast<std::uint8_t>(ReadByte(kERR_NR) + 1);
    const bool wasShown = zx80ReportMark_.valid && (zx80ReportMark_.value & 0x80) != 0;
    // Bit 7 of FLAGS must be newly set since the last check; while it stays set the same report is
    // not repeated.
    if ((flags & 0x80) != 0 && !wasShown && code != 0) {
      report = ReportText(code, zx80::GetErrorText(code), PeekWord(zx80::sysvars::kPPC));
    }
    zx80ReportMark_ = {flags, true};
    return report;
  }
  if (!IsAtCommandPrompt() || ReadByte(kDEBOUNCE) != 0) return std::nullopt;
  if (!settings.ZX81ShowBASICErrors) {
    zx81ReportMark_.valid = false;
    return std::nullopt;
  }
  const auto code = static_cast<std::uint8_t>(ReadByte(kERR_NR) + 1);
  // Only a change from code 0 to another code counts. A move straight from one error to another
  // between two checks gives no report.
  if (code != 0 && zx81ReportMark_.valid && zx81ReportMark_.value == 0) {
    report = ReportText(code, zx81::GetErrorText(code), PeekWord(kPPC));
  }
  zx81ReportMark_ = {code, true};
  return report;
}

std::optional<std::string> ZX81::GetTapeLoadCommand(const CassetteDeck&) const {
  if (IsZX80System()) return "LOAD";
  // The 1K machine has no room to list the program's lines as they load.
  return GetRAM().size() == 1024 ? "0 LOAD\"\"" : "LOAD\"\"";
}

Status ZX81::DumpBASICVariables(std::vector<std::pair<std::string, std::string>>& variables) {
  const bool zx80 = IsZX80System();
  const std::uint16_t vars = PeekWord(zx80 ? zx80::sysvars::kVARS : kVARS);
  const std::uint16_t eLine = PeekWord(zx80 ? zx80::sysvars::kE_LINE : kE_LINE);
  // The order matters: vars < eLine makes the length at least 1 before it is used. The area
  // includes the end mark, so a machine without variables gives a single byte.
  if (vars <= 0x3FFF || vars >= eLine || ReadByte(static_cast<std::uint16_t>(eLine - 1)) != kVariablesEnd) {
    return Status::bad_param;
  }
  const std::vector<std::uint8_t> area = ReadArea(*this, vars, eLine - vars);
  if (zx80) {
    zx80::ListVariables(memview(area), variables, GetKeywordTable());
  } else {
    basic::ListVariables(memview(area), variables, GetKeywordTable(), Model::zx81);
  }
  return Status::ok;
}

Status ZX81::DumpBASICArea(std::vector<BASICLine>& lines) {
  if (IsZX80System()) {
    const std::uint16_t vars = PeekWord(zx80::sysvars::kVARS);
    // VARS equal to PROG is accepted here, as an empty program. On the ZX81 the display file lies
    // between the two, so equality is refused there.
    if (vars < zx80::sysvars::kPROG || vars >= GetRAMTop()) return Status::bad_param;
    zx80::ListProgram(memview(ReadArea(*this, zx80::sysvars::kPROG, vars - zx80::sysvars::kPROG)), lines);
    return Status::ok;
  }
  const std::uint16_t vars = PeekWord(kVARS);
  if (vars <= kPROG || vars >= GetRAMTop()) return Status::bad_param;
  // The copy runs on through the display file, whose first byte (NEWLINE)
  // reads as a line number above 16383 and ends the listing.
  basic::ListProgram(memview(ReadArea(*this, kPROG, vars - kPROG)), GetKeywordTable(), kHiddenNumberMarker, lines);
  return Status::ok;
}

// Gives each tape block that yields lines its own listing block. Blocks of other kinds, or without
// usable content, are passed over, and the result is still ok.
Status ZX81::GetBASICProgramsFromTape(const CassetteDeck& deck, BASICListing& listing) {
  if (!deck.IsLoaded()) return Status::no_media;
  const std::shared_ptr<DataSource>& source = deck.GetImage().GetSource();
  listing.SetTapeFrame(GetModelName(), source ? source->GetLocationUtf8() : std::string());
  const std::span<const CassetteBlock> blocks = deck.GetBlocks();
  const BASICKeywordTable& zx80Table = *GetBASICKeywordTable(Model::zx80);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const CassetteBlock& tapeBlock = blocks[i];
    const std::vector<std::uint8_t>* data = tapeBlock.GetData();
    BASICListingBlock block;
    if (tapeBlock.kind == CassetteBlock::kZX80 && data != nullptr) {
      const std::vector<std::uint8_t>& d = *data;
      const std::size_t s = d.size();
      if (s < kZX80ImageMinimum) continue;
      const std::uint16_t vars = Word(d, kZX80ImageVars);
      // Kept at 0 when VARS lies below PROG, so that the subtraction cannot go negative and turn
      // into a huge size.
      const std::size_t programLength = vars >= zx80::sysvars::kPROG ? vars - zx80::sysvars::kPROG : 0;
      if (vars >= zx80::sysvars::kPROG && programLength + kZX80ImageProg <= s) {
        zx80::ListProgram(memview(d.data() + kZX80ImageProg, programLength), block.programLines);
      }
      if (vars > zx80::sysvars::kPROG && std::size_t{vars} - kSystemVariables < s) {
        // This image starts at 0x4000, so the index is the address less 0x4000; PROG, 0x4028,
        // gives 40.
        const std::size_t start = vars - kSystemVariables;
        zx80::ListVariables(memview(d.data() + start, s - start), block.variableLines, zx80Table);
      }
    } else if (tapeBlock.kind == CassetteBlock::kZX81 && data != nullptr) {
      zx81::ListTapeImage(*data, 0, block);
    } else if (tapeBlock.kind == CassetteBlock::kTZXGeneralisedData && data != nullptr) {
      // The block starts with the program's name; without a byte that ends
      // it there is no image.
      const auto last = std::find_if(data->begin(), data->end(), [](std::uint8_t b) { return (b & 0x80) != 0; });
      // The image begins after the first byte with bit 7 set: a one-letter name gives offset 1. If
      // no such byte exists the offset is size + 1, which ListTapeImage refuses.
      const std::size_t offset = data->empty() ? 0 : static_cast<std::size_t>(last - data->begin()) + 1;
      zx81::ListTapeImage(*data, offset, block);
    } else {
      continue;
    }
    // Numbers follow the position on the tape from 1, counting skipped blocks too.
    const std::size_t n = i + 1;
    if (!block.programLines.empty()) block.programHeader = "--- PROGRAM IN BLOCK " + std::to_string(n) + "---";
    if (!block.variableLines.empty()) {
      block.variablesHeader = "--- VARIABLES IN BLOCKS " + std::to_string(n) + " ---";
    }
    if (!block.programLines.empty() || !block.variableLines.empty()) listing.blocks.push_back(std::move(block));
  }
  return Status::ok;
}

SysVarTables ZX81::GetSysVarTables() const {
  // The leading :: picks the free function; without it the member would hide it.
  return ::GetSysVarTables(IsZX80System() ? Model::zx80 : Model::zx81, GetAttachedMask());
}
