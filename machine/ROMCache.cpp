#include "machine/ROMCache.h"

#include <system_error>

#include "foundation/FileUtils.h"
#include "foundation/Folders.h"
#include "foundation/GlimmyLog.h"
#include "foundation/SettingsStore.h"
#include "platform/RunInputs.h"
#include "platform/Text.h"

ROMCache& ROMCache::Instance() {
  static ROMCache cache([](const std::filesystem::path& name) { return Folders::Instance().RomFile(name); },
                        [](ROMPage) { return ROMSettings{}; },
                        utils::LoadFile);
  return cache;
}

ROMCache::ROMCache(FileSource romFile, SettingsSource settings, FileLoader loader)
    : romFile_(std::move(romFile)), settings_(std::move(settings)), loader_(std::move(loader)) {}

bool ROMCache::LoadROM(ROMPage id, ROMImage& target) { return LoadWith(id, target, nullptr); }

bool ROMCache::LoadROM(ROMPage id, ROMImage& target, const ROMSettings& user) { return LoadWith(id, target, &user); }

bool ROMCache::LoadWith(ROMPage id, ROMImage& target, const ROMSettings* choice) {
  const std::size_t index = static_cast<std::size_t>(id);
  if (index >= records_.size()) {
    target = ROMImage{};
    return false;
  }
  const std::lock_guard lock(mutex_);
  ROMImage& record = records_[index];
  if (!record.loaded) {
    record.id = id;
    const ROMSettings user = choice ? *choice : settings_(id);
    if (user.useROM && !user.romPath.empty()) LoadROMFile(record, id, user.romPath, true);
    const std::string_view defaultName = kDefaultROMFiles[index].fileName;
    if (!record.loaded && !defaultName.empty())
      LoadROMFile(record, id, romFile_(platform::Utf8ToPath(std::string(defaultName))), false);
    // Machines run into 0xFF code where a ROM is missing, as over an empty socket.
    if (record.image.size() < kDefaultROMFiles[index].size) record.image.resize(kDefaultROMFiles[index].size, 0xFF);
  }
  target = record;
  return record.loaded;
}

void ROMCache::LoadROMFile(ROMImage& record, ROMPage id, const std::filesystem::path& path, bool custom) {
  const std::size_t expected = kDefaultROMFiles[static_cast<std::size_t>(id)].size;
  // A longer file yields its first `expected` bytes; a shorter one is refused.
  const Status status = loader_(path, record.image, expected, true);
  if (status == Status::ok && record.image.size() == expected) {
    // The id again: a user file that failed before this one cleared it.
    record.id = id;
    record.loaded = true;
    record.custom = custom;
    // Every machine of the process runs it: no output of the run may replace it.
    platform::NoteRunInput(path);
    return;
  }
  GlimmyLog::Instance().Log(2, "[ROMC] Unable to read ROM: \"" + platform::PathToUtf8(path) + "\"");
  if (!custom) {
    // A file that is there must not be reported as missing: its size or why
    // it could not be opened tells the user what to put right.
    FileProblem& problem = problems_[static_cast<std::size_t>(id)];
    std::error_code error;
    const bool absent = std::filesystem::status(path, error).type() == std::filesystem::file_type::not_found;
    problem.path = absent ? std::filesystem::path() : path;
    problem.size = record.image.size();
    problem.unreadable = absent || status == Status::ok ? std::string() : utils::LoadFailureText(path, status);
  }
  record.id = ROMPage::any;
  record.image.clear();
  record.custom = false;
  record.loaded = false;
}

std::string ROMCache::DefaultFileProblem(ROMPage id, std::string_view needer) {
  const std::size_t index = static_cast<std::size_t>(id);
  if (index >= records_.size()) return {};
  const std::lock_guard lock(mutex_);
  const FileProblem& problem = problems_[index];
  if (records_[index].loaded || problem.path.empty()) return {};
  const std::string path = platform::PathToUtf8(problem.path);
  if (problem.unreadable.starts_with("is ")) return path + " " + problem.unreadable;  // "is a folder"
  if (!problem.unreadable.empty()) return path + " cannot be read (" + problem.unreadable + ")";
  return path + " has " + std::to_string(problem.size) + (problem.size == 1 ? " byte" : " bytes") + " of the " +
         std::to_string(kDefaultROMFiles[index].size) + " " + std::string(needer) + " needs";
}

bool LoadROM(ROMPage id, ROMImage& target, const MachineSettings& settings) {
  const std::size_t index = static_cast<std::size_t>(id);
  if (index >= settings.ROMs.size()) return ROMCache::Instance().LoadROM(id, target);
  return ROMCache::Instance().LoadROM(id, target, settings.ROMs[index]);
}

std::string ROMFailureText(ROMPage id, std::string_view needer) {
  const std::string problem = ROMCache::Instance().DefaultFileProblem(id, needer);
  if (!problem.empty()) return problem;
  const auto index = static_cast<std::size_t>(id);
  const std::string_view file = index < kDefaultROMFiles.size() ? kDefaultROMFiles[index].fileName : "";
  const std::filesystem::path path = Folders::Instance().romsFolder / platform::Utf8ToPath(std::string(file));
  return "ROM not found: " + platform::PathToUtf8(path);
}
