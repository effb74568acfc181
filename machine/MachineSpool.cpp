// Keyboard assistance and spooling: text is typed into the emulated computer
// by holding keys of its matrix down while the ROM scans the keyboard, as a
// person would, and a list of lines is typed into the ROM's editor one line at
// a time, each only when the editor is ready for it.
//
// The model decides the key codes, when its ROM is ready and how long to wait;
// this file only sequences them. Two ways of typing exist:
//  - mode 1 (Spectrum family): a key is pressed once the ROM is ready for it
//    and held until the ROM has taken it, which shows as the ROM no longer
//    being ready; then a gap of `wait` scans.
//  - mode 2 (ZX80, ZX81, Jupiter Ace): the ROM gives no such sign, so each key
//    is held for `wait` scans once the ROM is ready.
#include "machine/MachineSpool.h"

#include <cctype>
#include <iterator>
#include <string_view>

#include <fmt/format.h>

#include "foundation/FileUtils.h"
#include "foundation/GlimmyLog.h"
#include "foundation/Lines.h"
#include "foundation/SettingsStore.h"
#include "machine/Machine.h"
#include "machine/MachineHostServices.h"

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

std::string Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kBlanks);
  return std::string(text.substr(first, last - first + 1));
}

// RUN alone or followed by a blank, in any case.
bool IsRunCommand(std::string_view line) {
  if (line.size() < 3) return false;
  const auto upper = [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); };
  if (upper(line[0]) != 'R' || upper(line[1]) != 'U' || upper(line[2]) != 'N') return false;
  return line.size() == 3 || line[3] == ' ';
}

void LogMachine(const std::string& text) { GlimmyLog::Instance().Log(0, "[MACH] " + text); }

}  // namespace

// The machine's answers for a model that cannot type.
std::uint32_t Machine::GetKeyboardAssistMode() const { return 0; }
Status Machine::TextToKeystrokes(const std::string&, KeyboardAssistRequest&) { return Status::unsupported; }
bool Machine::IsSystemReadyForKeyboardAssist() { return false; }
std::uint32_t Machine::GetKeyboardAssistWaitFrames() { return 0; }
Status Machine::TokeniseIntoBASIC(const std::string&, std::vector<std::uint8_t>&) { return Status::unsupported; }
Status Machine::ExpandBASICCommand(const std::string&, std::string&) { return Status::unsupported; }
Status Machine::KeyboardAssistSelectSystemMenu(std::uint32_t) { return Status::unsupported; }

MachineSpool::MachineSpool(Owner& owner, MachineHostServices& host, Model model)
    : owner_(owner), host_(host), model_(model) {}

Status MachineSpool::KeyboardAssist(const std::string& text, bool withEnter) {
  if (owner_.GetKeyboardAssistMode() == 0) return Status::unsupported;
  if (text.size() > kMaxTypedLineBytes) {
    LogMachine(fmt::format("Keyboard assistance refused a line of {} bytes (at most {})", text.size(),
                           kMaxTypedLineBytes));
    return Status::too_big;
  }
  return Enqueue(text, withEnter, false);
}

Status MachineSpool::KeyboardAssistFirst(const std::string& text) {
  if (owner_.GetKeyboardAssistMode() == 0) return Status::unsupported;
  return Enqueue(text, false, true);
}

Status MachineSpool::Enqueue(const std::string& text, bool withEnter, bool first) {
  KeyboardAssistRequest request;
  request.text = text;
  request.withEnter = withEnter;
  const Status status = owner_.TextToKeystrokes(text, request);
  if (status != Status::ok) return status;
  if (!first) {
    queue_.push_back(std::move(request));
  } else if (queue_.empty() || IsKeyboardAssistRequestUnstarted()) {
    queue_.push_front(std::move(request));
  } else {
    queue_.insert(std::next(queue_.begin()), std::move(request));
  }
  if (state_ == KeyboardAssistState::idle) {
    state_ = KeyboardAssistState::waiting_for_ready;
    countdown_ = owner_.GetKeyboardAssistWaitFrames();
  }
  return Status::ok;
}

std::uint16_t MachineSpool::GetCurrentAssistKey() const {
  if (queue_.empty()) return kNoKey;
  const std::vector<std::uint16_t>& keys = queue_.front().keys;
  return position_ < keys.size() ? keys[position_] : kNoKey;
}

std::uint16_t MachineSpool::GetKeyboardAssistKey() {
  if (owner_.GetKeyboardAssistMode() == 2) {
    if (state_ == KeyboardAssistState::waiting_for_ready) {
      if (!owner_.IsSystemReadyForKeyboardAssist()) return kNoKey;
      state_ = KeyboardAssistState::timed_key_down;
      countdown_ = owner_.GetKeyboardAssistWaitFrames();
    }
    if (state_ != KeyboardAssistState::timed_key_down) return kNoKey;
    const std::uint16_t key = GetCurrentAssistKey();
    // A wait of 0 holds the key for this one scan.
    if (countdown_ > 0) --countdown_;
    if (countdown_ == 0) AdvanceKeyboardAssist();
    return key;
  }

  switch (state_) {
    case KeyboardAssistState::waiting_for_ready:
      // The ROM must be ready for `wait` scans in a row before the first key.
      if (!owner_.IsSystemReadyForKeyboardAssist()) {
        countdown_ = owner_.GetKeyboardAssistWaitFrames();
        return kNoKey;
      }
      [[fallthrough]];
    case KeyboardAssistState::gap:
      if (countdown_ > 0) --countdown_;
      if (countdown_ != 0) return kNoKey;
      state_ = KeyboardAssistState::key_down;
      [[fallthrough]];
    case KeyboardAssistState::key_down: {
      // The ROM stops being ready once it has taken the key: move on. A key
      // whose turn comes while the ROM is still busy (redrawing the screen
      // after a report, handling the key before) waits for it instead: a key
      // pressed then would be read and thrown away, or never pressed at all.
      if (!owner_.IsSystemReadyForKeyboardAssist()) {
        if (pressed_) AdvanceKeyboardAssist();
        return kNoKey;
      }
      if (queue_.empty()) return kNoKey;
      pressed_ = true;
      return GetCurrentAssistKey();
    }
    default:
      return kNoKey;
  }
}

void MachineSpool::AdvanceKeyboardAssist() {
  pressed_ = false;
  if (queue_.empty()) {
    ClearKeyboardAssistQueue();
    return;
  }
  if (owner_.GetKeyboardAssistMode() == 2) {
    state_ = KeyboardAssistState::waiting_for_ready;
  } else {
    state_ = KeyboardAssistState::gap;
    countdown_ = owner_.GetKeyboardAssistWaitFrames();
  }
  ++position_;
  if (position_ < queue_.front().keys.size()) return;
  position_ = 0;
  queue_.pop_front();
  // The next request goes on in the state just set; after the last one the
  // typing stops at once, with no trailing gap.
  if (queue_.empty()) ClearKeyboardAssistQueue();
}

void MachineSpool::ClearKeyboardAssistQueue() {
  queue_.clear();
  position_ = 0;
  state_ = KeyboardAssistState::idle;
  countdown_ = 0;
  pressed_ = false;
}

Status MachineSpool::SpoolFile(const std::filesystem::path& path, bool spoolCommands) {
  StopSpooling();
  std::vector<std::uint8_t> bytes;
  const Status status = utils::LoadFile(path, bytes, kMaxSpoolFileSize, false);
  if (status != Status::ok) return status;
  return Spool(memview(bytes), spoolCommands);
}

Status MachineSpool::Spool(const memview& bytes, bool spoolCommands) {
  StopSpooling();
  std::vector<std::string> lines;
  bool tooMany = false;
  utils::ForEachLine(bytes, [&lines, &tooMany](std::string_view& line, std::size_t) {
    if (lines.size() == kMaxSpoolLines) {
      tooMany = true;
      return false;
    }
    lines.emplace_back(line);
    return true;
  });
  if (tooMany) return RefuseSpool(fmt::format("more than {} lines", kMaxSpoolLines));
  return SpoolLines(lines, spoolCommands);
}

Status MachineSpool::SpoolLines(const std::vector<std::string>& lines, bool spoolCommands) {
  StopSpooling();
  if (lines.size() > kMaxSpoolLines) return RefuseSpool(fmt::format("{} lines (at most {})", lines.size(), kMaxSpoolLines));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].size() > kMaxTypedLineBytes)
      return RefuseSpool(fmt::format("line {} of {} bytes (at most {})", i + 1, lines[i].size(), kMaxTypedLineBytes));
  }
  spoolLines_ = lines;
  StartSpooling(spoolCommands);
  return Status::ok;
}

Status MachineSpool::RefuseSpool(const std::string& why) {
  LogMachine("Spooling refused: " + why);
  lastSpoolResult_ = Status::too_big;
  return Status::too_big;
}

void MachineSpool::StartSpooling(bool spoolCommands) {
  if (host_.GetSettings().gen_spool_at_max_speed && host_.IsThrottled()) {
    savedThrottle_ = true;
    throttleRestorePending_ = true;
    host_.SetThrottled(false);
    host_.NotifyObservers(Machine::kThrottleChangedEvent, 0);
  }
  spoolCommands_ = spoolCommands;
  LogMachine(fmt::format("{} lines will be spooled", spoolLines_.size()));
  spoolCursor_ = 0;
  if (spoolLines_.empty()) {
    lastSpoolResult_ = Status::ok;
    // Nothing will run to give the throttle back later.
    NotifyKeyboardAssistState();
    return;
  }
  spooling_ = true;
}

void MachineSpool::StopSpooling() {
  if (!spooling_) return;
  ClearKeyboardAssistQueue();
  spoolLines_.clear();
  spoolCursor_ = 0;
  spooling_ = false;
  NotifyKeyboardAssistState();
}

void MachineSpool::NotifyKeyboardAssistState() {
  if (!throttleRestorePending_) return;
  if (savedThrottle_ != host_.IsThrottled()) {
    host_.SetThrottled(savedThrottle_);
    host_.NotifyObservers(Machine::kThrottleChangedEvent, savedThrottle_ ? 1 : 0);
  }
  throttleRestorePending_ = false;
}

void MachineSpool::SpoolStep() {
  if (!spooling_) {
    if (const std::optional<std::string> report = owner_.GetSystemErrorReport()) {
      host_.MessageForUser(*report, MessageStyle::error, 0);
    }
    return;
  }
  // The previous line is still being typed, or the ROM is busy.
  if (state_ != KeyboardAssistState::idle || !owner_.IsSystemReadyForKeyboardAssist()) return;

  std::optional<std::uint8_t> errorCode;
  const int ready = owner_.IsReadyToSpoolLine(errorCode);
  if (ready == 2) {
    // The cursor has moved past the line typed last: it is that line's 1-based number.
    std::string message =
        fmt::format("Spooling unable to enter line {} due to editor showing error", spoolCursor_);
    if (errorCode && owner_.IsSystemErrorCode(*errorCode)) message += ": " + owner_.GetSystemErrorText(*errorCode);
    host_.MessageForUser(message, MessageStyle::error, 0);
    StopSpooling();
    lastSpoolResult_ = Status::cancelled;
    return;
  }
  if (ready != 0) return;

  while (spoolCursor_ < spoolLines_.size()) {
    const std::string line = Trim(spoolLines_[spoolCursor_]);
    const std::string where = fmt::format("{:>5}/{}: {}", spoolCursor_ + 1, spoolLines_.size(), line);
    if (line.empty() || line.front() == '#') {
      LogMachine("Skipping line " + where);
      ++spoolCursor_;
      continue;
    }
    if (!spoolCommands_ && !std::isdigit(static_cast<unsigned char>(line.front()))) {
      LogMachine("Skipping cmd. " + where);
      ++spoolCursor_;
      continue;
    }
    LogMachine("Spooling line " + where);
    // Full speed ends before the program runs. The Ace's lines are Forth, not
    // BASIC: there the last line is taken to start the program.
    const bool lastLine = spoolCursor_ + 1 == spoolLines_.size();
    if (model_ == Model::ace ? lastLine : IsRunCommand(line)) NotifyKeyboardAssistState();

    const Status status = KeyboardAssist(line, true);
    if (status == Status::ok) {
      ++spoolCursor_;
      return;  // one line per step
    }
    const std::uint64_t failedLine = spoolCursor_;
    StopSpooling();
    lastSpoolResult_ = status;
    host_.MessageForUser(fmt::format("Error spooling line:\" {}\": {}", failedLine, utils::GetStatusText(status)),
                        MessageStyle::info, 0);
    return;
  }
  StopSpooling();
  lastSpoolResult_ = Status::ok;
  LogMachine("Spooling complete");
}
