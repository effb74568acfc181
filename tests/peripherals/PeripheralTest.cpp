// The peripheral base and its factory: refusals with their reasons, the
// factory's own steps around a device class (parameters, features, Install),
// attaching and detaching through a machine's slots, paging, features, ROM
// replacement and the common state report.
#include "peripherals/Peripheral.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/SettingsStore.h"
#include "machine/MachineTestSupport.h"
#include "peripherals/MultifaceModel.h"

namespace {

using machinetest::FakeHost;
using machinetest::Layout;
using machinetest::TestMachine;

// What the factory and the machine did to a TestDevice, kept outside it so
// that it survives the device.
struct Record {
  // TestDevice::Install reads this before it touches the ROM or the memory map, so clearing it
  // before Make gives a device whose installation fails with nothing laid out.
  bool installSucceeds = true;
  int constructions = 0;
  int installs = 0;
  int detaches = 0;
  int destructions = 0;
  // Holds what the factory passed to the constructor. An empty value means it passed no parameter,
  // which is a different result from passing 0.
  std::optional<int> parameter;
  std::vector<std::pair<PeripheralFeature, bool>> featureChanges;
};

// A device with an 8 KiB ROM at 0x0000 that it fills and maps in Install.
class TestDevice final : public Peripheral {
 public:
  // The device keeps a reference to the record and its destructor still writes there, so the
  // record has to outlive the device. In the fixture, record is destroyed before machine, so a
  // test that attaches a TestDevice to the machine should detach it before it ends.
  TestDevice(Machine& owner, PeripheralType created, const std::optional<int>& parameter, Record& record)
      : Peripheral(owner, created), record_(record) {
    ++record_.constructions;
    record_.parameter = parameter;
  }
  ~TestDevice() override { ++record_.destructions; }

  bool PagesMemory() const override { return pagesMemory; }
  bool Install() override {
    // Counted before the failure check, so a refused installation shows up as one call too.
    ++record_.installs;
    if (!record_.installSucceeds) return false;
    // The fill byte 0x11 differs from the 0xF3 that the machine's own ROM holds at 0x0000, so one
    // ReadByte tells which of the two is mapped.
    rom.image.assign(0x2000, 0x11);
    rom.id = ROMPage::zx_if1;
    rom.loaded = true;
    // The entry is given the raw address of the image, so the image must have its full size before
    // this line and must not be reallocated later. Resizing it after this point would leave the
    // entry pointing at freed memory.
    memory_map.push_back(MemoryMapEntry::ROMWindow(0x0000, 0x2000, rom.image.data(), rom.id));
    return Peripheral::Install();
  }
  void DumpDeviceState(std::vector<std::string>& lines) const override { lines.emplace_back("  Own: line"); }
  bool RequiresHardReset() const override { return hardReset; }
  void Detach() override { ++record_.detaches; }
  // Just logs the call. The base class holds the on/off state itself, which is why GetFeatureState
  // changes although nothing is stored here.
  void OnFeatureStateChanged(PeripheralFeature feature, bool on) override {
    record_.featureChanges.emplace_back(feature, on);
  }

  // Public and mutable so that a test can change the answers of PagesMemory and RequiresHardReset
  // after the factory has returned the device.
  bool pagesMemory = true;
  bool hardReset = false;

 private:
  Record& record_;
};

// The returned builder captures the record by reference and has the signature CreateWith expects.
// It ignores the device type apart from passing it on, so any type number can be tried with the
// same device class.
Peripheral::Builder TestBuilder(Record& record) {
  return [&record](Machine& machine, PeripheralType type, const std::optional<int>& parameter) {
    return std::make_unique<TestDevice>(machine, type, parameter, record);
  };
}

// Restores the settings the factory reads.
class PeripheralTest : public ::testing::Test {
 protected:
  // The settings store is one instance for the whole process, so a changed value would leak into
  // later tests. Restoring in the destructor also covers a test that stops early at a failed
  // ASSERT.
  ~PeripheralTest() override {
    settings.IF1Microdrives = savedMicrodrives;
    settings.Multiface128For48kSpectrum = savedMultiface128;
  }

  // Builds a TestDevice through the factory's own steps. Status is first set to a value none of
  // the tests expects, so a factory that forgot to report its result would be noticed. The
  // counters in record are not reset here and add up over several calls in one test.
  std::unique_ptr<Peripheral> Make(PeripheralType type, const std::optional<int>& parameter = std::nullopt) {
    status = Status::unexpected;
    return Peripheral::CreateWith(TestBuilder(record), machine, type, parameter, &status);
  }
  // An unchecked cast, valid for devices that came from Make. A device from Peripheral::Create has
  // another class and must not be passed in.
  TestDevice& AsTest(Peripheral* device) { return *static_cast<TestDevice*>(device); }

  // Declared ahead of the two saved values because their initialisers read through this reference,
  // and members are initialised in declaration order.
  SettingsStore& settings = SettingsStore::Instance();
  const std::int32_t savedMicrodrives = settings.IF1Microdrives;
  const bool savedMultiface128 = settings.Multiface128For48kSpectrum;
  FakeHost host;
  // The 48K layout matters to the creation tests: the default Multiface model depends on the
  // machine, and this is the one where the setting can change it.
  TestMachine machine{host, Layout::spectrum48};
  Record record;
  Status status = Status::unexpected;
};

TEST_F(PeripheralTest, CreateRefusesWithAReason) {
  const struct {
    const char* what;
    PeripheralType type;
    std::optional<int> parameter;
    Status expected;
  } cases[] = {
      {"none", PeripheralType::none, std::nullopt, Status::bad_param},
      {"beyond the table", static_cast<PeripheralType>(200), std::nullopt, Status::bad_param},
      {"Multiface model 5", PeripheralType::multiface, 5, Status::bad_param},
      {"Multiface model -1", PeripheralType::multiface, -1, Status::bad_param},
  };
  for (const auto& c : cases) {
    // Starts as ok, the opposite of what is expected, so the check below passes only if the
    // factory really writes the reason.
    Status why = Status::ok;
    EXPECT_EQ(Peripheral::Create(machine, c.type, c.parameter, &why), nullptr) << c.what;
    EXPECT_EQ(why, c.expected) << c.what;
    // A device class would not change the verdict.
    EXPECT_EQ(Make(c.type, c.parameter), nullptr) << c.what;
    EXPECT_EQ(status, c.expected) << c.what;
  }
  // The four cases went through Make as well, yet no device was constructed, so the type and the
  // Multiface model are checked before the builder is called.
  EXPECT_EQ(record.constructions, 0);

  // A type is built by its own device class, refused as hardware this build
  // does not have, or refused because the ROM or allophone pack it needs is missing (this
  // test's machine has no ROM folder), with the file named; never handed out
  // as a dummy.
  for (std::uint32_t type = 0; type < kPeripheralSlotCount; ++type) {
    Status why = Status::ok;
    std::string reason;
    // Uses the real device classes instead of TestDevice. Which types succeed may differ, so the
    // loop accepts three outcomes and checks that status, reason and device agree for the one it
    // got.
    const auto device = Peripheral::Create(machine, static_cast<PeripheralType>(type), std::nullopt, &why, &reason);
    if (device) {
      EXPECT_EQ(why, Status::ok) << type;
      EXPECT_EQ(static_cast<std::uint32_t>(device->GetPeripheralType()), type);
      continue;
    }
    if (why == Status::not_found) {
      // The missing file is named: a ROM, or the speech devices' allophone pack.
      const bool rom = reason.find("ROM not found: ") != std::string::npos && reason.find(".rom") != std::string::npos;
      const bool pack = reason.find("Allophone pack not found: ") != std::string::npos &&
                        reason.find("sp0256al2.apac") != std::string::npos;
      EXPECT_TRUE(rom || pack) << type << ": " << reason;
      continue;
    }
    EXPECT_EQ(why, Status::unsupported_hardware) << type;
  }
}

// Install returns just a bool, so the factory supplies the status itself: not_found. The single
// destruction shows that the half-made device is released before the null pointer is returned.
TEST_F(PeripheralTest, FailedInstallDestroysTheDevice) {
  record.installSucceeds = false;
  EXPECT_EQ(Make(PeripheralType::zx_if1), nullptr);
  EXPECT_EQ(status, Status::not_found);
  EXPECT_EQ(record.installs, 1);
  EXPECT_EQ(record.destructions, 1);
}

TEST_F(PeripheralTest, CreateInstallsOnceAndKeepsTheTypeItWasAskedFor) {
  auto device = Make(PeripheralType::kempston_55_joystick);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(status, Status::ok);
  EXPECT_EQ(record.installs, 1);
  EXPECT_TRUE(device->IsInstalled());
  EXPECT_EQ(device->GetPeripheralType(), PeripheralType::kempston_55_joystick);
  EXPECT_EQ(device->GetName(), "Kempston '55' Joystick Interface");
  // The caller maps the device's memory, not the factory.
  EXPECT_EQ(machine.ReadByte(0x0000), 0xF3);
}

TEST_F(PeripheralTest, CreationParameters) {
  // A count of 5 differs from the explicit 3 in the second case, so the test can tell a value
  // taken from the setting from one given by the caller.
  settings.IF1Microdrives = 5;
  const struct {
    const char* what;
    PeripheralType type;
    std::optional<int> given;
    bool multiface128On48k;
    std::optional<int> passed;
  } cases[] = {
      {"Interface 1 takes the setting's Microdrive count", PeripheralType::zx_if1, std::nullopt, false, 5},
      {"Interface 1 with a count", PeripheralType::zx_if1, 3, false, 3},
      {"a Multiface One on a 48K", PeripheralType::multiface, std::nullopt, false, 0},
      {"a Multiface 128 on a 48K when the setting says so", PeripheralType::multiface, std::nullopt, true, 1},
      {"a Multiface 3 when asked", PeripheralType::multiface, 2, false, 2},
      {"other types ignore the parameter", PeripheralType::zx_printer, 7, false, std::nullopt},
  };
  for (const auto& c : cases) {
    settings.Multiface128For48kSpectrum = c.multiface128On48k;
    // No case expects 99. If the builder were not called, the old value of the previous case could
    // look right; with 99 in place it fails.
    record.parameter = 99;
    EXPECT_NE(Make(c.type, c.given), nullptr) << c.what;
    EXPECT_EQ(record.parameter, c.passed) << c.what;
  }
}

// Asks the model rule directly, without building a device. The setting decides only for the 48K:
// off gives the Multiface One, on gives the 128. The 128K gets the 128 with it off, and the ZX81
// keeps the Multiface One with it on.
TEST_F(PeripheralTest, DefaultMultifaceModelByMachine) {
  const struct {
    Model model;
    bool multiface128On48k;
    MultifaceModel expected;
  } cases[] = {
      {Model::spectrum_16k, false, MultifaceModel::multiface_one},
      {Model::spectrum_48k, false, MultifaceModel::multiface_one},
      {Model::spectrum_48k, true, MultifaceModel::multiface_128},
      {Model::spectrum_128k, false, MultifaceModel::multiface_128},
      {Model::spectrum_plus2, true, MultifaceModel::multiface_128},
      {Model::spectrum_plus2A, false, MultifaceModel::multiface_3},
      {Model::spectrum_plus3, true, MultifaceModel::multiface_3},
      {Model::zx81, true, MultifaceModel::multiface_one},
      {Model::ace, false, MultifaceModel::multiface_one},
  };
  for (const auto& c : cases) {
    settings.Multiface128For48kSpectrum = c.multiface128On48k;
    EXPECT_EQ(GetDefaultMultifaceModel(c.model, settings.Multiface128For48kSpectrum), c.expected)
        << static_cast<int>(c.model) << (c.multiface128On48k ? " with" : " without") << " the setting";
  }
}

// Supported and stateful are separate lists. The Multiface supports feature 0, its button, but
// that feature holds no state, so its second list is empty; both features of the Chroma 81 appear
// in both lists.
TEST_F(PeripheralTest, FactorySetsTheFeaturesOfEachClass) {
  const struct {
    PeripheralType type;
    std::vector<std::uint32_t> supported;
    std::vector<std::uint32_t> stateful;
  } cases[] = {
      {PeripheralType::multiface, {0}, {}},
      {PeripheralType::specmate, {0}, {}},
      {PeripheralType::chroma_81, {1, 2}, {1, 2}},
      {PeripheralType::chroma_80, {}, {}},
      {PeripheralType::kempston_joystick, {}, {}},
  };
  for (const auto& c : cases) {
    auto device = Make(c.type);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetSupportedFeatures(), c.supported) << static_cast<int>(c.type);
    std::vector<std::uint32_t> stateful;
    // Runs past 31 on purpose. If the test of a mask bit wrapped at 32, feature 33 would be taken
    // for feature 1 and be listed a second time for the Chroma 81.
    for (std::uint32_t feature = 0; feature < 34; ++feature) {
      if (device->IsFeatureStateful(static_cast<PeripheralFeature>(feature))) stateful.push_back(feature);
      EXPECT_FALSE(device->GetFeatureState(static_cast<PeripheralFeature>(feature)));
    }
    EXPECT_EQ(stateful, c.stateful) << static_cast<int>(c.type);
  }
}

TEST_F(PeripheralTest, OnlyStatefulFeaturesSwitch) {
  auto chroma = Make(PeripheralType::chroma_81);
  chroma->SetFeatureState(PeripheralFeature::colour_board, true);
  // This feature is already off, but the device is still told about it. The factory-made device
  // gets one call per accepted request, not one per change, so the list below has three entries.
  chroma->SetFeatureState(PeripheralFeature::character_generator, false);
  EXPECT_TRUE(chroma->GetFeatureState(PeripheralFeature::colour_board));
  EXPECT_FALSE(chroma->GetFeatureState(PeripheralFeature::character_generator));
  chroma->SetFeatureState(PeripheralFeature::colour_board, false);
  EXPECT_FALSE(chroma->GetFeatureState(PeripheralFeature::colour_board));
  using Change = std::pair<PeripheralFeature, bool>;
  EXPECT_EQ(record.featureChanges, (std::vector<Change>{{PeripheralFeature::colour_board, true},
                                                        {PeripheralFeature::character_generator, false},
                                                        {PeripheralFeature::colour_board, false}}));

  // A button, a feature the device lacks and a number beyond the masks are
  // ignored without a call.
  record.featureChanges.clear();
  // Both devices write into the same record, which is why the list is cleared just before this one
  // is created.
  auto multiface = Make(PeripheralType::multiface);
  multiface->SetFeatureState(PeripheralFeature::activation_button, true);
  multiface->SetFeatureState(PeripheralFeature::colour_board, true);
  multiface->SetFeatureState(static_cast<PeripheralFeature>(40), true);
  EXPECT_FALSE(multiface->GetFeatureState(PeripheralFeature::activation_button));
  EXPECT_TRUE(record.featureChanges.empty());
}

TEST_F(PeripheralTest, StateReportOfAChroma81WithItsColourBoardOn) {
  auto chroma = Make(PeripheralType::chroma_81);
  auto& device = AsTest(chroma.get());
  device.hardReset = true;
  chroma->SetPagingState(1);  // not attached: the machine's map ignores it
  chroma->SetFeatureState(PeripheralFeature::colour_board, true);
  std::vector<std::string> lines;
  // The report runs from name to paging, hard reset and features, with the device's own lines
  // last. Paging reads true although the device sits in no slot, because the device keeps its own
  // paging state.
  chroma->DumpState(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"Chroma 81 Interface", "  Paged in: true",
                                             "  Requires Hard Reset On Attach/Detach: true", "Features:",
                                             "  Character Generator, state false", "  Colour Board, state true",
                                             "  Own: line"}));
}

// The two devices show which parts are optional. Without paged memory the "Paged in" line is
// missing, and without features the "Features:" heading is missing too. A feature without state is
// listed by name alone. DumpState appends, so both reports end up in one list.
TEST_F(PeripheralTest, StateReportWithoutPagingOrFeatures) {
  auto mouse = Make(PeripheralType::kempston_mouse);
  AsTest(mouse.get()).pagesMemory = false;
  AsTest(mouse.get()).hardReset = true;
  auto multiface = Make(PeripheralType::multiface);
  std::vector<std::string> lines;
  mouse->DumpState(lines);
  multiface->DumpState(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Kempston Mouse Interface", "  Requires Hard Reset On Attach/Detach: true", "  Own: line",
                       "Romantic Robot Multiface", "  Paged in: false", "  Requires Hard Reset On Attach/Detach: false",
                       "Features:", "  Activation Button", "  Own: line"}));
}

TEST_F(PeripheralTest, ReplacingTheROMKeepsItsSize) {
  auto device = Make(PeripheralType::zx_if1);
  // The three bytes overwrite the start of the image and the rest stays, so byte 3 still reads
  // 0x11. Keeping the size matters because the memory map entry refers to this buffer.
  device->SetROMImage(std::vector<std::uint8_t>{1, 2, 3});
  const ROMImage& rom = device->GetROM();
  ASSERT_EQ(rom.image.size(), 0x2000u);
  EXPECT_EQ(rom.image[0], 1);
  EXPECT_EQ(rom.image[2], 3);
  EXPECT_EQ(rom.image[3], 0x11);
  EXPECT_TRUE(rom.custom);

  // A longer copy fills the image and no more.
  device->SetROMImage(std::vector<std::uint8_t>(0x3000, 0x22));
  EXPECT_EQ(rom.image.size(), 0x2000u);
  EXPECT_EQ(rom.image.back(), 0x22);

  // A ROM that was never loaded is left alone.
  class Bare final : public Peripheral {
   public:
    // Constructed directly instead of through the factory, so Install never runs and the image
    // stays empty.
    explicit Bare(Machine& owner) : Peripheral(owner, PeripheralType::zx_if2) {}
    bool PagesMemory() const override { return true; }
  } bare(machine);
  bare.SetROMImage(std::vector<std::uint8_t>{1, 2, 3});
  EXPECT_TRUE(bare.GetROM().image.empty());
  EXPECT_FALSE(bare.GetROM().custom);
}

TEST_F(PeripheralTest, AttachesPagesAndDetachesThroughTheMachinesSlots) {
  // A type the real factory has no class for cannot be attached, and the slot stays free.
  host.factory = [](Machine& owner, PeripheralType type, const std::optional<int>& extra) {
    return Peripheral::Create(owner, type, extra);
  };
  EXPECT_FALSE(machine.AttachPeripheral(PeripheralType::fuller_orator, true));
  EXPECT_EQ(machine.GetPeripheral(PeripheralType::fuller_orator), nullptr);
  EXPECT_TRUE(host.notifications.empty());

  // From here on the slots are filled with TestDevices, so the following steps can be followed in
  // record. The parameter given to AttachPeripheral arrives at the builder as extra.
  host.factory = [this](Machine& owner, PeripheralType type, const std::optional<int>& extra) {
    return Peripheral::CreateWith(TestBuilder(record), owner, type, extra);
  };
  ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::zx_if1, true, 4));
  auto* device = dynamic_cast<Peripheral*>(machine.GetPeripheral(PeripheralType::zx_if1));
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(record.parameter, 4);
  // The mask is exactly 16, so the refused attachment above left no bit behind.
  EXPECT_EQ(machine.GetAttachedMask(), 1u << 4);
  ASSERT_EQ(host.notifications.size(), 1u);
  EXPECT_EQ(host.notifications[0].event, Machine::kPeripheralAttachedEvent);

  // Paging in lays the device's ROM over the machine's; the same state again
  // changes nothing; paging out restores the machine's own.
  EXPECT_EQ(machine.ReadByte(0x0000), 0xF3);
  device->SetPagingState(1);
  EXPECT_EQ(machine.ReadByte(0x0000), 0x11);
  // The device's window covers 0x0000 to 0x1FFF. The first address after it still shows the
  // machine's ROM.
  EXPECT_EQ(machine.ReadByte(0x2000), 0xF3);
  device->SetPagingState(0);
  EXPECT_EQ(machine.ReadByte(0x0000), 0xF3);
  device->SetPagingState(1);

  // Detached while paged in: Detach, then destruction, and the machine's own
  // ROM shows again.
  ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::zx_if1, false));
  EXPECT_EQ(record.detaches, 1);
  EXPECT_EQ(record.destructions, 1);
  EXPECT_EQ(machine.GetPeripheral(PeripheralType::zx_if1), nullptr);
  EXPECT_EQ(machine.ReadByte(0x0000), 0xF3);
  ASSERT_EQ(host.notifications.size(), 2u);
  EXPECT_EQ(host.notifications[1].event, Machine::kPeripheralDetachedEvent);
  EXPECT_EQ(host.notifications[1].value, 4);
}

}  // namespace
