#pragma once
// The process-wide settings of the product: emulator, debugger, sound, tape,
// snapshot, recording and display options shared with the screensaver and the
// graphical front end, plus the recent lists, window placements, ROM choices,
// snippets and per-file customisations.
//
// Every setting is a plain public field read and written in place. The name of
// a scalar field is its key in the key/value table, except the keys that begin
// with "gen.": their fields replace the dot with an underscore
// ("gen.show_hidden_numbers" is gen_show_hidden_numbers), and the Jupiter
// ACE's JupiterShowBASICErrors, which is stored under "ZX80ShowBASICErrors".
//
// The object has no lock. SettingsStore::Instance constructs it safely when
// several threads ask at once; after that its fields are plain values.
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/Enums.h"
#include "foundation/RecentList.h"
#include "foundation/SettingsRecords.h"
#include "foundation/TextHistory.h"

class Database;

// The scalar settings with their defaults, in the order of the key table the
// serialiser reads and writes. SettingsStore::SetDefaults restores exactly
// these, by assigning a fresh SettingsValues.
struct SettingsValues {
  std::int32_t EmulationSpeedPercent = 100;
  std::int32_t PlaySelection = 0;  // screensaver: 0 all scripts, 1 the selection
  std::int32_t PlayMode = 1;       // screensaver: 0 sequential, 1 random
  std::int32_t PlayTime = 120;     // screensaver: seconds per script, 0 never change
  std::int32_t IF1Microdrives = 2;
  std::wstring ArchiveFolder;
  std::int32_t InformationBarMessageDuration = 10;
  bool ShowInformationBarMessages = true;
  bool Muted = false;
  bool EmulateBeeper = true;
  bool EmulateAY = true;
  bool TapeHearNoises = true;
  bool HearSpeech = true;
  bool HearSamples = true;
  bool LogSpeech = true;
  std::int32_t BeeperVolume = 100;
  std::int32_t AYVolume = 100;
  std::int32_t TapeVolume = 20;
  std::int32_t SpeechVolume = 100;
  std::int32_t SamplesVolume = 100;
  std::int32_t TapeLoadModel = static_cast<std::int32_t>(Model::none);
  std::int32_t MicrodriveCartridgeLoadModel = static_cast<std::int32_t>(Model::none);
  std::int32_t HotKey = 0x70;  // F1 without modifiers
  bool TapeAutoLoad = true;
  bool TapeEdgeDetection = false;
  bool TapeAutoStopStart = true;
  bool TapeFlashLoad = true;
  bool TapeUnthrottledLoad = false;
  bool TapeAutoShowBrowser = true;
  bool TapeBrowserShowData = false;
  bool TapeBrowserShowMoreInfo = false;
  bool Log = true;
  bool PauseWhenMinimised = true;
  bool ArchiveRescanBeforeUse = true;
  bool IncludeDefaultArchive = true;
  bool IncludeCompressedFilesInArchive = false;
  bool ImportedFromGB1 = false;  // written, never read back
  bool TakeSnapshotScreenshots = true;
  bool VerticalSync = true;
  bool FirstTimeGUIRun = true;
  bool ShowMicrodriveWhenPresent = false;
  bool ShowMicrodriveWhenAccessed = true;
  bool ShowMicrodriveMapToo = false;
  bool FloppyAutoBoot = true;
  bool ShowFloppyWhenPresent = false;
  bool ShowFloppyWhenAccessed = true;
  bool ShowFloppyDiskMap = false;
  bool ShowFloppyDiskMapScaled = false;
  bool ShowFloppyDiskMapSectorAccess = true;
  bool Issue2 = false;
  bool Multiface128For48kSpectrum = false;
  bool Multiface1Visible = true;
  bool LateTimings = true;
  bool EnablePlus3DriveB = false;
  bool EnablePlus3SpeedlockDetection = true;
  bool GenuineKempstonJoystickInterface = true;
  bool ZX80ShowBASICErrors = true;
  bool ZX80UseZX81ROM = false;
  bool ZX81ShowBASICErrors = true;
  std::int32_t FloppyDiskMapSectorAccessColdTime = 10;
  std::uint16_t ZX80RAMSize = 16;  // KiB
  std::uint16_t ZX81RAMSize = 16;  // KiB
  std::uint16_t JupiterRAMSize = 19;  // KiB
  bool JupiterShowBASICErrors = true;  // key "ZX80ShowBASICErrors", see above
  bool ZXPrinterSaveRollInSZX = true;
  std::int32_t ZXPrinterExportLines = 0;
  std::int32_t LastModel = static_cast<std::int32_t>(Model::spectrum_48k);
  bool LoadSnapshotPreview = true;
  bool SaveSnapshotPreview = true;
  bool PreviewAssembly = false;
  bool PreviewShowBASIC = true;
  bool PreviewShowUserVars = false;
  bool CompressZ80Snapshot = true;
  bool CompressSZXSnapshot = true;
  bool EmbedSZXTapeImages = true;
  bool CompressRZXPlaybackData = true;
  bool RZXRebuildSnapshotsOnImport = false;
  bool RZXLastFrameOptimisation = true;
  bool RZXAutoRollbacks = true;
  std::int32_t RZXAutoRollbackMinutes = 5;
  std::int32_t GIFTargetFPS = 25;
  bool GIFIncludeBorder = true;
  bool GIFOptimiseTransparency = true;
  bool GIFOptimiseSubWindow = true;
  bool AsmShowSuccessfulMessage = true;
  std::int32_t DebuggerAssemblerType = 0;
  bool DebuggerExposeSysVars = true;
  bool DebuggerAutoLoadSymbols = false;
  bool DebuggerAutoLoadSource = false;
  bool DebuggerAutoLoadROMSymbols = false;
  bool DebuggerShowOpcodes = true;
  bool DebuggerShowSymbols = true;
  bool DebuggerShowSource = true;
  bool DebuggerShowFullAddress = false;
  bool DebuggerShowCallStack = true;
  bool DebuggerUnderlineHyperlinks = true;
  bool DebuggerUppercaseDisassembly = false;
  bool DebuggerSaveBreakpoints = true;
  bool DebuggerShowBreakpointHitMsg = true;
  bool DebuggerPeekDisasm = true;
  bool DebuggerUseAsmCache = true;
  bool DebuggerTrackChangedMemory = true;
  bool DebuggerAutoExpireTrackedMemory = false;
  bool DebuggerUpdateMemoryWhileRunning = true;
  bool DebuggerViewNativeCharset = false;
  bool DebuggerBlankLineAfterBranch = true;
  bool DebuggerShowSingleStepTimes = true;
  bool DebuggerShowAllDisplayWritesImmediately = false;
  bool ShowZXPrinterWhenPresent = false;
  bool ShowZXPrinterWhenAccessed = true;
  bool gen_show_manifest_version = false;
  bool gen_spool_at_max_speed = false;
  bool UsingCustomDisplayScale = false;
  bool UseAuxSnapshotFiles = false;
  std::int32_t DebuggerShowSingleStepTimesPosition = 1;
  std::int32_t StartupModel = static_cast<std::int32_t>(Model::none);
  bool AutomaticLoadState = false;
  bool AutomaticSaveState = true;
  bool ShowLogOnStartup = false;
  bool ReopenToolsOnStartup = false;
  bool DebuggerResolveInHex = true;
  bool DebuggerUseRegex = false;
  bool ViewExecutionTimes = false;
  bool SubstitutePentagon128K = false;
  bool VerboseInformation = false;
  bool ShowMachineStateOnLoad = false;
  bool LogToDebugOutput = false;
  bool LogToDatabase = false;
  bool gen_show_hidden_numbers = false;
  bool gen_show_hidden_numbers_only_when_different = false;
  bool gen_show_basic_lines_containing_code = true;
  bool gen_show_version_num = false;
  std::int32_t DisplayRenderer = 0;
  std::int32_t ShiftKeys = 1;
  double DisplayScale = 2.0;
  double CustomDisplayScale = 2.0;
  std::int32_t DisplayBorder = 50;
  std::int32_t WindowsOpenAtShutdown = 0;
  std::int64_t LastOptionsPage = 0;
  std::string DebuggerLastAssembly;
  std::string LastSysVarSelected;
  bool AllowControllerOverrides = false;
  bool DebuggerAssemblyAutoIncrement = true;
  bool MsgWinShowTimestamps = false;
  bool MsgWinShowHeaders = true;
  bool MsgWinShowLuaBar = true;
  bool AsmOnErrorRunProgram = false;
  std::wstring AsmOnErrorProgramPath;
  std::string AsmOnErrorProgramArgs;
  // Diagnostic levels of their channels: 0 off, higher logs more.
  std::int32_t AssemblerLogLevel = 0;
  std::int32_t FloppyLogLevel = 0;
  std::int32_t TapeLogLevel = 0;
  std::int32_t AYLogLevel = 0;
  std::int32_t EventLogLevel = 0;
  std::int32_t HardwareLogLevel = 0;
  std::int32_t DebuggerLogLevel = 0;
  std::int32_t ZXInterface1LogLevel = 0;
  std::int32_t GameControllerLogLevel = 0;
  std::int32_t SnapshotProcessingLogLevel = 0;
  // The most memory the host's scripts may hold, in MiB (16 to 1,048,576);
  // past it a script ends with "not enough memory".
  std::int32_t ScriptMemoryLimitMiB = 1024;
  std::uint16_t DebuggerLastPokeAddress = 0x4000;
  bool SrchNewestFirst = false;
  std::int64_t AutorunSnippetNum = 0;  // 0 none, 1..10 a snippet
  std::int64_t LastSnippetViewed = 0;
  std::string SrchFilter;
  std::string CalculatorInput;
};

// What machines, devices, tapes and snapshot code read: the scalar settings
// and the ROM choices. Each machine host holds its own copy, so hosts running
// in several threads (folder playback) each read and change only theirs; the
// process-wide SettingsStore below is one of these too, and is where front
// ends read and write the values that are loaded and saved.
struct MachineSettings : SettingsValues {
  static constexpr std::size_t kROMCount = 21;  // one per ROMPage 0..20

  // Indexed by ROMPage; each record has its own changed flag.
  std::array<ROMSettings, kROMCount> ROMs;
};

class SettingsStore : public MachineSettings {
 public:
  static constexpr std::size_t kSnippetCount = 10;
  static constexpr std::size_t kWindowCount = 16;

  // The process-wide object, constructed with its defaults on first use.
  static SettingsStore& Instance();

  // A fresh object with every default; Instance is the one the program uses.
  SettingsStore();
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // A copy of the values machines read, for a host's own settings.
  MachineSettings MachineValues() const { return *this; }

  // Gives every setting its default. The recent lists and text histories keep
  // what they hold (after a read that found no configuration they hold what
  // the same read loaded), and AppMode and the database pointer stay.
  void SetDefaults();
  // Replaces the per-file customisations by the two built-in entries.
  void AddBuiltInSnapCustom();
  // Puts the ten default snippets into their slots, overwriting user snippets.
  void SetDefaultSnippets();
  // Stores a model's peripheral mask; marks the map changed when the mask
  // differs from the held one (a model without an entry counts as 0).
  void SetModelPeripherals(Model model, std::uint32_t mask);
  // Replaces the entry with the same uuid or appends a new one; marks the
  // list changed unless an identical entry was already held.
  void SetSnapCustom(SnapCustomEntry entry);

  // 0 until the entry point sets it: 1 the command-line program, 2 the
  // screensaver (which keeps its key/value settings in table "configuration").
  std::int32_t AppMode = 0;

  // Recent file paths, front first, by their number in the recent table.
  RecentList RecentSnapshots{1};
  RecentList RecentTapes{8};
  RecentList RecentScripts{2};
  RecentList RecentMicrodrives{3};
  RecentList RecentPokes{4};
  RecentList RecentRecordings{5};  // RZX
  RecentList RecentDisks{6};
  RecentList RecentSources{10};  // assembler sources
  RecentList RecentScreenshots{16};
  RecentList RecentArchives{15};  // archive folders

  // The graphical front end's text histories, by their number in the recent table.
  TextHistory TextList7{7, 100};
  TextHistory TextList14{14, 20};
  TextHistory TextList9{9, 20};
  TextHistory TextList11{11, 20};
  TextHistory TextList12{12, 20};
  TextHistory TextList13{13, 20};
  TextHistory TextList17{17, 20};

  // Peripheral mask per model: bit n attaches the add-on of PeripheralType n.
  std::map<Model, std::uint32_t> ModelPeripherals;
  bool ModelPeripheralsChanged = false;

  std::array<WindowPlacement, kWindowCount> WindowPlacements;

  // Numbers of the one-off messages the user has already been shown.
  std::set<std::int32_t> MessagesShown;
  bool MessagesShownChanged = false;

  // The debugger's memory tabs by tab number; each tab has its own changed flag.
  std::map<std::int32_t, MemoryTabSettings> MemoryTabs;

  // Per-file customisations in insertion order.
  std::vector<SnapCustomEntry> SnapCustoms;
  bool SnapCustomsChanged = false;

  std::set<std::int32_t> SnippetIndexes;
  std::array<Snippet, kSnippetCount> Snippets;  // snippet n (1..10) is Snippets[n - 1]
  bool SnippetsChanged = false;

  std::vector<std::string> WatchExpressions;  // in watch order
  bool WatchExpressionsChanged = false;

  // The program database, not owned; null until the entry point sets it.
  Database* ProgramDatabase = nullptr;
};
