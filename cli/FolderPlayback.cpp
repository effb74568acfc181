#include "cli/FolderPlayback.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <iomanip>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/ConsoleOutput.h"
#include "foundation/DataSource.h"
#include "foundation/EnumTexts.h"
#include "foundation/FileUtils.h"
#include "foundation/GlimmyLog.h"
#include "host/MachineHost.h"
#include "platform/Text.h"
#include "snapshot/SnapshotReader.h"

namespace {

enum class RecordingResult { waiting = 0, playing = 2, passed = 3, lostSync = 4, failed = 5 };

struct Recording {
  std::filesystem::path path;
  std::string sha1;  // of the file's bytes, once played
  RecordingResult result = RecordingResult::waiting;
  std::string reason;  // why a recording that did not play failed
};

void LogWorkerMessage(int style, const std::string& text) { GlimmyLog::Instance().Log(style, "[RZXP] " + text); }

class FolderPlayback;

// One worker thread with its own host. The main thread hands it the index of
// a recording; the worker loads and plays it and reports back.
class RecordingPlayerWorker {
 public:
  RecordingPlayerWorker(FolderPlayback& owner, int number);
  ~RecordingPlayerWorker();
  RecordingPlayerWorker(const RecordingPlayerWorker&) = delete;
  RecordingPlayerWorker& operator=(const RecordingPlayerWorker&) = delete;

  // Marks the worker busy and wakes it with the recording; false when it is
  // busy already.
  bool StartPlaying(std::size_t index);
  bool IsBusy();
  int GetProgress() const { return progress_.load(std::memory_order_relaxed); }

 private:
  void ThreadMain();
  void Play(std::size_t index);
  void Report(int style, const std::string& text);

  FolderPlayback& owner_;
  const int number_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool busy_ = false;
  std::optional<std::size_t> job_;
  std::atomic<int> progress_{0};
  std::unique_ptr<MachineHost> host_;
  // Started last, once everything above is set up.
  std::thread thread_;
};

class FolderPlayback {
 public:
  // False with `error` set for a pattern or folder that cannot be used;
  // false with it empty when nothing was found.
  bool Gather(const std::filesystem::path& folder, std::string& error);
  bool Run(unsigned workerCount);

  std::vector<Recording> recordings;

  // Serialises the log lines of the workers and the main thread.
  void Report(int worker, int style, const std::string& text) {
    std::lock_guard<std::mutex> lock(reportMutex_);
    LogWorkerMessage(style, std::to_string(worker) + ": " + text);
  }
  // The worker that played recording `index` is done with it.
  void Finish(std::size_t index, RecordingResult result, std::string sha1, std::string reason) {
    std::lock_guard<std::mutex> lock(reportMutex_);
    Recording& recording = recordings[index];
    recording.result = result;
    recording.sha1 = std::move(sha1);
    recording.reason = std::move(reason);
    ++played_;
    if (result == RecordingResult::passed) ++passed_;
  }
  // A worker has become idle: the main loop may hand out the next recording.
  void SignalIdle() {
    {
      std::lock_guard<std::mutex> lock(reportMutex_);
      ++idleSignals_;
    }
    idle_.notify_one();
  }

 private:
  void ShowWorkerStatus();
  void PrintSummary();

  std::vector<std::unique_ptr<RecordingPlayerWorker>> workers_;
  std::mutex reportMutex_;
  std::condition_variable idle_;
  std::size_t idleSignals_ = 0;
  std::size_t played_ = 0;
  std::size_t passed_ = 0;
};

RecordingPlayerWorker::RecordingPlayerWorker(FolderPlayback& owner, int number)
    : owner_(owner), number_(number), host_(std::make_unique<MachineHost>(nullptr)) {
  host_->canvasUpdates = false;
  host_->SetMuted(true);
  thread_ = std::thread(&RecordingPlayerWorker::ThreadMain, this);
}

RecordingPlayerWorker::~RecordingPlayerWorker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

bool RecordingPlayerWorker::StartPlaying(std::size_t index) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (busy_) return false;
    // Busy from the hand-over on, so that the main loop never gives the
    // worker a second recording before it has picked up the first.
    busy_ = true;
    job_ = index;
    progress_.store(0, std::memory_order_relaxed);
  }
  wake_.notify_one();
  return true;
}

bool RecordingPlayerWorker::IsBusy() {
  std::lock_guard<std::mutex> lock(mutex_);
  return busy_;
}

void RecordingPlayerWorker::ThreadMain() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || job_.has_value(); });
    if (stop_) return;
    const std::size_t index = *job_;
    job_.reset();
    lock.unlock();
    Play(index);
    lock.lock();
    busy_ = false;
    lock.unlock();
    owner_.SignalIdle();
    lock.lock();
  }
}

void RecordingPlayerWorker::Report(int style, const std::string& text) { owner_.Report(number_, style, text); }

void RecordingPlayerWorker::Play(std::size_t index) {
  const std::filesystem::path path = owner_.recordings[index].path;
  const std::string shown = platform::PathToUtf8(path);
  std::string sha1;
  utils::GetFileSHA1(path, sha1);
  RecordingResult result = RecordingResult::failed;
  std::string reason;
  // A failure of any kind on this thread is this recording's failure; the
  // run goes on with the next one.
  try {
    Report(0, "Playing file #" + std::to_string(index + 1) + "/" + std::to_string(owner_.recordings.size()) + ": " +
                  shown);
    auto source = std::make_shared<DataSource>();
    source->SetPath(path);
    const Status status = host_->LoadDataSource(source, false);
    if (status != Status::ok) {
      reason = "failed to load (" + utils::GetStatusText(status) + ")";
      Report(2, "Failed to load " + shown);
    } else {
      host_->SetThrottle(false);
      while (host_->IsPlayingRecording()) {
        host_->Update(host_->Now());
        progress_.store(static_cast<int>(host_->GetCurrentReader().GetPlaybackProgress()), std::memory_order_relaxed);
        UserMessage message;
        while (host_->PopMessageForUser(message)) Report(static_cast<int>(message.style), message.text);
      }
      const SnapshotReader& reader = host_->GetCurrentReader();
      if (reader.IsCompleted()) {
        result = RecordingResult::passed;
      } else {
        result = RecordingResult::lostSync;
        Report(2, "Failed to play " + shown + " to completion.");
        Report(0, "  Created by: " + reader.GetName());
      }
      host_->StopPlayback();
    }
  } catch (const std::exception& error) {
    result = RecordingResult::failed;
    reason = std::string("stopped by an error: ") + error.what();
    Report(2, "Failed to play " + shown + ": " + error.what());
  }
  owner_.Finish(index, result, std::move(sha1), std::move(reason));
}

bool FolderPlayback::Gather(const std::filesystem::path& argument, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code code;
  fs::path folder = argument;
  std::optional<std::regex> pattern;
  if (!fs::is_directory(argument, code)) {
    const fs::path parent = argument.has_parent_path() ? argument.parent_path() : fs::path(".");
    if (!fs::is_directory(parent, code) || !argument.has_filename()) {
      error = "Unable to read the folder: " + platform::PathToUtf8(argument);
      return false;
    }
    folder = parent;
    try {
      // Names are matched as their UTF-8 bytes; the classic locale folds
      // only ASCII letters.
      pattern.emplace(argument.filename().string(), std::regex::ECMAScript | std::regex::icase);
    } catch (const std::regex_error& bad) {
      error = "Invalid file name pattern \"" + argument.filename().string() + "\": " + bad.what();
      return false;
    }
  }
  fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, code);
  if (code) {
    error = "Unable to read the folder: " + platform::PathToUtf8(folder) + " (" + code.message() + ")";
    return false;
  }
  for (const fs::recursive_directory_iterator end; walk != end; walk.increment(code)) {
    if (code) {
      error = "Unable to read the folder: " + platform::PathToUtf8(folder) + " (" + code.message() + ")";
      return false;
    }
    std::error_code typeCode;
    if (!walk->is_regular_file(typeCode)) continue;
    const fs::path& path = walk->path();
    if (pattern && !std::regex_match(path.filename().string(), *pattern)) continue;
    if (utils::GetFileFormatFromPath(path) != FileFormat::rzx) continue;
    recordings.push_back({fs::absolute(path, typeCode), "", RecordingResult::waiting, ""});
  }
  return !recordings.empty();
}

bool FolderPlayback::Run(unsigned workerCount) {
  std::ostream& out = *Console().out;
  out << "Have gathered " << recordings.size() << " recording files to be played" << std::endl;
  for (unsigned number = 1; number <= workerCount; ++number)
    workers_.push_back(std::make_unique<RecordingPlayerWorker>(*this, static_cast<int>(number)));

  std::size_t next = 0;
  std::size_t seen = 0;
  try {
    for (;;) {
      bool anyBusy = false;
      for (auto& worker : workers_) {
        if (next < recordings.size() && !worker->IsBusy()) {
          recordings[next].result = RecordingResult::playing;
          worker->StartPlaying(next++);
        }
        anyBusy = anyBusy || worker->IsBusy();
      }
      if (next == recordings.size() && !anyBusy) break;
      ShowWorkerStatus();
      std::unique_lock<std::mutex> lock(reportMutex_);
      idle_.wait_for(lock, std::chrono::seconds(1), [&] { return idleSignals_ != seen; });
      seen = idleSignals_;
    }
  } catch (const std::exception& error) {
    out << "Caught exception while playing: " << error.what() << std::endl;
  }
  workers_.clear();  // joins every thread
  PrintSummary();
  return played_ == recordings.size() && passed_ == played_;
}

void FolderPlayback::ShowWorkerStatus() {
  // Only a terminal gets the line: it is rewritten in place every cycle.
  if (!Console().colour) return;
  std::ostringstream line;
  for (std::size_t i = 0; i < workers_.size(); ++i) {
    line << (i + 1) << ':';
    if (workers_[i]->IsBusy())
      line << std::setw(3) << workers_[i]->GetProgress() << '%';
    else
      line << "Idle";
    line << ". ";
  }
  line << '\r';
  *Console().out << line.str() << std::flush;
}

void FolderPlayback::PrintSummary() {
  std::ostream& out = *Console().out;
  const std::size_t failed = played_ - passed_;
  out << "------------------------------\n";
  out << "Total recordings played: " << played_ << '\n';
  out << "      Recordings passed: " << passed_ << '\n';
  out << "      Recordings failed: " << std::flush;
  SetConsoleColourForStyle(failed == 0 ? 3 : 2);
  out << failed << ConsoleDefaultColour << '\n';
  out << "------------------------------\n";
  for (const Recording& recording : recordings) {
    if (recording.result == RecordingResult::lostSync)
      out << "   Lost Sync: " << platform::PathToUtf8(recording.path) << " (" << recording.sha1 << ")\n";
    else if (recording.result == RecordingResult::failed)
      out << "   Failed: " << platform::PathToUtf8(recording.path) << " (" << recording.sha1 << "): "
          << recording.reason << '\n';
  }
  out << std::flush;
}

}  // namespace

bool PlayRecordingFolder(const std::filesystem::path& folder, unsigned workers) {
  FolderPlayback playback;
  std::string error;
  if (!playback.Gather(folder, error)) {
    if (!error.empty())
      LogWorkerMessage(2, error);
    else
      *Console().out << " No recordings found in: " << platform::PathToUtf8(folder) << std::endl;
    return false;
  }
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  return playback.Run(workers);
}
