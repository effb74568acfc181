#pragma once
// What a machine asks of the host that owns it. The host implements this; the
// machine never sees the host's own class.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "foundation/MessageStyle.h"
#include "foundation/SettingsStore.h"

#include "foundation/PeripheralType.h"
#include "machine/MachinePeripheral.h"

class DebuggerHost;
class Machine;
class SnapshotReaderLink;
class TapeDeckLink;

class MachineHostServices {
 public:
  MachineHostServices() = default;
  virtual ~MachineHostServices() = default;
  MachineHostServices(const MachineHostServices&) = delete;
  MachineHostServices& operator=(const MachineHostServices&) = delete;

  // The host's own settings: what its machine and devices read, never the
  // process-wide store, so hosts in several threads each keep theirs.
  virtual const MachineSettings& GetSettings() const = 0;
  // A value drawn uniformly from 0..2147483647 by the host's random generator.
  virtual std::uint32_t DrawRandomSeed() = 0;
  // Tells every registered observer, in registration order, under the host's
  // observer lock.
  virtual void NotifyObservers(std::uint32_t event, std::int64_t value) = 0;
  // Builds and installs the device of `type` for `machine`; empty when there is
  // none of that type or its installation refused.
  virtual std::unique_ptr<MachinePeripheral> CreatePeripheral(Machine& machine, PeripheralType type,
                                                              const std::optional<int>& extra) = 0;
  // Whether a selected input profile (keyboard, controller 1, controller 2)
  // emulates this joystick (kempston 5, fuller 6, boldfield 7, kempston '55' 9).
  virtual bool IsJoystickEmulated(std::int32_t emulatedJoystick) = 0;
  // Whether the host is playing an input recording back; false for a host
  // that plays none.
  virtual bool IsPlayingRecording() const { return false; }
  // Whether the host keeps its machine's canvases up to date (scripts and
  // folder playback can switch them off); true for a host that never does.
  virtual bool IsCanvasEnabled() const { return true; }

  // Queues a styled message for the user (not the log): the machine's notices,
  // such as a missing ROM, its breakpoints' messages and its spooling errors.
  // The front end shows it in the message's style.
  virtual void MessageForUser(const std::string& text, MessageStyle style, std::int32_t extra) = 0;
  // A disk or cartridge whose changes could not be written back: the user
  // hears it as an error, and a host that keeps count fails its run for it.
  virtual void ReportLostChanges(const std::string& text) { MessageForUser(text, MessageStyle::error, 0); }

  // ---- Keyboard assist and spooling ----
  // Whether frames are paced to real time. Spooling may switch it off and
  // gives it back before the program runs; the machine tells the observers.
  virtual bool IsThrottled() const = 0;
  virtual void SetThrottled(bool throttled) = 0;

  // The host's current snapshot reader (its placeholder when no snapshot is
  // loaded); null for a host without readers.
  virtual SnapshotReaderLink* GetSnapshotReader() { return nullptr; }

  // The host's debugger services (breakpoint snippets, conditions, messages,
  // symbols); null for a host without them.
  virtual DebuggerHost* GetDebuggerHost() { return nullptr; }

  // Puts a file the machine has just written for the user (a tape or program
  // image made from assembled code) at the front of the recent-file list of
  // its class; nothing for a host that keeps no lists.
  virtual void AddToRecentFiles(const std::filesystem::path& path) { (void)path; }
};
