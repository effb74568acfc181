#pragma once
// Records play on a Spectrum as an RZX input recording, kept in memory as a
// list of parts (RZXRecording.h): the first snapshot, then the frames since,
// with further snapshots as rollback points. The host drives it: at the start
// of every frame it runs while recording it gives the machine its interrupt
// and calls OnFrameStart (the frame mark), and the machine sends every port
// read's byte to AddPortRead. A frame's fetch count is read from the CPU's R
// countdown, which runs down by one at every opcode fetch.
//
// Snapshots are taken at two kinds of moment. Between two host ticks (a
// script adding a rollback point, Stop) the machine's frame is complete and
// the next frame mark, with its interrupt, is still to come; resuming from
// such a snapshot makes that mark. A rollback point asked for while the
// machine's frame is open (a breakpoint stopped it mid-frame) is taken at the
// next frame mark instead, after the interrupt, so that the frame keeps all
// its port reads and no recorded frame is ever cut in two; resuming from it
// opens the next frame without a second interrupt. Either way playback of the
// saved file retraces the run: a frame's fetches, then the interrupt.
//
// Everything runs on the host's thread.
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/Status.h"
#include "machine/PortReadSink.h"
#include "snapshot/RZXRecording.h"

class MachineHost;

class RZXRecorder final : public PortReadSink {
 public:
  static constexpr std::string_view kTag = "[RZXG] ";
  enum class State : int { idle = 0, starting = 1, recording = 2 };

  explicit RZXRecorder(MachineHost& host);
  ~RZXRecorder() override;

  // Starts a new recording (no parts: the first snapshot is taken at the next
  // frame mark) or resumes from the last part, a snapshot, which is loaded.
  // recording_in_progress when not idle; unsupported_by_snapshot for a
  // machine outside the Spectrum family; incomplete_rzx when the last part
  // holds frames; the load's Status when resuming fails.
  Status Start();
  // Loads the file (any type the host loads, except RZX) and starts from the
  // state it leaves: unsupported for an unknown type, nested_rzx for an RZX
  // file, unsupported_by_snapshot when its machine cannot be recorded (the
  // host's machine is then untouched), else the Status of the read or load.
  Status StartFromFile(const std::filesystem::path& path);
  // Ends recording and keeps the machine's state as a final snapshot part,
  // which a later Start resumes from.
  void Stop();
  // Ends recording without a snapshot.
  void EndRecording();
  // ok; not_recording when idle; prohibited right after another rollback
  // point; else the Status of the snapshot.
  Status AddRollbackPoint();
  // Back to snapshot part n (n > 1 from the start, the first snapshot being
  // 1; n < 0 from the end) and records on from there. not_recording without
  // parts, bad_param for 0 and 1, not_found out of range, else the Status of
  // restoring the machine.
  Status Rollback(int n);
  // Writes the recording to `path` (whole or not at all). not_recording
  // without parts; else the writer's or the file's Status.
  Status Save(const std::filesystem::path& path);
  // Drops every part; idle; the next part is number 1.
  void Clear();

  // The frame mark: called by the host at the start of each frame it runs
  // while not idle, after giving the interrupt when TakesInterruptAtMark.
  void OnFrameStart();
  // Whether the coming frame mark gives the machine its interrupt: false only
  // for the first mark after resuming from a snapshot taken at a mark.
  bool TakesInterruptAtMark() const { return interruptAtMark_; }
  void AddPortRead(std::uint8_t value) override;

  State GetState() const { return state_; }
  bool IsActive() const { return state_ != State::idle; }
  const std::vector<RZXPart>& GetParts() const { return parts_; }
  // Snapshot parts, the first snapshot included.
  int CountSnapshotParts() const;
  // The frames of every input part.
  std::uint64_t CountInputFrames() const;

 private:
  Status AddSnapshotPart(RZXPart::Role role);
  void CloseFrame();
  // The open frame's fetches so far.
  std::uint32_t OpenFrameFetches() const;
  void RestartAutoRollbackTimer();
  void CheckAutoRollback();
  void Notify();

  MachineHost& host_;
  State state_ = State::idle;
  int nextPartNumber_ = 1;
  std::vector<RZXPart> parts_;
  std::uint64_t countedFrames_ = 0;
  std::uint32_t fetchBaseline_ = 0;
  bool frameOpen_ = false;
  std::int64_t rollbackTimerStart_ = 0;
  bool rollbackTimerArmed_ = false;
  // A rollback point asked for mid-frame, taken at the next mark.
  bool rollbackAtMark_ = false;
  bool interruptAtMark_ = true;
  // Inside OnFrameStart: snapshots taken now follow the frame's interrupt.
  bool inMark_ = false;
};
