#include "screensaver/ScriptManager.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <string_view>
#include <system_error>

#include <boost/nowide/convert.hpp>

#include "foundation/CZip.h"
#include "foundation/Database.h"
#include "foundation/Folders.h"
#include "foundation/GlimmyLog.h"
#include "foundation/SQLiteStatement.h"
#include "foundation/SettingsStore.h"
#include "platform/Text.h"
#include "scripting/lua/LuaSafeCall.h"
#include "scripting/lua/LuaState.h"
#include "scripting/lua/LuaText.h"
#include "screensaver/CGlimmerbox.h"
#include "screensaver/SaverLuaHost.h"
#include "screensaver/ScriptChoices.h"

namespace {

void LogPackages(const std::string& text) { GlimmyLog::Instance().Log(0, "[PKGS] " + text); }

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

bool HasExtension(const std::filesystem::path& path, std::string_view extension) {
  return platform::EqualsIgnoreCaseAscii(platform::PathToUtf8(path.extension()), extension);
}

// The first member whose last path component ends in ".lua" (any case) in
// the archive's directory order becomes current; false when there is none.
bool FindFirstLuaMember(CZip& zip) {
  if (!zip.handle) return false;
  for (int result = zip.GoToFirstFile(); result == UNZ_OK; result = zip.GoToNextFile()) {
    if (zip.ReadCurrentFileInfo() != UNZ_OK) continue;
    const std::string_view leaf = platform::FileNamePart(zip.name);
    const std::size_t dot = leaf.rfind('.');
    if (dot != std::string_view::npos && dot != 0 && platform::EqualsIgnoreCaseAscii(leaf.substr(dot), ".lua"))
      return true;
  }
  return false;
}

// Reads a global without metamethods: a package may give _G a metatable
// whose handlers would otherwise run unwatched.
int RawGetGlobal(lua_State* L, const char* name) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_pushstring(L, name);
  const int type = lua_rawget(L, -2);
  lua_remove(L, -2);
  return type;
}

void RawClearGlobal(lua_State* L, const char* name) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_pushstring(L, name);
  lua_pushnil(L);
  lua_rawset(L, -3);
  lua_pop(L, 1);
}

// Whether the text is valid UTF-8: converting it to wide text and back
// changes nothing only then (a bad sequence becomes U+FFFD).
bool IsValidUtf8(const std::string& text) {
  return boost::nowide::narrow(boost::nowide::widen(text)) == text;
}

constexpr const char* kDetailKeys[] = {"name", "author", "version", "description", "webpage", "email"};

}  // namespace

std::string ScriptPackage::GetDetailsText() const {
  return (name.empty() ? "(no name)" : name) + " " + (version.empty() ? "(no version)" : version) + " by " +
         (author.empty() ? "Anonymous!" : author);
}

ScriptManager::ScriptManager(SaverLuaHost& lua)
    : lua_(lua), scriptsFolder_(Folders::Instance().scriptsFolder),
      userScriptsFolder_(Folders::Instance().userScriptsFolder) {}

ScriptManager::~ScriptManager() { lua_.Shutdown(); }

bool ScriptManager::IsShuffled() { return SettingsStore::Instance().PlayMode == 1; }

std::filesystem::path ScriptManager::PackagePath(const std::string& fileName) const {
  const std::filesystem::path name = platform::Utf8ToPath(fileName);
  if (name.is_absolute()) return name;
  if (!userScriptsFolder_.empty()) {
    const std::filesystem::path user = userScriptsFolder_ / name;
    std::error_code error;
    if (std::filesystem::exists(user, error) && !std::filesystem::is_directory(user, error)) return user;
  }
  return scriptsFolder_ / name;
}

void ScriptManager::BuildScriptList() {
  LogPackages("Building list of scripts");
  packages_.clear();
  playlist_.clear();
  current_ = kNone;
  std::vector<std::filesystem::path> files;
  if (!packageFile_.empty()) {
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(packageFile_, error);
    files.push_back(error ? packageFile_ : full);
  } else {
    // The user's files first: a file of the Scripts folder whose name the
    // user's folder holds too is left out.
    std::set<std::filesystem::path> names;
    for (const std::filesystem::path& folder : {userScriptsFolder_, scriptsFolder_}) {
      if (folder.empty()) continue;
      std::error_code error;
      for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code typeError;
        if (it->is_directory(typeError)) continue;
        if (names.insert(it->path().filename()).second) files.push_back(it->path());
      }
    }
    // Listed in name order, so that "file order" means the same on every system.
    std::sort(files.begin(), files.end(), [](const std::filesystem::path& a, const std::filesystem::path& b) {
      return a.filename() < b.filename();
    });
  }
  for (const std::filesystem::path& file : files) {
    if (CZip::IsZipFile(file)) {
      CZip zip(file);
      if (!FindFirstLuaMember(zip)) continue;
    } else if (!HasExtension(file, ".lua")) {
      continue;
    }
    ScriptPackage package;
    // A package file of its own goes by its full path, which PackagePath
    // takes as it is.
    package.fileName = platform::PathToUtf8(packageFile_.empty() ? file.filename() : file);
    if (StartScript(package, true)) {
      packages_.push_back(package);
      LogPackages("Added package to list: " + Quoted(package.fileName) + " (" + Quoted(package.GetDetailsText()) +
                  ")");
    } else {
      LogPackages("Error loading package: " + Quoted(package.fileName));
    }
  }
  CloseScript();
  LogPackages("List of scripts built OK");
}

bool ScriptManager::IsPackageFile(const std::filesystem::path& file) {
  if (!CZip::IsZipFile(file) && !HasExtension(file, ".lua")) return false;
  // A pipe or a device is no package, and opening one could wait for ever.
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return false;
  std::string text, reason;
  if (!ReadPackageText(file, text, reason)) return false;
  for (const std::string_view name : {"Script_Start", "Script_Details"}) {
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
      const auto word = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      };
      const std::size_t end = at + name.size();
      if ((at == 0 || !word(text[at - 1])) && (end == text.size() || !word(text[end]))) return true;
    }
  }
  return false;
}

bool ScriptManager::ReadPackageText(const std::filesystem::path& path, std::string& text, std::string& reason) {
  text.clear();
  if (CZip::IsZipFile(path)) {
    CZip zip(path);
    if (!FindFirstLuaMember(zip)) {
      reason = zip.handle ? "no .lua member" : "the zip cannot be opened";
      return false;
    }
    // The declared size is the zip's word, not a fact: it is checked before
    // anything is allocated, and the bytes read must match it.
    const std::uint64_t declared = zip.info.uncompressed_size;
    if (declared > kMaxScriptSize) {
      reason = "member " + zip.name + " declares " + std::to_string(declared) + " bytes, the limit is " +
               std::to_string(kMaxScriptSize);
      return false;
    }
    text.resize(static_cast<std::size_t>(declared));
    if (zip.OpenCurrentFile() != UNZ_OK) {
      reason = "member " + zip.name + " cannot be opened";
      return false;
    }
    std::size_t got = 0;
    while (got < text.size()) {
      const int read = zip.ReadCurrentFile(text.data() + got, static_cast<unsigned>(text.size() - got));
      if (read <= 0) break;
      got += static_cast<std::size_t>(read);
    }
    // Closing checks the CRC once the whole declared size was read.
    const int closed = zip.CloseCurrentFile();
    if (got != text.size() || closed != UNZ_OK) {
      reason = "member " + zip.name + " is damaged or shorter than it declares";
      text.clear();
      return false;
    }
    return true;
  }
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) {
    reason = "the file cannot be read";
    return false;
  }
  if (size > kMaxScriptSize) {
    reason = "the file has " + std::to_string(size) + " bytes, the limit is " + std::to_string(kMaxScriptSize);
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  text.resize(static_cast<std::size_t>(size));
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (!in || in.gcount() != static_cast<std::streamsize>(text.size())) {
    reason = "the file cannot be read";
    text.clear();
    return false;
  }
  return true;
}

bool ScriptManager::StartScript(ScriptPackage& package, bool detailsOnly) {
  if (detailsOnly) {
    LogPackages("Extracting details from script " + Quoted(package.fileName));
  } else {
    LogPackages("Loading script " + Quoted(package.fileName));
    CloseScript();
  }
  lastFailure_.clear();
  lua_.Start(detailsOnly);
  const std::filesystem::path path = PackagePath(package.fileName);
  LogPackages("Fully qualified script path: " + Quoted(platform::PathToUtf8(path)));
  CGlimmerbox* application = CGlimmerbox::Instance();
  if (application) application->SetBackgroundColour(0);

  bool ok = false;
  bool stepsAside = false;
  bool shown = false;  // the error is on the screen
  std::string reason;
  LuaState* state = lua_.State();
  if (!ReadPackageText(path, text_, reason)) {
    LogPackages("Unable to read " + Quoted(package.fileName) + ": " + reason);
    lastFailure_ = "unable to read it: " + reason;
  } else if (!state || !state->Main()) {
    lastFailure_ = "no Lua state for it";
  } else {
    lua_State* L = state->Main();
    const int cleared = LuaProtectedStatus(L, [&] {
      RawClearGlobal(L, "Script_Details");
      RawClearGlobal(L, "Script_Start");
    });
    if (cleared != LUA_OK) {
      lastFailure_ = TakeSaverLuaError(L);
      LogSaverLua("Unable to prepare the script: " + lastFailure_);
    } else if (state->RunText(text_.data(), text_.size()) != LUA_OK) {
      lastFailure_ = state->ErrorText();
    } else if (detailsOnly) {
      ok = ReadScriptDetails(package);
    } else {
      LogPackages("Resuming thread at Script_Start()");
      lua_.ArmInstructionHook();
      lua_State* thread = state->ScriptThread();
      bool pushed = false;
      if (thread && LuaProtectedStatus(L, [&] { pushed = RawGetGlobal(L, "Script_Start") == LUA_TFUNCTION; }) ==
                        LUA_OK) {
        if (pushed) {
          lua_xmove(L, thread, 1);
        } else {
          lua_pop(L, 1);
        }
      }
      if (!pushed) {
        lastFailure_ = "Script_Start is not a function";
      } else {
        int results = 0;
        const int status = state->ResumeThread(thread, results);
        if (status == LUA_OK || status == LUA_YIELD) {
          lua_pop(thread, results);
          ok = true;
        } else {
          lastFailure_ = TakeSaverLuaError(thread);
          stepsAside = lua_.EndedByNextScript(lastFailure_);
          shown = !stepsAside;
          if (application && shown) application->ShowScriptError(lastFailure_);
          LogPackages("Lua error starting script: " + lastFailure_);
        }
      }
    }
  }
  LogPackages((ok ? "Script loaded OK: " : "Script failed to load: ") + Quoted(package.fileName));
  // A package that stepped aside with glim.NextScript has failed no more.
  if (!ok && !detailsOnly && !stepsAside && application) application->PackageFailed(lastFailure_, shown);
  return ok;
}

bool ScriptManager::ReadScriptDetails(ScriptPackage& package) {
  lua_State* L = lua_.State()->Main();
  bool valid = false;
  bool hasStart = false;
  ScriptPackage read = package;
  const int status = LuaProtectedStatus(L, [&] {
    const int top = lua_gettop(L);
    hasStart = RawGetGlobal(L, "Script_Start") == LUA_TFUNCTION;
    const bool hasDetails = RawGetGlobal(L, "Script_Details") == LUA_TTABLE;
    if (hasStart && hasDetails) {
      valid = true;
      std::string* fields[] = {&read.name, &read.author, &read.version, &read.description, &read.webpage, &read.email};
      lua_pushnil(L);
      while (lua_next(L, -2) != 0) {
        const int valueType = lua_type(L, -1);
        if (lua_type(L, -2) == LUA_TSTRING && (valueType == LUA_TSTRING || valueType == LUA_TNUMBER)) {
          const std::string key = lua_tostring(L, -2);
          for (std::size_t i = 0; i < std::size(kDetailKeys); ++i) {
            if (platform::EqualsIgnoreCaseAscii(key, kDetailKeys[i])) {
              // A text that is not UTF-8 is left out: the field stays empty.
              std::string value = LuaValueText(L, -1).value_or(std::string());
              *fields[i] = IsValidUtf8(value) ? std::move(value) : std::string();
              break;
            }
          }
        }
        lua_pop(L, 1);
      }
    }
    lua_settop(L, top);
  });
  if (status != LUA_OK) {
    lastFailure_ = TakeSaverLuaError(L);
    LogSaverLua("Unable to read the script details: " + lastFailure_);
    return false;
  }
  if (!valid) lastFailure_ = hasStart ? "Script_Details is not a table" : "Script_Start is not a function";
  if (valid) package = read;
  return valid;
}

void ScriptManager::CloseScript() {
  LogPackages("Closing current script");
  lua_.Shutdown();
  text_.clear();
  text_.shrink_to_fit();
  LogPackages("Script closed");
}

void ScriptManager::Clear() {
  CloseScript();
  packages_.clear();
  playlist_.clear();
  current_ = kNone;
}

void ScriptManager::MakePlaylist(const std::vector<std::size_t>& order) {
  LogPackages(std::string("Building playlist (") + (IsShuffled() ? "random" : "sequential") + ")");
  playlist_.clear();
  current_ = kNone;
  const bool selectionOnly = SettingsStore::Instance().PlaySelection != 0;
  LogPackages("Script playlist:");
  for (std::size_t k : order) {
    if (selectionOnly && !packages_[k].selected) continue;
    LogPackages("  " + Quoted(packages_[k].fileName) + " : ");
    playlist_.push_back(k);
  }
  if (playlist_.empty()) playlist_ = order;
  LogPackages("Playlist built");
}

void ScriptManager::LoadSelectedScripts(Database& database) {
  auto statement = database.connection.Prepare("select * from scripts;");
  if (!statement) return;
  while (statement->Step() == SQLITE_ROW) {
    std::string name;
    if (!statement->Get(0, name)) continue;
    for (ScriptPackage& package : packages_) {
      if (platform::Utf8ToPath(package.fileName).lexically_normal() == platform::Utf8ToPath(name).lexically_normal()) {
        package.selected = true;
        break;
      }
    }
  }
}

bool ScriptManager::SaveSelectedScripts(Database& database) {
  // An empty selection is stored too (the table emptied), but reported as
  // nothing saved.
  const bool any =
      std::any_of(packages_.begin(), packages_.end(), [](const ScriptPackage& package) { return package.selected; });
  return SaveScriptSelection(database, packages_) && any;
}

bool ScriptManager::Update(float now, bool playMode) {
  if (playMode) return true;
  const std::size_t n = playlist_.size();
  const std::int32_t playTime = SettingsStore::Instance().PlayTime;
  const bool due = current_ == kNone || (now >= nextChange_ && n > 1 && playTime != 0);
  if (!due) return true;
  std::size_t tested = 0, omitted = 0;
  for (std::size_t attempt = 0; attempt < n; ++attempt) {
    current_ = current_ + 1 >= static_cast<std::int64_t>(n) ? 0 : current_ + 1;
    ++tested;
    ScriptPackage& package = packages_[playlist_[static_cast<std::size_t>(current_)]];
    if (package.omitted) {
      ++omitted;
      continue;
    }
    nextChange_ = static_cast<float>(playTime) + now;
    if (!StartScript(package, false)) {
      package.omitted = true;
      current_ = kNone;
    }
    return true;
  }
  current_ = kNone;
  noScriptText_ = "No valid scripts available. Playlist size: " + std::to_string(n) +
                  ". Num packages tested: " + std::to_string(tested) + ". Num omitted: " + std::to_string(omitted);
  LogPackages(noScriptText_);
  return false;
}

void ScriptManager::AbandonCurrent(bool omit) {
  if (current_ == kNone) return;
  if (omit) packages_[playlist_[static_cast<std::size_t>(current_)]].omitted = true;
  current_ = kNone;
}

const ScriptPackage* ScriptManager::CurrentPackage() const {
  if (current_ == kNone || static_cast<std::size_t>(current_) >= playlist_.size()) return nullptr;
  return &packages_[playlist_[static_cast<std::size_t>(current_)]];
}
