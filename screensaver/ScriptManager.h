#pragma once
// The script packages of the Scripts folder and the playlist made of them.
//
// A package is a ".lua" file, or a ".zip" holding a ".lua" member (the first
// in directory order), directly in the Scripts folder or in the user's own
// Scripts folder of an installed copy, where a package hides the Scripts
// folder's package of the same name. Its text runs twice:
// once in the scan (the details pass, without glim) to read Script_Details
// and check that Script_Start is a function, and once at every start, in a
// fresh sandboxed state with glim, after which Script_Start runs as the
// script coroutine. Once per frame Update starts the next playlist entry
// when one is due: at the beginning, after a script ended by an error or
// glim.NextScript, and every PlayTime seconds when the playlist holds more
// than one entry.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "screensaver/ScriptPackage.h"

class Database;
class SaverLuaHost;

class ScriptManager {
 public:
  // The most bytes a package's text may have (a plain file or a zip member);
  // a zip member's declared size is checked against it before anything is
  // allocated.
  static constexpr std::uint64_t kMaxScriptSize = 1u << 20;
  // The stand-in for an empty playlist position.
  static constexpr std::int64_t kNone = -1;

  explicit ScriptManager(SaverLuaHost& lua);
  ~ScriptManager();
  ScriptManager(const ScriptManager&) = delete;
  ScriptManager& operator=(const ScriptManager&) = delete;

  // The folder the packages are read from (by default the Scripts folder).
  void SetScriptsFolder(std::filesystem::path folder) { scriptsFolder_ = std::move(folder); }
  const std::filesystem::path& ScriptsFolder() const { return scriptsFolder_; }
  // The user's own packages (by default the folders' userScriptsFolder; empty
  // for none), read with the Scripts folder's: of two packages with the same
  // file name, the user's is the one listed and played.
  void SetUserScriptsFolder(std::filesystem::path folder) { userScriptsFolder_ = std::move(folder); }
  // One package file, anywhere, that the scan lists alone instead of the
  // folders' packages (by its full path); empty for the folders.
  void SetPackageFile(std::filesystem::path file) { packageFile_ = std::move(file); }
  // Whether a file given to the saver to run is a script package rather than
  // a script of the console program's kind: a package file whose text names
  // Script_Start or Script_Details.
  static bool IsPackageFile(const std::filesystem::path& file);

  // Scans the folders: every valid package, in file-name order.
  void BuildScriptList();
  // The playlist of all packages, or of the selected ones when the settings
  // ask for the selection (all when none is selected), in order or shuffled
  // with the host's random generator (`random` gives values 0..2^31-1).
  template <class Random>
  void BuildPlaylist(Random&& random);
  // Marks the packages named in the database's table `scripts`.
  void LoadSelectedScripts(Database& database);
  // Writes the selected packages' names to the table; false when none is
  // selected or the last write failed.
  bool SaveSelectedScripts(Database& database);

  // Starts the next entry when one is due at framework time `now`. False when
  // no entry could be started (none left that is not omitted).
  bool Update(float now, bool playMode);
  // Loads a package (its text runs to completion on the main state); in the
  // start pass, also starts Script_Start. True on success.
  bool StartScript(ScriptPackage& package, bool detailsOnly);
  // Closes the running script's Lua state and drops its text.
  void CloseScript();
  // Forgets packages and playlist (after CloseScript).
  void Clear();

  // The running entry's package is left out for the rest of the run (when
  // `omit`) and the entry ends: the next Update starts another.
  void AbandonCurrent(bool omit);
  void OmitCurrent() { AbandonCurrent(true); }
  // The running entry's package, or null.
  const ScriptPackage* CurrentPackage() const;

  const std::vector<ScriptPackage>& Packages() const { return packages_; }
  std::vector<ScriptPackage>& Packages() { return packages_; }
  const std::vector<std::size_t>& Playlist() const { return playlist_; }
  std::int64_t CurrentIndex() const { return current_; }
  // The text of a package file: the whole of a ".lua" file, or the first
  // ".lua" member of a ".zip". False, with the reason, for a file that
  // cannot be read, a zip without such a member, a text over kMaxScriptSize,
  // or a member that is damaged or shorter than its directory says.
  static bool ReadPackageText(const std::filesystem::path& path, std::string& text, std::string& reason);

  // Why the last StartScript failed: the Lua error, or what the package
  // lacks; empty after a success.
  const std::string& LastFailure() const { return lastFailure_; }

  // The counts of the last Update that found nothing to start.
  std::string NoScriptText() const { return noScriptText_; }

 private:
  // The settings' PlayMode: 1 plays the packages in a random order.
  static bool IsShuffled();
  void MakePlaylist(const std::vector<std::size_t>& order);
  bool ReadScriptDetails(ScriptPackage& package);
  // The package file of a name: an absolute name as it is, else the user's
  // file of that name when there is one, else the Scripts folder's.
  std::filesystem::path PackagePath(const std::string& fileName) const;

  SaverLuaHost& lua_;
  std::filesystem::path scriptsFolder_;
  std::filesystem::path userScriptsFolder_;
  std::filesystem::path packageFile_;
  std::string text_;
  std::vector<ScriptPackage> packages_;
  std::vector<std::size_t> playlist_;
  std::int64_t current_ = kNone;
  float nextChange_ = 0;
  std::string noScriptText_;
  std::string lastFailure_;
};

template <class Random>
void ScriptManager::BuildPlaylist(Random&& random) {
  std::vector<std::size_t> order(packages_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (IsShuffled() && !order.empty()) {
    // Every other position from the end swaps with a random one: the order
    // the settings' random play has always had.
    for (std::int64_t i = static_cast<std::int64_t>(order.size()) - 1; i >= 0; i -= 2) {
      const std::size_t j = static_cast<std::size_t>(random()) % order.size();
      std::swap(order[static_cast<std::size_t>(i)], order[j]);
    }
  }
  MakePlaylist(order);
}
