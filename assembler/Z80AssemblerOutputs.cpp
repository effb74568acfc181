// The rule every output writer follows before it creates a file: which path
// it writes, and the guard that keeps an output from replacing an input of
// the run.
#include <algorithm>
#include <array>

#include "assembler/Z80Assembler.h"
#include "platform/RunInputs.h"
#include "platform/Text.h"

namespace glimz80 {

namespace {

struct OutputKindText {
  const char* extension;  // without the dot
  const char* title;      // starts the warning
  const char* name;       // inside the warning
};

constexpr std::array<OutputKindText, 5> kOutputKinds = {{
    {"sym", "Symbol file", "symbol file"},
    {"lst", "Listing file", "listing file"},
    {"bin", "Raw binary file", "bin file"},
    {"hex", "Intel hex file", "hex file"},
    {"pok", "POK file", "POK file"},
}};

// Equal element by element, '\' and '/' alike, repeated separators as one,
// characters compared exactly.
bool SamePathText(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto normal = [](const std::filesystem::path& path) {
    std::string text = platform::PathToUtf8(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    return std::filesystem::path(text);
  };
  return normal(a) == normal(b);
}

bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  return SamePathText(a, b) || platform::SameFile(a, b);
}

}  // namespace

void Z80Assembler::RefuseOutput(const std::filesystem::path& path, const std::string& reason) {
  results.refusedFiles.push_back({path, reason});
  throw AssemblerError(Status::save_file_error, reason, 0);
}

bool Z80Assembler::IsInputOfRun(const std::filesystem::path& path) const {
  for (const SourceEntry& entry : sources) {
    const DataSource& source = *entry.source;
    if (source.kind != DataSource::Kind::file && source.kind != DataSource::Kind::zip_member) continue;
    if (SameFile(source.path, path)) return true;
  }
  return std::any_of(binaryInputs.begin(), binaryInputs.end(),
                     [&path](const std::filesystem::path& input) { return SameFile(input, path); });
}

bool Z80Assembler::NamesCurrentSource(const std::filesystem::path& path) const {
  if (currentSource >= sources.size()) return false;
  const DataSource& source = *sources[currentSource].source;
  if (source.kind == DataSource::Kind::memory) return false;
  return SameFile(source.path, path);
}

// Fills an empty `path` with the default for `kind` (the source's path with
// the kind's extension; for a source in memory the base folder's
// "glimmerbox_asm") and says whether the writer may create it. A default that
// names the source is refused with a warning and the run goes on. Any path
// that names a source, an included file, a file read by INCBIN or INCHEX or
// any other input of the run, or any other output of the run, is refused as
// well: no output ever replaces an input of its own run, and no two outputs
// share a file. Such a refusal is kept in the results (refusedFiles) and ends
// the run with save_file_error, as a file that cannot be written does, so
// that the caller never takes the run for a success.
bool Z80Assembler::ResolveOutputPath(std::filesystem::path& path, OutputKind kind) {
  const OutputKindText& text = kOutputKinds[static_cast<std::size_t>(kind)];
  const DataSource* source = options.source.get();
  if (path.empty()) {
    if (source && source->kind == DataSource::Kind::memory) {
      path = options.baseFolder / (std::string("glimmerbox_asm.") + text.extension);
    } else if (source) {
      path = source->path;
      path.replace_extension(text.extension);
    }
    if (path.empty()) return false;
    if (source && source->kind != DataSource::Kind::memory && SameFile(path, source->path)) {
      messageSink(MessageStyle::warning, std::string(text.title) + " generation has been disabled as the default " +
                                             text.name + " path is same as source file: \"" +
                                             source->GetLocationUtf8() + "\"");
      return false;
    }
  }
  // Nor any file the rest of the run reads: the ROMs, the settings, the
  // files the host loaded (platform/RunInputs).
  if (IsInputOfRun(path) || !platform::FindRunInput(path).empty()) {
    RefuseOutput(path, std::string(text.title) + " generation has been disabled as the " + text.name +
                           " path is same as an input file: \"" + platform::PathToUtf8(path) + "\"");
  }
  // Nor another output of the run: one of another kind this run has written
  // already, or one of the host's.
  const bool written = std::any_of(results.generatedFiles.begin(), results.generatedFiles.end(),
                                   [&path](const std::filesystem::path& file) { return SameFile(file, path); });
  if (written || (outputGuard && outputGuard(path))) {
    RefuseOutput(path, std::string(text.title) + " generation has been disabled as the " + text.name +
                           " path is an output of this run already, and two outputs never share a file: \"" +
                           platform::PathToUtf8(path) + "\"");
  }
  return true;
}

}  // namespace glimz80
