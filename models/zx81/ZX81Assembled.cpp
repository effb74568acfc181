// Assembled code on the ZX80 and ZX81: a program file (.o on the ZX80, .p or
// .p81 on the ZX81) that holds a BASIC loader with the code in a REM line,
// so that LOAD and RUN start it.
#include <string>
#include <vector>

#include "basic/BASICGenerator.h"
#include "basic/BASICKeywordTable.h"
#include "basic/KeywordTables.h"
#include "basic/ZX8xLoaderProgram.h"
#include "foundation/EnumTexts.h"
#include "foundation/FileUtils.h"
#include "foundation/GlimmyLog.h"
#include "machine/MachineHostServices.h"
#include "models/zx81/ZX81.h"
#include "platform/Text.h"

namespace {

void ZX81Log(int level, const std::string& text) { GlimmyLog::Instance().Log(level, "[ZX81] " + text); }

// The longest name of a .p81 file that the name is cut to.
constexpr std::size_t kP81NameLength = 127;

}  // namespace

Status ZX81::MakeTapeFromAssembledPages(const AssembledOutput& output) {
  if (output.pages.size() != 1) {
    ZX81Log(2, "Expected exactly one assembled page, not " + std::to_string(output.pages.size()) + "!");
    return Status::bad_param;
  }
  const std::span<const std::uint8_t> code = output.pages.front().WrittenRange();
  const FileFormat format = utils::GetFileFormatFromPath(output.tapePath);
  const auto style = static_cast<int>(output.loaderExecMode);
  std::vector<std::uint8_t> image;
  if (IsZX80System()) {
    if (format != FileFormat::e80 && format != FileFormat::o) {
      ZX81Log(2, "Unsupported ZX80 tape image type: " + platform::PathToUtf8(output.tapePath));
      return Status::unsupported;
    }
    BASICGenerator generator(GetBASICKeywordTable(Model::zx80), Model::zx80);
    zx80::GenerateLoaderProgram(generator, code, style);
    zx80::BuildProgramImage(generator.GetProgram(), image);
  } else {
    if (format != FileFormat::e81 && format != FileFormat::p && format != FileFormat::p81) {
      ZX81Log(2, "Unsupported ZX81 tape image type: " + platform::PathToUtf8(output.tapePath));
      return Status::unsupported;
    }
    if (!output.loadingScreenPath.empty()) ZX81Log(1, "Ignoring loading screen parameter");
    BASICGenerator generator(GetBASICKeywordTable(Model::zx81), Model::zx81);
    zx81::GenerateLoaderProgram(generator, code, style);
    std::vector<std::uint8_t> name;
    if (format == FileFormat::p81) {
      std::string text = output.programName.empty() ? platform::PathToUtf8(output.tapePath.stem())
                                                     : output.programName;
      if (text.size() > kP81NameLength) text.resize(kP81NameLength);
      if (GetBASICKeywordTable(Model::zx81)->Tokenise(text, name, Model::zx81) != Status::ok) name.clear();
      if (!name.empty()) name.back() |= 0x80;
    }
    zx81::BuildProgramImage(generator.GetProgram(), image);
    image.insert(image.begin(), name.begin(), name.end());
  }
  const Status saved = utils::WriteFileAtomically(output.tapePath, image);
  if (saved == Status::ok) GetHost().AddToRecentFiles(output.tapePath);
  return saved;
}
