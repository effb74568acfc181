#pragma once
// The screensaver application: the framework's scene operations for one
// emulated machine shown as a textured quad, its sound streamed to the back
// end and the keyboard handed to the machine. It owns the emulation host and
// everything a saver run creates (sound, keyboard, font, screen texture).
//
// What runs is chosen by the script packages of the Scripts folder (when
// UseScriptPackages is on) or by the one package given to PlayPackageFile,
// or is the machine (and file) given to SetStartup, started at the first
// frame.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/Database.h"
#include "foundation/Enums.h"
#include "machine/InputState.h"
#include "platform/screen/FontFace.h"
#include "screensaver/CD3DScreensaver.h"
#include "foundation/FirstGenerationImport.h"
#include "screensaver/SaverErrorReport.h"
#include "screensaver/ScreenQuad.h"
#include "screensaver/ScriptPackage.h"
#include "screensaver/TextMessageList.h"

namespace platform {
class GlyphSheet;
}
class KeyboardInput;
class MachineHost;
class SaverLuaHost;
class ScriptManager;
class SoundDevice;
class SoundStream;
class SpectrumDisplay;

class CGlimmerbox final : public CD3DScreensaver, public SaverErrorReport {
 public:
  static constexpr const char* kRegistryPath = "Software\\Brackle Software\\Glimmerbox 2";
  // The emulated picture: the screen with its border, in a 512 by 512 texture.
  static constexpr std::uint32_t kPictureWidth = 352;
  static constexpr std::uint32_t kPictureHeight = 296;
  static constexpr std::uint32_t kStatsColour = 0xFFFFFF00;

  // `seed` replaces the random device's value for the host's random
  // generator (the shuffled playlist, glim.Random, new machines' RAM).
  explicit CGlimmerbox(std::optional<std::uint32_t> seed = {});
  ~CGlimmerbox() override;

  // The application's one instance, or null.
  static CGlimmerbox* Instance();

  // What the first frame starts: a machine of `model` (none: the last-used
  // model) and then `file` when one is given.
  void SetStartup(std::filesystem::path file, Model model);
  // Whether the script packages choose what runs (off unless set).
  void UseScriptPackages(bool use) { useScripts_ = use; }
  // Plays this one package file (ScriptManager::IsPackageFile), wherever it
  // is, as the only package of the playlist.
  void PlayPackageFile(std::filesystem::path file) {
    packageFile_ = std::move(file);
    useScripts_ = true;
  }
  // The face of the on-screen texts: FreeType's, or the built-in bitmap font
  // (the same pixels everywhere).
  void SetFontChoice(platform::FontChoice choice) { fontChoice_ = choice; }
  // Where a note for the user that is no error goes (the saver runs silent
  // for want of a sound device); without one only the log has it.
  void SetNotice(std::function<void(const std::string&)> notice) { notice_ = std::move(notice); }
  // Where what the program database says of its file goes besides the log
  // (DatabaseReportEmitter); without it only the log has it.
  void SetDatabaseReport(std::ostream& err) { databaseReport_ = &err; }
  // The longest a stretch of the Lua of a script given as the file may run
  // by the clock (LuaState::SetRunLimit), a command it waits for included;
  // zero: no limit. Set before the first script runs.
  void SetScriptRunLimit(std::chrono::steady_clock::duration limit) { scriptRunLimit_ = limit; }

  // Reads the screen settings from the registry file and the other settings
  // from the program database (importing the first generation's once when it
  // holds none), then opens the log file when the Log setting is on and logs
  // the lines that waited for it.
  void ReadSettings() override;
  // Stores every setting in the database (one transaction) and the screen
  // settings in the registry file (written whole or not at all). 0 when both
  // were stored.
  int WriteSettings();
  // The screensaver's log file in the configuration folder; empty when that
  // folder is unknown.
  static std::filesystem::path LogFilePath();
  // The log file grows across runs (each appends) up to this size; a file
  // that holds it already starts afresh.
  static constexpr std::uintmax_t kMaxLogFileBytes = 8u << 20;
  // Where the first generation's archive state file is looked for.
  static std::filesystem::path FirstGenerationStatePath();
  Database& GetDatabase() { return database_; }
  // Config mode: the settings dialog on the desktop. Afterwards the script
  // manager holds no packages and no playlist.
  void DoConfig() override;
  // The packages the settings dialogs offer: those the saver would play, with
  // the details and selected flags its scan of the Scripts folder read at
  // start (the scan is made now when the start made none).
  const std::vector<ScriptPackage>& ScriptChoices();
  // The first line of the settings dialog: version, commit, build time and
  // the libraries' names.
  static std::string AboutText();
  // Opens the file with the desktop's viewer (xdg-open, found on PATH): empty
  // when it did, else why not, in words for the user (xdg-open missing, or
  // ending with a failure).
  static std::string OpenWithDesktop(const std::filesystem::path& file);
  // False when config mode could not show its dialog (no display).
  bool ConfigShown() const { return configShown_; }
  void SetDevice(std::uint32_t unit) override { currentSlot_ = unit; }
  std::uint32_t OneTimeSceneInit() override;
  std::uint32_t InitDeviceObjects() override;
  std::uint32_t RestoreDeviceObjects() override;
  std::uint32_t FrameMove() override;
  std::uint32_t Render() override;
  std::uint32_t InvalidateDeviceObjects() override;
  std::uint32_t DeleteDeviceObjects() override;
  std::uint32_t FinalCleanup() override;

  void ReportUnknownTextureFormat() override;
  void ReportErrorCode(const std::string& text, std::uint32_t code) override;
  // Tells the user that something the saver was asked to run failed.
  void ShowErrorText(const std::string& text);
  // A script's error: logged, and shown in red for 20 seconds.
  void ShowScriptError(const std::string& text);
  // Shows the text in red for 20 seconds (the look of every error text).
  void AddErrorText(const std::string& text);
  // The error that ended the package tried alone (PlayPackageFile): it goes
  // to the message box (standard error) after the file's name, in red on the
  // screen too unless it is `onScreen` already, and the run counts as
  // failed. Nothing for the packages of the Scripts folders.
  void PackageFailed(const std::string& text, bool onScreen);

  // The number of files in the archive, scanned on first use. An empty
  // archive puts the saver into error mode ("No snapshots found!").
  std::uint32_t EnsureRafflo();
  // The package of the running playlist entry, or an empty one.
  const ScriptPackage& GetCurrentScript() const;
  // Ends the running script; with `omit` its package is left out for the
  // rest of the run. The next frame starts another.
  void AbandonCurrentScript(bool omit);
  TextMessageList& Texts() { return texts_; }
  ScriptManager& GetScriptManager() { return *scripts_; }

  // Fills the host's input record from the keyboard; F11 turns the frame
  // statistics on.
  void ReadKeyboard();
  // The projection for the device's size, the picture (w by h from x0, y0 of
  // the texture) scaled by the largest factor that fits and centred; the
  // quad's vertices are written once.
  static void SetupOrthoQuad(ScreenQuad& quad, platform::RenderDevice& device, std::uint32_t w, std::uint32_t h,
                             std::uint32_t x0, std::uint32_t y0);

  MachineHost& GetHost() { return *host_; }
  const InputState& GetInput() const { return input_; }
  bool IsStatsShown() const { return statsFlag_; }
  std::uint32_t BackgroundColour() const { return backgroundColour_; }
  void SetBackgroundColour(std::uint32_t argb) { backgroundColour_ = argb; }
  SoundStream* GetSoundStream() const { return soundStream_.get(); }
  KeyboardInput* GetKeyboard() const { return keyboard_.get(); }
  SpectrumDisplay* GetDisplay() const { return display_.get(); }
  // True once the program the run was asked to start could not be started.
  bool StartFailed() const { return startFailed_; }
  // The status a script given as the file gave os.exit: the run ends at
  // its next frame, as when its window is closed. Empty while none did.
  std::optional<int> ScriptExitCode() const;
  // True once an output a script asked for was refused, or a recording it
  // began could not be written (each said on the message box as it came):
  // the run has failed.
  bool OutputsFailed() const;
  // True once the machine or file named on the command line turned out to be
  // unable to run (no machine, a file that does not load, a ROM missing):
  // a run that writes frames stops before the first.
  bool StartupRefused() const { return startupRefused_; }

 private:
  // The host hears the sound sources the settings switch on; done whenever
  // the settings may have changed, so that switching a source off silences it.
  void ApplySoundSettings();
  void StartProgramIfDue();
  // The packages, the user's selection and the playlist.
  void PrepareScripts();
  // Opens the program database when it is not open yet (in memory for a
  // preview, which keeps nothing).
  void EnsureDatabase();

  std::function<void(const std::string&)> notice_;
  std::ostream* databaseReport_ = nullptr;
  std::unique_ptr<SoundDevice> soundDevice_;
  std::unique_ptr<SoundStream> soundStream_;
  bool statsFlag_ = false;
  InputState input_{};
  // Extra keys of the input record: 0x40 is the delete key (Caps Shift with 0).
  std::uint16_t extraKeys_ = 0;
  std::uint32_t backgroundColour_ = 0;
  std::uint32_t currentSlot_ = 0;
  std::unique_ptr<KeyboardInput> keyboard_;
  std::unique_ptr<ScreenQuad> screenQuad_;
  std::unique_ptr<platform::GlyphSheet> font_;
  platform::FontChoice fontChoice_ = platform::FontChoice::automatic;
  TextMessageList texts_;
  std::unique_ptr<MachineHost> host_;
  std::chrono::steady_clock::duration scriptRunLimit_{};
  std::unique_ptr<SaverLuaHost> lua_;
  std::unique_ptr<ScriptManager> scripts_;
  bool useScripts_ = false;
  // No playlist entry is left to start.
  bool scriptsExhausted_ = false;
  std::filesystem::path packageFile_;
  // The id of the latest red error text (0: none yet).
  std::uint32_t lastErrorText_ = 0;
  bool raffloChecked_ = false;
  std::unique_ptr<SpectrumDisplay> display_;
  Database database_;
  // Lines logged before the log file is open.
  PendingLog pendingLog_;
  bool configShown_ = true;
  std::uint32_t displayState_ = 0;    // 1: the emulated screen is shown
  std::uint32_t displayRequest_ = 0;  // 1: set the picture up at the next Render

  std::filesystem::path startupFile_;
  Model startupModel_ = Model::none;
  bool foldersFound_ = false;
  bool started_ = false;
  bool startFailed_ = false;
  bool startupRefused_ = false;
};
