#include "foundation/ConfigSerialiser.h"

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "foundation/GlimmyLog.h"
#include "foundation/SQLiteConnection.h"
#include "foundation/SQLiteStatement.h"
#include "foundation/ScopedTimer.h"
#include "foundation/SettingsStore.h"

namespace {

constexpr const char* kTag = "[CSBS] ";

// How a stored value is brought into range when it is read. Every rule takes
// the value as the front end stores it: an out-of-range number (or a negative
// one, compared as unsigned) is clamped or ignored, never used as it is.
enum class Rule {
  none,
  speedPercent,        // 1..100000
  zeroOrOne,           // taken only when 0 or 1
  displayScale,        // 1.0..4.0
  displayBorder,       // at most 100
  autorunSnippet,      // at most 10
  lastSnippet,         // at most 9
  microdriveCount,     // taken only when 0..8
  storedAsInt32,       // read as 32-bit and sign-extended, written as 64-bit
  scriptMemory,        // 16..1048576 (MiB)
};

using Field = std::variant<std::int32_t SettingsValues::*, bool SettingsValues::*,
                           std::uint16_t SettingsValues::*, std::int64_t SettingsValues::*,
                           double SettingsValues::*, std::string SettingsValues::*,
                           std::wstring SettingsValues::*>;

struct Key {
  std::string_view key;
  Field field;
  Rule rule = Rule::none;
  bool read = true;  // false: written, never read back
};

#define GLIM_KEY(name, ...) Key{#name, &SettingsValues::name __VA_OPT__(, ) __VA_ARGS__}

// Every scalar setting in the order it is read and written. The front end
// reads these rows too: the key texts are fixed.
const std::array kKeys{
    GLIM_KEY(EmulationSpeedPercent, Rule::speedPercent),
    GLIM_KEY(PlaySelection, Rule::zeroOrOne),
    GLIM_KEY(PlayMode, Rule::zeroOrOne),
    GLIM_KEY(PlayTime),
    GLIM_KEY(IF1Microdrives, Rule::microdriveCount),
    GLIM_KEY(ArchiveFolder),
    GLIM_KEY(InformationBarMessageDuration),
    GLIM_KEY(ShowInformationBarMessages),
    GLIM_KEY(Muted),
    GLIM_KEY(EmulateBeeper),
    GLIM_KEY(EmulateAY),
    GLIM_KEY(TapeHearNoises),
    GLIM_KEY(HearSpeech),
    GLIM_KEY(HearSamples),
    GLIM_KEY(LogSpeech),
    GLIM_KEY(BeeperVolume),
    GLIM_KEY(AYVolume),
    GLIM_KEY(TapeVolume),
    GLIM_KEY(SpeechVolume),
    GLIM_KEY(SamplesVolume),
    GLIM_KEY(TapeLoadModel),
    GLIM_KEY(MicrodriveCartridgeLoadModel),
    GLIM_KEY(HotKey),
    GLIM_KEY(TapeAutoLoad),
    GLIM_KEY(TapeEdgeDetection),
    GLIM_KEY(TapeAutoStopStart),
    GLIM_KEY(TapeFlashLoad),
    GLIM_KEY(TapeUnthrottledLoad),
    GLIM_KEY(TapeAutoShowBrowser),
    GLIM_KEY(TapeBrowserShowData),
    GLIM_KEY(TapeBrowserShowMoreInfo),
    GLIM_KEY(Log),
    GLIM_KEY(PauseWhenMinimised),
    GLIM_KEY(ArchiveRescanBeforeUse),
    GLIM_KEY(IncludeDefaultArchive),
    GLIM_KEY(IncludeCompressedFilesInArchive),
    GLIM_KEY(ImportedFromGB1, Rule::none, false),
    GLIM_KEY(TakeSnapshotScreenshots),
    GLIM_KEY(VerticalSync),
    GLIM_KEY(FirstTimeGUIRun),
    GLIM_KEY(ShowMicrodriveWhenPresent),
    GLIM_KEY(ShowMicrodriveWhenAccessed),
    GLIM_KEY(ShowMicrodriveMapToo),
    GLIM_KEY(FloppyAutoBoot),
    GLIM_KEY(ShowFloppyWhenPresent),
    GLIM_KEY(ShowFloppyWhenAccessed),
    GLIM_KEY(ShowFloppyDiskMap),
    GLIM_KEY(ShowFloppyDiskMapScaled),
    GLIM_KEY(ShowFloppyDiskMapSectorAccess),
    GLIM_KEY(Issue2),
    GLIM_KEY(Multiface128For48kSpectrum),
    GLIM_KEY(Multiface1Visible),
    GLIM_KEY(LateTimings),
    GLIM_KEY(EnablePlus3DriveB),
    GLIM_KEY(EnablePlus3SpeedlockDetection),
    GLIM_KEY(GenuineKempstonJoystickInterface),
    GLIM_KEY(ZX80ShowBASICErrors),
    GLIM_KEY(ZX80UseZX81ROM),
    GLIM_KEY(ZX81ShowBASICErrors),
    GLIM_KEY(FloppyDiskMapSectorAccessColdTime),
    GLIM_KEY(ZX80RAMSize),
    GLIM_KEY(ZX81RAMSize),
    GLIM_KEY(JupiterRAMSize),
    // The Jupiter ACE's flag shares the ZX80's row, which other programs read
    // under this key: both settings take the stored value, and the ACE's is
    // written last, so the row holds it.
    Key{"ZX80ShowBASICErrors", &SettingsValues::JupiterShowBASICErrors},
    GLIM_KEY(ZXPrinterSaveRollInSZX),
    GLIM_KEY(ZXPrinterExportLines),
    GLIM_KEY(LastModel),
    GLIM_KEY(LoadSnapshotPreview),
    GLIM_KEY(SaveSnapshotPreview),
    GLIM_KEY(PreviewAssembly),
    GLIM_KEY(PreviewShowBASIC),
    GLIM_KEY(PreviewShowUserVars),
    GLIM_KEY(CompressZ80Snapshot),
    GLIM_KEY(CompressSZXSnapshot),
    GLIM_KEY(EmbedSZXTapeImages),
    GLIM_KEY(CompressRZXPlaybackData),
    GLIM_KEY(RZXRebuildSnapshotsOnImport),
    GLIM_KEY(RZXLastFrameOptimisation),
    GLIM_KEY(RZXAutoRollbacks),
    GLIM_KEY(RZXAutoRollbackMinutes),
    GLIM_KEY(GIFTargetFPS),
    GLIM_KEY(GIFIncludeBorder),
    GLIM_KEY(GIFOptimiseTransparency),
    GLIM_KEY(GIFOptimiseSubWindow),
    GLIM_KEY(AsmShowSuccessfulMessage),
    GLIM_KEY(DebuggerAssemblerType),
    GLIM_KEY(DebuggerExposeSysVars),
    GLIM_KEY(DebuggerAutoLoadSymbols),
    GLIM_KEY(DebuggerAutoLoadSource),
    GLIM_KEY(DebuggerAutoLoadROMSymbols),
    GLIM_KEY(DebuggerShowOpcodes),
    GLIM_KEY(DebuggerShowSymbols),
    GLIM_KEY(DebuggerShowSource),
    GLIM_KEY(DebuggerShowFullAddress),
    GLIM_KEY(DebuggerShowCallStack),
    GLIM_KEY(DebuggerUnderlineHyperlinks),
    GLIM_KEY(DebuggerUppercaseDisassembly),
    GLIM_KEY(DebuggerSaveBreakpoints),
    GLIM_KEY(DebuggerShowBreakpointHitMsg),
    GLIM_KEY(DebuggerPeekDisasm),
    GLIM_KEY(DebuggerUseAsmCache),
    GLIM_KEY(DebuggerTrackChangedMemory),
    GLIM_KEY(DebuggerAutoExpireTrackedMemory),
    GLIM_KEY(DebuggerUpdateMemoryWhileRunning),
    GLIM_KEY(DebuggerViewNativeCharset),
    GLIM_KEY(DebuggerBlankLineAfterBranch),
    GLIM_KEY(DebuggerShowSingleStepTimes),
    GLIM_KEY(DebuggerShowAllDisplayWritesImmediately),
    GLIM_KEY(ShowZXPrinterWhenPresent),
    GLIM_KEY(ShowZXPrinterWhenAccessed),
    Key{"gen.show_manifest_version", &SettingsValues::gen_show_manifest_version},
    Key{"gen.spool_at_max_speed", &SettingsValues::gen_spool_at_max_speed},
    GLIM_KEY(UsingCustomDisplayScale),
    GLIM_KEY(UseAuxSnapshotFiles),
    GLIM_KEY(DebuggerShowSingleStepTimesPosition),
    GLIM_KEY(StartupModel),
    GLIM_KEY(AutomaticLoadState),
    GLIM_KEY(AutomaticSaveState),
    GLIM_KEY(ShowLogOnStartup),
    GLIM_KEY(ReopenToolsOnStartup),
    GLIM_KEY(DebuggerResolveInHex),
    GLIM_KEY(DebuggerUseRegex),
    GLIM_KEY(ViewExecutionTimes),
    GLIM_KEY(SubstitutePentagon128K),
    GLIM_KEY(VerboseInformation),
    GLIM_KEY(ShowMachineStateOnLoad),
    GLIM_KEY(LogToDebugOutput),
    GLIM_KEY(LogToDatabase),
    Key{"gen.show_hidden_numbers", &SettingsValues::gen_show_hidden_numbers},
    Key{"gen.show_hidden_numbers_only_when_different",
        &SettingsValues::gen_show_hidden_numbers_only_when_different},
    Key{"gen.show_basic_lines_containing_code", &SettingsValues::gen_show_basic_lines_containing_code},
    Key{"gen.show_version_num", &SettingsValues::gen_show_version_num},
    GLIM_KEY(DisplayRenderer),
    GLIM_KEY(ShiftKeys),
    GLIM_KEY(DisplayScale, Rule::displayScale),
    GLIM_KEY(CustomDisplayScale, Rule::displayScale),
    GLIM_KEY(DisplayBorder, Rule::displayBorder),
    GLIM_KEY(WindowsOpenAtShutdown),
    GLIM_KEY(LastOptionsPage, Rule::storedAsInt32),
    GLIM_KEY(DebuggerLastAssembly),
    GLIM_KEY(LastSysVarSelected),
    GLIM_KEY(AllowControllerOverrides),
    GLIM_KEY(DebuggerAssemblyAutoIncrement),
    GLIM_KEY(MsgWinShowTimestamps),
    GLIM_KEY(MsgWinShowHeaders),
    GLIM_KEY(MsgWinShowLuaBar),
    GLIM_KEY(AsmOnErrorRunProgram),
    GLIM_KEY(AsmOnErrorProgramPath),
    GLIM_KEY(AsmOnErrorProgramArgs),
    GLIM_KEY(AssemblerLogLevel),
    GLIM_KEY(FloppyLogLevel),
    GLIM_KEY(TapeLogLevel),
    GLIM_KEY(AYLogLevel),
    GLIM_KEY(EventLogLevel),
    GLIM_KEY(HardwareLogLevel),
    GLIM_KEY(DebuggerLogLevel),
    GLIM_KEY(ZXInterface1LogLevel),
    GLIM_KEY(GameControllerLogLevel),
    GLIM_KEY(SnapshotProcessingLogLevel),
    GLIM_KEY(DebuggerLastPokeAddress),
    GLIM_KEY(SrchNewestFirst),
    GLIM_KEY(AutorunSnippetNum, Rule::autorunSnippet),
    GLIM_KEY(LastSnippetViewed, Rule::lastSnippet),
    GLIM_KEY(SrchFilter),
    GLIM_KEY(CalculatorInput),
    GLIM_KEY(ScriptMemoryLimitMiB, Rule::scriptMemory),
};

#undef GLIM_KEY

template <typename T>
T AtMostUnsigned(T value, T limit) {
  using U = std::make_unsigned_t<T>;
  return static_cast<U>(value) > static_cast<U>(limit) ? limit : value;
}

template <typename T>
bool ReadColumn(SQLiteStatement& statement, T& out) {
  if constexpr (std::is_same_v<T, std::int64_t>) {
    out = sqlite3_column_int64(statement.Handle(), 0);
    return true;
  } else if constexpr (std::is_same_v<T, double>) {
    out = sqlite3_column_double(statement.Handle(), 0);
    return true;
  } else {
    // Integers read through the 32-bit accessor (16-bit values keep their
    // low bits); texts stop at a NUL and a NULL text is no value.
    return statement.Get(0, out);
  }
}

}  // namespace

ConfigSerialiser::ConfigSerialiser(SettingsStore& settings, SQLiteConnection* connection,
                                   InputProfileStore* profiles)
    : connection_(connection),
      table_(settings.AppMode == 2 ? "configuration" : "guiconfig"),
      getSql_("SELECT cfg_value FROM " + table_ + " WHERE cfg_key=?;"),
      setSql_("INSERT OR REPLACE INTO " + table_ + " VALUES (?,?);"),
      settings_(settings),
      profiles_(profiles) {}

ConfigSerialiser::~ConfigSerialiser() = default;

void ConfigSerialiser::ReleaseStatement() {
  cached_.reset();
  cachedIsSet_ = false;
}

SQLiteStatement* ConfigSerialiser::PrepareGet() {
  if (cached_ && cachedIsSet_) ReleaseStatement();
  if (!cached_ && connection_ != nullptr) cached_ = connection_->Prepare(getSql_);
  return cached_.get();
}

SQLiteStatement* ConfigSerialiser::PrepareSet() {
  if (cached_ && !cachedIsSet_) ReleaseStatement();
  if (!cached_ && connection_ != nullptr) {
    cached_ = connection_->Prepare(setSql_);
    cachedIsSet_ = cached_ != nullptr;
  }
  return cached_.get();
}

template <typename T>
bool ConfigSerialiser::Get(std::string_view key, T& value) {
  SQLiteStatement* get = PrepareGet();
  if (get == nullptr) return false;
  bool found = false;
  if (get->Bind(1, key) == SQLITE_OK) {
    if (get->Step() == SQLITE_ROW)
      found = ReadColumn(*get, value);
    else
      GlimmyLog::Instance().Log(1, std::string(kTag) + "Couldn't query config key: " + std::string(key));
  }
  get->Reset();
  if (found) anyKeyRead_ = true;
  return found;
}

template <typename Bound>
bool ConfigSerialiser::SetBound(std::string_view key, const Bound& value) {
  SQLiteStatement* set = PrepareSet();
  if (set == nullptr) return false;
  const bool stored = set->Bind(1, key, value) == SQLITE_OK && set->Step() == SQLITE_DONE;
  set->Reset();
  return stored;
}

template <typename T>
bool ConfigSerialiser::Set(std::string_view key, const T& value) {
  return SetBound(key, value);
}

template bool ConfigSerialiser::Get(std::string_view, std::int32_t&);
template bool ConfigSerialiser::Get(std::string_view, bool&);
template bool ConfigSerialiser::Get(std::string_view, std::wstring&);
template bool ConfigSerialiser::Get(std::string_view, double&);
template bool ConfigSerialiser::Get(std::string_view, std::int64_t&);
template bool ConfigSerialiser::Get(std::string_view, std::uint16_t&);
template bool ConfigSerialiser::Get(std::string_view, std::string&);
template bool ConfigSerialiser::Set(std::string_view, const std::int32_t&);
template bool ConfigSerialiser::Set(std::string_view, const bool&);
template bool ConfigSerialiser::Set(std::string_view, const std::wstring&);
template bool ConfigSerialiser::Set(std::string_view, const double&);
template bool ConfigSerialiser::Set(std::string_view, const std::int64_t&);
template bool ConfigSerialiser::Set(std::string_view, const std::uint16_t&);
template bool ConfigSerialiser::Set(std::string_view, const std::string&);

void ConfigSerialiser::ReadKeyValues() {
  SettingsValues& values = settings_;
  for (const Key& key : kKeys) {
    if (!key.read) continue;
    std::visit(
        [&](auto member) {
          auto& setting = values.*member;
          using T = std::remove_reference_t<decltype(setting)>;
          if constexpr (std::is_same_v<T, std::int64_t>) {
            if (key.rule == Rule::storedAsInt32) {
              std::int32_t stored = 0;
              if (Get(key.key, stored)) setting = stored;
              return;
            }
          }
          T stored{};
          if (!Get(key.key, stored)) return;
          if constexpr (std::is_same_v<T, std::int32_t>) {
            const auto asUnsigned = static_cast<std::uint32_t>(stored);
            switch (key.rule) {
              case Rule::speedPercent:
                stored = asUnsigned < 1 ? 1 : static_cast<std::int32_t>(std::min(asUnsigned, 100000u));
                break;
              case Rule::zeroOrOne:
                if (asUnsigned > 1) return;
                break;
              case Rule::microdriveCount:
                if (asUnsigned > 8) return;
                break;
              case Rule::displayBorder:
                stored = AtMostUnsigned<std::int32_t>(stored, 100);
                break;
              case Rule::scriptMemory:
                stored = stored < 16 ? 16 : std::min(stored, 1'048'576);
                break;
              default:
                break;
            }
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            if (key.rule == Rule::autorunSnippet) stored = AtMostUnsigned<std::int64_t>(stored, 10);
            if (key.rule == Rule::lastSnippet) stored = AtMostUnsigned<std::int64_t>(stored, 9);
          } else if constexpr (std::is_same_v<T, double>) {
            if (key.rule == Rule::displayScale) stored = stored < 1.0 ? 1.0 : stored > 4.0 ? 4.0 : stored;
          }
          setting = std::move(stored);
        },
        key.field);
  }
}

void ConfigSerialiser::WriteKeyValues() {
  const SettingsValues& values = settings_;
  for (const Key& key : kKeys) {
    const bool stored = std::visit([&](auto member) { return Set(key.key, values.*member); }, key.field);
    if (!stored) Fail();
  }
}

bool ConfigSerialiser::Read() {
  anyKeyRead_ = false;
  ReleaseStatement();
  if (connection_ == nullptr) return false;
  // All the reads below share one read transaction: on their own, each
  // statement would take and drop the file's locks and look at its journal,
  // hundreds of system calls at every start. Run straight on the handle so
  // the connection's recorded result stays that of the reads themselves.
  sqlite3* const db = connection_->db;
  const bool readTransaction = db != nullptr && sqlite3_get_autocommit(db) != 0 &&
                               sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr) == SQLITE_OK;
  ReadKeyValues();
  ReadModelPeripherals();
  ReadSnapCustoms();
  ReadRecentLists();
  ReadSnippets();
  ReadWatches();
  ReadInputProfiles();
  ReadWindows();
  ReadROMs();
  ReadMessagesShown();
  ReadMemoryTabs();
  ReleaseStatement();
  if (readTransaction && sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);

  if (!anyKeyRead_) {
    // A new (or replaced) database holds no settings at all: each key was
    // warned about above. The defaults are stored at once, so that the next
    // read finds them, except in the screensaver, which imports older
    // settings first and writes afterwards, and in a database opened for
    // reading only (glimcli --readonly), which is left as it is.
    settings_.SetDefaults();
    const bool readOnly = connection_->db != nullptr && sqlite3_db_readonly(connection_->db, "main") == 1;
    if (settings_.AppMode != 2 && !readOnly) Write(kPartAll);
  }
  return anyKeyRead_;
}

bool ConfigSerialiser::Write(std::int32_t part) {
  // The screensaver always writes everything.
  if (settings_.AppMode == 2) part = kPartAll;
  std::optional<ScopedTimer> timer;
  if (settings_.VerboseInformation) timer.emplace("ConfigSerialiser::Write (" + std::to_string(part) + ")");

  ReleaseStatement();
  writeFailed_ = false;
  afterCommit_.clear();
  if (connection_ == nullptr) return false;
  // IMMEDIATE takes the write lock now, waiting out another program's write,
  // rather than failing half-way when a read lock cannot be upgraded.
  if (connection_->Exec("BEGIN IMMEDIATE;") != SQLITE_OK) return false;

  if (part == kPartAll) {
    WriteKeyValues();
    WriteModelPeripherals();
    WriteSnapCustoms();
    WriteWindows();
    WriteROMs();
    WriteMessagesShown();
    WriteMemoryTabs();
  }
  if (part == kPartAll || part == kPartSnippets) WriteSnippets();
  if (part == kPartAll || part == kPartWatches) WriteWatches();
  if (part == kPartAll || part == kPartInputProfiles) WriteInputProfiles();
  if (part == kPartAll || part == kPartRecentLists) WriteRecentLists();
  ReleaseStatement();

  const bool committed = connection_->Exec("COMMIT;") == SQLITE_OK;
  if (committed) {
    for (const auto& clear : afterCommit_) clear();
  } else if (connection_->db != nullptr && sqlite3_get_autocommit(connection_->db) == 0) {
    // Nothing was stored: every collection stays marked changed.
    const int failure = connection_->lastResult;
    connection_->Exec("ROLLBACK;");
    connection_->lastResult = failure;
  }
  afterCommit_.clear();
  return committed && !writeFailed_;
}

void ConfigSerialiser::Rewrite(const std::function<bool(AfterCommit&)>& body) {
  if (connection_->Exec("SAVEPOINT list_rewrite;") != SQLITE_OK) {
    Fail();
    return;
  }
  AfterCommit clears;
  if (body(clears)) {
    connection_->Exec("RELEASE list_rewrite;");
    for (auto& clear : clears) afterCommit_.push_back(std::move(clear));
    return;
  }
  // The table gets its old rows back, and the collection keeps its flag.
  const int failure = connection_->lastResult;
  connection_->Exec("ROLLBACK TO list_rewrite;");
  connection_->Exec("RELEASE list_rewrite;");
  connection_->lastResult = failure;
  Fail();
}
