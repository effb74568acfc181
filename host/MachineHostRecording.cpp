// The session recorders: an animated GIF of the screen and a WAV file of the
// sound, one of each at most. The next start replaces the recording in
// progress, which is written as it stands; where a script's start or stop
// ends the recording the front end's command line asked for (or the front
// end's start ends a script's), that is said with the files named.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/EnumTexts.h"
#include "foundation/SettingsStore.h"
#include "host/AnimatedGIFRecorder.h"
#include "host/HostLog.h"
#include "host/MachineHost.h"
#include "host/WAVRecorder.h"
#include "machine/Machine.h"
#include "platform/RunInputs.h"
#include "platform/Text.h"

namespace {

std::string Quoted(const std::filesystem::path& path) { return "\"" + platform::PathToUtf8(path) + "\""; }

// The recorder's own line on a recording that could not be written; one
// naming the file when it has none.
std::string FailureLine(const std::string& recorderText, const std::filesystem::path& path) {
  return recorderText.empty() ? "Unable to write the recording " + Quoted(path) : recorderText;
}

}  // namespace

void MachineHost::ReserveRecording(const std::filesystem::path& path, const char* what, const std::string& option) {
  if (path.empty()) return;
  ReserveOutput(path, what);
  FrontEndRecording& held = std::string_view(what) == kRecordGIF ? frontEndGIF_ : frontEndAudio_;
  held = {path, option, false};
}

Status MachineHost::RefuseScriptRecording(const FrontEndRecording& held, const std::filesystem::path& path,
                                          const char* what) {
  // A recording of the same kind may take another output's file, but never
  // the file of the front end's recording: its frames would be lost.
  if (held.path.empty() || !platform::SameFile(path, held.path)) return Status::ok;
  const std::string text = std::string("Unable to ") + what + ": " + Quoted(path) +
                           " is an output of this run already, and two outputs never share a file";
  hostlog::Log(2, text);
  CountRefusedOutput(text);
  return Status::prohibited;
}

void MachineHost::ReportRecordingEnd(const FrontEndRecording& held, const std::filesystem::path& ending,
                                     bool open, const char* kind, RecordingRequest by, const std::string& cause) {
  if (!open || held.path.empty()) return;
  if (by == RecordingRequest::script && held.recording) {
    hostlog::Log(1, std::string("The ") + kind + " recording " + Quoted(ending) + " that " + held.option +
                        " asked for ends here, as " + cause + "; it is written as it stands");
  } else if (by == RecordingRequest::frontEnd && !held.recording) {
    hostlog::Log(1, std::string("The ") + kind + " recording " + Quoted(ending) + " that a script started ends here, as " +
                        held.option + " starts its own; it is written as it stands");
  }
}

Status MachineHost::StartRecordingGIF(const std::filesystem::path& path, int fps, bool includeBorder,
                                      RecordingRequest by) {
  if (!machine_) return Status::no_machine;
  if (by == RecordingRequest::script) {
    if (const Status refused = RefuseScriptRecording(frontEndGIF_, path, kRecordGIF); refused != Status::ok)
      return refused;
  }
  if (const Status refused = CheckOutputPath(path, kRecordGIF); refused != Status::ok) return refused;
  // The next start replaces a recording in progress, which is written as it
  // stands; one of the other side's (the front end's or a script's) is said.
  if (gifRecorder_) {
    ReportRecordingEnd(frontEndGIF_, gifRecorder_->GetPath(), gifRecorder_->IsOpen(), "GIF", by,
                       "a script starts the GIF " + Quoted(path));
  }
  EndGIFRecording();
  // The line shows the settings, which the front ends pass as the arguments.
  const SettingsStore& settings = SettingsStore::Instance();
  std::string optimisations;
  if (settings.GIFOptimiseTransparency) optimisations += "Transparency ";
  if (settings.GIFOptimiseSubWindow) optimisations += "Sub-win";
  if (optimisations.empty()) optimisations = "None";
  hostlog::Log(0, "Creating GIF " + Quoted(path) + " @ " + std::to_string(settings.GIFTargetFPS) +
                      " FPS. Include border: " + (settings.GIFIncludeBorder ? "yes" : "no") +
                      ". Optimisations: " + optimisations);
  if (fps < 0) return Status::bad_param;
  auto recorder = std::make_unique<AnimatedGIFRecorder>();
  const Status status = recorder->Begin(*machine_, path, static_cast<std::uint32_t>(fps), includeBorder);
  if (status != Status::ok) return status;
  gifRecorder_ = std::move(recorder);
  frontEndGIF_.recording = by == RecordingRequest::frontEnd;
  NotifyObservers(ObserverEvent::GIFRecording, 1);
  return Status::ok;
}

Status MachineHost::StopRecordingGIF(RecordingRequest by) {
  if (!gifRecorder_) return Status::ok;
  // A script that stops the front end's recording ends it; it is written
  // with the frames it has, and said.
  if (by == RecordingRequest::script)
    ReportRecordingEnd(frontEndGIF_, gifRecorder_->GetPath(), gifRecorder_->IsOpen(), "GIF", by, "a script stops it");
  return EndGIFRecording();
}

Status MachineHost::EndGIFRecording() {
  if (!gifRecorder_) return Status::ok;
  frontEndGIF_.recording = false;
  // The encoder cannot close a GIF that has no frame: one ended before its
  // first holds the screen as it is.
  if (gifRecorder_->IsOpen() && gifRecorder_->GetFramesAdded() == 0 && machine_) gifRecorder_->AddFrame(*machine_);
  const Status status = gifRecorder_->Finalise();
  const std::unique_ptr<AnimatedGIFRecorder> ended = std::move(gifRecorder_);
  NotifyObservers(ObserverEvent::GIFRecording, 0);
  if (status != Status::ok) CountFailedRecording(FailureLine(ended->GetFailureText(), ended->GetPath()));
  return status;
}

void MachineHost::AddGIFFrame() {
  if (gifRecorder_ && gifRecorder_->IsOpen() && machine_) gifRecorder_->AddFrame(*machine_);
}

Status MachineHost::StartRecordingAudio(const std::filesystem::path& path, RecordingRequest by) {
  if (by == RecordingRequest::script) {
    if (const Status refused = RefuseScriptRecording(frontEndAudio_, path, kRecordAudio); refused != Status::ok)
      return refused;
  }
  if (const Status refused = CheckOutputPath(path, kRecordAudio); refused != Status::ok) return refused;
  hostlog::Log(0, "Recording audio to " + Quoted(path));
  if (wavRecorder_) {
    ReportRecordingEnd(frontEndAudio_, wavRecorder_->GetPath(), wavRecorder_->IsOpen(), "audio", by,
                       "a script starts the audio recording " + Quoted(path));
  }
  EndAudioRecording();
  WAVRecorder::Options options;
  options.messages = [this](MessageStyle style, const std::string& text) { MessageForUser(text, style, 0); };
  wavRecorder_ = std::make_unique<WAVRecorder>(std::move(options));
  frontEndAudio_.recording = by == RecordingRequest::frontEnd;
  // Without a machine the file names no model: "<none>".
  return wavRecorder_->Start(path, utils::GetModelName(machine_ ? machine_->GetModel() : Model::none));
}

Status MachineHost::StopRecordingAudio(RecordingRequest by) {
  if (!wavRecorder_) return Status::ok;
  if (by == RecordingRequest::script)
    ReportRecordingEnd(frontEndAudio_, wavRecorder_->GetPath(), wavRecorder_->IsOpen(), "audio", by,
                       "a script stops it");
  return EndAudioRecording();
}

Status MachineHost::EndAudioRecording() {
  if (!wavRecorder_) return Status::ok;
  frontEndAudio_.recording = false;
  std::unique_ptr<WAVRecorder> recorder = std::move(wavRecorder_);
  const Status status = recorder->Finalise();
  if (status != Status::ok) CountFailedRecording(FailureLine(recorder->GetFailureText(), recorder->GetPath()));
  return status;
}
