// The shared reading of directive arguments: counts, values, the operand
// text, paths and word matching, so that every directive fails alike.
#include <filesystem>
#include <system_error>

#include "assembler/Z80Assembler.h"
#include "platform/Text.h"

namespace glimz80 {

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The folder part of a display name: up to its last '/' or '\'.
std::string_view FolderPart(std::string_view name) {
  const std::size_t cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? std::string_view() : name.substr(0, cut);
}

}  // namespace

// Gives the index of the first name equal to the text, which callers turn into a value: in the
// switch words index 1 means ON, and BREAK casts index plus 1 to its type. Names of another length
// are passed over first, so an abbreviation or a longer word never matches.
std::optional<std::size_t> FindNameIgnoringCase(const std::vector<std::string>& names, std::string_view text) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (name.size() != text.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < name.size() && same; ++k) same = platform::ToUpperAscii(name[k]) == platform::ToUpperAscii(text[k]);
    if (same) return i;
  }
  return std::nullopt;
}

// Error reports use this column, so it has to exist on a line without arguments too; there it
// falls back to the mnemonic.
std::size_t Z80Assembler::GetArgumentsColumn() const {
  return line.arguments.empty() ? line.mnemonicColumn : line.arguments.front().column;
}

// Too few arguments are reported at the mnemonic, too many at the first surplus one. With n = 2
// and three arguments that is arguments[2], which exists because the count is above n here.
void Z80Assembler::ExpectArguments(std::size_t n) {
  const std::size_t count = line.arguments.size();
  if (count == n) return;
  const std::string message = "Expected " + std::to_string(n) + " arguments, but got " + std::to_string(count);
  if (count < n) throw AssemblerError(Status::insufficient_arguments, message, line.mnemonicColumn);
  throw AssemblerError(Status::extra_arguments, message, line.arguments[n].column);
}

void Z80Assembler::ExpectAtLeastArguments(std::size_t n) {
  const std::size_t count = line.arguments.size();
  if (count >= n) return;
  throw AssemblerError(Status::insufficient_arguments,
                       "Expected at least " + std::to_string(n) + " arguments, but got " + std::to_string(count),
                       GetArgumentsColumn());
}

void Z80Assembler::ExpectOneOrTwoArguments() {
  ExpectAtLeastArguments(1);
  if (line.arguments.size() <= 2) return;
  throw AssemblerError(Status::extra_arguments,
                       "Expected at most 2 arguments, but got " + std::to_string(line.arguments.size()),
                       GetThirdArgumentColumn());
}

// The raw text from the first argument up to the comment, commas and blanks kept. Without
// arguments it would start at the mnemonic itself, so check for arguments first, as ASSERT does.
std::string_view Z80Assembler::GetOperandText() const {
  const std::size_t from = GetArgumentsColumn();
  // The comparison comes first because the subtraction is unsigned and would wrap to a huge length
  // if the start lay past the comment.
  return from >= line.commentColumn ? std::string_view() : line.text.substr(from, line.commentColumn - from);
}

// Reads the whole operand as one expression, so a comma does not end it. Failure always throws,
// hence the plain return value. checkPositive still lets 0 through, and ALIGN has to refuse that
// itself.
std::int64_t Z80Assembler::EvaluateOperand(bool check16Bits, bool checkPositive) {
  if (line.arguments.empty()) throw AssemblerError(Status::insufficient_arguments, "Missing argument", line.commentColumn);
  const std::size_t column = line.arguments.front().column;
  const std::string_view text = line.text.substr(column, line.commentColumn - column);
  std::int64_t value = 0;
  EvaluateText(text, value, column, true, check16Bits);
  if (checkPositive && value < 0) {
    throw AssemblerError(Status::number_out_of_range, "Positive number expected", GetArgumentsColumn());
  }
  return value;
}

// Returns false only when the evaluator fails and failOnError is off; blank text and a number out
// of range throw either way. The caller's value is written only on success.
bool Z80Assembler::EvaluateText(std::string_view text, std::int64_t& value, std::size_t column, bool failOnError,
                                bool check16Bits) {
  if (TrimBlanks(text).empty()) throw AssemblerError(Status::expected_value, "Missing number", column);
  std::int64_t result = 0;
  if (!evaluator.Evaluate(text, result)) {
    if (failOnError) ThrowCannotEvaluate(text, column);
    return false;
  }
  // The unsigned cast lets one comparison catch both ends: -1 becomes 0xFFFFFFFFFFFFFFFF and is
  // refused just like 65536.
  if (check16Bits && static_cast<std::uint64_t>(result) > 0xFFFF) {
    throw AssemblerError(Status::number_out_of_range,
                         "Number out of range: " + std::string(TrimBlanks(text)) + " (" + std::to_string(result) + ")",
                         column);
  }
  value = result;
  return true;
}

// The evaluator's offset is added to the column, so the column passed in must be that of the
// text's first character for the report to point at the right place.
void Z80Assembler::ThrowCannotEvaluate(std::string_view text, std::size_t column) {
  throw AssemblerError(Status::evaluator_error,
                       "Cannot evaluate: \"" + std::string(TrimBlanks(text)) + "\" : " +
                           utils::Evaluator::ResultText(evaluator.GetLastResult()),
                       column + static_cast<std::size_t>(evaluator.GetErrorOffset()));
}

// Strips the quotes, unifies the separators, refuses foreign roots, anchors a relative name at the
// source's folder and then makes the result canonical as far as the file system allows. A path
// that does not exist is returned as joined, without an error.
std::filesystem::path Z80Assembler::ResolvePath(std::string_view argument, std::size_t column, PathUse use) {
  std::string text(argument);
  // The length test keeps a lone quote, which is both front and back, from making size() - 2 wrap.
  if (text.size() > 1 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  // Sources written elsewhere separate with '\'; here both separate. A drive
  // letter or a network root names nothing on this system: refused rather
  // than read as a relative name.
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  // This runs after the separators are swapped, so a network root written with backslashes already
  // begins with "//" here and one test covers both spellings. The message quotes the argument as
  // it was written.
  if ((text.size() >= 2 && IsLetter(text[0]) && text[1] == ':') || text.rfind("//", 0) == 0) {
    throw AssemblerError(Status::bad_path,
                         "Drive letters and network paths are not supported here: " + std::string(argument), column);
  }
  std::filesystem::path path = platform::Utf8ToPath(text);
  if (path.is_relative()) {
    const bool inMemory = currentSource < sources.size() &&
                          sources[currentSource].source->kind == DataSource::Kind::memory;
    // Includes are relative to the file that names them: in "src/main.asm" the argument
    // "gfx\a.bin" becomes "src/gfx/a.bin". A source held in memory has no folder, so the base
    // folder stands in.
    std::filesystem::path folder = inMemory ? options.baseFolder
                                            : platform::Utf8ToPath(FolderPart(GetCurrentSourceName()));
    path = folder / path;
  }
  // The overloads that take an error code do not throw on file system errors; when one fails, the
  // path is kept as it stands.
  std::error_code error;
  if (use == PathUse::write) {
    // An output keeps its own name: a link there is written through, not
    // replaced by the file it leads to, so the name's extension (a
    // snapshot's format) and the checks against the run's inputs see what
    // the source asked for. Only its folder is made canonical.
    const std::filesystem::path name = path.filename();
    // symlink_status looks at the link itself, so even a link whose target is gone counts as
    // existing. "." and ".." name folders and cannot be kept as a file name.
    if (std::filesystem::exists(std::filesystem::symlink_status(path, error)) && !name.empty() && name != "." &&
        name != "..") {
      // A bare name such as "a.bin" has an empty parent, which canonical cannot resolve, so the
      // path is made absolute first. If either call fails, the error code stays set and the path
      // is left alone.
      const std::filesystem::path absolute = std::filesystem::absolute(path, error);
      std::filesystem::path folder;
      if (!error) folder = std::filesystem::canonical(absolute.parent_path(), error);
      if (!error) path = folder / name;
    }
    return path;
  }
  if (std::filesystem::exists(path, error)) {
    std::filesystem::path canonical = std::filesystem::canonical(path, error);
    if (!error) path = std::move(canonical);
  }
  return path;
}

// Picks the output from the first argument, else a fixed name in the base folder for a source in
// memory, else the source's own name with the new extension. The extension must bring its dot,
// since the fixed name simply appends it.
std::filesystem::path Z80Assembler::GetOutputPath(std::string_view extension) {
  if (!line.arguments.empty())
    return ResolvePath(line.arguments.front().text, line.arguments.front().column, PathUse::write);
  const bool inMemory =
      currentSource < sources.size() && sources[currentSource].source->kind == DataSource::Kind::memory;
  if (inMemory) return options.baseFolder / ("glimmerbox_asm" + std::string(extension));
  // Only the file name is kept, because ResolvePath puts the source's folder in front again:
  // "src/main.asm" with ".bin" becomes "main.bin" and then "src/main.bin".
  std::filesystem::path name = platform::Utf8ToPath(platform::FileNamePart(GetCurrentSourceName()));
  name.replace_extension(platform::Utf8ToPath(extension));
  return ResolvePath(platform::PathToUtf8(name), GetArgumentsColumn(), PathUse::write);
}

// Sets the path without loading, so that each directive can apply its own size limit and word its
// own error.
std::shared_ptr<DataSource> Z80Assembler::MakeFileSource() {
  ExpectAtLeastArguments(1);
  auto source = std::make_shared<DataSource>();
  source->SetPath(ResolvePath(line.arguments.front().text, line.arguments.front().column));
  return source;
}

}  // namespace glimz80
