#pragma once
// A message bus of the test's own (dbus-daemon with the session bus's
// rules, which let any client own any name), and a client of it that plays
// the login manager or some other program and sends signals through it.
#include <gio/gio.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/TestData.h"

namespace savertest {

class PrivateBus {
 public:
  PrivateBus() {
    if (!testsupport::HaveTool("dbus-daemon")) return;
    // Through popen, whose child has nothing of this process but the pipe:
    // the daemon, which runs on, would keep any other inherited pipe open.
    FILE* daemon = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (daemon == nullptr) return;
    char address[512] = {};
    char pid[32] = {};
    const bool read = std::fgets(address, sizeof address, daemon) && std::fgets(pid, sizeof pid, daemon);
    pclose(daemon);
    if (!read) return;
    pid_ = std::atoi(pid);
    address_ = address;
    if (!address_.empty() && address_.back() == '\n') address_.pop_back();
  }
  ~PrivateBus() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Empty when no bus could be started.
  const std::string& Address() const { return address_; }

 private:
  std::string address_;
  int pid_ = 0;
};

// One connection to the bus that sends the login manager's signal.
class BusClient {
 public:
  explicit BusClient(const std::string& address) {
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection_) g_dbus_connection_set_exit_on_close(connection_, FALSE);
  }
  ~BusClient() {
    if (connection_) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
  }
  BusClient(const BusClient&) = delete;
  BusClient& operator=(const BusClient&) = delete;

  bool Connected() const { return connection_ != nullptr; }

  // Takes the name; true when this client is its owner now.
  bool Own(const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!reply) return false;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result == 1;  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
  }

  // Broadcasts `member` of the login manager's interface with `parameters`
  // (floating, taken), then waits for an answer of the bus, which it sends
  // only once it has passed the signal on: what this client sends later
  // arrives after it.
  bool Emit(const char* member, GVariant* parameters) {
    if (!g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/login1",
                                       "org.freedesktop.login1.Manager", member, parameters, nullptr))
      return false;
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetId", nullptr, G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
  }

 private:
  GDBusConnection* connection_ = nullptr;
};

}  // namespace savertest
