/*
 * Turns a running machine into a growing list of snapshot and input parts. Start and StartFromFile
 * only prepare the machine and the state; OnFrameStart then takes any snapshot that is due, closes
 * the frame that ended and opens the next, which AddPortRead fills. The methods share one
 * invariant: while frameOpen_ is set, the open frame is the last frame of the last part. So a
 * frame has to be closed before a part is added behind it or parts are erased, and before the
 * state goes idle.
 */
#include "host/RZXRecorder.h"

#include <memory>
#include <utility>

#include "foundation/DataSource.h"
#include "foundation/EnumTexts.h"
#include "foundation/GlimmyLog.h"
#include "foundation/TextFormat.h"
#include "host/MachineHost.h"
#include "machine/Machine.h"
#include "platform/Text.h"
#include "snapshot/SnapshotWriterRZX.h"
#include "z80/Z80.h"

namespace {

// The largest file StartFromFile reads.
constexpr std::size_t kMaxStartFileSize = 33'554'432;
// The rollback timer is looked at once every this many recorded frames.
constexpr std::uint64_t kRollbackCheckFrames = 50;
constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

void RecorderLog(int level, const std::string& text) {
  GlimmyLog::Instance().Log(level, std::string(RZXRecorder::kTag) + text);
}

}  // namespace

RZXRecorder::RZXRecorder(MachineHost& host) : host_(host) {}

RZXRecorder::~RZXRecorder() = default;

// A frame still open is counted too, as it is in its part's list from the moment it starts.
std::uint64_t RZXRecorder::CountInputFrames() const {
  std::uint64_t frames = 0;
  for (const RZXPart& part : parts_) {
    if (part.kind == RZXPart::input) frames += part.frames.size();
  }
  return frames;
}

int RZXRecorder::CountSnapshotParts() const {
  int count = 0;
  for (const RZXPart& part : parts_) count += part.kind == RZXPart::snapshot ? 1 : 0;
  return count;
}

void RZXRecorder::Notify() { host_.NotifyObservers(ObserverEvent::RZXRecordingChanged, 0); }

Status RZXRecorder::Start() {
  if (state_ != State::idle) return Status::recording_in_progress;
  State next = State::starting;
  if (parts_.empty()) {
    const Machine* machine = host_.GetMachine();
    if (machine == nullptr || !machine->CanRecordRZX()) return Status::unsupported_by_snapshot;
    interruptAtMark_ = true;
  } else {
    const RZXPart& last = parts_.back();
    if (last.kind != RZXPart::snapshot) return Status::incomplete_rzx;
    const Status status = host_.LoadWithReport(last.image, FileClass::snapshot);
    if (status != Status::ok) {
      RecorderLog(2, "Unable to resume recording from last snapshot part of the recording");
      return status;
    }
    // The loaded part already serves as the snapshot, so the next mark skips the starting step and
    // opens an input part behind it.
    next = State::recording;
    // A snapshot taken at a mark already holds the interrupt of the frame
    // that follows it.
    interruptAtMark_ = !last.takenAtMark;
  }
  // Set after the load, so that a resume that fails leaves the recorder idle.
  state_ = next;
  rollbackAtMark_ = false;
  Notify();
  return Status::ok;
}

Status RZXRecorder::StartFromFile(const std::filesystem::path& path) {
  // The open frame's fetch count comes from the live CPU, so it is taken before a load can change
  // the countdown. The early returns below leave state_ as it was.
  CloseFrame();
  const FileFormat format = utils::GetFileFormatFromPath(path);
  if (format == FileFormat::none) return Status::unsupported;
  if (format == FileFormat::rzx) return Status::nested_rzx;
  auto source = std::make_shared<DataSource>();
  source->SetPath(path);
  Status status = source->Load(source->data, kMaxStartFileSize);
  if (status != Status::ok) return status;
  const FileClass fileClass = utils::GetFileClassForFormat(format);
  {
    // Tried on a host of its own first, so that a file whose machine cannot
    // be recorded leaves this host's machine alone.
    MachineHost trial(nullptr);
    status = trial.LoadWithReport(source, fileClass);
    if (status != Status::ok) return status;
    const Machine* machine = trial.GetMachine();
    if (machine == nullptr || !machine->CanRecordRZX()) return Status::unsupported_by_snapshot;
  }
  status = host_.LoadWithReport(source, fileClass);
  state_ = status == Status::ok ? State::starting : State::idle;
  interruptAtMark_ = true;
  rollbackAtMark_ = false;
  return status;
}

void RZXRecorder::Stop() {
  if (state_ == State::idle) return;
  CloseFrame();
  EndRecording();
  // Outside a mark inMark_ is false, so this part is kept with takenAtMark false and resuming from
  // it lets the next mark give the interrupt.
  AddSnapshotPart(RZXPart::rollbackPoint);
}

void RZXRecorder::EndRecording() {
  if (state_ == State::idle) return;
  // Has to come before the state changes: CloseFrame does nothing once the recorder is idle.
  CloseFrame();
  state_ = State::idle;
  rollbackAtMark_ = false;
  if (Machine* machine = host_.GetMachine()) machine->SetPortReadSink(nullptr);
}

Status RZXRecorder::AddRollbackPoint() {
  if (state_ == State::idle) return Status::not_recording;
  if (rollbackAtMark_) return Status::prohibited;
  const Machine* machine = host_.GetMachine();
  // A call from CheckAutoRollback arrives with inMark_ set and goes straight on to the snapshot,
  // even though the previous frame's entry is still open.
  if (!inMark_ && frameOpen_ && machine != nullptr && machine->IsFrameOpen()) {
    // The machine stopped inside a frame: the snapshot waits for the frame's
    // end, so that the frame is recorded whole.
    rollbackAtMark_ = true;
    return Status::ok;
  }
  CloseFrame();
  // Looks at the role as well as the kind, so a rollback point directly behind the first snapshot
  // is allowed.
  if (!parts_.empty() && parts_.back().kind == RZXPart::snapshot && parts_.back().role == RZXPart::rollbackPoint)
    return Status::prohibited;
  const Status status = AddSnapshotPart(RZXPart::rollbackPoint);
  if (status == Status::ok) RestartAutoRollbackTimer();
  return status;
}

void RZXRecorder::RestartAutoRollbackTimer() {
  rollbackTimerArmed_ = host_.GetSettings().RZXAutoRollbacks;
  if (rollbackTimerArmed_) rollbackTimerStart_ = host_.Now();
}

// While the setting is off the timer stays unarmed and each check merely tries to arm it, so the
// interval runs from the first check that finds the setting on.
void RZXRecorder::CheckAutoRollback() {
  if (!rollbackTimerArmed_) {
    RestartAutoRollbackTimer();
    return;
  }
  const MachineSettings& settings = host_.GetSettings();
  const std::int64_t interval = static_cast<std::int64_t>(settings.RZXAutoRollbackMinutes) * 60;
  std::int64_t remaining = interval;
  if (settings.RZXAutoRollbacks) {
    // Whole seconds, rounded down: with 5 minutes set, 299 s elapsed leaves 1 and waits, while
    // 299.5 s leaves 0 and a rollback point is due.
    remaining = (interval * kNanosecondsPerSecond + rollbackTimerStart_ - host_.Now()) / kNanosecondsPerSecond;
  }
  if (remaining < 1) AddRollbackPoint();
}

Status RZXRecorder::Rollback(int n) {
  if (parts_.empty()) return Status::not_recording;
  if (n == 0 || n == 1) return Status::bad_param;
  const int snapshots = CountSnapshotParts();
  // The n-th snapshot part from the start (n > 1) or the m-th from the end
  // (n = -m); the head of the list is never a target from the end.
  int wanted = 0;
  if (n > 1) {
    if (n > snapshots) return Status::not_found;
    wanted = n;
  } else {
    // Widened before negating, as the lowest int has no positive counterpart. With 5 snapshots, -1
    // gives wanted = 5 and -4 gives wanted = 2, while -5 is refused.
    const long long m = -static_cast<long long>(n);
    if (m >= snapshots) return Status::not_found;
    wanted = snapshots - static_cast<int>(m) + 1;
  }
  std::size_t target = 0;
  for (int seen = 0; target < parts_.size(); ++target) {
    if (parts_[target].kind == RZXPart::snapshot && ++seen == wanted) break;
  }
  // Closes the open frame while its part still exists; after the erase, parts_.back() is another
  // part. No part is removed here, so target stays valid.
  EndRecording();
  if (target + 1 < parts_.size()) {
    // The target itself stays as the last part, which is what Start resumes from. Part numbers are
    // not wound back, so later parts continue the count.
    parts_.erase(parts_.begin() + static_cast<std::ptrdiff_t>(target) + 1, parts_.end());
    Notify();
  }
  // A recording that cannot go on from the point it was rolled back to has
  // failed, and says so.
  const Status status = Start();
  if (status != Status::ok) return status;
  RestartAutoRollbackTimer();
  return Status::ok;
}

Status RZXRecorder::Save(const std::filesystem::path& path) {
  if (parts_.empty()) return Status::not_recording;
  // A frame still open goes out with the fetches it has run so far; one that
  // has run none is left out, as closing it would.
  RZXFrame held;
  bool heldBack = false;
  if (state_ != State::idle && frameOpen_ && host_.GetMachine() != nullptr) {
    std::vector<RZXFrame>& frames = parts_.back().frames;
    const std::uint32_t fetches = OpenFrameFetches();
    if (fetches == 0) {
      held = std::move(frames.back());
      frames.pop_back();
      heldBack = true;
    } else {
      // Provisional: the frame stays open, and CloseFrame overwrites the count when it ends.
      frames.back().fetchCount = static_cast<std::uint16_t>(fetches);
    }
  }
  SnapshotWriterRZX writer(host_, parts_);
  Status status = writer.Write();
  // Put back before the status is looked at, so that a failed write also leaves the open frame in
  // place for AddPortRead and CloseFrame.
  if (heldBack) parts_.back().frames.push_back(std::move(held));
  if (status != Status::ok) return status;
  status = writer.SaveToFile(path);
  if (status != Status::ok) {
    RecorderLog(2, "Unable to write RZX recording to: \"" + platform::PathToUtf8(path) + "\" (" +
                       utils::GetStatusText(status) + ")");
  }
  return status;
}

void RZXRecorder::Clear() {
  parts_.clear();
  state_ = State::idle;
  // Cleared directly instead of through CloseFrame, which would reach for the last part of a list
  // that is now empty.
  frameOpen_ = false;
  rollbackAtMark_ = false;
  interruptAtMark_ = true;
  nextPartNumber_ = 1;
  if (Machine* machine = host_.GetMachine()) machine->SetPortReadSink(nullptr);
}

void RZXRecorder::OnFrameStart() {
  if (state_ == State::idle) return;
  Machine* machine = host_.GetMachine();
  if (machine == nullptr) return;
  inMark_ = true;
  // Remembered before the state changes, so that the mark that takes the first snapshot does not
  // also check the timer it has just armed.
  const bool wasRecording = state_ == State::recording;
  if (state_ == State::starting) {
    if (AddSnapshotPart(RZXPart::firstSnapshot) != Status::ok) {
      inMark_ = false;
      Stop();
      return;
    }
    state_ = State::recording;
    RestartAutoRollbackTimer();
  }
  if (rollbackAtMark_) {
    rollbackAtMark_ = false;
    // The ended frame is completed in its input part before the snapshot goes behind it.
    CloseFrame();
    if (AddSnapshotPart(RZXPart::rollbackPoint) == Status::ok) RestartAutoRollbackTimer();
  } else if (wasRecording && countedFrames_ % kRollbackCheckFrames == 0) {
    CheckAutoRollback();
  }
  inMark_ = false;
  // The exemption after a resume lasts for a single mark.
  interruptAtMark_ = true;

  // The frame just ended is closed before a new input part can follow a
  // snapshot part.
  CloseFrame();
  glimz80::Z80& cpu = machine->GetZ80();
  // Frames go on in the same input part until a snapshot part comes between them.
  if (parts_.empty() || parts_.back().kind != RZXPart::input) {
    RZXPart part(RZXPart::input, nextPartNumber_++);
    part.startTStates = cpu.tStates;
    parts_.push_back(std::move(part));
  }
  // Read after CloseFrame, which sets the countdown to zero when it closes a frame.
  fetchBaseline_ = static_cast<std::uint32_t>(cpu.rCountdown);
  parts_.back().frames.emplace_back();
  frameOpen_ = true;
  machine->SetPortReadSink(this);
}

void RZXRecorder::AddPortRead(std::uint8_t value) {
  if (!frameOpen_) return;
  std::vector<RZXFrame>& frames = parts_.back().frames;
  if (host_.GetSettings().HardwareLogLevel > 2) {
    RecorderLog(0, "Adding port read value " + utils::Hex8(value) + " to RZX frame #" + std::to_string(frames.size()));
  }
  frames.back().inputs.push_back(value);
}

// Unsigned subtraction keeps the count right when the countdown passes zero: from a baseline of 0
// down to -17000, the difference wraps to 17000.
std::uint32_t RZXRecorder::OpenFrameFetches() const {
  const Machine* machine = host_.GetMachine();
  if (machine == nullptr) return 0;
  return fetchBaseline_ - static_cast<std::uint32_t>(machine->GetZ80().rCountdown);
}

// Repeated calls are harmless, since the first clears frameOpen_. A frame without a fetch is
// removed together with its port reads and is not counted.
void RZXRecorder::CloseFrame() {
  if (state_ == State::idle || !frameOpen_) return;
  frameOpen_ = false;
  std::vector<RZXFrame>& frames = parts_.back().frames;
  const std::uint32_t fetches = OpenFrameFetches();
  if (fetches == 0) {
    frames.pop_back();
  } else {
    frames.back().fetchCount = static_cast<std::uint16_t>(fetches);
    ++countedFrames_;
  }
  if (Machine* machine = host_.GetMachine()) {
    glimz80::Z80& cpu = machine->GetZ80();
    // Reset only after OpenFrameFetches has read the countdown above; earlier, the frame's count
    // would be lost.
    cpu.rCountdown = 0;
    cpu.rCountdownEnabled = 0;
  }
}

// Appends behind whatever part is last, so callers close the frame first. A failed capture adds
// nothing but still uses up its part number.
Status RZXRecorder::AddSnapshotPart(RZXPart::Role role) {
  RZXPart part(RZXPart::snapshot, nextPartNumber_++);
  const Status status = part.CaptureSnapshot(role, host_);
  if (status != Status::ok) return status;
  part.takenAtMark = inMark_;
  parts_.push_back(std::move(part));
  Notify();
  return Status::ok;
}
