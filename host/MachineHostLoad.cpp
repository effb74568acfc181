// The one road every file takes into the emulator: archive member and type
// by extension, the loader of the file's class, the load report, the recent
// lists and the per-file defaults kept by SHA-1.
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <minizip/unzip.h>

#include "foundation/CZip.h"
#include "foundation/DataSource.h"
#include "foundation/EnumTexts.h"
#include "foundation/FileUtils.h"
#include "foundation/RecentList.h"
#include "foundation/ScopedTimer.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextFormat.h"
#include "host/HostLog.h"
#include "host/LoadReport.h"
#include "host/MachineHost.h"
#include "machine/Machine.h"
#include "machine/MicrodriveUnits.h"
#include "machine/SymbolCollection.h"
#include "peripherals/ProfileManager.h"
#include "peripherals/disk/FloppyController.h"
#include "platform/Text.h"
#include "scripting/LuaInterface.h"
#include "scripting/lua/TestSets.h"
#include "snapshot/SGDPokeManager.h"
#include "tape/CassetteDeck.h"

namespace {

// Runs a step of the road; an exception thrown by a library below becomes
// `unexpected` with an error line naming `what` instead of leaving the host.
template <class Step>
Status Guarded(const std::string& what, Step&& step) {
  try {
    return step();
  } catch (const std::exception& e) {
    hostlog::Log(2, "Unable to load " + what + " (" + e.what() + ")");
  }
  return Status::unexpected;
}

// The name of the file beside the loaded one that differs from it only in
// its extension: "game.z80" gives "game.sym", and a member of an archive the
// member of that name in the same archive ("set.zip:dir/game.sym"). Names may
// carry either separator; the extension is cut only from the last part.
std::filesystem::path BesideLoadedFile(const DataSource& source, std::string_view extension) {
  const auto replaced = [extension](std::string name) {
    const std::size_t separator = name.find_last_of("/\\");
    const std::size_t start = separator == std::string::npos ? 0 : separator + 1;
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > start) name.erase(dot);
    return name.append(extension);
  };
  if (source.kind == DataSource::Kind::zip_member)
    return platform::Utf8ToPath(platform::PathToUtf8(source.path) + ":" + replaced(source.member));
  return platform::Utf8ToPath(replaced(platform::PathToUtf8(source.path)));
}

// A path or name as the load's error lines in the log show it.
std::string LoggedName(const std::string& name, bool quoted) { return quoted ? "\"" + name + "\"" : name; }

// For a file, what is wrong with it rather than only the status. A folder
// takes the road by its name like any path, and its loader's status (the
// read that failed) is the text.
std::string FailureText(const DataSource& source, Status status) {
  std::error_code error;
  if (source.kind == DataSource::Kind::memory || std::filesystem::is_directory(source.path, error))
    return utils::GetStatusText(status);
  return utils::LoadFailureText(source.path, status);
}

// "Unable to load <file> (<why>)", in the load report and the log (the
// name quoted there when `quoted`).
void ReportLoadFailure(LoadReport& report, const DataSource& source, Status status, bool quoted) {
  const std::string reason = " (" + FailureText(source, status) + ")";
  report.Add("Unable to load " + source.displayName + reason);
  hostlog::Log(2, "Unable to load " + LoggedName(source.displayName, quoted) + reason);
}

}  // namespace

Status MachineHost::LoadFile(const std::filesystem::path& path, bool addToRecent) {
  auto source = std::make_shared<DataSource>();
  source->SetPath(path);
  return LoadDataSource(std::move(source), addToRecent);
}

Status MachineHost::LoadDataSource(std::shared_ptr<DataSource> source, bool addToRecent) {
  lastFileClass_ = FileClass::unknown;
  loadReport.lines.clear();
  if (!source) source = std::make_shared<DataSource>();  // loads as an empty path: bad_param
  if (breakpointSnippetDepth_ != 0) {
    lastLoadStatus_ = Status::prohibited;
    hostlog::Log(1,
            "A machine change has been prevented - probably an attempt to change the current machine in a "
            "snippet run by a breakpoint");
    return Status::prohibited;
  }
  // An input from now on: a script that the load starts does not write over it.
  NoteLoadedSource(*source);
  lastLoadStatus_ = Guarded(LoggedName(source->displayName, quoteNamesInLoadLog),
                            [&] { return ResolveAndLoad(source, addToRecent); });
  NoteLoadedSnapshot(*source, lastLoadStatus_);
  lastLoadedPath_ = source->path.empty() ? std::string() : source->displayName;
  NotifyObservers(ObserverEvent::FileLoaded, static_cast<std::int64_t>(lastLoadStatus_));
  return lastLoadStatus_;
}

Status MachineHost::ResolveAndLoad(const std::shared_ptr<DataSource>& source, bool addToRecent) {
  if (source->path.empty()) return Status::bad_param;
  if (source->kind == DataSource::Kind::memory && source->data.empty()) return Status::malformed;
  FileFormat format = FileFormat::none;
  if (source->member.empty() && CZip::IsZipFile(platform::Utf8ToPath(source->displayName))) {
    // The first member, in directory order, of a known type and a size the
    // loaders take.
    const std::string archive = source->displayName;
    CZip zip(platform::Utf8ToPath(archive));
    if (zip.handle == nullptr) {
      // The error line ends at the path. A pipe or a device is never opened
      // (a pipe would wait for a writer), so a warning before it says what
      // is there; a folder goes by its name like any path.
      std::error_code error;
      const std::filesystem::path archivePath = platform::Utf8ToPath(archive);
      const std::string reason =
          std::filesystem::is_directory(archivePath, error) ? "" : utils::NonRegularFileReason(archivePath);
      if (!reason.empty())
        hostlog::Log(1, "Cannot read the .zip file " + LoggedName(archive, quoteNamesInLoadLog) + " (" + reason + ")");
      hostlog::Log(2, "Unable to open the .zip file " + LoggedName(archive, quoteNamesInLoadLog));
      return Status::error_opening_file;
    }
    std::string chosen;
    // The first member of a known type that was passed over for its size:
    // when nothing else fits, the log says why before the archive is refused.
    std::string tooLarge;
    std::uint64_t tooLargeSize = 0;
    for (int result = zip.GoToFirstFile(); result == UNZ_OK; result = zip.GoToNextFile()) {
      if (zip.ReadCurrentFileInfo() != UNZ_OK) continue;
      const FileFormat memberFormat = utils::GetFileFormatFromPath(platform::Utf8ToPath(zip.name));
      if (memberFormat == FileFormat::none) continue;
      if (zip.info.uncompressed_size > kMaxArchiveMemberSize) {
        if (tooLarge.empty()) {
          tooLarge = zip.name;
          tooLargeSize = zip.info.uncompressed_size;
        }
        continue;
      }
      chosen = zip.name;
      format = memberFormat;
      break;
    }
    zip.Close();
    if (chosen.empty() && !tooLarge.empty()) {
      hostlog::Log(1, "The file " + tooLarge + " within .zip file " + archive + " is too large: " +
                          std::to_string(tooLargeSize) + " bytes, the limit is " +
                          std::to_string(kMaxArchiveMemberSize) + " bytes");
    }
    if (chosen.empty()) {
      hostlog::Log(2, "No supported file found within .zip file: " + LoggedName(archive, quoteNamesInLoadLog));
      return Status::unsupported;
    }
    source->path = platform::Utf8ToPath(archive);
    source->kind = DataSource::Kind::zip_member;
    source->SetArchiveMember(chosen);
  } else {
    format = utils::GetFileFormatFromPath(source->GetFileName());
    if (utils::GetFileClassForFormat(format) == FileClass::unknown) {
      hostlog::Log(2, "Not a supported file: " + LoggedName(source->displayName, quoteNamesInLoadLog));
      return Status::unsupported;
    }
  }
  const FileClass fileClass = utils::GetFileClassForFormat(format);
  source->fileFormat = format;

  // A tape load leaves its own tape running; an assembly sees to the tape
  // itself. A script's tape is stopped before the script runs, so that a tape
  // the script loads goes on playing after the script's own load returns.
  if (fileClass == FileClass::script) deck_->Stop();
  const Status status = LoadWithReport(source, fileClass);
  if (fileClass != FileClass::tape && fileClass != FileClass::assembly && fileClass != FileClass::script)
    deck_->Stop();

  const std::filesystem::path shownPath = platform::Utf8ToPath(source->displayName);
  if (status == Status::ok || status == Status::script_error || fileClass == FileClass::assembly) {
    if (addToRecent) RecentListForClass(fileClass).AddToFront(shownPath);
    if (format != FileFormat::wav) ApplyPerFileDefaults(source);
  } else if (addToRecent && status != Status::recording_in_progress && status != Status::device_busy &&
             status != Status::prohibited) {
    // A file that failed for a reason of its own leaves the list; one that
    // met a busy emulator stays.
    RecentListForClass(fileClass).Remove(shownPath);
  }
  return status;
}

Status MachineHost::LoadWithReport(const std::shared_ptr<DataSource>& source, FileClass fileClass) {
  lastFileClass_ = fileClass;
  const std::string loading = "Loading \"" + source->displayName + "\"";
  loadReport.Add(loading);
  hostlog::Log(0, loading);
  ScopedTimer timer(loading);
  const Status status = Guarded(LoggedName(source->displayName, quoteNamesInLoadLog),
                                [&] { return LoadByFileClass(source, fileClass); });
  timer.Stop();
  if (status == Status::ok) {
    timer.Report();
  } else {
    ReportLoadFailure(loadReport, *source, status, quoteNamesInLoadLog);
  }
  return status;
}

Status MachineHost::LoadByFileClass(const std::shared_ptr<DataSource>& source, FileClass fileClass) {
  StopPlayback();
  ClearLoadedFileSymbols();
  switch (fileClass) {
    case FileClass::snapshot:
    case FileClass::screenshot:
      return LoadSnapshot(source, fileClass);
    case FileClass::tape: {
      const Status status = deck_->Load(source, true);
      if (status == Status::ok) LoadSymbolsForFile(*source);
      return status;
    }
    case FileClass::mdrv:
      return InsertMicrodriveCartridge(source);
    case FileClass::disk:
      return InsertDisk(source);
    case FileClass::poke:
      return LoadPokeFile(source);
    case FileClass::script:
      return RunScriptFile(source);
    case FileClass::assembly:
      return AssembleFile(source);
    default:
      return Status::unsupported;
  }
}

RecentList& MachineHost::RecentListForClass(FileClass fileClass) {
  SettingsStore& settings = SettingsStore::Instance();
  switch (fileClass) {
    case FileClass::snapshot: return settings.RecentSnapshots;
    case FileClass::tape: return settings.RecentTapes;
    case FileClass::mdrv: return settings.RecentMicrodrives;
    case FileClass::disk: return settings.RecentDisks;
    case FileClass::poke: return settings.RecentPokes;
    case FileClass::assembly: return settings.RecentSources;
    case FileClass::screenshot: return settings.RecentScreenshots;
    default: return settings.RecentScripts;
  }
}

void MachineHost::AddToRecentFiles(const std::filesystem::path& path) {
  const FileClass fileClass = utils::GetFileClassForFormat(utils::GetFileFormatFromPath(path));
  if (fileClass == FileClass::unknown) return;
  RecentListForClass(fileClass).AddToFront(path);
}

void MachineHost::ApplyPerFileDefaults(const std::shared_ptr<DataSource>& source) {
  const SettingsStore& settings = SettingsStore::Instance();
  if (source->sha1.empty()) {
    // A loader that read the file itself (a script) left no bytes here: the
    // SHA-1 of nothing would match every such file, so the bytes are read.
    if (source->data.empty() && source->kind != DataSource::Kind::memory &&
        source->Load(source->data, kMaxArchiveMemberSize) != Status::ok)
      return;
    source->sha1 = utils::SHA1ToHex(memview(source->data));
  }
  const SnapCustomEntry* entry = nullptr;
  for (const SnapCustomEntry& candidate : settings.SnapCustoms) {
    if (candidate.uuid == source->sha1) {
      entry = &candidate;
      break;
    }
  }
  if (!entry) return;

  if (entry->peripherals != 0) {
    const std::string text = "Adding peripherals ($" + utils::Hex32(entry->peripherals) +
                             ") for file with SHA-1 of " + source->sha1;
    loadReport.Add(text);
    hostlog::Log(0, text);
    if (!machine_) {
      hostlog::Log(1, "No peripherals added (" + utils::GetStatusText(Status::no_machine) + ")");
    } else {
      for (std::uint32_t bit = 0; bit < kPeripheralSlotCount; ++bit) {
        if ((entry->peripherals & (1u << bit)) != 0) machine_->AttachPeripheral(static_cast<PeripheralType>(bit), true);
      }
    }
  }
  if (!entry->profile.empty()) {
    const std::string text = "Adding customised controller profile " + entry->profile;
    loadReport.Add(text);
    hostlog::Log(0, text);
    ProfileManager& profiles = ProfileManager::Instance();
    for (const ControllerType type : {ControllerType::keyboard, ControllerType::controller_1, ControllerType::controller_2})
      profiles.SelectProfile(type, entry->profile);
  }
}

Status MachineHost::InsertDisk(const std::shared_ptr<DataSource>& source) {
  if (machine_ && machine_->GetFloppyController() != nullptr) {
    // The disk that was in drive A is taken out first, so its changes are
    // written back (or the user hears they could not be) before it goes.
    machine_->EjectMedia();
    machine_->Reset();
  } else {
    CreateMachine(Model::spectrum_plus3);
  }
  FloppyController* controller = machine_ ? machine_->GetFloppyController() : nullptr;
  if (controller == nullptr) return Status::hardware_not_present;
  const Status status = controller->InsertDisk(0, source);
  if (status == Status::ok && settings_.FloppyAutoBoot) {
    // An empty command: Enter picks the menu's first item, the loader.
    const std::string command;
    const Status queued = machine_->KeyboardAssist(command, true);
    if (queued != Status::ok) {
      const std::string text =
          "Unable to queue keyboard command: \"" + command + "\". Result: " + utils::GetStatusText(queued);
      loadReport.Add(text);
      hostlog::Log(2, text);
    }
  }
  return status;
}

Status MachineHost::InsertMicrodriveCartridge(const std::shared_ptr<DataSource>& source) {
  if (!machine_) return Status::no_machine;
  // The model that takes cartridges: none keeps a machine that can carry an
  // Interface 1 (else a 48K); a value that names no model counts as none
  // rather than asking for a machine that cannot be made.
  const std::int32_t setting = settings_.MicrodriveCartridgeLoadModel;
  const bool named = setting >= 0 && setting < static_cast<std::int32_t>(Model::none);
  if (named) {
    CreateMachine(static_cast<Model>(setting));
  } else if (!machine_->IsPeripheralSupported(PeripheralType::zx_if1)) {
    CreateMachine(Model::spectrum_48k);
  }
  if (!machine_) return Status::no_machine;

  const auto interface1 = [this]() -> MicrodriveUnits* {
    MachinePeripheral* device = machine_->GetPeripheral(PeripheralType::zx_if1);
    return device ? device->GetMicrodriveUnits() : nullptr;
  };
  if (!interface1()) machine_->AttachPeripheral(PeripheralType::zx_if1, true, 1);
  MicrodriveUnits* device = interface1();
  if (!device) return Status::unexpected;
  machine_->Reset();
  const Status status = device->InsertCartridge(1, source, false);
  if (status != Status::ok) return status;
  if (const std::optional<std::string> command = machine_->GetRunCommand()) machine_->KeyboardAssist(*command, true);
  return Status::ok;
}

Status MachineHost::LoadPokeFile(const std::shared_ptr<DataSource>& source) {
  const Status status = pokeManager_->LoadTrainers(source);
  // The parser's messages as one line (each of its messages ends in a line
  // feed), then the trainers, also when the file failed to parse.
  std::string messages = pokeManager_->GetMessages();
  if (!messages.empty() && messages.back() == '\n') messages.pop_back();
  loadReport.Add(messages);
  // For a file that failed they say why: an error, shown even where
  // information is not. No messages make no (empty) log line.
  if (!messages.empty()) hostlog::Log(status == Status::ok ? 0 : 2, messages);
  std::size_t number = 0;
  for (const SGDPokeManager::Trainer& trainer : pokeManager_->GetTrainers()) {
    const std::string line = "  Trainer #" + std::to_string(++number) + ": " + trainer.name + " (" +
                             std::to_string(trainer.pokes.size()) + " bytes)";
    loadReport.Add(line);
    hostlog::Log(0, line);
  }
  return status;
}

Status MachineHost::RunScriptFile(const std::shared_ptr<DataSource>& source) {
  scriptPath_ = source->path;
  // Test sets left open by the previous script are dropped without a
  // summary; the failures they recorded still count for the run.
  if (testSets_) testSets_->Discard();
  // A script that called os.exit or that the user stopped has not failed:
  // the load is done, and the front end ends the run.
  if (source->kind == DataSource::Kind::file)
    return lua_->RunScriptFile(source->path) ? Status::ok : Status::script_error;
  // An archive member or bytes in memory: its display name ("arc.zip:x.lua")
  // is no file, so the script runs from its bytes.
  if (source->data.empty()) {
    const Status status = source->Load(source->data, DataSource::kDefaultLoadLimit);
    if (status != Status::ok) return status;
  }
  const std::string_view text(reinterpret_cast<const char*>(source->data.data()), source->data.size());
  return lua_->RunScriptFileText(text, source->displayName) ? Status::ok : Status::script_error;
}

void MachineHost::LoadSymbolsForFile(const DataSource& source) {
  ClearLoadedFileSymbols();
  // Only a file or an archive member has neighbours; bytes in memory have none.
  if (source.kind != DataSource::Kind::file && source.kind != DataSource::Kind::zip_member) return;
  const auto type = static_cast<AssemblerImportType>(settings_.DebuggerAssemblerType);
  // A file that is missing or unreadable loads nothing; the program's own
  // load stands either way. One that was read is an input of the run (for an
  // archive member, the archive is one already).
  const auto read = [&source, this](bool loaded, const std::filesystem::path& path) {
    if (loaded && source.kind == DataSource::Kind::file) NoteRunInput(path);
  };
  if (settings_.DebuggerAutoLoadSymbols) {
    const std::filesystem::path path = BesideLoadedFile(source, ".sym");
    read(symbols_->LoadSymbols(type, path), path);
  }
  if (settings_.DebuggerAutoLoadSource) {
    const std::filesystem::path path = BesideLoadedFile(source, ".lst");
    read(symbols_->LoadListing(type, path), path);
  }
}

void MachineHost::ClearLoadedFileSymbols() {
  if (SymbolReader* reader = symbols_->GetReader(SymbolCollection::kProgramSlot)) reader->Clear();
}
