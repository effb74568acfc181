#include "foundation/EnumTexts.h"

#include <fmt/format.h>

#include "foundation/TextFormat.h"
#include "platform/Text.h"

namespace {

// The entry of a value, or null. The tables are short and a linear search
// serves the values beyond the contiguous run (255, all ones) the same way.
template <typename Table, typename Enum>
const typename Table::value_type* Find(const Table& table, Enum value) {
  for (const auto& entry : table)
    if (entry.value == value) return &entry;
  return nullptr;
}

template <typename Table>
constexpr bool InValueOrder(const Table& table) {
  for (std::size_t i = 0; i + 1 < table.size(); ++i)
    if (static_cast<std::size_t>(table[i].value) != i) return false;
  return true;
}
static_assert(InValueOrder(kModelNames) && InValueOrder(kROMPageNames) && InValueOrder(kRAMPageNames) &&
              InValueOrder(kFileFormatNames));

// The model texts are looked up by a pointer to one column of the table.
std::string ModelText(Model model, std::string_view ModelNames::*column) {
  const ModelNames* entry = Find(kModelNames, model);
  return entry ? std::string(entry->*column) : "<unknown Model>";
}

// Models 0 to 8 (all but none) whose text in `column` equals `name` regardless of case.
Model MatchModel(std::string_view name, std::string_view ModelNames::*column) {
  for (const ModelNames& entry : kModelNames)
    if (entry.value != Model::none && platform::EqualsIgnoreCaseAscii(entry.*column, name)) return entry.value;
  return Model::none;
}

template <typename Page>
std::string PageName(const PageNames<Page>* entry, const char* kind, Page page) {
  if (entry) return std::string(entry->longName);
  return fmt::format("{} # out of range ({})", kind, utils::Hex8(static_cast<unsigned>(page)));
}

template <typename Page>
std::string PageTag(const PageNames<Page>* entry, const char* kind, Page page) {
  if (entry) return std::string(entry->tag);
  return fmt::format("{}{}", kind, utils::Hex8(static_cast<unsigned>(page)));
}

// The file name of a path as Windows reads it: after any drive name and the
// last '/' or '\', up to its first ':' (which would start a stream name).
std::string_view WindowsFileName(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
    path.remove_prefix(2);
  std::string_view name = platform::FileNamePart(path);
  return name.substr(0, name.find(':'));
}

}  // namespace

namespace utils {

std::string GetModelName(Model model) { return ModelText(model, &ModelNames::display); }

std::string GetModelShortName(Model model) { return ModelText(model, &ModelNames::shortName); }

std::vector<std::string> GetModelOptionNames() {
  std::vector<std::string> names;
  for (auto column : {&ModelNames::option, &ModelNames::identifier})
    for (const ModelNames& entry : kModelNames)
      if (entry.value != Model::none) names.emplace_back(entry.*column);
  return names;
}

std::vector<std::string> GetModelOptionDescriptions() {
  std::vector<std::string> lines;
  for (const ModelNames& entry : kModelNames)
    if (entry.value != Model::none) lines.push_back(fmt::format("{} = {}", entry.option, entry.display));
  return lines;
}

Model GetModelFromOptionName(std::string_view name) {
  const Model byOption = MatchModel(name, &ModelNames::option);
  return byOption != Model::none ? byOption : MatchModel(name, &ModelNames::identifier);
}

Model GetModelFromName(std::string_view name) {
  const Model byDisplay = MatchModel(name, &ModelNames::display);
  return byDisplay != Model::none ? byDisplay : GetModelFromOptionName(name);
}

std::string GetROMPageName(ROMPage page) { return PageName(Find(kROMPageNames, page), "ROM", page); }
std::string GetROMPageShortName(ROMPage page) { return PageTag(Find(kROMPageNames, page), "ROM", page); }
std::string GetRAMPageName(RAMPage page) { return PageName(Find(kRAMPageNames, page), "RAM", page); }
std::string GetRAMPageShortName(RAMPage page) { return PageTag(Find(kRAMPageNames, page), "RAM", page); }

std::string GetFileClassName(FileClass fileClass) {
  const FileClassNames* entry = Find(kFileClassNames, fileClass);
  return entry ? std::string(entry->script) : "<bad class>";
}

std::string GetFileFormatExtension(FileFormat format) {
  const FileFormatNames* entry = Find(kFileFormatNames, format);
  return std::string(entry ? entry->extension : kFileFormatNames.back().extension);
}

FileClass GetFileClassForFormat(FileFormat format) {
  const FileFormatNames* entry = Find(kFileFormatNames, format);
  return entry ? entry->fileClass : FileClass::unknown;
}

std::vector<std::string> GetTapeFileExtensions() {
  std::vector<std::string> extensions;
  for (const FileFormatNames& entry : kFileFormatNames)
    if (entry.fileClass == FileClass::tape) extensions.emplace_back(entry.extension);
  return extensions;
}

FileFormat GetFileFormatFromPath(const std::filesystem::path& path) {
  const std::string text = platform::PathToUtf8(path);
  const std::string_view name = WindowsFileName(text);
  const std::size_t dot = name.rfind('.');
  // No dot, or only a leading one (".tap", "." and ".." have no extension).
  if (dot == std::string_view::npos || dot == 0 || name == "..") return FileFormat::none;
  const std::string extension = platform::ToLowerAscii(name.substr(dot));
  if (extension.size() < 2) return FileFormat::none;
  for (const FileFormatNames& entry : kFileFormatNames)
    if (entry.value != FileFormat::none && entry.extension == extension) return entry.value;
  return FileFormat::none;
}

FileFormat GetFileFormatFromPathAndSize(std::uint64_t size, const std::filesystem::path& path) {
  const FileFormat byName = GetFileFormatFromPath(path);
  if (byName != FileFormat::none) return byName;
  if (size == 6912) return FileFormat::scr;    // bitmap and attributes of one Spectrum screen
  if (size == 49179) return FileFormat::sna;   // 27-byte register header and 48K of RAM
  return FileFormat::none;
}

std::filesystem::path GetAuxiliaryFilePath(const std::filesystem::path& snapshotPath) {
  std::filesystem::path side = snapshotPath;
  side += ".aux.xml";
  return side;
}

}  // namespace utils
