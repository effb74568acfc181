/*
 * Models the spin of the disk as a position in the current track's sector list plus a flag for the
 * index hole. TurnToNextSector calls RotateDisk until a sector ID turns up or the hole count runs
 * out. Both depend on sectorIndex and overIndexHole, which carry over from one search to the next,
 * so a search starts wherever the last one stopped.
 */
#include "peripherals/disk/FloppyDrive.h"

#include "foundation/GlimmyLog.h"
#include "foundation/SettingsStore.h"

namespace {

constexpr const char* kTag = "[FLPD] ";

std::string Flag(bool value) { return value ? "true" : "false"; }

}  // namespace

FloppyDrive::FloppyDrive() { image.Clear(); }

bool FloppyDrive::RotateDisk(SectorID& id, bool& passed) {
  if (logLevel > 2) GlimmyLog::Instance().Log(0, std::string(kTag) + "RotateDisk");
  passed = false;
  const DiskTrack* track = image.FindTrack(headPosition, currentHead);
  if (track != nullptr && track->sectorCount != 0) {
    if (overIndexHole) {
      // Leaving the hole: no sector passes in this step.
      overIndexHole = false;
    } else {
      // A track of 9 sectors takes 10 calls per turn: one leaves the hole and nine pass sectors 0
      // to 8. The last of these also wraps sectorIndex to 0 and returns true with `passed` set. An
      // index left too high by a longer track passes nothing and goes straight to the hole.
      if (sectorIndex < track->sectorCount) {
        if (sectorIndex < track->sectors.size()) {
          const DiskSector& sector = track->sectors[sectorIndex];
          id = {sector.c, sector.h, sector.r, sector.n, sector.st1, sector.st2};
          passed = true;
        }
        ++sectorIndex;
      }
      if (sectorIndex >= track->sectorCount) {
        sectorIndex = 0;
        overIndexHole = true;
      }
    }
  }
  if (logLevel > 2) {
    GlimmyLog::Instance().Log(0, std::string(kTag) + "Rotating disk. New sector = " + std::to_string(sectorIndex) +
                                     ". Over hole? " + Flag(overIndexHole));
  }
  return track == nullptr || track->sectorCount == 0 || overIndexHole;
}

bool FloppyDrive::TurnToNextSector(SectorID& id, int& holes) {
  while (holes < kIndexHolesToGiveUp) {
    bool passed = false;
    // The hole is counted before `passed` is tested, so a last sector is still delivered when its
    // hole uses up the count.
    if (RotateDisk(id, passed)) ++holes;
    if (passed) return true;
  }
  return false;
}

void FloppyDrive::DumpState(std::vector<std::string>& lines) const {
  const std::string title = "Disk Drive #" + std::to_string(unitNumber);
  const std::string rule(title.size(), '-');
  lines.push_back(rule);
  lines.push_back(title);
  lines.push_back(rule);
  lines.push_back("      Current Head: " + std::to_string(currentHead));
  lines.push_back("     Head Position: " + std::to_string(headPosition));
  lines.push_back(" Max Head Position: " + std::to_string(maxHeadPosition));
  lines.push_back("   Over Index Hole: " + Flag(overIndexHole));
  image.DumpState(lines);
}

void FloppyDrive::LogState() const {
  std::vector<std::string> lines;
  DumpState(lines);
  for (const std::string& line : lines) GlimmyLog::Instance().Log(0, kTag + line);
}

Status FloppyDrive::Eject(std::string& message) {
  const bool hadDisk = image.IsInserted();
  // WriteBack has to run before Clear, which empties the image; its status is returned although
  // the disk is out by then.
  const Status status = image.WriteBack(message);
  image.Clear();
  if (hadDisk) {
    headPosition = 0;
    sectorIndex = 0;
    overIndexHole = true;
  }
  return status;
}
