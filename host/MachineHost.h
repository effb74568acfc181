#pragma once
// The one object through which a front end (the console program, the
// screensaver, a folder-playback worker) and the scripting interface reach an
// emulated machine. It owns the current machine and what lives around it for
// one emulation run: the tape deck, the debugger's evaluator and symbols, the
// Lua interface, the user-message queue, the observer list and the frame
// pacing state. The machine, the tape deck, the debugger code and the
// scripting interface reach it only through the small interfaces it
// implements (MachineHostServices, CassetteDeckHost, DebuggerHost,
// ScriptHost, UserMessageSink).
//
// A host is used by one thread at a time. Inside it, `messagesMutex_` guards
// the message queue and `observersMutex_` the observer list and every
// notification; the two are never held together.
//
// It also keeps the reader of the last snapshot load as its current reader
// (a placeholder reader stands in while there is none), which the machine
// reaches through SnapshotReaderLink (the SLT level trap).
//
// File classes whose loaders the host does not hold end their load as
// unsupported.
//
// Destroying the host destroys the machine first, then finalises the WAV
// recording and the GIF, then the rest.
#include <boost/circular_buffer.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Enums.h"
#include "foundation/MessageStyle.h"
#include "base/Status.h"
#include "host/HostRecords.h"
#include "host/IObserver.h"
#include "host/LoadReport.h"
#include "machine/DebuggerHost.h"
#include "machine/FrameEndLink.h"
#include "machine/MachineBreakpoint.h"
#include "machine/MachineHostServices.h"
#include "models/UserMessageSink.h"
#include "scripting/lua/ScriptHost.h"
#include "snapshot/SnapshotHost.h"
#include "tape/CassetteDeckHost.h"

namespace glimz80 {
class Z80Assembler;
struct AssemblerOptions;
struct AssemblyResults;
struct BreakRequest;
}  // namespace glimz80
class AnimatedGIFRecorder;
class CassetteDeck;
class DataSource;
class DebuggerEvalExpr;
class LuaInterface;
class RecentList;
class RZXRecorder;
class SGDPokeManager;
class SnapshotReader;
class SymbolCollection;
class WAVRecorder;
struct InputState;

class MachineHost final : public MachineHostServices,
                          public FrameEndLink,
                          public DebuggerHost,
                          public CassetteDeckHost,
                          public ScriptHost,
                          public UserMessageSink,
                          public SnapshotHost {
 public:
  // Nanoseconds of a monotonic clock; the steady clock unless a test gives
  // another.
  using SteadyClock = std::function<std::int64_t()>;
  // Builds the (not yet initialised) machine of a model for the host; null
  // for a model it has no class for.
  using MachineFactory = std::function<std::unique_ptr<Machine>(Model model, MachineHostServices& host)>;

  // Queued user messages beyond this many are dropped.
  static constexpr std::size_t kMaxQueuedMessages = 11;
  // One frame of sound: 44,100 Hz at 50 frames a second.
  static constexpr std::size_t kAudioSamplesPerFrame = 882;
  // The largest archive member the loading road takes.
  static constexpr std::uint64_t kMaxArchiveMemberSize = 33'554'432;
  // The watchdog budget of a script resumed by a tick.
  static constexpr int kScriptInstructionBudget = 5'000'000;
  // Real frame times kept by FrameCompleted.
  static constexpr std::size_t kFrameDurationCount = 50;

  // `input` is the front end's input record (null for none); it goes to every
  // machine the host creates. `seed` replaces the random device's value.
  explicit MachineHost(InputState* input, SteadyClock clock = {}, std::optional<std::uint32_t> seed = {});
  ~MachineHost() override;

  // ==== Settings ====
  // The host's own settings, copied from the process-wide store when the host
  // is built: what its machine, devices, tapes and snapshots read. Hosts in
  // other threads have their own; nothing here reads the store while running.
  const MachineSettings& GetSettings() const override { return settings_; }
  // For a change to this host alone.
  MachineSettings& EditSettings() { return settings_; }
  // Copies the store's values again, after a front end or a script changed
  // the store.
  void ReloadSettings();

  // ==== Frames and pacing (MachineHostFrames.cpp) ====
  // One tick at `now` (steady-clock nanoseconds): wakes a sleeping script,
  // spools, runs a frame when one is due (or advances FLASH while paused),
  // counts it (and the open GIF's frames), sends the deferred notifications
  // and mixes the frame's sound into audioBuffer. True when a frame ran or
  // FLASH advanced.
  bool Update(std::int64_t now);
  // Whether a frame is due at `now`; moves the next frame time on when it is.
  bool IsFrameDue(std::int64_t now);
  // One tick at the clock's time with throttling off for that tick.
  bool RunFrameNow();
  // Frame-times ring, newest last (nanoseconds).
  const boost::circular_buffer<std::int64_t>& GetFrameDurations() const { return frameDurations_; }
  std::uint64_t GetFramesRun() const { return framesRun_; }
  // The host's clock: the time base of Update (steady-clock nanoseconds).
  std::int64_t Now() const { return clock_(); }
  std::int64_t GetNextFrameTime() const { return nextFrameTime_; }

  // ==== Machines (MachineHostMachines.cpp) ====
  Machine* GetMachine() override { return machine_.get(); }
  bool IsReadOnly() const override { return readOnly; }
  // none without a machine.
  Model GetModel() const;
  // Replaces the built-in classes by `factory` (tests); an empty one restores
  // them. A model the factory builds nothing for leaves the host without a
  // machine.
  void SetMachineFactory(MachineFactory factory) { factory_ = std::move(factory); }
  // True while the current reader plays an input recording back.
  bool IsPlayingRecording() const override;
  bool IsCanvasEnabled() const override { return canvasUpdates; }
  // Deletes the machine and drops the deferred notifications; tells nobody.
  void DestroyMachine();
  // The factory without guards; null, with the machine left in place, for a
  // model that the model table has no row for.
  Machine* MakeMachine(Model model) override;
  // Refused (null, the current machine kept) inside a breakpoint's snippet,
  // while an input recording is made and for a model that the model table
  // has no row for; otherwise MakeMachine. No peripherals are attached.
  Machine* CreateMachine(Model model);
  // CreateMachine, then the peripherals remembered for the model and those
  // the input profiles need.
  Machine* CreateMachineWithDefaultPeripherals(Model model) override;
  // CreateMachine, then the given peripherals; an empty set means the
  // defaults, a set holding none (31) means no peripherals at all.
  Machine* CreateMachineWithPeripherals(Model model, const std::set<PeripheralType>& peripherals);

  // ==== Run control (MachineHostMachines.cpp) ====
  // Returns whether the host was paused before the call.
  bool Pause(bool pause);
  bool IsPaused() const { return runState_ == RunState::paused; }
  RunState GetRunState() const { return runState_; }
  void SetMuted(bool muted);
  bool IsMuted() const { return muted_; }
  void SetThrottle(bool throttle);
  // Soft: the machine resets in place. Hard: a new machine of the same model
  // with its default peripherals; a refused creation keeps the old machine.
  void Reset(bool hard);
  // While an RZX recording runs, a change that its playback could not retrace
  // (a new machine, a soft reset, RAM cleared or filled with noise: the file
  // holds only the port reads and fetch counts of each frame) is refused:
  // true, and the log says what was prevented.
  bool RefusedWhileRecording(const std::string& what);

  // ==== Messages and observers (MachineHostMessages.cpp) ====
  void MessageForUser(const std::string& text, MessageStyle style, std::int32_t extra) override;
  // Shown as an error and counted: GetLostChangesCount() tells a run that
  // changes to its media were lost on the way (a swap, a new machine, a reset).
  void ReportLostChanges(const std::string& text) override;
  std::size_t GetLostChangesCount() const { return lostChanges_.load(std::memory_order_relaxed); }
  // The lines joined with LF (no LF before the first non-empty text), style error.
  void MessageLinesForUser(const std::vector<std::string>& lines);
  // Moves the oldest message into `out`; false, `out` untouched, when none waits.
  bool PopMessageForUser(UserMessage& out);
  std::size_t GetQueuedMessageCount();
  void NotifyObservers(std::uint32_t event, std::int64_t value) override;
  void NotifyObservers(ObserverEvent event, std::int64_t value) {
    NotifyObservers(static_cast<std::uint32_t>(event), value);
  }
  // Keeps the value for the end of the next tick; a later value for the same
  // event replaces it.
  void DeferNotification(ObserverEvent event, std::int32_t value);
  void FlushDeferredNotifications();
  void AddObserver(IObserver* observer);
  void RemoveObserver(IObserver* observer);

  // ==== Registers, addresses and expressions (MachineHostDebug.cpp) ====
  // Register indices 0 pc ... 22 wait; 0 without a machine or out of range.
  std::uint16_t GetZ80Register(std::int32_t index) const;
  void SetZ80Register(std::int32_t index, std::uint16_t value);
  // "[page name:]expression"; the caller presets `out` (address 0, pages any).
  bool ParseFullAddress(std::string_view text, PageDescriptor& out);
  // The debugger condition that holds when the conditional branch at
  // `location` is (or is not) taken; empty for other instructions.
  std::string MakeBranchCondition(PageDescriptor location, bool taken);
  // "expression[,format]" evaluated and formatted; false with an error text.
  bool EvalToString(const std::string& text, std::int64_t& value, std::string& result);
  // Runs settings snippet `index` (from 0) to completion.
  Status RunSnippet(std::uint64_t index);

  // ==== File loading (MachineHostLoad.cpp) ====
  Status LoadFile(const std::filesystem::path& path, bool addToRecent);
  Status LoadDataSource(std::shared_ptr<DataSource> source, bool addToRecent);
  Status ResolveAndLoad(const std::shared_ptr<DataSource>& source, bool addToRecent);
  Status LoadWithReport(const std::shared_ptr<DataSource>& source, FileClass fileClass);
  Status LoadByFileClass(const std::shared_ptr<DataSource>& source, FileClass fileClass);
  // The settings' recent list that remembers files of the class.
  static RecentList& RecentListForClass(FileClass fileClass);
  // Adds the path to the list of its class (by extension); nothing for an
  // unknown class.
  void AddToRecentFiles(const std::filesystem::path& path) override;
  // Attaches the peripherals and selects the controller profile that the
  // settings keep for the file's SHA-1.
  void ApplyPerFileDefaults(const std::shared_ptr<DataSource>& source);
  // Loaders at the end of the road.
  // Reads the snapshot's bytes (at most 32 MiB) and restores it through its
  // reader, which becomes the current reader whatever the result; a failed
  // read resets the machine. Then the side file (UseAuxSnapshotFiles, plain
  // files only, not for screens), the reader's pause request and
  // ResetOrStateLoaded.
  Status LoadSnapshot(const std::shared_ptr<DataSource>& source, FileClass fileClass);
  Status InsertDisk(const std::shared_ptr<DataSource>& source);
  Status InsertMicrodriveCartridge(const std::shared_ptr<DataSource>& source);
  Status LoadPokeFile(const std::shared_ptr<DataSource>& source);
  Status RunScriptFile(const std::shared_ptr<DataSource>& source);
  // The assembly of a loaded source: Assemble, then EXECUTE (the new tape
  // into the deck, or the deck stopped) and the load report; after an error
  // the program at error (OpenEditorAtError).
  Status AssembleFile(const std::shared_ptr<DataSource>& source);
  // Clears the loaded file's symbols, then reads the symbol file (".sym",
  // DebuggerAutoLoadSymbols) and the listing (".lst", DebuggerAutoLoadSource)
  // named like the loaded file beside it, in the DebuggerAssemblerType format.
  void LoadSymbolsForFile(const DataSource& source);
  // The reader for the source's type (by name, else by size) after its
  // Read; null, with `status` unsupported, for a type without a reader.
  std::unique_ptr<SnapshotReader> ReadSnapshot(const std::shared_ptr<DataSource>& source, Status& status);
  // Saves the machine in the format of the path's extension.
  // unsupported_by_snapshot for a type the machine cannot save or that has
  // no writer, no_machine without a machine, prohibited over an input of
  // the run (CheckOutputPath), else the writer's or the file's status; a
  // failure is logged "Unable to save: ".
  Status Save(const std::filesystem::path& path, bool addToRecent);
  // When a reader is current: the machine's normal frame events are
  // rescheduled and the reader dropped.
  void StopPlayback();
  // The current reader, else the placeholder.
  SnapshotReader& GetCurrentReader();
  SnapshotReaderLink* GetSnapshotReader() override;
  void ClearLoadedFileSymbols();

  // ==== Inputs and outputs of the run (MachineHostOutputs.cpp) ====
  // Every file the run reads is an input of the run (platform/RunInputs):
  // the files the host loads (for an archive member, the archive), the
  // script files it runs and the symbol files beside a loaded program, noted
  // here, and what the layers below read themselves (the ROMs, the settings
  // database, the disks and cartridges in the drives...). No output of
  // the run replaces one. Inputs keep what was there before the run: a path
  // that names no file was not read, and a file an output of this run wrote
  // stays that output when the run reads it back (the rules for outputs
  // below decide what replaces it). The one exception: a snapshot saved over the
  // snapshot file the machine was last loaded from, in that file's own
  // format, which keeps a program's progress in its own file. Nor do two
  // outputs of the run share a file: a recording in progress, or an output
  // the front end has reserved, is replaced only by an output of its kind.
  void NoteRunInput(const std::filesystem::path& path);
  // Keeps `path` for an output that the front end writes later (the command
  // line's): until then only an output of the same `what` (as
  // CheckOutputPath takes it) may be written there.
  void ReserveOutput(const std::filesystem::path& path, const std::string& what);
  // ok when `output` may be written: it is no input of the run, or it is
  // `replaceable`, the one input this output may replace (Save passes the
  // loaded snapshot; a medium saved to its own image file passes that file),
  // named with an extension of that file's own format; and it is no other
  // output of the run of another kind. Otherwise logs the error "Unable to
  // <what>: ..." with the reason, counts the refusal and returns prohibited.
  Status CheckOutputPath(const std::filesystem::path& output, const std::string& what,
                         const std::filesystem::path& replaceable = {});
  // Whether `output` is an output of the run of another kind than `what`:
  // a recording in progress or a reserved output (the part of
  // CheckOutputPath that keeps two outputs apart).
  bool IsOutputOfRun(const std::filesystem::path& output, const std::string& what) const;
  // The snapshot file the machine was last loaded from; empty for none.
  const std::filesystem::path& GetLoadedSnapshotPath() const { return loadedSnapshot_; }
  // Outputs refused so far: a run that asked for one has failed.
  std::size_t GetRefusedOutputCount() const { return refusedOutputs_; }

  Status GetLastLoadStatus() const { return lastLoadStatus_; }
  const std::string& GetLastLoadedPath() const { return lastLoadedPath_; }
  FileClass GetLastFileClass() const { return lastFileClass_; }

  // ==== The assembler bridge (MachineHostAssembler.cpp) ====
  // The host's one assembler, made on first use; its messages go to the log.
  glimz80::Z80Assembler& CreateAssembler();
  void OnAssemblerMessage(MessageStyle style, const std::string& text);
  // One assembly and everything after it: the output put into a machine of
  // the target model (registers and program counter set), the SAVESNAP
  // snapshots, the tape image and the BREAK breakpoints; a summary for the
  // user when a step after the run failed or AsmShowSuccessfulMessage is
  // on. A failed assembly leaves the machine as it was. Never throws: any
  // failure inside is unexpected, with a log line. A read-only host marks
  // the request read-only.
  Status Assemble(glimz80::AssemblerOptions& request);
  // Puts the assembler's pages into a machine of `target` (48K for none):
  // a new one in copy mode NEW, else the current one when its model is the
  // target; unsupported from a machine that takes no assembled code.
  Status TransferAssemblerOutput(Model target);
  // Saves one snapshot per SAVESNAP request, each starting at its own start
  // address, else END's; the program counter is restored afterwards. False
  // when any of them was refused or could not be written.
  bool SaveSnapshotDirective(glimz80::AssemblyResults& results);
  // The breakpoints of the last run's BREAK directives replace the user's
  // breakpoints of the machine; the side files of the snapshots this run
  // wrote keep them (or are removed when there are none). The status of
  // the first request that failed, else ok.
  Status ApplyBreakDirectives();
  Status AddBreakDirectiveBreakpoint(const glimz80::BreakRequest& request);
  Status BuildBreakCondition(const glimz80::BreakRequest& request, MachineBreakpoint& breakpoint,
                             MachineBreakpointType type);
  // Logs "\"source\"(line) : text" at the severity (1 warning, 2 error).
  void ReportBreakDirectiveError(const glimz80::BreakRequest& request, const std::string& text, int severity);
  // Starts the program of AsmOnErrorProgramPath at the place of the last
  // error, only in application mode 0 (neither program of this system) and
  // never on a read-only host; true when it was started.
  bool OpenEditorAtError();
  // The program's arguments: the template split at blanks and tabs, the
  // first "$(PATH)", "$(LINE)" and "$(COL)" of each part replaced.
  static std::vector<std::string> MakeErrorProgramArguments(const std::string& argumentTemplate,
                                                            const std::string& path, std::uint64_t line,
                                                            std::uint64_t column);
  glimz80::Z80Assembler* GetAssembler() const { return assembler_.get(); }
  // The machine's running T-state count when the last assembled output was
  // put into it; 0 before any.
  std::uint64_t GetAssemblerExecStartTStates() const { return assemblerExecStart_; }
  // Times the code of the last assembly: runs the machine from its start
  // (END's address, else the first byte written) until the program counter
  // leaves the assembled range, for at most 50 frames; the T-states it took,
  // 0 after a time-out (with a warning) or without a machine.
  std::uint64_t ProfileAssembledCode();

  // ==== Session recorders ====
  // What CheckOutputPath is told a recording's output is.
  static constexpr const char* kRecordGIF = "record GIF";
  static constexpr const char* kRecordAudio = "record audio";
  // What CheckOutputPath is told the assembler's own output files (symbols,
  // listing, binaries) are.
  static constexpr const char* kAssemblerOutput = "write the assembler's output file";
  // Who asks for a session recording to start or stop: a script (or any
  // caller of the host's own), or the front end for the recording its
  // command line asked for (ReserveRecording).
  enum class RecordingRequest { script, frontEnd };
  // The recording of `what` (kRecordGIF or kRecordAudio) into `path` that
  // the front end's `option` (glimcli's "--makegif", "--recaudio") asks for:
  // the path is reserved (ReserveOutput), a script's recording of that kind
  // into that file is refused (prohibited), and a script's start or stop
  // that ends the front end's recording, or the front end's start that ends
  // a script's, is logged with the files named.
  void ReserveRecording(const std::filesystem::path& path, const char* what, const std::string& option);
  // Replaces the host's GIF recorder (observers hear GIFRecording 0 for the
  // old one, which is ended as StopRecordingGIF ends it) by one that records
  // the machine's screen at `fps` captures a second (0: not animated, every
  // frame added); GIFRecording 1 when it began. no_machine without a
  // machine; prohibited over an input of the run or over another output of
  // it, the front end's recording included (ReserveRecording).
  Status StartRecordingGIF(const std::filesystem::path& path, int fps, bool includeBorder,
                           RecordingRequest by = RecordingRequest::script);
  // Finalises and drops the GIF recorder (GIFRecording 0); ok without one.
  // A GIF without a frame yet gets the screen as it is, so that it is a
  // picture rather than a file the encoder cannot close. A GIF that could
  // not be written counts as a failed recording.
  Status StopRecordingGIF(RecordingRequest by = RecordingRequest::script);
  // Adds the current screen to an open GIF, outside the frame pacing.
  void AddGIFFrame();
  AnimatedGIFRecorder* GetGIFRecorder() const { return gifRecorder_.get(); }
  // Replaces the host's WAV recorder (the old one is ended as
  // StopRecordingAudio ends it) by one that writes to `path`, naming the
  // current model ("<none>" without a machine); prohibited over an input of
  // the run or over the front end's recording. The front end hands it each
  // frame's mixed samples.
  Status StartRecordingAudio(const std::filesystem::path& path, RecordingRequest by = RecordingRequest::script);
  // Finalises and drops the WAV recorder (no notification); ok without one.
  // A file that could not be written counts as a failed recording.
  Status StopRecordingAudio(RecordingRequest by = RecordingRequest::script);
  // Session recordings that were ended (replaced, stopped) but could not be
  // written: a run that made one has failed. The recorder's log line and
  // message name the file.
  std::size_t GetFailedRecordingCount() const { return failedRecordings_; }
  WAVRecorder* GetWAVRecorder() const { return wavRecorder_.get(); }
  SGDPokeManager& GetPokeManager() { return *pokeManager_; }
  // The host's input recorder; machine creation is refused while it records.
  RZXRecorder& GetRZXRecorder() { return *rzxRecorder_; }

  // ==== Services for the machine, the deck, the debugger and scripts ====
  std::uint32_t DrawRandomSeed() override;
  std::unique_ptr<MachinePeripheral> CreatePeripheral(Machine& machine, PeripheralType type,
                                                      const std::optional<int>& extra) override;
  bool IsJoystickEmulated(std::int32_t emulatedJoystick) override;
  // At the machine's frame end: the current (or placeholder) reader's frame
  // end, then the real time the frame took.
  void EndPlaybackFrame() override;
  void FrameCompleted() override;
  bool IsThrottled() const override { return throttle_; }
  // Stores the flag; the machine that changes it tells the observers.
  void SetThrottled(bool throttled) override { throttle_ = throttled; }
  DebuggerHost* GetDebuggerHost() override { return this; }

  DebuggerEvalExpr& GetDebuggerEvaluator() override { return *evaluator_; }
  SymbolCollection& GetSymbolCollection() override { return *symbols_; }
  void ChangeBreakpointSnippetDepth(int delta) override { breakpointSnippetDepth_ += delta; }
  int GetBreakpointSnippetDepth() const { return breakpointSnippetDepth_; }
  int RunScriptText(std::string_view text) override;
  std::optional<std::string> GetSnippetCode(std::uint32_t number) override;
  std::optional<std::uint32_t> GetCurrentTapeBlock() override;
  // The attached ZX Printer's stylus and paper; empty without one.
  std::optional<PrinterState> GetPrinterState() override;
  std::int32_t GetBorderColour() override;

  Status QueueKeystrokes(const std::string& text) override;
  void AddToLoadReport(const std::string& text) override { loadReport.Add(text); }
  bool GetTapeAutoLoad() const override { return tapeAutoLoad; }
  bool GetTapeFlashLoad() const override { return tapeFlashLoad; }
  bool HasInputRecord() const override { return input_ != nullptr; }

  const std::filesystem::path& CurrentScriptPath() const override { return scriptPath_; }
  std::unique_ptr<TestSets>& TestSetsSlot() override { return testSets_; }

  std::int32_t GetInstanceId() const { return instanceId_; }
  CassetteDeck& GetDeck() { return *deck_; }
  LuaInterface& GetLua() { return *lua_; }
  MouseState* GetMouse() const { return mouse_; }
  // The value every new machine draws for its RAM fill.
  std::int32_t DrawRandomValue();

  // ==== Flags the front ends and scripts read and set ====
  bool hexDisplay = true;       // DebuggerResolveInHex
  bool readOnly = false;        // generate or modify no file unless asked to
  bool canvasUpdates = true;    // folder playback turns the screens off
  bool tapeAutoLoad = true;     // TapeAutoLoad, read by the deck
  bool tapeFlashLoad = true;    // TapeFlashLoad, read by the deck
  bool pauseOnCreation = false;
  bool hearBeeper = true;
  bool hearAY = true;
  bool hearTape = true;
  bool hearSpeech = true;
  bool hearSamples = true;
  // The screensaver's log writes the path or name in the error lines of a
  // refused or failed load between double quotes; glimcli's has it bare. The
  // load report keeps the bare form either way.
  bool quoteNamesInLoadLog = false;
  // The sound of the frame just run, mixed by Update after each frame; the
  // front end reads it from here.
  std::vector<std::int16_t> audioBuffer;
  // Lets a script ask the front end to show the queued messages now.
  std::function<void()> flushMessages;
  // Told of each output refused (GetRefusedOutputCount) and each recording
  // that could not be written (GetFailedRecordingCount) as it is counted, in
  // the words of its log line: a front end whose log nobody reads says it.
  std::function<void(const std::string&)> outputFailed;
  LoadReport loadReport;

 private:
  // Runs the machine until the frame ends or a stop reason ends the call;
  // false when no frame ran (a played recording that has just ended runs
  // none past its last).
  bool ExecuteFrame(std::int64_t now);
  // The start of a frame while an input recording is made: the frame's
  // interrupt, then the recorder's frame mark.
  void MarkRecordedFrame(Machine& machine);
  // The sound of the frame just run in audioBuffer: silence, then, unless the
  // host is muted, every sound device of the machine in its order whose kind
  // the hear* switches let through (a kind without a switch always is); an
  // open WAV recording receives the frame.
  void MixAudio();
  // Pauses as Pause(true) does; used by the frame loop's stops.
  void PauseFromFrame();
  void StopTapeIfRecording();
  void HandToMachine(Machine& machine);
  void AttachPeripherals(std::uint32_t mask);
  // Tells the user that the device of `type` could not be attached, and why.
  void ReportRefusedPeripheral(PeripheralType type, const std::string& why);
  Status AssembleAndApply(glimz80::AssemblerOptions& request);
  // Notes the file of a load as an input, before the load; after it, a
  // snapshot that loaded becomes the one a save may replace.
  void NoteLoadedSource(const DataSource& source);
  void NoteLoadedSnapshot(const DataSource& source, Status status);
  // A recording the front end reserved (ReserveRecording): its path, the
  // option that asked for it (an empty path while it has none), and whether
  // the host's recorder of that kind is now the front end's.
  struct FrontEndRecording {
    std::filesystem::path path;
    std::string option;
    bool recording = false;
  };
  // A script's recording into the file of the front end's: logged and
  // counted as a refused output (prohibited). ok otherwise.
  Status RefuseScriptRecording(const FrontEndRecording& held, const std::filesystem::path& path, const char* what);
  // Logs the end of the open recording `ending` of `kind` ("GIF", "audio")
  // when a script's start or stop (`cause` says which) ends the front end's
  // recording, or the front end's start ends a script's.
  void ReportRecordingEnd(const FrontEndRecording& held, const std::filesystem::path& ending, bool open,
                          const char* kind, RecordingRequest by, const std::string& cause);
  // The ends of StopRecordingGIF and StopRecordingAudio, whoever asked.
  Status EndGIFRecording();
  Status EndAudioRecording();

  // Declaration order is construction order (and reversed, destruction
  // order), with the observer list first so that it outlives the deck.
  std::vector<IObserver*> observers_;
  std::mutex observersMutex_;
  MachineSettings settings_;
  SteadyClock clock_;
  MachineFactory factory_;
  // Taken from the machines' sequence, so no host's number equals any
  // machine's configuration stamp.
  std::int32_t instanceId_ = 0;
  InputState* input_ = nullptr;
  MouseState* mouse_ = nullptr;
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<SGDPokeManager> pokeManager_;
  std::unique_ptr<SnapshotReader> emptyReader_;
  std::unique_ptr<SnapshotReader> currentReader_;
  std::unique_ptr<RZXRecorder> rzxRecorder_;
  std::string lastLoadedPath_;
  Status lastLoadStatus_ = Status::ok;
  struct ReservedOutput {
    std::filesystem::path path;
    std::string what;
  };
  std::vector<ReservedOutput> reservedOutputs_;
  std::filesystem::path loadedSnapshot_;
  std::size_t refusedOutputs_ = 0;
  // Counts the refusal or the failed recording and tells outputFailed.
  void CountRefusedOutput(const std::string& text);
  void CountFailedRecording(const std::string& text);
  // The recordings the front end reserved (ReserveRecording).
  FrontEndRecording frontEndGIF_;
  FrontEndRecording frontEndAudio_;
  std::size_t failedRecordings_ = 0;
  int breakpointSnippetDepth_ = 0;
  bool muted_ = false;
  bool throttle_ = true;
  std::int64_t nextFrameTime_ = 0;
  bool pacingStarted_ = false;
  RunState runState_ = RunState::paused;
  std::uint64_t framesRun_ = 0;
  std::int64_t frameStartTime_ = 0;
  boost::circular_buffer<std::int64_t> frameDurations_{kFrameDurationCount};
  std::unique_ptr<CassetteDeck> deck_;
  std::unique_ptr<SymbolCollection> symbols_;
  std::unique_ptr<DebuggerEvalExpr> evaluator_;
  std::mt19937 random_;
  std::mutex messagesMutex_;
  std::atomic<std::size_t> lostChanges_{0};
  std::deque<UserMessage> messages_;
  FileClass lastFileClass_ = FileClass::unknown;
  std::unique_ptr<LuaInterface> lua_;
  std::unique_ptr<glimz80::Z80Assembler> assembler_;
  std::uint64_t assemblerExecStart_ = 0;
  // The snapshots that SAVESNAP wrote in the last assembly: the only ones
  // whose side files the host writes or deletes.
  std::vector<std::filesystem::path> writtenSnapshots_;
  std::filesystem::path scriptPath_;
  std::unique_ptr<TestSets> testSets_;
  std::unique_ptr<AnimatedGIFRecorder> gifRecorder_;
  std::unique_ptr<WAVRecorder> wavRecorder_;
  std::uniform_int_distribution<std::int32_t> randomValue_{0, 2147483647};
  std::map<std::int32_t, std::int32_t> deferredNotifications_;
};
