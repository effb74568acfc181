// The session recorders: an animated GIF of the screen and a WAV file of the
// sound, one of each at most.
#include "foundation/EnumTexts.h"
#include "foundation/SettingsStore.h"
#include "host/AnimatedGIFRecorder.h"
#include "host/HostLog.h"
#include "host/MachineHost.h"
#include "host/WAVRecorder.h"
#include "machine/Machine.h"
#include "platform/Text.h"

Status MachineHost::StartRecordingGIF(const std::filesystem::path& path, int fps, bool includeBorder) {
  if (!machine_) return Status::no_machine;
  if (const Status refused = CheckOutputPath(path, kRecordGIF); refused != Status::ok) return refused;
  if (gifRecorder_) {
    gifRecorder_.reset();  // finalises its GIF
    NotifyObservers(ObserverEvent::GIFRecording, 0);
  }
  // The line shows the settings, which the front ends pass as the arguments.
  const SettingsStore& settings = SettingsStore::Instance();
  std::string optimisations;
  if (settings.GIFOptimiseTransparency) optimisations += "Transparency ";
  if (settings.GIFOptimiseSubWindow) optimisations += "Sub-win";
  if (optimisations.empty()) optimisations = "None";
  hostlog::Log(0, "Creating GIF \"" + platform::PathToUtf8(path) + "\" @ " + std::to_string(settings.GIFTargetFPS) +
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

Status MachineHost::StopRecordingGIF() {
  if (!gifRecorder_) return Status::ok;
  const Status status = gifRecorder_->Finalise();
  gifRecorder_.reset();
  NotifyObservers(ObserverEvent::GIFRecording, 0);
  return status;
}

void MachineHost::AddGIFFrame() {
  if (gifRecorder_ && gifRecorder_->IsOpen() && machine_) gifRecorder_->AddFrame(*machine_);
}

Status MachineHost::StartRecordingAudio(const std::filesystem::path& path) {
  if (const Status refused = CheckOutputPath(path, kRecordAudio); refused != Status::ok) return refused;
  hostlog::Log(0, "Recording audio to \"" + platform::PathToUtf8(path) + "\"");
  WAVRecorder::Options options;
  options.messages = [this](MessageStyle style, const std::string& text) { MessageForUser(text, style, 0); };
  // The recorder it replaces is finalised as it goes.
  wavRecorder_ = std::make_unique<WAVRecorder>(std::move(options));
  // Without a machine the file names no model: "<none>".
  return wavRecorder_->Start(path, utils::GetModelName(machine_ ? machine_->GetModel() : Model::none));
}

Status MachineHost::StopRecordingAudio() {
  if (!wavRecorder_) return Status::ok;
  std::unique_ptr<WAVRecorder> recorder = std::move(wavRecorder_);
  return recorder->Finalise();
}
