// Attaching and detaching add-on devices in the machine's slots.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "MachineTestSupport.h"

namespace {

using machinetest::FakeHost;
using machinetest::FakePeripheral;
using machinetest::Layout;
using machinetest::TestMachine;

// Fills the unused places of the attached list. Slots run from 0 to 30, so 31 cannot be mistaken
// for a device.
constexpr std::uint32_t kNone = 31;

// The factory makes a new device for each request and ties it to the fixture's logs. Those logs
// outlive the machines, which are locals of the tests, so a device may still write to them while
// its machine is being destroyed.
class MachinePeripheralSlotsTest : public ::testing::Test {
 protected:
  MachinePeripheralSlotsTest() {
    host.factory = [this](Machine&, PeripheralType type, const std::optional<int>& extra) {
      // The request is recorded before the refusal is looked at, so created counts attempts and
      // not just successes.
      created.push_back({type, extra});
      // A null pointer is how the host tells the machine that the installation failed.
      if (refuse.count(type)) return std::unique_ptr<MachinePeripheral>();
      auto device = std::make_unique<FakePeripheral>(type);
      device->detachLog = &detached;
      device->destroyLog = &destroyed;
      return std::unique_ptr<MachinePeripheral>(std::move(device));
    };
  }

  struct Creation {
    PeripheralType type;
    std::optional<int> extra;
  };
  FakeHost host;
  std::vector<Creation> created;
  std::set<PeripheralType> refuse;
  std::vector<std::uint32_t> detached;
  std::vector<std::uint32_t> destroyed;
};

TEST_F(MachinePeripheralSlotsTest, AttachingAnAttachedTypeChangesNothing) {
  TestMachine machine(host, Layout::spectrum48);
  const std::uint32_t stamp = machine.GetPeripheralConfigStamp();
  // The 3 is the optional extra value. It must reach the factory unchanged, which the last check
  // confirms.
  EXPECT_TRUE(machine.AttachPeripheral(PeripheralType::zx_if1, true, 3));
  const std::uint32_t attachedStamp = machine.GetPeripheralConfigStamp();
  EXPECT_NE(attachedStamp, stamp);
  // The result tells whether something changed, so asking for a state that already holds gives
  // false, with no new stamp, notification or device.
  EXPECT_FALSE(machine.AttachPeripheral(PeripheralType::zx_if1, true));
  EXPECT_EQ(machine.GetPeripheralConfigStamp(), attachedStamp);
  ASSERT_EQ(host.notifications.size(), 1u);
  // Event 5 announces an attachment and carries the type number, here 4.
  EXPECT_EQ(host.notifications[0].event, 5u);
  EXPECT_EQ(host.notifications[0].value, 4);
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].extra, 3);
}

TEST_F(MachinePeripheralSlotsTest, TheListAndMaskFollowTheTypesInAscendingOrder) {
  TestMachine machine(host, Layout::spectrum48);
  // The types are attached as 13, 0, 4, so a list kept in order of attachment would fail the
  // checks below.
  for (const PeripheralType type : {PeripheralType::multiface, PeripheralType::kempston_joystick, PeripheralType::zx_if1}) {
    ASSERT_TRUE(machine.AttachPeripheral(type, true));
  }
  std::array<std::uint32_t, 31> expected;
  expected.fill(kNone);
  expected[0] = 0;
  expected[1] = 4;
  expected[2] = 13;
  EXPECT_EQ(machine.GetAttachedList(), expected);
  // One bit for each type: 1 << 0, 1 << 4 and 1 << 13 add up to 0x2011. Without type 4 it is
  // 0x2001.
  EXPECT_EQ(machine.GetAttachedMask(), 0x2011u);

  ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::zx_if1, false));
  // The list closes up after a removal: 13 moves from place 2 to place 1 and the freed place is
  // filled with 31.
  expected[1] = 13;
  expected[2] = kNone;
  EXPECT_EQ(machine.GetAttachedList(), expected);
  EXPECT_EQ(machine.GetAttachedMask(), 0x2001u);
  EXPECT_EQ(machine.GetPeripheral(PeripheralType::zx_if1), nullptr);
  EXPECT_EQ(detached, (std::vector<std::uint32_t>{4}));
  EXPECT_EQ(destroyed, (std::vector<std::uint32_t>{4}));
  // Three attachments and one removal make four notifications; the removal is event 6.
  ASSERT_EQ(host.notifications.size(), 4u);
  EXPECT_EQ(host.notifications[3].event, 6u);
  EXPECT_EQ(host.notifications[3].value, 4);
}

TEST_F(MachinePeripheralSlotsTest, RefusalsChangeNothing) {
  TestMachine machine(host, Layout::spectrum48);
  // Inverting sets bit 31 too, so the mask would let type 31 through. That case is therefore
  // refused by the range of the type and not by the model.
  machine.supportedPeripherals = ~(1u << 2);  // no Fuller box on this model
  refuse.insert(PeripheralType::multiface);   // its installation fails
  const std::uint32_t stamp = machine.GetPeripheralConfigStamp();
  struct Case {
    const char* why;
    PeripheralType type;
    bool attach;
  };
  const Case cases[] = {
      {"detaching a free slot", PeripheralType::zx_if1, false},
      {"type out of range", static_cast<PeripheralType>(31), true},
      {"type far out of range", static_cast<PeripheralType>(200), true},
      {"not supported by the model", PeripheralType::fuller_box, true},
      {"installation refused", PeripheralType::multiface, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(machine.AttachPeripheral(c.type, c.attach));
  }
  // One comparison after all five cases is enough, since a single change along the way would have
  // left a different stamp.
  EXPECT_EQ(machine.GetPeripheralConfigStamp(), stamp);
  EXPECT_EQ(machine.GetAttachedMask(), 0u);
  EXPECT_EQ(machine.GetPeripheral(PeripheralType::multiface), nullptr);
  EXPECT_TRUE(host.notifications.empty());
  EXPECT_TRUE(detached.empty());
  // Only the refused installation reached the factory.
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].type, PeripheralType::multiface);
}

TEST_F(MachinePeripheralSlotsTest, FreshMachinesHaveEmptySlotsAndStampsOfTheirOwn) {
  TestMachine first(host, Layout::flat);
  TestMachine second(host, Layout::flat);
  // Taken from the same numbers as the stamps, so it must differ from those of both machines.
  const std::uint32_t taken = Machine::TakeSequenceNumber();
  std::array<std::uint32_t, 31> empty;
  empty.fill(kNone);
  EXPECT_EQ(first.GetAttachedList(), empty);
  EXPECT_EQ(first.GetAttachedMask(), 0u);
  // The flat machine does have 64 KiB of RAM, yet neither list names a page for it.
  EXPECT_TRUE(first.GetReferencedROMs().empty());
  EXPECT_TRUE(first.GetReferencedRAMPages().empty());
  EXPECT_NE(first.GetPeripheralConfigStamp(), second.GetPeripheralConfigStamp());
  EXPECT_NE(first.GetPeripheralConfigStamp(), taken);
  EXPECT_NE(second.GetPeripheralConfigStamp(), taken);
  EXPECT_EQ(first.GetRAMSeed(), host.seed);
}

TEST_F(MachinePeripheralSlotsTest, ADestroyedMachineDeletesItsDevicesFromTheTopSlotDownWithoutDetaching) {
  {
    TestMachine machine(host, Layout::spectrum48);
    // The slots are filled in the order 4, 30, 0, 13. The expected 30, 13, 4, 0 is thus neither
    // this order nor its reverse, which shows that the slot number decides.
    for (const PeripheralType type : {PeripheralType::zx_if1, PeripheralType::zebra_joystick,
                                      PeripheralType::kempston_joystick, PeripheralType::multiface}) {
      ASSERT_TRUE(machine.AttachPeripheral(type, true));
    }
  }
  EXPECT_EQ(destroyed, (std::vector<std::uint32_t>{30, 13, 4, 0}));
  // Detaching and destroying have separate logs. The inner block has ended, so the machine is gone
  // and an empty detach log means that the devices were just deleted.
  EXPECT_TRUE(detached.empty());
}

TEST_F(MachinePeripheralSlotsTest, InputProfilesAskForTheJoystickInterfacesTheModelSupports) {
  struct Case {
    const char* what;
    std::set<std::int32_t> joysticks;  // emulated by the selected profiles
    std::uint32_t supported;
    std::uint32_t expected;
  };
  // Bits 0 to 30, one for each slot.
  const std::uint32_t all = 0x7FFFFFFF;
  // Each emulated joystick number maps to one interface bit or to none: 5 to bit 0, 6 to bit 2, 7
  // to bit 15, 9 to bit 22, and 8 to nothing. The bits are joined and then cut down to what the
  // model supports, so {6, 5} without bit 2 leaves 1.
  const Case cases[] = {
      {"no profile emulates a joystick", {}, all, 0},
      {"kempston", {5}, all, 1u << 0},
      {"kempston '55' and fuller", {9, 6}, all, (1u << 22) | (1u << 2)},
      {"boldfield", {7}, all, 1u << 15},
      {"comcon needs no interface", {8}, all, 0},
      {"fuller on a model without the Fuller box", {6, 5}, all & ~(1u << 2), 1u << 0},
  };
  // One machine serves all the cases because the call just answers a question. The last check
  // confirms that nothing was attached by it.
  TestMachine machine(host, Layout::spectrum48);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.emulatedJoysticks = c.joysticks;
    machine.supportedPeripherals = c.supported;
    EXPECT_EQ(machine.GetPeripheralsForInputProfiles(), c.expected);
  }
  EXPECT_EQ(machine.GetAttachedMask(), 0u);
}

}  // namespace
