#include "screensaver/CGlimmerbox.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "foundation/FileUtils.h"
#include "foundation/Folders.h"
#include "foundation/GlimmyLog.h"
#include "foundation/ProductInfo.h"
#include "foundation/SettingsStore.h"
#include "host/MachineHost.h"
#include "host/MissingROMs.h"
#include "machine/Machine.h"
#include "platform/InterruptSignal.h"
#include "platform/ShellCommand.h"
#include "platform/Text.h"
#include "platform/screen/FontFace.h"
#include "platform/screen/GlyphSheet.h"
#include "platform/screen/KeyCodes.h"
#include "platform/screen/Matrix4.h"
#include "platform/screen/RenderDevice.h"
#include "scripting/LuaInterface.h"
#include "scripting/glim/GlimFunctions.h"
#include "scripting/lua/LuaState.h"
#include "screensaver/KeyboardInput.h"
#include "screensaver/SaverLuaHost.h"
#include "screensaver/ScriptManager.h"
#include "screensaver/SoundDevice.h"
#include "screensaver/SoundStream.h"
#include "screensaver/SpectrumDisplay.h"

using platform::Matrix4;
using platform::RenderDevice;
using platform::TransformKind;

namespace {

CGlimmerbox* g_application = nullptr;

void LogLine(const std::string& text) { GlimmyLog::Instance().Log(0, "[SCRN] " + text); }

// The Spectrum's keyboard by half-row (the row answering address line A8 + r
// first) and, inside a row, from bit 0 to bit 4.
constexpr std::array<std::array<std::uint8_t, 5>, 8> kKeyboardTable{{
    {platform::DIK_LSHIFT, platform::DIK_Z, platform::DIK_X, platform::DIK_C, platform::DIK_V},
    {platform::DIK_A, platform::DIK_S, platform::DIK_D, platform::DIK_F, platform::DIK_G},
    {platform::DIK_Q, platform::DIK_W, platform::DIK_E, platform::DIK_R, platform::DIK_T},
    {platform::DIK_1, platform::DIK_2, platform::DIK_3, platform::DIK_4, platform::DIK_5},
    {platform::DIK_0, platform::DIK_9, platform::DIK_8, platform::DIK_7, platform::DIK_6},
    {platform::DIK_P, platform::DIK_O, platform::DIK_I, platform::DIK_U, platform::DIK_Y},
    {platform::DIK_RETURN, platform::DIK_L, platform::DIK_K, platform::DIK_J, platform::DIK_H},
    {platform::DIK_SPACE, platform::DIK_RSHIFT, platform::DIK_M, platform::DIK_N, platform::DIK_B},
}};

struct JoystickKey {
  std::uint8_t dik;
  std::uint16_t bit;
};
// Directions and fire of the first controller, and the delete key.
constexpr std::array kJoystickKeys{JoystickKey{platform::DIK_LEFT, 0x01}, JoystickKey{platform::DIK_RIGHT, 0x02},
                                   JoystickKey{platform::DIK_UP, 0x04},   JoystickKey{platform::DIK_DOWN, 0x08},
                                   JoystickKey{platform::DIK_TAB, 0x10},  JoystickKey{platform::DIK_BACK, 0x40}};
constexpr std::uint16_t kJoystickBits = 0x1F;
constexpr std::uint16_t kDeleteKey = 0x40;

constexpr float kTextureSize = 512.0f;
constexpr int kFontHeight = 12;

// Where the application's error texts and archive notices appear.
constexpr float kErrorTextX = 64, kErrorTextY = 200, kErrorTextSeconds = 20;
constexpr std::uint32_t kErrorTextColour = 0xFFFF0000;
constexpr std::uint32_t kNoticeColour = 0xFFFFFF00;

const ScriptPackage kNoScript{};

// Whether the script given as the file ended because the user stopped the
// run (Ctrl-C, or SIGTERM from a screensaver daemon): that is no failure of
// the script, and the run ends as any other that a signal ends.
bool StoppedByTheUser(const LuaState* script) { return script != nullptr && script->StoppedOnRequest(); }

}  // namespace

CGlimmerbox::CGlimmerbox(std::optional<std::uint32_t> seed) {
  g_application = this;
  registryPath_ = kRegistryPath;
  GlimmyLog::Instance();
  // The full lookup, as glimcli makes it: $GLIMMERBOX_BASE, the program's
  // folder and those above it, then the registry. The registry alone rarely
  // names the folder here, and without it no ROM would be found.
  std::filesystem::path programFolder, programPath;
  foldersFound_ = Folders::Instance().Initialise(kRegistryPath, programFolder, programPath, false);
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  SettingsStore& settings = SettingsStore::Instance();
  settings.AppMode = 2;
  settings.ProgramDatabase = &database_;
  oneScreenOnly_ = true;
  windowTitle_ = std::string("Glimmerbox ") + std::string(ProductVersion);
  useDepthBuffer_ = true;
  statsFlag_ = false;
  backgroundColour_ = 0;
  playMode_ = false;
  input_.extraKeys = &extraKeys_;
  // The host takes its sound switches from the settings as they are now;
  // ApplySoundSettings sets them again once the settings have been read.
  // Its clock is the saver's (a headless run's frame clock too), which the
  // frames run by: glim.sleep then wakes by the same time.
  host_ = std::make_unique<MachineHost>(&input_, [this] { return Now(); }, seed);
  host_->quoteNamesInLoadLog = true;
  // An output refused or a recording that could not be written goes to the
  // message box (standard error) as well as to the log: glimcli's console
  // says it too.
  host_->outputFailed = [this](const std::string& text) { ShowMessageBox(text); };
  // A script given as the file runs as glimcli runs one, with the whole glim
  // table in the host's Lua state (built by the first script). The script
  // packages never see it: they run in the sandboxed state of SaverLuaHost.
  host_->GetLua().AddSetUpStep([this](LuaInterface& lua) {
    InstallGlimFunctions(lua);
    // A script that keeps itself alive (glim.still_here in a loop) ends once
    // the run is interrupted.
    LuaState* state = lua.BuiltState();
    if (state == nullptr) return;
    state->SetStopCheck([] { return platform::InterruptSignal() != 0; });
    if (scriptRunLimit_.count() > 0) state->SetRunLimit(scriptRunLimit_);
  });
  lua_ = std::make_unique<SaverLuaHost>();
  scripts_ = std::make_unique<ScriptManager>(*lua_);
}

CGlimmerbox::~CGlimmerbox() {
  // The saver's run ends only when it is stopped (its frame limit, a
  // signal, the user back): a command that a script given as the file
  // started is ended rather than waited for, and so is whatever commands
  // left running in the background.
  if (host_) {
    if (LuaState* state = host_->GetLua().BuiltState()) state->EndCommands();
  }
  platform::EndEveryShellCommand();
  scripts_.reset();
  lua_.reset();
  texts_.Clear();
  host_.reset();
  // Closed while the log is there: a damaged file moved aside at the close
  // is said in the log file and on standard error.
  database_.Close();
  GlimmyLog::Destroy();
  SettingsStore& settings = SettingsStore::Instance();
  if (settings.ProgramDatabase == &database_) settings.ProgramDatabase = nullptr;
  display_.reset();
  font_.reset();
  screenQuad_.reset();
  if (keyboard_) keyboard_->Shutdown();
  keyboard_.reset();
  if (soundStream_) soundStream_->Stop();
  soundStream_.reset();
  if (soundDevice_) soundDevice_->Release();
  soundDevice_.reset();
  if (g_application == this) g_application = nullptr;
}

CGlimmerbox* CGlimmerbox::Instance() { return g_application; }

void CGlimmerbox::SetStartup(std::filesystem::path file, Model model) {
  startupFile_ = std::move(file);
  startupModel_ = model;
}

void CGlimmerbox::EnsureDatabase() {
  // A database that could not be used stays unused: it was said once.
  if (database_.IsOpen() || database_.Unusable()) return;
  const std::filesystem::path& path = Folders::Instance().databasePath;
  if (Mode() != platform::SaverMode::preview && !path.empty()) database_.Configure();
  database_.Open(path);
}

void CGlimmerbox::PrepareScripts() {
  scripts_->SetScriptsFolder(Folders::Instance().scriptsFolder);
  scripts_->SetUserScriptsFolder(Folders::Instance().userScriptsFolder);
  scripts_->SetPackageFile(packageFile_);
  scripts_->BuildScriptList();
  // A package tried alone that does not even load (a syntax error, no
  // Script_Start) says why on the screen too, where the scan of the Scripts
  // folders only leaves it out.
  if (!packageFile_.empty() && scripts_->Packages().empty()) PackageFailed(scripts_->LastFailure(), false);
  EnsureDatabase();
  scripts_->LoadSelectedScripts(database_);
  scripts_->BuildPlaylist([this] { return host_->DrawRandomValue(); });
}

std::uint32_t CGlimmerbox::EnsureRafflo() {
  EnsureDatabase();
  database_.InitialiseRafflo();
  const auto count = static_cast<std::uint32_t>(std::max(database_.availableCount, 0));
  if (!raffloChecked_) {
    raffloChecked_ = true;
    if (count == 0) SetErrorText("No snapshots found!");
    if (database_.IsFileStorage()) {
      char text[120];
      std::snprintf(text, sizeof text, "[Rafflo %s: %d files, %d added, %d removed]", "restored",
                    database_.availableCount, database_.addedCount, database_.removedCount);
      texts_.Add(10, 45, text, 5, kNoticeColour);
    }
  }
  return count;
}

const ScriptPackage& CGlimmerbox::GetCurrentScript() const {
  const ScriptPackage* package = scripts_->CurrentPackage();
  return package ? *package : kNoScript;
}

void CGlimmerbox::AbandonCurrentScript(bool omit) { scripts_->AbandonCurrent(omit); }

void CGlimmerbox::ShowScriptError(const std::string& text) {
  LogLine(text);
  AddErrorText(text);
}

void CGlimmerbox::AddErrorText(const std::string& text) {
  lastErrorText_ = texts_.Add(kErrorTextX, kErrorTextY, text, kErrorTextSeconds, kErrorTextColour);
}

void CGlimmerbox::PackageFailed(const std::string& text, bool onScreen) {
  if (packageFile_.empty()) return;
  startFailed_ = true;
  if (!onScreen) AddErrorText(text);
  ShowMessageBox(platform::PathToUtf8(packageFile_) + ": " + text);
}

void CGlimmerbox::ApplySoundSettings() {
  const SettingsStore& settings = SettingsStore::Instance();
  host_->hearBeeper = settings.EmulateBeeper;
  host_->hearAY = settings.EmulateAY;
  host_->hearTape = settings.TapeHearNoises;
  host_->hearSpeech = settings.HearSpeech;
  host_->hearSamples = settings.HearSamples;
}

std::uint32_t CGlimmerbox::OneTimeSceneInit() {
  SettingsStore& settings = SettingsStore::Instance();
  // A preview never makes sound.
  if (Mode() != platform::SaverMode::full && Mode() != platform::SaverMode::test) {
    settings.EmulateBeeper = false;
    settings.EmulateAY = false;
    settings.TapeHearNoises = false;
  }
  ApplySoundSettings();
  if (keyboard_) keyboard_->Shutdown();
  keyboard_ = std::make_unique<KeyboardInput>();
  if (Mode() != platform::SaverMode::preview && BackEnd()) keyboard_->Init(*BackEnd());
  if ((settings.EmulateBeeper || settings.EmulateAY) && BackEnd()) {
    if (soundStream_) soundStream_->Stop();
    soundStream_.reset();
    if (soundDevice_) soundDevice_->Release();
    soundDevice_ = std::make_unique<SoundDevice>();
    // Without a sound device the saver runs silent, and says so once.
    if (!soundDevice_->Init(*BackEnd()) && notice_)
      notice_("no sound device (" + soundDevice_->Failure() + "): the saver runs silent");
    soundStream_ = std::make_unique<SoundStream>(*soundDevice_);
    soundStream_->Create(soundDevice_->TakeStreamNumber());
  }
  font_ = std::make_unique<platform::GlyphSheet>(*platform::OpenScreenFontFace(kFontHeight, fontChoice_));
  display_ = std::make_unique<SpectrumDisplay>(*this);
  displayState_ = 0;
  displayRequest_ = 1;
  return saver_result::ok;
}

std::uint32_t CGlimmerbox::InitDeviceObjects() {
  if (!font_) font_ = std::make_unique<platform::GlyphSheet>(*platform::OpenScreenFontFace(kFontHeight, fontChoice_));
  return saver_result::ok;
}

std::uint32_t CGlimmerbox::RestoreDeviceObjects() {
  RenderDevice* device = CurrentDevice();
  if (!device) return saver_result::ok;
  if (!display_) display_ = std::make_unique<SpectrumDisplay>(*this);
  display_->RestoreScreenTexture();
  device->SetTransform(TransformKind::projection, Matrix4::PerspectiveFovLH(static_cast<float>(M_PI / 4), 1.5f, 1, 8000));
  return saver_result::ok;
}

std::uint32_t CGlimmerbox::InvalidateDeviceObjects() {
  displayRequest_ = 1;
  displayState_ = 0;
  if (display_) display_->ReleaseTextures();
  return saver_result::ok;
}

std::uint32_t CGlimmerbox::DeleteDeviceObjects() {
  if (display_) display_->FreeColourTable();
  font_.reset();
  screenQuad_.reset();
  return saver_result::ok;
}

std::optional<int> CGlimmerbox::ScriptExitCode() const { return host_->GetLua().ExitCode(); }

bool CGlimmerbox::OutputsFailed() const {
  return host_->GetRefusedOutputCount() != 0 || host_->GetFailedRecordingCount() != 0;
}

std::uint32_t CGlimmerbox::FinalCleanup() {
  LogLine("Peforming final cleanup");
  // The recordings a script left running end with the run and are written
  // now, as glimcli writes them, while it can still tell of one that could
  // not be.
  host_->StopRecordingGIF(MachineHost::RecordingRequest::frontEnd);
  host_->StopRecordingAudio(MachineHost::RecordingRequest::frontEnd);
  texts_.Clear();
  scripts_->Clear();
  if (soundStream_) soundStream_->Stop();
  soundStream_.reset();
  if (soundDevice_) soundDevice_->Release();
  soundDevice_.reset();
  font_.reset();
  if (keyboard_) keyboard_->Shutdown();
  keyboard_.reset();
  return saver_result::ok;
}

void CGlimmerbox::StartProgramIfDue() {
  if (started_) return;
  started_ = true;
  if (!foldersFound_ && Folders::Instance().romsFolder.empty()) {
    const std::string text = "Glimmerbox is unable to find its support folders (a folder holding Roms: set GLIMMERBOX_BASE)";
    ShowErrorText(text);
    // On the screen as well: the desktop's screensaver daemon shows nobody
    // the standard error, and a playlist without folders would only say that
    // no script is valid.
    SetErrorText(text);
    return;
  }
  const Model model =
      startupModel_ != Model::none ? startupModel_ : static_cast<Model>(SettingsStore::Instance().LastModel);
  if (!host_->CreateMachineWithDefaultPeripherals(model)) {
    startupRefused_ = true;
    ShowErrorText("Unable to create the machine to run");
    return;
  }
  if (!startupFile_.empty()) {
    const Status status = host_->LoadFile(startupFile_, false);
    const LuaState* script = host_->GetLua().BuiltState();
    // A script that the signal ending the run stopped in its first slice
    // (which runs inside the load) has loaded: that is no failure.
    if (status != Status::ok) {
      startupRefused_ = true;
      // A script that could not be read fails as a script error: what is
      // wrong is the file, as for the other kinds.
      const Status cause = status == Status::script_error && !utils::UnreadableFileReason(startupFile_).empty()
                               ? Status::not_found
                               : status;
      const std::string name = platform::PathToUtf8(startupFile_);
      std::string reason = " (" + utils::LoadFailureText(startupFile_, cause) + ")";
      // A script that failed in its first slice says how (only the log has
      // Lua's message otherwise).
      if (cause == Status::script_error && script && !script->ErrorText().empty()) reason += ": " + script->ErrorText();
      // The log quotes the file's name, as the host's lines of the load do.
      startFailed_ = true;
      LogLine("Unable to load \"" + name + "\"" + reason);
      ShowMessageBox("Unable to load " + name + reason);
      return;
    }
  }
  // The machine the command line chose must have its ROMs; the script
  // packages choose and check their machines themselves.
  const Machine* machine = host_->GetMachine();
  if (!useScripts_ && machine != nullptr) {
    const std::string missing = MissingROMsText(*machine);
    if (!missing.empty()) {
      startupRefused_ = true;
      ShowErrorText(missing);
    }
  }
}

std::uint32_t CGlimmerbox::FrameMove() {
  StartProgramIfDue();
  if (useScripts_ && !IsErrorMode() && !scriptsExhausted_) scriptsExhausted_ = !scripts_->Update(Time(), playMode_);
  // A package tried alone keeps its error on the screen for the error's
  // whole time (as a playlist does, going on to its next package) before
  // the saver says that nothing is left to play.
  const bool showingError = !packageFile_.empty() && texts_.IsActive(lastErrorText_);
  if (scriptsExhausted_ && !IsErrorMode() && !showingError) SetErrorText("No valid scripts available");
  ReadKeyboard();
  if (useScripts_) lua_->ResumeScript();
  const LuaState* script = host_->GetLua().BuiltState();
  const bool scriptRunning = script && script->IsResumable();
  if (host_->Update(Now()) && soundStream_) soundStream_->Write(host_->audioBuffer);
  // A script given as the file that fails later than its first slice (which
  // ran inside the load) fails the run too, and says why as at its start;
  // one that the signal ending the run stopped has not failed.
  if (scriptRunning && !script->IsResumable() && !script->ErrorText().empty() && !host_->GetLua().ExitCode() &&
      !StoppedByTheUser(script)) {
    startFailed_ = true;
    LogLine("Script error in \"" + platform::PathToUtf8(startupFile_) + "\": " + script->ErrorText());
    AddErrorText(script->ErrorText());
    ShowMessageBox(platform::PathToUtf8(startupFile_) + ": " + script->ErrorText());
  }
  return saver_result::ok;
}

void CGlimmerbox::ReadKeyboard() {
  if (keyboard_) keyboard_->Read();
  const auto held = [&](std::uint8_t dik) { return keyboard_ && keyboard_->IsDown(dik); };
  if (held(platform::DIK_F11)) statsFlag_ = true;
  for (std::size_t row = 0; row < kKeyboardTable.size(); ++row) {
    std::uint8_t bits = 0;
    for (std::size_t bit = 0; bit < kKeyboardTable[row].size(); ++bit) {
      if (held(kKeyboardTable[row][bit])) bits |= static_cast<std::uint8_t>(1u << bit);
    }
    input_.rawHalfRows[row] = bits;
  }
  ++input_.frame;
  std::uint16_t word = 0;
  for (const JoystickKey& key : kJoystickKeys) {
    if (held(key.dik)) word |= key.bit;
  }
  input_.joysticks[0] = word & kJoystickBits;
  extraKeys_ = word & kDeleteKey;
}

void CGlimmerbox::SetupOrthoQuad(ScreenQuad& quad, RenderDevice& device, std::uint32_t w, std::uint32_t h,
                                 std::uint32_t x0, std::uint32_t y0) {
  quad.device = &device;
  const float clientWidth = static_cast<float>(device.Width());
  const float clientHeight = static_cast<float>(device.Height());
  // One picture pixel covers `scale` screen pixels; the bars beside or below
  // the picture keep the background colour.
  const float scale = std::min(clientWidth / static_cast<float>(w), clientHeight / static_cast<float>(h));
  device.SetTransform(TransformKind::projection, Matrix4::OrthoLH(clientWidth / scale, clientHeight / scale, 0, 1));
  device.SetTransform(TransformKind::world, Matrix4::Identity());
  device.SetTransform(TransformKind::view, Matrix4::Identity());
  if (quad.hasVertexBuffer) return;
  const float halfWidth = static_cast<float>(w - x0) / 2;
  const float halfHeight = static_cast<float>(h - y0) / 2;
  const float u0 = static_cast<float>(x0) / kTextureSize, u1 = static_cast<float>(x0 + w) / kTextureSize;
  const float v0 = static_cast<float>(y0) / kTextureSize, v1 = static_cast<float>(y0 + h) / kTextureSize;
  quad.vertices = {platform::Vertex{-halfWidth, halfHeight, 1, 0xFFFFFFFF, u0, v0},
                   platform::Vertex{halfWidth, halfHeight, 1, 0xFFFFFFFF, u1, v0},
                   platform::Vertex{halfWidth, -halfHeight, 1, 0xFFFFFFFF, u1, v1},
                   platform::Vertex{-halfWidth, -halfHeight, 1, 0xFFFFFFFF, u0, v1}};
  quad.hasVertexBuffer = true;
}

std::uint32_t CGlimmerbox::Render() {
  RenderDevice* device = CurrentDevice();
  if (!device) return saver_result::ok;
  if (displayRequest_ != 0) {
    if (displayRequest_ != displayState_) {
      displayState_ = displayRequest_;
      if (displayState_ == 1) {
        if (!display_) display_ = std::make_unique<SpectrumDisplay>(*this);
        if (!screenQuad_) screenQuad_ = std::make_unique<ScreenQuad>();
        SetupOrthoQuad(*screenQuad_, *device, kPictureWidth, kPictureHeight, 0, 0);
      }
    }
    displayState_ = 1;
    displayRequest_ = 0;
  }
  if (displayState_ == 1) {
    device->Clear(backgroundColour_);
    Machine* machine = host_->GetMachine();
    if (machine && machine->IsScreenUpdated()) {
      machine->SetScreenUpdated(false);
      if (display_->EnsureColourTable()) display_->Draw(*machine);
    }
    // The last picture is drawn again in frames without a new one.
    if (const platform::Texture* texture = display_->DrawnTexture(); texture && screenQuad_) {
      device->SetRenderState(platform::RenderState::alphaBlendEnable, 0);
      device->SetRenderState(platform::RenderState::alphaTestEnable, 0);
      device->SetTexture(texture);
      device->DrawTriangleFan(screenQuad_->vertices);
    }
  }
  if (statsFlag_ && font_) font_->Draw(*device, 20, 20, kStatsColour, FrameStatsText());
  if (font_) texts_.Draw(*font_, *device, Time());
  return saver_result::ok;
}

void CGlimmerbox::ReportUnknownTextureFormat() {
  const std::string text = "Unknown texture format\tfor\tTV display texture";
  LogLine(text);
  ShowMessageBox(text, "Glimmerbox - Error");
}

void CGlimmerbox::ReportErrorCode(const std::string& text, std::uint32_t code) {
  LogLine(text);
  char caption[40];
  std::snprintf(caption, sizeof caption, "Glimmerbox - Error 0x%08x", code);
  ShowMessageBox(text, caption);
}

void CGlimmerbox::ShowErrorText(const std::string& text) {
  startFailed_ = true;
  LogLine(text);
  ShowMessageBox(text);
}
