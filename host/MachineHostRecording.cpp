// The session recorders: an animated GIF of the screen and a WAV file of the
// sound, one of each at most. A recording that the front end's command line
// asked for holds its recorder for the whole run; a script's recordings
// replace one another.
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

}  // namespace

void MachineHost::ReserveRecording(const std::filesystem::path& path, const char* what, const std::string& option) {
  if (path.empty()) return;
  ReserveOutput(path, what);
  FrontEndRecording& held = std::string_view(what) == kRecordGIF ? frontEndGIF_ : frontEndAudio_;
  held = {path, option};
}

Status MachineHost::RefuseScriptRecording(const FrontEndRecording& held, const std::filesystem::path& path,
                                          const char* what) {
  if (held.path.empty()) return Status::ok;
  ++refusedOutputs_;
  if (platform::SameFile(path, held.path)) {
    hostlog::Log(2, std::string("Unable to ") + what + ": " + Quoted(path) +
                        " is an output of this run already, and two outputs never share a file");
    return Status::prohibited;
  }
  const char* recording = std::string_view(what) == kRecordGIF ? "GIF" : "sound recording";
  hostlog::Log(2, std::string("Unable to ") + what + ": " + Quoted(path) + ": " + held.option +
                      " records the run into " + Quoted(held.path) + ", and a run makes one " + recording +
                      " at a time");
  return Status::recording_in_progress;
}

Status MachineHost::StartRecordingGIF(const std::filesystem::path& path, int fps, bool includeBorder,
                                      RecordingRequest by) {
  if (!machine_) return Status::no_machine;
  if (by == RecordingRequest::script) {
    if (const Status refused = RefuseScriptRecording(frontEndGIF_, path, kRecordGIF); refused != Status::ok)
      return refused;
  }
  if (const Status refused = CheckOutputPath(path, kRecordGIF); refused != Status::ok) return refused;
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
  NotifyObservers(ObserverEvent::GIFRecording, 1);
  return Status::ok;
}

Status MachineHost::StopRecordingGIF(RecordingRequest by) {
  if (!gifRecorder_) return Status::ok;
  // While the front end holds the recorder, the recording is its own (one
  // that has ended by itself, at a change of screen size, is written).
  if (by == RecordingRequest::script && !frontEndGIF_.path.empty() && gifRecorder_->IsOpen()) {
    hostlog::Log(1, "The GIF recording " + Quoted(gifRecorder_->GetPath()) + " that " + frontEndGIF_.option +
                        " asked for goes on to the end of the run: a script does not stop it");
    return Status::recording_in_progress;
  }
  return EndGIFRecording();
}

Status MachineHost::EndGIFRecording() {
  if (!gifRecorder_) return Status::ok;
  // The encoder cannot close a GIF that has no frame: one ended before its
  // first holds the screen as it is.
  if (gifRecorder_->IsOpen() && gifRecorder_->GetFramesAdded() == 0 && machine_) gifRecorder_->AddFrame(*machine_);
  const Status status = gifRecorder_->Finalise();
  gifRecorder_.reset();
  NotifyObservers(ObserverEvent::GIFRecording, 0);
  if (status != Status::ok) ++failedRecordings_;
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
  EndAudioRecording();
  WAVRecorder::Options options;
  options.messages = [this](MessageStyle style, const std::string& text) { MessageForUser(text, style, 0); };
  wavRecorder_ = std::make_unique<WAVRecorder>(std::move(options));
  // Without a machine the file names no model: "<none>".
  return wavRecorder_->Start(path, utils::GetModelName(machine_ ? machine_->GetModel() : Model::none));
}

Status MachineHost::StopRecordingAudio(RecordingRequest by) {
  if (!wavRecorder_) return Status::ok;
  if (by == RecordingRequest::script && !frontEndAudio_.path.empty() && wavRecorder_->IsOpen()) {
    hostlog::Log(1, "The audio recording " + Quoted(wavRecorder_->GetPath()) + " that " + frontEndAudio_.option +
                        " asked for goes on to the end of the run: a script does not stop it");
    return Status::recording_in_progress;
  }
  return EndAudioRecording();
}

Status MachineHost::EndAudioRecording() {
  if (!wavRecorder_) return Status::ok;
  std::unique_ptr<WAVRecorder> recorder = std::move(wavRecorder_);
  const Status status = recorder->Finalise();
  if (status != Status::ok) ++failedRecordings_;
  return status;
}
