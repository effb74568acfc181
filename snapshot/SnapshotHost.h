#pragma once
// What snapshot readers and writers ask of the host whose machine they
// restore or save. The host implements this; the snapshot code never sees
// the host's own class.
#include <cstdint>
#include <string>

#include "foundation/Enums.h"
#include "foundation/MessageStyle.h"
#include "foundation/SettingsStore.h"

class Machine;

class SnapshotHost {
 public:
  SnapshotHost() = default;
  virtual ~SnapshotHost() = default;
  SnapshotHost(const SnapshotHost&) = delete;
  SnapshotHost& operator=(const SnapshotHost&) = delete;

  // The host's own settings, which readers and writers consult.
  virtual const MachineSettings& GetSettings() const = 0;
  // The current machine; null when there is none.
  virtual Machine* GetMachine() = 0;
  // The host's machine factory without the guards of a front end's machine
  // creation: replaces the current machine by a new, initialised one of
  // `model` with no peripherals. Null, the current machine kept, for a model
  // the host cannot build.
  virtual Machine* MakeMachine(Model model) = 0;
  // Appends a line to the report of the current load.
  virtual void AddToLoadReport(const std::string& text) = 0;
  // Queues a styled message for the user.
  virtual void MessageForUser(const std::string& text, MessageStyle style, std::int32_t extra) = 0;
  // Read-only mode: snapshots then change no input profiles.
  virtual bool IsReadOnly() const = 0;
};
