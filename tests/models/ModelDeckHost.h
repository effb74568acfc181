#pragma once
// A host for a tape deck and the machine it plays into, as the machine host
// is to both: new machines come from the model table with the shared ROMs
// (kept only when they are of class `MachineClass`), and the deck's typing
// request goes to the machine's keyboard assistance. The machine's own host
// services are a FakeHost; the machine is handed this deck.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Folders.h"
#include "models/ModelTable.h"
#include "support/TestData.h"
#include "tape/CassetteDeck.h"
#include "tape/CassetteDeckHost.h"
#include "tests/machine/MachineTestSupport.h"

namespace modeltest {

template <class MachineClass>
class ModelDeckHost final : public CassetteDeckHost {
 public:
  // With `flashLoad` off the ROM's loader is left to read the tape's signal.
  explicit ModelDeckHost(bool flashLoad = false) : deck(this), flashLoad_(flashLoad) {}
  ~ModelDeckHost() override {
    deck.Eject();
    machine.reset();
  }
  ModelDeckHost(const ModelDeckHost&) = delete;
  ModelDeckHost& operator=(const ModelDeckHost&) = delete;

  const MachineSettings& GetSettings() const override { return services.GetSettings(); }
  Machine* GetMachine() override { return machine.get(); }
  Machine* CreateMachineWithDefaultPeripherals(Model model) override {
    // Every test uses the same ROM folder for a ROM: the process's ROM cache
    // keeps the first ROM it read.
    Folders::Instance().romsFolder = romsFolder;
    deck.RemoveEdgeEvent();
    machine.reset();
    std::unique_ptr<Machine> made = CreateModelMachine(model, services);
    if (made) made->SetTapeDeck(&deck);
    if (auto* wanted = dynamic_cast<MachineClass*>(made.get())) {
      made.release();
      machine.reset(wanted);
    }
    if (machine && machine->Initialise() != Status::ok) machine.reset();
    return machine.get();
  }
  Status QueueKeystrokes(const std::string& text) override {
    typed.push_back(text);
    return machine->KeyboardAssist(text, true);
  }
  void MessageForUser(const std::string& text, MessageStyle, std::int32_t) override { messages.push_back(text); }
  void NotifyObservers(std::uint32_t, std::int64_t) override {}
  void AddToLoadReport(const std::string& text) override { report.push_back(text); }
  bool GetTapeAutoLoad() const override { return true; }
  bool GetTapeFlashLoad() const override { return flashLoad_; }
  bool HasInputRecord() const override { return false; }

  // Where new machines read their ROMs: the test material's, unless a test
  // boots on whichever a Spectrum boots on (testsupport::SpectrumROMsFolder).
  std::filesystem::path romsFolder = testsupport::SharedRoot() / "roms";
  machinetest::FakeHost services;  // outlives the machine, which refers to it
  CassetteDeck deck;
  std::unique_ptr<MachineClass> machine;
  std::vector<std::string> typed;     // what the deck asked to type
  std::vector<std::string> messages;  // the deck's messages
  std::vector<std::string> report;    // the load report

 private:
  bool flashLoad_;
};

}  // namespace modeltest
