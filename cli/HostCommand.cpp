#include "cli/HostCommand.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/CommandLineOptions.h"
#include "cli/ConsoleOutput.h"
#include "cli/FrameLoops.h"
#include "cli/Listers.h"
#include "cli/LuaOutput.h"
#include "cli/Session.h"
#include "foundation/ConfigSerialiser.h"
#include "foundation/Database.h"
#include "foundation/EnumTexts.h"
#include "foundation/FileUtils.h"
#include "foundation/GlimmyLog.h"
#include "foundation/SettingsStore.h"
#include "host/AnimatedGIFRecorder.h"
#include "host/MachineHost.h"
#include "host/WAVRecorder.h"
#include "machine/Machine.h"
#include "machine/PeripheralType.h"
#include "scripting/LuaInterface.h"
#include "scripting/lua/LuaState.h"

namespace {

void Log(int level, const std::string& text) { GlimmyLog::Instance().Log(level, "[CLI ] " + text); }

// --prescript and --postscript: script text run to completion on the host's
// Lua state; false when it failed.
bool RunCommandLineScript(MachineHost& host, const std::string& text, const char* what) {
  const bool ok = host.GetLua().RunScriptText(text);
  if (!ok) *Console().out << ConsoleRed << "Error! " << ConsoleDefaultColour << what << text << std::endl;
  ShowUserMessages(host);
  return ok;
}

bool RunLister(MachineHost& host, Machine& machine) {
  const CommandLineOptions& options = Options();
  switch (options.lister) {
    case ListCommand::none: return true;
    case ListCommand::tape: return ListTapeBlocks(host.GetDeck());
    case ListCommand::microdrive_cart: return ListMicrodriveCart(machine, options.microdriveUnit);
    case ListCommand::basic: return ListBasicProgram(machine, host.GetDeck());
    case ListCommand::basic_vars: return ListBasicVariables(machine);
    case ListCommand::sys_vars:
      return ListSystemVariables(machine, options.showSysVarValues, SettingsStore::Instance().DebuggerResolveInHex);
  }
  return true;
}

// --snippet numbers in the order given; the first that fails ends the list.
bool RunSnippets(MachineHost& host) {
  const SettingsStore& settings = SettingsStore::Instance();
  std::ostream& out = *Console().out;
  for (const std::uint64_t number : Options().snippets) {
    if (number < 1 || number > SettingsStore::kSnippetCount) {
      out << ConsoleYellow << "Ignoring out of range snippet #" << number << ConsoleDefaultColour << std::endl;
      continue;
    }
    out << "Running snippet #" << number << ": " << settings.Snippets[number - 1].name << std::endl;
    const Status status = host.RunSnippet(number - 1);
    ShowUserMessages(host);
    if (status != Status::ok) return false;
  }
  return true;
}

// --makegif and --recaudio, through the host's session recorders. A recorder
// that cannot start is reported and the run goes on without it.
bool StartRecorders(Session& session) {
  const CommandLineOptions& options = Options();
  const SettingsStore& settings = SettingsStore::Instance();
  MachineHost& host = session.host;
  bool ok = true;
  if (!options.gifPath.empty()) {
    const Status status = host.StartRecordingGIF(options.gifPath, settings.GIFTargetFPS, settings.GIFIncludeBorder);
    if (status != Status::ok) {
      Log(1, "Unable to record GIF: " + utils::GetStatusText(status));
      ok = false;
    }
  }
  if (!options.audioPath.empty()) {
    host.SetMuted(false);
    const Status status = host.StartRecordingAudio(options.audioPath);
    if (status != Status::ok) {
      Log(1, "Unable to record audio: " + utils::GetStatusText(status));
      ok = false;
    }
  }
  return ok;
}

// Completes the GIF (with one frame when no frame was recorded) and the WAV
// file; false when either failed to write.
bool FinishRecorders(Session& session) {
  MachineHost& host = session.host;
  bool ok = true;
  const AnimatedGIFRecorder* gif = host.GetGIFRecorder();
  if (gif && gif->IsOpen() && gif->GetFramesAdded() == 0 && host.GetMachine() != nullptr) {
    Log(1, "--makegif specified but no recordings or tapes played back, so adding a single frame.");
    Log(1, "Use --savegif to save a single frame (non-animated) GIF image.");
    host.AddGIFFrame();
  }
  if (gif) {
    const Status status = host.StopRecordingGIF();
    if (status != Status::ok) {
      Log(1, "Unable to record GIF: " + utils::GetStatusText(status));
      ok = false;
    }
  }
  if (WAVRecorder* wav = host.GetWAVRecorder()) {
    const Status status = wav->Finalise();
    if (status != Status::ok) {
      Log(1, "Unable to record audio: " + utils::GetStatusText(status));
      ok = false;
    }
  }
  return ok;
}

// A script file started by the load or a script that ended with an error
// (a resume that failed leaves its text in the state).
bool ScriptEndedWell(MachineHost& host) {
  const LuaState* state = host.GetLua().State();
  return host.CurrentScriptPath().empty() || state == nullptr || state->ErrorText().empty();
}

}  // namespace

Status LoadRequestedFile(MachineHost& host) {
  CommandLineOptions& options = Options();
  std::filesystem::path absolute = options.loadPath;
  if (utils::NormalisePath(absolute)) options.loadPath = absolute;
  return host.LoadFile(options.loadPath, !options.readOnly);
}

int RunCommandOnHost(bool ok) {
  const CommandLineOptions& options = Options();
  SettingsStore& settings = SettingsStore::Instance();

  MachineHost host(nullptr);
  Session session(host);
  host.SetMuted(true);
  host.readOnly = options.readOnly;
  host.flushMessages = [&host] { ShowUserMessages(host); };
  InstallLuaOutput(host.GetLua());

  Model model = options.model;
  if (model == Model::none) model = static_cast<Model>(settings.StartupModel);
  if (model == Model::none) model = static_cast<Model>(settings.LastModel);
  Log(0, "Creating " + utils::GetModelName(model));

  // With --peripheral the machine carries that device only (none: no device).
  Machine* machine =
      options.peripheral
          ? host.CreateMachineWithPeripherals(model, {static_cast<PeripheralType>(*options.peripheral)})
          : host.CreateMachineWithDefaultPeripherals(model);
  if (machine == nullptr) {
    Log(2, "Unable to create machine.");
    ShowUserMessages(host);
    return 1;
  }

  if (!options.preScript.empty())
    ok = RunCommandLineScript(host, options.preScript, "Unable to execute pre-script: ") && ok;
  if (!options.gifPath.empty() || !options.screenshotPath.empty()) host.canvasUpdates = true;

  if (!options.loadPath.empty() && LoadRequestedFile(host) != Status::ok) {
    // Nothing after a failed load runs, the write-back of the recent lists
    // included; the host's messages say why it failed.
    ShowUserMessages(host);
    return 1;
  }
  // A script or the load may have replaced the machine.
  machine = host.GetMachine();
  if (machine == nullptr) {
    Log(2, "Unable to create machine.");
    ShowUserMessages(host);
    return 1;
  }
  if (!host.canvasUpdates) Log(1, "Canvas updates are disabled.");

  ok = StartRecorders(session) && ok;
  ok = RunLister(host, *machine) && ok;
  if (!options.postScript.empty())
    ok = RunCommandLineScript(host, options.postScript, "Unable to execute post-script: ") && ok;
  ok = RunSnippets(host) && ok;

  if (options.playRecording) ok = PlayRecording(host) && ok;
  if (options.playTape) ok = PlayTape(session) && ok;
  if (options.playFolder) {
    Log(2, "Playing folders of recordings is not part of this build");
    ok = false;
  }
  WaitForScript(session);
  ok = ScriptEndedWell(host) && ok;

  ok = FinishRecorders(session) && ok;
  machine = host.GetMachine();
  if (!options.screenshotPath.empty() && machine != nullptr) {
    const Status status = AnimatedGIFRecorder::SaveScreenAsGIF(*machine, options.screenshotPath,
                                                               settings.GIFIncludeBorder, options.flashingScreenshot);
    if (status != Status::ok) {
      Log(1, "Unable to save GIF screenshot: " + utils::GetStatusText(status));
      ok = false;
    }
  }
  if (options.showState && machine != nullptr) {
    std::vector<std::string> lines;
    machine->DumpState(lines);
    for (const std::string& line : lines) ShowUserLine(line);
  }
  // The host reports a failed save itself.
  if (!options.savePath.empty() && host.Save(options.savePath, true) != Status::ok) ok = false;

  ShowUserMessages(host);
  // Only the recent-file lists are written back; --readonly keeps them as
  // they were.
  if (options.loadConfiguration && !options.readOnly && settings.ProgramDatabase != nullptr) {
    ConfigSerialiser serialiser(settings, &settings.ProgramDatabase->connection);
    if (!serialiser.Write(ConfigSerialiser::kPartRecentLists)) {
      Log(2, "Unable to write the recent file lists to the database");
      ok = false;
    }
  }
  return ok ? 0 : 1;
}
