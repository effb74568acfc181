#include "platform/screen/SuspendWatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/screenplatform/PrivateBus.h"

namespace {

using platform::SuspendWatch;
using savertest::BusClient;
using savertest::PrivateBus;

// The requests the watch reports until at least `wanted` have come (or ten
// seconds have passed: a signal that never arrives fails the test rather
// than hanging it).
std::uint32_t CollectRequests(SuspendWatch& watch, std::uint32_t wanted) {
  std::uint32_t total = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (total < wanted && std::chrono::steady_clock::now() < deadline) {
    total += watch.TakeRequests();
    if (total < wanted) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return total;
}

TEST(SuspendWatch, WithoutABusNothingComesAndNothingFails) {
  testsupport::TempDir dir;
  SuspendWatch watch("unix:path=" + (dir / "no-bus").string());
  EXPECT_FALSE(watch.Connected());
  EXPECT_FALSE(watch.Problem().empty());
  EXPECT_EQ(watch.TakeRequests(), 0u);
  // Nor does an address that is no address at all.
  SuspendWatch nonsense("not an address");
  EXPECT_FALSE(nonsense.Connected());
  EXPECT_EQ(nonsense.TakeRequests(), 0u);
}

// Only the login manager's PrepareForSleep(true) is a suspend request: not
// the same signal from another program, not the one that comes on resume,
// nor another of the manager's signals. The watch listens on the system bus
// unless told otherwise: here the system bus is the test's own.
TEST(SuspendWatch, OnlyTheLoginManagersAnnouncementIsARequest) {
  const PrivateBus bus;
  if (bus.Address().empty()) GTEST_SKIP() << "tool not installed: dbus-daemon";
  BusClient loginManager(bus.Address());
  BusClient other(bus.Address());
  ASSERT_TRUE(loginManager.Connected());
  ASSERT_TRUE(other.Connected());
  ASSERT_TRUE(loginManager.Own(SuspendWatch::kLoginManager));

  setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.Address().c_str(), 1);
  SuspendWatch watch;
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  ASSERT_TRUE(watch.Connected()) << watch.Problem();
  EXPECT_EQ(watch.TakeRequests(), 0u);

  ASSERT_TRUE(other.Emit(SuspendWatch::kSignal, g_variant_new("(b)", TRUE)));
  ASSERT_TRUE(loginManager.Emit(SuspendWatch::kSignal, g_variant_new("(b)", FALSE)));
  ASSERT_TRUE(loginManager.Emit("PrepareForShutdown", g_variant_new("(b)", TRUE)));
  ASSERT_TRUE(loginManager.Emit(SuspendWatch::kSignal, g_variant_new("(s)", "true")));
  ASSERT_TRUE(loginManager.Emit(SuspendWatch::kSignal, g_variant_new("(b)", TRUE)));
  // The bus passes the signals on in the order sent: by the time the last
  // one is counted, every one before it has been seen.
  EXPECT_EQ(CollectRequests(watch, 1), 1u);
  // Each announcement is taken once; two more are two.
  EXPECT_EQ(watch.TakeRequests(), 0u);
  ASSERT_TRUE(loginManager.Emit(SuspendWatch::kSignal, g_variant_new("(b)", TRUE)));
  ASSERT_TRUE(loginManager.Emit(SuspendWatch::kSignal, g_variant_new("(b)", TRUE)));
  EXPECT_EQ(CollectRequests(watch, 2), 2u);
}

}  // namespace
