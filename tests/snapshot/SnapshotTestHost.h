#pragma once
// A host for the snapshot tests: the machine services and the snapshot
// services in one small object, machines made from the model table as the
// real host makes them, the load report and user messages kept for the test.
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "foundation/DataSource.h"
#include "foundation/Folders.h"
#include "machine/Machine.h"
#include "machine/MachineHostServices.h"
#include "machine/TapeDeckLink.h"
#include "foundation/TextFormat.h"
#include "models/ModelTable.h"
#include "models/spectrum/Speccy.h"
#include "peripherals/Peripheral.h"
#include "snapshot/SnapshotHost.h"
#include "snapshot/SnapshotReader.h"
#include "support/TestData.h"
#include "z80/Z80.h"

namespace snaptest {

class TestHost final : public MachineHostServices, public SnapshotHost {
 public:
  struct Message {
    std::string text;
    MessageStyle style;
  };

  TestHost() {
    // The ROM cache reads each ROM once per process: every test uses this
    // folder (the free ROMs when the shared ones are absent).
    Folders::Instance().romsFolder = testsupport::SpectrumROMsFolder();
  }

  // The fake host's own settings once a test sets them; until then the
  // process-wide store as it is at each read, which tests change directly.
  std::optional<MachineSettings> ownSettings;
  const MachineSettings& GetSettings() const override { return ownSettings ? *ownSettings : SettingsStore::Instance(); }
  std::uint32_t DrawRandomSeed() override { return 1234567; }
  void NotifyObservers(std::uint32_t, std::int64_t) override {}
  std::unique_ptr<MachinePeripheral> CreatePeripheral(Machine& machine, PeripheralType type,
                                                      const std::optional<int>& extra) override {
    return Peripheral::Create(machine, type, extra);
  }
  bool IsJoystickEmulated(std::int32_t) override { return false; }
  void MessageForUser(const std::string& text, MessageStyle style, std::int32_t) override {
    messages.push_back({text, style});
  }
  bool IsThrottled() const override { return false; }
  void SetThrottled(bool) override {}
  SnapshotReaderLink* GetSnapshotReader() override { return reader.get(); }

  Machine* GetMachine() override { return machine.get(); }
  Machine* MakeMachine(Model model) override {
    std::unique_ptr<Machine> made = CreateModelMachine(model, *this);
    if (!made) return nullptr;
    made->Initialise();
    if (deck != nullptr) made->SetTapeDeck(deck);
    machine = std::move(made);
    machine->UpdateScreen();
    return machine.get();
  }
  void AddToLoadReport(const std::string& text) override { report.push_back(text); }
  bool IsReadOnly() const override { return readOnly; }

  // Reads `bytes` as a file of `format` with a fresh reader, which becomes
  // the host's current reader.
  Status Load(FileFormat format, std::span<const std::uint8_t> bytes, const std::string& name = "test") {
    report.clear();
    auto source = std::make_shared<DataSource>();
    source->SetMemoryData(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), name);
    reader = SnapshotReader::Create(*this, format, source);
    if (!reader) return Status::unsupported;
    return reader->Read();
  }

  bool HasReportLine(const std::string& line) const {
    for (const std::string& text : report)
      if (text == line) return true;
    return false;
  }

  std::unique_ptr<Machine> machine;
  std::unique_ptr<SnapshotReader> reader;
  std::vector<std::string> report;
  std::vector<Message> messages;
  bool readOnly = false;
  // The tape deck each new machine is given, as the real host gives its own.
  TapeDeckLink* deck = nullptr;
};

// The SHA-1 of each 16 KiB RAM page the machine holds (its page numbering),
// in page order, as "ram_page_<n> <sha1>".
inline std::vector<std::string> RAMPageDigests(const Machine& machine) {
  std::vector<std::string> digests;
  const auto* speccy = dynamic_cast<const Speccy*>(&machine);
  if (speccy == nullptr) return digests;
  for (std::uint8_t page = 0; page < 8; ++page) {
    // The 16K has only the RAM at 0x4000 (page 5).
    if (machine.GetModel() == Model::spectrum_16k && page != 5) continue;
    if (const std::uint8_t* start = speccy->GetRAMPagePointer(page))
      digests.push_back("ram_page_" + std::to_string(page) + " " + utils::SHA1ToHex(memview(start, 16384)));
  }
  return digests;
}

// Seeded noise.
inline std::vector<std::uint8_t> Noise(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// Sets every register pair, SP and PC from seeded noise; I, R and the
// interrupt state are left to the caller.
inline void ScrambleRegisterPairs(glimz80::Z80& cpu, std::uint32_t seed) {
  const std::vector<std::uint8_t> noise = Noise(24, seed);
  auto word = [&noise](int i) { return static_cast<std::uint16_t>(noise[i] | (noise[i + 1] << 8)); };
  cpu.af = word(0);
  cpu.bc = word(2);
  cpu.de = word(4);
  cpu.hl = word(6);
  cpu.afAlt = word(8);
  cpu.bcAlt = word(10);
  cpu.deAlt = word(12);
  cpu.hlAlt = word(14);
  cpu.ix = word(16);
  cpu.iy = word(18);
  cpu.sp = word(20);
  cpu.pc = word(22);
}

// Registers, RAM and hardware state that differ from a fresh machine's.
inline void Scramble(Machine& machine, std::uint32_t seed) {
  glimz80::Z80& cpu = machine.GetZ80();
  ScrambleRegisterPairs(cpu, seed);
  const std::vector<std::uint8_t> noise = Noise(64, seed);
  cpu.i = noise[24];
  cpu.r7 = noise[25] & 0x80;
  cpu.r = noise[26];
  cpu.im = 2;
  cpu.iff1 = 1;
  cpu.iff2 = 0;
  auto& speccy = dynamic_cast<Speccy&>(machine);
  speccy.SetBorderColour(noise[27] & 7);
  speccy.SetIssue2(true);
  // Runs of equal bytes and noise, so that pages compress to various sizes.
  for (std::uint8_t page = 0; page < 8; ++page) {
    auto* start = const_cast<std::uint8_t*>(speccy.GetRAMPagePointer(page));
    if (start == nullptr) continue;
    const std::vector<std::uint8_t> fill = Noise(16384, seed + page);
    for (std::size_t i = 0; i < 16384; ++i) start[i] = (i / 1024) % 2 == 0 ? fill[i] : static_cast<std::uint8_t>(i >> 9);
  }
  machine.SetFrameTStates(12345 + seed % 1000);
}

}  // namespace snaptest
