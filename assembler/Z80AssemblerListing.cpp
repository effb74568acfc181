// The listing file: every source line beside the address it was assembled
// at and the bytes it produced.
//
// The listing is made by a pass of its own over the whole source, after the
// source and fix-up passes, when every label is known and every byte final.
// Each line the pass processes is listed as it goes (by ProcessLine, and by
// INCLUDE for its own line). A listing line (CR LF at the end):
//
//   columns  1-5   line number, right-aligned (wider numbers push the rest right)
//   column   6     "+" when the line comes from an included source or a MACRO
//   column   8-11  address, four lower-case hex digits
//   columns 13-25  bytes: up to four, "C3 " each; "~" inside a STRUCT, MACRO
//                  or REPT definition
//   column  26-    the line's text
//
// A line of more than four bytes goes on over continuation lines without
// text; one of more than 64 bytes shows three bytes and "..." only.
#include <cstdio>
#include <sstream>

#include "assembler/Z80Assembler.h"
#include "foundation/FileUtils.h"
#include "foundation/ProductInfo.h"
#include "platform/Text.h"

namespace glimz80 {

namespace {

constexpr std::size_t kBytesPerListingLine = 4;
constexpr std::uint64_t kMostBytesListedInFull = 64;
constexpr std::size_t kBytesFieldWidth = 13;

bool IsDefinitionState(ParseState state) {
  return state == ParseState::Struct || state == ParseState::Macro || state == ParseState::Rept;
}

bool ClosesDefinition(Z80Assembler::Directive directive) {
  using D = Z80Assembler::Directive;
  return directive == D::ENDS || directive == D::ENDM || directive == D::ENDR;
}

// The bytes field cut or blank-filled to its width.
void AppendBytesField(std::string& out, std::string field) {
  field.resize(kBytesFieldWidth, ' ');
  out += field;
}

}  // namespace

void Z80Assembler::GenerateListingFile() {
  std::filesystem::path path = options.listingPath;
  if (!ResolveOutputPath(path, OutputKind::listing)) return;

  // The file is written whole, at the end: a listing that cannot be
  // written leaves no partial file behind, and one cut short by an error
  // still holds every line listed before it.
  listingText.clear();
  const auto save = [this, &path] {
    const Status status = utils::WriteFileAtomically(path, listingText);
    listingText.clear();
    listingText.shrink_to_fit();
    return status == Status::ok;
  };
  const std::string failure = "Unable to create listing file: " + platform::PathToUtf8(path);

  try {
    StartPass(2);
    std::ostringstream header;
    header << "; Listing produced by Glimmerbox " << ProductVersion << ' ' << ProductCommit;
    ListStreamText(header);
    header << ';';
    ListStreamText(header);
    Include(options.source);
    ReportUnreferenced([this](MessageStyle, const std::string& text) {
      std::ostringstream comment;
      comment << "; " << text;
      ListStreamText(comment);
    });
  } catch (...) {
    // The error that stopped the pass ends the run; a listing that cannot
    // be written as well is only worth a warning beside it.
    if (!save()) messageSink(MessageStyle::warning, failure);
    throw;
  }
  if (!save()) throw AssemblerError(Status::save_file_error, failure, 0);
  results.generatedFiles.push_back(path);
}

void Z80Assembler::ListProcessedLine() {
  if (mode == 2) WriteListingLine(blockStack.back().state, line.directive);
}

void Z80Assembler::WriteListingLine(ParseState state, Directive directive) {
  const std::uint64_t lineNumber = sourceStack.empty() ? 0 : sourceStack.back().line;
  const char marker = sourceStack.size() > 1 ? '+' : ' ';
  char prefix[40];
  const auto appendPrefix = [&](std::uint16_t address) {
    std::snprintf(prefix, sizeof prefix, "%5llu%c %04x ", static_cast<unsigned long long>(lineNumber), marker,
                  static_cast<unsigned>(address));
    listingText += prefix;
  };
  const auto endLine = [this] { listingText += "\r\n"; };

  if (IsDefinitionState(state)) {
    appendPrefix(lineAddress);
    AppendBytesField(listingText, ClosesDefinition(directive) ? "" : "~");
    listingText += line.text;
    endLine();
    return;
  }

  // The bytes are read back from the page the line wrote; a byte outside it
  // (which emission never leaves) ends the list.
  const AssembledPage* page = currentPage;
  const auto byteAt = [page](std::uint32_t address, std::uint8_t& value) {
    if (page == nullptr || address < page->base || address - page->base >= page->data.size()) return false;
    value = page->data[address - page->base];
    return true;
  };
  const bool cut = lineBytes > kMostBytesListedInFull;
  const std::uint64_t shown = cut ? kBytesPerListingLine - 1 : lineBytes;
  std::uint64_t index = 0;
  bool first = true;
  do {
    const auto address = static_cast<std::uint16_t>(lineAddress + index);
    appendPrefix(address);
    std::string field;
    for (std::size_t n = 0; n < kBytesPerListingLine && index < shown; ++n, ++index) {
      std::uint8_t value = 0;
      if (!byteAt(static_cast<std::uint32_t>(lineAddress) + static_cast<std::uint32_t>(index), value)) {
        index = shown;
        break;
      }
      char digits[4];
      std::snprintf(digits, sizeof digits, "%02X ", value);
      field += digits;
    }
    if (cut) field += "...";
    AppendBytesField(listingText, field);
    // Continuation lines carry no text.
    if (first) listingText += line.text;
    first = false;
    endLine();
  } while (index < shown);
}

void Z80Assembler::ListStreamText(std::ostringstream& text) {
  const std::string copy = text.str();
  const std::string_view saved = line.text;
  line.text = copy;
  WriteListingLine(ParseState::Code, Directive::none);
  line.text = saved;
  text.str(std::string());
  text.clear();
}

}  // namespace glimz80
