#pragma once
// One drive unit of the +3's floppy controller: the disk in it, the head and
// the turning disk, and the per-unit state the controller keeps for seeks and
// interrupts. The disk is a ring of sector IDs plus the index hole, turned one
// position at a time (RotateDisk) while a command looks for a sector, so the
// sector order, the index hole and "two index holes and give up" behave as on
// a drive without time entering the rotation.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "peripherals/disk/DiskImage.h"

class FloppyDrive {
 public:
  enum class Activity : std::int32_t { idle = 0, recalibrating = 1, seeking = 2, reading = 3, writing = 4 };

  // The sector that passes under the head: C, H, R, N, ST1, ST2.
  using SectorID = std::array<std::uint8_t, 6>;

  FloppyDrive();

  // Turns the disk by one position. `passed` tells whether a sector went by
  // (its ID in `id`); returns true when the unit is at the index hole (and
  // always on a missing or empty track).
  bool RotateDisk(SectorID& id, bool& passed);
  // A search for a sector gives up at the second index hole it counts.
  static constexpr int kIndexHolesToGiveUp = 2;
  // Turns the disk until a sector passes (true, its ID in `id`) or until
  // `holes`, the index holes the search has counted so far, reaches
  // kIndexHolesToGiveUp (false, at once when it already has). A sector that
  // passes as the disk reaches the hole counts the hole too.
  bool TurnToNextSector(SectorID& id, int& holes);
  void DumpState(std::vector<std::string>& lines) const;
  // Logs every line of the dump as "[FLPD] " lines.
  void LogState() const;
  // Takes the disk out: a modified disk is first written back to its file
  // when it was inserted writable; `message` tells the user what happened to
  // the changes (empty when there were none). The head goes to track 0 and
  // the disk to the index hole.
  Status Eject(std::string& message);

  DiskImage image;
  std::uint8_t unitNumber = 0;
  // The FloppyLogLevel setting, kept up to date by the controller: from 3 the
  // drive traces its rotation.
  std::int32_t logLevel = 0;
  std::uint8_t currentHead = 0;
  std::uint8_t headPosition = 0;
  std::uint8_t maxHeadPosition = 79;
  std::uint8_t sectorIndex = 0;
  bool overIndexHole = true;
  Activity activity = Activity::idle;
  std::uint32_t stepCount = 0;
  bool interruptPending = false;
  bool present = false;
  bool busy = false;
  std::uint8_t ncn = 0;
  std::uint8_t pcn = 0;
  std::uint8_t seekStatus = 0;
  bool ready = false;
  std::uint64_t lastStepTime = 0;
};
