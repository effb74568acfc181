#pragma once
// What the tape deck needs from the machine host that owns it: the current
// machine, a new machine when a tape asks for another model, user messages,
// observer notifications and the load report. The host implements it; the
// deck knows nothing else of the host.
#include <cstdint>
#include <string>

#include "foundation/Enums.h"
#include "foundation/MessageStyle.h"
#include "foundation/SettingsStore.h"
#include "base/Status.h"

class Machine;

class CassetteDeckHost {
 public:
  virtual ~CassetteDeckHost() = default;

  // The host's own settings, which the deck consults.
  virtual const MachineSettings& GetSettings() const = 0;
  // The machine the deck plays into; null while the host has none.
  virtual Machine* GetMachine() = 0;
  // Replaces the host's machine by a new one of the model with its default
  // peripherals; null when none could be made.
  virtual Machine* CreateMachineWithDefaultPeripherals(Model model) = 0;
  // Queues the text to be typed into the ROM editor by key injection (the
  // machine's keyboard assist); unsupported when the machine cannot.
  virtual Status QueueKeystrokes(const std::string& text) = 0;
  // Queues a styled message for the user (the deck passes extra 0).
  virtual void MessageForUser(const std::string& text, MessageStyle style, std::int32_t extra) = 0;
  // Tells every registered observer (event numbers 10 to 14 and 25 come from
  // the deck). The same call as the machine's host services make.
  virtual void NotifyObservers(std::uint32_t event, std::int64_t value) = 0;
  // Appends a line to the report of the current load (dropped while the report is off).
  virtual void AddToLoadReport(const std::string& text) = 0;
  // The host's copies of the TapeAutoLoad and TapeFlashLoad settings, taken when it was built.
  virtual bool GetTapeAutoLoad() const = 0;
  virtual bool GetTapeFlashLoad() const = 0;
  // False for the console program's host, which has no input record to make
  // a choice at a select block with.
  virtual bool HasInputRecord() const = 0;
};
