#include "foundation/DataSource.h"

#include <algorithm>

#include "foundation/CZip.h"
#include "foundation/EnumTexts.h"
#include "foundation/FileUtils.h"
#include "platform/RunInputs.h"
#include "platform/Text.h"

namespace {

constexpr std::string_view kZipSplit = ".zip:";

// Where "archive.zip:member" splits: the index of the last ".zip:" (any letter
// case) with at least one character before it and one after it, or npos.
std::size_t FindZipSplit(std::string_view text) {
  if (text.size() < kZipSplit.size() + 2) return std::string_view::npos;
  for (std::size_t at = text.size() - kZipSplit.size() - 1; at >= 1; --at)
    if (platform::EqualsIgnoreCaseAscii(text.substr(at, kZipSplit.size()), kZipSplit)) return at;
  return std::string_view::npos;
}

// A member name in a form where '/' and '\' are the same separator and a run
// of separators counts as one, so names compare as paths, element by element.
std::string MemberPathKey(std::string_view name) {
  std::string key;
  key.reserve(name.size());
  for (char c : name) {
    const bool separator = c == '/' || c == '\\';
    if (separator && !key.empty() && key.back() == '/') continue;
    key.push_back(separator ? '/' : c);
  }
  return key;
}

// The extension of a member's file name: from its last '.' to its end, the
// file name being what follows the last separator, up to a first ':'. A name
// whose only dot leads it, "." and ".." have none; a trailing dot gives ".".
std::string_view MemberExtension(std::string_view name) {
  std::string_view file = platform::FileNamePart(name);
  file = file.substr(0, file.find(':'));
  const std::size_t dot = file.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || file == "..") return {};
  return file.substr(dot);
}

// minizip reads with an unsigned count and returns an int: read in slices.
constexpr std::size_t kReadSlice = 1u << 20;

}  // namespace

DataSource::DataSource(std::string_view utf8Path) { SetPath(platform::Utf8ToPath(utf8Path)); }

void DataSource::SetPath(const std::filesystem::path& text) {
  const std::string utf8 = platform::PathToUtf8(text);
  const std::size_t split = FindZipSplit(utf8);
  if (split == std::string_view::npos) {
    path = text;
    member.clear();
    displayName = utf8;
    kind = Kind::file;
    return;
  }
  // The archive's path keeps ".zip"; the colon belongs to neither part.
  path = platform::Utf8ToPath(std::string_view(utf8).substr(0, split + kZipSplit.size() - 1));
  SetArchiveMember(utf8.substr(split + kZipSplit.size()));
  kind = Kind::zip_member;
}

void DataSource::SetArchiveMember(const std::string& memberName) {
  member = memberName;
  displayName = platform::PathToUtf8(path);
  if (!member.empty()) displayName += ":" + member;
}

void DataSource::SetMemoryName(const std::string& name) {
  path = platform::Utf8ToPath(name);
  kind = Kind::memory;
  member.clear();
  displayName = name;
}

void DataSource::SetMemoryData(const std::vector<std::uint8_t>& bytes, const std::string& name) {
  SetMemoryName(name);
  data = bytes;
}

void DataSource::SetFileFormat(FileFormat format) {
  fileFormat = format;
  SetMemoryName("dummy" + utils::GetFileFormatExtension(format));
}

Status DataSource::Load(std::vector<std::uint8_t>& out, std::size_t limit) {
  if (kind != Kind::memory) data.clear();
  sha1.clear();

  Status result = Status::error_opening_file;
  std::unique_ptr<CZip> archive;  // open only for this load
  if (kind == Kind::file) {
    if (!acceptedExtensions.empty() && CZip::IsZipFile(path)) SelectArchiveMember(archive, limit);
    if (kind == Kind::file) result = utils::LoadFile(path, out, limit, false);
  }
  if (kind == Kind::zip_member) {
    result = LoadArchiveMember(archive, out, limit);
  } else if (kind == Kind::memory) {
    result = (data.empty() || (limit != 0 && data.size() > limit)) ? Status::too_big : Status::ok;
  }

  if (result != Status::ok && kind != Kind::memory) {
    data.clear();
    sha1.clear();
  }
  return result;
}

void DataSource::SelectArchiveMember(std::unique_ptr<CZip>& holder, std::size_t limit) {
  holder = std::make_unique<CZip>(path);
  if (!holder->handle) return;
  const std::uint64_t cap = limit != 0 ? limit : kDefaultLoadLimit;
  for (int step = holder->GoToFirstFile(); step == UNZ_OK; step = holder->GoToNextFile()) {
    if (holder->ReadCurrentFileInfo() != UNZ_OK) return;
    if (holder->info.uncompressed_size > cap) continue;
    const std::string_view extension = MemberExtension(holder->name);
    if (extension.empty()) continue;
    const bool accepted = std::any_of(acceptedExtensions.begin(), acceptedExtensions.end(),
                                      [&](const std::string& e) { return platform::EqualsIgnoreCaseAscii(extension, e); });
    if (accepted) {
      SetArchiveMember(holder->name);
      kind = Kind::zip_member;
      return;
    }
  }
}

Status DataSource::LoadArchiveMember(std::unique_ptr<CZip>& holder, std::vector<std::uint8_t>& out, std::size_t limit) {
  if (!holder) holder = std::make_unique<CZip>(path);
  CZip& zip = *holder;
  if (!zip.handle) return Status::error_opening_file;

  const std::string wanted = MemberPathKey(member);
  bool found = false;
  for (int step = zip.GoToFirstFile(); step == UNZ_OK; step = zip.GoToNextFile()) {
    if (zip.ReadCurrentFileInfo() != UNZ_OK) return Status::error_opening_file;
    found = MemberPathKey(zip.name) == wanted;
    if (found) break;
  }
  if (!found) return Status::error_opening_file;

  // The directory's size decides before anything is inflated, and it caps the
  // output: minizip never delivers more than the declared size.
  const std::uint64_t size = zip.info.uncompressed_size;
  if (size > (limit != 0 ? limit : kDefaultLoadLimit)) return Status::too_big;
  if (zip.OpenCurrentFile() != UNZ_OK) return Status::error_opening_file;

  out.resize(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < out.size()) {
    const int got = zip.ReadCurrentFile(out.data() + done, static_cast<unsigned>(std::min(out.size() - done, kReadSlice)));
    if (got <= 0) break;  // end of the compressed data, or a damaged stream
    done += static_cast<std::size_t>(got);
  }
  // minizip checks the CRC-32 only once the whole declared size has been read.
  const int closed = zip.CloseCurrentFile();
  if (done != out.size()) return Status::incomplete;
  return closed == UNZ_OK ? Status::ok : Status::malformed;
}

bool DataSource::IsReadOnly() const {
  if (kind != Kind::file && kind != Kind::zip_member) return false;
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status)) return false;
  return (status.permissions() & std::filesystem::perms::owner_write) == std::filesystem::perms::none;
}

void DataSource::NoteAsRunInput() const {
  if (kind == Kind::file || kind == Kind::zip_member) platform::NoteRunInput(path);
}

void DataSource::NoteAsKeptFile() const {
  if (kind == Kind::file || kind == Kind::zip_member) platform::NoteKeptFile(path);
}

std::filesystem::path DataSource::GetFileName() const {
  if (!member.empty()) return platform::Utf8ToPath(member);
  return platform::Utf8ToPath(platform::FileNamePart(platform::PathToUtf8(path)));
}
