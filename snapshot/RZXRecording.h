#pragma once
// A recording kept in memory while it is made: a list of parts, each either a
// snapshot of the machine (the first snapshot that begins the recording, or a
// rollback point kept for rolling back and resuming) or the frames recorded
// since the last snapshot. The recorder fills it; SnapshotWriterRZX turns it
// into an RZX file.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Status.h"

class DataSource;
class SnapshotHost;

// One emulated frame: every byte the CPU read from a port, in order, and the
// instruction fetches (R increments) from one interrupt to the next.
struct RZXFrame {
  std::vector<std::uint8_t> inputs;
  std::uint16_t fetchCount = 0;
};

struct RZXPart {
  enum Kind : int { snapshot = 0, input = 1 };
  enum Role : int { none = 0, firstSnapshot = 1, rollbackPoint = 2 };

  // A snapshot part gets a memory source named "rzxpart-<number>.szx"; an
  // input part an empty source that nothing uses. The creation time is now.
  RZXPart(Kind kind, int number);

  // Saves the host's machine as an SZX image into the part's source and
  // sets the role. unsupported when there is no SZX writer,
  // error_generating_snapshot for an empty image, else the writer's Status.
  Status CaptureSnapshot(Role snapshotRole, SnapshotHost& host);

  // UTC "YYYY-MM-DDThh:mm:ss".
  static std::string CurrentTimeText();

  Kind kind;
  int number;
  // Input parts: the CPU's T-state within the frame when the part opened.
  std::uint32_t startTStates = 0;
  std::shared_ptr<DataSource> image;
  Role role = none;
  // Snapshot parts: taken at a frame mark, after the frame's interrupt was
  // given (else between two frames, before it).
  bool takenAtMark = false;
  std::vector<RZXFrame> frames;
  std::string creationTime;
};
