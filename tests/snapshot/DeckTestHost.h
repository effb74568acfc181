#pragma once
// A snapshot test host whose machines have a tape deck, as the real host's
// have: the deck plays into the host's current machine and reports into the
// host's load report; it never makes machines or types.
#include <string>

#include "tape/CassetteDeck.h"
#include "tape/CassetteDeckHost.h"
#include "tests/snapshot/SnapshotTestHost.h"

namespace snaptest {

class DeckTestHost : public CassetteDeckHost {
 public:
  // With a model, the host starts with a machine of it.
  explicit DeckTestHost(Model model = Model::none) {
    host.deck = &deck;
    if (model != Model::none) host.MakeMachine(model);
  }
  ~DeckTestHost() override { deck.Eject(); }

  const MachineSettings& GetSettings() const override { return host.GetSettings(); }
  Machine* GetMachine() override { return host.machine.get(); }
  Machine* CreateMachineWithDefaultPeripherals(Model) override { return nullptr; }
  Status QueueKeystrokes(const std::string&) override { return Status::ok; }
  void MessageForUser(const std::string&, MessageStyle, std::int32_t) override {}
  void NotifyObservers(std::uint32_t, std::int64_t) override {}
  void AddToLoadReport(const std::string& text) override { host.report.push_back(text); }
  bool GetTapeAutoLoad() const override { return false; }
  bool GetTapeFlashLoad() const override { return false; }
  bool HasInputRecord() const override { return false; }

  Machine& machine() { return *host.machine; }

  TestHost host;
  CassetteDeck deck{this};
};

}  // namespace snaptest
