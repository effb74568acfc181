#pragma once
// Runs the screensaver in-process with script packages written by the test
// into a private Scripts folder, an in-memory database and a log that the
// test can read; the settings and folders it changes are put back after.
#include <minizip/zip.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Folders.h"
#include "foundation/GlimmyLog.h"
#include "foundation/GlimmyLogEmitter.h"
#include "foundation/SettingsStore.h"
#include "support/TestData.h"
#include "tests/screensaver/SaverTestSupport.h"

namespace savertest {

class LogCapture final : public GlimmyLogEmitter {
 public:
  explicit LogCapture(std::shared_ptr<std::vector<std::string>> lines)
      : GlimmyLogEmitter(kKindStdOut), lines_(std::move(lines)) {}
  void Emit(int, const std::string&, const std::string& text) override { lines_->push_back(text); }

 private:
  std::shared_ptr<std::vector<std::string>> lines_;
};

class PackageRun {
 public:
  PackageRun(std::uint64_t frames, std::uint32_t width = 640, std::uint32_t height = 480)
      : saved_(SettingsStore::Instance()), folders_(Folders::Instance()), run_(width, height, frames) {
    Folders& folders = Folders::Instance();
    folders.scriptsFolder = run_.Folder() / "Scripts";
    folders.snapshotsFolder = run_.Folder() / "Snapshots";
    folders.databasePath.clear();  // in memory: nothing of the user's is touched
    std::filesystem::create_directories(folders.scriptsFolder);
    std::filesystem::create_directories(folders.snapshotsFolder);
    SettingsStore& settings = SettingsStore::Instance();
    settings.PlayMode = 0;
    settings.PlaySelection = 0;
    settings.PlayTime = 0;
    settings.ArchiveFolder.clear();
    run_.App().UseScriptPackages(true);
    GlimmyLog::Instance().AddEmitter(new LogCapture(log_));
  }
  ~PackageRun() {
    static_cast<SettingsValues&>(SettingsStore::Instance()) = saved_;
    Folders& folders = Folders::Instance();
    folders.scriptsFolder = folders_.scriptsFolder;
    folders.userScriptsFolder = folders_.userScriptsFolder;
    folders.snapshotsFolder = folders_.snapshotsFolder;
    folders.databasePath = folders_.databasePath;
  }

  void Package(const std::string& name, const std::string& text) {
    testsupport::WriteAll(Scripts() / name, std::vector<std::uint8_t>(text.begin(), text.end()));
  }

  std::filesystem::path Scripts() const { return Folders::Instance().scriptsFolder; }
  std::filesystem::path Snapshots() const { return Folders::Instance().snapshotsFolder; }
  SaverRun& Run() { return run_; }
  CGlimmerbox& App() { return run_.App(); }
  // Every log line so far that holds `part`.
  std::vector<std::string> LogLines(const std::string& part) const {
    std::vector<std::string> found;
    for (const std::string& line : *log_) {
      if (line.find(part) != std::string::npos) found.push_back(line);
    }
    return found;
  }

 private:
  SettingsValues saved_;
  struct SavedFolders {
    explicit SavedFolders(const Folders& f)
        : scriptsFolder(f.scriptsFolder), userScriptsFolder(f.userScriptsFolder), snapshotsFolder(f.snapshotsFolder),
          databasePath(f.databasePath) {}
    std::filesystem::path scriptsFolder, userScriptsFolder, snapshotsFolder, databasePath;
  } folders_;
  SaverRun run_;
  std::shared_ptr<std::vector<std::string>> log_ = std::make_shared<std::vector<std::string>>();
};

// A package's details and a Script_Start body.
inline std::string PackageText(const std::string& name, const std::string& body, const std::string& top = "") {
  return top + "\nScript_Details = { name = \"" + name + "\" }\nfunction Script_Start()\n" + body + "\nend\n";
}

}  // namespace savertest
