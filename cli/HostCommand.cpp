#include "cli/HostCommand.h"
#include "cli/FolderPlayback.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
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
#include "foundation/DataSource.h"
#include "foundation/Database.h"
#include "foundation/EnumTexts.h"
#include "foundation/FileUtils.h"
#include "foundation/GlimmyLog.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextFormat.h"
#include "host/AnimatedGIFRecorder.h"
#include "host/MachineHost.h"
#include "host/MissingROMs.h"
#include "host/WAVRecorder.h"
#include "machine/Machine.h"
#include "peripherals/ProfileManager.h"
#include "foundation/PeripheralType.h"
#include "scripting/LuaInterface.h"
#include "scripting/glim/GlimFunctions.h"
#include "platform/InterruptSignal.h"
#include "platform/ShellCommand.h"
#include "platform/Text.h"
#include "scripting/lua/LuaState.h"
#include "scripting/lua/TestSets.h"
#include "tape/CassetteDeck.h"

namespace {

void Log(int level, const std::string& text) { GlimmyLog::Instance().Log(level, "[CLI ] " + text); }

// --prescript and --postscript: script text run to completion on the host's
// Lua state; false when it failed.
bool RunCommandLineScript(MachineHost& host, const std::string& text, const char* what) {
  const bool ok = host.GetLua().RunScriptText(text);
  if (!ok) *Console().err << ConsoleRed << "Error! " << ConsoleDefaultColour << what << text << std::endl;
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
// A number with no snippet is passed over with a warning, and the run goes
// on, but it fails the run: a snippet asked for was not run.
bool RunSnippets(MachineHost& host) {
  const SettingsStore& settings = SettingsStore::Instance();
  std::ostream& out = *Console().out;
  bool allRun = true;
  for (const std::uint64_t number : Options().snippets) {
    // A snippet the user stopped ends the list, as the run ends.
    if (IsInterrupted()) break;
    if (number < 1 || number > SettingsStore::kSnippetCount) {
      *Console().err << ConsoleYellow << "Ignoring out of range snippet #" << number << ConsoleDefaultColour
                     << std::endl;
      allRun = false;
      continue;
    }
    out << "Running snippet #" << number << ": " << settings.Snippets[number - 1].name << std::endl;
    const Status status = host.RunSnippet(number - 1);
    ShowUserMessages(host);
    if (status != Status::ok) return false;
  }
  return allRun;
}

std::string Quoted(const std::filesystem::path& path) { return "\"" + platform::PathToUtf8(path) + "\""; }

// Why an output file could not be written, in the user's terms: a folder
// named where a file belongs, a folder that is missing or takes no writes, a
// name no file can have; otherwise the recorder's status. The GIF encoder's
// refusal to create its file (unsupported) is said as that problem when
// there is one.
std::string OutputFailureText(Status status, const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return Quoted(path) + " is a folder, not a file";
  // A pipe or a device node where the file belongs is never replaced.
  const std::string refused = utils::NonRegularFileReason(utils::WriteTarget(path));
  if (!refused.empty()) return Quoted(path) + " " + refused;
  const std::string failed = "the file " + Quoted(path) + " could not be written";
  const std::string problem = utils::NewFileProblem(path);
  if (status == Status::unsupported && !problem.empty()) return failed + " (" + problem + ")";
  if (status != Status::error_saving_file && status != Status::error_opening_file)
    return utils::GetStatusText(status);
  return problem.empty() ? failed : failed + " (" + problem + ")";
}

// Every file the command line asks to write, checked before the machine
// runs a frame, so that a long run never ends in a write that could not
// have worked. False, with the reasons logged, when one cannot be written.
bool CanWriteOutputs() {
  const CommandLineOptions& options = Options();
  const std::pair<const std::filesystem::path*, const char*> outputs[] = {
      {&options.savePath, "Unable to save"},
      {&options.gifPath, "Unable to record GIF"},
      {&options.screenshotPath, "Unable to save GIF screenshot"},
      {&options.audioPath, "Unable to record audio"}};
  bool ok = true;
  for (const auto& [path, what] : outputs) {
    if (path->empty()) continue;
    std::error_code error;
    std::string problem;
    if (std::filesystem::is_directory(*path, error)) {
      problem = Quoted(*path) + " is a folder, not a file";
    } else if (const std::string refused = utils::NonRegularFileReason(utils::WriteTarget(*path)); !refused.empty()) {
      // A pipe or a device node is never replaced by an output.
      problem = Quoted(*path) + " (" + refused + ")";
    } else {
      const std::string cause = utils::NewFileProblem(*path);
      if (!cause.empty()) problem = "the file " + Quoted(*path) + " cannot be written (" + cause + ")";
    }
    if (problem.empty()) continue;
    Log(2, std::string(what) + ": " + problem);
    ok = false;
  }
  return ok;
}

// Whether the machine the run has made can be saved in the format that
// --save names by its extension; otherwise says which machine and format.
bool CanSaveAs(const Machine& machine, const std::filesystem::path& path) {
  const FileFormat format = utils::GetFileFormatFromPath(path);
  if (format != FileFormat::none && machine.CanSaveSnapshotType(format)) return true;
  const std::string extension = platform::PathToUtf8(path.extension());
  std::string reason = "a " + utils::GetModelName(machine.GetModel()) + " cannot be saved as ";
  if (extension.empty())
    reason += "a file without an extension: the extension chooses the snapshot format";
  else
    reason += extension + (format == FileFormat::none ? ": no snapshot format has that extension" : "");
  Log(2, "Unable to save: " + Quoted(path) + " (" + reason + ")");
  return false;
}

// A tape in a form that the machine's tape loader cannot read: .tap files
// carry the blocks of the Spectrum's or the Ace's own loader, which no other
// machine understands. The run would otherwise wait at a blank screen.
bool CanReadLoadedTape(const CassetteDeck& deck, const Machine& machine) {
  if (!deck.IsLoaded() || deck.GetImage().GetFileFormat() != FileFormat::tap) return true;
  const std::shared_ptr<DataSource>& source = deck.GetImage().GetSource();
  // An Ace tape starts with the length of its 26-byte header record.
  const bool aceTape = source && source->data.size() >= 2 && source->data[0] == 0x1A && source->data[1] == 0x00;
  const bool readable = aceTape ? machine.GetModel() == Model::ace : machine.IsSpectrumFamily();
  if (readable) return true;
  const std::string kind = aceTape ? utils::GetModelName(Model::ace) : std::string("ZX Spectrum");
  Log(2, "Unable to use the tape " + (source ? source->GetLocationUtf8() : std::string()) + ": it is a " + kind +
             " tape, which a " + utils::GetModelName(machine.GetModel()) + " cannot read");
  return false;
}

// --makegif and --recaudio, through the host's session recorders. A recorder
// that cannot start is reported and fails the run before it begins.
bool StartRecorders(Session& session) {
  const CommandLineOptions& options = Options();
  const SettingsStore& settings = SettingsStore::Instance();
  MachineHost& host = session.host;
  bool ok = true;
  if (host.CheckOutputPath(options.gifPath, MachineHost::kRecordGIF) != Status::ok) {
    ok = false;
  } else if (!options.gifPath.empty()) {
    const Status status = host.StartRecordingGIF(options.gifPath, settings.GIFTargetFPS, settings.GIFIncludeBorder,
                                                 MachineHost::RecordingRequest::frontEnd);
    if (status != Status::ok) {
      Log(1, "Unable to record GIF: " + OutputFailureText(status, options.gifPath));
      ok = false;
    }
  }
  if (host.CheckOutputPath(options.audioPath, MachineHost::kRecordAudio) != Status::ok) {
    ok = false;
  } else if (!options.audioPath.empty()) {
    host.SetMuted(false);
    const Status status = host.StartRecordingAudio(options.audioPath, MachineHost::RecordingRequest::frontEnd);
    if (status != Status::ok) {
      Log(1, "Unable to record audio: " + OutputFailureText(status, options.audioPath));
      ok = false;
    }
  }
  return ok;
}

// Completes the GIF (with one frame when no frame was recorded) and the WAV
// file, the command line's or a script's that is still running; false when
// either failed to write.
bool FinishRecorders(Session& session) {
  MachineHost& host = session.host;
  bool ok = true;
  const AnimatedGIFRecorder* gif = host.GetGIFRecorder();
  if (gif && gif->IsOpen() && gif->GetFramesAdded() == 0 && host.GetMachine() != nullptr &&
      gif->GetPath() == Options().gifPath) {
    Log(1, "--makegif specified but no recordings or tapes played back, so adding a single frame.");
    Log(1, "Use --savegif to save a single frame (non-animated) GIF image.");
    host.AddGIFFrame();
  }
  if (gif) {
    const std::filesystem::path path = gif->GetPath();
    const Status status = host.StopRecordingGIF(MachineHost::RecordingRequest::frontEnd);
    if (status != Status::ok) {
      Log(1, "Unable to record GIF: " + OutputFailureText(status, path));
      ok = false;
    }
  }
  if (const WAVRecorder* wav = host.GetWAVRecorder()) {
    const std::filesystem::path path = wav->GetPath();
    const Status status = host.StopRecordingAudio(MachineHost::RecordingRequest::frontEnd);
    if (status != Status::ok) {
      Log(1, "Unable to record audio: " + OutputFailureText(status, path));
      ok = false;
    }
  }
  return ok;
}

// A script file started by the load or a script that ended with an error
// (a resume that failed leaves its text in the state).
bool ScriptEndedWell(MachineHost& host) {
  const LuaState* state = host.GetLua().BuiltState();
  return host.CurrentScriptPath().empty() || state == nullptr || state->ErrorText().empty();
}

// False when a script's ktest sets recorded a failed comparison: the run
// has failed, whether or not the sets were ended and summarised.
bool TestSetsPassed(MachineHost& host) {
  const TestSets* sets = host.TestSetsSlot().get();
  return sets == nullptr || sets->FailuresRecorded() == 0;
}

// The command line's outputs against the files the run has loaded so far,
// before the first frame: none may replace one, except --save over the
// snapshot that was loaded. The recorders are checked as they start.
bool KeepsOffTheInputs(MachineHost& host) {
  const CommandLineOptions& options = Options();
  const bool save = host.CheckOutputPath(options.savePath, "save", host.GetLoadedSnapshotPath()) == Status::ok;
  const bool screenshot = host.CheckOutputPath(options.screenshotPath, "save GIF screenshot") == Status::ok;
  return save && screenshot;
}

// Says that the user stopped the run by `signal`, after how many frames: a
// script that the signal stopped is no script error, and as the layers below
// said nothing of it, it is said here once, whichever script it was. A run
// that ends before its first frame has no outputs to complete.
void SayTheStop(MachineHost& host, int signal, bool completingOutputs) {
  if (const LuaState* state = host.GetLua().BuiltState(); state != nullptr && state->AnyStoppedOnRequest())
    Log(1, std::string(LuaState::kInterruptedText));
  Log(1, std::string("The run was interrupted by ") + platform::InterruptSignalName(signal) + " after " +
             std::to_string(host.GetFramesRun()) + " frames (" + utils::FramesToTimeText(host.GetFramesRun()) + ")" +
             (completingOutputs ? "; completing its outputs" : ""));
}

// Whether the machine holds every ROM it runs: each read from its file, or
// brought by a loaded snapshot. Otherwise the user is told which files are
// missing and where they were looked for; the machine would run 0xFF bytes.
bool HasItsROMs(const Machine& machine) {
  const std::string missing = MissingROMsText(machine);
  if (missing.empty()) return true;
  Log(2, missing);
  return false;
}

}  // namespace

bool ShowEjectMessages(MachineHost& host) {
  bool ok = true;
  UserMessage message;
  while (host.PopMessageForUser(message)) {
    if (message.style == MessageStyle::error) ok = false;
    ShowUserMessage(message.text, static_cast<int>(message.style));
  }
  return ok;
}

Status LoadRequestedFile(MachineHost& host) {
  CommandLineOptions& options = Options();
  std::filesystem::path absolute = options.loadPath;
  if (utils::NormalisePath(absolute)) options.loadPath = absolute;
  return host.LoadFile(options.loadPath, !options.readOnly);
}

namespace {

// Whether the command line's --load happened. A file did when it loaded (it
// loads whole even after a stop); a script file did unless the stop came
// before it, which stops it at its first instruction: a machine saved then
// is one that the command line never asked for.
class RequestedLoad {
 public:
  explicit RequestedLoad(MachineHost& host) : host_(host), name_(Options().loadPath) {}

  Status Load() {
    const LuaState* state = host_.GetLua().BuiltState();
    const std::uint64_t before = state ? state->ScriptFilesStoppedAtStart() : 0;
    status_ = LoadRequestedFile(host_);
    loaded_ = true;
    // A script file is the first the load starts: the state exists by then.
    state = host_.GetLua().BuiltState();
    stoppedBeforeScript_ = state != nullptr && state->ScriptFilesStoppedAtStart() != before;
    return status_;
  }

  // Why the machine is not what --load was to make it, for a run that the
  // user stopped by `signal`; empty without --load and when it happened.
  std::string NotDone(int signal) const {
    if (name_.empty() || !loaded_) return {};
    const std::string load = "--load " + Quoted(name_) + " did not complete: ";
    if (status_ != Status::ok) return load + "the load failed";
    if (stoppedBeforeScript_) return load + platform::InterruptSignalName(signal) + " came before its script ran";
    return {};
  }

 private:
  MachineHost& host_;
  std::filesystem::path name_;  // as the command line gave it
  Status status_ = Status::ok;
  bool loaded_ = false;
  bool stoppedBeforeScript_ = false;
};

}  // namespace

// The run's outputs on the list that a second signal names (platform/
// InterruptSignal), taken off again however the run ends.
class ExpectedOutputs {
 public:
  explicit ExpectedOutputs(std::vector<std::string> names) : names_(std::move(names)) {
    for (const std::string& name : names_) platform::ExpectOutput(name);
  }
  ~ExpectedOutputs() {
    for (const std::string& name : names_) platform::OutputSettled(name);
  }
  ExpectedOutputs(const ExpectedOutputs&) = delete;
  ExpectedOutputs& operator=(const ExpectedOutputs&) = delete;

 private:
  std::vector<std::string> names_;
};

// A run that was stopped (a signal, the limit, the watchdog, os.exit) ends,
// as it is left, the commands that scripts started and whatever they left
// running in the background (platform/ShellCommand); one that ended by
// itself leaves that running, as standard Lua does.
class CommandsEndWithAStoppedRun {
 public:
  explicit CommandsEndWithAStoppedRun(MachineHost& host) : host_(host) {}
  ~CommandsEndWithAStoppedRun() {
    const LuaState* state = host_.GetLua().BuiltState();
    if (state != nullptr && (state->CommandsMustEnd(nullptr) || state->StopCount() != 0))
      platform::EndEveryShellCommand();
  }
  CommandsEndWithAStoppedRun(const CommandsEndWithAStoppedRun&) = delete;
  CommandsEndWithAStoppedRun& operator=(const CommandsEndWithAStoppedRun&) = delete;

 private:
  MachineHost& host_;
};

int RunCommandOnHost(bool ok) {
  const CommandLineOptions& options = Options();
  SettingsStore& settings = SettingsStore::Instance();

  MachineHost host(nullptr);
  Session session(host);
  // Before the host goes, so that the close of an io.popen file left open
  // finds its command ended already.
  const CommandsEndWithAStoppedRun commandsEnd(host);
  host.SetMuted(true);
  host.readOnly = options.readOnly;
  host.flushMessages = [&host] { ShowUserMessages(host); };
  // The host's Lua state is built by the first script, if any comes: then it
  // gets the glim functions and then the print override, whose global hex
  // is glim.hex.
  host.GetLua().AddSetUpStep([timeoutFrames = options.timeoutFrames](LuaInterface& lua) {
    InstallGlimFunctions(lua);
    InstallLuaOutput(lua);
    // A script that keeps itself alive (glim.still_here in a loop) ends once
    // the run is interrupted.
    lua.State()->SetStopCheck([] { return platform::InterruptSignal() != 0; });
    // A command that SIGINT or SIGTERM ended while the program did not see
    // the signal (it was sent to the command alone) ends the run as the
    // signal would have; one the program saw itself has done so already.
    lua.State()->SetChildSignalled([](int signal) {
      if (platform::InterruptSignal() == 0) raise(signal);
    });
    // --timeout bounds Lua too: a stretch of script that never lets a frame
    // run (re-arming the watchdog with glim.still_here) ends after as long by
    // the clock as the run's emulated time, at least a second.
    if (timeoutFrames > 0) {
      const std::uint64_t frames = std::min<std::uint64_t>(timeoutFrames, 1'000'000'000);
      lua.State()->SetRunLimit(std::max(std::chrono::steady_clock::duration(std::chrono::seconds(1)),
                                        std::chrono::steady_clock::duration(std::chrono::milliseconds(20 * frames))));
    }
  });
  // os.exit in any script: the steps still to come are skipped, the run's
  // outputs are completed below and the script's status is the program's.
  const auto exiting = [&host] { return host.GetLua().ExitCode().has_value(); };

  if (!CanWriteOutputs()) return 1;
  // From the first script on, no other output of the run takes their files.
  // A script's recording never takes the file of --makegif or --recaudio.
  host.ReserveRecording(options.gifPath, MachineHost::kRecordGIF, "--makegif");
  host.ReserveRecording(options.audioPath, MachineHost::kRecordAudio, "--recaudio");
  host.ReserveOutput(options.screenshotPath, "save GIF screenshot");
  host.ReserveOutput(options.savePath, "save");
  // A second Ctrl-C or SIGTERM ends the run at once: it names the outputs
  // still on this list, each taken off once written or reported as failed.
  const ExpectedOutputs expected(
      {options.gifPath.string(), options.audioPath.string(), options.screenshotPath.string(), options.savePath.string()});

  Model model = options.model;
  if (model == Model::none) model = static_cast<Model>(settings.StartupModel);
  if (model == Model::none) model = static_cast<Model>(settings.LastModel);
  // The log names only the machine that runs: a file to load may bring a
  // model of its own, so with one the line waits until the load is done.
  if (options.loadPath.empty()) Log(0, "Creating " + utils::GetModelName(model));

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
  // The requested device stands in for the model's remembered peripherals for
  // this run, so a machine the run makes anew (a tape that auto-loads, a hard
  // reset) carries it too. Only the recent lists are written back, so the
  // settings keep their own.
  if (options.peripheral) {
    const auto bit = static_cast<std::uint32_t>(*options.peripheral);
    settings.SetModelPeripherals(model, bit < kPeripheralSlotCount ? 1u << bit : 0);
  }
  // A device asked for but refused (the host has told the user why) fails the
  // run; the machine goes on without it.
  if (options.peripheral && *options.peripheral != static_cast<std::int32_t>(PeripheralType::none) &&
      machine->GetPeripheral(static_cast<PeripheralType>(*options.peripheral)) == nullptr) {
    ok = false;
  }

  if (!options.preScript.empty())
    ok = RunCommandLineScript(host, options.preScript, "Unable to execute pre-script: ") && ok;
  if (!options.gifPath.empty() || !options.screenshotPath.empty()) host.canvasUpdates = true;

  // A run that ends before its first frame (a step it needs failed) says a
  // stop that came before then as every stopped run does, once, after the
  // reason it could not go on, and ends with the signal's status.
  const auto endBeforeTheFrames = [&host] {
    ShowUserMessages(host);
    const int signal = platform::InterruptSignal();
    if (signal == 0) return 1;
    SayTheStop(host, signal, false);
    return platform::InterruptExitStatus(signal);
  };

  RequestedLoad load(host);
  if (!exiting() && !options.loadPath.empty() && load.Load() != Status::ok && !IsInterrupted()) {
    // Nothing after a failed load runs, the write-back of the recent lists
    // included; the host's messages say why it failed. A load that the user
    // interrupted ends the run as any interrupted run ends (a script file
    // that starts once the run was stopped stops at once, and has loaded).
    return endBeforeTheFrames();
  }
  // A script or the load may have replaced the machine.
  machine = host.GetMachine();
  if (machine == nullptr) {
    Log(2, "Unable to create machine.");
    return endBeforeTheFrames();
  }
  if (!options.loadPath.empty() && !IsInterrupted()) Log(0, "Running " + utils::GetModelName(machine->GetModel()));
  if (!exiting() && (!HasItsROMs(*machine) || !CanReadLoadedTape(host.GetDeck(), *machine) ||
                     (!options.savePath.empty() && !CanSaveAs(*machine, options.savePath)) ||
                     !KeepsOffTheInputs(host))) {
    return endBeforeTheFrames();
  }
  if (!host.canvasUpdates) Log(1, "Canvas updates are disabled.");

  if (!exiting() && !StartRecorders(session)) {
    return endBeforeTheFrames();
  }
  if (!exiting()) ok = RunLister(host, *machine) && ok;
  // Once the user has stopped the run, neither --postscript nor the snippets
  // start: they would stop at once.
  if (!exiting() && !IsInterrupted() && !options.postScript.empty())
    ok = RunCommandLineScript(host, options.postScript, "Unable to execute post-script: ") && ok;
  if (!exiting() && !IsInterrupted()) ok = RunSnippets(host) && ok;

  if (!exiting()) {
    // --timeout alone gives the run its emulated time when no other loop
    // would: no playback asked for and no script waiting to go on.
    const bool otherLoop = options.playRecording || options.playTape || options.playFolder ||
                           (host.GetLua().BuiltState() != nullptr && host.GetLua().BuiltState()->IsResumable());
    if (options.playRecording && !IsInterrupted()) ok = PlayRecording(session) && ok;
    if (options.playTape && !exiting() && !IsInterrupted()) ok = PlayTape(session) && ok;
    if (options.playFolder && !exiting() && !IsInterrupted())
      ok = PlayRecordingFolder(options.recordingFolder) && ok;
    WaitForScript(session);
    if (!otherLoop && !exiting()) RunUntilTimeout(session);
  }
  // A command that a script started and that still runs once the run has
  // reached its limit is ended when its file closes, at the latest with the
  // host, rather than waited for (an interrupted run or os.exit does so too).
  if (LuaState* state = host.GetLua().BuiltState();
      state != nullptr && options.timeoutFrames > 0 && host.GetFramesRun() >= options.timeoutFrames)
    state->EndCommands();
  // Ctrl-C or SIGTERM ended the run early, as a timeout would: what it asked
  // to be written is written all the same, and the exit status says why it
  // stopped.
  const int signal = platform::InterruptSignal();
  if (signal != 0) SayTheStop(host, signal, true);
  if (!exiting() && signal == 0) ok = ScriptEndedWell(host) && ok;
  const bool testsPassed = TestSetsPassed(host);
  ok = testsPassed && ok;

  // What the run wrote: a failure here is never reported as success.
  bool written = FinishRecorders(session);
  platform::OutputSettled(options.gifPath.string());
  platform::OutputSettled(options.audioPath.string());
  machine = host.GetMachine();
  const bool screenshot = !options.screenshotPath.empty() && machine != nullptr;
  if (screenshot && host.CheckOutputPath(options.screenshotPath, "save GIF screenshot") != Status::ok) {
    written = false;
  } else if (screenshot) {
    const Status status = AnimatedGIFRecorder::SaveScreenAsGIF(*machine, options.screenshotPath,
                                                               settings.GIFIncludeBorder, options.flashingScreenshot);
    if (status != Status::ok) {
      Log(1, "Unable to save GIF screenshot: " + OutputFailureText(status, options.screenshotPath));
      written = false;
    }
  }
  platform::OutputSettled(options.screenshotPath.string());
  if (options.showState && machine != nullptr && !exiting()) {
    std::vector<std::string> lines;
    machine->DumpState(lines);
    for (const std::string& line : lines) ShowUserLine(line);
  }
  // A stopped run saves the machine as it stands, but not one in which the
  // command line's --load never happened: the snapshot would pass for one of
  // the loaded machine (and would replace the very file that the load
  // was to read), so it is not written and the user is told why, as a second
  // signal names what it did not write. The host reports a failed save itself.
  const std::string unfinished = signal != 0 ? load.NotDone(signal) : std::string();
  if (!options.savePath.empty() && !exiting() && !unfinished.empty()) {
    Log(1, unfinished + "; not written: " + options.savePath.string());
  } else if (!options.savePath.empty() && !exiting() && host.Save(options.savePath, true) != Status::ok) {
    ok = false;
  }
  platform::OutputSettled(options.savePath.string());

  // The run is over: the machine goes now, so that its disks and cartridges
  // are written back while what became of them can still be shown. A
  // write-back that failed is an error message, and the changes it held are
  // lost: the run has failed.
  ShowUserMessages(host);
  host.DestroyMachine();
  if (!ShowEjectMessages(host)) written = false;
  // Changes lost earlier in the run (a disk or cartridge swapped, a new
  // machine, a hard reset) fail it the same way, and so do an output that
  // a script asked for over one of the run's inputs (or into the file of
  // --makegif or --recaudio) and a recording that could not be written.
  if (host.GetLostChangesCount() != 0 || host.GetRefusedOutputCount() != 0 || host.GetFailedRecordingCount() != 0)
    written = false;
  // Only the recent-file lists are written back, and the input profiles when
  // a script changed them; --readonly keeps them as they were, and a
  // database that could only be read has said at its open that nothing is
  // stored.
  if (options.loadConfiguration && !options.readOnly && settings.ProgramDatabase != nullptr &&
      settings.ProgramDatabase->IsOpen() && !settings.ProgramDatabase->NothingKept()) {
    ProfileManager& profiles = ProfileManager::Instance();
    ConfigSerialiser serialiser(settings, &settings.ProgramDatabase->connection, &profiles);
    if (!serialiser.Write(ConfigSerialiser::kPartRecentLists)) {
      Log(2, "Unable to write the recent file lists to the database");
      written = false;
    }
    if (profiles.Changed() && !serialiser.Write(ConfigSerialiser::kPartInputProfiles)) {
      Log(2, "Unable to write the input profiles to the database");
      written = false;
    }
  }
  if (signal != 0) return platform::InterruptExitStatus(signal);
  if (const std::optional<int> code = host.GetLua().ExitCode()) {
    Log(0, "The script ended the run with os.exit(" + std::to_string(*code) + ")");
    return *code == 0 && (!written || !testsPassed) ? 1 : *code;
  }
  return ok && written ? 0 : 1;
}
