#include "screensaver/SaverLoadGate.h"

#include <system_error>

#include "foundation/CZip.h"
#include "foundation/DataSource.h"
#include "foundation/EnumTexts.h"
#include "foundation/FileUtils.h"
#include "host/MachineHost.h"
#include "platform/Text.h"

namespace {

bool IsLoadableClass(FileClass fileClass) {
  switch (fileClass) {
    case FileClass::snapshot:
    case FileClass::tape:
    case FileClass::mdrv:
    case FileClass::disk:
    case FileClass::screenshot:
      return true;
    default:
      return false;
  }
}

bool IsLoadableName(const std::string& utf8Name) {
  return IsLoadableClass(utils::GetFileClassForFormat(utils::GetFileFormatFromPath(platform::Utf8ToPath(utf8Name))));
}

// Whether `file` lies inside `folder`, both made absolute with links resolved
// as far as they exist, so that ".." and links cannot lead out of the folder.
bool IsInside(const std::filesystem::path& file, const std::filesystem::path& folder) {
  if (folder.empty()) return false;
  std::error_code error;
  const std::filesystem::path base = std::filesystem::weakly_canonical(folder, error);
  if (error) return false;
  const std::filesystem::path target = std::filesystem::weakly_canonical(file, error);
  if (error) return false;
  return utils::IsBelowFolder(target, base);
}

}  // namespace

Status OpenSaverLoad(const std::string& utf8Path, std::span<const std::filesystem::path> folders,
                     std::shared_ptr<DataSource>& source, std::string& reason) {
  auto candidate = std::make_shared<DataSource>(utf8Path);
  if (candidate->path.empty()) {
    reason = "no file named";
    return Status::bad_param;
  }
  bool inside = false;
  for (const std::filesystem::path& folder : folders) inside = inside || IsInside(candidate->path, folder);
  if (!inside) {
    reason = "outside the archive and Snapshots folders";
    return Status::prohibited;
  }
  std::error_code error;
  if (!std::filesystem::is_regular_file(candidate->path, error)) {
    reason = "no such file";
    return Status::not_found;
  }
  if (!candidate->member.empty()) {
    if (!IsLoadableName(candidate->member)) {
      reason = "not a snapshot, recording, tape, disk, cartridge or screen";
      return Status::unsupported;
    }
  } else if (CZip::IsZipFile(candidate->path)) {
    CZip zip(candidate->path);
    std::string chosen;
    for (int result = zip.GoToFirstFile(); result == UNZ_OK; result = zip.GoToNextFile()) {
      if (zip.ReadCurrentFileInfo() != UNZ_OK) continue;
      if (!IsLoadableName(zip.name) || zip.info.uncompressed_size > MachineHost::kMaxArchiveMemberSize) continue;
      chosen = zip.name;
      break;
    }
    if (chosen.empty()) {
      reason = "the zip holds no snapshot, recording, tape, disk, cartridge or screen";
      return Status::unsupported;
    }
    candidate->SetArchiveMember(chosen);
    candidate->kind = DataSource::Kind::zip_member;
  } else if (!IsLoadableName(utf8Path)) {
    reason = "not a snapshot, recording, tape, disk, cartridge or screen";
    return Status::unsupported;
  }
  source = std::move(candidate);
  return Status::ok;
}
