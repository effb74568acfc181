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
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <re2/re2.h>

#include "cli/ConsoleOutput.h"
#include "foundation/DataSource.h"
#include "foundation/EnumTexts.h"
#include "foundation/FileUtils.h"
#include "foundation/GlimmyLog.h"
#include "host/MachineHost.h"
#include "platform/InterruptSignal.h"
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

// One worker thread with its own host. The thread builds the host itself, so
// that the workers' start-up runs side by side, then takes recordings from
// the run's shared queue until none is left; nobody waits to hand it the
// next one.
class RecordingPlayerWorker {
 public:
  RecordingPlayerWorker(FolderPlayback& owner, int number);
  ~RecordingPlayerWorker();
  RecordingPlayerWorker(const RecordingPlayerWorker&) = delete;
  RecordingPlayerWorker& operator=(const RecordingPlayerWorker&) = delete;

  bool IsBusy() const { return busy_.load(std::memory_order_relaxed); }
  int GetProgress() const { return progress_.load(std::memory_order_relaxed); }

 private:
  void ThreadMain();
  void Play(MachineHost& host, std::size_t index);
  void Report(int style, const std::string& text);

  FolderPlayback& owner_;
  const int number_;
  // Written by the worker on every frame, read by the main thread's status
  // line: on a cache line of their own, away from the other workers'.
  alignas(64) std::atomic<bool> busy_{false};
  std::atomic<int> progress_{0};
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
  // The next recording to play, claimed for the calling worker; none when
  // every one has been handed out.
  std::optional<std::size_t> TakeNext() {
    const std::size_t taken = nextToHand_.fetch_add(1, std::memory_order_relaxed);
    if (taken >= order_.size()) return std::nullopt;
    return order_[taken];
  }
  // The worker that played recording `index` is done with it.
  void Finish(std::size_t index, RecordingResult result, std::string sha1, std::string reason) {
    {
      std::lock_guard<std::mutex> lock(reportMutex_);
      Recording& recording = recordings[index];
      recording.result = result;
      recording.sha1 = std::move(sha1);
      recording.reason = std::move(reason);
      ++played_;
      if (result == RecordingResult::passed) ++passed_;
    }
    changed_.notify_one();
  }
  // A worker has found nothing left to play and is about to end.
  void WorkerDone() {
    {
      std::lock_guard<std::mutex> lock(reportMutex_);
      ++workersDone_;
    }
    changed_.notify_one();
  }

 private:
  void ShowWorkerStatus();
  void PrintSummary();

  std::vector<std::unique_ptr<RecordingPlayerWorker>> workers_;
  // Indices into `recordings` in the order they are handed out: the largest
  // files first, so that a long recording does not start last and leave the
  // other workers idle while it plays out alone.
  std::vector<std::size_t> order_;
  std::atomic<std::size_t> nextToHand_{0};
  std::mutex reportMutex_;
  std::condition_variable changed_;
  std::size_t workersDone_ = 0;
  std::size_t played_ = 0;
  std::size_t passed_ = 0;
};

RecordingPlayerWorker::RecordingPlayerWorker(FolderPlayback& owner, int number) : owner_(owner), number_(number) {
  thread_ = std::thread(&RecordingPlayerWorker::ThreadMain, this);
}

RecordingPlayerWorker::~RecordingPlayerWorker() {
  if (thread_.joinable()) thread_.join();
}

void RecordingPlayerWorker::ThreadMain() {
  {
    std::optional<MachineHost> host;
    try {
      host.emplace(nullptr);
      host->canvasUpdates = false;
      host->SetMuted(true);
    } catch (const std::exception& error) {
      // Without a host this worker plays nothing; the others play on.
      Report(2, std::string("Unable to start a worker: ") + error.what());
      host.reset();
    }
    while (host) {
      // Busy before the claim, so that the status line never shows a worker
      // idle while it holds a recording.
      busy_.store(true, std::memory_order_relaxed);
      progress_.store(0, std::memory_order_relaxed);
      if (platform::InterruptSignal() != 0) break;
      const std::optional<std::size_t> index = owner_.TakeNext();
      if (!index) break;
      Play(*host, *index);
    }
    busy_.store(false, std::memory_order_relaxed);
    // The host goes here, on this thread, alongside the other workers'.
  }
  owner_.WorkerDone();
}

void RecordingPlayerWorker::Report(int style, const std::string& text) { owner_.Report(number_, style, text); }

void RecordingPlayerWorker::Play(MachineHost& host, std::size_t index) {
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
    const Status status = host.LoadDataSource(source, false);
    if (status != Status::ok) {
      reason = "failed to load (" + utils::GetStatusText(status) + ")";
      Report(2, "Failed to load " + shown);
    } else {
      host.SetThrottle(false);
      while (host.IsPlayingRecording() && platform::InterruptSignal() == 0) {
        host.Update(host.Now());
        progress_.store(static_cast<int>(host.GetCurrentReader().GetPlaybackProgress()), std::memory_order_relaxed);
        UserMessage message;
        while (host.PopMessageForUser(message)) Report(static_cast<int>(message.style), message.text);
      }
      const SnapshotReader& reader = host.GetCurrentReader();
      if (reader.IsCompleted()) {
        result = RecordingResult::passed;
      } else if (host.IsPlayingRecording()) {
        reason = "interrupted before its end";
        Report(1, "Stopped playing " + shown + ": interrupted before its end");
      } else {
        result = RecordingResult::lostSync;
        Report(2, "Failed to play " + shown + " to completion.");
        Report(0, "  Created by: " + reader.GetName());
      }
      host.StopPlayback();
    }
  } catch (const std::exception& error) {
    result = RecordingResult::failed;
    reason = std::string("stopped by an error: ") + error.what();
    Report(2, "Failed to play " + shown + ": " + error.what());
  }
  // Each recording is judged on its own: the next one starts without this
  // one's machine or reader, so a file that builds no machine of its own
  // cannot play on what this one left behind.
  try {
    host.StopPlayback();
    host.DestroyMachine();
    UserMessage message;
    while (host.PopMessageForUser(message)) Report(static_cast<int>(message.style), message.text);
  } catch (const std::exception& error) {
    Report(2, std::string("Unable to clear the machine after ") + shown + ": " + error.what());
  }
  owner_.Finish(index, result, std::move(sha1), std::move(reason));
}

bool FolderPlayback::Gather(const std::filesystem::path& argument, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code code;
  fs::path folder = argument;
  std::unique_ptr<re2::RE2> pattern;
  if (!fs::is_directory(argument, code)) {
    const fs::path parent = argument.has_parent_path() ? argument.parent_path() : fs::path(".");
    if (!fs::is_directory(parent, code) || !argument.has_filename()) {
      error = "Unable to read the folder: " + platform::PathToUtf8(argument);
      return false;
    }
    // A last component with nothing of a pattern in it names a folder: one
    // that is not there is a mistake, not a folder without recordings.
    const std::string name = argument.filename().string();
    if (name.find_first_of(".*+?[](){}|^$\\") == std::string::npos && !fs::exists(argument, code)) {
      error = "The folder does not exist: " + platform::PathToUtf8(argument);
      return false;
    }
    folder = parent;
    // A linear-time engine: a backtracking one takes exponential time on
    // patterns such as (a+)+b, and no pattern may hang the run. Names are
    // matched as UTF-8 text, letters in any case; what the engine cannot do
    // in linear time (back-references, look-ahead) is refused as invalid.
    re2::RE2::Options options;
    options.set_case_sensitive(false);
    options.set_log_errors(false);
    pattern = std::make_unique<re2::RE2>(argument.filename().string(), options);
    if (!pattern->ok()) {
      error = "Invalid file name pattern \"" + argument.filename().string() + "\": " + pattern->error();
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
    if (pattern && !re2::RE2::FullMatch(path.filename().string(), *pattern)) continue;
    if (utils::GetFileFormatFromPath(path) != FileFormat::rzx) continue;
    recordings.push_back({fs::absolute(path, typeCode), "", RecordingResult::waiting, ""});
  }
  return !recordings.empty();
}

bool FolderPlayback::Run(unsigned workerCount) {
  std::ostream& out = *Console().out;
  if (!Console().quiet) out << "Have gathered " << recordings.size() << " recording files to be played" << std::endl;
  // The size of a file stands for its length: frames take about the same
  // room each.
  std::vector<std::uintmax_t> sizes(recordings.size());
  for (std::size_t i = 0; i < recordings.size(); ++i) {
    std::error_code code;
    const std::uintmax_t size = std::filesystem::file_size(recordings[i].path, code);
    sizes[i] = code ? 0 : size;
    order_.push_back(i);
  }
  std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
  workerCount = static_cast<unsigned>(std::min<std::size_t>(workerCount, recordings.size()));

  try {
    for (unsigned number = 1; number <= workerCount; ++number)
      workers_.push_back(std::make_unique<RecordingPlayerWorker>(*this, static_cast<int>(number)));
    std::size_t seen = 0;
    for (;;) {
      ShowWorkerStatus();
      // Ctrl-C: every worker ends its recording at the next frame (as the
      // workers are destroyed below) and the summary counts what was played.
      if (platform::InterruptSignal() != 0) break;
      std::unique_lock<std::mutex> lock(reportMutex_);
      if (workersDone_ == workers_.size()) break;
      changed_.wait_for(lock, std::chrono::seconds(1),
                        [&] { return played_ != seen || workersDone_ == workers_.size(); });
      seen = played_;
    }
  } catch (const std::exception& error) {
    *Console().err << "Caught exception while playing: " << error.what() << std::endl;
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
      *Console().err << " No recordings found in: " << platform::PathToUtf8(folder) << std::endl;
    return false;
  }
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  return playback.Run(workers);
}
