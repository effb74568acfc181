#include "cli/FrameLoops.h"

#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/CommandLineOptions.h"
#include "cli/ConsoleOutput.h"
#include "cli/ProgressLine.h"
#include "cli/Session.h"
#include "foundation/GlimmyLog.h"
#include "foundation/ScopedTimer.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextFormat.h"
#include "host/MachineHost.h"
#include "platform/InterruptSignal.h"
#include "machine/Machine.h"
#include "scripting/LuaInterface.h"
#include "snapshot/SnapshotReader.h"
#include "scripting/lua/LuaState.h"
#include "tape/CassetteDeck.h"

namespace {

constexpr std::int64_t kProgressInterval = 2'000'000'000;  // ns of real time between progress lines
constexpr double kTapeSilenceSeconds = 7.0;
constexpr int kPauseCheckPasses = 50;  // about one emulated second

// The clock the host paces frames by and ScopedTimer measures with.
std::int64_t Now() { return ScopedTimer::SteadyNanoseconds(); }

bool IsScriptSuspended(MachineHost& host) {
  const LuaState* state = host.GetLua().BuiltState();
  return state != nullptr && state->IsResumable();
}

// A script's os.exit or the first Ctrl-C ends every loop: the run then
// finishes as usual.
bool IsExitRequested(MachineHost& host) { return host.GetLua().ExitCode().has_value() || IsInterrupted(); }

// Progress fragments rewrite their line with a carriage return: only a
// terminal shows them as meant, and --quiet asks for none.
bool ShowsProgress() { return Console().colour && !Console().quiet; }

bool IsTapeStopped(const CassetteDeck& deck) {
  const TapePhase phase = deck.GetEdgeState().phase;
  return phase == TapePhase::stopped || phase == TapePhase::stopped_by_block;
}

const char* TapeStateWord(const CassetteDeck& deck) {
  if (deck.IsRecording()) return "Recording";
  if (IsTapeStopped(deck)) return "Stopped";
  return deck.GetEdgeState().paused ? "Paused" : "Playing";
}

// Emulated seconds since the tape's last edge, in the machine's own clock.
double SecondsSinceLastEdge(const Machine& machine, const CassetteDeck& deck) {
  const std::uint32_t clock = machine.GetTiming().clockHz;
  const std::uint64_t now = machine.GetTotalTStates();
  const std::uint64_t last = deck.GetEdgeState().lastEdgeTime;
  if (clock == 0 || now < last) return 0.0;
  return static_cast<double>(now - last) / static_cast<double>(clock);
}

// The progress line of a run that waits on emulated time. Console colours
// are on exactly when standard output is a terminal.
ProgressLine RunProgressLine() {
  return ProgressLine(*Console().out, ShowsProgress(), Options().timeoutFrames, Now);
}

}  // namespace

bool IsInterrupted() { return platform::InterruptSignal() != 0; }

void ShowUserMessages(MachineHost& host) {
  UserMessage message;
  while (host.PopMessageForUser(message)) ShowUserMessage(message.text, static_cast<int>(message.style));
}

bool RunFrame(Session& session) {
  MachineHost& host = session.host;
  // The host counts the GIF's frames and mixes the sound itself.
  return host.Update(Now());
}

bool HasReachedTimeout(MachineHost& host) {
  const std::uint64_t limit = Options().timeoutFrames;
  if (limit == 0 || host.GetFramesRun() < limit) return false;
  GlimmyLog::Instance().Log(
      1, "[CLI ] Abandoning operation having reached timeout value of " + std::to_string(limit) + " frames");
  ShowUserMessages(host);
  return true;
}

void WaitForScript(Session& session) {
  MachineHost& host = session.host;
  if (IsScriptSuspended(host) && !IsInterrupted()) {
    std::ostream& out = *Console().out;
    const bool quiet = Console().quiet;
    if (!quiet) out << "[CLI ] Waiting for script to complete..." << std::endl;
    bool timedOut = false;
    ProgressLine progress = RunProgressLine();
    while (IsScriptSuspended(host) && !IsInterrupted()) {
      progress.Update(host.GetFramesRun());
      RunFrame(session);
      ShowUserMessages(host);
      std::this_thread::yield();
      if (HasReachedTimeout(host)) {
        timedOut = true;
        break;
      }
    }
    progress.Finish();
    // A script that the user stopped has not completed: the run says so as it ends.
    if (timedOut) {
      *Console().err << "[CLI ] The script was stopped by the timeout after " << host.GetFramesRun() << " frames ("
                     << utils::FramesToTimeText(host.GetFramesRun()) << ")." << std::endl;
    } else if (!quiet && !IsScriptSuspended(host) && !IsInterrupted()) {
      out << "[CLI ] Script has completed." << std::endl;
    }
  }
  ShowUserMessages(host);
}

bool PlayRecording(Session& session) {
  MachineHost& host = session.host;
  // The messages of the load (its warnings) are shown rather than dropped.
  ShowUserMessages(host);
  if (!host.IsPlayingRecording()) {
    GlimmyLog::Instance().Log(2, "[RZXP] --playrec: No recording has been loaded");
    return false;
  }
  const std::int64_t start = Now();
  if (host.IsThrottled()) host.SetThrottle(false);
  ScopedTimer timer("Recording playback");
  const bool progress = ShowsProgress();
  if (Options().quiet) GlimmyLog::Instance().Log(0, "[RZXP] Playing recording, please wait...");

  static constexpr char kSpinner[] = {'|', '/', '-', '\\', '|', '/', '-', '\\'};
  std::ostream& out = *Console().out;
  std::int64_t nextDue = 0;
  std::size_t spin = 0;
  while (host.IsPlayingRecording() && !IsInterrupted()) {
    const SnapshotReader& reader = host.GetCurrentReader();
    if (progress) {
      const std::int64_t now = Now();
      if (reader.GetFramesPlayed() == 0 || now >= nextDue) {
        out << kSpinner[spin] << " " << utils::FramesToTimeText(reader.GetFramesPlayed()) << " "
            << reader.GetPlaybackProgress() << "% \r" << std::flush;
        nextDue = now + kProgressInterval;
        spin = (spin + 1) % sizeof kSpinner;
      }
    }
    RunFrame(session);
    if (HasReachedTimeout(host)) break;
  }
  const std::int64_t end = Now();
  timer.Stop();
  timer.Report();
  // The reader stays the host's current one after playback; the placeholder
  // stands in when something dropped it.
  const SnapshotReader& reader = host.GetCurrentReader();
  const std::uint32_t frames = reader.GetFramesPlayed();
  ShowUserMessages(host);
  const float seconds = static_cast<float>(end - start) / 1'000'000'000.0f;
  const auto fps = frames == 0 || seconds <= 0.0f ? 0u : static_cast<unsigned>(static_cast<float>(frames) / seconds);
  const Machine* machine = host.GetMachine();
  GlimmyLog::Instance().Log(0, "[RZXP] " + std::to_string(frames) + " frames played @ " + std::to_string(fps) +
                                   " FPS. Play time: " + utils::FramesToTimeText(frames) + ". Retriggered INTs: " +
                                   std::to_string(machine ? machine->GetRetriggeredInterrupts() : 0));
  return reader.GetFormat() == FileFormat::rzx && reader.IsCompleted();
}

bool PlayTape(Session& session) {
  MachineHost& host = session.host;
  CassetteDeck& deck = host.GetDeck();
  if (!deck.IsLoaded()) {
    GlimmyLog::Instance().Log(2, "[TAPP] --playtape: No tape image has been loaded");
    return false;
  }
  if (host.IsThrottled()) host.SetThrottle(false);
  const bool progress = ShowsProgress();
  ScopedTimer timer("Tape playback");
  if (Options().quiet) GlimmyLog::Instance().Log(0, "[TAPP] Playing tape, please wait...");

  std::ostream& out = *Console().out;
  std::string lastLine;
  // How the playback ended, below any progress fragment: information that
  // --quiet leaves out, or a warning for standard error.
  const auto ending = [&](const std::string& text, bool warning) {
    if (!lastLine.empty()) out << '\n' << std::flush;
    if (warning)
      *Console().err << text << std::endl;
    else if (!Options().quiet)
      out << text << std::endl;
  };
  std::int64_t nextDue = 0;
  int countdown = 0;
  while (true) {
    if (progress) {
      const std::int64_t now = Now();
      if (lastLine.empty() || now >= nextDue) {
        std::ostringstream line;
        // The percentage is the one the deck last reported for its block.
        line << TapeStateWord(deck) << ": Block " << deck.GetCurrentBlockNumber() << " of " << deck.GetBlockCount()
             << " " << deck.GetEdges().GetLastNotifiedProgress().value_or(0) << "%   \r";
        if (line.str() != lastLine) {
          lastLine = line.str();
          out << lastLine << std::flush;
        }
        nextDue = now + kProgressInterval;
      }
    }
    if (IsTapeStopped(deck)) {
      ending("The tape has stopped playing at block " + std::to_string(deck.GetCurrentBlockNumber()) + ".", false);
      break;
    }
    if (--countdown <= 0) {
      countdown = kPauseCheckPasses;
      const Machine* machine = host.GetMachine();
      const double seconds = machine != nullptr ? SecondsSinceLastEdge(*machine, deck) : 0.0;
      if (seconds >= kTapeSilenceSeconds) {
        std::ostringstream text;
        text << "The tape has been paused for over " << seconds << " seconds at block "
             << deck.GetCurrentBlockNumber() << " - assuming playback has finished.";
        ending(text.str(), false);
        break;
      }
    }
    // A paused machine (a breakpoint, the DD/FD guard) moves the tape no
    // further; without a timeout the loop would never end.
    if (host.IsPaused()) {
      ending("The machine has paused at block " + std::to_string(deck.GetCurrentBlockNumber()) +
                 " - tape playback abandoned.",
             true);
      break;
    }
    RunFrame(session);
    ShowUserMessages(host);
    if (HasReachedTimeout(host) || IsExitRequested(host)) break;
  }
  if (!lastLine.empty() && IsExitRequested(host)) out << '\n' << std::flush;
  timer.Stop();
  timer.Report();
  return true;
}

void RunUntilTimeout(Session& session) {
  MachineHost& host = session.host;
  const std::uint64_t limit = Options().timeoutFrames;
  if (limit == 0) return;
  // Emulated time, as fast as the processor allows: the tape (started by the
  // deck's auto-load) and the machine run as they would at the real speed.
  if (host.IsThrottled()) host.SetThrottle(false);
  ScopedTimer timer("Running for " + std::to_string(limit) + " frames");
  ProgressLine progress = RunProgressLine();
  while (host.GetFramesRun() < limit && !IsExitRequested(host)) {
    progress.Update(host.GetFramesRun());
    // A paused machine runs no frame; without this the loop would not end.
    if (host.IsPaused()) {
      GlimmyLog::Instance().Log(1, "[CLI ] The machine has paused after " + std::to_string(host.GetFramesRun()) +
                                       " frames - run abandoned.");
      break;
    }
    RunFrame(session);
    ShowUserMessages(host);
  }
  progress.Finish();
  timer.Stop();
  if (SettingsStore::Instance().VerboseInformation) timer.Report();
  ShowUserMessages(host);
}
