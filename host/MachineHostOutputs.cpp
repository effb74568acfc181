// The run's inputs, and the check that keeps every output of the run (the
// command line's and the scripts' alike) off them and off one another.
#include <filesystem>
#include <string>
#include <system_error>

#include "foundation/DataSource.h"
#include "foundation/EnumTexts.h"
#include "host/AnimatedGIFRecorder.h"
#include "host/HostLog.h"
#include "host/MachineHost.h"
#include "host/WAVRecorder.h"
#include "platform/RunInputs.h"
#include "platform/Text.h"

void MachineHost::NoteRunInput(const std::filesystem::path& path) { platform::NoteRunInput(path); }

void MachineHost::NoteLoadedSource(const DataSource& source) {
  // A load that fails may still have read the file (and run a script).
  source.NoteAsRunInput();
}

void MachineHost::NoteLoadedSnapshot(const DataSource& source, Status status) {
  if (status == Status::ok && lastFileClass_ == FileClass::snapshot && source.kind == DataSource::Kind::file)
    loadedSnapshot_ = source.path;
}

void MachineHost::ReserveOutput(const std::filesystem::path& path, const std::string& what) {
  if (!path.empty()) reservedOutputs_.push_back({path, what});
}

bool MachineHost::IsOutputOfRun(const std::filesystem::path& output, const std::string& what) const {
  // Outputs of another kind that are being written or are still to come.
  const auto taken = [&output, &what](const std::filesystem::path& path, const std::string& kind) {
    return kind != what && platform::SameFile(output, path);
  };
  bool shared = (gifRecorder_ && gifRecorder_->IsOpen() && taken(gifRecorder_->GetPath(), kRecordGIF)) ||
                (wavRecorder_ && wavRecorder_->IsOpen() && taken(wavRecorder_->GetPath(), kRecordAudio));
  for (const ReservedOutput& reserved : reservedOutputs_) shared = shared || taken(reserved.path, reserved.what);
  return shared;
}

Status MachineHost::CheckOutputPath(const std::filesystem::path& output, const std::string& what,
                                    const std::filesystem::path& replaceable) {
  if (output.empty()) return Status::ok;
  // By any name, but in its own format: a snapshot written under another
  // format's extension would leave the file holding what its name denies.
  if (!replaceable.empty() && platform::SameFile(output, replaceable) &&
      utils::GetFileFormatFromPath(output) == utils::GetFileFormatFromPath(replaceable))
    return Status::ok;
  std::string reason;
  const std::filesystem::path input = platform::FindRunInput(output);
  if (!input.empty()) {
    reason = "is an input of this run and is never replaced by an output";
    // Reached through a link or another name: which input it is.
    std::error_code error;
    if (std::filesystem::absolute(output, error) != input) reason += " (\"" + platform::PathToUtf8(input) + "\")";
  } else if (IsOutputOfRun(output, what)) {
    reason = "is an output of this run already, and two outputs never share a file";
  }
  if (reason.empty()) return Status::ok;
  const std::string text = "Unable to " + what + ": \"" + platform::PathToUtf8(output) + "\" " + reason;
  hostlog::Log(2, text);
  CountRefusedOutput(text);
  return Status::prohibited;
}

void MachineHost::CountRefusedOutput(const std::string& text) {
  ++refusedOutputs_;
  if (outputFailed) outputFailed(text);
}

void MachineHost::CountFailedRecording(const std::string& text) {
  ++failedRecordings_;
  if (outputFailed) outputFailed(text);
}
