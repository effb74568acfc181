#pragma once
// Jupiter Ace machines for the tests and the benchmark: made with the shared
// ROMs, run frame by frame through the framework's frame loop, typed on
// through the machine's keyboard assistance, and given a tape deck whose
// host switches machines as the program's host does.
#include <memory>
#include <string>
#include <vector>

#include "foundation/Folders.h"
#include "foundation/SettingsStore.h"
#include "models/ModelTable.h"
#include "models/ace/Jupiter.h"
#include "tape/CassetteDeck.h"
#include "tape/CassetteDeckHost.h"
#include "tests/machine/MachineTestSupport.h"

namespace jupitertest {

using machinetest::FakeHost;

// A Jupiter Ace with `ramKiB` of RAM built with the ROM of `romsFolder`. The
// process's ROM cache keeps the first ROM it read, so every test of a
// program must use the same folder.
inline std::unique_ptr<Jupiter> MakeJupiter(FakeHost& host, std::size_t ramKiB,
                                            const std::filesystem::path& romsFolder) {
  Folders::Instance().romsFolder = romsFolder;
  auto machine = std::make_unique<Jupiter>(Model::ace, host);
  machine->Initialise();
  machine->SetRAMSize(ramKiB * 1024);
  return machine;
}

inline bool RunFrames(Machine& machine, int frames) {
  for (int i = 0; i < frames; ++i) {
    if (machinetest::RunFrame(machine) != machinetest::FrameResult::complete) return false;
  }
  return true;
}

// Runs frames until the typing queue is empty, then `settle` more; false
// when a frame fails or the typing does not finish within `limit` frames.
inline bool RunUntilTyped(Machine& machine, int settle = 25, int limit = 3000) {
  for (int i = 0; i < limit; ++i) {
    if (machine.GetKeyboardAssistState() == Machine::KeyboardAssistState::idle) return RunFrames(machine, settle);
    if (!RunFrames(machine, 1)) return false;
  }
  return false;
}

// Types `text` and Enter and runs until the ROM has taken it.
inline bool Type(Machine& machine, const std::string& text) {
  return machine.KeyboardAssist(text, true) == Status::ok && RunUntilTyped(machine);
}

inline std::vector<std::string> ScreenText(Machine& machine) {
  std::vector<std::string> lines;
  machine.GetScreenAsText(lines);
  return lines;
}

inline bool ScreenContains(Machine& machine, const std::string& text) {
  for (const std::string& line : ScreenText(machine)) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// The host of a deck and its machine, as the program's host is to both: new
// machines come from the model table, and the deck's typing request goes to
// the machine's keyboard assistance. The machine's own services are a
// FakeHost that hands it this deck.
class DeckHost final : public CassetteDeckHost {
 public:
  explicit DeckHost(std::filesystem::path romsFolder) : deck(this), roms_(std::move(romsFolder)) {
    services.deck = &deck;
  }
  ~DeckHost() override {
    deck.Eject();
    machine.reset();
  }
  DeckHost(const DeckHost&) = delete;
  DeckHost& operator=(const DeckHost&) = delete;

  Machine* GetMachine() override { return machine.get(); }
  Machine* CreateMachineWithDefaultPeripherals(Model model) override {
    Folders::Instance().romsFolder = roms_;
    deck.RemoveEdgeEvent();
    machine.reset();
    machine = CreateModelMachine(model, services);
    if (machine && machine->Initialise() != Status::ok) machine.reset();
    return machine.get();
  }
  Status QueueKeystrokes(const std::string& text) override {
    typed.push_back(text);
    return machine->KeyboardAssist(text, true);
  }
  void MessageForUser(const std::string& text, MessageStyle, std::int32_t) override { messages.push_back(text); }
  void NotifyObservers(std::uint32_t, std::int64_t) override {}
  void AddToLoadReport(const std::string&) override {}
  bool GetTapeAutoLoad() const override { return autoLoad; }
  bool GetTapeFlashLoad() const override { return false; }
  bool HasInputRecord() const override { return false; }

  FakeHost services;  // outlives the machine, which refers to it
  CassetteDeck deck;
  std::unique_ptr<Machine> machine;
  std::vector<std::string> typed;     // what the deck asked to type
  std::vector<std::string> messages;  // the deck's messages
  bool autoLoad = true;

 private:
  std::filesystem::path roms_;
};

}  // namespace jupitertest
