// Snapshot load and save: the end of the loading road for snapshots and
// screens, the current reader that stays with the host after a load, and
// saving the machine in the format of a path's extension.
#include <system_error>

#include "foundation/DataSource.h"
#include "foundation/EnumTexts.h"
#include "foundation/FileUtils.h"
#include "foundation/RecentList.h"
#include "foundation/SettingsStore.h"
#include "host/HostLog.h"
#include "host/MachineHost.h"
#include "machine/Machine.h"
#include "platform/Text.h"
#include "snapshot/SGDPokeManager.h"
#include "snapshot/SnapshotAuxiliaryFile.h"
#include "snapshot/SnapshotReader.h"
#include "snapshot/SnapshotWriter.h"
#include "z80/Z80.h"

Status MachineHost::LoadSnapshot(const std::shared_ptr<DataSource>& source, FileClass fileClass) {
  source->acceptedExtensions.clear();
  const Status read = source->Load(source->data, kMaxArchiveMemberSize);
  if (read != Status::ok) return read;
  StopPlayback();
  ClearLoadedFileSymbols();

  Status status = Status::unsupported;
  currentReader_ = ReadSnapshot(source, status);
  if (status != Status::ok) return status;

  LoadSymbolsForFile(*source);
  if (fileClass == FileClass::snapshot && settings_.UseAuxSnapshotFiles &&
      source->kind == DataSource::Kind::file && machine_) {
    const std::filesystem::path side = utils::GetAuxiliaryFilePath(source->path);
    std::error_code error;
    // The side file's own result does not change the load's.
    if (std::filesystem::is_regular_file(side, error)) SnapshotAuxiliaryFile::Read(side, *machine_);
  }
  if (currentReader_ && currentReader_->GetPauseRequest()) Pause(currentReader_->GetPauseValue());
  NotifyObservers(ObserverEvent::ResetOrStateLoaded, 0);
  return Status::ok;
}

std::unique_ptr<SnapshotReader> MachineHost::ReadSnapshot(const std::shared_ptr<DataSource>& source,
                                                          Status& status) {
  pokeManager_->Clear();
  status = Status::unsupported;
  const FileFormat format = utils::GetFileFormatFromPathAndSize(source->data.size(), source->GetFileName());
  std::unique_ptr<SnapshotReader> reader = SnapshotReader::Create(*this, format, source);
  if (!reader) return reader;
  status = reader->Read();
  if (status != Status::ok) {
    // Not left half-loaded: whatever the reader already set is reset.
    if (machine_) machine_->Reset();
    return reader;
  }
  if (machine_) {
    // A stored T-state count beyond one frame continues inside the frame.
    machine_->SetFrameTStates(machine_->GetZ80().tStates);
  }
  return reader;
}

Status MachineHost::Save(const std::filesystem::path& path, bool addToRecent) {
  // The snapshot the machine was loaded from may be replaced: that keeps a
  // program's progress in its own file.
  if (const Status refused = CheckOutputPath(path, "save", GetLoadedSnapshotPath()); refused != Status::ok) return refused;
  const FileFormat format = utils::GetFileFormatFromPath(path);
  Status status = Status::unsupported_by_snapshot;
  if (!machine_) {
    status = Status::no_machine;
  } else if (format != FileFormat::none && machine_->CanSaveSnapshotType(format)) {
    if (std::unique_ptr<SnapshotWriter> writer = SnapshotWriter::Create(*this, format)) {
      writer->SetTargetPath(path);
      status = writer->Write();
      if (status == Status::ok) status = writer->SaveToFile(path);
      if (status == Status::ok && addToRecent) SettingsStore::Instance().RecentSnapshots.AddToFront(path);
    }
  }
  if (status == Status::ok) return Status::ok;
  hostlog::Log(2, "Unable to save: \"" + platform::PathToUtf8(path) + "\" (" + utils::WriteFailureText(path, status) +
                      ")");
  return status;
}

void MachineHost::StopPlayback() {
  if (!currentReader_) return;
  // Only a playing recording replaced the machine's frame timing; a reader
  // that never played leaves the scheduler (and a running tape's pending
  // edge) alone.
  if (currentReader_->IsPlaying()) {
    currentReader_->StopPlayback();
    if (machine_) machine_->ScheduleFrameEvents();
  }
  currentReader_.reset();
}

SnapshotReader& MachineHost::GetCurrentReader() { return currentReader_ ? *currentReader_ : *emptyReader_; }

SnapshotReaderLink* MachineHost::GetSnapshotReader() { return &GetCurrentReader(); }

void MachineHost::EndPlaybackFrame() { GetCurrentReader().EndFrame(); }

bool MachineHost::IsPlayingRecording() const {
  return currentReader_ && currentReader_->IsPlaying() && currentReader_->GetFormat() == FileFormat::rzx;
}
